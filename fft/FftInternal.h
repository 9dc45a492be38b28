// Internal routines of the FFT engine shared between its source files. Not for callers outside fft/.
#pragma once

#include "fft/FftEngine.h"

#include <cstddef>
#include <cstdint>

// ---- processor identification -------------------------------------------------------------------

// Where the engine runs the identification instruction for register queries and the cache-size
// query. The default is the platform layer's cpuid; tests install a fake processor. cpuid returns
// false when the processor has no such leaf. The feature mask and the vendor come from the
// platform layer's processor features (which tests can replace with a made-up set).
struct FftCpuIdSource {
    bool (*cpuid)(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]);
};

// Installs a source (null restores the platform's) and forgets the cached mask and cache size.
void fftSetCpuIdSource(const FftCpuIdSource* source);
// Forgets the cached feature mask and cache size, so that the next query asks again.
void fftForgetProcessorState();
// Whether the processor's vendor string is "GenuineIntel".
bool fftVendorIsGenuineIntel();

// Level and status for a feature mask: the first matching row of the level table; 36 when no level
// above 0 applies, 20 when the vendor is not "GenuineIntel" (the level stays).
int32_t fftLevelFromFeatures(uint64_t mask, bool genuineIntel, int32_t* level);

// Cache size from the leaf-2 descriptor registers (EAX, EBX, ECX, EDX): status 0 and the size, or 37.
int32_t fftCacheSizeFromDescriptors(const uint32_t regs[4], int32_t* size);

// ---- memory and fills ---------------------------------------------------------------------------

void* fftAllocBuffer(int64_t bytes);
void fftFreeBuffer(void* block);
void fftZeroBytes(void* p, int64_t bytes);
int32_t fftZeroBytesChecked(void* p, int64_t bytes);
int32_t fftZeroDoubles(double* data, int64_t count);
int32_t fftScaleVector(double scale, double* data, int64_t count);
void fftScaleArray(double scale, double* data, int64_t count);

inline uint8_t* fftAlign32(void* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31));
}

// The work area of a transform that needs `bytes` of it (none for 0): the caller's block aligned to
// 32 bytes, or without one a fresh block, which `allocated` receives for the caller to free with
// fftFreeBuffer. False when that allocation fails.
inline bool fftTakeWorkArea(int64_t bytes, uint8_t* work, double*& buffer, uint8_t*& allocated) {
    if (bytes <= 0) return true;
    if (work) {
        buffer = reinterpret_cast<double*>(fftAlign32(work));
        return true;
    }
    allocated = static_cast<uint8_t*>(fftAllocBuffer(bytes));
    if (!allocated) return false;
    buffer = reinterpret_cast<double*>(allocated);
    return true;
}

// ---- tables -------------------------------------------------------------------------------------

extern const double kFftBuiltinSine[257]; // quarter wave of 1024 steps

// Outer exponent n(k) and block exponent g(k) of the blocked plan for a complex exponent k >= 15.
int32_t fftOuterExponent(int32_t k);
int32_t fftBlockExponent(int32_t k);

// cos(2 pi x / L) and -sin(2 pi x / L) from a quarter-wave table of order b (0 <= x < L, L <= 2^b).
void fftTwiddle(const double* sine, int32_t sineOrder, int64_t L, int64_t x, double* c, double* ns);

uint8_t* fftBuildSineTable(int32_t order, uint8_t* dst);
uint8_t* fftBuildBitReverseTable(int32_t m, uint8_t* dst);
uint8_t* fftBuildBlockBitReverseTable(int32_t m, int32_t tileBits, uint8_t* dst);
uint8_t* fftBuildTileSwapList(int32_t bits, uint8_t* dst);
uint8_t* fftBuildPassTwiddles(int32_t m, const double* sine, int32_t sineOrder, uint8_t* dst);
uint8_t* fftBuildBlockedPlan(FftRealSpec* fftSetup, int32_t m, const double* sine, int32_t sineOrder,
                             uint8_t* dst);
