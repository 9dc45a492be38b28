#include "Audio/Processes/CModNode.h"

#include "Audio/Env/CAudioEnv.h"

namespace mqd {

void CModNode::update() {
    if (!m_routingChanged) return;
    CAudioChannelInfo infos[kAudioMaxChannels];
    const int32_t n = inputCount();
    for (int32_t i = 0; i < n; i++)
        infos[i] = CAudioChannelInfo{inputChannel(i).key, inputChannel(i).tag, inputLatency()};
    publishLayout(infos, n, m_sampleRate);
}

void CModNode::process() {
    runPasses([&](int32_t frames) {
        for (int32_t i = 0; i < inputCount(); i++)
            passOn(inputChannel(i).key, inputBuffer(i), frames);
    });
}

void CModOutput::update() {
    if (m_routingChanged && m_env) m_env->m_latency.store(inputLatency(), std::memory_order_relaxed);
}

// Every input block handed on by reference: nothing of its own moves.
bool CModNode::runsFromPlan() const {
    return ownPlanClass(typeid(CModNode));
}

// Its inputs are read by the instance's drain, which notes its time: nothing of its own moves.
bool CModOutput::runsFromPlan() const {
    return ownPlanClass(typeid(CModOutput));
}

} // namespace mqd
