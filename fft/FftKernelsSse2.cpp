// The hot loops of the FFT engine for processor level 0: SSE2, two positions per vector.

#include "fft/FftInternal.h"

#include <emmintrin.h>

namespace {

// Supplies the two-lane SSE2 operations from which FftPasses.h, included below, builds the level-0
// loops. Loads separate complex values into one register of real parts and one of imaginary parts,
// the passes compute on those, and the stores recombine them. Vec must be defined before that
// include.
struct Vec {
    using T = __m128d;
    // With two lanes, l >> 1 in firstPassReversed is always 0, so a step takes groups g0 and g0 +
    // G/2.
    static constexpr int W = 2;
    static T add(T a, T b) { return _mm_add_pd(a, b); }
    static T sub(T a, T b) { return _mm_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm_mul_pd(a, b); }
    static T set1(double v) { return _mm_set1_pd(v); }
    static T zero() { return _mm_setzero_pd(); }
    // The stride goes unused because one split pair already fills both lanes.
    static void loadSplit(const double* p, int64_t, T& re, T& im) {
        re = _mm_loadu_pd(p);
        im = _mm_loadu_pd(p + 2);
    }
    // At this width the split layout is the split-pair layout of the tables.
    static void loadNative(const double* p, T& re, T& im) {
        re = _mm_loadu_pd(p);
        im = _mm_loadu_pd(p + 2);
    }
    static void storeNative(double* p, T re, T im) {
        _mm_storeu_pd(p, re);
        _mm_storeu_pd(p + 2, im);
    }
    static void loadLanes(const double* const* addr, T& re, T& im) {
        const T a = _mm_loadu_pd(addr[0]), b = _mm_loadu_pd(addr[1]);
        re = _mm_unpacklo_pd(a, b);
        im = _mm_unpackhi_pd(a, b);
    }
    static void storeLanes(double* const* addr, T re, T im) {
        _mm_storeu_pd(addr[0], _mm_unpacklo_pd(re, im));
        _mm_storeu_pd(addr[1], _mm_unpackhi_pd(re, im));
    }
    static void loadRun(const double* p, T& re, T& im) {
        const T a = _mm_loadu_pd(p), b = _mm_loadu_pd(p + 2);
        re = _mm_unpacklo_pd(a, b);
        im = _mm_unpackhi_pd(a, b);
    }
    static void storeRun(double* p, T re, T im) {
        _mm_storeu_pd(p, _mm_unpacklo_pd(re, im));
        _mm_storeu_pd(p + 2, _mm_unpackhi_pd(re, im));
    }
    // Lane 0 takes the value at p + 2, so in forwardPost lane l holds the mirror of bin k + l.
    static void loadRunReversed(const double* p, T& re, T& im) {
        const T a = _mm_loadu_pd(p + 2), b = _mm_loadu_pd(p);
        re = _mm_unpacklo_pd(a, b);
        im = _mm_unpackhi_pd(a, b);
    }
    static void storeRunReversed(double* p, T re, T im) {
        _mm_storeu_pd(p + 2, _mm_unpacklo_pd(re, im));
        _mm_storeu_pd(p, _mm_unpackhi_pd(re, im));
    }
    // A 2 x 2 transpose: re[0] = (a0, b0) and re[1] = (a1, b1) put a0, a1 at addr[0] and b0, b1 at
    // addr[1].
    static void storeTransposed(double* const* addr, const T* re, const T* im) {
        _mm_storeu_pd(addr[0], _mm_unpacklo_pd(re[0], re[1]));
        _mm_storeu_pd(addr[0] + 2, _mm_unpacklo_pd(im[0], im[1]));
        _mm_storeu_pd(addr[1], _mm_unpackhi_pd(re[0], re[1]));
        _mm_storeu_pd(addr[1] + 2, _mm_unpackhi_pd(im[0], im[1]));
    }
};

} // namespace

#include "fft/FftPasses.h"

// The extern declaration in FftInternal.h gives this const external linkage; kKernelSet itself is
// local to each including source.
const FftKernelSet fftKernelsL0 = kKernelSet;
