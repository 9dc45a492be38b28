// Block passes of the compressor's stages: the work of a stage that does not depend on its running
// values, done for a whole stretch of samples at once before or after the stage's recurrence.
// There is a baseline (SSE2) set and an AVX set; both give the same bits, and the active one
// follows the processor level chosen at start-up.
#pragma once

#include "fft/FftEngine.h"

#include <atomic>
#include <cstdint>

// The rows of a release record's tables that are not made yet (bit k % 64 of missing[k / 64] for
// row k) and how to make one: make(record, k) writes row k and clears its bit.
struct ZOFRABrakkRowsToMake {
    const uint64_t* missing;
    void* record;
    void (*make)(void* record, int32_t k);
};

// One release stage of releaseChunkPair: its running values, tables, detector levels, target and
// output arrays, and its settings, as releaseChunk takes them.
struct ZOFRABrakkReleaseLane {
    double* y;
    const double* const* tables;
    const double* in;
    double* d;
    double* out;
    double scale, drive, gain;
};

// The part of attackTransientPair of one channel group: its two fixed-coefficient attack stages
// (running values, coefficients, output, kind 0 or 1: the envelope, 2: its reciprocal) and its
// transient followers over its input, as attackTransientPair takes them.
struct ZOFRABrakkAttackGroup {
    double* ya;
    const double* ca;
    double* outA;
    int32_t kindA;
    double* yb;
    const double* cb;
    double* outB;
    int32_t kindB;
    const double* in;
    double* before;
    double* slow;
    double* fast;
    double* state;
    const double* coef;
};

// One envelope stage of envelopeCascadeGroups: its four smoothers, peak hold, {smoothCoef,
// releaseCoef} and the levels it turns into its envelope, as envelopeCascadePair takes them.
struct ZOFRABrakkEnvelopeLane {
    double* y;
    double* hold;
    const double* coef;
    double* io;
};

