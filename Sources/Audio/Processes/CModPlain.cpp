/*
 * Manages the noise generator's state record, publishes output layouts and reads stored parameter
 * values. A noise state must be seeded before noise is requested, since seeding supplies both the
 * context and the record that the kernel call uses.
 */
#include "Audio/Processes/CModPlain.h"

#include <cstring>

#include "Audio/Env/CAudioEnv.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

void CModNoiseState::seed(CZOFRAContext* context) {
    // Runs before m_context is replaced, so an earlier record goes back to the context that issued
    // it.
    release();
    m_context = context;
    m_handle = context->takeRecord(8);
    if (unsigned char* d = context->bufferData(m_handle)) {
        const uint32_t s = uint32_t(CAudioEnv::nextNoiseSeed());
        std::memcpy(d, &s, sizeof s);
    }
}

void CModNoiseState::release() {
    if (m_handle != ZOFRA_NO_BUFFER && m_context) m_context->releaseBuffer(m_handle);
    // Clearing the handle makes a second release, such as the destructor's, do nothing.
    m_handle = ZOFRA_NO_BUFFER;
}

ZOFRABufferHandle CModNoiseState::noise(int32_t frames) {
    const ZOFRABufferHandle h = m_context->newBuffer(int64_t(frames) * 8);
    m_context->issueCall(&zofra::denormn, frames, h, m_handle);
    return h;
}

uint32_t CModNoiseState::state() const {
    uint32_t s = 0;
    if (const unsigned char* d = m_context ? m_context->bufferData(m_handle) : nullptr)
        std::memcpy(&s, d, sizeof s);
    return s;
}

void CModPlainBase::publishLayout(const CAudioChannelInfo* channels, int32_t count, double rate) {
    m_outputSampleRate = rate;
    setOutputChannels(channels, count);
    publishOutputs();
}

bool CModPlainBase::storedElement(const CAudioParamBinding* b, int32_t e, double* out) {
    if (b == nullptr) return false;
    const CAudioParamStorage& s = b->storage;
    if (s.groupCount() < 1 || e < 0 || e >= s.elementCount(0) || s.groupValues(0) == nullptr) return false;
    // Values are spaced by element size, and a size of 0 counts as 1: with size 2, element 3 is
    // read from index 6.
    const int32_t es = s.format().elementSize > 0 ? s.format().elementSize : 1;
    *out = s.groupValues(0)[int64_t(e) * es];
    return true;
}

} // namespace mqd
