/*
 * Draws level readings as bars of lamps, one bar per channel or band, or a single summed bar in
 * minimal mode. A layout pass sizes the lamps, sets the pixel ranges of the rulers and renders the
 * zone colours into two bar images, one a pixel thicker than the other. Readings then become a
 * list of draw items: prepareContent() brings layout and colours up to date and builds the list,
 * and paint() replays it. The path from a level to a lamp runs through the scale ruler and
 * lampCoordinate(), so range, ruler and lamp size must exist before a bar can be drawn. Mouse
 * input is passed to a linked knob.
 */
#include "UI/Meters/CLevelMeter.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Gfx/CColor.h"
#include "Gfx/CPalette.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CRuler.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CMinMax.h"
#include "UI/Params/CUIParam.h"
#include "Gfx/CLinearBitmap.h"
#include "Core/CValueList.h"
#include "UI/Views/CDynamicPalette.h"
#include "UI/Views/CViewColors.h"
#include "UI/Views/UIClock.h"

namespace mqd {

namespace {

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. The value must be finite
// and fit an int32_t, since the cast does not check it.
int32_t roundHalfAway(double x) {
    return int32_t(x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x));
}

// Rounded through one decimal: round(round(10 x) / 10).
int32_t tenths(double x) {
    // The two steps can differ from plain rounding: 2.46 becomes 25 tenths, then 2.5, then 3,
    // where a single rounding gives 2.
    return roundHalfAway(roundHalfAway(10.0 * x) * 0.1);
}

} // namespace

// Only allocates the meter and attaches its class record. init() and initChilds() do the set-up,
// so no other method may count on their fields before they have run.
CObject* CLevelMeter::create(CObjectClassRecord* record) {
    auto* o = new CLevelMeter();
    o->setClassRecord(record);
    return o;
}

// Each lambda captures nothing and casts the object back to CLevelMeter, so these handlers may run
// only on objects of this class or one derived from it. Errors leave with the object's full name
// added.
void CLevelMeter::initClass(CObjectClassRecord* record) {
    CView::initClass(record);
    addBaseHandlers(record);
    record->addAttributeHandler(CString("is-density-mode"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CLevelMeter*>(o)->attrIsDensityMode(v))
            return MQD_ANNOTATE(e, o->fullName());
        return nullptr;
    });
    record->addAttributeHandler(CString("is-flat"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CLevelMeter*>(o)->attrIsFlat(v)) return MQD_ANNOTATE(e, o->fullName());
        return nullptr;
    });
    record->addEventHandler(CString("min-max-update"), [](CObject* o) -> CError* {
        if (CError* e = static_cast<CLevelMeter*>(o)->onMinMaxUpdate()) return MQD_ANNOTATE(e, o->fullName());
        return nullptr;
    });
}

CLevelMeter::~CLevelMeter() = default;

// --- Set-up -----------------------------------------------------------------------------------------

void CLevelMeter::resetListeners() {
    // The listeners hold the readings and the meter holds the density light made from them, so a
    // reset has to clear both.
    for (CLevelMeterListener* l : listeners)
        l->clearValues();
    // A negative channel is the reset signal. In density mode with a per-channel display,
    // onChannelValueChanged() answers it with clearDensity().
    onChannelValueChanged(0, -1, 0.0);
}

CError* CLevelMeter::init() {
    if (CError* e = CLevelMeterBase::init()) return MQD_ANNOTATE(e, fullName());
    rulerChannels.bind(this, CString("ruler-channels"), true);
    rulerCorrFreqs.bind(this, CString("ruler-corr-freqs"), true);
    rulerScale.bind(this, CString("ruler-scale"), true);
    rulerScale.setRequired(true);
    isHalfLampMargin = getAttributeBool(CString("is-half-lamp-margin"));
    isMinimal = getAttributeBool(CString("is-minimal"));
    isMirroredZones = getAttributeBool(CString("is-mirrored-zones"));
    isPeakShown = getAttributeBool(CString("is-peak-shown"));
    isUpdateRulerScale = getAttributeBool(CString("is-update-ruler-scale"));
    isVertical = getAttributeBool(CString("is-vertical"));
    // One lamp stands in until updateLamps() has computed the real grid, and peakTime stays at 1
    // until its parameter reports a value.
    lampCount = 1;
    peakTime = 1.0;
    zoneRed = getAttributeDouble(CString("zone-red"));
    zoneYellow = getAttributeDouble(CString("zone-yellow"));
    // Says whether lamp 0 lies at the left or top end of the area. A vertical meter that is not
    // inverted gets false, so its lamps count upward from the bottom; a horizontal one gets true
    // and counts from the left.
    lampsFromStart = isVertical ? isInverted() : !isInverted();
    // No range is known yet. hasRange guards the divisions by scaleRange, whose -1 is only a
    // filler.
    hasRange = false;
    scaleMin = 0.0;
    scaleRange = -1.0;
    zeroPosition = 0.0;
    redPosition = yellowPosition = 0.0;
    isDensityMode = getAttributeBool(CString("is-density-mode"));
    // Must follow the reading of isDensityMode, because the density part of the reset tests that
    // flag.
    resetListeners();
    for (CImageLayer* layer : {&lampLayers[0], &lampLayers[1], &zoneLayers[0], &zoneLayers[1]})
        layer->clear();
    // A size of 0 does two jobs: renderLampLayer() finds a different size on the first layout and
    // renders, and prepareContent() draws nothing until then.
    lampWidth = lampHeight = 0;
    zonePalette = nullptr;
    // A single slot serves all clipped items; paint() moves its rectangle before each of them.
    lampSlot = addDrawSlot();
    // The indices are fixed by their users: addPeakIndicator() takes 0 and 1, addThresholdLine()
    // takes 2, and updateZoneColors() reads the name in 3 as a colour ramp.
    setColorName(0, CString("Peak"));
    setColorName(1, CString("PeakRed"));
    setColorName(2, CString("Threshold"));
    setColorName(3, CString("ZoneGradient"));
    return nullptr;
}

