// Anti-denormal noise: adds +-1e-11 to every sample of every channel so that the processing after
// it never meets denormal numbers. Each worker owns its generator state, seeded from the
// library-wide seed counter whenever the worker is placed in a group.
#pragma once

#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CModPlain.h"

namespace mqd {

class CModDenormModule : public CAudioModule {
public:
    CModNoiseState noise;
};

class CModDenorm : public CAudioProcessTerminal<CModDenormModule> {
public:
    bool runsFromPlan() const override;

protected:
    void setupModule(CModDenormModule* w) override;
    void processModule(CModDenormModule* w) override;
};

} // namespace mqd
