// CLevelMeter ("ui:level-meter"): the level-meter display, a CLevelMeterBase that shows every
// display channel as a bar of lamps along its scale ("is-vertical": columns, else rows), with zone
// colours, peaks, thresholds, an optional density display, and three rulers beside it (channels,
// correction frequencies, and the level scale that maps levels to lamp positions).
//
// What is here: the object with its fields and defaults, the class table, the set-up (attributes,
// the zone and decay UI parameters "ui-param-zone-red", "ui-param-zone-yellow",
// "ui-param-peaktime", the range of the "min-max" object), the per-channel reading times and the
// density cells, and the lamp geometry (lamp count, cut last lamp, channel thickness, lamp
// positions). A meter must name its range ("min-max") and its scale ruler ("ruler-scale"):
// without them initChilds fails and the meter is never laid out. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/Meters/CLevelMeterBase.h"
#include "UI/Params/CMinMax.h"

namespace mqd {

class CRuler;
class CUIParam;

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
    bool invertedDrawing = false;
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

private:
    // Clears the per-bar times and the density cells (a band or channel of -1 in density mode).
    void clearDensity();
    void updateBarTime(int32_t index, double time);
    // Decays the channel's cells by the time since its previous reading and keeps the level; the
    // sweep from the previous level is added where the scale ruler maps both to lamp positions.
    void updateDensity(int32_t index, double level, bool complete);
    void resetListeners();
    // Per bar: whether barLastLevel holds a level yet.
    CArray<uint8_t, 8> m_levelKnown;
};

} // namespace mqd
