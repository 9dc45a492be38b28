// The baseline set of the compressor's block passes and the choice of the active set.

#include "kernels/ZOFRACompressorBlocks.h"

#include "fft/FftEngine.h"
#include "kernels/ZOFRACompressorPasses.h"

#include <atomic>

// Defined in ZOFRACompressorBlocksAvx.cpp.
extern const ZOFRABrakkBlocks kZOFRABrakkBlocksAvx;

namespace {
constexpr ZOFRABrakkBlocks kBaseline = ZOFRABrakkPasses<ZOFRAVecSse2>::table();
std::atomic<int32_t> gForcedLevel{-1};
} // namespace

const ZOFRABrakkBlocks& ZOFRABrakkBlocksOfLevel(int32_t level) {
    return level == 5 ? kZOFRABrakkBlocksAvx : kBaseline;
}

const ZOFRABrakkBlocks& ZOFRABrakkBlocksActive() {
    const int32_t forced = gForcedLevel.load(std::memory_order_relaxed);
    return ZOFRABrakkBlocksOfLevel(forced >= 0 ? forced : fftProcessorLevel());
}

bool ZOFRAWideFormsActive() {
    const int32_t forced = gForcedLevel.load(std::memory_order_relaxed);
    return (forced >= 0 ? forced : fftProcessorLevel()) == 5;
}

void ZOFRABrakkBlocksUseLevel(int32_t level) {
    gForcedLevel.store(level, std::memory_order_relaxed);
}
