// CLevelMeter ("ui:level-meter"): the level-meter display, a CLevelMeterBase that shows every
// display channel as a bar of lamps along its scale ("is-vertical": columns, else rows), with zone
// colours, peaks, thresholds, an optional density display, and three rulers beside it (channels,
// correction frequencies, and the level scale that maps levels to lamp positions).
//
// What is here: the object with its fields and defaults, the class table, the set-up (attributes,
// the zone and decay UI parameters "ui-param-zone-red", "ui-param-zone-yellow",
// "ui-param-peaktime", the range of the "min-max" object), the per-channel reading times and the
// density cells, the lamp geometry (lamp count, cut last lamp, channel thickness, lamp positions,
// the scale ruler's pixel range), the lamp and zone images, and the frame drawing. A meter must
// name its range ("min-max") and its scale ruler ("ruler-scale"): without them initChilds fails
// and the meter is never laid out.
//
// Painting: every layout renders one shaded grey lamp (generated here, no image set) and, from it,
// a whole bar of lamps in their zone colours (the palette ramp "<color>ZoneGradient" divided by
// the yellow and red zones), in a normal and a one-pixel thicker version. Each frame only picks
// pieces of that bar: lit, partly lit and unlit (10 %) runs of lamps, one lamp image for the peak
// and a two-pixel threshold line. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "Gfx/CImageLayer.h"
#include "UI/Meters/CLevelMeterBase.h"
#include "UI/Params/CMinMax.h"

namespace mqd {

class CColor;
class CKnob;
class CPalette;
class CRuler;
class CUIParam;

// One piece of a meter's frame: a clip rectangle of a zone bar drawn at an opacity (`clipped`), a
// lamp image drawn at a point (the peak), or a filled rectangle (no image: the threshold line).
struct CLevelMeterDrawItem {
    double opacity = 1.0;
    // Relative to the view's area; used when clipped.
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    const CColor* color = nullptr;
    // Window position of the image's top-left pixel.
    int32_t imageX = 0;
    int32_t imageY = 0;
    const CImageLayer* image = nullptr;
    bool clipped = false;
};

struct CLampPoint {
    int32_t x = 0;
    int32_t y = 0;
};

class CLevelMeter : public CLevelMeterBase {
public:
    static constexpr const char* kTag = "ui:level-meter";
    // Two doubles closer than this count as equal.
    static constexpr double kEpsilon = 2.220446049250313e-16;

    // The lamps of one bar along its axis: how many, the pixels of a cut last lamp (0: none) and
    // the pixel span [first, last] that the scale ruler covers.
    struct LampGrid {
        int32_t count = 1;
        int32_t partial = 0;
        int32_t first = 0;
        int32_t last = 0;
    };

    static CObject* create(CObjectClassRecord* record);
    // The view's table, the base's three rows, then "is-density-mode", "is-flat", "min-max-update".
    static void initClass(CObjectClassRecord* record);
    ~CLevelMeter() override;

    CError* init() override;
    CError* initChilds() override;
    virtual CError* attrIsDensityMode(CAttrValue& value);
    virtual CError* attrIsFlat(CAttrValue& value);
    virtual CError* onMinMaxUpdate();

    // --- CLevelMeterListenerOwner ----------------------------------------------------------------
    CError* onValuesUpdated() override;
    void onBandValueChanged(int32_t listener, int32_t band, double time) override;
    void onChannelValueChanged(int32_t listener, int32_t channel, double time) override;

    // --- Layout and painting ---------------------------------------------------------------------
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    bool prepareContent(int32_t frame) override;
    void paint() override;
    // updateLamps, updateLabels, updateZoneColors; stops at the first error.
    CError* updateLayout();
    // Range, lamp size and thickness, lamp images, lamp count and the scale ruler's pixel range.
    CError* updateLamps();
    // Sizes and labels the channel and correction-frequency rulers.
    CError* updateLabels();
    // The zone colour of every lamp, then the zone bars.
    CError* updateZoneColors();
    CError* renderLampLayer(int32_t thickness, int32_t size, int32_t index);
    CError* renderZoneLayer(int32_t index);
    // Top-left pixel of lamp k of channel c (lamp -999: the channel's origin), in window
    // coordinates with the origin, else relative to the area.
    CLampPoint lampPosition(int32_t channel, int32_t lamp, bool withOrigin);
    void buildDrawItems();
    // Whether the current readings draw other pixels than the items of the last frame (always
    // true while the meter cannot tell, as before its first frame).
    bool readingChangesPicture();
    // Whether two items give the same pixels.
    bool drawsAlike(const CLevelMeterDrawItem& a, const CLevelMeterDrawItem& b) const;
    void addLampSegment(int32_t channel, int32_t first, int32_t last, double intensity);
    void addThresholdLine(int32_t channel);
    void addPeakIndicator(int32_t channel, double peak);

    // --- Mouse input, handed to the linked knob ----------------------------------------------------
    // The knob named by "target-knob" (its child ".knob-base"), looked up afresh for every event;
    // none while no threshold is shown. Without one the meter takes no mouse input at all.
    CKnob* findLinkedKnob();
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    // A release away from the meter comes as a cancel: the knob's drag that the meter's press began
    // ends there too, then the meter's own cancel handling runs.
    CError* onMouseCancel() override;
    CError* onMouseCancelR() override;
    CError* onMouseMove(CAttrMap& attributes) override;
    CError* onMousePress(CAttrMap& attributes) override;
    CError* onMousePressR(CAttrMap& attributes) override;
    CError* onMouseRelease(CAttrMap& attributes) override;
    CError* onMouseReleaseR(CAttrMap& attributes) override;
    CError* onMouseWheel(CAttrMap& attributes) override;
    CError* onMouseXButtonRelease(CAttrMap& attributes) override;
    // Runs `handler` of the linked knob (with the event's attributes, a press tagged
    // "is-from-level-meter"); nothing without a knob.
    CError* forwardToKnob(CError* (CKnob::*handler)(CAttrMap&), CAttrMap& attributes, bool press);
    CError* forwardToKnob(CError* (CKnob::*handler)());

