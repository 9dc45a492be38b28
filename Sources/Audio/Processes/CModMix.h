// Blends input port 0 into port 1 channel by channel: the share of port 1 is a raised cosine of
// the "mix" amount, so 0 hands port 0 on and 1 hands port 1 on, both bit for bit.
#pragma once

#include "Audio/Graph/CAudioProcessTerminal.h"

namespace mqd {

class CModMixModule : public CAudioModule {
public:
    void prepare() override { prepareParams(1); }
    void updateParams();
    double m_amount = 0.0;
    uint8_t m_passFirst = 1;
    uint8_t m_passSecond = 0;
    CAudioChannelData** m_second = nullptr;
};

class CModMix : public CAudioProcessTerminal<CModMixModule> {
public:
    bool runsFromPlan() const override;
    // Its settings read no rate: made again from the same values and inputs they come out the same.
    bool settingsFollowRate(const CAudioModule*) const override { return false; }

protected:
    void applyModule(CModMixModule* w) override { w->updateParams(); }
    void processModule(CModMixModule* w) override;
    // The fade step's passes: the blend, or the input handed on.
    const double* passOnSamples(CAudioModule* w, const double* const* in, int32_t frames,
                                double* scratch) override;
    bool passesOnSamples() const override { return true; }
    bool runsOnSamples(const CAudioModule*) const override { return true; }
    bool freshRunsOnSamples(const CAudioModule*) const override { return true; }
    void sampleInputs(const CAudioModule* w, const double** in) const override;
};

using CModMixDef = CAudioModuleDef<CModMix>;

} // namespace mqd
