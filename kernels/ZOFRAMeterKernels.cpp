// Level, gain-reduction and power-ratio meters with a peak hold over the last N block results.
//
// The samples of a call are processed in runs that end at block boundaries; the position inside
// the current block is carried in the state, so the same audio cut into any call sizes gives the
// same history and readings.
//
// Every follower is written as a weighted sum, y = y * (1 - c) + x * c, rather than as
// y + (x - y) * c: the state passes through one multiply and one add per sample instead of a
// subtract, a multiply and an add, which bounds a meter's speed (each sample waits for the last).
// The two forms differ by rounding only; the value's release, y = max(x, y * (1 - c) + x * c), is
// the same rule as "a power beyond the value at once, otherwise towards it" (the weighted sum lies
// between the two).

#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRAKernels.h"

#include <immintrin.h>

#include <utility>

namespace {

constexpr double kTwoPi = 6.283185307179586;

inline double maxOf(double p, double q) {
    return p > q ? p : q;
}
inline double minOf(double p, double q) {
    return p < q ? p : q;
}

// Coefficient of a smoother of time t seconds: corner at 1 / (1.3643161 * t) Hz.
inline double meterCoef(double fs, double t) {
    return ZOFRAOnePoleCoef((kTwoPi / fs) / (t * 1.3643161));
}

inline int32_t atLeastOne(int32_t v) {
    return v < 1 ? 1 : v;
}

// End of a block: record the block result in the history, update the hold and publish the reading.
// Maximum form when Max is true (level meter), minimum form otherwise.
template <bool Max> void blockEnd(double* history, ZOFRAMeterState* s) {
    auto atLeastAsExtreme = [](double a, double b) { return Max ? a >= b : a <= b; };

    const double result = s->blockExtreme;
    history[s->writeIndex] = result;
    s->writeIndex = s->writeIndex == 0 ? s->lastIndex : s->writeIndex - 1;

    if (atLeastAsExtreme(result, s->holdValue)) {
        s->holdValue = result;
        s->holdCount = s->lastIndex;
    } else if (s->holdCount > 0) {
        --s->holdCount;
    } else {
        // The held entry has left the window: search it again from the oldest entry on, the
        // newest of equal entries winning so that it is held the longest.
        int32_t pos = s->writeIndex;
        double best = history[pos];
        int32_t bestAge = 0;
        for (int32_t t = 1; t <= s->lastIndex; ++t) {
            pos = pos == 0 ? s->lastIndex : pos - 1;
            if (atLeastAsExtreme(history[pos], best)) {
                best = history[pos];
                bestAge = t;
            }
        }
        s->holdValue = best;
        s->holdCount = bestAge;
    }

    s->blockExtreme = s->value;
    s->reading = s->holdValue;
    s->countdown = atLeastOne(s->blockLength);
}

// Runs PerSample(state, i) over the call's n samples in runs cut at block ends. The state is a
// copy for the length of the call, written back at its end: the samples cannot share memory with
// a copy, so its running values stay in registers from sample to sample instead of being stored
// and loaded again around every read of the input. The operations are the same, in the same order.
template <bool Max, typename PerSample>
void runBlocks(double* history, ZOFRAMeterState* state, int32_t n, PerSample perSample) {
    ZOFRAMeterState s = *state;
    int32_t i = 0;
    while (i < n) {
        int32_t r = s.countdown < n - i ? s.countdown : n - i;
        for (int32_t end = i + r; i < end; ++i)
            perSample(s, i);
        s.countdown -= r;
        if (s.countdown <= 0) blockEnd<Max>(history, &s);
    }
    *state = s;
}

// The power follower, then the value, which takes a power beyond it at once and otherwise moves
// towards it with its release, and the block's extreme of value and input power: the maximum form
// when Max is true (level meter), the minimum form otherwise (gain-reduction meter). The wide
// group below does the same operations in the same order in each lane.
template <bool Max> inline void followPower(ZOFRAMeterState& m, double v) {
    m.power = m.power * (1.0 - m.integrationCoef) + v * m.integrationCoef;
    const double towards = m.value * (1.0 - m.releaseCoef) + m.power * m.releaseCoef;
    m.value = Max ? maxOf(towards, m.power) : minOf(towards, m.power);
    m.blockExtreme =
        Max ? maxOf(m.value, maxOf(v, m.blockExtreme)) : minOf(m.value, minOf(v, m.blockExtreme));
}

inline void levelSample(ZOFRAMeterState& m, double x) {
    followPower<true>(m, x * x);
}

void levelMeter(ZOFRAKernelCall* call, int inputArg) {
    double* history = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<ZOFRAMeterState>(call, 1);
    const double* in = ZOFRAArg<const double>(call, inputArg);
    runBlocks<true>(history, s, call->sampleCount,
                    [in](ZOFRAMeterState& m, int32_t i) { levelSample(m, in[i]); });
}

// The level reading of a meter's state: the value and the held peak (or the block's maximum where
// it is higher), as amplitudes times `gain`.
inline void levelReadings(const ZOFRAMeterState* s, double gain, double* readings) {
    readings[0] = std::sqrt(s->value) * gain;
    readings[1] = std::sqrt(maxOf(s->blockExtreme, s->reading)) * gain;
}

// Whether two level meters of one call (history, state, input as arguments 0 to 2 and 3 to 5)
// may run side by side: separate states, and neither history shares memory with the other
// history or with the other meter's input. Otherwise the second would see what the first wrote
// at other times than it does after the first's own call.
bool levelPairApart(const ZOFRAKernelCall* call) {
    const int32_t n = call->sampleCount;
    const auto* sA = ZOFRAArg<const ZOFRAMeterState>(call, 1);
    const auto* sB = ZOFRAArg<const ZOFRAMeterState>(call, 4);
    const double *hA = ZOFRAArg<const double>(call, 0), *inA = ZOFRAArg<const double>(call, 2);
    const double *hB = ZOFRAArg<const double>(call, 3), *inB = ZOFRAArg<const double>(call, 5);
    const int32_t lengthA = sA->lastIndex + 1, lengthB = sB->lastIndex + 1;
    const auto apart = [](const double* p, int32_t pn, const double* q, int32_t qn) {
        const auto x = reinterpret_cast<uintptr_t>(p), y = reinterpret_cast<uintptr_t>(q);
        return x + uintptr_t(pn) * sizeof(double) <= y || y + uintptr_t(qn) * sizeof(double) <= x;
    };
    return sA != sB && apart(hA, lengthA, hB, lengthB) &&
           (n <= 0 || (apart(hA, lengthA, inB, n) && apart(hB, lengthB, inA, n)));
}

// One sample of the gain-reduction meter: the power of the gain signal, relative to its slow
// reference where the meter is relative, followed with the minimum form.
inline void reductionSample(ZOFRAMeterState& m, double x, bool relative) {
    double v = x * x;
    if (relative) {
        // Power relative to the slow reference; a reference that has decayed to zero (or
        // was never positive) counts as no reduction instead of dividing by zero.
        v = m.reference > 0.0 ? x * x / m.reference : 1.0;
        m.reference = m.reference * (1.0 - m.referenceCoef) + x * x * m.referenceCoef;
    }
    followPower<false>(m, v);
}

// The block ends of a group's run: every meter whose block ends there takes its block end.
template <int32_t Levels, int32_t Count>
void groupBlockEnds(double* const* history, ZOFRAMeterState* const* m, int32_t r) {
    for (int32_t k = 0; k < Count; ++k) {
        m[k]->countdown -= r;
        if (m[k]->countdown > 0) continue;
        if (k < Levels)
            blockEnd<true>(history[k], m[k]);
        else
            blockEnd<false>(history[k], m[k]);
    }
}

// Count meters over the same n samples in one loop: level meters below index Levels, gain-reduction
// meters (relative ones where Relative) from there on. Their recurrences are independent, so each
// one's latency is hidden behind the others'. Each meter's operations are those of its own call,
// in the same order; the runs are cut at whichever meter's block ends first, and that meter's block
// end is taken there (every one that ends there). The states are copies for the length of the
// call, as in runBlocks.
template <int32_t Levels, int32_t Count, bool Relative>
void levelMeterGroupScalar(double* const* history, ZOFRAMeterState* const* state, const double* const* in,
                           int32_t n) {
    ZOFRAMeterState m[Count];
    for (int32_t k = 0; k < Count; ++k)
        m[k] = *state[k];
    int32_t i = 0;
    while (i < n) {
        int32_t r = n - i;
        for (int32_t k = 0; k < Count; ++k)
            if (m[k].countdown < r) r = m[k].countdown;
        // Each meter's step written out (constant indices), so that every state stays in registers.
        for (int32_t end = i + r; i < end; ++i)
            [&]<size_t... K>(std::index_sequence<K...>) {
                (
                    [&] {
                        if constexpr (K < size_t(Levels))
                            levelSample(m[K], in[K][i]);
                        else
                            reductionSample(m[K], in[K][i], Relative);
                    }(),
                    ...);
            }
        (std::make_index_sequence<Count>{});
        ZOFRAMeterState* copies[Count];
        for (int32_t k = 0; k < Count; ++k)
            copies[k] = &m[k];
        groupBlockEnds<Levels, Count>(history, copies, r);
    }
    for (int32_t k = 0; k < Count; ++k)
        *state[k] = m[k];
}

// The group with one meter in each lane of a 256-bit vector (lanes from Count on repeat the last
// meter and are dropped). Gain-reduction meters are kept negated in their lanes: negation is exact
// and the minimum of two numbers is the negated maximum of their negations, so one maximum serves
// both forms and every lane does the operations of levelSample or reductionSample, with the same
// bits. Its state goes to the meters' records (which are apart) at each block end and at the end of
// the call.
struct WideLanes {
    double sign[4];
    const double* in[4];
    int32_t meter[4];
};

__attribute__((target("avx"))) inline __m256d laneField(ZOFRAMeterState* const* m, const WideLanes& w,
                                                        double ZOFRAMeterState::*field, bool sign) {
    return _mm256_setr_pd(
        m[w.meter[0]]->*field * (sign ? w.sign[0] : 1.0), m[w.meter[1]]->*field * (sign ? w.sign[1] : 1.0),
        m[w.meter[2]]->*field * (sign ? w.sign[2] : 1.0), m[w.meter[3]]->*field * (sign ? w.sign[3] : 1.0));
}

// Writes lanes From to Count - 1 back to their meters' records.
template <int32_t Count, int32_t From = 0>
__attribute__((target("avx"))) inline void storeField(ZOFRAMeterState* const* m, const WideLanes& w,
                                                      __m256d v, double ZOFRAMeterState::*field, bool sign) {
    alignas(32) double lane[4];
    _mm256_store_pd(lane, v);
    for (int32_t k = From; k < Count; ++k)
        m[k]->*field = lane[k] * (sign ? w.sign[k] : 1.0);
}

template <int32_t Levels, int32_t Count, bool Relative>
__attribute__((target("avx"))) void levelMeterGroupWide(double* const* history, ZOFRAMeterState* const* state,
                                                        const double* const* in, int32_t n) {
    static_assert(Count >= 1 && Count <= 4);
    // The lanes of gain-reduction meters: those from Levels on.
    constexpr int kReductionLanes = (0xF << Levels) & 0xF;
    ZOFRAMeterState* const* m = state;
    WideLanes w;
    for (int32_t k = 0; k < 4; ++k) {
        w.meter[k] = k < Count ? k : Count - 1;
        w.sign[k] = w.meter[k] < Levels ? 1.0 : -1.0;
        w.in[k] = in[w.meter[k]];
    }
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d ic = laneField(m, w, &ZOFRAMeterState::integrationCoef, false);
    const __m256d rc = laneField(m, w, &ZOFRAMeterState::releaseCoef, false);
    const __m256d refc = laneField(m, w, &ZOFRAMeterState::referenceCoef, false);
    const __m256d icKeep = _mm256_sub_pd(one, ic), rcKeep = _mm256_sub_pd(one, rc),
                  refcKeep = _mm256_sub_pd(one, refc);
    const __m256d negate = _mm256_setr_pd(w.sign[0] < 0 ? -0.0 : 0.0, w.sign[1] < 0 ? -0.0 : 0.0,
                                          w.sign[2] < 0 ? -0.0 : 0.0, w.sign[3] < 0 ? -0.0 : 0.0);
    const __m256d zero = _mm256_setzero_pd();

    int32_t i = 0;
    while (i < n) {
        int32_t r = n - i;
        for (int32_t k = 0; k < Count; ++k)
            if (m[k]->countdown < r) r = m[k]->countdown;
        __m256d power = laneField(m, w, &ZOFRAMeterState::power, true);
        __m256d value = laneField(m, w, &ZOFRAMeterState::value, true);
        __m256d extreme = laneField(m, w, &ZOFRAMeterState::blockExtreme, true);
        __m256d reference = laneField(m, w, &ZOFRAMeterState::reference, false);
        // One sample of every lane, x holding the lanes' inputs.
#define ZOFRA_METER_WIDE_SAMPLE(x)                                                                           \
    do {                                                                                                     \
        __m256d v = _mm256_mul_pd(x, x);                                                                     \
        if (Relative) {                                                                                      \
            /* Lanes whose reference is not positive divide by 1 (no division by zero, which a               \
               host that traps it would stop at) and take 1; masks rather than blends, which the             \
               compiler may turn into a branch for each lane. */                                             \
            const __m256d positive = _mm256_cmp_pd(reference, zero, _CMP_GT_OQ);                             \
            const __m256d notPositiveOne = _mm256_andnot_pd(positive, one);                                  \
            const __m256d divisor = _mm256_or_pd(_mm256_and_pd(positive, reference), notPositiveOne);        \
            const __m256d ratio =                                                                            \
                _mm256_or_pd(_mm256_and_pd(positive, _mm256_div_pd(v, divisor)), notPositiveOne);            \
            reference = _mm256_add_pd(_mm256_mul_pd(reference, refcKeep), _mm256_mul_pd(v, refc));           \
            v = _mm256_blend_pd(v, ratio, kReductionLanes);                                                  \
        }                                                                                                    \
        v = _mm256_xor_pd(v, negate);                                                                        \
        power = _mm256_add_pd(_mm256_mul_pd(power, icKeep), _mm256_mul_pd(v, ic));                           \
        value = _mm256_max_pd(_mm256_add_pd(_mm256_mul_pd(value, rcKeep), _mm256_mul_pd(power, rc)), power); \
        extreme = _mm256_max_pd(value, _mm256_max_pd(v, extreme));                                           \
    } while (false)
        const int32_t end = i + r;
        for (; i + 4 <= end; i += 4) {
            // Four samples of each lane, turned into four vectors of one sample of every lane.
            const __m256d a = _mm256_loadu_pd(w.in[0] + i), b = _mm256_loadu_pd(w.in[1] + i),
                          c = _mm256_loadu_pd(w.in[2] + i), d = _mm256_loadu_pd(w.in[3] + i);
            const __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b),
                          cd0 = _mm256_unpacklo_pd(c, d), cd1 = _mm256_unpackhi_pd(c, d);
            const __m256d x0 = _mm256_permute2f128_pd(ab0, cd0, 0x20),
                          x1 = _mm256_permute2f128_pd(ab1, cd1, 0x20),
                          x2 = _mm256_permute2f128_pd(ab0, cd0, 0x31),
                          x3 = _mm256_permute2f128_pd(ab1, cd1, 0x31);
            ZOFRA_METER_WIDE_SAMPLE(x0);
            ZOFRA_METER_WIDE_SAMPLE(x1);
            ZOFRA_METER_WIDE_SAMPLE(x2);
            ZOFRA_METER_WIDE_SAMPLE(x3);
        }
        for (; i < end; ++i) {
            const __m256d x = _mm256_setr_pd(w.in[0][i], w.in[1][i], w.in[2][i], w.in[3][i]);
            ZOFRA_METER_WIDE_SAMPLE(x);
        }
#undef ZOFRA_METER_WIDE_SAMPLE
        storeField<Count>(m, w, power, &ZOFRAMeterState::power, true);
        storeField<Count>(m, w, value, &ZOFRAMeterState::value, true);
        storeField<Count>(m, w, extreme, &ZOFRAMeterState::blockExtreme, true);
        // Only gain-reduction meters follow a reference.
        if (Relative) storeField<Count, Levels>(m, w, reference, &ZOFRAMeterState::reference, false);
        // The block ends are baseline code: the wide registers' upper halves cleared first, as
        // legacy instructions after 256-bit ones wait on them otherwise (at every call's end).
        _mm256_zeroupper();
        groupBlockEnds<Levels, Count>(history, m, r);
    }
}

