/*
 * Lets unmuted input channels through and drops the others. update() collects the indexes of the
 * passing inputs in m_pass and publishes their channels in the same order, which process() then
 * follows. When none passes, m_passCount is 0 and m_fallbackChannel decides between noise and no
 * output.
 */
#include "Audio/Processes/CModSidechainMute.h"

#include "Core/CError.h"

namespace mqd {

CError* CModSidechainMute::init() {
    m_noise.seed(m_context);
    return nullptr;
}

void CModSidechainMute::bindParams() {
    bindParam(0, &m_enable, &m_enableChanged);
}

void CModSidechainMute::update() {
    m_passCount = 0;
    const int32_t inputs = inputCount();
    CAudioChannelInfo infos[kAudioMaxChannels];
    if (inputs == 0) {
        writeDebugLog(CString("Routing config error in CModSidechainMute!"));
        // Together with a pass count of 0, this makes process() deliver nothing, matching the
        // empty layout.
        m_fallbackChannel = -1;
        publishLayout(infos, 0, m_sampleRate);
        return;
    }
    m_fallbackChannel = inputChannel(0).key;
    // Values from 0.5 up mute, and a missing value reads as 0.0 and passes. With keys 0, 1, 2 and
    // 1.0 stored for key 1, m_pass becomes {0, 2}.
    for (int32_t i = 0; i < inputs; i++)
        if (elementValue(m_enable, inputChannel(i).key, 0.0) < 0.5) m_pass[m_passCount++] = i;
    if (m_passCount == 0) {
        infos[0] = CAudioChannelInfo{inputChannel(0).key, inputChannel(0).tag, inputChannel(0).latency};
        publishLayout(infos, 1, m_sampleRate);
        return;
    }
    for (int32_t k = 0; k < m_passCount; k++) {
        const CAudioPortChannel& c = inputChannel(m_pass[k]);
        infos[k] = CAudioChannelInfo{c.key, c.tag, c.latency};
    }
    publishLayout(infos, m_passCount, m_sampleRate);
}

void CModSidechainMute::process() {
    runPasses([&](int32_t frames) {
        if (m_passCount == 0) {
            if (m_fallbackChannel >= 0) deliverOwned(m_fallbackChannel, m_noise.noise(frames), frames);
            return;
        }
        for (int32_t k = 0; k < m_passCount; k++)
            passOn(inputChannel(m_pass[k]).key, inputBuffer(m_pass[k]), frames);
    });
}

// The channels that stay handed on; the noise of none comes from a kernel that keeps the
// generator's state in its record.
bool CModSidechainMute::runsFromPlan() const {
    return ownPlanClass(typeid(CModSidechainMute));
}

} // namespace mqd
