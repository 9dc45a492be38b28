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
protected:
    void applyModule(CModGainModule* w) override { w->updateParams(); }
    void processModule(CModGainModule* w) override;
};

using CModGainDef = CAudioModuleDef<CModGain>;

} // namespace mqd
