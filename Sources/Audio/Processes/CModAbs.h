// Replaces every sample of every input channel by its magnitude.
#pragma once

#include "Audio/Graph/CAudioProcessTerminal.h"

namespace mqd {

class CModAbsModule : public CAudioModule {};

class CModAbs : public CAudioProcessTerminal<CModAbsModule> {
public:
    bool runsFromPlan() const override;
    // Its settings read no rate: made again from the same values and inputs they come out the same.
    bool settingsFollowRate(const CAudioModule*) const override { return false; }

protected:
    void processModule(CModAbsModule* w) override;
};

using CModAbsDef = CAudioModuleDef<CModAbs>;

} // namespace mqd
