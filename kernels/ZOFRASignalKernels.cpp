// Signal kernels around the compressor: anti-denormal noise, mid/side coding, rate changes by
// two, the tube-style shaper and the raised-cosine cross-fade.

#include "Core/CLibraryPages.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRAKernels.h"
#include "kernels/ZOFRATurnedLanes.h"
#include "Platform/CpuFeatures.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include <emmintrin.h>
#include <immintrin.h>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

inline uint32_t nextSeed(uint32_t seed) {
    return seed * 30013u + 30011u;
}

} // namespace

// --- Anti-denormal noise --------------------------------------------------------------------

namespace {

// The noise added for a seed whose bit 23 is set: the value the plain form computes as
// static_cast<double>(seed & 0x800000u) * 2.38418579101563e-18 (and +0 for a clear bit).
constexpr double kNoiseStep = static_cast<double>(0x800000u) * 2.38418579101563e-18;

// Multiplier and increment of the seed recurrence taken four steps at once.
constexpr uint32_t kSeedMul2 = 30013u * 30013u;
constexpr uint32_t kSeedAdd2 = 30011u * 30013u + 30011u;
constexpr uint32_t kSeedMul4 = kSeedMul2 * kSeedMul2;
constexpr uint32_t kSeedAdd4 = kSeedAdd2 * kSeedMul2 + kSeedAdd2;

// The multiplier's inverse modulo 2^32 (it is odd), by Newton's iteration x <- x (2 - m x), which
// doubles the number of correct low bits at every step: one step back is (seed - 30011) * inverse.
constexpr uint32_t inverseOf(uint32_t m) {
    uint32_t x = m; // right in the lowest 3 bits for any odd m
    for (int k = 0; k < 5; ++k)
        x *= 2u - m * x;
    return x;
}
constexpr uint32_t kSeedMulInverse = inverseOf(30013u);
static_assert(30013u * kSeedMulInverse == 1u);

inline __m128d noiseOf(__m128i seeds, __m128d step) {
    // Copy each seed's low half over its high half, then spread bit 23 over the whole lane.
    const __m128i spread = _mm_srai_epi32(_mm_slli_epi32(_mm_shuffle_epi32(seeds, 0xA0), 8), 31);
    return _mm_and_pd(_mm_castsi128_pd(spread), step);
}

inline double noiseOf(uint32_t seed) {
    return static_cast<double>(seed & 0x800000u) * 2.38418579101563e-18;
}

// The same sixteen steps at once, for the wide form.
constexpr uint32_t kSeedMul8 = kSeedMul4 * kSeedMul4;
constexpr uint32_t kSeedAdd8 = kSeedAdd4 * kSeedMul4 + kSeedAdd4;
constexpr uint32_t kSeedMul16 = kSeedMul8 * kSeedMul8;
constexpr uint32_t kSeedAdd16 = kSeedAdd8 * kSeedMul8 + kSeedAdd8;

// The seed k + 1 steps on from a seed s is s * kSeedAhead[k].mul + kSeedAhead[k].add (modulo 2^32,
// as the recurrence): sixteen seeds from one, none waiting on another.
struct SeedStep {
    uint32_t mul, add;
};
struct SeedSteps {
    SeedStep step[16];
};
constexpr SeedSteps seedSteps() {
    SeedSteps t{};
    uint32_t mul = 1u, add = 0u;
    for (SeedStep& s : t.step) {
        mul *= 30013u;
        add = add * 30013u + 30011u;
        s = {mul, add};
    }
    return t;
}
constexpr SeedSteps kSeedAhead = seedSteps();
static_assert(kSeedAhead.step[15].mul == kSeedMul16 && kSeedAhead.step[15].add == kSeedAdd16);

// Whether the processor has 256-bit integer operations (AVX2: cpuid leaf 7, EBX bit 5), read once
// when the library loads.
bool processorHasAvx2() {
    std::uint32_t r[4];
    return mqd::platform::cpuidQuery(7, 0, r) && (r[1] & (1u << 5)) != 0;
}
const bool kHasAvx2 = processorHasAvx2();

// The wide form runs where the kernels use the AVX level (which also checks that the operating
// system keeps the wide registers; tests can force either level) on a processor with AVX2.
inline bool wideNoise() {
    return kHasAvx2 && ZOFRAWideFormsActive();
}

__attribute__((target("avx2"))) inline __m256d noiseOf(__m256i seeds, __m256d step) {
    // As the two-lane form, in each of four 64-bit lanes.
    const __m256i spread = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_shuffle_epi32(seeds, 0xA0), 8), 31);
    return _mm256_and_pd(_mm256_castsi256_pd(spread), step);
}

// Sixteen samples a step, from the seed before the first: the noise loop of ZOFRA_denorm in four
// 64-bit lanes per vector (the seeds of samples i..i+3 in the first, up to i+12..i+15 in the
// fourth), the same operations on every sample, so the same bits. The four vectors' seeds advance
// apart, so the loop waits on no chain of products from step to step beyond one vector's own, and
// the first sixteen seeds come from the seed before them each at once (kSeedAhead). Eight samples
// left over take one step of the first two vectors. Returns how many samples it did (a multiple of
// eight), leaves `seed` at the seed before the next one and adds its outputs to `sum` (whose only
// use is whether it stays finite, so its order of adds is free).
__attribute__((target("avx2"))) int32_t denormWide(double* out, const double* in, int32_t n, uint32_t& seed,
                                                   double& sum) {
    uint32_t s[16];
    for (int k = 0; k < 16; k++)
        s[k] = seed * kSeedAhead.step[k].mul + kSeedAhead.step[k].add;
    __m256i v0 = _mm256_set_epi64x(s[3], s[2], s[1], s[0]), v1 = _mm256_set_epi64x(s[7], s[6], s[5], s[4]),
            v2 = _mm256_set_epi64x(s[11], s[10], s[9], s[8]),
            v3 = _mm256_set_epi64x(s[15], s[14], s[13], s[12]);
    const __m256i mul = _mm256_set1_epi64x(kSeedMul16), add = _mm256_set1_epi64x(kSeedAdd16);
    const __m256d step = _mm256_set1_pd(kNoiseStep), offset = _mm256_set1_pd(1e-11);
    __m256d total0 = _mm256_setzero_pd(), total1 = _mm256_setzero_pd();
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256d y0 = _mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(in + i), offset), noiseOf(v0, step));
        const __m256d y1 =
            _mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(in + i + 4), offset), noiseOf(v1, step));
        const __m256d y2 =
            _mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(in + i + 8), offset), noiseOf(v2, step));
        const __m256d y3 =
            _mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(in + i + 12), offset), noiseOf(v3, step));
        _mm256_storeu_pd(out + i, y0);
        _mm256_storeu_pd(out + i + 4, y1);
        _mm256_storeu_pd(out + i + 8, y2);
        _mm256_storeu_pd(out + i + 12, y3);
        total0 = _mm256_add_pd(total0, _mm256_add_pd(y0, y1));
        total1 = _mm256_add_pd(total1, _mm256_add_pd(y2, y3));
        v0 = _mm256_add_epi64(_mm256_mul_epu32(v0, mul), add);
        v1 = _mm256_add_epi64(_mm256_mul_epu32(v1, mul), add);
        v2 = _mm256_add_epi64(_mm256_mul_epu32(v2, mul), add);
        v3 = _mm256_add_epi64(_mm256_mul_epu32(v3, mul), add);
    }
    if (i + 8 <= n) {
        const __m256d y0 = _mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(in + i), offset), noiseOf(v0, step));
        const __m256d y1 =
            _mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(in + i + 4), offset), noiseOf(v1, step));
        _mm256_storeu_pd(out + i, y0);
        _mm256_storeu_pd(out + i + 4, y1);
        total0 = _mm256_add_pd(total0, _mm256_add_pd(y0, y1));
        v0 = v2; // the seeds of the eight samples after these
        i += 8;
    }
    // The first lane holds the seed of sample i; the one before it is a step back.
    seed = (static_cast<uint32_t>(_mm256_cvtsi256_si32(v0)) - 30011u) * kSeedMulInverse;
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(total0, total1));
    sum += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    return i;
}

} // namespace