struct ZOFRABrakkBlocks {
    // d[i] = scale * ln(1 + a) / a, or scale * a / ln(1 + a) when `inverse`, where
    // a = drive * in[i] limited to [0.005, largest double] (a NaN gives 0.005).
    void (*releaseTargets)(double* d, const double* in, int32_t n, double drive, double scale,
                           int32_t inverse);
    // The release stage's four running values y over the targets d[0..n), out[i] = the envelope
    // after sample i: a target at or below the envelope (at or above it when `inverse`) is taken at
    // once, else the values move towards it with row k of the tables (table 2 serves two stages),
    // k = scale * envelope / target (target / envelope when `inverse`) + 0.5 held to 0..127.
    void (*releaseCascade)(double y[4], const double* const tables[3], const double* d, double* out,
                           int32_t n, double scale, int32_t inverse);
    // c[i] = min(a, 1) * 0.9999 + 0.00005 with a = (1 - x)^2 * gain, x = in[i] or 1 if not finite.
    void (*envelopeLevels)(double* c, const double* in, int32_t n, double gain);
    // The same with a = (2 - x1 - x2^2) * gain, each input read as 1 where it is not finite.
    void (*envelopeLevels2)(double* c, const double* in1, const double* in2, int32_t n, double gain);
    // The transient measure's two followers over n finite samples: the slow one (coefficient
    // coef[0]) and the fast one (coef[1] when the input is at or above it, or at or below it when
    // `inverse`, else coef[2]); state holds (slow, fast), and their values after each sample go to
    // slow[t] and fast[t].
    void (*transientFollowers)(double* slow, double* fast, double state[2], const double coef[3],
                               const double* in, int32_t n, int32_t inverse);
    // out[i] = r^6 = (r^2 r^2) r^2 when `sixth`, else r^4 = r^2 r^2, of the ratio
    // r = fast > slow ? slow / fast : fast / slow.
    void (*transientPowers)(double* out, const double* slow, const double* fast, int32_t n, int32_t sixth);
    // r[i] = level ratio in (0, 1] of x[i] to e[i]: 1 where they are equal, else the smaller over
    // the larger (x / e where they do not compare, as with a NaN).
    void (*levelRatios)(double* r, const double* x, const double* e, int32_t n);
    // 1 when drive * in[i] is at most 0.005 (or NaN) for every i: the release target is then the
    // same for every sample (silence, also with the tiny offsets that keep denormals away).
    int32_t (*releaseAtFloor)(const double* in, int32_t n, double drive);
    // 1 when every in[i] has the same bits as in[0] (n >= 1).
    int32_t (*allSame)(const double* in, int32_t n);
    // 1 when every in[i] is finite.
    int32_t (*allFinite)(const double* in, int32_t n);
    // out[0..n) = v.
    void (*fill)(double* out, int32_t n, double v);
    // The attack stage's four smoothers y (coefficients c) over n finite samples: out[t] is the
    // envelope after sample t, or its reciprocal when kind is 2. Returns the envelope before the
    // last sample.
    double (*attackCascade)(double y[4], const double c[4], const double* in, double* out, int32_t n,
                            int32_t kind);
    // The envelope stage's peak hold (release coefficient) and four smoothers (one coefficient)
    // over n levels in io, which receives the envelope.
    void (*envelopeCascade)(double y[4], double* hold, double smoothCoef, double releaseCoef, double* io,
                            int32_t n);
    // attackCascade of two stages of n samples each in one call (kind 0 or 1: the envelope, 2: its
    // reciprocal, per stage), so that the steps of one fill the waits of the other's chain; every
    // value is the one attackCascade gives for that stage, and before[k] receives its return value.
    // The arrays of the two stages may not overlap where one of them writes.
    void (*attackCascadePair)(double ya[4], const double ca[4], const double* inA, double* outA,
                              int32_t kindA, double yb[4], const double cb[4], const double* inB,
                              double* outB, int32_t kindB, int32_t n, double before[2]);
    // envelopeCascade of two stages of n samples each in one call, in the same way; coef[k] holds
    // {smoothCoef, releaseCoef} of stage k.
    void (*envelopeCascadePair)(double ya[4], double* holdA, const double coefA[2], double* ioA, double yb[4],
                                double* holdB, const double coefB[2], double* ioB, int32_t n);
    // attackCascadePair of two stages over one input in together with the transient measure's
    // followers of that input (transientFollowers with slow, fast, state, coef, inverse), in one
    // loop; every value is the one the separate calls give.
    void (*attackTransientPair)(double ya[4], const double ca[4], double* outA, int32_t kindA, double yb[4],
                                const double cb[4], double* outB, int32_t kindB, const double* in, int32_t n,
                                double before[2], double* slow, double* fast, double state[2],
                                const double coef[3], int32_t inverse);
    // releaseTargets (into d, with drive and the normalisation `gain`) and then releaseCascade over
    // them.
    void (*releaseChunk)(double y[4], const double* const tables[3], const double* in, double* d, double* out,
                         int32_t n, double scale, double drive, double gain, int32_t inverse);
    // releaseChunk of two stages over n samples each, both of the polarity `inverse`: the AVX set
    // steps both cascades in the two lanes of one vector, the baseline runs one after the other.
    // Every value is the one releaseChunk gives for that stage; no array of one stage may meet the
    // other's.
    void (*releaseChunkPair)(const ZOFRABrakkReleaseLane lanes[2], int32_t n, int32_t inverse);
    // releaseCascade over tables where some rows are missing: a row is made (rows->make) before the
    // first sample that reads it; the values are those of releaseCascade over the tables made whole.
    void (*releaseCascadeMaking)(double y[4], const double* const tables[3], const double* d, double* out,
                                 int32_t n, double scale, int32_t inverse, const ZOFRABrakkRowsToMake* rows);
    // The cosines of x[0..n) where a short series gives the library's bits (ZOFRACosines): out[i]
    // for every i but the arguments left to the library, whose bits are set in left[i / 64] (bit
    // i % 64). out may be x itself.
    void (*cosineSeries)(double* out, const double* x, int32_t n, uint64_t* left);
    // out[k] = (1 - g) + sqrt(g g - 1) with g = 2 - c[k], for k < n (a multiple of 4): one-pole
    // coefficients from the cosines of their frequencies, each operation correctly rounded.
    void (*onePoleRows)(double* out, const double* c, int32_t n);
    // out[k] = num / (span / k) for k < n (a multiple of 4), each division correctly rounded.
    void (*rowFrequencies)(double* out, double num, double span, int32_t n);
    // The attack stage's loop where the row follows the level ratio (attack types 2 and 3) over n
    // finite samples: y holds (s1, s2, s3, envelope, ratio) and receives them after the last
    // sample; out[t] is the envelope after sample t (kind 0), the level ratio of sample t (kind 1)
    // or the envelope's reciprocal (kind 2). The values of the rule stepped one sample after the
    // other, bit for bit.
    void (*attackRows)(double y[5], const double* const tables[3], const double* in, double* out, int32_t n,
                       int32_t kind);
    // attackRows of stage A (kind kindA) beside attackCascade of a fixed-coefficient stage B (kind
    // 0 or 2; ya/yb as those take them) and transientFollowers (slow, fast, state, coef, inverse),
    // all three over one input in, in one loop; every value is the one the separate calls give.
    // Returns stage B's envelope before the last sample, as attackCascade does.
    double (*attackRowsTransient)(double ya[5], const double* const tablesA[3], double* outA, int32_t kindA,
                                  double yb[4], const double cb[4], double* outB, int32_t kindB,
                                  const double* in, int32_t n, double* slow, double* fast, double state[2],
                                  const double coef[3], int32_t inverse);
    // attackTransientPair of two channel groups (each its own input and followers; both of the
    // polarity `inverse`) over n samples each: the AVX set steps the four cascades and both
    // groups' followers in one loop, so that one group's steps fill the waits of the other's
    // chains; the baseline runs one group after the other. Every value is the one
    // attackTransientPair gives for that group; no array of one group may meet the other's.
    void (*attackTransientGroups)(const ZOFRABrakkAttackGroup groups[2], int32_t n, int32_t inverse);
    // envelopeCascadePair of two channel groups over n samples each, (lanes[0], lanes[1]) the pair
    // of one and (lanes[2], lanes[3]) of the other: the AVX set steps the four cascades in one loop,
    // the baseline runs one pair after the other. Every value is the one envelopeCascadePair gives;
    // no array of one stage may meet another's.
    void (*envelopeCascadeGroups)(const ZOFRABrakkEnvelopeLane lanes[4], int32_t n);
    // releaseCascade of two stages over their targets lanes[k].d (lanes[k].in, drive and gain
    // unused), both of the polarity `inverse`, as releaseChunkPair steps them after its targets.
    void (*releaseCascadePair)(const ZOFRABrakkReleaseLane lanes[2], int32_t n, int32_t inverse);
    // The sum of g[i]^2 over i in order, g the targets releaseTargets gives for in[0..n) with drive,
    // scale 1 and not inverse, each square and each addition rounded in turn (the release
    // calibration's measure of a tone), without an array of the targets.
    double (*releaseTargetSquares)(const double* in, int32_t n, double drive);
};

