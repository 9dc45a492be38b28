// Multiplies (or, with "is-division", divides) the signal on input port 0 by the one on port 1,
// channel by channel. A channel without a port-1 input passes port 0 unchanged.
#pragma once

#include "Audio/Graph/CAudioProcessTerminal.h"

namespace mqd {

class CModMultModule : public CAudioModule {
public:
    CAudioChannelData** m_second = nullptr;
    bool m_divide = false; // "is-division", read once when the worker is set up
};

class CModMult : public CAudioProcessTerminal<CModMultModule> {
public:
    bool runsFromPlan() const override;
    // Its settings read no rate: made again from the same values and inputs they come out the same.
    bool settingsFollowRate(const CAudioModule*) const override { return false; }

protected:
    void setupModule(CModMultModule* w) override;
    void applyModule(CModMultModule* w) override;
    void processModule(CModMultModule* w) override;
};

using CModMultDef = CAudioModuleDef<CModMult>;

} // namespace mqd
