#include "UI/Meters/CLevelMeter.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/Params/CMinMax.h"
#include "UI/Params/CUIParam.h"
#include "UI/Windows/UIClock.h"

namespace mqd {

namespace {

int32_t roundHalfAway(double x) {
    return int32_t(x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x));
}

} // namespace

CObject* CLevelMeter::create(CObjectClassRecord* record) {
    auto* o = new CLevelMeter();
    o->setClassRecord(record);
    return o;
}

void CLevelMeter::initClass(CObjectClassRecord* record) {
    CView::initClass(record);
    addBaseHandlers(record);
    record->addAttributeHandler(CString("is-density-mode"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CLevelMeter*>(o)->attrIsDensityMode(v)) return MQD_ANNOTATE(e, o->fullName());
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
    for (CLevelMeterListener* l : listeners)
        l->clearValues();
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
    lampCount = 1;
    peakTime = 1.0;
    zoneRed = getAttributeDouble(CString("zone-red"));
    zoneYellow = getAttributeDouble(CString("zone-yellow"));
    invertedDrawing = isVertical ? isInverted() : !isInverted();
    hasRange = false;
    scaleMin = 0.0;
    scaleRange = -1.0;
    zeroPosition = 0.0;
    redPosition = yellowPosition = 0.0;
    isDensityMode = getAttributeBool(CString("is-density-mode"));
    resetListeners();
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
    if (scale.isEmpty() || findObject(scale) == nullptr)
        return MQD_ERROR(fullName(), "@mqdstr_CLevelMeter_initChilds_NoRulerScale Scale ruler '%1' not found.",
                         scale);
    computeRange();
    return nullptr;
}

void CLevelMeter::computeRange() {
    CMinMax* range = minMax.resolve();
    const double min = range ? range->min : 0.0;
    const double d = range ? range->max - range->min : 0.0;
    scaleMin = min;
    if (!(std::fabs(d) > kEpsilon)) {
        scaleRange = -1.0;
        hasRange = false;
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
    isDensityMode = value.asBool();
    resetListeners();
    return nullptr;
}

CError* CLevelMeter::attrIsFlat(CAttrValue& value) {
    const bool flat = value.asBool();
    if (flat == isFlat) return nullptr;
    isFlat = flat;
    resetListeners();
    // The lamps change length: the next layout pass lays the meter out again.
    isLayoutChanged = true;
    invalidate();
    return nullptr;
}

CError* CLevelMeter::onMinMaxUpdate() {
    computeRange();
    if (CError* e = onValuesUpdated()) return MQD_ANNOTATE(e, fullName());
    if (area != nullptr) area->requestAreaUpdate();
    return nullptr;
}

void CLevelMeter::onRegisterUIParam(CUIParam* param) {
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
    if (CError* e = CLevelMeterBase::onUIParamChanged(param, first, count)) return MQD_ANNOTATE(e, fullName());
    if (param == nullptr) return nullptr;
    if (param == peakTimeParam) {
        peakTime = param->getValue(0)[0];
    } else if (param == zoneRedParam || param == zoneYellowParam) {
        (param == zoneRedParam ? zoneRed : zoneYellow) = param->getValue(0)[0];
        invalidate();
    }
    return nullptr;
}

CError* CLevelMeter::onValuesUpdated() {
    if (CError* e = CLevelMeterBase::onValuesUpdated()) return MQD_ANNOTATE(e, fullName());
    invalidate();
    return nullptr;
}

// --- Readings and density ---------------------------------------------------------------------------

int32_t CLevelMeter::displayChannelCount() {
    if (listeners.isEmpty()) return 0;
    return isMultibandDisplay() ? listeners[0]->bandCount() : listeners[0]->channelCount();
}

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
    const bool complete = listeners[listener]->getChannelLevel(channel, false, level);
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
    double level = -400.0;
    bool complete = false;
    if (band < l->bandCount()) {
        const double v = l->bandValues[band];
        level = isRawData() ? v : 20.0 * std::log10(std::fabs(v) + 1e-20);
        complete = l->isBandComplete(band);
    }
    updateDensity(band, level, complete);
    updateBarTime(band, time);
}

void CLevelMeter::updateBarTime(int32_t index, double time) {
    if (index < 0 || index >= CLevelMeterListener::kMaxIndex) return;
    const double t = time >= 0.0 ? time : uiClock();
    while (barLastTime.count() <= index)
        barLastTime.append(t);
    while (barElapsed.count() <= index)
        barElapsed.append(0.0);
    const double d = t - barLastTime[index];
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
    if (row.count() != lampCount) {
        row.clear();
        row.resize(lampCount);
    }
    const double e = index < barElapsed.count() ? barElapsed[index] : 0.0;
    if (peakTime > 0.0) {
        const double decay = std::pow(0.1, e / peakTime);
        for (double& cell : row)
            cell *= decay;
    }
    if (!complete) return;
    while (barLastLevel.count() <= index) {
        barLastLevel.append(0.0);
        m_levelKnown.append(0);
    }
    barLastLevel[index] = level;
    m_levelKnown[index] = 1;
}

void CLevelMeter::fillDensity(CArray<double, 8>& row, double a, double b, double add, bool flat) {
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(add)) return;
    const double lo = std::min(a, b), hi = std::max(a, b);
    // Positions far outside any row would only walk empty indices.
    const double limit = double(row.count()) + 2.0;
    const double first = std::floor(lo) + (flat ? 1.0 : 0.0);
    const double end = std::floor(hi) + 1.0;
    if (first > end) return;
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
    LampGrid g;
    if (d < 1 || !(along > 0.0)) return g;
    const int32_t f = int32_t(along) - 1;
    int32_t l = f, h = 0;
    if (!zeroBase) {
        g.count = std::max(1, int32_t(std::ceil(along / d)));
        const int32_t overhang = d * g.count - roundHalfAway(along);
        if (overhang > d / 3.0) {
            g.partial = d - overhang;
            l = (g.count - 1) * d - 1;
        }
        if (fromStart) {
            h = f - l;
            l = f;
        }
    } else {
        const int32_t u = roundHalfAway(roundHalfAway(5.0 * along) * 0.1);
        const double w = u - d / 2.0;
        const double a = roundHalfAway(along) - d - w;
        int32_t b = int32_t(std::min(w, a) / d);
        if (a - double(d) * b >= d - d / 3.0 && w - double(d) * b >= d - d / 3.0) b++;
        g.count = 2 * b + 1;
        l = int32_t(std::min(double(f), w + double(d) * (b + 1) - 1));
        h = int32_t(std::max(0.0, w - double(d) * b));
    }
    g.first = h;
    g.last = l;
    return g;
}

