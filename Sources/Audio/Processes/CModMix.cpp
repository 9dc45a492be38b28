/*
 * Parameter updates turn the mix value into a weight and two pass flags. Block processing and the
 * sample path test those flags in the same order, so both choose the same result for a channel.
 */
#include "Audio/Processes/CModMix.h"

#include <cmath>

#include "Audio/Processes/ModuleSupport.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

void CModMixModule::updateParams() {
    if (m_fullUpdate) m_second = pairedInput(this, 1);
    if (changed(0)) {
        const double v = paramValue(0, 0.0);
        // A value of 0.25 gives about 0.146, 0.5 gives 0.5 and 1 gives 1, with a flat slope at
        // both ends.
        m_amount = 0.5 - 0.5 * std::cos(M_PI * v);
    }
    // The negated comparison also catches a NaN amount. This branch leaves m_passSecond at its old
    // value, so readers must test m_passFirst before it.
    if (m_second == nullptr || !(m_amount > 1e-10)) {
        m_passFirst = 1;
    } else {
        m_passFirst = 0;
        m_passSecond = m_amount >= 0.9999999999 ? 1 : 0;
    }
}

void CModMix::processModule(CModMixModule* w) {
    const ZOFRABufferHandle second = slotBuffer(w->m_second);
    if (w->m_passFirst || second == ZOFRA_NO_BUFFER) {
        passBuffer(w, 0, w->input(0));
    } else if (w->m_passSecond) {
        passBuffer(w, 0, second);
    } else {
        const ZOFRABufferHandle out = w->newOutput(0);
        m_context->issueCallWithConstant(&zofra::mix, w->m_blockFrames, w->m_amount, out, second,
                                         w->input(0));
    }
}

const double* CModMix::passOnSamples(CAudioModule* w, const double* const* in, int32_t frames,
                                     double* scratch) {
    const auto* m = static_cast<const CModMixModule*>(w);
    if (m->m_passFirst || in[1] == nullptr) return in[0];
    if (m->m_passSecond) return in[1];
    // Port 1 goes in ahead of port 0, the same operand order as in processModule; swapping them
    // would reverse the blend.
    ZOFRARunOn(zofra::mix, frames, m->m_amount, {scratch, in[1], in[0]});
    return scratch;
}

void CModMix::sampleInputs(const CAudioModule* w, const double** in) const {
    in[0] = m_context->heldSamples(w->input(0));
    in[1] = m_context->heldSamples(slotBuffer(static_cast<const CModMixModule*>(w)->m_second));
}

// One blending kernel per worker, or one of its inputs handed on.
bool CModMix::runsFromPlan() const {
    return ownPlanClass(typeid(CModMix));
}

} // namespace mqd
