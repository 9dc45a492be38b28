#include "Audio/Processes/CModBrakkTR.h"

namespace mqd {

void CModBrakkTRModule::updateParams() {
    dropState();
    renewState(int32_t(sizeof(BrakkTRState)));
    auto* s = record<BrakkTRState>();
    s->frequency = brakkPositive(paramValue(0, 100.0), 10.0);
    s->attackTime = brakkPositive(paramValue(1, 0.02), 0.001);
    s->releaseTime = brakkPositive(paramValue(2, 0.05), 0.001);
    m_context->issueCallWithConstant(&zofra::brakktri, 0, m_sampleRate, m_state);
    m_kernel = paramValue(3, 0.0) >= 0.5 ? &zofra::brakktr2 : &zofra::brakktr;
}

} // namespace mqd
