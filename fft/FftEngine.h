// The FFT engine: real transforms of 2^order doubles (order 0 to 28) into a packed spectrum and back,
// and element-wise spectrum products. Every operation takes plain pointers and counts and returns a
// 32-bit status: 0 success, positive values warnings, negative values errors.
//
// Packed real spectrum of N doubles: position 0 the DC value, position 1 the Nyquist value (both
// real), then the real and imaginary parts of bins 1 to N/2 - 1. The forward transform uses
// e^(-2 pi i k n / N), the inverse e^(+2 pi i k n / N); both are unscaled unless the set-up flag asks
// for 1/N or 1/sqrt(N).
//
// Usage: fftRealGetSize -> provide the three memory blocks -> fftRealInit -> fftRealForward /
// fftRealInverse with the record. The transforms never allocate when given a work buffer.
#pragma once

#include <atomic>
#include <cstdint>

// Status codes shared by the whole engine.
enum : int32_t {
    kFftOk = 0,
    kFftWarnNotGenuineIntel = 20, // level selection: vendor string is not "GenuineIntel"
    kFftWarnNoFeatures = 36,      // no feature above the baseline, or no processor identification
    kFftWarnNoCacheSize = 37,     // the cache size cannot be determined
    kFftErrSize = -6,             // a count is zero or negative
    kFftErrNullPtr = -8,          // a required pointer is null
    kFftErrMemAlloc = -9,         // no scratch memory was available
    kFftErrOrder = -15,           // the transform order is out of range
    kFftErrFlag = -16,            // the scaling flag is not 1, 2, 4 or 8
    kFftErrContext = -17,         // the record passed is not a real-FFT set-up record
};

// Scaling flags of fftRealGetSize / fftRealInit.
enum : int32_t {
    kFftScaleForward = 1, // forward result times 1/N
    kFftScaleInverse = 2, // inverse result times 1/N
    kFftScaleSqrt = 4,    // both directions times 1/sqrt(N)
    kFftNoScale = 8,      // no scaling
};

// Bits of the processor feature mask.
enum : uint64_t {
    kFftFeatureMMX = 0x1,
    kFftFeatureSSE = 0x2,
    kFftFeatureSSE2 = 0x4,
    kFftFeatureSSE3 = 0x8,
    kFftFeatureSSSE3 = 0x10,
    kFftFeatureMOVBE = 0x20,
    kFftFeatureSSE41 = 0x40,
    kFftFeatureSSE42 = 0x80,
    kFftFeatureAVX = 0x100,
    kFftFeatureAVXEnabled = 0x200,
    kFftFeatureAES = 0x400,
    kFftFeatureCLMUL = 0x800,
    kFftFeatureFamily11Ext = 0x1000,
};

// Set-up record of a real FFT, filled by fftRealInit inside the caller's record memory (specMem)
// (at its first 32-byte boundary). The tables it points to follow it in the same memory.
struct FftRealSpec {
    int32_t id;           // 9 = real-FFT set-up record
    int32_t order;        // 0..28
    int32_t scaleForward; // 1: the forward transform multiplies its result by scale
    int32_t scaleInverse; // 1: the inverse transform multiplies its result by scale
    double scale;         // 1/N (flags 1, 2), 1/sqrt(N) (flag 4), 0.0 (flag 8)
    int32_t hint;         // stored, never read
    int32_t workBytes;    // bytes of work buffer a transform needs; 0 = none
    int32_t reserved;
    int32_t reserved2;
    int32_t* bitReverseTable;
    double* passTwiddles;
    double* forwardPostTable;
    double* inversePreTable;
    double* outerTwiddles[3];
    int64_t reservedTail[5];
};
static_assert(sizeof(FftRealSpec) == 136, "the record occupies 136 bytes");

inline constexpr int32_t kFftRealSpecId = 9;

// Entry points. Each forwards to the variant of the selected processor level.
int32_t fftComplexMultiply(const double* src1, const double* src2, double* dst, int32_t n);
int32_t fftComplexMultiplyAdd(const double* src1, const double* src2, double* dst, int32_t n);
int32_t fftRealForward(double* data, const FftRealSpec* fftSetup, uint8_t* work);
int32_t fftRealInverse(double* data, const FftRealSpec* fftSetup, uint8_t* work);
int32_t fftPackedMultiply(const double* src1, const double* src2, double* dst, int32_t n);
int32_t fftComplexSquare(double* data, int32_t n);
int32_t fftRealGetSize(int32_t order, int32_t flag, int32_t hint, int32_t* specSize, int32_t* initSize,
                       int32_t* workSize);
int32_t fftRealInit(FftRealSpec** fftSetup, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                    uint8_t* initMem);

// Set-up records kept for the whole process, one an order: the tables of an order are a pure function
// of it, so they are computed once, where blocking is allowed, and records taken afterwards copy
// them. fftRealKeepSetup computes and publishes the unscaled record of the order unless it is kept
// already, and returns it (null for an order out of range or when memory cannot be had); it
// allocates from the C heap and must not run on a thread that processes audio. fftRealKeptSetup
// returns the published record or null, without waiting or allocating. A kept record is never
// changed or freed.
const FftRealSpec* fftRealKeepSetup(int32_t order);
const FftRealSpec* fftRealKeptSetup(int32_t order);
// As fftRealInit into specMem (specBytes long, at least the size fftRealGetSize gives), with the
// tables copied from the kept record of the order instead of computed: the record and its tables
// hold the same bits, and no init memory is needed. kFftErrContext when the order has no kept record (nothing
// is written then).
int32_t fftRealInitFromKept(FftRealSpec** fftSetup, int32_t order, int32_t flag, int32_t hint,
                            uint8_t* specMem, int32_t specBytes);

// Processor level (0..5) and its selection; run once at application start-up.
int32_t selectProcessorLevel();
// The level selectProcessorLevel chose, read inline: the kernels ask for it in every call that has
// a form of its own for a level.
extern std::atomic<int32_t> g_fftProcessorLevel;
inline int32_t fftProcessorLevel() {
    return g_fftProcessorLevel.load(std::memory_order_relaxed);
}

// Feature mask of the processor. registers (EAX, EBX, ECX, EDX) may be null; when given, the
// identification instruction is run into it too, with leaf/sub-leaf from words 0 and 2 when *mask
// holds the eight characters "getinfoa", else with leaf 1, sub-leaf 0.
int32_t getProcessorFeatures(uint64_t* mask, uint32_t* registers);
// Builds the mask once and caches it; returns 1 with the mask stored, 0 when unidentifiable.
int32_t detectProcessorFeatures(uint64_t* mask);

// Scratch memory aligned to 32 bytes from the standard allocator.
void* fftAlignedAlloc(int64_t size);
void fftAlignedFree(void* block);

// Size in bytes of the processor's largest data or unified cache (computed once, then cached).
int32_t queryLargestCacheSize(int32_t* size);
