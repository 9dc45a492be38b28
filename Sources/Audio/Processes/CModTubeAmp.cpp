#include "Audio/Processes/CModTubeAmp.h"

namespace mqd {

void CModTubeAmpModule::updateParams() {
    dropState();
    renewState(int32_t(sizeof(ZOFRATubeState)));
    auto* s = record<ZOFRATubeState>();
    s->cutoff = paramValue(0, 5.65);
    s->bias = paramValue(1, 1.0);
    s->curvature = paramValue(2, 0.1);
    s->drive = paramValue(3, 1.0);
    s->level = paramValue(4, 1.0);
    m_context->issueCallWithConstant(&zofra::tubeampi, 0, m_sampleRate, m_state);
}

// Its kernels keep the stage's running values in the worker's record.
bool CModTubeAmp::runsFromPlan() const {
    return ownPlanClass(typeid(CModTubeAmp));
}

} // namespace mqd
