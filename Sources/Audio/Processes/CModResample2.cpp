#include "Audio/Processes/CModResample2.h"

#include "Audio/Graph/CAudioBypassLine.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

CModDecimator::~CModDecimator() {
    clearLines();
}

void CModDecimator::clearLines() {
    for (int32_t i = m_lines.count() - 1; i >= 0; i--)
        delete m_lines[i];
    m_lines.clear();
}

CError* CModDecimator::init() {
    m_phase = 0;
    return nullptr;
}

void CModDecimator::reset() {
    CAudioProcessBase::reset();
    m_phase = 0;
    for (CAudioBypassLine* line : m_lines)
        line->reset();
}

void CModDecimator::update() {
    if (!m_routingChanged) return;
    clearLines();
    const int32_t l = inputLatency();
    const int32_t latency = (l + (l & 1)) / 2;
    CAudioChannelInfo infos[kAudioMaxChannels];
    const int32_t n = inputCount();
    for (int32_t i = 0; i < n; i++)
        infos[i] = CAudioChannelInfo{inputChannel(i).key, inputChannel(i).tag, latency};
    publishLayout(infos, n, 0.5 * m_sampleRate);
    if ((l & 1) == 0) return;
    for (int32_t i = 0; i < n; i++) {
        auto* line = new CAudioBypassLine(m_context);
        line->m_fillWithLast = 1;
        line->requestDelay(1);
        m_lines.append(line);
    }
}

void CModDecimator::process() {
    runPasses([&](int32_t n) {
        // A pass that starts between two input samples, or leaves the next one there, picks its
        // kernel by a phase that moves from block to block: such blocks are not planned.
        if (m_phase != 0 || (n & 1)) m_context->vetoPlan();
        const int32_t m = (n - m_phase + 1) >> 1;
        if (m > 0) {
            const ZOFRAKernelDescriptor* k = m_phase ? &zofra::decim2s : &zofra::decim2;
            for (int32_t c = 0; c < inputCount(); c++) {
                ZOFRABufferHandle in = inputBuffer(c);
                ZOFRABufferHandle temp = ZOFRA_NO_BUFFER;
                if (c < m_lines.count()) {
                    temp = newFrames(n);
                    if (m_lines[c]->isFresh()) m_lines[c]->captureLastValue(in, n);
                    m_lines[c]->process(in, temp, n);
                    in = temp;
                }
                const ZOFRABufferHandle out = newFrames(m);
                m_context->issueCall(k, m, out, in);
                if (temp != ZOFRA_NO_BUFFER) m_context->releaseBuffer(temp);
                deliverOwned(inputChannel(c).key, out, m);
            }
        }
        m_phase = 2 * m - n + m_phase;
    });
}

void CModInterpolator::update() {
    if (!m_routingChanged) return;
    CAudioChannelInfo infos[kAudioMaxChannels];
    const int32_t n = inputCount();
    for (int32_t i = 0; i < n; i++)
        infos[i] = CAudioChannelInfo{inputChannel(i).key, inputChannel(i).tag, 2 * inputLatency()};
    publishLayout(infos, n, 2.0 * m_sampleRate);
}

void CModInterpolator::process() {
    runPasses([&](int32_t n) {
        for (int32_t c = 0; c < inputCount(); c++) {
            const ZOFRABufferHandle out = newFrames(2 * n);
            m_context->issueCall(&zofra::interp2, n, out, inputBuffer(c));
            deliverOwned(inputChannel(c).key, out, 2 * n);
        }
    });
}

// Every input sample doubled by a kernel: its output is twice its input, with no phase to carry.
bool CModInterpolator::runsFromPlan() const {
    return ownPlanClass(typeid(CModInterpolator));
}

// Every second sample kept by a kernel, with the parity carried across blocks: a pass that starts
// between two samples or leaves the next one there refuses the recording (process); the delay
// lines of an odd input latency refuse theirs.
bool CModDecimator::runsFromPlan() const {
    return ownPlanClass(typeid(CModDecimator));
}

} // namespace mqd
