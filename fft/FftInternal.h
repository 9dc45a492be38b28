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

// ---- complex transforms (forward direction; the inverse runs them between two conjugations) -----

void fftComplexForward32(const double* src, double* dst);
void fftComplexForward32Scaled(const double* src, double* dst, double scale);
void fftComplexInverse32(const double* src, double* dst);
void fftComplexInverse32Scaled(const double* src, double* dst, double scale);
void fftComplexForward(const double* src, double* dst, int32_t M, const double* passTwiddles,
                       const int32_t* bitReverseTable, double* work);
void fftComplexInverse(const double* src, double* dst, int32_t M, const double* passTwiddles,
                       const int32_t* bitReverseTable, double* work);
void fftComplexForwardBlocked(const FftRealSpec* fftSetup, const double* src, double* dst, int32_t m,
                              double* work);
void fftComplexInverseBlocked(const FftRealSpec* fftSetup, const double* src, double* dst, int32_t m,
                              double* work);
void fftComplexForwardLeaf(double* block, int32_t C, const double* passTwiddles);
void fftBitReverseInPlace(double* data, int32_t M, const int32_t* bitReverseTable);
void fftTilePermute(double* tile, int32_t count, const int32_t* swapList);
// Outer passes of the blocked transform on a strip of `groups` groups of radix * width values; the
// radix-4 pass with one group is the last pass, with half tables.
void fftColumnPassRadix8(double* strip, int64_t width, int64_t groups, const double* table);
void fftColumnPassRadix4(double* strip, int64_t width, int64_t groups, const double* table);
void fftGatherRows(const double* src, double* dst, int64_t rowStride, int32_t rows, int32_t cols);
void fftScatterRows(double* dst, const double* src, int64_t rowStride, int32_t rows, int32_t cols,
                    int32_t mode);
void fftConjugate(double* data, int64_t complexCount);

// ---- real stages --------------------------------------------------------------------------------

void fftRealForwardPost(double* data, int32_t M, const double* table);
void fftRealInversePre(const double* src, double* dst, int32_t M, const double* table);
int32_t fftRealForwardCore(const double* src, double* dst, const FftRealSpec* fftSetup, uint8_t* work);
int32_t fftRealInverseCore(const double* src, double* dst, const FftRealSpec* fftSetup, uint8_t* work);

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