uint8_t* fftBuildBlockedLevel(FftRealSpec* fftSetup, int32_t k, const double* sine, int32_t sineOrder,
                              int32_t depth, uint8_t* dst);
uint8_t* fftBuildForwardPostTable(int32_t order, const double* sine, int32_t sineOrder, uint8_t* dst);
uint8_t* fftBuildInversePreTable(int32_t order, const double* sine, int32_t sineOrder, uint8_t* dst);

// Radices of the passes of a complex transform of 2^m points (m <= 14); returns the pass count.
int32_t fftPassPlan(int32_t m, int32_t radices[8]);
// Radices of the outer passes over 2^n rows (n = 4, 6 or 8); returns the pass count.
int32_t fftOuterPlan(int32_t n, int32_t radices[4]);

// cos(2 pi x / 32) and -sin(2 pi x / 32) from the constants of the 32-point DFT, for the constant
// tables of the 32-point kernel and the direct kernels (evaluated at compile time only).
inline constexpr double kFftCos32[9] = {1.0,
                                        0.9807852804032304,
                                        0.9238795325112867,
                                        0.8314696123025452,
                                        0.70710678118654757,
                                        0.5555702330196022,
                                        0.3826834323650898,
                                        0.19509032201612825,
                                        0.0};
consteval double fftCos32(int x) {
    x &= 31;
    if (x <= 8) return kFftCos32[x];
    if (x <= 16) return 0.0 - kFftCos32[16 - x];
    if (x <= 24) return 0.0 - kFftCos32[x - 16];
    return kFftCos32[32 - x];
}
consteval double fftMinusSin32(int x) {
    return fftCos32(x + 8); // -sin t = cos(t + pi/2)
}

// ---- hot loops, one set per processor level -------------------------------------------------------

// The loops of the transforms, compiled once per level from the same source (FftPasses.h), so that
// every level gives the same bits. `inverse` non-zero runs the conjugate form of a routine.
struct FftKernelSet {
    // Complex transform of M = 2^m points (m = 5..14), interleaved natural order in and out: first
    // pass with the bit reversal from src into work, middle passes in work, last pass into dst.
    void (*complexTransform)(const double* src, double* dst, int32_t M, const double* passTwiddles,
                             const int32_t* bitReverseTable, double* work, int32_t inverse);
    // 32-point complex transform with its own constant tables, src and dst interleaved (may alias).
    void (*complex32)(const double* src, double* dst, int32_t inverse);
    // Leaf of the blocked transform: C points already bit-reversed, interleaved in, out in the split
    // layout of the level's vector width.
    void (*leaf)(double* block, int32_t C, const double* passTwiddles, int32_t inverse);
    // Outer pass of the blocked transform on a strip in that split layout (radix 4 with one group is
    // the last pass, with half tables).
    void (*columnPass)(double* strip, int64_t width, int64_t groups, const double* table, int32_t radix,
                       int32_t inverse);
    // Rows of a strip from the split layout back to interleaved rows of the data (cols values each).
    void (*interleaveRows)(double* dst, const double* src, int64_t rowStride, int32_t rows, int32_t cols);
    // Real post-processing (forward) and pre-processing (inverse) below 2^18 points.
    void (*forwardPost)(double* data, int32_t M, const double* table);
    void (*inversePre)(const double* src, double* dst, int32_t M, const double* table);
};
extern const FftKernelSet fftKernelsL0; // SSE2
extern const FftKernelSet fftKernelsL5; // AVX

// ---- complex transform orchestration and helpers -------------------------------------------------

void fftComplexBlocked(const FftKernelSet& kernels, const FftRealSpec* fftSetup, double* data, int32_t m,
                       double* work, bool inverse);
void fftBitReverseInPlace(double* data, int32_t M, const int32_t* bitReverseTable);
void fftTilePermute(double* tile, int32_t count, const int32_t* swapList);
void fftGatherRows(const double* src, double* dst, int64_t rowStride, int32_t rows, int32_t cols);
void fftScatterRows(double* dst, const double* src, int64_t rowStride, int32_t rows, int32_t cols);

