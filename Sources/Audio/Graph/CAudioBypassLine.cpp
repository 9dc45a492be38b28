/*
 * Delays one channel by writing it into a ring of 1024-frame buffers and reading it back a given
 * distance behind the write position. Samples are not touched here: each step issues kernel calls
 * on the context. Slots get their buffers when first read or written, and a fade reads the ring at
 * the old and the new delay together. Capture of the last value has to come before the first
 * process call, which ends the fresh state.
 */
#include "Audio/Graph/CAudioBypassLine.h"

#include <algorithm>

#include "Core/CBlockAllocator.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

CAudioBypassLine::CAudioBypassLine(CZOFRAContext* context) : m_context(context) {
    m_lastValue = m_context->takeRecord(8);
    m_context->issueCall(&zofra::fill0, 1, m_lastValue);
}

CAudioBypassLine::~CAudioBypassLine() {
    for (ZOFRABufferHandle h : m_slots)
        if (h != ZOFRA_NO_BUFFER) m_context->releaseBuffer(h);
    if (m_fadeState != ZOFRA_NO_BUFFER) m_context->releaseBuffer(m_fadeState);
    if (m_lastValue != ZOFRA_NO_BUFFER) m_context->releaseBuffer(m_lastValue);
}

// The ring has to hold the delay plus one chunk, since process issues the write before the read
// and would otherwise overwrite frames still to be read. A delay of 767 gives 1023 / 1024 + 1 = 1
// slot, 768 gives 2.
int32_t CAudioBypassLine::slotsFor(int32_t delay) const {
    return std::max(delay + kChunkFrames, m_minimumLength) / kSlotFrames + 1;
}

void CAudioBypassLine::setDelay(int32_t slotCount) {
    if (slotCount < 1) slotCount = 1;
    const int32_t old = m_slots.count();
    CArray<ZOFRABufferHandle, 8> rebuilt;
    rebuilt.reserve(slotCount);
    // The write slot becomes slot 0, while m_writePos stays valid because it counts within the
    // slot. With no slots yet, i < old fails first and keeps % old from dividing by zero.
    for (int32_t i = 0; i < slotCount; i++)
        rebuilt.append(i < old ? m_slots[(m_writeSlot + i) % old] : ZOFRA_NO_BUFFER);
    for (int32_t i = slotCount; i < old; i++) {
        ZOFRABufferHandle h = m_slots[(m_writeSlot + i) % old];
        if (h != ZOFRA_NO_BUFFER) m_context->releaseBuffer(h);
    }
    m_slots = rebuilt;
    m_capacity = slotCount * kSlotFrames;
    m_writeSlot = 0;
}

void CAudioBypassLine::startFade(int32_t newDelay) {
    m_oldDelay = m_delay;
    m_delay = newDelay;
    m_requestedDelay = -1;
    m_crossFading = 1;
    const int32_t n = slotsFor(newDelay);
    // Grows but does not shrink: the old delay is still read until the fade ends.
    if (m_slots.count() < n) setDelay(n);
    m_fadeLeft = kFadeFrames;
    if (m_fadeState != ZOFRA_NO_BUFFER) m_context->releaseBuffer(m_fadeState);
    m_fadeState = m_context->takeRecord(int32_t(sizeof(ZOFRAFadeState)));
    m_context->issueCallWithConstant(&zofra::xfadei, kFadeFrames, 0.0, m_fadeState);
}

void CAudioBypassLine::requestDelay(int32_t delay) {
    if (delay < 0) delay = 0;
    if (m_crossFading) {
        // Asking for the delay already being faded to cancels a waiting request.
        m_requestedDelay = delay == m_delay ? -1 : delay;
        return;
    }
    if (delay == m_delay) return;
    // Nothing has been written yet, so there is no signal to fade from and the ring may also
    // shrink.
    if (m_fresh) {
        m_delay = delay;
        const int32_t n = slotsFor(delay);
        if (n != m_slots.count()) setDelay(n);
        return;
    }
    startFade(delay);
}