// The group in the wide form where the kernels run their AVX forms, otherwise one meter after the
// other in each sample; both give the bits of the meters' own calls.
template <int32_t Levels, int32_t Count = Levels, bool Relative = false>
void levelMeterGroup(double* const* history, ZOFRAMeterState* const* state, const double* const* in,
                     int32_t n) {
    if (ZOFRAWideFormsActive())
        levelMeterGroupWide<Levels, Count, Relative>(history, state, in, n);
    else
        levelMeterGroupScalar<Levels, Count, Relative>(history, state, in, n);
}

// The two level meters of a paired call (history, state, input as arguments 0 to 2 and 3 to 5).
void levelMeterPair(ZOFRAKernelCall* call) {
    double* history[2] = {ZOFRAArg<double>(call, 0), ZOFRAArg<double>(call, 3)};
    ZOFRAMeterState* state[2] = {ZOFRAArg<ZOFRAMeterState>(call, 1), ZOFRAArg<ZOFRAMeterState>(call, 4)};
    const double* in[2] = {ZOFRAArg<const double>(call, 2), ZOFRAArg<const double>(call, 5)};
    levelMeterGroup<2>(history, state, in, call->sampleCount);
}

inline void reductionReadings(const ZOFRAMeterState* s, double gain, double* readings) {
    readings[0] = std::sqrt(s->value) * gain;
    readings[1] = std::sqrt(minOf(s->blockExtreme, s->reading)) * gain;
}

