/*
 * Builds packed spectra and inverse samples in long double, then measures how far another
 * transform's output lies from them. Both directions work on a full complex array. The forward one
 * sums the DFT directly for short inputs, independently of refFft, and both hand longer lengths to
 * refFft, which works in place.
 */
#include "dsp/FftReferenceSupport.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

namespace dsptest {

namespace {

using cld = std::complex<long double>;
const long double kPi = 3.141592653589793238462643383279502884L;

// Iterative radix-2 FFT in long double; sign -1 forward, +1 inverse (unscaled). The butterflies
// work on the real and imaginary parts directly: the complex class's operators are calls of their
// own in the sanitizer build and made this reference slower than the transforms it checks.
void refFft(std::vector<cld>& v, int sign) {
    // The length must be a power of two: the index reversal halves n and the passes double len up
    // to it.
    const size_t n = v.size();
    long double* a = reinterpret_cast<long double*>(v.data()); // re, im of each point in turn
    // Bit-reversed order, with j counting from its top bit: 4, 2, 6, 1, 5, 3, 7 for n = 8. The
    // test i < j swaps each pair once, as a second swap would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(a[2 * i], a[2 * j]);
            std::swap(a[2 * i + 1], a[2 * j + 1]);
        }
    }
    std::vector<long double> w(n + 2); // cos, sin of each twiddle
    for (size_t k = 0; k < n / 2; ++k) {
        const long double ang = sign * 2 * kPi * (long double)k / (long double)n;
        w[2 * k] = cosl(ang);
        w[2 * k + 1] = sinl(ang);
    }
    const long double* tw = w.data();
    for (size_t len = 2; len <= n; len <<= 1) {
        // One table serves all passes: n = 8 and len = 4 give step 2, so k = 1 reads entry 2, a
        // quarter turn.
        const size_t step = n / len, half = len / 2;
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < half; ++k) {
                long double* lo = a + 2 * (i + k);
                long double* hi = a + 2 * (i + k + half);
                const long double wr = tw[2 * k * step], wi = tw[2 * k * step + 1];
                const long double tr = wr * hi[0] - wi * hi[1], ti = wr * hi[1] + wi * hi[0];
                hi[0] = lo[0] - tr;
                hi[1] = lo[1] - ti;
                lo[0] += tr;
                lo[1] += ti;
            }
    }
}

} // namespace

std::vector<long double> refPacked(const std::vector<double>& x) {
    const size_t N = x.size();
    std::vector<cld> X(N);
    if (N <= 1024) {
        for (size_t k = 0; k < N; ++k) {
            cld s = 0;
            for (size_t n = 0; n < N; ++n) {
                // Reducing k * n modulo N keeps the angle below one turn: 3 * 5 with N = 8 gives
                // 7.
                const long double ang = -2 * kPi * (long double)((k * n) % N) / (long double)N;
                s += (long double)x[n] * cld(cosl(ang), sinl(ang));
            }
            X[k] = s;
        }
    } else {
        for (size_t n = 0; n < N; ++n)
            X[n] = x[n];
        refFft(X, -1);
    }
    std::vector<long double> p(N);
    p[0] = X[0].real();
    // Real input leaves bins 0 and N / 2 without an imaginary part, so they share the first two
    // slots.
    if (N > 1) p[1] = X[N / 2].real();
    for (size_t k = 1; k < N / 2; ++k) {
        p[2 * k] = X[k].real();
        p[2 * k + 1] = X[k].imag();
    }
    return p;
}

std::vector<long double> refInverse(const std::vector<double>& p) {
    const size_t N = p.size();
    std::vector<cld> X(N);
    X[0] = p[0];
    if (N == 1) return {(long double)p[0]};
    X[N / 2] = p[1];
    for (size_t k = 1; k < N / 2; ++k) {
        X[k] = cld(p[2 * k], p[2 * k + 1]);
        // Conjugate symmetry makes the inverse real, so only real parts are kept below.
        X[N - k] = std::conj(X[k]);
    }
    refFft(X, +1);
    std::vector<long double> x(N);
    for (size_t n = 0; n < N; ++n)
        x[n] = X[n].real();
    return x;
}

long double maxError(const double* got, const std::vector<long double>& want) {
    long double e = 0;
    for (size_t i = 0; i < want.size(); ++i)
        e = std::max(e, fabsl((long double)got[i] - want[i]));
    return e;
}

long double maxAbs(const std::vector<long double>& v) {
    long double peak = 0;
    for (long double x : v)
        peak = std::max(peak, fabsl(x));
    return peak;
}

} // namespace dsptest
