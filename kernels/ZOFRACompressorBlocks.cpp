// The baseline set of the compressor's block passes and the choice of the active set.

#include "kernels/ZOFRACompressorBlocks.h"

#include "fft/FftEngine.h"
#include "kernels/ZOFRACompressorPasses.h"

// Defined in ZOFRACompressorBlocksAvx.cpp.
extern const ZOFRABrakkBlocks kZOFRABrakkBlocksAvx;

namespace {
constexpr ZOFRABrakkBlocks kBaseline = ZOFRABrakkPasses<ZOFRAVecSse2>::table();
} // namespace

const ZOFRABrakkBlocks& ZOFRABrakkBlocksOfLevel(int32_t level) {
    return level == 5 ? kZOFRABrakkBlocksAvx : kBaseline;
}

const ZOFRABrakkBlocks& ZOFRABrakkBlocksActive() {
    return ZOFRABrakkBlocksOfLevel(fftProcessorLevel());
}
