// The envelope stage of the compressor: turns one or two control signals resting at 1.0 into an
// amount between 0 and 1 (deviation detector, instant rise with set release, four smoothers).
// A link on input port 1 selects the two-input form.
#pragma once

#include "Audio/Processes/CModBrakkStage.h"

namespace mqd {

class CModBrakkEnvModule : public CBrakkStageModule {
public:
    void prepare() override { prepareParams(3); }
    void updateParams();
    CAudioChannelData** m_second = nullptr; // the channel of input port 1, or null
};

class CModBrakkEnv : public CBrakkStage<CModBrakkEnvModule> {
public:
    bool runsFromPlan() const override;

protected:
    const ZOFRAKernelDescriptor* clearKernel() const override { return &zofra::brakkenvc; }
    void applyModule(CModBrakkEnvModule* w) override { w->updateParams(); }
    void processModule(CModBrakkEnvModule* w) override;
    // A single-input stage and a two-input stage (of two processes that run side by side) in one
    // call, so that one stage's steps fill the waits of the other's chain; other pairs run alone.
    bool processModulePair(CModBrakkEnvModule* a, CModBrakkEnvModule* b) override;

public:
    const void* pairKey() const override { return &zofra::brakkenvx2; }
};

using CModBrakkEnvDef = CAudioModuleDef<CModBrakkEnv>;

} // namespace mqd
