// Links the channels of a group: per sample a common signal (the channels' extreme, their
// average, or a blend of the two) and, per channel, a blend of its own signal and that common
// signal. Full linking leaves one output channel for the group.
#pragma once

#include "Audio/Graph/CAudioProcessTerminal.h"

namespace mqd {

// Folds buffers with kernels of up to four inputs; the sum chain ends by scaling to the average.
struct CAudioReduceChain {
    CZOFRAContext* context = nullptr;
    const ZOFRAKernelDescriptor* kernels[3] = {}; // four, three and two inputs
    bool average = false;
    // The result carries one reference owned by the caller.
    ZOFRABufferHandle fold(const ZOFRABufferHandle* in, int32_t count, int32_t frames, double scale);
};

class CModLevelerModule : public CAudioModule {
public:
    void prepare() override { prepareParams(3); }
    void updateParams();
    void processBlock();

    uint8_t m_linking = 0;
    uint8_t m_ownShare = 0;
    uint8_t m_average = 0;
    uint8_t m_extreme = 0;
    uint8_t m_minimum = 0;
    double m_mix = 0.0;
    double m_own = 1.0;
    double m_reciprocal = 1.0;
    CAudioReduceChain m_min, m_max, m_sum;
};

class CModLeveler : public CAudioProcessTerminal<CModLevelerModule> {
public:
    bool runsFromPlan() const override;

protected:
    void setupModule(CModLevelerModule* w) override;
    void applyModule(CModLevelerModule* w) override { w->updateParams(); }
    void processModule(CModLevelerModule* w) override { w->processBlock(); }
};

using CModLevelerDef = CAudioModuleDef<CModLeveler>;

} // namespace mqd
