// Vector helpers for the block passes of the kernels: a two-lane SSE2 vector type and passes
// written once over any vector type with the same members (the AVX file supplies a four-lane one).
//
// Everything here has internal linkage (unnamed namespace), so a file compiled with other
// instruction-set flags gets its own copies and never shares one with the baseline build. The
// passes use only operations that round identically at every width (no fused multiply-add), so
// every vector type gives the same bits.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Two doubles per vector, baseline x86-64.
struct ZOFRAVecSse2 {
    using T = __m128d;
    static constexpr int W = 2;
    static T load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, T v) { _mm_storeu_pd(p, v); }
    static T set1(double v) { return _mm_set1_pd(v); }
    static T add(T a, T b) { return _mm_add_pd(a, b); }
    static T sub(T a, T b) { return _mm_sub_pd(a, b); }
    static T mul(T a, T b) { return _mm_mul_pd(a, b); }
    static T div(T a, T b) { return _mm_div_pd(a, b); }
    static T sqrt(T a) { return _mm_sqrt_pd(a); }
    static T min(T a, T b) { return _mm_min_pd(a, b); } // a < b ? a : b (b when unordered)
    static T max(T a, T b) { return _mm_max_pd(a, b); } // a > b ? a : b (b when unordered)
    static T bitAnd(T a, T b) { return _mm_and_pd(a, b); }
    static T bitAndNot(T a, T b) { return _mm_andnot_pd(a, b); } // ~a & b
    static T bitOr(T a, T b) { return _mm_or_pd(a, b); }
    static T less(T a, T b) { return _mm_cmplt_pd(a, b); }
    static T lessEqual(T a, T b) { return _mm_cmple_pd(a, b); }
    static T equal(T a, T b) { return _mm_cmpeq_pd(a, b); }
    static int mask(T m) { return _mm_movemask_pd(m); }
    // Four cascaded smoothers on a skewed schedule in two vectors, (y0, y1) and (y2, y3): one step
    // moves every stage towards its input (the new input for y0, the previous stage for the others).
    struct Pipe {
        __m128d lo, hi, cLo, cHi;
        Pipe(const double* y, const double* c)
            : lo(_mm_loadu_pd(y)), hi(_mm_loadu_pd(y + 2)), cLo(_mm_loadu_pd(c)), cHi(_mm_loadu_pd(c + 2)) {}
        void step(double x) {
            const __m128d inLo = _mm_unpacklo_pd(_mm_set_sd(x), lo); // (x, y0)
            const __m128d inHi = _mm_shuffle_pd(lo, hi, 1);          // (y1, y2)
            lo = _mm_add_pd(lo, _mm_mul_pd(_mm_sub_pd(inLo, lo), cLo));
            hi = _mm_add_pd(hi, _mm_mul_pd(_mm_sub_pd(inHi, hi), cHi));
        }
        double last() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi)); }
        void store(double* y) const {
            _mm_storeu_pd(y, lo);
            _mm_storeu_pd(y + 2, hi);
        }
    };
    // y = z * 2^k with z in [sqrt(1/2), sqrt(2)), for positive normal y; k as a double.
    static void splitExponent(T y, T& z, T& k) {
        const __m128i ix = _mm_castpd_si128(y);
        const __m128i tmp = _mm_sub_epi64(ix, _mm_set1_epi64x(0x3fe6a09e667f3bcdLL));
        const __m128i kq = _mm_srli_epi64(tmp, 52);
        const __m128i top =
            _mm_and_si128(tmp, _mm_set1_epi64x(static_cast<long long>(0xfff0000000000000ULL)));
        z = _mm_castsi128_pd(_mm_sub_epi64(ix, top));
        // k < 2^52: placed in the mantissa of 2^52 and the 2^52 taken off again, exactly.
        const __m128d magic = _mm_set1_pd(4503599627370496.0);
        k = _mm_sub_pd(_mm_or_pd(_mm_castsi128_pd(kq), magic), magic);
    }
    // For positive normal y: its biased exponent as a double, and the entry of `rows` (ln c of the
    // row) that the top seven bits of its mantissa pick.
    static void exponentAndRow(T y, const double* rows, T& exponent, T& logarithm) {
        // The upper halves of the two lanes, (exponent << 20 | top 20 mantissa bits), in the low two
        // 32-bit elements.
        const __m128i high = _mm_shuffle_epi32(_mm_castpd_si128(y), _MM_SHUFFLE(3, 1, 3, 1));
        exponent = _mm_cvtepi32_pd(_mm_srli_epi32(high, 20));
        const __m128i j = _mm_and_si128(_mm_srli_epi32(high, 13), _mm_set1_epi32(127));
        logarithm = _mm_loadh_pd(_mm_load_sd(&rows[_mm_cvtsi128_si32(j)]), &rows[_mm_extract_epi16(j, 2)]);
    }
};