// ---- real stages --------------------------------------------------------------------------------

// cos(theta_k) and -sin(theta_k) of the real stages from 2^18 points on: the complex product of fine
// entry j = 1..512 and coarse entry t of the factored table (k = 512 t + j).
inline void fftFactoredTwiddle(const double* table, int32_t k, double* c, double* ns) {
    const int32_t t = (k - 1) / 512;
    const int32_t j = k - 512 * t;
    const double* rec = table + ((j - 1) >> 1) * 4;
    const int32_t lane = (j - 1) & 1;
    const double cf = rec[lane], nsf = rec[2 + lane];
    const double* coarse = table + 1024 + 2 * t;
    const double ct = coarse[0], nst = coarse[1];
    *c = cf * ct - nsf * nst;
    *ns = nsf * ct + cf * nst;
}

// Post- and pre-processing from 2^18 points on (factored twiddles); below that the kernel set's.
void fftRealForwardPostLarge(double* data, int32_t M, const double* table);
void fftRealInversePreLarge(const double* src, double* dst, int32_t M, const double* table);
int32_t fftRealForwardWith(const FftKernelSet& kernels, const double* src, double* dst,
                           const FftRealSpec* fftSetup, uint8_t* work);
int32_t fftRealInverseWith(const FftKernelSet& kernels, const double* src, double* dst,
                           const FftRealSpec* fftSetup, uint8_t* work);

// Direct kernels of orders 0..5, indexed by order (the inverse uses the forward ones at orders 0, 1).
using FftSmallKernel = void (*)(const double* src, double* dst);
using FftSmallScaledKernel = void (*)(const double* src, double* dst, double scale);
extern const FftSmallKernel fftRealForwardSmall[6];
extern const FftSmallScaledKernel fftRealForwardSmallScaled[6];
// Inverse direct kernels of orders 2..5 (entries 0 and 1 are null).
extern const FftSmallKernel fftRealInverseSmall[6];
extern const FftSmallScaledKernel fftRealInverseSmallScaled[6];

// ---- level-0 variants of the entry points -------------------------------------------------------

int32_t fftComplexMultiplyL0(const double* src1, const double* src2, double* dst, int32_t n);
int32_t fftComplexMultiplyAddL0(const double* src1, const double* src2, double* dst, int32_t n);
int32_t fftRealForwardL0(double* data, const FftRealSpec* fftSetup, uint8_t* work);
int32_t fftRealInverseL0(double* data, const FftRealSpec* fftSetup, uint8_t* work);
int32_t fftPackedMultiplyL0(const double* src1, const double* src2, double* dst, int32_t n);
int32_t fftComplexSquareL0(double* data, int32_t n);
int32_t fftRealGetSizeL0(int32_t order, int32_t flag, int32_t hint, int32_t* specSize, int32_t* initSize,
                         int32_t* workSize);
int32_t fftRealInitL0(FftRealSpec** fftSetup, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                      uint8_t* initMem);

// Rows of the dispatch table, in the order of the entry points.
enum FftDispatchRow : int32_t {
    kFftRowComplexMultiply,
    kFftRowComplexMultiplyAdd,
    kFftRowRealForward,
    kFftRowRealInverse,
    kFftRowPackedMultiply,
    kFftRowComplexSquare,
    kFftRowRealGetSize,
    kFftRowRealInit,
    kFftRowCount
};
// The variant in a slot of the dispatch table (null for a row or level out of range).
const void* fftDispatchSlot(int32_t row, int32_t level);

// ---- level-5 (AVX) variants ----------------------------------------------------------------------

int32_t fftComplexMultiplyL5(const double* src1, const double* src2, double* dst, int32_t n);
int32_t fftComplexMultiplyAddL5(const double* src1, const double* src2, double* dst, int32_t n);
int32_t fftRealForwardL5(double* data, const FftRealSpec* fftSetup, uint8_t* work);
int32_t fftRealInverseL5(double* data, const FftRealSpec* fftSetup, uint8_t* work);
