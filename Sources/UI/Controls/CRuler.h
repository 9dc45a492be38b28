// CRuler ("ui:ruler"): a value scale beside another view, the ruled view (a graph, a level meter, a
// scrolled display). The range comes from a CMinMax ("min-max"), the geometry from the ruled view's
// area ("ruled-view"), and the ruler's own placement ("top", "bottom", "left", "right") decides its
// orientation. Ticks are drawn as small hairline images along the edge of the ruled view that faces
// the ruler (image 8 x tick kind + 2 x side + inward/outward of the ruler's image set); labels are
// child views made from the run-time template "label-tag".
//
// The scale record CRulerScale holds the range, the two range positions (`maxPos`, where `max`
// lands, and `minPos`, where `min` lands) and what the layout makes of them: tick positions by tick
// kind (0 minor ticks and every tick of a logarithmic scale, 1 major ticks, 2 the end and zero ticks
// of a linear scale) and labels. Every area update of the ruler follows the ruled view, lays the
// scale out and turns it into hairline points and label views (CRuler::update).
//
// Clients drive a ruler from outside (the control surface, the level meters): they write `maxPos`,
// `minPos` and `isRangeExternal`, request an area update of the ruler and map values to distances
// with mapValue.
//
// Label texts come from "label-format" (one floating conversion, see CNumberFormat): always written
// with a decimal point and at most 127 characters, whatever the process locale and whatever the
// tree gives. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Views/CView.h"

namespace mqd {

class CMinMax;
class CUIParam;
class CValueList;

// One entry of the stepping list: minor and major step.
struct CRulerStep {
    double minor = 0.0;
    double major = 0.0;
};

// One label of the layout: its coordinate along the ruler's axis and its text.
struct CRulerLabel {
    double position = 0.0;
    CString text;
};

// Window position of one hairline image.
struct CRulerHairlinePoint {
    int32_t x = 0;
    int32_t y = 0;
};

class CRulerScale {
public:
    // Tick kinds.
    static constexpr int32_t kMinorTick = 0;
    static constexpr int32_t kMajorTick = 1;
    static constexpr int32_t kEndTick = 2;
    // Most candidate values one tick pass looks at.
    static constexpr int32_t kMaxTickCandidates = 10000;

    using TickMap = CSortedMap<int32_t, CArray<double, 4>>;

    CRulerScale() = default;
    CRulerScale(const CRulerScale&) = delete;
    CRulerScale& operator=(const CRulerScale&) = delete;

    // Distance of a value's position from min(maxPos, minPos). A range that maps nothing (max equal
    // to min, a logarithmic range with a bound at or below zero) and a value that maps to no finite
    // place land on `minPos`.
    double mapValue(double value, bool invert) const;

    // Rebuilds ticks, labels and label values from the record.
    void layout(bool vertical);
    void addEndLabels();
    void addTicks(bool majorPass, bool vertical);
    void addLineLabels(double start, double step, bool firstLevel);
    void removeDuplicateLabels(int32_t endLabelCount);
    void addLabel(const CRulerLabel& label);
    // The text of a label: a title of `titles`, or the number in `format` with "k" for thousands
    // on a logarithmic scale.
    static CString formatLabel(double value, double logFlag, const CString& format, CValueList* titles,
                               double min, double max);

    double maxPos = 0.0;
    double minPos = 0.0;
    TickMap ticks;
    bool isLabelsLinear = false;
    bool isLog = false;
    bool isWaveform = false;
    CString labelFormat;
    double labelSize = 0.0;
    CArray<CRulerLabel*, 4, true> labels;
    int32_t lineCount = 0;
    CUIParam* lineCountParam = nullptr;
    CArray<CRulerStep*, 4, true> stepping;
    double labelSpacing = 0.0;
    double scalePower = 1.0;
    double stepMinor = 0.0;
    double stepMajor = 0.0;
    CTargetListened<CValueList*> titles;
    double min = 0.0;
    double max = 1.0;
    double visibleFrom = 0.0;
    double visibleTo = 0.0;
    double origin = 0.0;
    CArray<double, 4> labelValues;
    double span = 0.0;
    double rulerSize = 0.0;

private:
    double position(double value) const { return origin + mapValue(value, false); }
    double mirror(double position) const { return maxPos + minPos - position; }
    CString text(double value);
    void addTick(int32_t kind, double position);
    void clearLayout();
};

class CRuler : public CView {
public:
    static constexpr const char* kTag = "ui:ruler";

    static CObject* create(CObjectClassRecord* record);
    // CView::initClass, then the ruler's attributes and events.
    static void initClass(CObjectClassRecord* record);

    ~CRuler() override;
    CError* init() override;
    CError* initChilds() override;
    void paint() override;
    bool prepareContent(int32_t frame) override;
    // Follows the ruled view: size, range positions, layout, hairlines and label views.
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    CError* update(const CAreaRect& total, const CAreaRect& clip);

    // --- Handlers, in their table order -------------------------------------------------------
    virtual CError* attrLabelFormat(CAttrValue& value);
    virtual CError* attrLabelShift(CAttrValue& value);
    virtual CError* attrLabelSize(CAttrValue& value);
    virtual CError* attrMinMax(CAttrValue& value);
    virtual CError* attrRulerStepping(CAttrValue& value);
    virtual CError* attrStepMajor(CAttrValue& value);
    virtual CError* attrStepMinor(CAttrValue& value);
    virtual CError* updateRuler();
    virtual CError* onUpdateHint();

    // Distance of a value's position from the smaller range position (see CRulerScale).
    double mapValue(double value, bool invert) const { return scale.mapValue(value, invert); }
    // Queues an area update of the ruler for the next layout pass.
    void requestUpdate();

    CTargetListened<CValueList*> routingLabels;
    CSortedMap<int32_t, CArray<CRulerHairlinePoint, 4>> hairlines;
    CString hintTemplate;
    bool isRangeExternal = false;
    bool isExportChannelsToHint = false;
    bool isHairlineInward = false;
    bool isShowHairlines = false;
    bool isShowLabels = false;
    bool isVertical = true;
    double labelFontHeight = 0.0;
    CArray<CView*, 4> labelViews;
    double labelShift = 0.0;
    CString labelTag;
    CStringArray labelTexts;
    CTargetListened<CMinMax*> minMax;
    CTargetListened<CView*> ruledView;
    CRulerScale scale;
    bool isHintExportBound = false;

private:
    // Stores a number when it differs from the field by more than 2^-52 and requests an update.
    void storeNumber(double& field, double value);
    CError* updateLabelViews(const CAreaRect& own, const CAreaRect& T, const CAreaRect& C, double x0,
                             double y0, double w0, double h0);
};

// Snapping of a ruler coordinate to a whole pixel: rounded to a tenth, then to a pixel (halves away
// from zero at both steps). A coordinate that is not a finite number, or lies far outside any
// window, is held within the int32 range.
int32_t rulerSnap(double v);

} // namespace mqd