    // --- CUIParamUpdateHandler -------------------------------------------------------------------
    void onRegisterUIParam(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t first, int32_t count) override;

    // --- Geometry ---------------------------------------------------------------------------------
    // The range of the min-max object: scaleMin, scaleRange (-1 when empty), hasRange, zeroPosition.
    void computeRange();
    // Lamps of size d over an along length; `zeroBase` lays them out about a centre lamp and
    // `fromStart` counts lamp 0 from the start of the axis.
    static LampGrid lampGrid(double along, int32_t d, bool zeroBase, bool fromStart);
    // Base thickness of n channels across `cross` pixels; `wide` gets one flag per channel, 1 for
    // a channel drawn one pixel thicker (the spans add up to the whole cross length).
    static int32_t channelThickness(double cross, int32_t n, bool halfLampMargin, CArray<int32_t, 8>& wide);
    // Adds `add` to the cells a level swept from lamp position a to b (lamp units): the first lamp
    // by the part of it the sweep covers, the last by the part it reaches, the ones between fully.
    // Nothing is added for positions that are not finite; the walk stays within the row.
    static void fillDensity(CArray<double, 8>& row, double a, double b, double add, bool flat);

    // The shaded grey face of one lamp, width x height pixels of 4 bytes (blue, green, red, alpha):
    // a grey 160 frame and gap, and a face whose brightness falls from 255 along the bar to about
    // 192 (and back up on longer lamps).
    static void lampFace(int32_t width, int32_t height, bool vertical, bool inverted, bool zeroBase,
                         CArray<uint8_t, 64>& pixels);
    // Where lamp i of n takes its colour on the zone ramp (0 .. 1), with the red and yellow zone
    // limits at the normalised positions red and yellow: the first half of the ramp below the
    // yellow zone, the second half within it, the end of the ramp from the red zone on.
    static double zoneRampPosition(int32_t i, int32_t n, double red, double yellow, bool zeroBase);

    // The display channel count: the first listener's band count with "is-multiband-display",
    // else its channel count.
    int32_t displayChannelCount();

    // Fields, in the order their destruction runs backwards (the last is destroyed first).
    CArray<double, 8> barElapsed;
    CArray<double, 8> barLastTime;
    CArray<double, 8> barLastLevel;
    CArray<CArray<double, 8>*, 8, true> densityCells;
    bool lampsFromStart = false;
    bool isDensityMode = false;
    bool isFlat = false;
    bool isHalfLampMargin = false;
    bool isMinimal = false;
    bool hasRange = false;
    bool isMirroredZones = false;
    bool isPeakShown = false;
    bool isUpdateRulerScale = false;
    bool isVertical = false;
    CArray<int32_t, 8> channelWide;
    int32_t lampWidth = 0;
    int32_t lampHeight = 0;
    CTargetListened<CMinMax*> minMax;
    double scaleMin = 0.0;
    double scaleRange = 0.0;
    double zeroPosition = 0.0;
    double redPosition = 0.0;
    double yellowPosition = 0.0;
    int32_t lampCount = 0;
    double peakTime = 0.0;
    int32_t partialLampSize = 0;
    CTarget<CRuler*> rulerChannels;
    CTarget<CRuler*> rulerCorrFreqs;
    CTarget<CRuler*> rulerScale;
    CUIParam* peakTimeParam = nullptr;
    CUIParam* zoneRedParam = nullptr;
    CUIParam* zoneYellowParam = nullptr;
    double zoneRed = 0.0;
    double zoneYellow = 0.0;
    CArray<CLevelMeterDrawItem*, 4, true> drawItems;
    int32_t lampSlot = -1;
    // [0] base thickness, [1] one pixel thicker.
    CImageLayer lampLayers[2];
    CImageLayer zoneLayers[2];
    CArray<const CColor*, 8> zoneColors;
    // The palette the zone colours were taken from.
    const CPalette* zonePalette = nullptr;

private:
    // The level bar of display channel i at level e.
    void addLevelBar(int32_t channel, double level);
    // Runs of equal density cells of one row as lamp segments of display channel i.
    void addDensityRuns(int32_t channel, int32_t row);
    // Lamp coordinate of a level along the bar (lamp units), as the bar, the peak and the density
    // cells place it.
    double lampCoordinate(double level);
    // mapValue of the scale ruler; 0 without it.
    double mapScale(double value, bool invert);
    double alongLength() const;
    double crossLength() const;
    // Clears the per-bar times and the density cells (a band or channel of -1 in density mode).
    void clearDensity();
    void updateBarTime(int32_t index, double time);
    // Decays the channel's cells by the time since its previous reading and keeps the level; the
    // sweep from the previous level is added where the scale ruler maps both to lamp positions.
    void updateDensity(int32_t index, double level, bool complete);
    void resetListeners();
    // Per bar: whether barLastLevel holds a level yet.
    CArray<uint8_t, 8> m_levelKnown;
    // The last frame drew drawItems (its preparation found something to draw).
    bool m_itemsShown = false;
};

} // namespace mqd
