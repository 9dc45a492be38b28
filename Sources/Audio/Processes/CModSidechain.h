// Side-chain module: builds the compressor's key channels. Each internal channel takes its key from
// the channel its "source" value names (itself by default); a channel switched to "mute" gets no
// key; a key whose source is missing carries anti-denormal noise.
#pragma once

#include "Audio/Processes/CModPlain.h"

namespace mqd {

class CModSidechain : public CModPlainBase {
public:
    bool runsFromPlan() const override;
    struct Key {
        int32_t channel;
        int32_t group;
        int32_t source; // input index; -1 for noise
    };

    CError* init() override;
    void update() override;
    void process() override;
    void bindParams() override;

    int32_t keyCount() const { return m_keyCount; }
    const Key& key(int32_t i) const { return m_keys[i]; }
    const CModNoiseState& noiseState() const { return m_noise; }

private:
    CAudioParamBinding* m_source = nullptr;
    int32_t m_sourceChanged = 0;
    CAudioParamBinding* m_mute = nullptr;
    int32_t m_muteChanged = 0;
    CModNoiseState m_noise;
    // Routes first, then the noise channels.
    Key m_keys[kAudioMaxChannels] = {};
    int32_t m_keyCount = 0;
};

} // namespace mqd