// A non-finite input sample leaves as the noise alone, so nothing after the noise stage ever sees it.
// Four samples run per step in SSE2 lanes: each 64-bit lane holds one seed in its low half, and one
// unsigned 32 x 32 -> 64 bit product with the four-step multiplier advances it; the high halves
// are ignored, so the low halves follow the 32-bit recurrence exactly. Bit 23 of each seed, spread
// over its lane, selects the noise value. Finite inputs cannot give a non-finite output, so the
// loop only sums its outputs: a sum that ends non-finite (it does whenever an output is, and may
// by overflow) sends the block through a second pass that gives every non-finite output the
// noise alone, walking the seeds again one by one. That pass reads only the output, which may be
// the input. At the AVX level on a processor with AVX2, eight samples a step go first
// (denormWide), with the same bits.
namespace {

// One call of ZOFRA_denorm, with whether its wide form runs (wideNoise) as the caller found it.
void denormCall(ZOFRAKernelCall* call, bool wide) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    auto* state = ZOFRAArg<ZOFRANoiseState>(call, 1);
    const double* in = ZOFRAArg<const double>(call, 2);
    const uint32_t first = state->seed;
    uint32_t seed = first;
    int32_t i = 0;
    __m128d sum = _mm_setzero_pd();
    double wideSum = 0.0;
    if (n >= 8 && wide) i = denormWide(out, in, n, seed, wideSum);
    if (n - i >= 4) {
        const uint32_t s1 = nextSeed(seed), s2 = nextSeed(s1), s3 = nextSeed(s2), s4 = nextSeed(s3);
        __m128i seedsLow = _mm_set_epi64x(s2, s1), seedsHigh = _mm_set_epi64x(s4, s3);
        const __m128i mul = _mm_set1_epi64x(kSeedMul4), add = _mm_set1_epi64x(kSeedAdd4);
        const __m128d step = _mm_set1_pd(kNoiseStep), offset = _mm_set1_pd(1e-11);
        for (; i + 4 <= n; i += 4) {
            const __m128d y0 = _mm_add_pd(_mm_sub_pd(_mm_loadu_pd(in + i), offset), noiseOf(seedsLow, step));
            const __m128d y1 =
                _mm_add_pd(_mm_sub_pd(_mm_loadu_pd(in + i + 2), offset), noiseOf(seedsHigh, step));
            _mm_storeu_pd(out + i, y0);
            _mm_storeu_pd(out + i + 2, y1);
            sum = _mm_add_pd(sum, _mm_add_pd(y0, y1));
            seedsLow = _mm_add_epi64(_mm_mul_epu32(seedsLow, mul), add);
            seedsHigh = _mm_add_epi64(_mm_mul_epu32(seedsHigh, mul), add);
        }
        // seedsLow holds the seed of sample i; the state is the seed before it, one step back.
        seed = (static_cast<uint32_t>(_mm_cvtsi128_si32(seedsLow)) - 30011u) * kSeedMulInverse;
    }
    for (; i < n; ++i) {
        seed = nextSeed(seed);
        out[i] = (ZOFRAFiniteOr(in[i], 0.0) - 1e-11) + noiseOf(seed);
    }
    double total[2];
    _mm_storeu_pd(total, sum);
    if (!std::isfinite(total[0] + total[1] + wideSum)) {
        uint32_t again = first;
        for (int32_t j = 0; j < n; ++j) {
            again = nextSeed(again);
            if (!std::isfinite(out[j])) out[j] = (0.0 - 1e-11) + noiseOf(again);
        }
    }
    state->seed = seed;
}

// Two or three calls that follow each other in a plan (the channels' noise, call after call) run as
// one entry: in their order, each as its own call, the level looked up once for them all. Calls
// in turn give their results whatever memory they share.
bool denormCallsInTurnAnyMemory(const ZOFRAKernelCall*, const ZOFRAKernelCall*) {
    return true;
}

} // namespace

extern const ZOFRACallsTogether kZOFRADenormTogether = {denormCallsInTurnAnyMemory,
                                                        ZOFRATwoInTurn<wideNoise, denormCall>,
                                                        ZOFRAThreeInTurn<wideNoise, denormCall>};

void ZOFRA_denorm(ZOFRAKernelCall* call) {
    denormCall(call, wideNoise());
}

void ZOFRA_denormn(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    auto* state = ZOFRAArg<ZOFRANoiseState>(call, 1);
    uint32_t seed = state->seed;
    for (int32_t i = 0; i < n; ++i) {
        seed = nextSeed(seed);
        out[i] = static_cast<double>((seed & 0xFFFFFFu) >> 23) * 2e-11 - 1e-11;
    }
    state->seed = seed;
}

// --- Mid/side -------------------------------------------------------------------------------

void ZOFRA_msenc(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* mid = ZOFRAArg<double>(call, 0);
    double* side = ZOFRAArg<double>(call, 1);
    const double* left = ZOFRAArg<const double>(call, 2);
    const double* right = ZOFRAArg<const double>(call, 3);
    for (int32_t i = 0; i < n; ++i) {
        const double l = left[i], r = right[i];
        const double s = (r - l) * -0.5;
        mid[i] = r + s;
        side[i] = s;
    }
}