void CAudioBypassLine::reset() {
    for (ZOFRABufferHandle& h : m_slots) {
        if (h != ZOFRA_NO_BUFFER) m_context->releaseBuffer(h);
        h = ZOFRA_NO_BUFFER;
    }
    m_writeSlot = 0;
    m_writePos = 0;
    m_fresh = 1;
    if (m_crossFading) {
        if (m_requestedDelay >= 0) {
            m_delay = m_requestedDelay;
            m_requestedDelay = -1;
            const int32_t n = slotsFor(m_delay);
            if (n != m_slots.count()) setDelay(n);
        }
        m_crossFading = 0;
    }
}

void CAudioBypassLine::captureLastValue(ZOFRABufferHandle input, int32_t frames) {
    if (!m_fresh || !m_fillWithLast || frames <= 0) return;
    m_context->issueCall(&zofra::copy, 1, m_lastValue, input);
}

ZOFRABufferHandle CAudioBypassLine::readPoint(int32_t delay, int32_t& framesToSlotEnd) {
    const int32_t capacity = m_slots.count() * kSlotFrames;
    // Adding capacity keeps the sum from going negative. With 2 slots, write slot 0, write
    // position 100 and delay 300, pos is 1848: slot 1, offset 824, 200 frames to its end.
    int32_t pos = (m_writePos + kSlotFrames * m_writeSlot + capacity - delay % capacity) % capacity;
    const int32_t slot = pos / kSlotFrames;
    const int32_t offset = pos % kSlotFrames;
    ZOFRABufferHandle& h = m_slots[slot];
    if (h == ZOFRA_NO_BUFFER) {
        h = m_context->newBuffer(kSlotFrames * 8);
        if (m_fillWithLast)
            m_context->issueCall(&zofra::filld, kSlotFrames, h, m_lastValue);
        else
            m_context->issueCallWithConstant(&zofra::fillc, kSlotFrames, m_fillConstant, h);
    }
    framesToSlotEnd = kSlotFrames - offset;
    return ZOFRAHandleAdvance(h, offset);
}

void CAudioBypassLine::process(ZOFRABufferHandle input, ZOFRABufferHandle output, int32_t frames) {
    m_context->vetoPlan(); // its write position and fade move from block to block
    if (frames <= 0) return;
    if (m_slots.isEmpty()) setDelay(slotsFor(m_delay));
    int32_t done = 0;
    while (done < frames) {
        // A chunk stays inside one slot for the write and for each read, so every kernel call gets
        // contiguous frames.
        int32_t chunk = std::min({frames - done, kChunkFrames, kSlotFrames - m_writePos});
        int32_t toEnd = 0;
        const ZOFRABufferHandle readNew = readPoint(m_delay, toEnd);
        chunk = std::min(chunk, toEnd);
        ZOFRABufferHandle readOld = ZOFRA_NO_BUFFER;
        if (m_crossFading) {
            readOld = readPoint(m_oldDelay, toEnd);
            // Stopping at m_fadeLeft makes the fade end exactly on a chunk boundary.
            chunk = std::min({chunk, toEnd, m_fadeLeft});
        }
        ZOFRABufferHandle& w = m_slots[m_writeSlot];
        if (w == ZOFRA_NO_BUFFER) w = m_context->newBuffer(kSlotFrames * 8);
        // Issued after readPoint has filled an empty slot, so the fill cannot cover new frames,
        // and before the read, so a delay of 0 returns this chunk's input.
        m_context->issueCall(&zofra::copy, chunk, ZOFRAHandleAdvance(w, m_writePos),
                             ZOFRAHandleAdvance(input, done));
        const ZOFRABufferHandle out = ZOFRAHandleAdvance(output, done);
        if (!m_crossFading) {
            m_context->issueCall(&zofra::copy, chunk, out, readNew);
        } else {
            m_context->issueCall(&zofra::xfade, chunk, out, m_fadeState, readNew, readOld);
            // A waiting request starts the next fade from the delay just reached. That may rebuild
            // the ring, so w must not be used after this point, and the advance below takes the
            // slot count anew.
            if (m_fadeLeft == chunk) {
                if (m_requestedDelay < 0)
                    m_crossFading = 0;
                else
                    startFade(m_requestedDelay);
            } else {
                m_fadeLeft -= chunk;
            }
        }
        done += chunk;
        m_writePos += chunk;
        if (m_writePos >= kSlotFrames) {
            m_writePos = 0;
            m_writeSlot = (m_writeSlot + 1) % m_slots.count();
        }
        m_fresh = 0;
    }
}

} // namespace mqd