CError* CLevelMeter::initChilds() {
    if (CError* e = CLevelMeterBase::initChilds()) return MQD_ANNOTATE(e, fullName());
    minMax.bind(this, CString("min-max"), true);
    minMax.setRequired(true);
    minMax.listen(CString("min-max-update"), CString("min-max-update"));
    // Levels become lamp positions only through the range and the scale ruler: a meter without
    // either would draw from nothing.
    if (minMax.resolve() == nullptr)
        return MQD_ERROR(fullName(), "@mqdstr_CLevelMeter_initChilds_NoMinMax Range object '%1' not found.",
                         getAttributeString(CString("min-max")));
    const CString& scale = getAttributeString(CString("ruler-scale"));
    if (rulerScale.resolve() == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CLevelMeter_initChilds_NoRulerScale Scale ruler '%1' not found.", scale);
    // Both references have resolved at this point, so the range is valid before the first layout
    // or reading asks for it.
    computeRange();
    return nullptr;
}

// Turns the range object into scaleMin, scaleRange and the place of zero as a fraction of the
// scale. A range of -60 to 20 gives a scaleRange of 80 and a zeroPosition of 0.75, or 0.25 when
// inverted.
void CLevelMeter::computeRange() {
    CMinMax* range = minMax.resolve();
    const double min = range ? range->min : 0.0;
    const double d = range ? range->max - range->min : 0.0;
    scaleMin = min;
    // Written as a negated test so that a NaN span also counts as no range, along with a missing
    // or zero one.
    if (!(std::fabs(d) > kEpsilon)) {
        scaleRange = -1.0;
        hasRange = false;
        // Just below 0, so that without a range zero lies before the first lamp.
        zeroPosition = -0.0001;
        return;
    }
    scaleRange = d;
    hasRange = true;
    zeroPosition = (0.0 - scaleMin) / d;
    if (isInverted()) zeroPosition = 1.0 - zeroPosition;
}

// --- Handlers ---------------------------------------------------------------------------------------

CError* CLevelMeter::attrIsDensityMode(CAttrValue& value) {
    // Set before the reset, which looks at the new mode: switching density on for a per-channel
    // display starts from empty cells.
    isDensityMode = value.asBool();
    resetListeners();
    return nullptr;
}

CError* CLevelMeter::attrIsFlat(CAttrValue& value) {
    const bool flat = value.asBool();
    // Setting the same value again must not reset the listeners, which would throw away the
    // readings they hold.
    if (flat == isFlat) return nullptr;
    isFlat = flat;
    resetListeners();
    // The lamps change length: the next layout pass lays the meter out again.
    isLayoutChanged = true;
    // prepareContent() carries out the pending layout before it builds the next frame's items.
    invalidate();
    return nullptr;
}

CError* CLevelMeter::onMinMaxUpdate() {
    // The range comes first, because onValuesUpdated() rebuilds the draw items for comparison and
    // needs the new scale for that.
    computeRange();
    if (CError* e = onValuesUpdated()) return MQD_ANNOTATE(e, fullName());
    // The zone positions and the ruler's pixel range are worked out in updateLayout(), so a new
    // range also needs an area update and not just a repaint.
    if (area != nullptr) area->requestAreaUpdate();
    return nullptr;
}

void CLevelMeter::onRegisterUIParam(CUIParam* param) {
    // The pointers are kept so that onUIParamChanged() can recognise a parameter by identity
    // instead of comparing names. A name not known here goes to the base class.
    const CString& name = param->name();
    if (name == "ui-param-zone-red")
        zoneRedParam = param;
    else if (name == "ui-param-zone-yellow")
        zoneYellowParam = param;
    else if (name == "ui-param-peaktime")
        peakTimeParam = param;
    else
        CLevelMeterBase::onRegisterUIParam(param);
}

CError* CLevelMeter::onUIParamChanged(CUIParam* param, int32_t first, int32_t count) {
    if (CError* e = CLevelMeterBase::onUIParamChanged(param, first, count))
        return MQD_ANNOTATE(e, fullName());
    // The base class has already seen the null parameter; here it has to stop, or it would match a
    // zone or peak time parameter that was never registered.
    if (param == nullptr) return nullptr;
    if (param == peakTimeParam) {
        // No repaint is needed: the time only sets how fast the density cells decay at the next
        // reading.
        peakTime = param->getValue(0)[0];
    } else if (param == zoneRedParam || param == zoneYellowParam) {
        (param == zoneRedParam ? zoneRed : zoneYellow) = param->getValue(0)[0];
        // The zone colours are baked into the bar images, so a moved zone limit means rendering
        // them again.
        if (CError* e = updateZoneColors()) return MQD_ANNOTATE(e, fullName());
        // updateZoneColors() returns early for a meter of one lamp without asking for a repaint,
        // so it is requested here in every case.
        invalidate();
    }
    return nullptr;
}

CError* CLevelMeter::onValuesUpdated() {
    if (CError* e = CLevelMeterBase::onValuesUpdated()) return MQD_ANNOTATE(e, fullName());
    // Readings arrive many times a second; one that leaves every pixel of the meter as it is
    // repaints nothing.
    if (readingChangesPicture()) invalidate();
    return nullptr;
}

// Builds the items for the new reading next to those of the last frame and compares the two lists.
// Whenever a comparison is not possible the answer is true, which costs one repaint but never
// leaves an old picture standing.
bool CLevelMeter::readingChangesPicture() {
    // Only a meter whose last frame drew its items from the current geometry and colours can be
    // compared with what the reading would draw.
    if (isDirty || !m_itemsShown || isLayoutChanged || !hasRange || channelWide.isEmpty() || lampWidth == 0 ||
        lampHeight == 0)
        return true;
    // A new palette gives new zone images under the same pointers, which the item comparison could
    // not see.
    if (colors != nullptr && colors->resolvedPalette != zonePalette) return true;
    // buildDrawItems() starts by clearing drawItems, so the shown list is moved out of its way
    // first.
    CArray<CLevelMeterDrawItem*, 4, true> shown(std::move(drawItems));
    buildDrawItems();
    bool changed = drawItems.count() != shown.count();
    // Comparing by index works because buildDrawItems() goes through the channels in a fixed
    // order; a different number of segments already shows in the count.
    for (int32_t i = 0; i < drawItems.count() && !changed; i++)
        changed = !drawsAlike(*drawItems[i], *shown[i]);
    // The items of the last frame stay: they are what the meter shows.
    drawItems = std::move(shown);
    return changed;
}

bool CLevelMeter::drawsAlike(const CLevelMeterDrawItem& a, const CLevelMeterDrawItem& b) const {
    // Images are compared by address only. A change of their pixels needs no test here, since
    // renderLampLayer() and renderZoneLayer() request the repaint themselves.
    if (a.image != b.image || a.color != b.color || a.clipped != b.clipped) return false;
    // The rectangle matters only for clipped items; paint() draws the others through contentSlot
    // and never reads it.
    if (a.clipped && (a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height)) return false;
    // A filled item ignores its opacity; an image is drawn with the weight of its opacity.
    if (a.image == nullptr) return true;
    if (a.imageX != b.imageX || a.imageY != b.imageY) return false;
    const CColor& color = a.color != nullptr ? *a.color : *CViewColors::fixedFallback();
    // The weights are compared instead of the opacities: a difference too small to change the
    // weight changes no pixel. The opacity in the tree is multiplied in because it takes part in
    // the drawing.
    return CLinearBitmap::imageLayerWeight(color, a.opacity * drawOpacityInTree, false) ==
           CLinearBitmap::imageLayerWeight(color, b.opacity * drawOpacityInTree, false);
}

// --- Mouse input ------------------------------------------------------------------------------------

CKnob* CLevelMeter::findLinkedKnob() {
    // The knob is reached through the meter only while a threshold line shows what it sets.
    if (thresholds.isEmpty()) return nullptr;
    CString path(getAttributeString(CString("target-knob")));
    if (path.isEmpty()) return nullptr;
    path.appendText(".knob-base");
    // Looked up again for each event, so no pointer to a knob is kept. A path that leads to an
    // object of another class gives null, as if no knob were linked.
    return dynamic_cast<CKnob*>(findObject(path));
}

// The meter's own view handling of these events never runs: they go to the linked knob or nowhere.
CError* CLevelMeter::onMouseEnter() {
    return forwardToKnob(&CKnob::onMouseEnter);
}

CError* CLevelMeter::onMouseExit() {
    return forwardToKnob(&CKnob::onMouseExit);
}

// Unlike the other mouse events, the two cancel events go on to the base class after the knob. An
// error from the knob ends the call and already carries the meter's name.
CError* CLevelMeter::onMouseCancel() {
    if (CError* e = forwardToKnob(&CKnob::onMouseCancel)) return e;
    if (CError* e = CLevelMeterBase::onMouseCancel()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CLevelMeter::onMouseCancelR() {
    if (CError* e = forwardToKnob(&CKnob::onMouseCancelR)) return e;
    if (CError* e = CLevelMeterBase::onMouseCancelR()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// With no linked knob the event is dropped and counts as handled without error.
CError* CLevelMeter::forwardToKnob(CError* (CKnob::*handler)()) {
    CKnob* knob = findLinkedKnob();
    if (knob == nullptr) return nullptr;
    if (CError* e = (knob->*handler)()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// This form serves the events that carry attributes. The press mark is written into the caller's
// own map before the knob sees it.
CError* CLevelMeter::forwardToKnob(CError* (CKnob::*handler)(CAttrMap&), CAttrMap& attributes, bool press) {
    CKnob* knob = findLinkedKnob();
    if (knob == nullptr) return nullptr;
    // A press on the meter drags the knob wherever on the meter it lands.
    if (press) attributes.setInt("is-from-level-meter", 1);
    if (CError* e = (knob->*handler)(attributes)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CLevelMeter::onMouseMove(CAttrMap& a) {
    return forwardToKnob(&CKnob::onMouseMove, a, false);
}

CError* CLevelMeter::onMousePress(CAttrMap& a) {
    return forwardToKnob(&CKnob::onMousePress, a, true);
}

CError* CLevelMeter::onMousePressR(CAttrMap& a) {
    return forwardToKnob(&CKnob::onMousePressR, a, true);
}

CError* CLevelMeter::onMouseRelease(CAttrMap& a) {
    return forwardToKnob(&CKnob::onMouseRelease, a, false);
}

CError* CLevelMeter::onMouseReleaseR(CAttrMap& a) {
    return forwardToKnob(&CKnob::onMouseReleaseR, a, false);
}

CError* CLevelMeter::onMouseWheel(CAttrMap& a) {
    return forwardToKnob(&CKnob::onMouseWheel, a, false);
}

CError* CLevelMeter::onMouseXButtonRelease(CAttrMap& a) {
    return forwardToKnob(&CKnob::onMouseXButtonRelease, a, false);
}

// --- Readings and density ---------------------------------------------------------------------------

int32_t CLevelMeter::displayChannelCount() {
    // The first listener alone sets the number of bars, in bands for a multiband display and in
    // channels otherwise.
    if (listeners.isEmpty()) return 0;
    return isMultibandDisplay() ? listeners[0]->bandCount() : listeners[0]->channelCount();
}

// The arrays are emptied, not zeroed: updateBarTime() and updateDensity() grow them again on
// demand. Clearing m_levelKnown makes the next level of a bar start without a predecessor.
void CLevelMeter::clearDensity() {
    barElapsed.clear();
    barLastTime.clear();
    barLastLevel.clear();
    m_levelKnown.clear();
    densityCells.clear();
    invalidate();
}

void CLevelMeter::onChannelValueChanged(int32_t listener, int32_t channel, double time) {
    if (!isDensityMode || isMultibandDisplay()) return;
    if (channel < 0) {
        clearDensity();
        return;
    }
    if (listener < 0 || listener >= listeners.count()) return;
    CMeterLevel level;
    // An incomplete channel is still passed on, because its cells have to fade although nothing is
    // added to them.
    const bool complete = listeners[listener]->getChannelLevel(channel, false, level);
    // The density is updated before the time, so it works with the interval stored at the reading
    // before. The first reading of a bar after a reset finds an interval of 0 and adds no light.
    updateDensity(channel, level.level, complete);
    updateBarTime(channel, time);
}

void CLevelMeter::onBandValueChanged(int32_t listener, int32_t band, double time) {
    if (!isDensityMode || !isMultibandDisplay()) return;
    if (band < 0) {
        clearDensity();
        return;
    }
    if (listener < 0 || listener >= listeners.count()) return;
    CLevelMeterListener* l = listeners[listener];
    // Stands for silence when the band does not exist.
    double level = -400.0;
    bool complete = false;
    if (band < l->bandCount()) {
        const double v = l->bandValues[band];
        // The small addend keeps the logarithm finite: a value of 0 gives -400, the same figure as
        // the default above, and 0.5 gives about -6.
        level = isRawData() ? v : 20.0 * std::log10(std::fabs(v) + 1e-20);
        complete = l->isBandComplete(band);
    }
    updateDensity(band, level, complete);
    updateBarTime(band, time);
}

void CLevelMeter::updateBarTime(int32_t index, double time) {
    // The upper bound keeps a stray index from growing the arrays without limit.
    if (index < 0 || index >= CLevelMeterListener::kMaxIndex) return;
    // A negative time means that the reading has no stamp of its own and the current clock is
    // taken.
    const double t = time >= 0.0 ? time : uiClock();
    // New entries start at the current time, so a bar that was just added measures an interval of
    // 0 and not one since the clock began.
    while (barLastTime.count() <= index)
        barLastTime.append(t);
    while (barElapsed.count() <= index)
        barElapsed.append(0.0);
    const double d = t - barLastTime[index];
    // Several reports with the same stamp keep the interval already measured instead of replacing
    // it with 0.
    if (std::fabs(d) > kEpsilon) {
        barElapsed[index] = d;
        barLastTime[index] = t;
    }
}

void CLevelMeter::updateDensity(int32_t index, double level, bool complete) {
    if (!isDensityMode || index < 0 || index >= CLevelMeterListener::kMaxIndex) return;
    while (densityCells.count() <= index)
        densityCells.appendNew();
    CArray<double, 8>& row = *densityCells[index];
    // After a layout with another number of lamps the old cells no longer match lamp positions, so
    // the row starts over.
    if (row.count() != lampCount) {
        row.clear();
        row.resize(lampCount);
    }
    const double e = index < barElapsed.count() ? barElapsed[index] : 0.0;
    // Every cell falls to a tenth in `peakTime` seconds; a decay time of zero or less keeps
    // nothing from one reading to the next.
    const double decay = peakTime > 0.0 ? std::pow(0.1, e / peakTime) : 0.0;
    // With a peakTime of 1 and 0.05 s between readings a cell keeps 0.1^0.05, about 89 % of its
    // light.
    for (double& cell : row)
        cell *= decay;
    // Returning only after the decay lets a bar without readings fade out instead of freezing.
    if (!complete) return;
    // Both arrays grow together. m_levelKnown is needed because the filler 0.0 is also a valid
    // level.
    while (barLastLevel.count() <= index) {
        barLastLevel.append(0.0);
        m_levelKnown.append(0);
    }
    // A first level is its own predecessor; otherwise it would light a sweep from the filler value
    // up to the reading.
    const double previous = m_levelKnown[index] ? barLastLevel[index] : level;
    barLastLevel[index] = level;
    m_levelKnown[index] = 1;
    // Before the first layout the lamps have no size and the levels no place.
    if ((isVertical ? lampHeight : lampWidth) <= 0 || rulerScale.resolve() == nullptr) return;
    // The light added grows with the time the level stayed: 0.05 s adds 0.5 to a fully covered
    // lamp. Cells may pass 1, and addDensityRuns() clamps them when drawing.
    fillDensity(row, lampCoordinate(level), lampCoordinate(previous), 10.0 * e, isFlat);
}

void CLevelMeter::fillDensity(CArray<double, 8>& row, double a, double b, double add, bool flat) {
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(add)) return;
    const double lo = std::min(a, b), hi = std::max(a, b);
    // Positions far outside any row would only walk empty indices.
    const double limit = double(row.count()) + 2.0;
    const double first = std::floor(lo) + (flat ? 1.0 : 0.0);
    const double end = std::floor(hi) + 1.0;
    if (first > end) return;
    // Only the walk is cut to the row. first and end keep their values, so a lamp inside the row
    // is not mistaken for the partial end of a sweep that starts or stops outside it.
    const double from = std::max(first, 0.0), to = std::min(end, limit);
    for (double k = from; k <= to; k += 1.0) {
        double weight = 1.0;
        if (k == first)
            weight = 1.0 - (lo - std::floor(lo));
        else if (k == end)
            weight = hi - std::floor(hi);
        const int32_t i = int32_t(k);
        if (i >= 0 && i < row.count()) row[i] += add * weight;
    }
}

// --- Lamp geometry ----------------------------------------------------------------------------------

CLevelMeter::LampGrid CLevelMeter::lampGrid(double along, int32_t d, bool zeroBase, bool fromStart) {
    // Divides `along` pixels into lamps of d pixels. first and last mark the stretch of whole
    // lamps, counted back from the area's last pixel; updateLamps() turns them into ruler
    // positions.
    LampGrid g;
    // Without any length there is no grid and the default LampGrid goes back.
    if (d < 1 || !(along > 0.0)) return g;
    const int32_t f = int32_t(along) - 1;
    int32_t l = f, h = 0;
    if (!zeroBase) {
        g.count = std::max(1, int32_t(std::ceil(along / d)));
        const int32_t overhang = d * g.count - roundHalfAway(along);
        // A last lamp cut by up to a third still passes as whole. With lamps of 8, 102 pixels give
        // 13 lamps and an overhang of 2, which is accepted; 100 pixels give an overhang of 4, so
        // partial becomes 4 and the whole lamps end at 95.
        if (overhang > d / 3.0) {
            g.partial = d - overhang;
            l = (g.count - 1) * d - 1;
        }
        if (fromStart) {
            h = f - l;
            l = f;
        }
    } else {
        // A zero-based grid has a middle lamp and b lamps on either side, so the count is odd. w
        // and a are the pixels before and after the middle lamp: for 100 pixels and lamps of 8
        // both are 46.
        const int32_t u = roundHalfAway(roundHalfAway(5.0 * along) * 0.1);
        const double w = u - d / 2.0;
        const double a = roundHalfAway(along) - d - w;
        int32_t b = int32_t(std::min(w, a) / d);
        // A remainder of at least two thirds of a lamp on both sides earns one more lamp each. In
        // the example 46 holds 5 lamps with 6 pixels over, so b becomes 6 and the count 13.
        if (a - double(d) * b >= d - d / 3.0 && w - double(d) * b >= d - d / 3.0) b++;
        g.count = 2 * b + 1;
        l = int32_t(std::min(double(f), w + double(d) * (b + 1) - 1));
        h = int32_t(std::max(0.0, w - double(d) * b));
    }
    g.first = h;
    g.last = l;
    return g;
}

int32_t CLevelMeter::channelThickness(double cross, int32_t n, bool halfLampMargin,
                                      CArray<int32_t, 8>& wide) {
    // Gives the thickness shared by all bars and marks those that are one pixel wider, so that the
    // rounding rest is spread over the meter. No channels are treated like one, which leaves
    // `wide` with an entry.
    n = std::max(n, 0);
    auto thickness = [&](double x) { return n > 1 ? int32_t(std::floor(x / n)) : roundHalfAway(x); };
    int32_t t = thickness(cross);
    // The outer bars will stick out by half their thickness on each side, so the bars share the
    // cross length plus one thickness: 100 pixels for 3 bars become 133, and each bar 44 instead
    // of 33.
    if (halfLampMargin) {
        cross += t;
        t = thickness(cross);
    }
    wide.resize(std::max(n, 1));
    if (n < 2) {
        wide[0] = 0;
        return t;
    }
    // For 100 pixels and 3 bars the edges round to 0, 33, 67 and 100. The spans are 33, 34 and 33
    // and only the middle bar is marked wide.
    const double step = std::floor(cross) / n;
    for (int32_t i = 0; i < n; i++) {
        const int32_t span = roundHalfAway((i + 1) * step) - roundHalfAway(i * step);
        wide[i] = span != t ? 1 : 0;
    }
    return t;
}

// --- Lamp face pixels and zone ramp positions ------------------------------------------------------

void CLevelMeter::lampFace(int32_t width, int32_t height, bool vertical, bool inverted, bool zeroBase,
                           CArray<uint8_t, 64>& pixels) {
    // Fills a four-byte-per-pixel picture of one lamp: a grey edge of 160 and, inside it, a shade
    // running along the bar. The caller's array is resized to fit.
    width = std::max(width, 0);
    height = std::max(height, 0);
    pixels.resize(width * height * 4);
    for (int32_t i = 0; i < width * height; i++) {
        uint8_t* p = pixels.data() + i * 4;
        p[0] = p[1] = p[2] = 160;
        p[3] = 255;
    }
    // Along the bar: rows of a vertical lamp, columns of a horizontal one.
    const int32_t size = vertical ? height : width;
    const int32_t across = vertical ? width : height;
    // Picks which end keeps a grey line as the border to the next lamp: the one facing the start
    // of the bar. Zero-based meters use the bottom or right end whichever way they run.
    const int32_t start = vertical ? (inverted && !zeroBase ? 1 : 0) : (!inverted && !zeroBase ? 1 : 0);
    const int32_t shaded = std::max(size - 1, 1);
    const int32_t k = size > 2 ? int32_t(std::ceil(0.99 * (size - 2))) : 2;
    // m is a 32-bit fraction whose top 6 bits give 0 to 63, so the shade falls from 255 to 192.
    // Dividing the full range by k means that k additions cannot overflow; for 10 pixels k is 8
    // and the darkest shade is reached on the last shaded line.
    const uint32_t step = uint32_t(0xFFFFFFFFu / uint32_t(k));
    uint32_t m = 0;
    for (int32_t j = 0; j < shaded; j++) {
        const int32_t along = start + j;
        const uint8_t v = uint8_t(255 - (m >> 26));
        // The test of `along` matters for a lamp of one pixel with start 1, which would otherwise
        // be written past its end. The first and last pixel across stay grey.
        for (int32_t c = 1; c <= across - 2 && along < size; c++) {
            const int32_t x = vertical ? c : along, y = vertical ? along : c;
            uint8_t* p = pixels.data() + (y * width + x) * 4;
            p[0] = p[1] = p[2] = v;
        }
        if (j <= k - 1)
            m += step;
        else
            m -= step;
    }
}

// Gives lamp i its place on the colour ramp, from 0 to 1. The ramp has two halves that meet at the
// yellow limit, or at the red one on a zero-based meter with red below yellow; `half` selects the
// upper one and the square eases the change within a half.
double CLevelMeter::zoneRampPosition(int32_t i, int32_t n, double red, double yellow, bool zeroBase) {
    const double c = n > 1 ? double(i) / double(n - 1) : 0.0;
    const bool same = std::fabs(yellow - red) <= kEpsilon;
    double shape = 0.0;
    bool half = false;
    if (red > yellow) {
        // With yellow at 0.5 and red at 0.9, a lamp at 0.25 gets 0.125, one at 0.7 gets 0.625, and
        // from 0.9 on the ramp stays at 1.
        if (c < yellow || same) {
            shape = std::fabs(yellow) <= kEpsilon ? 0.0 : c / yellow;
        } else if (c < red) {
            shape = (c - yellow) / (red - yellow);
            half = true;
        } else {
            shape = 1.0;
            half = true;
        }
    } else if (zeroBase) {
        // Here the red end is at the start: the position falls from 1 to 0.5 at the red limit,
        // then to 0 at the yellow one, and stays there.
        if (c < red || same) {
            shape = std::fabs(red) <= kEpsilon ? 1.0 : 1.0 - c / red;
            half = true;
        } else if (c < yellow) {
            const double s = std::sqrt(1.0 - (c - red) / (yellow - red));
            shape = (s + std::sqrt(s)) / 2.0;
        }
    } else {
        // The mirror image of the first case, as an inverted scale produces it: full red up to the
        // red limit, down to 0.5 at the yellow limit and to 0 at the end.
        if (c < red || same) {
            shape = 1.0;
            half = true;
        } else if (c < yellow) {
            shape = 1.0 - (c - red) / (yellow - red);
            half = true;
        } else {
            shape = std::fabs(1.0 - yellow) <= kEpsilon ? 1.0 : 1.0 - (c - yellow) / (1.0 - yellow);
        }
    }
    return shape * shape / 2.0 + (half ? 0.5 : 0.0);
}

// --- Layout -----------------------------------------------------------------------------------------

double CLevelMeter::alongLength() const {
    if (area == nullptr) return 0.0;
    return isVertical ? area->totalRect.height : area->totalRect.width;
}

double CLevelMeter::crossLength() const {
    if (area == nullptr) return 0.0;
    return isVertical ? area->totalRect.width : area->totalRect.height;
}

double CLevelMeter::mapScale(double value, bool invert) {
    CRuler* ruler = rulerScale.resolve();
    return ruler != nullptr ? ruler->mapValue(value, invert) : 0.0;
}

// Converts a level into lamp units: the whole part is a lamp index and the fraction says how far
// the next lamp is lit. A ruler distance of 40 pixels with lamps of 8 gives 5 - 0.4 = 4.6.
double CLevelMeter::lampCoordinate(double level) {
    const double d = isVertical ? lampHeight : lampWidth;
    // Before the first layout there is no lamp size to divide by.
    if (!(d > 0.0)) return 0.0;
    if (isZeroBase()) {
        // Counts from the lamp that holds zero. With 13 lamps and zero in the middle z is 6, and a
        // level 24 pixels above zero on an upright meter with lamps of 8 comes to 9.
        const double z = std::floor(lampCount * zeroPosition);
        const double sign = lampsFromStart ? -1.0 : 1.0;
        return z + sign * (mapScale(0.0, false) - mapScale(level, false)) / d;
    }
    return mapScale(level, !lampsFromStart) / d - 0.4;
}

CError* CLevelMeter::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CView::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    // Cleared before the layout runs, so a change made during it stays flagged and
    // prepareContent() lays the meter out again.
    isLayoutChanged = false;
    if (CError* e = updateLayout()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CLevelMeter::updateLayout() {
    // The lamps come first, because updateZoneColors() makes one colour per lamp and paints with
    // the lamp images rendered here.
    if (CError* e = updateLamps()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = updateLabels()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = updateZoneColors()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CLevelMeter::updateLamps() {
    computeRange();
    if (area == nullptr) return nullptr;
    const int32_t n = displayChannelCount();
    // Without channels the last geometry is kept. Minimal mode goes on, since its single bar does
    // not depend on the count.
    if (!isMinimal && n == 0) return nullptr;
    const int32_t d = isFlat ? 1 : roundHalfAway(getAttributeDouble(CString("lamp-size")) * layoutUIScale());
    if (d < 1)
        return MQD_ERROR(fullName(), "@mqdstr_CLevelMeter_updateLamps_BadLampHeight Invalid lamp height.");
    // Also refills channelWide, which decides for each bar whether it uses the normal or the one
    // pixel thicker images.
    const int32_t t = channelThickness(crossLength(), isMinimal ? 1 : n, isHalfLampMargin, channelWide);
    if (CError* e = renderLampLayer(t, d, 0)) return MQD_ANNOTATE(e, fullName());
    const double along = alongLength();
    const LampGrid grid = lampGrid(along, d, isZeroBase(), lampsFromStart);
    lampCount = grid.count;
    // Stays 0 unless the ruler is fitted to the grid below. A value above 0 makes addLampSegment()
    // cut the bar in density mode.
    partialLampSize = 0;
    if (!isUpdateRulerScale) return nullptr;
    if (!isZeroBase()) partialLampSize = grid.partial;
    CRuler* ruler = rulerScale.get();
    if (ruler == nullptr) return nullptr;
    // The ruler's ticks land on the lamp grid: its range spans the lamps that are whole.
    const double f = double(int32_t(along)) - 1.0;
    const bool g = !lampsFromStart || isVertical;
    // An upright meter of 100 pixels with lamps of 8 has whole lamps from 0 to 95, so its maximum
    // goes to pixel 4 and its minimum to pixel 99. A horizontal meter that runs from the left
    // takes the two the other way round.
    ruler->scale.maxPos = g ? f - grid.last : f - grid.first;
    ruler->scale.minPos = g ? f - grid.first : f - grid.last;
    ruler->isRangeExternal = true;
    ruler->requestUpdate();
    return nullptr;
}

CError* CLevelMeter::updateLabels() {
    CRuler* channels = rulerChannels.resolve();
    CRuler* freqs = rulerCorrFreqs.resolve();
    if (channels == nullptr && freqs == nullptr) return nullptr;
    if (channels != nullptr)
        if (CError* e = channels->setAttributeBool(CString("is-hidden"), isMinimal, true))
            return MQD_ANNOTATE(e, fullName());
    const double C = crossLength();
    const int32_t n = isMinimal ? 1 : displayChannelCount();
    const double p = n < 1 ? 0.0 : C / n;
    // The labels sit at the centres of the outer bars: 120 pixels and 4 bars give a pitch of 30
    // and positions 15 and 105.
    double first = p / 2.0, last = (n - 0.5) * p;
    // With the half margin the outer bars are cut in the middle, so their centres fall on the
    // edges of the meter.
    if (isHalfLampMargin && freqs != nullptr) {
        first = 0.0;
        last = C - 1.0;
    }
    CValueList* names = listeners.isEmpty() ? nullptr : listeners[0]->audioChannelsList;
    if (!isMinimal && names != nullptr && channels != nullptr) {
        channels->scale.maxPos = first;
        channels->scale.minPos = last;
        channels->isRangeExternal = true;
        if (CError* e = channels->setAttributeDouble(CString("label-size"), p, true))
            return MQD_ANNOTATE(e, fullName());
        if (CError* e = channels->setAttribute(CString("titles"), names->fullName(), true))
            return MQD_ANNOTATE(e, fullName());
        channels->requestUpdate();
    }
    if (freqs != nullptr) {
        freqs->scale.maxPos = first;
        freqs->scale.minPos = last;
        freqs->isRangeExternal = true;
        if (CError* e = freqs->setAttributeDouble(CString("label-size"), p, true))
            return MQD_ANNOTATE(e, fullName());
        freqs->requestUpdate();
    }
    return nullptr;
}

// Gives the corner of lamp k in bar c. With withOrigin it is in window pixels, otherwise relative
// to the first bar's own corner, as renderZoneLayer() needs it. The special k of -999 asks for the
// start of the bar itself, where the bar image is placed.
CLampPoint CLevelMeter::lampPosition(int32_t c, int32_t k, bool withOrigin) {
    const int32_t pitch = isVertical ? lampWidth : lampHeight;
    const int32_t along = isVertical ? lampHeight : lampWidth;
    int32_t cross = c * pitch;
    // Each wide bar before this one pushes it one pixel further.
    for (int32_t j = 0; j < c && j < channelWide.count(); j++)
        cross += channelWide[j];
    const double length = alongLength();
    const int32_t L = roundHalfAway(length);
    auto alongOf = [&](int32_t lamp) { return lampsFromStart ? lamp * along : L - (lamp + 1) * along; };
    int32_t a = 0;
    if (k != -999) {
        a = alongOf(k);
        if (isZeroBase() && hasRange) {
            double z = (0.0 - scaleMin) / scaleRange;
            if (isInverted()) z = 1.0 - z;
            // With zero at or beyond an end of the scale the lamps keep their plain grid and are
            // not moved.
            if (z > kEpsilon && z < 1.0 - kEpsilon) {
                // Lamp zl starts half a lamp before the zero point's pixel.
                const int32_t zl = int32_t(std::floor(lampCount * z));
                const int32_t E = tenths((1.0 - zeroPosition) * length);
                // Shifts the whole row so that the zero lamp is centred on zero. For 100 pixels,
                // lamps of 8 and zero in the middle, lamp 6 moves from 44 to 50 - 4 = 46.
                a = a - alongOf(zl) - along / 2 + E;
            }
        }
    }
    if (withOrigin && area != nullptr) {
        const CAreaRect& r = area->totalRect;
        cross += roundHalfAway(isVertical ? r.x : r.y);
        a += roundHalfAway(isVertical ? r.y : r.x);
        // Moves the first bar half out of the view, the counterpart of the extra thickness added
        // in channelThickness().
        if (isHalfLampMargin) cross -= pitch / 2;
    }
    return isVertical ? CLampPoint{cross, a} : CLampPoint{a, cross};
}

// --- Lamp layers, zone colours and zone layers -----------------------------------------------------

CError* CLevelMeter::renderLampLayer(int32_t thickness, int32_t size, int32_t index) {
    const int32_t W = isVertical ? thickness : size, H = isVertical ? size : thickness;
    // Each layout pass comes through here, and an unchanged size keeps the images. Index 1 skips
    // the test because it is called only after index 0 was found to have changed.
    if (index == 0 && W == lampWidth && H == lampHeight) return nullptr;
    CArray<uint8_t, 64> pixels;
    lampFace(W, H, isVertical, isInverted(), isZeroBase(), pixels);
    // A sheet of shades: the face takes the colour it is drawn in.
    if (!lampLayers[index].encode(1.0, 0, pixels.data(), W, H, 32, 0, 0, 0, 0, double(W), 2, false))
        return MQD_ERROR(fullName(), "@mqdstr_CLevelMeter_renderLampLayer_Encode Lamp image not made.");
    // The recursive call for the thicker image ends here; only index 0 records the size and
    // renders the zones.
    if (index != 0) return nullptr;
    // Stored before the calls below, because renderZoneLayer() takes its size from these fields.
    // The thicker lamp must also exist before the zones, which are painted with both lamp images.
    lampWidth = W;
    lampHeight = H;
    if (CError* e = renderLampLayer(thickness + 1, size, 1)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = renderZoneLayer(0)) return MQD_ANNOTATE(e, fullName());
    invalidate();
    return nullptr;
}

CError* CLevelMeter::updateZoneColors() {
    zoneColors.clear();
    const CPalette* palette = nullptr;
    CString ramp;
    if (colors != nullptr) {
        colors->resolve();
        palette = colors->resolvedPalette;
        const CString slot =
            colors->colorNames.count() > 3 ? *colors->colorNames[3] : CString("ZoneGradient");
        ramp = colors->paletteName(slot, CString::emptyString);
    }
    // Remembers which palette the colours came from; prepareContent() and readingChangesPicture()
    // compare against it to notice a change.
    zonePalette = palette;
    // Looks in the resolved palette if there is one, otherwise in the palette object, and ends at
    // a fallback colour.
    auto colorAt = [&](double position) -> const CColor* {
        if (palette != nullptr) return palette->findColor(ramp, position);
        if (colors != nullptr && colors->paletteObject != nullptr)
            if (const CColor* c = colors->paletteObject->findColor(ramp, position)) return c;
        return colors != nullptr ? colors->fallbackColor() : CViewColors::fixedFallback();
    };
    if (lampCount == 1) {
        zoneColors.append(colorAt(0.0));
        return nullptr;
    }
    if (hasRange) {
        // Brings the limits to the same 0 to 1 scale as the lamps. On a scale from -60 to 0 a red
        // limit of -6 becomes 0.9 and a yellow one of -18 becomes 0.7; inverted they are 0.1 and
        // 0.3, which selects the other branch in zoneRampPosition().
        redPosition = (zoneRed - scaleMin) / scaleRange;
        yellowPosition = (zoneYellow - scaleMin) / scaleRange;
        if (isInverted()) {
            redPosition = 1.0 - redPosition;
            yellowPosition = 1.0 - yellowPosition;
        }
    } else {
        redPosition = yellowPosition = -0.0001;
    }
    for (int32_t i = 0; i < lampCount; i++)
        zoneColors.append(colorAt(zoneRampPosition(i, lampCount, redPosition, yellowPosition, isZeroBase())));
    if (CError* e = renderZoneLayer(0)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Paints one full bar with every lamp in its zone colour. All bars of the same thickness share the
// image, and addLampSegment() shows parts of it at different opacities.
CError* CLevelMeter::renderZoneLayer(int32_t index) {
    CImageLayer& layer = zoneLayers[index];
    const int32_t W = isVertical ? lampWidth + index : roundHalfAway(area ? area->totalRect.width : 0.0);
    const int32_t H = isVertical ? roundHalfAway(area ? area->totalRect.height : 0.0) : lampHeight + index;
    // Before the first layout there are no colours or no size, and an empty layer is the valid
    // result.
    if (zoneColors.isEmpty() || W <= 0 || H <= 0) {
        layer.clear();
    } else {
        CLinearBitmap bitmap;
        if (CError* e = bitmap.resize(W, H)) return MQD_ANNOTATE(e, fullName());
        const int32_t z0 = tenths(zeroPosition * (lampCount - 1));
        const CPixelRect all{0, 0, W, H};
        for (int32_t j = 0; j < lampCount; j++) {
            int32_t q = j;
            // Mirrored zones repeat the colours outward on both sides of the zero lamp.
            if (isMirroredZones) q = (j > z0 ? j : 2 * z0 - j) - 1;
            // Mirroring can leave the list at both ends: with z0 at 0 lamp 0 asks for colour -1,
            // and with z0 at 12 it asks for 23 of 13 colours.
            q = std::clamp(q, 0, zoneColors.count() - 1);
            CLampPoint p = lampPosition(0, j, false);
            if (isZeroBase() && lampsFromStart && isVertical) p.y -= 1;
            bitmap.drawImageLayer(lampLayers[index], p.x, p.y, all, *zoneColors[q], 1.0, false);
        }
        // The gaps between the lamps stay transparent.
        for (int32_t y = 0; y < H; y++) {
            uint8_t* px = bitmap.row(y);
            for (int32_t x = 0; x < W; x++, px += 4)
                px[3] = (px[0] | px[1] | px[2]) != 0 ? 255 : 0;
        }
        if (!layer.encode(1.0, 0, bitmap.pixels(), W, H, 32, 0, 0, 0, 0, double(W), 4, false))
            return MQD_ERROR(fullName(), "@mqdstr_CLevelMeter_renderZoneLayer_Encode Zone image not made.");
    }
    // The thinner image always brings its thicker twin with it, so the two cannot show different
    // colours.
    if (index == 0) {
        if (CError* e = renderZoneLayer(1)) return MQD_ANNOTATE(e, fullName());
        invalidate();
    }
    return nullptr;
}

// --- Frame drawing ----------------------------------------------------------------------------------

bool CLevelMeter::prepareContent(int32_t) {
    if (colors != nullptr) {
        colors->resolve();
        // The palette can change without a layout pass, so the baked zone images are checked
        // before each frame. Errors are logged because the bool result cannot carry them.
        if (colors->resolvedPalette != zonePalette)
            if (CError* e = updateZoneColors()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    }
    while (isLayoutChanged) {
        isLayoutChanged = false;
        if (CError* e = updateLayout()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    }
    // Lowered before the early return, so that after an empty frame readingChangesPicture()
    // requests a repaint and does not compare with old items.
    m_itemsShown = false;
    if (minMax.get() == nullptr || !hasRange || channelWide.isEmpty() || lampWidth == 0 || lampHeight == 0)
        return false;
    buildDrawItems();
    m_itemsShown = true;
    return true;
}

void CLevelMeter::paint() {
    for (const CLevelMeterDrawItem* item : drawItems) {
        const int32_t slot = item->clipped ? lampSlot : contentSlot;
        // All clipped items share lampSlot, so its rectangle has to be set right before the item
        // that uses it is drawn.
        if (item->clipped) setDrawSlotRect(lampSlot, item->x, item->y, item->width, item->height);
        const CColor& color = item->color != nullptr ? *item->color : *CViewColors::fixedFallback();
        if (item->image != nullptr)
            drawImageLayer(*item->image, item->imageX, item->imageY, slot, color, item->opacity, false,
                           false);
        else
            fillDrawSlot(slot, color, 255);
    }
}

void CLevelMeter::buildDrawItems() {
    // The list order is the drawing order: bar first, then peak, then threshold line, so the later
    // ones lie on top.
    drawItems.clear();
    const int32_t n = displayChannelCount();
    if (n == 0 || listeners.isEmpty()) return;
    CLevelMeterListener* l = listeners[0];
    // One bar stands for all channels and shows the summed level. With no complete channel the
    // whole length is drawn unlit.
    if (isMinimal) {
        if (completeChannelCount <= 0)
            addLampSegment(0, -1, lampCount, 0.0);
        else if (isDensityMode)
            addDensityRuns(0, 0);
        else
            addLevelBar(0, sumValue.level);
        if (completeChannelCount > 0 && isPeakShown) addPeakIndicator(0, sumPeak.level);
        if (hasThreshold) addThresholdLine(0);
        return;
    }
    const bool multiband = isMultibandDisplay();
    auto active = [&](int32_t c) { return multiband ? l->isBandComplete(c) : l->isChannelComplete(c); };
    // Channels without an entry share group -1 and can therefore stand in for each other.
    auto groupOf = [&](int32_t c) { return c < l->groupPerChannel.count() ? l->groupPerChannel[c] : -1; };
    for (int32_t i = 0; i < n; i++) {
        // A channel that delivers nothing shows the first active channel of its group before it.
        int32_t c = -1;
        if (active(i)) {
            c = i;
        } else {
            // The search stops at the first match. Bands have no groups, so any active band before
            // this one will do.
            for (int32_t j = 0; j < i && c < 0; j++)
                if (active(j) && (multiband || groupOf(j) == groupOf(i))) c = j;
        }
        double level = -400.0;
        bool isActive = false;
        if (c >= 0 && !multiband) {
            if (c < l->channelValues.count()) level = l->channelValues[c].level;
            isActive = active(c);
        } else if (c >= 0 && c < l->bandValues.count()) {
            level = isRawData() ? l->bandValues[c] : 20.0 * std::log10(std::fabs(l->bandValues[c]) + 1e-20);
            isActive = active(c);
        }
        if (!isActive || c < 0)
            addLampSegment(i, -1, lampCount, 0.0);
        else if (isDensityMode)
            addDensityRuns(i, c);
        else
            addLevelBar(i, level);
        if (c >= 0 && isPeakShown) {
            double peak = -400.0;
            if (!multiband) {
                if (c < l->channelPeaks.count()) peak = l->channelPeaks[c].level;
            } else {
                const double v = c < l->bandPeaks.count() ? l->bandPeaks[c] : 1.0;
                peak = isRawData() ? v : 20.0 * std::log10(std::fabs(v) + 1e-20);
            }
            addPeakIndicator(i, peak);
        }
        if (hasThreshold) addThresholdLine(i);
    }
}

// Splits the bar into unlit, partly lit and fully lit runs between the reference and the level.
void CLevelMeter::addLevelBar(int32_t channel, double level) {
    // The bar starts at the bottom of the scale (0 dB on a zero-based meter); a level below the
    // scale gives an empty bar.
    double reference = level;
    if (isZeroBase()) {
        reference = 0.0;
    } else if (hasRange) {
        const double v = (level - scaleMin) / scaleRange;
        if ((isInverted() ? 1.0 - v : v) > 0.0) reference = isInverted() ? scaleMin + scaleRange : scaleMin;
    }
    const double pe = lampCoordinate(level), pr = lampCoordinate(reference);
    const double lo = std::min(pe, pr), hi = std::max(pe, pr);
    // Clamped before the cast, since converting a double beyond the int32_t range is undefined.
    const int32_t flo = int32_t(std::clamp(std::floor(lo), -1.0e6, 1.0e6));
    const int32_t fhi = int32_t(std::clamp(std::floor(hi), -1.0e6, 1.0e6));
    // For a level at 12.1 and a reference at -0.4, lamps 0 to 12 are full, lamp 13 gets 0.1 and
    // the rest stay unlit. Runs that come out empty, such as 0 to -2 here, are dropped by
    // addLampSegment().
    addLampSegment(channel, 0, flo - 1, 0.0);
    addLampSegment(channel, flo, flo, 1.0 - (lo - std::floor(lo)));
    addLampSegment(channel, flo + 1, fhi, 1.0);
    addLampSegment(channel, fhi + 1, fhi + 1, hi - std::floor(hi));
    addLampSegment(channel, fhi + 2, lampCount - 1, 0.0);
}

// Joins neighbouring lamps of nearly equal light into one item. With 4 lamps the cells 0, 0.5,
// 0.5, 0 give the runs -1 to 0, 1 to 2 and 3 to 4.
void CLevelMeter::addDensityRuns(int32_t channel, int32_t rowIndex) {
    // A bar may be drawn before its first density reading; its empty row then reads as dark.
    while (densityCells.count() <= rowIndex)
        densityCells.appendNew();
    const CArray<double, 8>& row = *densityCells[rowIndex];
    int32_t start = -1;
    double value = 0.0;
    for (int32_t j = 0; j <= lampCount; j++) {
        const double v = j < row.count() ? std::clamp(row[j], 0.0, 1.0) : 0.0;
        // Compares with the value at the start of the run, not with the previous lamp, so a slow
        // slope is still split once it has drifted far enough.
        if (std::fabs(v - value) > 0.001) {
            addLampSegment(channel, start, j - 1, value);
            start = j;
            value = v;
        }
    }
    addLampSegment(channel, start, lampCount, value);
}

void CLevelMeter::addLampSegment(int32_t channel, int32_t first, int32_t last, double intensity) {
    // Lamps beyond the bar's ends lie outside the view: a level far off the scale stays a bar.
    first = std::max(first, -1);
    last = std::min(last, lampCount);
    if (last < first || area == nullptr || channel < 0 || channel >= channelWide.count()) return;
    const CAreaRect& r = area->totalRect;
    // The rectangle starts at its left or top lamp, which is the last one of the run when the
    // lamps count from the far end.
    const CLampPoint P = lampPosition(channel, lampsFromStart ? first : last, true);
    auto* item = new CLevelMeterDrawItem();
    item->x = P.x - r.x;
    item->y = P.y - r.y;
    const int32_t lamps = last - first + 1;
    item->width = isVertical ? r.width : double(lampWidth) * lamps;
    item->height = isVertical ? double(lampHeight) * lamps : r.height;
    // In density mode the cut last lamp is left dark.
    if (isDensityMode && partialLampSize > 0 && item->width >= 1e-5 && item->height >= 1e-5) {
        // The cut lamp lies at the end where the bar stops: the far end when lamps count from the
        // start, otherwise the first partialLampSize pixels. The rectangle is clamped to what
        // remains.
        const double p = partialLampSize;
        const bool fromStart = lampsFromStart;
        const double rx = isVertical ? 0.0 : (fromStart ? 0.0 : p),
                     ry = isVertical ? (fromStart ? 0.0 : p) : 0.0;
        const double rw = isVertical ? r.width : r.width - p, rh = isVertical ? r.height - p : r.height;
        if (rw < 1e-5 || rh < 1e-5) {
            item->x = item->y = item->width = item->height = 0.0;
        } else {
            const double x0 = std::clamp(item->x, rx, rx + rw),
                         x1 = std::clamp(item->x + item->width, rx, rx + rw);
            const double y0 = std::clamp(item->y, ry, ry + rh),
                         y1 = std::clamp(item->y + item->height, ry, ry + rh);
            item->x = x0;
            item->y = y0;
            item->width = x1 - x0;
            item->height = y1 - y0;
        }
    }
    // Unlit lamps show their zone colours at 10 %; a disabled meter at a quarter of that. The view's
    // own opacity is applied when the item is drawn.
    item->opacity = std::clamp(0.1 + 0.9 * intensity, 0.0, 1.0) * (isDisabledInTree() ? 0.25 : 1.0);
    const int32_t wide = channelWide[channel] != 0 ? 1 : 0;
    item->image = &zoneLayers[wide];
    // The image is placed at the start of the bar for every segment, while the clip rectangle
    // selects the lamps. The position is in window pixels, the rectangle relative to the view.
    const CLampPoint origin = lampPosition(channel, -999, true);
    item->imageX = origin.x;
    item->imageY = origin.y;
    item->color = colors != nullptr ? colors->disabled() : CViewColors::fixedFallback();
    item->clipped = true;
    drawItems.append(item);
}

void CLevelMeter::addThresholdLine(int32_t channel) {
    // Bars without a threshold of their own get no line.
    auto* entry = thresholds.find(channel);
    if (entry == nullptr || area == nullptr || channel < 0 || channel >= channelWide.count()) return;
    // Distances of the scale ruler count from the start of its pixel range.
    CRuler* ruler = rulerScale.resolve();
    const double offset = ruler != nullptr ? std::min(ruler->scale.maxPos, ruler->scale.minPos) : 0.0;
    const double f = offset + mapScale(entry->value, false);
    const CLampPoint P = lampPosition(channel, 0, true);
    const CImageLayer& lamp = lampLayers[channelWide[channel] != 0 ? 1 : 0];
    auto* item = new CLevelMeterDrawItem();
    if (isVertical) {
        item->x = P.x - area->totalRect.x;
        item->y = f;
        // The extent of the lamp image keeps the line on its own bar, one pixel longer on a wide
        // one.
        item->width = lamp.box.imageWidth;
        item->height = 2.0;
    } else {
        item->x = f;
        item->y = P.y - area->totalRect.y;
        item->width = 2.0;
        item->height = lamp.box.imageHeight;
    }
    item->color = getColor(2);
    item->clipped = true;
    drawItems.append(item);
}

void CLevelMeter::addPeakIndicator(int32_t channel, double peak) {
    if (area == nullptr || channel < 0 || channel >= channelWide.count()) return;
    const double pk = lampCoordinate(peak);
    const double kf = std::clamp(std::floor(pk), -1.0e6, 1.0e6);
    const int32_t k = int32_t(kf);
    const double w = pk - kf;
    const CLampPoint P1 = lampPosition(channel, k, true), P2 = lampPosition(channel, k + 1, true);
    const double a1 = isVertical ? P1.y : P1.x, a2 = isVertical ? P2.y : P2.x;
    // Blends the places of two neighbouring lamps so that the indicator glides by pixels instead
    // of jumping by lamps. At 12.1 with lamps of 8 counted from 0 it is 96 * 0.9 + 104 * 0.1 =
    // 96.8, drawn at 97.
    int32_t along = tenths(a1 * (1.0 - w) + a2 * w);
    const CAreaRect& r = area->totalRect;
    const double start = isVertical ? r.y : r.x;
    const double d = isVertical ? lampHeight : lampWidth;
    // The indicator stays on the bar: at most on the last lamp's place, at least on the first.
    if (lampsFromStart)
        along = std::min(along, tenths(start + alongLength() - d));
    else
        along = std::max(along, tenths(start));
    double v = -0.0001;
    if (hasRange) {
        v = (peak - scaleMin) / scaleRange;
        if (isInverted()) v = 1.0 - v;
    }
    auto* item = new CLevelMeterDrawItem();
    // The peak colour changes exactly where the red zone begins; the small tolerance lets a peak
    // that equals the limit count as red.
    item->color = getColor(v >= redPosition - kEpsilon ? 1 : 0);
    const int32_t wide = channelWide[channel] != 0 ? 1 : 0;
    item->image = &lampLayers[wide];
    item->imageX = isVertical ? P1.x : along;
    item->imageY = isVertical ? along : P1.y;
    // Not clipped: one whole lamp image is drawn at its own size, between lamp places if need be.
    item->clipped = false;
    drawItems.append(item);
}

} // namespace mqd