void ZOFRA_msdec(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* left = ZOFRAArg<double>(call, 0);
    double* right = ZOFRAArg<double>(call, 1);
    const double* mid = ZOFRAArg<const double>(call, 2);
    const double* side = ZOFRAArg<const double>(call, 3);
    for (int32_t i = 0; i < n; ++i) {
        const double m = mid[i], s = side[i];
        left[i] = m + s;
        right[i] = m - s;
    }
}

// --- Rate by two ----------------------------------------------------------------------------

namespace {

// Whether the kernels run the forms of processor level 5.
bool wideLevel() {
    return ZOFRAWideFormsActive();
}

// At processor level 5, sixteen inputs a step (four at a time at the end); returns how many inputs
// it took.
__attribute__((target("avx"))) int32_t interpolate2Wide(double* out, const double* in, int32_t n) {
    const __m256d zero = _mm256_setzero_pd();
    auto four = [&](int32_t k) __attribute__((always_inline, target("avx"))) {
        const __m256d x = _mm256_loadu_pd(in + k);
        const __m256d twice = _mm256_add_pd(x, x);
        const __m256d even = _mm256_unpacklo_pd(twice, zero); // 2x[k], 0, 2x[k+2], 0
        const __m256d odd = _mm256_unpackhi_pd(twice, zero);  // 2x[k+1], 0, 2x[k+3], 0
        _mm256_storeu_pd(out + 2 * k, _mm256_permute2f128_pd(even, odd, 0x20));
        _mm256_storeu_pd(out + 2 * k + 4, _mm256_permute2f128_pd(even, odd, 0x31));
    };
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        four(k);
        four(k + 4);
        four(k + 8);
        four(k + 12);
    }
    for (; k + 4 <= n; k += 4)
        four(k);
    return k;
}

// out[k] = in[2k] at processor level 5, sixteen outputs a step (four at a time at the end) from
// thirty-two (eight) inputs, as long as the last of them is not past the last input taken
// (in[2n - 2]); returns how many outputs it wrote. Each step reads all its inputs before it
// writes, so the output may be the input itself.
__attribute__((target("avx"))) int32_t decimate2Wide(double* out, const double* in, int32_t n) {
    auto evens = [&](int32_t k) __attribute__((always_inline, target("avx"))) {
        const __m256d a = _mm256_loadu_pd(in + 2 * k), b = _mm256_loadu_pd(in + 2 * k + 4);
        const __m256d low = _mm256_permute2f128_pd(a, b, 0x20);  // in[2k], in[2k+1], in[2k+4], in[2k+5]
        const __m256d high = _mm256_permute2f128_pd(a, b, 0x31); // in[2k+2], in[2k+3], in[2k+6], in[2k+7]
        return _mm256_unpacklo_pd(low, high);
    };
    int32_t k = 0;
    for (; k + 17 <= n; k += 16) {
        const __m256d e0 = evens(k), e1 = evens(k + 4), e2 = evens(k + 8), e3 = evens(k + 12);
        _mm256_storeu_pd(out + k, e0);
        _mm256_storeu_pd(out + k + 4, e1);
        _mm256_storeu_pd(out + k + 8, e2);
        _mm256_storeu_pd(out + k + 12, e3);
    }
    for (; k + 5 <= n; k += 4)
        _mm256_storeu_pd(out + k, evens(k));
    return k;
}

} // namespace

// Pairs of samples at a time: the same values, moved with whole registers.
void ZOFRA_interp2(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    const double* in = ZOFRAArg<const double>(call, 1);
    const __m128d zero = _mm_setzero_pd();
    int32_t k = wideLevel() ? interpolate2Wide(out, in, n) : 0;
    for (; k + 2 <= n; k += 2) {
        const __m128d x = _mm_loadu_pd(in + k);
        const __m128d twice = _mm_add_pd(x, x);
        _mm_storeu_pd(out + 2 * k, _mm_unpacklo_pd(twice, zero));
        _mm_storeu_pd(out + 2 * k + 2, _mm_unpackhi_pd(twice, zero));
    }
    for (; k < n; ++k) {
        const double x = in[k];
        out[2 * k] = x + x;
        out[2 * k + 1] = 0.0;
    }
}

namespace {

// out[k] = in[2k], a pair of outputs at a time from the two inputs it takes (nothing past them is
// read); a pair is written after its inputs were read, so the output may be the input itself.
void decimate2(double* out, const double* in, int32_t n) {
    int32_t k = wideLevel() ? decimate2Wide(out, in, n) : 0;
    for (; k + 2 <= n; k += 2)
        _mm_storeu_pd(out + k, _mm_loadh_pd(_mm_load_sd(in + 2 * k), in + 2 * k + 2));
    for (; k < n; ++k)
        out[k] = in[2 * k];
}

} // namespace

void ZOFRA_decim2(ZOFRAKernelCall* call) {
    decimate2(ZOFRAArg<double>(call, 0), ZOFRAArg<const double>(call, 1), call->sampleCount);
}

void ZOFRA_decim2s(ZOFRAKernelCall* call) {
    decimate2(ZOFRAArg<double>(call, 0), ZOFRAArg<const double>(call, 1) + 1, call->sampleCount);
}

// --- Tube shaper ----------------------------------------------------------------------------

namespace {

// Odd soft saturation d + c^2 * d * (1 - |d|), in the evaluation order that fixes its bits:
// the shape of |d|, negated for a negative d. Computed without a branch on the sign, which the
// anti-denormal noise makes random on silence (a mispredicted branch on nearly every sample made
// silence dearer than music); negating the result rounds exactly as the negative half would.
inline double tubeShape(const ZOFRATubeState* s, double d) {
    const double a = std::fabs(d);
    const double u = a - 0.5;
    return ((s->quarterCurvSq + a) + s->negCurvSq * u * u) * std::copysign(1.0, d);
}

} // namespace

