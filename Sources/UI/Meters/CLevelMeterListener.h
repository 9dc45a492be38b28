// CLevelMeterListener ("ui:level-meter-listener"): feeds a level-meter view with live levels. It is
// a child of the view (its owner, CLevelMeterListenerOwner), registers at the editor's
// visualisation exchange ("ui.viz-exchange") under its "viz-name", takes that stream's meter
// records, maps each to a display channel (by channel index, or through the owner's audio-channels
// list of routing labels "A", "B", ...) and a band, keeps per-channel and per-band levels and peaks
// in decibels (or linear with the owner's raw data), combined by the owner's combo mode over the
// data that is complete, and tells the owner.
//
// A (band, channel) pair is active from its record until a reset or until its inactivity timer
// ("inactive-timeout" seconds, a child made from the run-time template "timer-tag") finds it older
// than the timeout. Channel and band indices stop at kMaxIndex (the plug-in's channel limit): a
// record beyond is dropped. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Meters/CVizListener.h"

namespace mqd {

class CLevelMeterListenerOwner;
class CParamGroupSelector;
class CValueList;
class CVizExchange;

// A level as the owner reads it: decibels (or the linear value in raw mode) and whether the linear
// value was above -1e-9.
struct CMeterLevel {
    bool isPositive = true;
    double level = -400.0;
};

// Whether a record of one (band, channel) pair arrived since the last reset and is still fresh.
struct CMeterActivity {
    bool isActive = false;
    double time = 0.0;
};

class CLevelMeterListener : public CObject, public CVizListener {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr const char* kTag = "ui:level-meter-listener";
    // Channels and bands a listener keeps (indices 0 .. kMaxIndex - 1).
    static constexpr int32_t kMaxIndex = 64;

    using ActivityRow = CSortedMap<int32_t, CMeterActivity>;
    using ActivityMap = CSortedMap<int32_t, ActivityRow>;
    using Doubles = CArray<double, 4>;

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CLevelMeterListener() override;

    CError* init() override;
    CError* initChilds() override;
    void detachFromParent() override;
    virtual CError* onAudioChannelsListUpdate();
    virtual CError* onGroupPerChannelListUpdate();
    virtual CError* onUpdateTimer();

    // --- CVizListener --------------------------------------------------------------------------
    void onVizReset() override;
    void onVizRecord(const CString& name, const CAudioVizData& record) override;

    // --- Owner operations ----------------------------------------------------------------------
    void attachToOwner(int32_t index, CValueList* audioChannels);
    void setFrozen(bool frozen);
    void setBandCount(int32_t count, bool isFixed);
    bool setChannelCount(int32_t count);
    // The channel's stored level (peak or value) and whether it is complete; a channel outside the
    // table gives the silence level and false.
    bool getChannelLevel(int32_t channel, bool isPeak, CMeterLevel& out) const;
    bool computeChannelLevel(int32_t channel, bool isPeak, double& out) const;
    bool computeBandLevel(int32_t band, bool isPeak, double& out) const;
    bool combineValues(const Doubles& list, double& out) const;
    void clearValues();
    void clearBandActivity(int32_t band);
    // Channel c complete over complete bands (the test the owner's sums use).
    bool isChannelComplete(int32_t channel) const;
    bool isBandComplete(int32_t band) const;

    // The level of a linear value: {v > -1e-9, 20 log10(|v| + 1e-20)}.
    static CMeterLevel toLevel(double v);
    // The group of a group-per-channel item: a decimal, "0x"/"#"/"$" hexadecimal number with an
    // optional leading '-'; -1 for anything else.
    static int32_t parseGroup(const CString& text);

    int32_t channelCount() const { return channelValues.count(); }
    int32_t bandCount() const { return bandValues.count(); }
    CLevelMeterListenerOwner* getOwner() const { return owner; }
    int32_t getOwnerIndex() const { return ownerIndex; }
    CObject* getUpdateTimer() const { return updateTimer; }
    bool isFrozenNow() const { return isFrozen; }
    bool bandCountFixed() const { return isBandCountFixed; }

    CValueList* audioChannelsList = nullptr;
    ActivityMap bandActivity;
    Doubles bandPeaks;
    Doubles bandValues;
    ActivityMap channelActivity;
    CArray<Doubles*, 4, true> channelBandPeaks;
    CArray<Doubles*, 4, true> channelBandValues;
    double silenceLevel = 0.0;
    CArray<int32_t, 8> groupPerChannel;
    CTargetListened<CValueList*> groupPerChannelValues;
    double inactiveTimeout = 0.0;
    int32_t initBandCount = 0;
    CArray<bool, 8> bandChanged;
    CArray<CMeterLevel, 4> channelPeaks;
    CArray<CMeterLevel, 4> channelValues;
    CString vizName;

private:
    static bool isComplete(const ActivityMap& map, int32_t key, const ActivityMap* filter);
    CMeterLevel levelOf(double v) const;
    // Display position of a record's channel, or -1 when it has none.
    int32_t displayChannel(int32_t channel);
    void growBandChanged(int32_t count);

    bool isFrozen = false;
    bool isBandCountFixed = false;
    int32_t ownerIndex = -1;
    CLevelMeterListenerOwner* owner = nullptr;
    CTarget<CParamGroupSelector*> groupSelector;
    CObject* updateTimer = nullptr;
    CTarget<CVizExchange*> vizExchange;
};

} // namespace mqd
