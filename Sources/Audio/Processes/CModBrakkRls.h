// The release stage of the compressor: turns the linked key level into a gain factor that falls
// at once on a rising level and returns through four smoothers whose speed follows the distance
// still to travel; normalised per drive, with an exactly reciprocal inverse law.
#pragma once

#include "Audio/Processes/CModBrakkStage.h"

namespace mqd {

class CModBrakkRlsModule : public CBrakkStageModule {
public:
    void prepare() override { prepareParams(3); }
    void updateParams();

private:
    // Every update but an automated drive's in place: the record rewritten where it is, or a new
    // one made (code kept out of the automated drive's lines).
    [[gnu::noinline]] void renewRecord(double releaseTime, double drive, uint8_t inverse, bool automated);
};

class CModBrakkRls : public CBrakkStage<CModBrakkRlsModule> {
public:
    bool runsFromPlan() const override;

protected:
    const ZOFRAKernelDescriptor* clearKernel() const override { return &zofra::brakkrlsc; }
    // A change of settings rewrites the worker's record in place (updateParams).
    bool workersUpdateInPlace() const override { return true; }
    void applyModule(CModBrakkRlsModule* w) override { w->updateParams(); }
    void processModule(CModBrakkRlsModule* w) override { runStage(w, &zofra::brakkrls); }
    // Two release stages (two channels of this process, or of the copies of two channel groups that
    // run side by side) in one call: each sample waits for its own chain of smoothers, so one
    // stage's steps fill the other's waits.
    bool processModulePair(CModBrakkRlsModule* a, CModBrakkRlsModule* b) override {
        runStagePair(a, b, &zofra::brakkrls, &zofra::brakkrlsx2);
        return true;
    }
};

using CModBrakkRlsDef = CAudioModuleDef<CModBrakkRls>;

} // namespace mqd
