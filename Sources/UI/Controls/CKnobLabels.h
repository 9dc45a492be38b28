// CKnobLabels ("ui:knob-labels"): the scale labels that fade in around a knob while the pointer
// is over it. A picture (the label background) that owns one text-view label per item of its
// value list ".scale", each made from the run-time template "knob-labels-label-tag" and placed
// around the view's centre in the direction of its step: the first item 36 degrees below the left
// horizontal, over the top, the last 36 degrees below the right horizontal (0.7 of a turn), a
// single item straight above. An item that carries its place on the knob's travel (after the
// list's separator, in millionths: the values of a stepped knob) stands in that place's direction.
//
// A label shows its whole text, the short form of a "long;short" pair, in a box as wide as the
// text (16 x 12 at the least, in pixels at UI scale 1). It stands 38 from the centre, or, where
// that is not in the view's rectangle (a pixel inside its edges), at the nearest place that is,
// clear of the knob's middle (half its inner radius) and of the labels placed before it (the two
// ends first, then the middles between), and within 25 degrees of its direction. The tree makes
// the view the knob's own room, so no label reaches the knob's title above it or the knobs beside
// it. A label with no such place is not shown. Every "values-changed" of the list rebuilds the
// labels; every area change places them. The knob shows and hides the whole view with its view
// state "show". The view itself paints nothing: its image range ("LabelBG", a nine-patch) is no
// single picture, and drawing its first piece left a dot at the view's corner.
//
// Editor thread only.
#pragma once

#include <cstdint>
#include <numbers>

#include "Core/CTarget.h"
#include "Core/CValueList.h"
#include "UI/Controls/CPicture.h"

namespace mqd {

class CTextView;

class CKnobLabels : public CPicture {
public:
    static constexpr const char* kTag = "ui:knob-labels";
    // How far a label may stand off its value's direction, seen from the centre (radians).
    // How far a label keeps inside the view's edges (pixels).
    static constexpr double kEdge = 1.0;
    static constexpr double kMaxTurn = 25.0 * std::numbers::pi / 180.0;

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CKnobLabels() override;

    CError* initChilds() override;
    virtual CError* onScaleValuesChange();
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    void paint() override;

    // Angle (radians, y down) of label i of n: (0.15 + 0.7 t) x 2 pi - pi / 2.
    static double labelAngle(int32_t index, int32_t count, int32_t itemCount);
    // The same for a place t (0 .. 1) on the travel.
    static double labelAngleAt(double t);
    // What a label shows of an item: the short form of a "long;short" pair, else the item.
    static CString labelText(const CString& item);
    // The order in which labels are placed: the two ends, then the middles of what lies between
    // placed ones, from the outside in.
    static void placingOrder(int32_t count, CArray<int32_t, 8>& order);

    CArray<CTextView*, 4> labels;
    // Per label: its place on the travel (-1: its even step) and its box width in pixels.
    CArray<double, 8> labelPlaces;
    CArray<double, 8> labelWidths;
    double labelRadius = 0.0;
    double labelWidth = 0.0;
    double labelHeight = 0.0;
    CTargetListened<CValueList*> scale;
};

} // namespace mqd
