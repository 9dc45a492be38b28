#include "Audio/HostSamples.h"

#include <emmintrin.h>
#include <immintrin.h>

#include "kernels/ZOFRACompressorBlocks.h"

namespace mqd::hostaudio {

namespace {

// Host samples are bounded to +-1000 (60 dB above full scale, which no real signal reaches) as
// they enter, and a NaN sample enters as 0: one absurd sample would otherwise drive the stages
// whose output grows with the square of their input out of range for seconds. Finite samples
// inside the bound pass bit for bit.
constexpr double kSampleBound = 1000.0;

double boundSample(double x) {
    return x >= -kSampleBound ? (x <= kSampleBound ? x : kSampleBound)
                              : (x < -kSampleBound ? -kSampleBound : 0.0);
}

__m128 boundSamples(__m128 x) {
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x)); // NaN -> 0
    return _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(float(-kSampleBound))), _mm_set1_ps(float(kSampleBound)));
}

__m128d boundSamples(__m128d x) {
    x = _mm_and_pd(x, _mm_cmpord_pd(x, x)); // NaN -> 0
    return _mm_min_pd(_mm_max_pd(x, _mm_set1_pd(-kSampleBound)), _mm_set1_pd(kSampleBound));
}

// Host samples to the graph's doubles and back, eight at a time: 32-bit samples in 256-bit vectors
// where the kernels run their AVX forms, else (and 64-bit samples) in 128-bit ones. The packed
// conversions round exactly like their scalar forms (widening is exact; narrowing follows the
// rounding mode), and both widths do the same operations on each sample, so the result is the one
// the plain loops give.
__attribute__((target("avx"))) void samplesInWide(double* out, const float* in, int32_t n) {
    const __m256 low = _mm256_set1_ps(float(-kSampleBound)), high = _mm256_set1_ps(float(kSampleBound));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 x = _mm256_loadu_ps(in + i);
        x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q)); // NaN -> 0
        x = _mm256_min_ps(_mm256_max_ps(x, low), high);
        _mm256_storeu_pd(out + i, _mm256_cvtps_pd(_mm256_castps256_ps128(x)));
        _mm256_storeu_pd(out + i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
    }
    for (; i < n; i++)
        out[i] = boundSample(double(in[i]));
}

__attribute__((target("avx"))) void samplesOutWide(float* out, const double* in, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_loadu_pd(in + i)));
        _mm_storeu_ps(out + i + 4, _mm256_cvtpd_ps(_mm256_loadu_pd(in + i + 4)));
    }
    for (; i < n; i++)
        out[i] = float(in[i]);
}

} // namespace

void samplesIn(double* out, const float* in, int32_t n) {
    if (n >= 8 && ZOFRAWideFormsActive()) {
        samplesInWide(out, in, n);
        return;
    }
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 a = boundSamples(_mm_loadu_ps(in + i));
        const __m128 b = boundSamples(_mm_loadu_ps(in + i + 4));
        _mm_storeu_pd(out + i, _mm_cvtps_pd(a));
        _mm_storeu_pd(out + i + 2, _mm_cvtps_pd(_mm_movehl_ps(a, a)));
        _mm_storeu_pd(out + i + 4, _mm_cvtps_pd(b));
        _mm_storeu_pd(out + i + 6, _mm_cvtps_pd(_mm_movehl_ps(b, b)));
    }
    for (; i < n; i++)
        out[i] = boundSample(double(in[i]));
}

void samplesIn(double* out, const double* in, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_pd(out + i, boundSamples(_mm_loadu_pd(in + i)));
        _mm_storeu_pd(out + i + 2, boundSamples(_mm_loadu_pd(in + i + 2)));
        _mm_storeu_pd(out + i + 4, boundSamples(_mm_loadu_pd(in + i + 4)));
        _mm_storeu_pd(out + i + 6, boundSamples(_mm_loadu_pd(in + i + 6)));
    }
    for (; i < n; i++)
        out[i] = boundSample(in[i]);
}

void samplesOut(float* out, const double* in, int32_t n) {
    if (n >= 8 && ZOFRAWideFormsActive()) {
        samplesOutWide(out, in, n);
        return;
    }
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 a =
            _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(in + i)), _mm_cvtpd_ps(_mm_loadu_pd(in + i + 2)));
        const __m128 b =
            _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(in + i + 4)), _mm_cvtpd_ps(_mm_loadu_pd(in + i + 6)));
        _mm_storeu_ps(out + i, a);
        _mm_storeu_ps(out + i + 4, b);
    }
    for (; i < n; i++)
        out[i] = float(in[i]);
}

void samplesOut(double* out, const double* in, int32_t n) {
    std::memcpy(out, in, size_t(n) * sizeof(double));
}

} // namespace mqd::hostaudio