namespace {

// The calibration's sum of the tones' levels depends only on the cutoff, bias, curvature and
// drive (not on the rate or the level). A shaper set up again with settings of one before (a
// program switch, a cross-fade to a new worker) takes the sum kept for them instead of running the
// two tones again (about 6,500 instructions on the audio thread). The settings are compared by
// their bits, so a kept sum is the one the calibration would compute; a free entry is claimed once
// and never rewritten, and no entry is taken once all are in use.
constexpr int32_t kKeptCalibrations = 64;

struct KeptCalibration {
    std::atomic<int32_t> state; // 0 free, 1 being filled, 2 ready
    uint64_t key[4];            // bits of cutoff, bias, curvature, drive
    double sum;
};

KeptCalibration g_keptCalibrations[kKeptCalibrations];
std::atomic<uint64_t> g_calibrationsRun{0};

// The entries are written once at load, on the loading thread, so that keeping one later gives no
// page its first touch (a page fault) on an audio thread.
struct TouchKeptCalibrations {
    TouchKeptCalibrations() {
        for (KeptCalibration& k : g_keptCalibrations) {
            k.state.store(0, std::memory_order_relaxed);
            std::memset(k.key, 0, sizeof k.key);
            k.sum = 0.0;
        }
    }
} g_touchKeptCalibrations;

void calibrationKey(const ZOFRATubeState* s, uint64_t (&key)[4]) {
    std::memcpy(&key[0], &s->cutoff, 8);
    std::memcpy(&key[1], &s->bias, 8);
    std::memcpy(&key[2], &s->curvature, 8);
    std::memcpy(&key[3], &s->drive, 8);
}

bool findCalibration(const uint64_t (&key)[4], double& sum) {
    for (const KeptCalibration& k : g_keptCalibrations) {
        if (k.state.load(std::memory_order_acquire) != 2) continue;
        if (std::memcmp(k.key, key, sizeof key) == 0) {
            sum = k.sum;
            return true;
        }
    }
    return false;
}

void keepCalibration(const uint64_t (&key)[4], double sum) {
    for (KeptCalibration& k : g_keptCalibrations) {
        int32_t free = 0;
        if (!k.state.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            continue;
        std::memcpy(k.key, key, sizeof key);
        k.sum = sum;
        k.state.store(2, std::memory_order_release);
        return;
    }
}

// Sum of the square-root levels of the two calibration tones through the shaper.
double calibrationSum(const ZOFRATubeState* s);

// The shaper's curvature terms, which the calibration and the shaping read: -c^2 and c^2 / 4.
void curvatureTerms(ZOFRATubeState* s) {
    s->negCurvSq = 0.0 - s->curvature * s->curvature;
    s->quarterCurvSq = (0.0 - s->negCurvSq) * 0.25;
}

// The calibration sum of the settings (with their curvature terms): the kept one, else computed
// (`ran` set) and kept.
double calibrationOf(const ZOFRATubeState* s, bool& ran) {
    uint64_t key[4];
    calibrationKey(s, key);
    double sum = 0.0;
    if (findCalibration(key, sum)) return sum;
    sum = calibrationSum(s);
    ran = true;
    g_calibrationsRun.fetch_add(1, std::memory_order_relaxed);
    keepCalibration(key, sum);
    return sum;
}

} // namespace

uint64_t ZOFRATubeCalibrationsRun() {
    return g_calibrationsRun.load(std::memory_order_relaxed);
}

void ZOFRATubeForgetKeptCalibrations() {
    for (KeptCalibration& k : g_keptCalibrations)
        k.state.store(0, std::memory_order_release);
}

bool ZOFRATubeKeepCalibration(const ZOFRATubeState& s) {
    // The shaper's settings as the init kernel completes them before it calibrates.
    ZOFRATubeState k = s;
    curvatureTerms(&k);
    bool ran = false;
    calibrationOf(&k, ran);
    return ran;
}

int32_t ZOFRATubeKeptCalibrations(ZOFRATubeState* settings, int32_t max) {
    int32_t count = 0;
    for (const KeptCalibration& k : g_keptCalibrations) {
        if (count == max) break;
        if (k.state.load(std::memory_order_acquire) != 2) continue;
        ZOFRATubeState& s = settings[count++];
        s = ZOFRATubeState{};
        std::memcpy(&s.cutoff, &k.key[0], 8);
        std::memcpy(&s.bias, &k.key[1], 8);
        std::memcpy(&s.curvature, &k.key[2], 8);
        std::memcpy(&s.drive, &k.key[3], 8);
    }
    return count;
}

void ZOFRA_tubeampi(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<ZOFRATubeState>(call, 0);
    const double fs = call->constant;

    curvatureTerms(s);
    bool ran = false;
    const double a = calibrationOf(s, ran);

    // A shaper that produces no output at all (drive 0) has nothing to normalise: it stays
    // silent instead of multiplying zero by an infinite gain.
    const double gain = 2.8284 / a;
    s->outGain = (a > 0.0 && std::isfinite(gain)) ? gain * s->level : 0.0;
    s->envelope = 0.0;
    s->envCoef = ZOFRAOnePoleCoef(kTwoPi * s->cutoff / fs);
}

namespace {

double calibrationSum(const ZOFRATubeState* s) {
    // The calibration always runs at 44100 Hz, on a 500 Hz and a 2000 Hz tone of amplitude 1.
    const double calCoef = ZOFRAOnePoleCoef(kTwoPi * s->cutoff / 44100.0);

    static const double toneStep[2] = {0.07123792865282977, 0.2849517146113191};
    static const int toneLength[2] = {88, 22};
    double sum[2][2] = {{0.0, 0.0}, {0.0, 0.0}}; // [tone][positive, negative]
    int count[2][2] = {{0, 0}, {0, 0}};
    for (int tone = 0; tone < 2; ++tone) {
        const double w = toneStep[tone];
        double y = std::sin(0.0);
        double previous = std::sin(-w);
        const double factor = 2.0 * std::cos(w);
        double e = 0.0;
        for (int i = 0; i < toneLength[tone]; ++i) {
            double d = y * s->drive;
            e = e + (d * d - e) * calCoef;
            d = d + s->bias * e;
            const double v = tubeShape(s, d);
            const int half = v >= 0.0 ? 0 : 1;
            sum[tone][half] += v * v;
            ++count[tone][half];
            const double next = factor * y - previous;
            previous = y;
            y = next;
        }
    }
    double a = 0.0;
    for (int tone = 0; tone < 2; ++tone)
        for (int half = 0; half < 2; ++half)
            if (count[tone][half] > 0) a += std::sqrt(sum[tone][half] / count[tone][half]);
    return a;
}

} // namespace

void ZOFRA_tubeampc(ZOFRAKernelCall* call) {
    ZOFRAArg<ZOFRATubeState>(call, 0)->envelope = 0.0;
}

namespace {

// The shaper in paired form, the same operations per lane as tubeShape: |d| by clearing the sign
// bit, and the product with copysign(1, d) as a product with the sign bit of d set on 1.0.
inline __m128d tubeShapePair(__m128d d, __m128d quarterCurvSq, __m128d negCurvSq) {
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d a = _mm_andnot_pd(signBit, d);
    const __m128d u = _mm_sub_pd(a, _mm_set1_pd(0.5));
    const __m128d shaped = _mm_add_pd(_mm_add_pd(quarterCurvSq, a), _mm_mul_pd(_mm_mul_pd(negCurvSq, u), u));
    return _mm_mul_pd(shaped, _mm_or_pd(_mm_and_pd(signBit, d), _mm_set1_pd(1.0)));
}

// Samples per pass of the tube shaper; the envelopes of one pass wait on the stack.
constexpr int32_t kTubeChunk = 256;

// The shaping of a pass four samples at a time at processor level 5 (the level of the compressor's
// block passes, which tests can force), lane by lane the operations of tubeShapePair; returns how
// many samples it did (a multiple of four, 0 at other levels).
__attribute__((target("avx"))) int32_t tubeShapeWide(double* out, const ZOFRATubeState& k, const double* in,
                                                     const double* envelopes, int32_t n) {
    const __m256d drive = _mm256_set1_pd(k.drive), bias = _mm256_set1_pd(k.bias),
                  gain = _mm256_set1_pd(k.outGain);
    const __m256d quarter = _mm256_set1_pd(k.quarterCurvSq), negSq = _mm256_set1_pd(k.negCurvSq);
    const __m256d signBit = _mm256_set1_pd(-0.0), half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d d = _mm256_add_pd(_mm256_mul_pd(drive, _mm256_loadu_pd(in + i)),
                                        _mm256_mul_pd(bias, _mm256_loadu_pd(envelopes + i)));
        const __m256d a = _mm256_andnot_pd(signBit, d);
        const __m256d u = _mm256_sub_pd(a, half);
        const __m256d shaped =
            _mm256_add_pd(_mm256_add_pd(quarter, a), _mm256_mul_pd(_mm256_mul_pd(negSq, u), u));
        const __m256d sign = _mm256_or_pd(_mm256_and_pd(signBit, d), one);
        _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_mul_pd(shaped, sign), gain));
    }
    return i;
}

