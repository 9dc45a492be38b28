/*
 * Turns three parameters into one signed factor and a mute flag, which decide how a block runs:
 * input handed on, one multiply, or the noise kernel. updateParams writes the factor, the flags
 * and the noise record; processModule in the graph and passOnSamples on plain samples only read
 * them, so it has to run before either. Muted workers are kept off the sample path, which can only
 * multiply.
 */
#include "Audio/Processes/CModGain.h"

#include <cstring>

#include "Audio/Env/CAudioEnv.h"
#include "Audio/Processes/ModuleSupport.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

void CModGainModule::dropNoise() {
    if (m_noise != ZOFRA_NO_BUFFER && m_noiseContext) m_noiseContext->releaseBuffer(m_noise);
    m_noise = ZOFRA_NO_BUFFER;
}

void CModGainModule::updateParams() {
    m_muted = paramValue(1, 0.0) >= 0.5 ? 1 : 0;
    const double sign = paramValue(2, 0.0) >= 0.5 ? -1.0 : 1.0;
    // Muting gives 0, which is not about 1, so m_active stays set and processModule reaches its
    // noise branch. A gain of 1 with inversion gives -1 and is active too.
    m_factor = m_muted ? 0.0 : paramValue(0, 1.0) * sign;
    m_active = !isAbout(m_factor, 1.0) ? 1 : 0;
    // Taken once per mute: a further update while muted keeps the record instead of seeding it
    // again.
    if (m_muted && m_noise == ZOFRA_NO_BUFFER) {
        m_noiseContext = m_context;
        m_noise = m_context->takeRecord(int32_t(sizeof(ZOFRANoiseState)));
        const uint32_t seed = uint32_t(CAudioEnv::nextNoiseSeed());
        std::memcpy(m_context->bufferData(m_noise), &seed, sizeof(seed));
    } else if (!m_muted) {
        dropNoise();
    }
}

void CModGain::processModule(CModGainModule* w) {
    if (!w->m_active) {
        passBuffer(w, 0, w->input(0));
        return;
    }
    const ZOFRABufferHandle out = w->newOutput(0);
    if (w->m_muted)
        m_context->issueCall(&zofra::denormn, w->m_blockFrames, out, w->m_noise);
    else
        m_context->issueCallWithConstant(&zofra::mulc, w->m_blockFrames, w->m_factor, out, w->input(0));
}

const double* CModGain::passOnSamples(CAudioModule* w, const double* const* in, int32_t frames,
                                      double* scratch) {
    const auto* g = static_cast<const CModGainModule*>(w);
    if (!g->m_active) return in[0];
    ZOFRARunOn(zofra::mulc, frames, g->m_factor, {scratch, in[0]});
    return scratch;
}

bool CModGain::runsOnSamples(const CAudioModule* w) const {
    return !static_cast<const CModGainModule*>(w)->m_muted;
}

bool CModGain::freshRunsOnSamples(const CAudioModule* w) const {
    // Set up afresh it reads the mute as updateParams does, and holds no noise record to drop.
    const auto* g = static_cast<const CModGainModule*>(w);
    return !(g->paramValue(1, 0.0) >= 0.5) && g->m_noise == ZOFRA_NO_BUFFER;
}

void CModGain::sampleInputs(const CAudioModule* w, const double** in) const {
    in[0] = m_context->heldSamples(w->input(0));
    in[1] = nullptr;
}

// One scaling kernel, or the noise kernel on the worker's record while muted, or the input
// handed on.
bool CModGain::runsFromPlan() const {
    return ownPlanClass(typeid(CModGain));
}

} // namespace mqd