int32_t CLevelMeter::channelThickness(double cross, int32_t n, bool halfLampMargin, CArray<int32_t, 8>& wide) {
    n = std::max(n, 0);
    auto thickness = [&](double x) { return n > 1 ? int32_t(std::floor(x / n)) : roundHalfAway(x); };
    int32_t t = thickness(cross);
    if (halfLampMargin) {
        cross += t;
        t = thickness(cross);
    }
    wide.resize(std::max(n, 1));
    if (n < 2) {
        wide[0] = 0;
        return t;
    }
    const double step = std::floor(cross) / n;
    for (int32_t i = 0; i < n; i++) {
        const int32_t span = roundHalfAway((i + 1) * step) - roundHalfAway(i * step);
        wide[i] = span != t ? 1 : 0;
    }
    return t;
}

// --- Lamp images and zone colours ------------------------------------------------------------------

void CLevelMeter::lampFace(int32_t width, int32_t height, bool vertical, bool inverted, bool zeroBase,
                           CArray<uint8_t, 64>& pixels) {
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
    const int32_t start = vertical ? (inverted && !zeroBase ? 1 : 0) : (!inverted && !zeroBase ? 1 : 0);
    const int32_t shaded = std::max(size - 1, 1);
    const int32_t k = size > 2 ? int32_t(std::ceil(0.99 * (size - 2))) : 2;
    const uint32_t step = uint32_t(0xFFFFFFFFu / uint32_t(k));
    uint32_t m = 0;
    for (int32_t j = 0; j < shaded; j++) {
        const int32_t along = start + j;
        const uint8_t v = uint8_t(255 - (m >> 26));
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

double CLevelMeter::zoneRampPosition(int32_t i, int32_t n, double red, double yellow, bool zeroBase) {
    const double c = n > 1 ? double(i) / double(n - 1) : 0.0;
    const bool same = std::fabs(yellow - red) <= kEpsilon;
    double shape = 0.0;
    bool half = false;
    if (red > yellow) {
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
        if (c < red || same) {
            shape = std::fabs(red) <= kEpsilon ? 1.0 : 1.0 - c / red;
            half = true;
        } else if (c < yellow) {
            const double s = std::sqrt(1.0 - (c - red) / (yellow - red));
            shape = (s + std::sqrt(s)) / 2.0;
        }
    } else {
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

} // namespace mqd