inline int32_t tubeShapeAtLevel(double* out, const ZOFRATubeState& k, const double* in,
                                const double* envelopes, int32_t n) {
    if (!ZOFRAWideFormsActive()) return 0;
    return tubeShapeWide(out, k, in, envelopes, n);
}

// One pass of at most kTubeChunk samples. Only the envelope is a recurrence: it runs alone over
// the pass, and the shaping that follows from it runs on pairs. The fast form leaves out the
// non-finite check: a non-finite input makes the envelope non-finite for good, so an envelope
// that ends the pass finite proves that every input was finite. Otherwise (a bad sample, or a
// huge input whose square overflowed) the pass runs again sample by sample with the check, from
// the envelope it started with; nothing was written to the output before.
// The rest of a pass once its envelopes are known: `e` is the envelope after the pass, `env` the
// one before it.
double tubeFinish(double* out, const ZOFRATubeState& k, const double* in, int32_t n, double env,
                  const double* envelopes, double e) {
    int32_t i = 0;
    if (!std::isfinite(e)) {
        for (i = 0; i < n; ++i) {
            double d = k.drive * ZOFRAFiniteOr(in[i], 0.0);
            env = env + (d * d - env) * k.envCoef;
            d = d + k.bias * env;
            out[i] = tubeShape(&k, d) * k.outGain;
        }
        return env;
    }
    const __m128d drive = _mm_set1_pd(k.drive), bias = _mm_set1_pd(k.bias), gain = _mm_set1_pd(k.outGain);
    const __m128d quarter = _mm_set1_pd(k.quarterCurvSq), negSq = _mm_set1_pd(k.negCurvSq);
    i = tubeShapeAtLevel(out, k, in, envelopes, n);
#pragma GCC unroll 2
    for (; i + 2 <= n; i += 2) {
        const __m128d d =
            _mm_add_pd(_mm_mul_pd(drive, _mm_loadu_pd(in + i)), _mm_mul_pd(bias, _mm_load_pd(envelopes + i)));
        _mm_storeu_pd(out + i, _mm_mul_pd(tubeShapePair(d, quarter, negSq), gain));
    }
    if (i < n) out[i] = tubeShape(&k, k.drive * in[i] + k.bias * envelopes[i]) * k.outGain;
    return e;
}

double tubePass(double* out, const ZOFRATubeState& k, const double* in, int32_t n, double env) {
    alignas(16) double envelopes[kTubeChunk];
    double e = env;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const double d = k.drive * in[i + j];
            e = e + (d * d - e) * k.envCoef;
            envelopes[i + j] = e;
        }
    }
    for (; i < n; ++i) {
        const double d = k.drive * in[i];
        e = e + (d * d - e) * k.envCoef;
        envelopes[i] = e;
    }
    return tubeFinish(out, k, in, n, env, envelopes, e);
}

// The shaping settings of four lanes, one vector each.
struct TubeShapeLanes {
    double bias[4], quarter[4], negSq[4], gain[4];
};

// tubeEnvelopesWide with the four lanes' outputs shaped in the same step (see there).
template <int P>
__attribute__((target("avx"))) int32_t
tubeLanesShapedWide(const double* const* x, const double* drive, const double* coef, double* e,
                    double (*envelopes)[kTubeChunk], int32_t n, const TubeShapeLanes& k, double* const* out) {
    const __m256d d4 = _mm256_loadu_pd(drive), c4 = _mm256_loadu_pd(coef);
    const __m256d b4 = _mm256_loadu_pd(k.bias), q4 = _mm256_loadu_pd(k.quarter),
                  n4 = _mm256_loadu_pd(k.negSq), g4 = _mm256_loadu_pd(k.gain);
    const __m256d signBit = _mm256_set1_pd(-0.0), half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
    __m256d e4 = _mm256_loadu_pd(e);
    const __m128d d2 = _mm_loadu_pd(drive + 4 * (P - 2)), c2 = _mm_loadu_pd(coef + 4 * (P - 2));
    __m128d e2 = _mm_loadu_pd(e + 4 * (P - 2));
    const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
    const double *x4 = P == 3 ? x[4] : nullptr, *x5 = P == 3 ? x[5] : nullptr;
    double *o4 = P == 3 ? envelopes[4] : nullptr, *o5 = P == 3 ? envelopes[5] : nullptr;
    double *y0 = out[0], *y1 = out[1], *y2 = out[2], *y3 = out[3];
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d s[4];
        ZOFRALoadTurned(x0, x1, x2, x3, i, s);
        __m256d w[4];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const __m256d d = _mm256_mul_pd(d4, s[j]);
            e4 = _mm256_add_pd(e4, _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d, d), e4), c4));
            // As tubeShapeWide: drive x + bias envelope, shaped, signed, scaled.
            const __m256d y = _mm256_add_pd(d, _mm256_mul_pd(b4, e4));
            const __m256d a = _mm256_andnot_pd(signBit, y);
            const __m256d u = _mm256_sub_pd(a, half);
            const __m256d shaped =
                _mm256_add_pd(_mm256_add_pd(q4, a), _mm256_mul_pd(_mm256_mul_pd(n4, u), u));
            const __m256d sign = _mm256_or_pd(_mm256_and_pd(signBit, y), one);
            w[j] = _mm256_mul_pd(_mm256_mul_pd(shaped, sign), g4);
            if constexpr (P == 3) {
                const __m128d z = _mm_mul_pd(d2, _mm_loadh_pd(_mm_load_sd(x4 + i + j), x5 + i + j));
                e2 = _mm_add_pd(e2, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(z, z), e2), c2));
                _mm_storel_pd(o4 + i + j, e2);
                _mm_storeh_pd(o5 + i + j, e2);
            }
        }
        ZOFRAStoreTurned(w, y0, y1, y2, y3, i);
    }
    _mm256_storeu_pd(e, e4);
    if constexpr (P == 3) _mm_storeu_pd(e + 4, e2);
    return i;
}

