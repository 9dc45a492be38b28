/*
 * Blends two inputs under a control signal, with the gain worked out ahead of the audio.
 * updateParams() finds the paired input slots and computes the factor; processModule() reads both
 * and picks the kernel with or without gain.
 */
#include "Audio/Processes/CModSignalMix.h"

#include <cmath>

#include "Audio/Processes/ModuleSupport.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

namespace {
constexpr double kDbPerNeper = 8.685889638065037; // 20 / ln 10
}

void CModSignalMixModule::updateParams() {
    if (m_fullUpdate) {
        m_second = pairedInput(this, 1);
        m_control = pairedInput(this, 2);
    }
    // Unbound parameters (no storage) read as their fallbacks.
    const double g = paramValue(0, 1.0);
    m_factor = g;
    // A gain of 1 skips the shaping below and selects the plain kernel.
    m_gainActive = !isAbout(g, 1.0) ? 1 : 0;
    if (!m_gainActive) return;
    const double G = kDbPerNeper * std::log(g);
    const double m1 = paramValue(1, 1.0);
    const double m2 = paramValue(2, 0.0);
    // With g = 2, G is about 6.02 dB: m1 = 1 and m2 = 0 give back 2, while m2 = 1 doubles the
    // decibels and gives 4. With g = 0.5 and m2 = 1 the terms cancel, giving 1.
    m_factor = std::exp((m1 * G + std::fabs(G) * m2) / kDbPerNeper);
}

void CModSignalMix::processModule(CModSignalMixModule* w) {
    const ZOFRABufferHandle b = slotBuffer(w->m_second);
    const ZOFRABufferHandle c = slotBuffer(w->m_control);
    // If either paired buffer is absent, the main input goes out unchanged, without the gain.
    if (b == ZOFRA_NO_BUFFER || c == ZOFRA_NO_BUFFER) {
        passBuffer(w, 0, w->input(0));
        return;
    }
    const ZOFRABufferHandle out = w->newOutput(0);
    if (w->m_gainActive)
        m_context->issueCallWithConstant(&zofra::mixbc, w->m_blockFrames, w->m_factor, out, w->input(0), b,
                                         c);
    else
        m_context->issueCall(&zofra::mixb, w->m_blockFrames, out, w->input(0), b, c);
}

// One blending kernel per worker, or its input handed on.
bool CModSignalMix::runsFromPlan() const {
    return ownPlanClass(typeid(CModSignalMix));
}

} // namespace mqd
