// The baseline set of the compressor's block passes and the choice of the active set.

#include "kernels/ZOFRACompressorBlocks.h"

#include "fft/FftEngine.h"
#include "kernels/ZOFRACompressorPasses.h"

std::atomic<int32_t> g_zofraForcedLevel{-1};

// The AVX set is defined in ZOFRACompressorBlocksAvx.cpp.
const ZOFRABrakkBlocks kZOFRABrakkBlocksBaseline = ZOFRABrakkPasses<ZOFRAVecSse2>::table();

void ZOFRABrakkBlocksUseLevel(int32_t level) {
    g_zofraForcedLevel.store(level, std::memory_order_relaxed);
}