// The envelopes of the first four lanes of tubePassLanes<P> (P = 2 or 3), and of the third pair
// beside them, four samples a step (AVX): each step loads four samples of each of the four lanes,
// turns them into four vectors of one sample each, steps the four envelopes over them and turns
// the envelopes back into the lanes' rows. Each lane computes what tubePass computes for its
// channel (the same products, difference and sum in the same order). With `shape` (the four lanes'
// outputs apart from their inputs) the four lanes' outputs are shaped in the same step, as
// tubeShapeWide shapes them, so that the shaping fills the envelopes' waits, and their envelopes'
// rows are left unwritten (nothing reads them: the samples after the steps have their envelopes
// from the pair loop); the outputs stand only where the lanes' envelopes end finite (tubeFinish
// runs the others again from their inputs).
// `e` holds the 2P envelopes before and after; returns the samples done (n rounded down to four).
template <int P>
__attribute__((target("avx"))) int32_t tubeEnvelopesWide(const double* const* x, const double* drive,
                                                         const double* coef, double* e,
                                                         double (*envelopes)[kTubeChunk], int32_t n,
                                                         const TubeShapeLanes* shape, double* const* out) {
    static_assert(P == 2 || P == 3, "four lanes, and a pair beside them");
    if (shape != nullptr) return tubeLanesShapedWide<P>(x, drive, coef, e, envelopes, n, *shape, out);
    const __m256d d4 = _mm256_loadu_pd(drive), c4 = _mm256_loadu_pd(coef);
    __m256d e4 = _mm256_loadu_pd(e);
    const __m128d d2 = _mm_loadu_pd(drive + 4 * (P - 2)), c2 = _mm_loadu_pd(coef + 4 * (P - 2));
    __m128d e2 = _mm_loadu_pd(e + 4 * (P - 2));
    const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
    const double *x4 = P == 3 ? x[4] : nullptr, *x5 = P == 3 ? x[5] : nullptr;
    double *o0 = envelopes[0], *o1 = envelopes[1], *o2 = envelopes[2], *o3 = envelopes[3];
    double *o4 = P == 3 ? envelopes[4] : nullptr, *o5 = P == 3 ? envelopes[5] : nullptr;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d s[4];
        ZOFRALoadTurned(x0, x1, x2, x3, i, s);
        __m256d v[4];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const __m256d d = _mm256_mul_pd(d4, s[j]);
            e4 = _mm256_add_pd(e4, _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(d, d), e4), c4));
            v[j] = e4;
            if constexpr (P == 3) {
                const __m128d y = _mm_mul_pd(d2, _mm_loadh_pd(_mm_load_sd(x4 + i + j), x5 + i + j));
                e2 = _mm_add_pd(e2, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(y, y), e2), c2));
                _mm_storel_pd(o4 + i + j, e2);
                _mm_storeh_pd(o5 + i + j, e2);
            }
        }
        ZOFRAStoreTurned(v, o0, o1, o2, o3, i);
    }
    _mm256_storeu_pd(e, e4);
    if constexpr (P == 3) _mm_storeu_pd(e + 4, e2);
    return i;
}

// P pairs of channels as tubePassPair runs one (the channels of two calls), in one loop, so that
// their recurrences overlap too: each lane computes what tubePass computes for its channel. The
// lanes' envelopes go to `scratch` (2P chunks, on a 16-byte boundary), not the stack. With the
// wide forms, tubeEnvelopesWide steps the lanes first, four samples a step; this loop does the
// samples left.
template <int P>
void tubePassLanes(double* const* out, const ZOFRATubeState* const* k, const double* const* in, int32_t n,
                   double* env, double* scratch) {
    static_assert(2 * P * kTubeChunk <= ZOFRA_JOINED_SCRATCH_DOUBLES, "the envelopes fit the scratch");
    double(*const envelopes)[kTubeChunk] = reinterpret_cast<double(*)[kTubeChunk]>(scratch);
    const double* x[2 * P];
    double ends[2 * P];
    for (int l = 0; l < 2 * P; ++l) {
        x[l] = in[l];
        ends[l] = env[l];
    }
    int32_t from = 0;
    // Whether the first four lanes' outputs were shaped beside their envelopes (their outputs apart
    // from their inputs, which a lane whose envelope ends non-finite reads again).
    bool shaped = false;
    if constexpr (P == 2 || P == 3) {
        if (ZOFRAWideFormsActive()) {
            double drives[2 * P], coefs[2 * P];
            for (int l = 0; l < 2 * P; ++l) {
                drives[l] = k[l]->drive;
                coefs[l] = k[l]->envCoef;
            }
            shaped = true;
            TubeShapeLanes shape;
            for (int l = 0; l < 4; ++l) {
                shaped = shaped && !ZOFRARangesOverlap(out[l], in[l], n);
                shape.bias[l] = k[l]->bias;
                shape.quarter[l] = k[l]->quarterCurvSq;
                shape.negSq[l] = k[l]->negCurvSq;
                shape.gain[l] = k[l]->outGain;
            }
            from = tubeEnvelopesWide<P>(x, drives, coefs, ends, envelopes, n, shaped ? &shape : nullptr, out);
        }
    }
    __m128d drive[P], coef[P], e[P];
    for (int p = 0; p < P; ++p) {
        drive[p] = _mm_set_pd(k[2 * p + 1]->drive, k[2 * p]->drive);
        coef[p] = _mm_set_pd(k[2 * p + 1]->envCoef, k[2 * p]->envCoef);
        e[p] = _mm_set_pd(ends[2 * p + 1], ends[2 * p]);
    }
    // The lanes' loop unrolled, so that every envelope stays in a register.
    for (int32_t i = from; i < n; ++i) {
#pragma GCC unroll 4
        for (int p = 0; p < P; ++p) {
            const __m128d d = _mm_mul_pd(drive[p], _mm_loadh_pd(_mm_load_sd(x[2 * p] + i), x[2 * p + 1] + i));
            e[p] = _mm_add_pd(e[p], _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(d, d), e[p]), coef[p]));
            _mm_storel_pd(envelopes[2 * p] + i, e[p]);
            _mm_storeh_pd(envelopes[2 * p + 1] + i, e[p]);
        }
    }
    for (int p = 0; p < P; ++p) {
        double end[2];
        _mm_storeu_pd(end, e[p]);
        for (int c = 0; c < 2; ++c) {
            const int l = 2 * p + c;
            if (shaped && l < 4 && std::isfinite(end[c])) {
                // Shaped up to `from`; the samples left as tubeFinish shapes its last one.
                const ZOFRATubeState& kl = *k[l];
                for (int32_t i = from; i < n; ++i)
                    out[l][i] = tubeShape(&kl, kl.drive * in[l][i] + kl.bias * envelopes[l][i]) * kl.outGain;
                env[l] = end[c];
                continue;
            }
            env[l] = tubeFinish(out[l], *k[l], in[l], n, env[l], envelopes[l], end[c]);
        }
    }
}

