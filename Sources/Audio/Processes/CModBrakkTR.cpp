/*
 * Loads the transient worker's settings into a new kernel record and, where the workers fit
 * together, runs two attack stages and an optional transient stage in a single kernel call. The
 * kernel that updateParams stores in m_kernel also decides which combined kernel runGainStages
 * issues. A false return comes before any output buffer is requested or call issued, so the
 * workers are still unprocessed.
 */
#include "Audio/Processes/CModBrakkTR.h"

namespace mqd {

void CModBrakkTRModule::updateParams() {
    dropState();
    renewState(int32_t(sizeof(BrakkTRState)));
    auto* s = record<BrakkTRState>();
    s->frequency = brakkPositive(paramValue(0, 100.0), 10.0);
    s->attackTime = brakkPositive(paramValue(1, 0.02), 0.001);
    s->releaseTime = brakkPositive(paramValue(2, 0.05), 0.001);
    // The init kernel receives only the sample rate and the record, so the three settings must
    // already be written there.
    m_context->issueCallWithConstant(&zofra::brakktri, 0, m_sampleRate, m_state);
    m_kernel = paramValue(3, 0.0) >= 0.5 ? &zofra::brakktr2 : &zofra::brakktr;
}

bool runGainStages(CAudioModule* const* workers, int32_t count, CZOFRAContext* c) {
    CBrakkStageModule* attack[2] = {};
    CModBrakkTRModule* transient = nullptr;
    int32_t attacks = 0;
    for (int32_t k = 0; k < count; k++) {
        // The casts are unchecked: callers must pass gain stage workers only, and the role alone
        // identifies the transient type.
        auto* w = static_cast<CBrakkStageModule*>(workers[k]);
        if (w->m_gainRole == CBrakkStageModule::kAttackStage && attacks < 2)
            attack[attacks++] = w;
        else if (w->m_gainRole == CBrakkStageModule::kTransientStage && !transient)
            transient = static_cast<CModBrakkTRModule*>(w);
        else
            return false;
    }
    if (attacks != 2) return false;
    CBrakkStageModule *a = attack[0], *b = attack[1];
    const int32_t n = a->m_blockFrames;
    const ZOFRABufferHandle in = a->input(0);
    if (b->m_blockFrames != n || !c->holdsData(in) || !c->holdsData(b->input(0)) ||
        !c->holdsData(a->m_state) || !c->holdsData(b->m_state))
        return false;
    // The three-way kernel takes one input handle, so all three workers must read the same buffer;
    // the two-way kernel takes each input separately.
    const bool three = transient && transient->m_blockFrames == n && transient->input(0) == in &&
                       b->input(0) == in && c->holdsData(transient->m_state);
    if (transient && !three) return false;
    const ZOFRABufferHandle outA = a->newOutput(0), outB = b->newOutput(0);
    if (three) {
        const ZOFRABufferHandle outT = transient->newOutput(0);
        c->issueCall(transient->m_kernel == &zofra::brakktr2 ? &zofra::brakkatktr2 : &zofra::brakkatktr, n,
                     outA, a->m_state, in, outB, b->m_state, outT, transient->m_state);
    } else {
        c->issueCall(&zofra::brakkatkx2, n, outA, a->m_state, in, outB, b->m_state, b->input(0));
    }
    return true;
}

// Its kernels keep the stage's running values in the worker's record.
bool CModBrakkTR::runsFromPlan() const {
    return ownPlanClass(typeid(CModBrakkTR));
}

} // namespace mqd
