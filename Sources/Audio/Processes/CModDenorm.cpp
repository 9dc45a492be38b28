#include "Audio/Processes/CModDenorm.h"

#include "kernels/ZOFRAKernels.h"

namespace mqd {

void CModDenorm::setupModule(CModDenormModule* w) {
    w->noise.seed(m_context);
}

void CModDenorm::processModule(CModDenormModule* w) {
    const ZOFRABufferHandle out = w->newOutput(0);
    m_context->issueCall(&zofra::denorm, w->m_blockFrames, out, w->noise.handle(), w->input(0));
}

// The noise kernel keeps the generator's state in the worker's record.
bool CModDenorm::runsFromPlan() const {
    return ownPlanClass(typeid(CModDenorm));
}

} // namespace mqd
