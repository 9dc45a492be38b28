/*
 * Folds the input channels of a block into one common signal and blends it back into each channel,
 * or puts it out alone. updateParams turns the mix and linking values into flags and lays out the
 * output channels; processBlock then issues just the folds and blends those flags ask for.
 * setupModule has to fill the three fold chains first, as they carry the context and kernels. Each
 * fold result brings one reference, which processBlock releases or hands to the output channel.
 */
#include "Audio/Processes/CModLeveler.h"

#include <cmath>

#include "Audio/Processes/CModBrakkStage.h"
#include "Audio/Processes/ModuleSupport.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

// Up to three buffers wait until a fourth arrives; the four-input result then takes the first
// place. Five inputs make one four-input call on the first four and a closing two-input call on
// that result and the fifth.
ZOFRABufferHandle CAudioReduceChain::fold(const ZOFRABufferHandle* in, int32_t count, int32_t frames,
                                          double scale) {
    ZOFRABufferHandle pending[3];
    int32_t n = 0;
    bool own = false;
    for (int32_t i = 0; i < count; i++) {
        if (n < 3) {
            pending[n++] = in[i];
            continue;
        }
        const ZOFRABufferHandle out = context->newBuffer(frames * 8);
        context->issueCall(kernels[0], frames, out, pending[0], pending[1], pending[2], in[i]);
        // Only the first place can hold an intermediate result; the other buffers belong to the
        // caller and are not released here.
        if (own) context->releaseBuffer(pending[0]);
        pending[0] = out;
        n = 1;
        own = true;
    }
    if (n == 0) return ZOFRA_NO_BUFFER;
    if (n == 1 && !average) {
        // A lone input comes back as itself, so it gains a reference to balance the caller's
        // release.
        if (!own) context->addBufferRef(pending[0]);
        return pending[0];
    }
    const ZOFRABufferHandle out = context->newBuffer(frames * 8);
    // The scale enters once, in the closing call: four inputs run add4, then mulc by 0.25.
    if (average) {
        if (n == 1)
            context->issueCallWithConstant(&zofra::mulc, frames, scale, out, pending[0]);
        else if (n == 2)
            context->issueCallWithConstant(&zofra::add2mul, frames, scale, out, pending[0], pending[1]);
        else
            context->issueCallWithConstant(&zofra::add3mul, frames, scale, out, pending[0], pending[1],
                                           pending[2]);
    } else if (n == 2) {
        context->issueCall(kernels[2], frames, out, pending[0], pending[1]);
    } else {
        context->issueCall(kernels[1], frames, out, pending[0], pending[1], pending[2]);
    }
    if (own) context->releaseBuffer(pending[0]);
    return out;
}

void CModLeveler::setupModule(CModLevelerModule* w) {
    w->m_min = CAudioReduceChain{m_context, {&zofra::min4, &zofra::min3, &zofra::min2}, false};
    w->m_max = CAudioReduceChain{m_context, {&zofra::max4, &zofra::max3, &zofra::max2}, false};
    w->m_sum = CAudioReduceChain{m_context, {&zofra::add4, &zofra::add3, &zofra::add2}, true};
}

void CModLevelerModule::updateParams() {
    // -1 equals no possible count, so a full update lays the outputs out again below.
    if (m_fullUpdate) m_channelCount = -1;
    if (changed(0)) m_minimum = brakkRound(paramValue(0, 0.0)) != 0 ? 1 : 0;
    if (changed(1)) {
        m_mix = paramValue(1, 0.0);
        m_average = !isAbout(m_mix, 0.0) ? 1 : 0;
        // Mix 0 needs the extreme alone, 1 the average alone, and 0.25 both. One flag is thus set
        // for every mix, and processBlock has a common signal to work with.
        m_extreme = !isAbout(m_mix, 1.0) ? 1 : 0;
    }
    if (changed(2)) {
        // Linking 0.3 leaves an own share of 0.7. Linking 1 leaves 0, which clears m_ownShare and
        // shrinks the group to one output channel.
        m_own = 1.0 - paramValue(2, 0.0);
        m_linking = !isAbout(m_own, 1.0) ? 1 : 0;
        m_ownShare = !isAbout(m_own, 0.0) ? 1 : 0;
    }
    // No input channel gives no output channel (and no kernel call in processBlock).
    const int32_t layout = m_layoutChannelCount;
    const int32_t n = layout <= 0 ? 0 : ((m_linking && !m_ownShare) ? 1 : layout);
    if (n != m_channelCount) {
        releaseOutputs();
        for (int32_t i = 0; i < n; i++) {
            const CAudioChannelData* in = m_inputs[i] ? *m_inputs[i] : nullptr;
            m_channels[i] =
                CAudioChannelData{in ? in->key : -1, in ? in->tag : m_group, m_latency, ZOFRA_NO_BUFFER};
        }
        m_channelCount = n;
        if (auto* owner = m_owner) owner->m_channelsChanged = 1;
    }
    m_reciprocal = layout > 0 ? 1.0 / layout : 1.0;
}

void CModLevelerModule::processBlock() {
    const int32_t count = m_layoutChannelCount;
    if (count <= 0 || m_channelCount <= 0) return;
    ZOFRABufferHandle x[kAudioMaxChannels];
    for (int32_t i = 0; i < count; i++)
        x[i] = input(i);
    if (!m_linking) {
        for (int32_t i = 0; i < count && i < m_channelCount; i++)
            passBuffer(this, i, x[i]);
        return;
    }
    const int32_t F = m_blockFrames;
    ZOFRABufferHandle E = ZOFRA_NO_BUFFER, A = ZOFRA_NO_BUFFER, L;
    if (m_extreme) E = (m_minimum ? m_min : m_max).fold(x, count, F, 1.0);
    if (m_average) A = m_sum.fold(x, count, F, m_reciprocal);
    if (!m_average) {
        L = E;
    } else if (!m_extreme) {
        L = A;
    } else {
        L = m_context->newBuffer(F * 8);
        m_context->issueCallWithConstant(&zofra::mix, F, m_mix, L, A, E);
        m_context->releaseBuffer(A);
        m_context->releaseBuffer(E);
    }
    if (m_ownShare) {
        for (int32_t i = 0; i < count && i < m_channelCount; i++) {
            const ZOFRABufferHandle y = newOutput(i);
            m_context->issueCallWithConstant(&zofra::mix, F, m_own, y, x[i], L);
        }
        m_context->releaseBuffer(L);
    } else {
        CAudioChannelData& c = m_channels[0];
        // The channel takes over the reference to L, so L is not released here; a handle it still
        // holds has to go first.
        if (c.handle != ZOFRA_NO_BUFFER) m_context->releaseBuffer(c.handle);
        c.handle = L;
    }
}

// Its channels folded and blended by kernels.
bool CModLeveler::runsFromPlan() const {
    return ownPlanClass(typeid(CModLeveler));
}

} // namespace mqd