// ln c for c in [1, 2) in long double (a series in s = (c - 1) / (c + 1) <= 1/3 to below 1e-19),
// rounded once to double: within half a unit in the last place but for values a hair from half
// way between two doubles.
constexpr double zofraTableLog(double c) {
    const long double s = (static_cast<long double>(c) - 1.0L) / (static_cast<long double>(c) + 1.0L);
    const long double s2 = s * s;
    long double term = s, sum = 0.0L;
    for (int i = 0; i < 40; ++i) {
        sum += term / (2 * i + 1);
        term *= s2;
    }
    return static_cast<double>(2.0L * sum);
}

// The logarithm's table: ln c of row j, c = 1 + (j + 1/2) / 128, rounded to the nearest double.
// 1 / c, which the reduction also needs, is a division of the row's own c (built from the
// argument's bits) rather than a second column: the table is 1 KB, 16 cache lines, of which the
// targets of a block read the few their levels fall in.
struct alignas(64) ZOFRALogTable {
    double rows[128];
};

inline constexpr ZOFRALogTable kZOFRALogTable = [] {
    ZOFRALogTable t{};
    for (int j = 0; j < 128; ++j)
        t.rows[j] = zofraTableLog(1.0 + (j + 0.5) / 128.0); // c exact: nine significant bits
    return t;
}();

// Natural logarithm of finite values y >= 1 by a table (the reduction holds for every positive
// normal y). y = m 2^k with m in [1, 2); the top seven bits of m's mantissa pick the row j, whose
// centre c = 1 + (j + 1/2) / 128 leaves f = m - c exact with |f| <= 1/256; r = f (1 / c) is
// within 2^-8 of zero and ln y = k ln 2 + ln c + ln(1 + r), the last term by its series to r^6
// (coefficients fitted at Chebyshev nodes of [-2^-8, 2^-8]: what the series leaves is below
// 2.5e-19). Error within 3 units in the last place of the exact logarithm (measured 1.89), the
// same bits at every vector width (no fused multiply-add): 17 multiplies and adds against the 31
// of logAtLeastOne, and no division.
template <class V> __attribute__((always_inline)) inline typename V::T logAtLeastOneByTable(typename V::T y) {
    using T = typename V::T;
    T exponent, lnC;
    V::exponentAndRow(y, kZOFRALogTable.rows, exponent, lnC);
    constexpr double mantissa = std::bit_cast<double>(0x000fffffffffffffULL);
    constexpr double topSeven = std::bit_cast<double>(0x000fe00000000000ULL);
    constexpr double half = std::bit_cast<double>(0x3ff0100000000000ULL); // 1 + 1/256
    const T m = V::bitOr(V::bitAnd(y, V::set1(mantissa)), V::set1(1.0));
    const T c = V::bitOr(V::bitAnd(y, V::set1(topSeven)), V::set1(half));
    // 1 / c correctly rounded, as a table of it would hold it.
    const T inverse = V::div(V::set1(1.0), c);
    const T r = V::mul(V::sub(m, c), inverse);
    const T r2 = V::mul(r, r);
    T p = V::add(V::mul(r, V::set1(-0.1666685740356724)), V::set1(0.2000021798496455));
    p = V::add(V::mul(p, r), V::set1(-0.24999999999636197));
    p = V::add(V::mul(p, r), V::set1(0.3333333333291756));
    p = V::add(V::mul(p, r), V::set1(-0.5));
    const T series = V::add(V::mul(r2, p), r); // ln(1 + r)
    const T k = V::sub(exponent, V::set1(1023.0));
    return V::add(V::add(V::mul(k, V::set1(0.69314718055994530942)), lnC), series);
}

