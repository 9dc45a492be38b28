// The transient stage of the compressor: compares a slow and a fast follower of the release
// stage's gain and outputs a power of their ratio (1 while the gain is steady, less during
// transients). "inverse" swaps the follower's attack and release directions.
#pragma once

#include "Audio/Processes/CModBrakkStage.h"

namespace mqd {

class CModBrakkTRModule : public CBrakkStageModule {
public:
    CModBrakkTRModule() { m_gainRole = kTransientStage; }
    void prepare() override { prepareParams(4); }
    void updateParams();
    const ZOFRAKernelDescriptor* m_kernel = &zofra::brakktr;
};

class CModBrakkTR : public CBrakkStage<CModBrakkTRModule> {
public:
    bool runsFromPlan() const override;

protected:
    const ZOFRAKernelDescriptor* clearKernel() const override { return &zofra::brakktrc; }
    void applyModule(CModBrakkTRModule* w) override { w->updateParams(); }
    void processModule(CModBrakkTRModule* w) override { runStage(w, w->m_kernel); }
    bool processWorkerGroup(CAudioModule* const* workers, CAudioProcessTerminalBase* const*,
                            int32_t count) override {
        return runGainStages(workers, count, m_context);
    }

public:
    const void* pairKey() const override { return &kGainStageKey; }
};

using CModBrakkTRDef = CAudioModuleDef<CModBrakkTR>;

} // namespace mqd
