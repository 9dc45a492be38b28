/*
 * Each worker combines its two port buffers with one kernel call, the operation being fixed at
 * set-up and the port-1 pairing kept between full updates.
 */
#include "Audio/Processes/CModMult.h"

#include "Audio/Processes/ModuleSupport.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

void CModMult::setupModule(CModMultModule* w) {
    w->m_divide = m_definition && m_definition->getAttributeBool("is-division");
}

void CModMult::applyModule(CModMultModule* w) {
    if (w->m_fullUpdate) w->m_second = pairedInput(w, 1);
}

void CModMult::processModule(CModMultModule* w) {
    const ZOFRABufferHandle second = slotBuffer(w->m_second);
    if (second == ZOFRA_NO_BUFFER) {
        passBuffer(w, 0, w->input(0));
        return;
    }
    // Operand order matters for division: 6 on port 0 and 3 on port 1 give 2.
    const ZOFRABufferHandle out = w->newOutput(0);
    m_context->issueCall(w->m_divide ? &zofra::div2 : &zofra::mul2, w->m_blockFrames, out, w->input(0),
                         second);
}

// One kernel per worker, or its input handed on.
bool CModMult::runsFromPlan() const {
    return ownPlanClass(typeid(CModMult));
}

} // namespace mqd
