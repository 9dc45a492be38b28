// The engine's entry points: each reads the processor level chosen at start-up and forwards its
// arguments to the variant of that level. Level 5 (AVX with the register state enabled by the
// operating system) has its own transforms and complex products; every other slot holds the portable
// level-0 variant. All variants give the same bits.

#include "fft/FftInternal.h"

#include <atomic>

// Calls go through a constant table of function pointers, indexed by operation and then by one
// process-wide atomic level. selectProcessorLevel writes that level and each entry point loads it
// afresh, so a new choice affects the calls that follow. The level starts at 0, so calls made
// before selection run the portable variants. The entry points check no arguments themselves and
// return the variant's status unchanged.
std::atomic<int32_t> g_fftProcessorLevel{0};

namespace {

using ComplexMultiplyFn = int32_t (*)(const double*, const double*, double*, int32_t);
using RealTransformFn = int32_t (*)(double*, const FftRealSpec*, uint8_t*);
using ComplexSquareFn = int32_t (*)(double*, int32_t);
using RealGetSizeFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*);
using RealInitFn = int32_t (*)(FftRealSpec**, int32_t, int32_t, int32_t, uint8_t*, uint8_t*);

// Both row macros spell out exactly this many entries; a larger value without wider macros would
// leave null pointers in the new slots.
constexpr int kLevels = 6;

// One row per operation, one slot per level 0..5.
struct DispatchTable {
    // The member order must match the rows of kTable, which is filled by position.
    // complexMultiply, complexMultiplyAdd and packedMultiply share a pointer type, so swapping
    // their rows would still compile.
    ComplexMultiplyFn complexMultiply[kLevels];
    ComplexMultiplyFn complexMultiplyAdd[kLevels];
    RealTransformFn realForward[kLevels];
    RealTransformFn realInverse[kLevels];
    ComplexMultiplyFn packedMultiply[kLevels];
    ComplexSquareFn complexSquare[kLevels];
    RealGetSizeFn realGetSize[kLevels];
    RealInitFn realInit[kLevels];
};

#define MQD_FFT_ROW(fn)                                                                                      \
    { fn, fn, fn, fn, fn, fn }
#define MQD_FFT_ROW_AVX(fn0, fn5)                                                                            \
    { fn0, fn0, fn0, fn0, fn0, fn5 }
const DispatchTable kTable = {
    MQD_FFT_ROW_AVX(fftComplexMultiplyL0, fftComplexMultiplyL5),
    MQD_FFT_ROW_AVX(fftComplexMultiplyAddL0, fftComplexMultiplyAddL5),
    MQD_FFT_ROW_AVX(fftRealForwardL0, fftRealForwardL5),
    MQD_FFT_ROW_AVX(fftRealInverseL0, fftRealInverseL5),
    MQD_FFT_ROW(fftPackedMultiplyL0),
    MQD_FFT_ROW(fftComplexSquareL0),
    MQD_FFT_ROW(fftRealGetSizeL0),
    MQD_FFT_ROW(fftRealInitL0),
};
#undef MQD_FFT_ROW_AVX
#undef MQD_FFT_ROW

inline int32_t level() {
    // The result indexes kTable without a range check, so the stored level must stay within 0..5.
    return fftProcessorLevel();
}

} // namespace

int32_t selectProcessorLevel() {
    uint64_t mask = 0;
    int32_t chosen = 0;
    int32_t status = getProcessorFeatures(&mask, nullptr);
    // A status other than kFftOk from the mask query skips this step and leaves chosen at 0.
    if (status == kFftOk) status = fftLevelFromFeatures(mask, fftVendorIsGenuineIntel(), &chosen);
    // Stored whatever the status, so a failed query also resets an earlier choice to level 0.
    // Relaxed order is enough because the level publishes no other data: kTable is constant.
    g_fftProcessorLevel.store(chosen, std::memory_order_relaxed);
    return status;
}

// Looks up the level passed in, not the selected one: kFftRowRealForward gives fftRealForwardL5 at
// level 5 but fftRealForwardL0 at level 2.
const void* fftDispatchSlot(int32_t row, int32_t level) {
    if (level < 0 || level >= kLevels) return nullptr;
    switch (row) {
    case kFftRowComplexMultiply:
        // The pointer has lost its signature; it can be compared as it is, but must be cast back
        // to the row's function type before a call.
        return reinterpret_cast<const void*>(kTable.complexMultiply[level]);
    case kFftRowComplexMultiplyAdd:
        return reinterpret_cast<const void*>(kTable.complexMultiplyAdd[level]);
    case kFftRowRealForward:
        return reinterpret_cast<const void*>(kTable.realForward[level]);
    case kFftRowRealInverse:
        return reinterpret_cast<const void*>(kTable.realInverse[level]);
    case kFftRowPackedMultiply:
        return reinterpret_cast<const void*>(kTable.packedMultiply[level]);
    case kFftRowComplexSquare:
        return reinterpret_cast<const void*>(kTable.complexSquare[level]);
    case kFftRowRealGetSize:
        return reinterpret_cast<const void*>(kTable.realGetSize[level]);
    case kFftRowRealInit:
        return reinterpret_cast<const void*>(kTable.realInit[level]);
    default:
        return nullptr;
    }
}

int32_t fftComplexMultiply(const double* src1, const double* src2, double* dst, int32_t n) {
    return kTable.complexMultiply[level()](src1, src2, dst, n);
}

int32_t fftComplexMultiplyAdd(const double* src1, const double* src2, double* dst, int32_t n) {
    return kTable.complexMultiplyAdd[level()](src1, src2, dst, n);
}

int32_t fftRealForward(double* data, const FftRealSpec* fftSetup, uint8_t* work) {
    return kTable.realForward[level()](data, fftSetup, work);
}

int32_t fftRealInverse(double* data, const FftRealSpec* fftSetup, uint8_t* work) {
    return kTable.realInverse[level()](data, fftSetup, work);
}

int32_t fftPackedMultiply(const double* src1, const double* src2, double* dst, int32_t n) {
    return kTable.packedMultiply[level()](src1, src2, dst, n);
}

int32_t fftComplexSquare(double* data, int32_t n) {
    return kTable.complexSquare[level()](data, n);
}

int32_t fftRealGetSize(int32_t order, int32_t flag, int32_t hint, int32_t* specSize, int32_t* initSize,
                       int32_t* workSize) {
    return kTable.realGetSize[level()](order, flag, hint, specSize, initSize, workSize);
}

// All six slots hold the same function, so the level does not affect which initializer fills the
// record.
int32_t fftRealInit(FftRealSpec** fftSetup, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                    uint8_t* initMem) {
    return kTable.realInit[level()](fftSetup, order, flag, hint, specMem, initMem);
}