// The baseline set and the AVX set.
extern const ZOFRABrakkBlocks kZOFRABrakkBlocksBaseline, kZOFRABrakkBlocksAvx;
// The level ZOFRABrakkBlocksUseLevel forces (-1: none).
extern std::atomic<int32_t> g_zofraForcedLevel;
// The set of a processor level (5: AVX, every other level: baseline).
inline const ZOFRABrakkBlocks& ZOFRABrakkBlocksOfLevel(int32_t level) {
    return level == 5 ? kZOFRABrakkBlocksAvx : kZOFRABrakkBlocksBaseline;
}
// The processor level the kernels use: the one forced, else the processor's. Read inline, since
// every call of a kernel with forms for a level asks.
inline int32_t ZOFRAKernelLevel() {
    const int32_t forced = g_zofraForcedLevel.load(std::memory_order_relaxed);
    return forced >= 0 ? forced : fftProcessorLevel();
}
// The set of the processor level in use (or of the level given to ZOFRABrakkBlocksUseLevel).
inline const ZOFRABrakkBlocks& ZOFRABrakkBlocksActive() {
    return ZOFRABrakkBlocksOfLevel(ZOFRAKernelLevel());
}
// Makes the kernels use the set of `level` whatever the processor level is (-1: the processor
// level again); for tests that run the stages through both sets.
void ZOFRABrakkBlocksUseLevel(int32_t level);
// Whether the kernels run their AVX forms (the AVX level is the one in use).
inline bool ZOFRAWideFormsActive() {
    return ZOFRAKernelLevel() == 5;
}
