// Scales every channel by a gain factor; can mute it (anti-denormal noise of +-1e-11 instead of
// zeros) or invert its polarity. A factor of 1 hands the input buffer on untouched.
#pragma once

#include "Audio/Graph/CAudioProcessTerminal.h"

namespace mqd {

class CModGainModule : public CAudioModule {
public:
    ~CModGainModule() override { dropNoise(); }
    void prepare() override { prepareParams(3); }
    void updateParams();
    void dropNoise();

    uint8_t m_muted = 0;
    uint8_t m_active = 0;
    double m_factor = 0.0;
    CZOFRAContext* m_noiseContext = nullptr;
    ZOFRABufferHandle m_noise = ZOFRA_NO_BUFFER;
};

class CModGain : public CAudioProcessTerminal<CModGainModule> {
public:
    bool runsFromPlan() const override;
    // Its settings read no rate: made again from the same values and inputs they come out the same.
    bool settingsFollowRate(const CAudioModule*) const override { return false; }

protected:
    void applyModule(CModGainModule* w) override { w->updateParams(); }
    void processModule(CModGainModule* w) override;
    // The fade step's passes: the factor's product, or the input handed on; a muted worker (its
    // noise record) runs only in the graph.
    const double* passOnSamples(CAudioModule* w, const double* const* in, int32_t frames,
                                double* scratch) override;
    bool passesOnSamples() const override { return true; }
    bool runsOnSamples(const CAudioModule* w) const override;
    bool freshRunsOnSamples(const CAudioModule* w) const override;
    void sampleInputs(const CAudioModule* w, const double** in) const override;
};

using CModGainDef = CAudioModuleDef<CModGain>;

} // namespace mqd
