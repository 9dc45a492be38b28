// Four channels' rows of samples and four vectors of one sample each, turned into each other
// (AVX): the wide forms that step the recurrences of four channels in one vector load four
// samples of each row, step the four vectors, and store them back into the rows.
#pragma once

#include <immintrin.h>

#include <cstdint>

// Samples i..i+3 of the rows a, b, c and d as four vectors: s[j] holds sample i + j of a, b, c, d.
__attribute__((always_inline, target("avx"))) inline void
ZOFRALoadTurned(const double* a, const double* b, const double* c, const double* d, int32_t i, __m256d* s) {
    const __m256d r0 = _mm256_loadu_pd(a + i), r1 = _mm256_loadu_pd(b + i);
    const __m256d r2 = _mm256_loadu_pd(c + i), r3 = _mm256_loadu_pd(d + i);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    s[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    s[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    s[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    s[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The way back: the lanes of v[j] into sample i + j of the rows a, b, c and d.
__attribute__((always_inline, target("avx"))) inline void
ZOFRAStoreTurned(const __m256d* v, double* a, double* b, double* c, double* d, int32_t i) {
    const __m256d u0 = _mm256_unpacklo_pd(v[0], v[1]), u1 = _mm256_unpackhi_pd(v[0], v[1]);
    const __m256d u2 = _mm256_unpacklo_pd(v[2], v[3]), u3 = _mm256_unpackhi_pd(v[2], v[3]);
    _mm256_storeu_pd(a + i, _mm256_permute2f128_pd(u0, u2, 0x20));
    _mm256_storeu_pd(b + i, _mm256_permute2f128_pd(u1, u3, 0x20));
    _mm256_storeu_pd(c + i, _mm256_permute2f128_pd(u0, u2, 0x31));
    _mm256_storeu_pd(d + i, _mm256_permute2f128_pd(u1, u3, 0x31));
}
