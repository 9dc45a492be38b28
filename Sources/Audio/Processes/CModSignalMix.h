// Blends input port 0 (weight: the control signal on port 2) with port 1 (weight: its
// complement), sample by sample, optionally scaled by a gain shaped in decibels.
#pragma once

#include "Audio/Graph/CAudioProcessTerminal.h"

namespace mqd {

class CModSignalMixModule : public CAudioModule {
public:
    void prepare() override { prepareParams(3); }
    void updateParams();
    uint8_t m_gainActive = 0;
    double m_factor = 1.0;
    CAudioChannelData** m_second = nullptr;
    CAudioChannelData** m_control = nullptr;
};

class CModSignalMix : public CAudioProcessTerminal<CModSignalMixModule> {
public:
    bool runsFromPlan() const override;
    // Its settings read no rate: made again from the same values and inputs they come out the same.
    bool settingsFollowRate(const CAudioModule*) const override { return false; }

protected:
    void applyModule(CModSignalMixModule* w) override { w->updateParams(); }
    void processModule(CModSignalMixModule* w) override;
};

using CModSignalMixDef = CAudioModuleDef<CModSignalMix>;

} // namespace mqd
