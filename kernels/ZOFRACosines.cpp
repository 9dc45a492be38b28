// Cosines with the very bits of the C library's std::cos, computed together and five to six times
// faster with AVX (three times in the baseline set) for the small arguments the compressor's
// smoother tables are made of: a few hundred at every new attack or release time, often in the
// processing call.
//
// For 2^-27 <= |x| <= 0.5 the cosine is 1 - x^2/2 + x^4/24 - ... : x^2 is taken exactly as a pair
// of doubles (Veltkamp's split), 1 - x^2/2 with its rounding error (exact, as 1 >= x^2/2), and the
// rest of the series to x^16 in plain double arithmetic, two terms at a time. Its rounding errors
// stay below 0.27 x^4 units in the last place of the result (measured against a quadruple-precision
// cosine on 100 million arguments over every scale of x, with a floor below 1e-10 units for the
// smallest). The sum is then rounded once; what that rounding left, computed exactly but for that
// error, says how far the true cosine lies from the half-way point between two doubles. The
// library's cosine is within 0.51 of a unit over this range (its own stated bound), so wherever the
// true value is more than 0.0151 + 0.3 x^4 of a unit away from a half-way point, both round to the
// same double. Below 2^-27 both give 1. The other arguments (about one in forty of the small ones,
// all outside the range, non-finite ones) are left to the library. The series runs in the block
// passes of the processor level.
#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRAKernels.h"

#include <algorithm>
#include <bit>
#include <cstring>

void ZOFRACosines(double* out, const double* x, int32_t n) {
    const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksActive();
    constexpr int32_t kChunk = 128;
    double args[kChunk];
    uint64_t left[kChunk / 64];
    for (int32_t at = 0; at < n; at += kChunk) {
        const int32_t m = std::min(kChunk, n - at);
        std::memcpy(args, x + at, sizeof(double) * static_cast<size_t>(m)); // out may be x
        blocks.cosineSeries(out + at, args, m, left);
        for (int32_t k = 0; k < (m + 63) / 64; ++k) {
            for (uint64_t bits = left[k]; bits != 0; bits &= bits - 1) {
                const int32_t i = 64 * k + std::countr_zero(bits);
                out[at + i] = std::cos(args[i]);
            }
        }
    }
}
