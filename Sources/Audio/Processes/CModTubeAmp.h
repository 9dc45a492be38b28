// A saturating waveshaper with a bias that follows the signal's power, per channel.
#pragma once

#include "Audio/Processes/CModBrakkStage.h"

namespace mqd {

class CModTubeAmpModule : public CBrakkStageModule {
public:
    void prepare() override { prepareParams(5); }
    void updateParams();
};

class CModTubeAmp : public CBrakkStage<CModTubeAmpModule> {
public:
    bool runsFromPlan() const override;

protected:
    const ZOFRAKernelDescriptor* clearKernel() const override { return &zofra::tubeampc; }
    void applyModule(CModTubeAmpModule* w) override { w->updateParams(); }
    void processModule(CModTubeAmpModule* w) override { runStage(w, &zofra::tubeamp); }
    // Two channels' envelopes side by side (each a recurrence that waits for its last sample).
    bool processModulePair(CModTubeAmpModule* a, CModTubeAmpModule* b) override {
        runStagePair(a, b, &zofra::tubeamp, &zofra::tubeampx2);
        return true;
    }
};

using CModTubeAmpDef = CAudioModuleDef<CModTubeAmp>;

} // namespace mqd
