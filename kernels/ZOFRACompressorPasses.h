// The compressor's block passes over a vector type V (see ZOFRASimd.h), included by the file of
// each instruction set. Internal linkage only, so each file keeps its own copies.
#pragma once

#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRASimd.h"

namespace {

template <class V> struct ZOFRABrakkPasses {
    using T = typename V::T;

    static void releaseTargets(double* d, const double* in, int32_t n, double drive, double scale,
                               int32_t inverse) {
        const T vDrive = V::set1(drive), low = V::set1(0.005), high = V::set1(1.7976931348623157e308);
        const T one = V::set1(1.0), vScale = V::set1(scale);
        const double* src[1] = {in};
        // a = min(max(drive x, 0.005), largest): a NaN product compares false and takes the bound.
        auto argument = [=](T x) { return V::min(high, V::max(V::mul(vDrive, x), low)); };
        if (!inverse)
            forEachVector<V, 1>(d, src, n, 1.0, [=](const T* x) {
                const T a = argument(x[0]);
                return V::div(V::mul(vScale, logAtLeastOne<V>(V::add(one, a))), a);
            });
        else
            forEachVector<V, 1>(d, src, n, 1.0, [=](const T* x) {
                const T a = argument(x[0]);
                return V::div(V::mul(vScale, a), logAtLeastOne<V>(V::add(one, a)));
            });
    }

    static T limitAndOffset(T a) {
        return V::add(V::mul(V::min(V::set1(1.0), a), V::set1(0.9999)), V::set1(0.00005));
    }

    static void envelopeLevels(double* c, const double* in, int32_t n, double gain) {
        const T g = V::set1(gain), one = V::set1(1.0);
        const double* src[1] = {in};
        forEachVector<V, 1>(c, src, n, 1.0, [=](const T* x) {
            // 1 - x, or 1 - 1 = +0 where x is not finite.
            const T u = V::bitAnd(finiteMask<V>(x[0]), V::sub(one, x[0]));
            return limitAndOffset(V::mul(V::mul(u, u), g));
        });
    }

    static void envelopeLevels2(double* c, const double* in1, const double* in2, int32_t n, double gain) {
        const T g = V::set1(gain), one = V::set1(1.0), two = V::set1(2.0);
        const double* src[2] = {in1, in2};
        forEachVector<V, 2>(c, src, n, 1.0, [=](const T* x) {
            const T x1 = finiteOr<V>(x[0], one), x2 = finiteOr<V>(x[1], one);
            return limitAndOffset(V::mul(V::sub(V::sub(two, x1), V::mul(x2, x2)), g));
        });
    }

    static void evenPowers(double* r, int32_t n, int32_t sixth) {
        const double* src[1] = {r};
        if (sixth)
            forEachVector<V, 1>(r, src, n, 1.0, [=](const T* x) {
                const T r2 = V::mul(x[0], x[0]);
                return V::mul(V::mul(r2, r2), r2);
            });
        else
            forEachVector<V, 1>(r, src, n, 1.0, [=](const T* x) {
                const T r2 = V::mul(x[0], x[0]);
                return V::mul(r2, r2);
            });
    }

    static void levelRatios(double* r, const double* x, const double* e, int32_t n) {
        const T one = V::set1(1.0);
        const double* src[2] = {x, e};
        forEachVector<V, 2>(r, src, n, 1.0, [=](const T* v) {
            const T above = V::lessEqual(v[1], v[0]); // x >= e
            const T ratio = V::div(select<V>(above, v[1], v[0]), select<V>(above, v[0], v[1]));
            return select<V>(V::equal(v[0], v[1]), one, ratio);
        });
    }

    // Four samples at a time (SSE2 at every level), stopping at the first group with a level above.
    static int32_t releaseAtFloor(const double* in, int32_t n, double drive) {
        const __m128d vDrive = _mm_set1_pd(drive), floor = _mm_set1_pd(0.005);
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m128d a = _mm_cmpgt_pd(_mm_mul_pd(vDrive, _mm_loadu_pd(in + i)), floor);
            const __m128d b = _mm_cmpgt_pd(_mm_mul_pd(vDrive, _mm_loadu_pd(in + i + 2)), floor);
            if (_mm_movemask_pd(_mm_or_pd(a, b)) != 0) return 0;
        }
        for (; i < n; ++i)
            if (drive * in[i] > 0.005) return 0;
        return 1;
    }

    // Compares the bits four samples at a time (two 32-bit halves per sample, SSE2 at every level)
    // and stops at the first group that differs.
    static int32_t allSame(const double* in, int32_t n) {
        uint64_t bits;
        std::memcpy(&bits, in, sizeof(bits));
        const __m128i first = _mm_set1_epi64x(static_cast<long long>(bits));
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m128i a =
                _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), first);
            const __m128i b =
                _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 2)), first);
            if (_mm_movemask_epi8(_mm_and_si128(a, b)) != 0xFFFF) return 0;
        }
        for (; i < n; ++i)
            if (std::memcmp(in + i, in, sizeof(double)) != 0) return 0;
        return 1;
    }

    // x * 0 is a zero for every finite x and NaN otherwise; a NaN anywhere stays in the sum.
    static int32_t allFinite(const double* in, int32_t n) {
        const T zero = V::set1(0.0);
        T sum = zero;
        int32_t i = 0;
        for (; i + V::W <= n; i += V::W)
            sum = V::add(sum, V::mul(V::load(in + i), zero));
        double rest = 0.0;
        for (; i < n; ++i)
            rest += in[i] * 0.0;
        return V::mask(V::lessEqual(sum, sum)) == (1 << V::W) - 1 && rest == rest ? 1 : 0;
    }

    static constexpr ZOFRABrakkBlocks table() {
        return {releaseTargets, envelopeLevels, envelopeLevels2, evenPowers,
                levelRatios,    releaseAtFloor, allSame,         allFinite};
    }
};

} // namespace
