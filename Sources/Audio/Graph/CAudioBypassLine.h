// A delay line for one channel, made of pooled kernel buffers of 1024 frames. A change of delay
// while audio runs cross-fades from the old delay to the new one with a raised-cosine curve;
// slots never written read as the fill value, or as the first sample seen when the line fills
// with the last value. Used by the process base to line up inputs of different latency and by
// modules for their own delays.
#pragma once

#include <cstdint>

#include "Core/CBlockAllocator.h"

#include "Core/CArray.h"
#include "kernels/ZOFRAKernelCall.h"

class CZOFRAContext;

namespace mqd {

class CAudioBypassLine : public CBlockAllocated {
public:
    static constexpr int32_t kSlotFrames = 1024;
    static constexpr int32_t kFadeFrames = 512;
    static constexpr int32_t kChunkFrames = 256;

    explicit CAudioBypassLine(CZOFRAContext* context);
    ~CAudioBypassLine();
    CAudioBypassLine(const CAudioBypassLine&) = delete;
    CAudioBypassLine& operator=(const CAudioBypassLine&) = delete;

    // Rebuilds the ring with n slots, keeping the slots in ring order from the write slot.
    void setDelay(int32_t slotCount);
    // Writes `frames` of input into the line and the delayed signal into the output.
    void process(ZOFRABufferHandle input, ZOFRABufferHandle output, int32_t frames);
    // Asks for a new delay: taken at once while fresh, else by a cross-fade (a request during a
    // fade waits for its end; a later request replaces an earlier one).
    void requestDelay(int32_t delay);
    // Releases every slot buffer, rewinds and marks the line fresh; a pending delay is taken at
    // once and a cross-fade ends.
    void reset();
    // Copies the first frame of the input into the last-value buffer (fresh lines only).
    void captureLastValue(ZOFRABufferHandle input, int32_t frames);

    int32_t slotCount() const { return m_slots.count(); }
    int32_t delay() const { return m_delay; }
    bool isCrossFading() const { return m_crossFading != 0; }
    bool isFresh() const { return m_fresh != 0; }
    int32_t requestedDelay() const { return m_requestedDelay; }

    CZOFRAContext* m_context;
    double m_fillConstant = 0.0;
    ZOFRABufferHandle m_lastValue = ZOFRA_NO_BUFFER;
    uint8_t m_fillWithLast = 1;
    int32_t m_capacity = 0;
    int32_t m_minimumLength = 0;
    int32_t m_delay = 0;
    int32_t m_oldDelay = 0;
    int32_t m_requestedDelay = -1;
    uint8_t m_crossFading = 0;
    ZOFRABufferHandle m_fadeState = ZOFRA_NO_BUFFER;
    int32_t m_fadeLeft = 0;
    uint8_t m_fresh = 1;
    CArray<ZOFRABufferHandle, 8> m_slots;
    int32_t m_writeSlot = 0;
    int32_t m_writePos = 0;

private:
    int32_t slotsFor(int32_t delay) const;
    void startFade(int32_t newDelay);
    // The slot a delay reads from (filled when it has no buffer yet) and the position in it.
    ZOFRABufferHandle readPoint(int32_t delay, int32_t& framesToSlotEnd);
};

} // namespace mqd
