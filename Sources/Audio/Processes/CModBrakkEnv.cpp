#include "Audio/Processes/CModBrakkEnv.h"

namespace mqd {

void CModBrakkEnvModule::updateParams() {
    if (m_fullUpdate) {
        const CAudioChannelData* first = m_inputs[0] ? *m_inputs[0] : nullptr;
        const CAudioChannelInfo wanted{first ? first->key : 0, first ? first->tag : m_group, 0};
        CAudioChannelData** found = nullptr;
        m_owner->findLink(&found, &wanted, 1, 1);
        m_second = found;
    }
    // Every change restarts the detector: nothing is carried over from the previous record.
    dropState();
    renewState(int32_t(sizeof(BrakkEnvState)));
    auto* s = record<BrakkEnvState>();
    s->frequency = brakkPositive(paramValue(0, 400.0), 10.0);
    s->gain = paramValue(1, 5.0);
    s->releaseTime = brakkPositive(paramValue(2, 0.0001), 0.0001);
    m_context->issueCallWithConstant(&zofra::brakkenvi, 0, m_sampleRate, m_state);
}

void CModBrakkEnv::processModule(CModBrakkEnvModule* w) {
    const ZOFRABufferHandle out = w->newOutput(0);
    const ZOFRABufferHandle second = w->m_second && *w->m_second ? (*w->m_second)->handle : ZOFRA_NO_BUFFER;
    if (second != ZOFRA_NO_BUFFER)
        m_context->issueCall(&zofra::brakkenv2, w->m_blockFrames, out, w->m_state, w->input(0), second);
    else
        m_context->issueCall(&zofra::brakkenv, w->m_blockFrames, out, w->m_state, w->input(0));
}

} // namespace mqd