// Two channels' passes over the same n <= kTubeChunk samples: their envelopes are the two lanes of
// a vector, each lane computing exactly what tubePass computes for its channel, so that the two
// recurrences overlap; each channel then finishes as in tubePass.
void tubePassPair(double* out[2], const ZOFRATubeState* k[2], const double* in[2], int32_t n, double env[2]) {
    alignas(16) double envelopes[2][kTubeChunk];
    const __m128d drive = _mm_set_pd(k[1]->drive, k[0]->drive),
                  coef = _mm_set_pd(k[1]->envCoef, k[0]->envCoef);
    __m128d e = _mm_set_pd(env[1], env[0]);
    const double *in0 = in[0], *in1 = in[1];
    double *e0 = envelopes[0], *e1 = envelopes[1];
    for (int32_t i = 0; i < n; ++i) {
        const __m128d d = _mm_mul_pd(drive, _mm_loadh_pd(_mm_load_sd(in0 + i), in1 + i));
        e = _mm_add_pd(e, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(d, d), e), coef));
        _mm_storel_pd(e0 + i, e);
        _mm_storeh_pd(e1 + i, e);
    }
    double end[2];
    _mm_storeu_pd(end, e);
    for (int c = 0; c < 2; ++c)
        env[c] = tubeFinish(out[c], *k[c], in[c], n, env[c], envelopes[c], end[c]);
}

} // namespace

void ZOFRA_tubeamp(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<ZOFRATubeState>(call, 1);
    const double* in = ZOFRAArg<const double>(call, 2);
    // The settings stay in registers for the block (the output may not alias the state). A
    // non-finite sample enters as 0, and an envelope that overflowed (a huge input squared)
    // starts again from rest at the next block, so that neither latches the shaper.
    const ZOFRATubeState k = *s;
    double env = std::isfinite(s->envelope) ? s->envelope : 0.0;
    for (int32_t done = 0; done < n; done += kTubeChunk) {
        const int32_t m = n - done < kTubeChunk ? n - done : kTubeChunk;
        env = tubePass(out + done, k, in + done, m, env);
    }
    s->envelope = env;
}

void ZOFRA_tubeampx2(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    double* out[2] = {ZOFRAArg<double>(call, 0), ZOFRAArg<double>(call, 3)};
    ZOFRATubeState* s[2] = {ZOFRAArg<ZOFRATubeState>(call, 1), ZOFRAArg<ZOFRATubeState>(call, 4)};
    const double* in[2] = {ZOFRAArg<const double>(call, 2), ZOFRAArg<const double>(call, 5)};
    if (!ZOFRAPairApart(call)) {
        // One channel's output is the other's input (or they share a state): one after the other,
        // as two calls would run.
        ZOFRARunPairInTurn(call, ZOFRA_tubeamp);
        return;
    }
    const ZOFRATubeState k0 = *s[0], k1 = *s[1];
    const ZOFRATubeState* k[2] = {&k0, &k1};
    double env[2] = {std::isfinite(s[0]->envelope) ? s[0]->envelope : 0.0,
                     std::isfinite(s[1]->envelope) ? s[1]->envelope : 0.0};
    for (int32_t done = 0; done < n; done += kTubeChunk) {
        const int32_t m = n - done < kTubeChunk ? n - done : kTubeChunk;
        double* o[2] = {out[0] + done, out[1] + done};
        const double* x[2] = {in[0] + done, in[1] + done};
        tubePassPair(o, k, x, m, env);
    }
    s[0]->envelope = env[0];
    s[1]->envelope = env[1];
}

namespace {

// C tubeampx2 calls over apart memory (the channels of two or three channel groups, one after the
// other in a plan), each of the same sample count and with its channels apart (tubeAmpCallsApart
// asked that when the calls were joined): the 2C envelopes step in one loop, each lane as in its
// own call.
template <int C> void tubeAmpCallsOf(ZOFRAKernelCall* const* calls) {
    double* const scratch = t_zofraJoinedScratch;
    if (scratch == nullptr) return ZOFRARunOnStackScratch(tubeAmpCallsOf<C>, calls);
    const int32_t n = calls[0]->sampleCount;
    ZOFRATubeState* s[2 * C];
    double* out[2 * C];
    const double* in[2 * C];
    ZOFRATubeState kept[2 * C];
    const ZOFRATubeState* k[2 * C];
    double env[2 * C];
    for (int c = 0; c < 2 * C; ++c) {
        const ZOFRAKernelCall* call = calls[c / 2];
        s[c] = ZOFRAArg<ZOFRATubeState>(call, 3 * (c % 2) + 1);
        out[c] = ZOFRAArg<double>(call, 3 * (c % 2));
        in[c] = ZOFRAArg<const double>(call, 3 * (c % 2) + 2);
        kept[c] = *s[c];
        k[c] = &kept[c];
        env[c] = std::isfinite(s[c]->envelope) ? s[c]->envelope : 0.0;
    }
    for (int32_t done = 0; done < n; done += kTubeChunk) {
        const int32_t m = n - done < kTubeChunk ? n - done : kTubeChunk;
        double* o[2 * C];
        const double* x[2 * C];
        for (int c = 0; c < 2 * C; ++c) {
            o[c] = out[c] + done;
            x[c] = in[c] + done;
        }
        tubePassLanes<C>(o, k, x, m, env, scratch);
    }
    for (int c = 0; c < 2 * C; ++c)
        s[c]->envelope = env[c];
}

void tubeAmpCalls(ZOFRAKernelCall* first, ZOFRAKernelCall* second) {
    ZOFRAKernelCall* const calls[2] = {first, second};
    tubeAmpCallsOf<2>(calls);
}

void tubeAmpCallsThree(ZOFRAKernelCall* first, ZOFRAKernelCall* second, ZOFRAKernelCall* third) {
    ZOFRAKernelCall* const calls[3] = {first, second, third};
    tubeAmpCallsOf<3>(calls);
}

// Apart calls whose channels each run paired (so that the joined loop need not ask per call).
bool tubeAmpCallsApart(const ZOFRAKernelCall* first, const ZOFRAKernelCall* second) {
    return first->sampleCount == second->sampleCount && ZOFRAPairApart(first) && ZOFRAPairApart(second) &&
           ZOFRAPairCallsApart(first, second, sizeof(ZOFRATubeState));
}

} // namespace

