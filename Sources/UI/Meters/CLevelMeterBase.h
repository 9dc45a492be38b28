// CLevelMeterBase ("ui:level-meter-base"): the model half of a level meter, a view that draws
// nothing. Its children are one or more level-meter listeners, value lists and UI parameters. It
// reads the meter's settings, owns the listeners through CLevelMeterListenerOwner, follows the
// channel-group selector ("group-change") and "freeze" events, binds the UI parameters
// "ui-param-corr-freqs" (band or channel count of the listeners), "ui-param-show-all-channels",
// "ui-param-threshold" and "ui-param-threshold-enabled", keeps a threshold per grouped channel,
// and after every update exports each channel's level as text into "out-value-list" and publishes
// the combined peak and value of the complete channels as its own attributes "sum-peak" and
// "sum-value" (so labels can show them through attribute bindings).
//
// Levels are written with "out-format", a printf-style format of one floating-point number (checked
// at init, written by CNumberFormat whatever the process's locale), at most 31 characters; "-inf"
// below -300 dB.
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CNumberFormat.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Meters/CLevelMeterListener.h"
#include "UI/Meters/CLevelMeterListenerOwner.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Params/CUIParamUpdateHandler.h"
#include "UI/Views/CView.h"

namespace mqd {

class CUIParam;
class CValueList;

class CLevelMeterBase : public CView, public CLevelMeterListenerOwner, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr const char* kTag = "ui:level-meter-base";
    // Room for a formatted level, its terminating zero included.
    static constexpr int32_t kLevelTextBytes = 32;

    static CObject* create(CObjectClassRecord* record);
    // The view's table plus "accept-single-band", "freeze" and "group-change".
    static void initClass(CObjectClassRecord* record);
    ~CLevelMeterBase() override;

    CError* init() override;
    CError* initChilds() override;
    void detachFromParent() override;
    void paint() override {}
    bool prepareContent(int32_t) override { return true; }
    virtual CError* attrAcceptSingleBand(CAttrValue& value);
    virtual CError* onFreeze(CAttrMap& attributes);
    virtual CError* onGroupChange();

    // --- CLevelMeterListenerOwner --------------------------------------------------------------
    CError* onValuesUpdated() override;
    bool isInverted() override { return inverted; }
    bool isMultibandDisplay() override { return multibandDisplay; }
    bool isRawData() override { return rawData; }
    bool isZeroBase() override { return zeroBase; }
    void updateThresholds() override;

    // --- CUIParamUpdateHandler -----------------------------------------------------------------
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam*) override {}
    void onUIParamInactive(CUIParam*) override {}
    CError* onUIParamChanged(CUIParam* param, int32_t first, int32_t count) override;
    CError* onRegisteredUIParamChanged(const CUIParamChangeInfo&) override { return nullptr; }

    // A level as the meter writes it: "-inf" below -300, else formatted with `outFormat`.
    CString formatLevel(double level) const;
    // Whether a format writes one floating-point number: empty (no level texts), or a format
    // CNumberFormat takes (exactly one conversion f, e, g, E or G).
    static bool isValidLevelFormat(const CString& format);
    // A threshold text: optional '-', digits, optionally ',' or '.' and digits; anything else,
    // the empty text included, reads as 0.
    static double parseThreshold(const CString& text);

    bool inverted = false;
    bool multibandDisplay = false;
    bool hasThreshold = false;
    bool zeroBase = false;
    int32_t completeChannelCount = 0;
    CTargetListened<CParamGroupSelector*> groupSelector;
    CSortedMap<int32_t, double> thresholds;
    CMeterLevel sumPeak;
    CMeterLevel sumValue;
    CUIParam* corrFreqsParam = nullptr;
    CTarget<CObject*> freezeSource;
    bool exportPeaks = false;
    bool rawData = false;
    CString outFormat;
    CTarget<CValueList*> outValueList;
    CUIParam* showAllChannelsParam = nullptr;
    CUIParam* thresholdParam = nullptr;
    CUIParam* thresholdEnabledParam = nullptr;

protected:
    // Adds the three handlers of the base to a class table (the display registers them again).
    static void addBaseHandlers(CObjectClassRecord* record);
    // Sets the freeze source's "is-active" to 0, when a "freeze" event named one.
    void releaseFreezeSource();

private:
    bool m_freezeSourceSet = false;
    // `outFormat`, checked at set-up.
    CNumberFormat m_levelFormat;
};

} // namespace mqd