void gainReductionMeter(ZOFRAKernelCall* call, int inputArg) {
    double* history = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<ZOFRAMeterState>(call, 1);
    const double* in = ZOFRAArg<const double>(call, inputArg);
    const bool relative = s->relative != 0;
    runBlocks<false>(history, s, call->sampleCount,
                     [in, relative](ZOFRAMeterState& m, int32_t i) { reductionSample(m, in[i], relative); });
}

void powerRatioMeter(ZOFRAKernelCall* call, int inputArg) {
    double* history = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<ZOFRAMeterState>(call, 1);
    const double* in1 = ZOFRAArg<const double>(call, inputArg);
    const double* in2 = ZOFRAArg<const double>(call, inputArg + 1);
    const int32_t n = call->sampleCount;
    if (!s->relative) {
        double power = s->power, power2 = s->power2;
        const double c = s->integrationCoef;
        for (int32_t i = 0; i < n; ++i) {
            const double x1 = in1[i], x2 = in2[i];
            power = power + (x1 * x1 - power) * c;
            power2 = power2 + (x2 * x2 - power2) * c;
        }
        s->power = power;
        s->power2 = power2;
        return;
    }
    runBlocks<false>(history, s, n, [in1, in2](ZOFRAMeterState& m, int32_t i) {
        const double x1 = in1[i], x2 = in2[i];
        m.power = m.power + (x1 * x1 - m.power) * m.integrationCoef;
        m.power2 = m.power2 + (x2 * x2 - m.power2) * m.integrationCoef;
        const double ratio = m.power2 != 0.0 ? m.power / m.power2 : 1.0;
        m.reference = m.reference + (ratio - m.reference) * m.referenceCoef;
        m.value = ratio / m.reference;
        m.blockExtreme = minOf(m.value, m.blockExtreme);
    });
}

} // namespace

