// Side-chain mute: removes the channels switched to "Channel mute" from the main signal path. With
// every channel muted, the first input channel's number and group carry anti-denormal noise; an
// empty input publishes no channel.
#pragma once

#include "Audio/Processes/CModPlain.h"

namespace mqd {

class CModSidechainMute : public CModPlainBase {
public:
    bool runsFromPlan() const override;
    CError* init() override;
    void update() override;
    void process() override;
    void bindParams() override;

    int32_t passCount() const { return m_passCount; }

private:
    CAudioParamBinding* m_enable = nullptr;
    int32_t m_enableChanged = 0;
    CModNoiseState m_noise;
    int32_t m_pass[kAudioMaxChannels] = {};
    int32_t m_passCount = 0;
    int32_t m_fallbackChannel = -1; // -1: no input channel, nothing published
};

} // namespace mqd
