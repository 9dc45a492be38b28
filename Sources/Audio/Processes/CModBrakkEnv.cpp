/*
 * Runs an envelope kernel over one or two control inputs, with the running values in the worker's
 * state record. updateParams fills that record and issues its init kernel, so it has to come
 * before processing. processModule picks the kernel by whether a second buffer exists at that
 * moment, and processModulePair joins one worker of each form in a single call.
 */
#include "Audio/Processes/CModBrakkEnv.h"

namespace mqd {

void CModBrakkEnvModule::updateParams() {
    if (m_fullUpdate) {
        const CAudioChannelData* first = m_inputs[0] ? *m_inputs[0] : nullptr;
        // The second input is looked up by the first channel's key and tag, or by key 0 and the
        // worker's group when there is no first channel.
        const CAudioChannelInfo wanted{first ? first->key : 0, first ? first->tag : m_group, 0};
        CAudioChannelData** found = nullptr;
        m_owner->findLink(&found, &wanted, 1, 1);
        m_second = found;
    }
    // Every change restarts the detector: nothing is carried over from the previous record.
    dropState();
    // dropState has emptied m_state, so renewState returns no old handle and ignoring its result
    // leaks nothing.
    renewState(int32_t(sizeof(BrakkEnvState)));
    auto* s = record<BrakkEnvState>();
    // A frequency of 0 or NaN becomes 10.0, not the default 400.0; a positive 2.0 passes
    // unchanged.
    s->frequency = brakkPositive(paramValue(0, 400.0), 10.0);
    s->gain = paramValue(1, 5.0);
    s->releaseTime = brakkPositive(paramValue(2, 0.0001), 0.0001);
    m_context->issueCallWithConstant(&zofra::brakkenvi, 0, m_sampleRate, m_state);
}

namespace {

// The buffer on the worker's second input, or none (the single-input form).
ZOFRABufferHandle secondInput(const CModBrakkEnvModule* w) {
    return w->m_second && *w->m_second ? (*w->m_second)->handle : ZOFRA_NO_BUFFER;
}

} // namespace

void CModBrakkEnv::processModule(CModBrakkEnvModule* w) {
    const ZOFRABufferHandle out = w->newOutput(0);
    const ZOFRABufferHandle second = secondInput(w);
    if (second != ZOFRA_NO_BUFFER)
        m_context->issueCall(&zofra::brakkenv2, w->m_blockFrames, out, w->m_state, w->input(0), second);
    else
        m_context->issueCall(&zofra::brakkenv, w->m_blockFrames, out, w->m_state, w->input(0));
}

bool CModBrakkEnv::processModulePair(CModBrakkEnvModule* a, CModBrakkEnvModule* b) {
    const bool twoA = secondInput(a) != ZOFRA_NO_BUFFER, twoB = secondInput(b) != ZOFRA_NO_BUFFER;
    if (twoA == twoB || a->m_blockFrames != b->m_blockFrames) return false;
    CModBrakkEnvModule* single = twoA ? b : a;
    CModBrakkEnvModule* dual = twoA ? a : b;
    const ZOFRABufferHandle in = single->input(0), in1 = dual->input(0), in2 = secondInput(dual);
    // Checked before newOutput is called, so a refusal leaves both workers as they were, ready to
    // run alone.
    if (!m_context->holdsData(in) || !m_context->holdsData(in1) || !m_context->holdsData(in2) ||
        !m_context->holdsData(single->m_state) || !m_context->holdsData(dual->m_state))
        return false;
    const ZOFRABufferHandle outSingle = single->newOutput(0), outDual = dual->newOutput(0);
    m_context->issueCall(&zofra::brakkenvx2, a->m_blockFrames, outSingle, single->m_state, in, outDual,
                         dual->m_state, in1, in2);
    return true;
}

// Its kernels keep the stage's running values in the worker's record.
bool CModBrakkEnv::runsFromPlan() const {
    return ownPlanClass(typeid(CModBrakkEnv));
}

} // namespace mqd