void ZOFRA_meteri(ZOFRAKernelCall* call) {
    double* history = ZOFRAArg<double>(call, 0);
    auto* s = ZOFRAArg<ZOFRAMeterState>(call, 1);
    const double fs = call->constant;
    s->integrationCoef = meterCoef(fs, s->integrationTime);
    s->releaseCoef = s->releaseTime < 0.0001 ? 1.0 : meterCoef(fs, s->releaseTime);
    s->referenceCoef = meterCoef(fs, s->referenceTime);

    const double v = s->initialValue;
    s->power = v;
    s->power2 = v;
    s->value = v;
    s->reference = v;
    s->reading = v;
    s->blockExtreme = v;
    s->holdValue = v;

    // A history or block length below 1 would leave no room or no block end; take 1.
    const int32_t historyLength = atLeastOne(s->historyLength);
    s->countdown = atLeastOne(s->blockLength);
    s->lastIndex = historyLength - 1;
    s->writeIndex = historyLength - 1;
    s->holdCount = historyLength;
    for (int32_t i = 0; i < historyLength; ++i)
        history[i] = v;
}

void ZOFRA_meter(ZOFRAKernelCall* call) {
    levelMeter(call, 2);
}

void ZOFRA_metersub(ZOFRAKernelCall* call) {
    levelMeter(call, 3);
    levelReadings(ZOFRAArg<const ZOFRAMeterState>(call, 1), call->constant, ZOFRAArg<double>(call, 2));
}

