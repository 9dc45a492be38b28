/*
 * Issues one kernel call for each worker it processes, writing the magnitudes of input 0 to a new
 * output 0.
 */
#include "Audio/Processes/CModAbs.h"

#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

void CModAbs::processModule(CModAbsModule* w) {
    const ZOFRABufferHandle out = w->newOutput(0);
    m_context->issueCall(&zofra::abs, w->m_blockFrames, out, w->input(0));
}

// One kernel per worker.
bool CModAbs::runsFromPlan() const {
    return ownPlanClass(typeid(CModAbs));
}

} // namespace mqd