extern const ZOFRACallsTogether kZOFRATubeAmpTogether = {tubeAmpCallsApart, tubeAmpCalls, tubeAmpCallsThree,
                                                         true};

// --- Cross-fade -----------------------------------------------------------------------------

namespace {

// The oscillator's start for a fade of n > 0 samples at a phase: its value, the one a step
// before, and the factor of the recurrence next = value * factor - previous.
void fadeStart(int32_t n, double phase, double& value, double& previous, double& factor) {
    const double phi = (2.0 * phase + 0.5) * kPi;
    const double step = kPi / n;
    value = 0.5 * std::sin(phi);
    previous = 0.5 * std::sin(phi - step);
    factor = 2.0 * std::cos(step);
}

// Fades made ahead: a few lengths (the graph's fade time at the rates it runs at), each table
// written once before its entry is published and never freed, so readers need no lock. The values
// live in static storage (its pages are taken only as tables are written), so that nothing is left
// to free when the library unloads and no thread can read a table given back.
constexpr int32_t kFadeTables = 32;
constexpr int32_t kLongestFadeTable = 1 << 15;
constexpr int32_t kFadeValues = 1 << 17;
struct FadeTable {
    int32_t frames;
    const double* values;
};
FadeTable g_fadeTables[kFadeTables];
std::atomic<int32_t> g_fadeTableCount{0};
double g_fadeValues[kFadeValues];
int32_t g_fadeValuesUsed = 0;
std::mutex g_fadeTableLock;

// The pages of the library's data that the start of processing populates leave the values out:
// only those of the tables made take memory.
struct LeaveFadeValuesOut {
    LeaveFadeValuesOut() { mqd::CLibraryPages::leaveOut(g_fadeValues, sizeof g_fadeValues); }
} g_leaveFadeValuesOut;

__attribute__((target("avx"))) int32_t xfadeWide(double* out, const double* t, const double* a,
                                                 const double* b, int32_t n) {
    const __m256d half = _mm256_set1_pd(0.5);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d f = _mm256_loadu_pd(t + i);
        const __m256d x = _mm256_mul_pd(_mm256_sub_pd(half, f), _mm256_loadu_pd(a + i));
        const __m256d y = _mm256_mul_pd(_mm256_add_pd(f, half), _mm256_loadu_pd(b + i));
        _mm256_storeu_pd(out + i, _mm256_add_pd(x, y));
    }
    return i;
}

} // namespace

bool ZOFRAKeepFadeTable(int32_t frames) {
    if (frames < 1 || frames > kLongestFadeTable) return false;
    std::lock_guard<std::mutex> hold(g_fadeTableLock);
    const int32_t count = g_fadeTableCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; i++)
        if (g_fadeTables[i].frames == frames) return true;
    if (count == kFadeTables || g_fadeValuesUsed + frames + 1 > kFadeValues) return false;
    // The values the oscillator takes over the fade and the one after it, computed as the kernel
    // computes them, so that a call reading them writes the same bits.
    double* values = g_fadeValues + g_fadeValuesUsed;
    g_fadeValuesUsed += frames + 1;
    double f, prev, factor;
    fadeStart(frames, 0.0, f, prev, factor);
    for (int32_t i = 0; i <= frames; i++) {
        values[i] = f;
        const double next = f * factor - prev;
        prev = f;
        f = next;
    }
    g_fadeTables[count] = FadeTable{frames, values};
    g_fadeTableCount.store(count + 1, std::memory_order_release);
    return true;
}

const double* ZOFRAFadeTable(int32_t frames) {
    const int32_t count = g_fadeTableCount.load(std::memory_order_acquire);
    for (int32_t i = 0; i < count; i++)
        if (g_fadeTables[i].frames == frames) return g_fadeTables[i].values;
    return nullptr;
}

void ZOFRA_xfadei(ZOFRAKernelCall* call) {
    auto* s = ZOFRAArg<ZOFRAFadeState>(call, 0);
    const int32_t n = call->sampleCount;
    s->fadeTable = nullptr;
    s->fadePosition = 0;
    s->fadeLength = 0;
    if (n < 1) {
        // A fade of no length is complete at once: hold the value the fade ends on
        // (0.5 * sin(phi + pi)) with a step of zero, which the recurrence keeps constant.
        const double end = -0.5 * std::sin((2.0 * call->constant + 0.5) * kPi);
        s->fadeValue = end;
        s->fadePrev = end;
        s->fadeFactor = 2.0;
        return;
    }
    fadeStart(n, call->constant, s->fadeValue, s->fadePrev, s->fadeFactor);
    if (call->constant == 0.0) {
        s->fadeTable = ZOFRAFadeTable(n);
        s->fadeLength = s->fadeTable ? n : 0;
    }
}

void ZOFRA_xfade(ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    if (n < 1) return;
    double* out = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<ZOFRAFadeState>(call, 1);
    const double* a = ZOFRAArg<const double>(call, 2);
    const double* b = ZOFRAArg<const double>(call, 3);
    if (s->fadeTable && s->fadePosition <= s->fadeLength - n) {
        // Within the values made ahead: no chain from sample to sample.
        const double* t = s->fadeTable + s->fadePosition;
        int32_t i = ZOFRAWideFormsActive() ? xfadeWide(out, t, a, b, n) : 0;
        for (; i < n; ++i)
            out[i] = (0.5 - t[i]) * a[i] + (t[i] + 0.5) * b[i];
        s->fadePosition += n;
        s->fadeValue = t[n];
        s->fadePrev = t[n - 1];
        return;
    }
    // Beyond them (or none): the oscillator from the values it left.
    s->fadeTable = nullptr;
    double f = s->fadeValue, prev = s->fadePrev;
    const double factor = s->fadeFactor;
    for (int32_t i = 0; i < n; ++i) {
        out[i] = (0.5 - f) * a[i] + (f + 0.5) * b[i];
        const double next = f * factor - prev;
        prev = f;
        f = next;
    }
    s->fadeValue = f;
    s->fadePrev = prev;
}
