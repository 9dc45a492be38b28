// Shared pieces of the plain modules (processes without workers that route, code or resample
// channels themselves): publishing an output layout, handing buffers on by reference or as owned
// buffers, reading per-channel parameter values, the anti-denormal noise state and the pass loop.
#pragma once

#include <cmath>
#include <cstdint>

#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "kernels/CZOFRAContext.h"

namespace mqd {

// Nearest integer, halves away from zero.
inline int32_t roundHalfAway(double v) {
    if (!(v == v)) return 0;
    if (v > 2.0e9) return 2000000000;
    if (v < -2.0e9) return -2000000000;
    return v >= 0.0 ? int32_t(std::floor(v + 0.5)) : -int32_t(std::floor(0.5 - v));
}

// A 4-byte buffer slot holding the 32-bit state of an anti-denormal noise generator, seeded from
// the library-wide seed counter.
class CModNoiseState {
public:
    ~CModNoiseState() { release(); }
    void seed(CZOFRAContext* context);
    void release();
    bool isSet() const { return m_handle != ZOFRA_NO_BUFFER; }
    // A fresh buffer of n noise samples (+-1e-11); the caller owns it.
    ZOFRABufferHandle noise(int32_t frames);
    uint32_t state() const;
    ZOFRABufferHandle handle() const { return m_handle; }

private:
    CZOFRAContext* m_context = nullptr;
    ZOFRABufferHandle m_handle = ZOFRA_NO_BUFFER;
};

class CModPlainBase : public CAudioProcessBase {
public:
    // The current channels of input port 0 (none before the first layout).
    int32_t inputCount() const { return m_input ? m_input->m_channelCount : 0; }
    const CAudioPortChannel& inputChannel(int32_t i) const { return m_input->m_channels[i]; }
    ZOFRABufferHandle inputBuffer(int32_t i) const {
        return m_input && m_input->m_slots[i] ? m_input->m_slots[i]->handle : ZOFRA_NO_BUFFER;
    }
    // A new output layout on every consumer link.
    void publishLayout(const CAudioChannelInfo* channels, int32_t count, double rate);
    // Hands an input's buffer on (one reference per consumer).
    void passOn(int32_t key, ZOFRABufferHandle handle, int32_t frames) { handOn(key, handle, frames); }
    // Hands a buffer this process made on and drops the process's own reference.
    void deliverOwned(int32_t key, ZOFRABufferHandle handle, int32_t frames) {
        handOn(key, handle, frames);
        m_context->releaseBuffer(handle);
    }
    ZOFRABufferHandle newFrames(int32_t frames) { return m_context->newBuffer(int64_t(frames) * 8); }
    // Element e of group 0, or the default row's entry e, else its entry 0; `fallback` without data.
    static double elementValue(const CAudioParamBinding* b, int32_t e, double fallback) {
        return readValue(b, 0, e, fallback);
    }
    // Element e of group 0 only when group 0 holds it (no default-row fallback).
    static bool storedElement(const CAudioParamBinding* b, int32_t e, double* out);
    // Runs `pass` for every pass of input, advancing time and inputs after each.
    template <class F> void runPasses(F&& pass) {
        for (;;) {
            if (!getInputFrameCountInline()) return;
            pass(m_blockFrames);
            m_runningTime += m_blockFrames / m_sampleRate;
            notePlanTime(m_blockFrames);
            if (advanceBuffersInline()) return;
        }
    }
    // The latency of the input channels: the largest one.
    int32_t inputLatency() const { return m_maxInputLatency; }
};

// The definition of a plain module whose process class is P.
template <class P> class CModPlainDef : public CAudioProcessDefBase {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new CModPlainDef<P>();
        o->setClassRecord(record);
        return o;
    }
    CAudioProcessBase* createProcess() override { return new P(); }
};

} // namespace mqd