// The full-precision form (the yardstick of logAtLeastOneByTable in the tests): natural logarithm
// of finite values y >= 1 (the argument reduction also holds for every positive normal y).
// y = z * 2^k, f = z - 1 (exact), s = f / (2 + f), and
//   log(z) = f - f^2/2 + s * (f^2/2 + R),  R = sum over j >= 1 of 2 s^(2j) / (2j + 1),
// with R cut after j = 9 (|s| <= 0.1716, so the next term is below 5e-17 of the result); ln 2 is
// split so that k * ln2Hi is exact for every k of a double. Measured error within 1.5 units in
// the last place of the correctly rounded logarithm.
template <class V> __attribute__((always_inline)) inline typename V::T logAtLeastOne(typename V::T y) {
    using T = typename V::T;
    constexpr double ln2Hi = 6.93147180369123816490e-01; // ln 2 with its low 32 bits cleared
    constexpr double ln2Lo = 1.90821492927058770002e-10; // ln 2 - ln2Hi
    T z, k;
    V::splitExponent(y, z, k);
    const T f = V::sub(z, V::set1(1.0));
    const T s = V::div(f, V::add(V::set1(2.0), f));
    const T w = V::mul(s, s);
    T p = V::set1(2.0 / 19.0);
    p = V::add(V::mul(p, w), V::set1(2.0 / 17.0));
    p = V::add(V::mul(p, w), V::set1(2.0 / 15.0));
    p = V::add(V::mul(p, w), V::set1(2.0 / 13.0));
    p = V::add(V::mul(p, w), V::set1(2.0 / 11.0));
    p = V::add(V::mul(p, w), V::set1(2.0 / 9.0));
    p = V::add(V::mul(p, w), V::set1(2.0 / 7.0));
    p = V::add(V::mul(p, w), V::set1(2.0 / 5.0));
    p = V::add(V::mul(p, w), V::set1(2.0 / 3.0));
    const T r = V::mul(p, w);
    const T hfsq = V::mul(V::mul(V::set1(0.5), f), f);
    // k ln2Hi - ((hfsq - (s (hfsq + R) + k ln2Lo)) - f)
    const T tail = V::add(V::mul(s, V::add(hfsq, r)), V::mul(k, V::set1(ln2Lo)));
    return V::sub(V::mul(k, V::set1(ln2Hi)), V::sub(V::sub(hfsq, tail), f));
}

// Runs body(in..., out) over n elements a vector at a time; the last partial vector goes through
// padded copies (filled with `pad`) so that it is computed exactly as the full ones.
template <class V, int Inputs, class Body>
void forEachVector(double* out, const double* const* in, int32_t n, double pad, Body body) {
    using T = typename V::T;
    constexpr int W = V::W;
    int32_t i = 0;
#pragma GCC unroll 4
    for (; i + W <= n; i += W) {
        T x[Inputs];
        for (int j = 0; j < Inputs; ++j)
            x[j] = V::load(in[j] + i);
        V::store(out + i, body(x));
    }
    if (i < n) {
        const int32_t rest = n - i;
        double buffer[Inputs][W];
        double result[W];
        T x[Inputs];
        for (int j = 0; j < Inputs; ++j) {
            for (int l = 0; l < W; ++l)
                buffer[j][l] = l < rest ? in[j][i + l] : pad;
            x[j] = V::load(buffer[j]);
        }
        V::store(result, body(x));
        std::memcpy(out + i, result, sizeof(double) * static_cast<size_t>(rest));
    }
}

// All-ones lanes where x is finite (neither infinite nor NaN).
template <class V> typename V::T finiteMask(typename V::T x) {
    return V::lessEqual(V::bitAndNot(V::set1(-0.0), x), V::set1(1.7976931348623157e308));
}

// a where the mask lanes are set, else b.
template <class V> typename V::T select(typename V::T m, typename V::T a, typename V::T b) {
    return V::bitOr(V::bitAnd(m, a), V::bitAndNot(m, b));
}

// x where it is finite, else `replacement`.
template <class V> typename V::T finiteOr(typename V::T x, typename V::T replacement) {
    return select<V>(finiteMask<V>(x), x, replacement);
}

} // namespace
