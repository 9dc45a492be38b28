/*
 * Sorts the input channels into pairs by their stored pair number, runs one encoding or decoding
 * kernel on each pair and hands the other channels on. update has to run before process: it
 * publishes the layout, rebuilds both index lists and picks the kernel, each only when something
 * it depends on changed. Every input index ends up in exactly one of the lists, so process handles
 * each channel once per pass.
 */
#include "Audio/Processes/CModMSCoder.h"

#include "kernels/ZOFRAKernels.h"

namespace mqd {

const ZOFRAKernelDescriptor& CModMSCoder::zofraDecoder() {
    return zofra::msdec;
}

void CModMSCoder::bindParams() {
    bindParam(0, &m_pairsParam, &m_pairsChanged);
    bindParam(1, &m_mode, &m_modeChanged);
    bindParam(2, &m_bypass, &m_bypassChanged);
}

void CModMSCoder::rebuildPairs() {
    m_pairCount = 0;
    m_passCount = 0;
    const int32_t inputs = inputCount();
    const bool bypassed = getParamValue(m_bypass, 0.0) >= 0.5;
    bool paired[kAudioMaxChannels] = {};
    if (!bypassed) {
        Pair found[kMaxPairs];
        int32_t count = 0;
        for (int32_t i = 0; i < inputs; i++) {
            double v = 0.0;
            if (!storedElement(m_pairsParam, inputChannel(i).key, &v)) continue;
            // Stored numbers count from 1: 2 becomes 1 here.
            const int32_t p = roundHalfAway(v) - 1;
            // Pair numbers outside 1..4 count as unpaired.
            if (p < 0 || p >= kMaxPairs) continue;
            Pair* pair = nullptr;
            for (int32_t k = 0; k < count; k++)
                if (found[k].number == p) pair = &found[k];
            // One entry per number keeps count within kMaxPairs. A third channel with the same
            // number finds the pair full and stays unpaired: with 1, 1, 1 inputs 0 and 1 pair up
            // and input 2 is passed on.
            if (pair == nullptr) {
                found[count++] = Pair{p, i, -1};
            } else if (pair->second < 0) {
                pair->second = i;
            }
        }
        for (int32_t k = 0; k < count; k++) {
            // A pair with one member is dropped, and its channel, left unmarked, joins the pass
            // list.
            if (found[k].second < 0) continue;
            m_pairs[m_pairCount++] = found[k];
            paired[found[k].first] = paired[found[k].second] = true;
        }
    }
    for (int32_t i = 0; i < inputs; i++)
        if (!paired[i]) m_pass[m_passCount++] = i;
}

void CModMSCoder::update() {
    if (m_routingChanged) {
        CAudioChannelInfo infos[kAudioMaxChannels];
        const int32_t n = inputCount();
        for (int32_t i = 0; i < n; i++)
            infos[i] = CAudioChannelInfo{inputChannel(i).key, inputChannel(i).tag, inputChannel(i).latency};
        publishLayout(infos, n, m_sampleRate);
    }
    if (m_routingChanged || m_pairsChanged || m_bypassChanged) rebuildPairs();
    // The null test makes the first update pick a kernel even if no change is flagged.
    if (m_routingChanged || m_modeChanged || m_kernel == nullptr) {
        const double m = getParamValue(m_mode, 0.0);
        m_kernel = roundHalfAway(m) != 0 ? &zofra::msdec : &zofra::msenc;
    }
}

void CModMSCoder::process() {
    runPasses([&](int32_t frames) {
        for (int32_t k = 0; k < m_passCount; k++)
            passOn(inputChannel(m_pass[k]).key, inputBuffer(m_pass[k]), frames);
        for (int32_t k = 0; k < m_pairCount; k++) {
            const Pair& p = m_pairs[k];
            const ZOFRABufferHandle a = newFrames(frames);
            const ZOFRABufferHandle b = newFrames(frames);
            // Inputs were scanned in order, so the lower index is the kernel's first input, and
            // its channel receives the first output.
            m_context->issueCall(m_kernel, frames, a, b, inputBuffer(p.first), inputBuffer(p.second));
            deliverOwned(inputChannel(p.first).key, a, frames);
            deliverOwned(inputChannel(p.second).key, b, frames);
        }
    });
}

// One kernel per pair, the other channels handed on; the pairs change only in its update.
bool CModMSCoder::runsFromPlan() const {
    return ownPlanClass(typeid(CModMSCoder));
}

} // namespace mqd