bool ZOFRAMeterLevelsApart(double* const* history, ZOFRAMeterState* const* state, const double* const* in,
                           int32_t count, int32_t n) {
    if (count < 1 || count > 4) return false;
    // Every meter's state and history apart from every other meter's state, history and input.
    const auto apart = [](const void* p, size_t pn, const void* q, size_t qn) {
        const auto x = reinterpret_cast<uintptr_t>(p), y = reinterpret_cast<uintptr_t>(q);
        return x + pn <= y || y + qn <= x;
    };
    const size_t samples = size_t(n > 0 ? n : 0) * sizeof(double);
    for (int32_t a = 0; a < count; ++a) {
        const size_t historyBytes = size_t(state[a]->lastIndex + 1) * sizeof(double);
        for (int32_t b = 0; b < count; ++b) {
            if (a == b) continue;
            const size_t otherHistory = size_t(state[b]->lastIndex + 1) * sizeof(double);
            if (!apart(state[a], sizeof(ZOFRAMeterState), state[b], sizeof(ZOFRAMeterState)) ||
                !apart(state[a], sizeof(ZOFRAMeterState), history[b], otherHistory) ||
                !apart(history[a], historyBytes, history[b], otherHistory) ||
                (samples > 0 && (!apart(history[a], historyBytes, in[b], samples) ||
                                 !apart(state[a], sizeof(ZOFRAMeterState), in[b], samples))))
                return false;
        }
    }
    return true;
}

