// Shared pieces of the compressor's stage modules: a worker that keeps its kernel state record in
// a pooled buffer slot of the kernel context, and the reading of time settings.
#pragma once

#include <cmath>
#include <cstring>

#include "Audio/Graph/CAudioProcessTerminal.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

class CBrakkStageModule : public CAudioModule {
public:
    ~CBrakkStageModule() override { dropState(); }

    // Takes a fresh, zeroed slot for a record of `bytes` and makes it the worker's record. The
    // previous record is returned with the worker's reference (the caller releases it once the
    // kernel call that reads it has been issued), or ZOFRA_NO_BUFFER when there was none.
    ZOFRABufferHandle renewState(int32_t bytes) { return renewState(bytes, 0, 0); }
    // The same, leaving the bytes [writtenFrom, writtenTo) as they are: a range that every init and
    // update kernel of the record writes in full (the attack and release tables, a few thousand
    // bytes that clearing would cost again on every change).
    ZOFRABufferHandle renewState(int32_t bytes, size_t writtenFrom, size_t writtenTo) {
        const ZOFRABufferHandle old = m_state;
        m_stateContext = m_context;
        m_state = m_context->takeRecord(bytes);
        if (unsigned char* d = m_context->bufferData(m_state)) {
            if (writtenTo <= writtenFrom || writtenTo > size_t(bytes))
                writtenFrom = writtenTo = size_t(bytes);
            std::memset(d, 0, writtenFrom);
            std::memset(d + writtenTo, 0, size_t(bytes) - writtenTo);
        }
        return old;
    }
    // An update without a new record: the record is rewritten where it is, as renewState and the
    // update kernel would leave a fresh one (the bytes outside [writtenFrom, writtenTo) cleared,
    // `settle` writing the settings, then `update` reading the previous record), with a copy of the
    // record on the stack as the previous one. The record keeps its place, so the calls that read
    // it stay as they were. False, with nothing done, where the worker holds no record's data.
    // `previousRead` false: the update kernel reads none of the previous record's bytes in
    // [writtenFrom, writtenTo) (an attack update, or a release update whose time changed, makes its
    // tables anew), so the copy leaves them out (a few thousand bytes, every cache line of them
    // cold under automation).
    template <class S, class Settle>
    bool updateInPlace(const ZOFRAKernelDescriptor* update, size_t writtenFrom, size_t writtenTo,
                       Settle&& settle, bool previousRead = true) {
        if (m_state == ZOFRA_NO_BUFFER || m_stateContext != m_context) return false;
        unsigned char* d = m_context->bufferData(m_state);
        if (d == nullptr) return false;
        S previous;
        if (previousRead || writtenTo <= writtenFrom || writtenTo > sizeof(S)) {
            std::memcpy(&previous, d, sizeof(S));
        } else {
            auto* p = reinterpret_cast<unsigned char*>(&previous);
            std::memcpy(p, d, writtenFrom);
            std::memcpy(p + writtenTo, d + writtenTo, sizeof(S) - writtenTo);
        }
        std::memset(d, 0, writtenFrom);
        std::memset(d + writtenTo, 0, sizeof(S) - writtenTo);
        settle(reinterpret_cast<S*>(d));
        ZOFRAKernelCall call{};
        call.descriptor = update;
        call.constant = m_sampleRate;
        call.argData[0] = d;
        call.argData[1] = reinterpret_cast<unsigned char*>(&previous);
        update->kernel(&call);
        return true;
    }
    // Whether an update now follows the record's last change as a host's automation does (the
    // record has run at most ZOFRA_BRAKK_AUTOMATED_CALLS processing calls): the kernels then keep
    // no set for it, and its settings are not noted for the next start to make tables ahead.
    template <class S> bool updateIsAutomated() const {
        if (m_fullUpdate || m_state == ZOFRA_NO_BUFFER || m_stateContext == nullptr) return false;
        const unsigned char* d = m_stateContext->bufferData(m_state);
        return d != nullptr && reinterpret_cast<const S*>(d)->callsRun <= ZOFRA_BRAKK_AUTOMATED_CALLS;
    }
    void dropState() {
        if (m_state != ZOFRA_NO_BUFFER && m_stateContext) m_stateContext->releaseBuffer(m_state);
        m_state = ZOFRA_NO_BUFFER;
    }
    template <class S> S* record() const { return reinterpret_cast<S*>(m_stateContext->bufferData(m_state)); }

