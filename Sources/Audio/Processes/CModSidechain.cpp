/*
 * Chooses, for each input channel that is not muted, the input that serves as its key signal.
 * update() resolves the sources and writes m_keys, with routed channels ahead of noise channels,
 * and publishes the layout in that order. process() follows the same list, handing on the source's
 * buffer or delivering generated noise.
 */
#include "Audio/Processes/CModSidechain.h"

namespace mqd {

CError* CModSidechain::init() {
    m_noise.seed(m_context);
    return nullptr;
}

void CModSidechain::bindParams() {
    bindParam(0, &m_source, &m_sourceChanged);
    bindParam(1, &m_mute, &m_muteChanged);
}

void CModSidechain::update() {
    // Maps a channel key to its input index, -1 where no input has that key. If two inputs share a
    // key, the later one wins.
    int32_t map[kAudioMaxChannels];
    for (int32_t& m : map)
        m = -1;
    const int32_t inputs = inputCount();
    for (int32_t i = 0; i < inputs; i++) {
        const int32_t key = inputChannel(i).key;
        if (key >= 0 && key < kAudioMaxChannels) map[key] = i;
    }
    Key routes[kAudioMaxChannels];
    Key noise[kAudioMaxChannels];
    int32_t routeCount = 0, noiseCount = 0;
    for (int32_t k = 0; k < inputs; k++) {
        const int32_t d = inputChannel(k).key;
        const int32_t g = inputChannel(k).tag;
        if (elementValue(m_mute, d, 0.0) >= 0.5) continue;
        // Source numbers count from 0 here, unlike the router's: 2.0 stored for channel 0 selects
        // map[2]. A channel without a stored value falls back to itself.
        const int32_t s = m_source && (m_source->storage.isSet() || m_source->storage.hasData())
                              ? roundHalfAway(elementValue(m_source, d, double(d)))
                              : d;
        // A source outside the channel numbers is a missing source.
        const int32_t from = s >= 0 && s < kAudioMaxChannels ? map[s] : -1;
        if (from < 0)
            noise[noiseCount++] = Key{d, g, -1};
        else
            routes[routeCount++] = Key{d, g, from};
    }
    // With no input, or all of them muted, channel 0 still goes out as noise, so the layout is not
    // empty.
    if (routeCount == 0 && noiseCount == 0) noise[noiseCount++] = Key{0, 0, -1};
    m_keyCount = 0;
    for (int32_t i = 0; i < routeCount; i++)
        m_keys[m_keyCount++] = routes[i];
    for (int32_t i = 0; i < noiseCount; i++)
        m_keys[m_keyCount++] = noise[i];
    CAudioChannelInfo infos[kAudioMaxChannels];
    // A routed key reports the latency of the input it is taken from, not that of the channel it
    // is published under.
    for (int32_t i = 0; i < m_keyCount; i++)
        infos[i] = CAudioChannelInfo{m_keys[i].channel, m_keys[i].group,
                                     m_keys[i].source >= 0 ? inputChannel(m_keys[i].source).latency
                                                           : inputLatency()};
    publishLayout(infos, m_keyCount, m_sampleRate);
}

void CModSidechain::process() {
    runPasses([&](int32_t frames) {
        for (int32_t i = 0; i < m_keyCount; i++) {
            const Key& k = m_keys[i];
            if (k.source >= 0)
                passOn(k.channel, inputBuffer(k.source), frames);
            else
                deliverOwned(k.channel, m_noise.noise(frames), frames);
        }
    });
}

// Its sources handed on; a missing source's noise comes from a kernel that keeps the generator's
// state in its record.
bool CModSidechain::runsFromPlan() const {
    return ownPlanClass(typeid(CModSidechain));
}

} // namespace mqd