void ZOFRAMeterLevels(double* const* history, ZOFRAMeterState* const* state, const double* const* in,
                      int32_t count, int32_t n, const double* gain, double* readings) {
    if (count == 4)
        levelMeterGroup<4>(history, state, in, n);
    else if (count == 3)
        levelMeterGroup<3>(history, state, in, n);
    else if (count == 2)
        levelMeterGroup<2>(history, state, in, n);
    else if (count == 1)
        levelMeterGroup<1>(history, state, in, n);
    if (readings)
        for (int32_t k = 0; k < count; ++k)
            levelReadings(state[k], gain[k], readings + 2 * k);
}

namespace {

// Meter m (0 or 1) of a paired level-meter call as a call of its own: history, state, then its
// readings where it has any, then its input.
ZOFRAKernelCall pairMember(const ZOFRAKernelCall* call, int m, double* readings) {
    ZOFRAKernelCall one = *call;
    one.argData[0] = call->argData[3 * m];
    one.argData[1] = call->argData[3 * m + 1];
    one.argData[2] = readings ? reinterpret_cast<unsigned char*>(readings + 2 * m) : call->argData[3 * m + 2];
    one.argData[3] = readings ? call->argData[3 * m + 2] : nullptr;
    return one;
}

} // namespace

// Meters that share memory run one after the other, as two calls would.
void ZOFRA_meter2(ZOFRAKernelCall* call) {
    if (levelPairApart(call)) {
        levelMeterPair(call);
        return;
    }
    for (int m = 0; m < 2; ++m) {
        ZOFRAKernelCall one = pairMember(call, m, nullptr);
        ZOFRA_meter(&one);
    }
}