    ZOFRABufferHandle m_state = ZOFRA_NO_BUFFER;
    CZOFRAContext* m_stateContext = nullptr;
    // What the worker is among the gain stages that run side by side (kGainStageKey).
    enum : uint8_t { kOtherStage, kAttackStage, kTransientStage };
    uint8_t m_gainRole = kOtherStage;
};

// The key of the attack and transient stages: the two attack stages and the transient stage that
// read the release stage's gain run side by side (runGainStages).
inline constexpr char kGainStageKey = 0;

// The workers of gain stages that run side by side (see CAudioProcessTerminalBase::
// processWorkerGroup): two attack stages, with the transient stage where it reads the same input,
// in one kernel call; false (and nothing done) for any other group.
bool runGainStages(CAudioModule* const* workers, int32_t count, CZOFRAContext* context);

// A time or frequency setting: values of 0 or below, or not finite (possible from presets and
// chunks), become the setting's smallest value so that no coefficient is infinite or NaN.
inline double brakkPositive(double v, double minimum) {
    return (v > 0.0 && std::isfinite(v)) ? v : minimum;
}

// Rounds half away from zero.
inline int32_t brakkRound(double v) {
    if (!std::isfinite(v)) return 0;
    return int32_t(v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v));
}

// The stage process over worker W: issues the clearing kernel on every current record at reset.
template <class W> class CBrakkStage : public CAudioProcessTerminal<W> {
public:
    void reset() override {
        for (CAudioTerminalGroup* g : this->m_groups) {
            auto* w = static_cast<W*>(g->worker);
            if (w && w->m_state != ZOFRA_NO_BUFFER)
                w->m_stateContext->issueCall(clearKernel(), 0, w->m_state);
        }
        CAudioProcessTerminalBase::reset();
    }

protected:
    virtual const ZOFRAKernelDescriptor* clearKernel() const = 0;
    // One output per worker from its first input.
    void runStage(W* w, const ZOFRAKernelDescriptor* k) {
        const ZOFRABufferHandle out = w->newOutput(0);
        this->m_context->issueCall(k, w->m_blockFrames, out, w->m_state, w->input(0));
    }
    // The same for two workers (two channels of this process, or the workers of two processes that
    // run side by side) through the kernel `pair`, which runs both in one call with the results of
    // `single` on each; where a buffer is missing (a call that would not run), each runs `single`
    // alone.
    void runStagePair(W* a, W* b, const ZOFRAKernelDescriptor* single, const ZOFRAKernelDescriptor* pair) {
        CZOFRAContext* c = this->m_context;
        const ZOFRABufferHandle outA = a->newOutput(0), outB = b->newOutput(0);
        const ZOFRABufferHandle inA = a->input(0), inB = b->input(0);
        if (a->m_blockFrames == b->m_blockFrames && c->holdsData(outA) && c->holdsData(outB) &&
            c->holdsData(inA) && c->holdsData(inB) && c->holdsData(a->m_state) && c->holdsData(b->m_state)) {
            c->issueCall(pair, a->m_blockFrames, outA, a->m_state, inA, outB, b->m_state, inB);
            return;
        }
        c->issueCall(single, a->m_blockFrames, outA, a->m_state, inA);
        c->issueCall(single, b->m_blockFrames, outB, b->m_state, inB);
    }
};

} // namespace mqd
