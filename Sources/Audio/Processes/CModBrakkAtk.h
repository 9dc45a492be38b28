// The attack stage of the compressor: four cascaded one-pole smoothers over a positive control
// signal, whose speed follows the distance between input and envelope (attack types 1 and 2).
#pragma once

#include "Audio/Processes/CModBrakkStage.h"

namespace mqd {

class CModBrakkAtkModule : public CBrakkStageModule {
public:
    CModBrakkAtkModule() { m_gainRole = kAttackStage; }
    void prepare() override { prepareParams(3); }
    void updateParams();
    uint8_t m_isRatio = 0;
};

class CModBrakkAtk : public CBrakkStage<CModBrakkAtkModule> {
public:
    bool runsFromPlan() const override;

protected:
    const ZOFRAKernelDescriptor* clearKernel() const override { return &zofra::brakkatkc; }
    // A change of settings rewrites the worker's record in place (updateParams).
    bool workersUpdateInPlace() const override { return true; }
    void setupModule(CModBrakkAtkModule* w) override;
    void applyModule(CModBrakkAtkModule* w) override { w->updateParams(); }
    void processModule(CModBrakkAtkModule* w) override { runStage(w, &zofra::brakkatk); }
    // Two attack stages (of one process or two that run side by side) in one call: each sample
    // waits for its own chain of smoothers, so one stage's steps fill the other's waits.
    bool processModulePair(CModBrakkAtkModule* a, CModBrakkAtkModule* b) override {
        runStagePair(a, b, &zofra::brakkatk, &zofra::brakkatkx2);
        return true;
    }

    bool processWorkerGroup(CAudioModule* const* workers, CAudioProcessTerminalBase* const*,
                            int32_t count) override {
        return runGainStages(workers, count, m_context);
    }

public:
    const void* pairKey() const override { return &kGainStageKey; }
};

using CModBrakkAtkDef = CAudioModuleDef<CModBrakkAtk>;

} // namespace mqd