void ZOFRA_metersub2(ZOFRAKernelCall* call) {
    double* readings = ZOFRAArg<double>(call, 6);
    if (levelPairApart(call)) {
        levelMeterPair(call);
        levelReadings(ZOFRAArg<const ZOFRAMeterState>(call, 1), call->constant, readings);
        levelReadings(ZOFRAArg<const ZOFRAMeterState>(call, 4), call->constant, readings + 2);
        return;
    }
    for (int m = 0; m < 2; ++m) {
        ZOFRAKernelCall one = pairMember(call, m, readings);
        ZOFRA_metersub(&one);
    }
}

void ZOFRA_meterc(ZOFRAKernelCall* call) {
    gainReductionMeter(call, 2);
}

void ZOFRA_metersubc(ZOFRAKernelCall* call) {
    gainReductionMeter(call, 3);
    reductionReadings(ZOFRAArg<const ZOFRAMeterState>(call, 1), call->constant, ZOFRAArg<double>(call, 2));
}

void ZOFRAMeterLevelsAndReduction(double* const* history, ZOFRAMeterState* const* state,
                                  const double* const* in, int32_t n, const double* gain, double* readings) {
    if (state[2]->relative != 0)
        levelMeterGroup<2, 3, true>(history, state, in, n);
    else
        levelMeterGroup<2, 3, false>(history, state, in, n);
    if (readings == nullptr) return;
    levelReadings(state[0], gain[0], readings);
    levelReadings(state[1], gain[1], readings + 2);
    reductionReadings(state[2], gain[2], readings + 4);
}

void ZOFRA_meterd(ZOFRAKernelCall* call) {
    powerRatioMeter(call, 2);
}

void ZOFRA_metersubd(ZOFRAKernelCall* call) {
    powerRatioMeter(call, 3);
    const auto* s = ZOFRAArg<const ZOFRAMeterState>(call, 1);
    double* readings = ZOFRAArg<double>(call, 2);
    if (s->relative) {
        readings[0] = std::sqrt(s->value);
        readings[1] = std::sqrt(minOf(s->blockExtreme, s->reading));
    } else {
        readings[0] = s->power2 != 0.0 ? std::sqrt(s->power / s->power2) : 1.0;
        readings[1] = readings[0];
    }
}
