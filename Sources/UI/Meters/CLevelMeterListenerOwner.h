// CLevelMeterListenerOwner: the contract between the level-meter listeners and the meter view that
// holds them. The owner keeps the settings every listener consults (band filter, whether channels
// of other groups are shown, the combination rule, linear or decibel values), the list of its
// listeners in child order, and hears the listeners' notifications. Every operation has a default
// (nothing, false, no error); the level-meter base and the display override them.
//
// A listener's index in `listeners` is the index it passes back; a channel or band of -1 in a
// notification means every channel or band changed. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace mqd {

class CError;
class CLevelMeterListener;
class CObject;

class CLevelMeterListenerOwner : public CCheckedObject {
public:
    // The combination rules of "combo-mode", in the order of their numbers.
    enum ComboMode { kSum = 0, kMax = 1, kMin = 2, kAvg = 3, kRms = 4 };

    ~CLevelMeterListenerOwner() override = default;

    virtual CError* onValuesUpdated() { return nullptr; }
    virtual void onBandValueChanged(int32_t /*listener*/, int32_t /*band*/, double /*time*/) {}
    virtual void onChannelValueChanged(int32_t /*listener*/, int32_t /*channel*/, double /*time*/) {}
    virtual bool isInverted() { return false; }
    virtual bool isMultibandDisplay() { return false; }
    virtual bool isRawData() { return false; }
    virtual bool isShowAllChannels() { return showAllChannels; }
    virtual bool isZeroBase() { return false; }
    virtual void onChannelCountChanged(int32_t /*listener*/) {}
    virtual void updateThresholds() {}

    // Reads "combo-mode", "use-channel-routing" and "audio-channels-list" of the view and attaches
    // every listener child of it, in child order.
    CError* initListeners(CObject* view);

    // Combines n values (n >= 1) by the current combo mode.
    double combine(const double* values, int32_t n) const;

    int32_t acceptSingleBand = -1;
    bool showAllChannels = false;
    CArray<CLevelMeterListener*, 4> listeners;
    bool isLayoutChanged = false;
    int32_t comboMode = kSum;
};

} // namespace mqd
