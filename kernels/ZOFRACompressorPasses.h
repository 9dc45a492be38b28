// The compressor's block passes over a vector type V (see ZOFRASimd.h), included by the file of
// each instruction set. Internal linkage only, so each file keeps its own copies.
#pragma once

#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRASimd.h"

#include <type_traits>

namespace {

// One step of a one-pole smoother: y moves the fraction coef of the way to target.
inline double brakkSmooth(double y, double target, double coef) {
    return y + (target - y) * coef;
}

// Table index from a position that is nominally in 0..127.5: rounds half up like the nominal
// floor(t) of a non-negative t, and keeps zero, negative, NaN and infinite positions (which
// non-positive or non-finite inputs produce) inside the table.
inline int32_t brakkTableIndex(double t) {
    const __m128d low = _mm_max_sd(_mm_set_sd(t), _mm_setzero_pd()); // t > 0 ? t : 0
    return _mm_cvttsd_si32(_mm_min_sd(low, _mm_set_sd(127.0)));      // low < 127 ? low : 127
}

// The release loops' policy for tables whose rows are all made: nothing to do before a row is read.
struct AllRowsMade {
    void operator()(int64_t) const {}
};

// Where a quotient t surely picks release row g (the truncation of t + 0.5, held to 0..127):
// low[g] <= t < high[g], the row's span [g - 0.5, g + 0.5) narrowed by 1e-9 on both sides (the
// first row open below, the last open above). A value within 1e-13 of t (a few units in the last
// place at these sizes) inside the span has t, and t + 0.5 as rounded, inside the row too.
struct ReleaseRowSpans {
    double low[128], high[128];
};

inline const ReleaseRowSpans& releaseRowSpans() {
    static constexpr ReleaseRowSpans spans = [] {
        ReleaseRowSpans s{};
        for (int g = 0; g < 128; ++g) {
            s.low[g] = g == 0 ? -__builtin_inf() : g - 0.5 + 1e-9;
            s.high[g] = g == 127 ? __builtin_inf() : g + 0.5 - 1e-9;
        }
        return s;
    }();
    return spans;
}

// The row a release sample's steps take, by the rule on the envelope `env` it steps from (r: scale /
// target, or scale times target in the inverse form), where they were first taken from the guessed
// row g: g itself where the envelope's quotient surely lies in g's span, otherwise the rule's row
// (t + 0.5 held to 0..127, a NaN to 0, truncated) computed in full. Without the range a product or quotient
// below the normal range loses digits, and scale * envelope may overflow where the product does not.
template <bool Inverse, bool Ranged>
__attribute__((always_inline)) inline int64_t releaseRowAfter(__m128d env, __m128d r, __m128d target,
                                                              __m128d scale, int64_t g) {
    auto row = [](__m128d t) {
        return _mm_cvttsd_si64(
            _mm_min_sd(_mm_max_sd(_mm_add_sd(t, _mm_set_sd(0.5)), _mm_setzero_pd()), _mm_set_sd(127.0)));
    };
    if constexpr (Inverse) {
        return row(_mm_div_sd(r, env));
    } else {
        const ReleaseRowSpans& spans = releaseRowSpans();
        const __m128d t = _mm_mul_sd(env, r);
        if (__builtin_expect(
                !(_mm_comige_sd(t, _mm_load_sd(spans.low + g)) &&
                  _mm_comilt_sd(t, _mm_load_sd(spans.high + g)) &&
                  (Ranged || (_mm_comige_sd(r, _mm_set_sd(1e-280)) && _mm_comile_sd(r, _mm_set_sd(1e280))))),
                0))
            return row(_mm_div_sd(_mm_mul_sd(scale, env), target));
        return g;
    }
}

// How many envelopes the release cascade keeps for its row guess, which comes from the last of
// them: the envelope two samples older than the one the sample steps from (see
// ZOFRABrakkPasses::release).
inline constexpr int kReleaseLag = 2;
// The same for the loop of one stage over a record whose rows are all made
// (ZOFRABrakkPasses::releaseAhead): its guess comes from the envelope three samples older.
inline constexpr int kReleaseAheadLag = 3;

template <class V> struct ZOFRABrakkPasses {
    using T = typename V::T;

    // Four cascaded smoothers y[k] = brakkSmooth(y[k], y[k - 1], c[k]) with y[-1] the input, stepped on a
    // skewed schedule: at step t, stage k works on sample t - k. Every stage then reads only values of
    // the previous step, so the vector pipe V::Pipe advances all four stages at once.
    // Each stage still computes y + (input - y) * c, in the same order, so every value has the same
    // bits as when the stages are stepped one after the other. input(t) is called once per sample in
    // order (it may run a recurrence of its own); emit(t, y3) receives the last stage after sample t.
    // Returns the last stage's value before the last sample (its start value when n is 1).
    // Steps 0 to 2 of the skewed schedule (n >= 4): the stages that have a sample to work on, the
    // later ones first.
    template <class Input> static void cascadeHead(double y[4], const double c[4], Input& input) {
        y[0] = brakkSmooth(y[0], input(0), c[0]);
        y[1] = brakkSmooth(y[1], y[0], c[1]);
        y[0] = brakkSmooth(y[0], input(1), c[0]);
        y[2] = brakkSmooth(y[2], y[1], c[2]);
        y[1] = brakkSmooth(y[1], y[0], c[1]);
        y[0] = brakkSmooth(y[0], input(2), c[0]);
    }
    // Steps n to n + 2: the stages still behind, the later ones first. Returns the last stage's
    // value before the last sample.
    template <class Emit> static double cascadeTail(double y[4], const double c[4], int32_t n, Emit& emit) {
        y[3] = brakkSmooth(y[3], y[2], c[3]);
        emit(n - 3, y[3]);
        y[2] = brakkSmooth(y[2], y[1], c[2]);
        y[1] = brakkSmooth(y[1], y[0], c[1]);
        y[3] = brakkSmooth(y[3], y[2], c[3]);
        emit(n - 2, y[3]);
        const double before = y[3];
        y[2] = brakkSmooth(y[2], y[1], c[2]);
        y[3] = brakkSmooth(y[3], y[2], c[3]);
        emit(n - 1, y[3]);
        return before;
    }

    // Four cascaded smoothers y[k] = brakkSmooth(y[k], y[k - 1], c[k]) with y[-1] the input, stepped on a
    // skewed schedule: at step t, stage k works on sample t - k. Every stage then reads only values of
    // the previous step, so the vector pipe V::Pipe advances all four stages at once.
    // Each stage still computes y + (input - y) * c, in the same order, so every value has the same
    // bits as when the stages are stepped one after the other. input(t) is called once per sample in
    // order (it may run a recurrence of its own); emit(t, y3) receives the last stage after sample t.
    // Returns the last stage's value before the last sample (its start value when n is 1).
    template <class Input, class Emit>
    static double cascade(double y[4], const double c[4], int32_t n, Input input, Emit emit) {
        double before = y[3];
        if (n < 4) {
            for (int32_t t = 0; t < n; ++t) {
                before = y[3];
                y[0] = brakkSmooth(y[0], input(t), c[0]);
                y[1] = brakkSmooth(y[1], y[0], c[1]);
                y[2] = brakkSmooth(y[2], y[1], c[2]);
                y[3] = brakkSmooth(y[3], y[2], c[3]);
                emit(t, y[3]);
            }
            return before;
        }
        cascadeHead(y, c, input);
        typename V::Pipe pipe(y, c);
        int32_t t = 3;
        for (; t + 2 <= n; t += 2) { // two steps per pass: less loop overhead
            pipe.step(input(t));
            emit(t - 3, pipe.last());
            pipe.step(input(t + 1));
            emit(t - 2, pipe.last());
        }
        if (t < n) {
            pipe.step(input(t));
            emit(t - 3, pipe.last());
        }
        pipe.store(y);
        return cascadeTail(y, c, n, emit);
    }

    // Two independent cascades of n samples each, stepped in one loop: each sample waits for its
    // own chain of smoothers, so the steps of one fill the waits of the other. A vector type with a
    // PipePair (AVX) steps both pipes in the two halves of its vectors, one operation for both.
    // Every value has the bits each cascade alone gives; before[k] receives the return value of
    // cascade k.
    template <class InputA, class EmitA, class InputB, class EmitB>
    static void cascadePair(double ya[4], const double ca[4], InputA inputA, EmitA emitA, double yb[4],
                            const double cb[4], InputB inputB, EmitB emitB, int32_t n, double before[2]) {
        if (n < 4) {
            before[0] = cascade(ya, ca, n, inputA, emitA);
            before[1] = cascade(yb, cb, n, inputB, emitB);
            return;
        }
        cascadeHead(ya, ca, inputA);
        cascadeHead(yb, cb, inputB);
        if constexpr (requires { typename V::PipePair; }) {
            typename V::PipePair ab(ya, ca, yb, cb);
            for (int32_t t = 3; t < n; ++t) {
                ab.step(inputA(t), inputB(t));
                emitA(t - 3, ab.lastA());
                emitB(t - 3, ab.lastB());
            }
            ab.store(ya, yb);
            before[0] = cascadeTail(ya, ca, n, emitA);
            before[1] = cascadeTail(yb, cb, n, emitB);
            return;
        }
        typename V::Pipe a(ya, ca), b(yb, cb);
        for (int32_t t = 3; t < n; ++t) {
            a.step(inputA(t));
            b.step(inputB(t));
            emitA(t - 3, a.last());
            emitB(t - 3, b.last());
        }
        a.store(ya);
        b.store(yb);
        before[0] = cascadeTail(ya, ca, n, emitA);
        before[1] = cascadeTail(yb, cb, n, emitB);
    }

    // The attack stage's fixed-coefficient cascade over finite input; out[t] is the envelope after
    // sample t (kind 0 and 1) or its reciprocal (kind 2).
    static double attackCascade(double y[4], const double c[4], const double* in, double* out, int32_t n,
                                int32_t kind) {
        auto input = [in](int32_t t) { return in[t]; };
        if (kind == 2) return cascade(y, c, n, input, [out](int32_t t, double env) { out[t] = 1.0 / env; });
        return cascade(y, c, n, input, [out](int32_t t, double env) { out[t] = env; });
    }

    // The attack stage's cascade where the row follows the level ratio (attack types 2 and 3) over
    // n finite samples: y holds (s1, s2, s3, envelope, ratio); out[t] receives the envelope after
    // sample t (kind 0), the level ratio of sample t (kind 1) or the envelope's reciprocal (kind 2).
    // The rule: c = the level ratio of the input to the envelope before it (1 where they are
    // equal, else the smaller over the larger), row k = 127 c + 0.5 held to 0..127 and truncated,
    // then the four smoothers with row k's coefficients.
    //
    // Followed literally, every sample waits for the one before: its row needs the envelope after
    // that sample (the end of its chain of four smoothers), then a division, the index and three
    // loads, and only then can its own smoothers start, some sixty cycles a sample. Instead the
    // smoothers step with the row of the sample before, which music keeps for several samples at a
    // time, while the rule's row is computed beside them; only where the two differ does the sample
    // run again with the rule's row, from the values it started with. The four smoothers then wait
    // only for their own values, and every value keeps its bits. The ratio is taken as the smaller
    // over the larger (min and max instead of a branch on which is which: the same operands, so the
    // same quotient). Written with scalar intrinsics, as the release stage's loops are.
    template <int Kind> struct AttackRowsLane {
        __m128d s1, s2, s3, env, c, g1, g2, g3;
        int64_t g;
        const double *t1, *t2, *t3;
        const double* in;
        double* out;

        static __m128d step(__m128d y0, __m128d target, __m128d coef) {
            return _mm_add_sd(y0, _mm_mul_sd(_mm_sub_sd(target, y0), coef));
        }
        // 127 c + 0.5 held to 0..127 (a NaN to 0), truncated.
        static int64_t row(__m128d r) {
            return _mm_cvttsd_si64(_mm_min_sd(
                _mm_max_sd(_mm_add_sd(_mm_mul_sd(_mm_set_sd(127.0), r), _mm_set_sd(0.5)), _mm_setzero_pd()),
                _mm_set_sd(127.0)));
        }
        AttackRowsLane(const double y[5], const double* const tables[3], const double* input, double* output)
            : s1(_mm_set_sd(y[0])), s2(_mm_set_sd(y[1])), s3(_mm_set_sd(y[2])), env(_mm_set_sd(y[3])),
              c(_mm_set_sd(y[4])), t1(tables[0]), t2(tables[1]), t3(tables[2]), in(input), out(output) {
            g = row(c);
            g1 = _mm_load_sd(t1 + g);
            g2 = _mm_load_sd(t2 + g);
            g3 = _mm_load_sd(t3 + g);
        }
        __attribute__((always_inline)) void sample(int32_t i) {
            const __m128d one = _mm_set_sd(1.0);
            // The input in both lanes leaves the compiler no upper lane to keep zero.
            const __m128d x = _mm_load1_pd(in + i);
            __m128d n1 = step(s1, x, g1);
            __m128d n2 = step(s2, n1, g2);
            __m128d n3 = step(s3, n2, g2);
            __m128d ne = step(env, n3, g3);
            const __m128d same = _mm_cmpeq_sd(x, env);
            const __m128d q = _mm_div_sd(_mm_min_sd(x, env), _mm_max_sd(x, env));
            c = _mm_or_pd(_mm_and_pd(same, one), _mm_andnot_pd(same, q));
            const int64_t k = row(c);
            if (__builtin_expect(k != g, 0)) {
                g = k;
                g1 = _mm_load_sd(t1 + k);
                g2 = _mm_load_sd(t2 + k);
                g3 = _mm_load_sd(t3 + k);
                n1 = step(s1, x, g1);
                n2 = step(s2, n1, g2);
                n3 = step(s3, n2, g2);
                ne = step(env, n3, g3);
            }
            s1 = n1;
            s2 = n2;
            s3 = n3;
            env = ne;
            if constexpr (Kind == 0)
                _mm_store_sd(out + i, env);
            else if constexpr (Kind == 1)
                _mm_store_sd(out + i, c);
            else
                _mm_store_sd(out + i, _mm_div_sd(one, env));
        }
        void store(double y[5]) const {
            _mm_store_sd(y, s1);
            _mm_store_sd(y + 1, s2);
            _mm_store_sd(y + 2, s3);
            _mm_store_sd(y + 3, env);
            _mm_store_sd(y + 4, c);
        }
    };

    template <int Kind>
    static void attackRowsOf(double y[5], const double* const tables[3], const double* in, double* out,
                             int32_t n) {
        AttackRowsLane<Kind> lane(y, tables, in, out);
        for (int32_t i = 0; i < n; ++i)
            lane.sample(i);
        lane.store(y);
    }

    static void attackRows(double y[5], const double* const tables[3], const double* in, double* out,
                           int32_t n, int32_t kind) {
        if (kind == 0)
            attackRowsOf<0>(y, tables, in, out, n);
        else if (kind == 1)
            attackRowsOf<1>(y, tables, in, out, n);
        else
            attackRowsOf<2>(y, tables, in, out, n);
    }

    // The envelope stage: peak hold with release feeding four smoothers with one coefficient. io
    // holds the levels on entry and the envelope on return (sample t is written only after its
    // level has been read).
    static void envelopeCascade(double y[4], double* hold, double smoothCoef, double releaseCoef, double* io,
                                int32_t n) {
        const double c[4] = {smoothCoef, smoothCoef, smoothCoef, smoothCoef};
        double h = *hold;
        cascade(
            y, c, n,
            [&h, io, releaseCoef](int32_t t) {
                double v = io[t];
                if (v < h) v = h + (v - h) * releaseCoef;
                h = v;
                return v;
            },
            [io](int32_t t, double v) { io[t] = v; });
        *hold = h;
    }

    // attackCascade of two stages at once, each with its own kind; before[k] receives the return
    // value of stage k.
    static void attackCascadePair(double ya[4], const double ca[4], const double* inA, double* outA,
                                  int32_t kindA, double yb[4], const double cb[4], const double* inB,
                                  double* outB, int32_t kindB, int32_t n, double before[2]) {
        auto inputA = [inA](int32_t t) { return inA[t]; };
        auto inputB = [inB](int32_t t) { return inB[t]; };
        auto envelopeA = [outA](int32_t t, double env) { outA[t] = env; };
        auto reciprocalA = [outA](int32_t t, double env) { outA[t] = 1.0 / env; };
        auto envelopeB = [outB](int32_t t, double env) { outB[t] = env; };
        auto reciprocalB = [outB](int32_t t, double env) { outB[t] = 1.0 / env; };
        if (kindA == 2 && kindB == 2)
            cascadePair(ya, ca, inputA, reciprocalA, yb, cb, inputB, reciprocalB, n, before);
        else if (kindA == 2)
            cascadePair(ya, ca, inputA, reciprocalA, yb, cb, inputB, envelopeB, n, before);
        else if (kindB == 2)
            cascadePair(ya, ca, inputA, envelopeA, yb, cb, inputB, reciprocalB, n, before);
        else
            cascadePair(ya, ca, inputA, envelopeA, yb, cb, inputB, envelopeB, n, before);
    }

    // envelopeCascade of two stages at once; coef[k] = {smoothCoef, releaseCoef} of stage k.
    static void envelopeCascadePair(double ya[4], double* holdA, const double coefA[2], double* ioA,
                                    double yb[4], double* holdB, const double coefB[2], double* ioB,
                                    int32_t n) {
        const double ca[4] = {coefA[0], coefA[0], coefA[0], coefA[0]};
        const double cb[4] = {coefB[0], coefB[0], coefB[0], coefB[0]};
        double ha = *holdA, hb = *holdB;
        const double ra = coefA[1], rb = coefB[1];
        double before[2];
        cascadePair(
            ya, ca,
            [&ha, ioA, ra](int32_t t) {
                double v = ioA[t];
                if (v < ha) v = ha + (v - ha) * ra;
                ha = v;
                return v;
            },
            [ioA](int32_t t, double v) { ioA[t] = v; }, yb, cb,
            [&hb, ioB, rb](int32_t t) {
                double v = ioB[t];
                if (v < hb) v = hb + (v - hb) * rb;
                hb = v;
                return v;
            },
            [ioB](int32_t t, double v) { ioB[t] = v; }, n, before);
        *holdA = ha;
        *holdB = hb;
    }

    // The input of an envelope stage's cascade: its levels through the peak hold with release.
    struct HoldInput {
        double h, r;
        double* io;
        __attribute__((always_inline)) double operator()(int32_t t) {
            double v = io[t];
            if (v < h) v = h + (v - h) * r;
            h = v;
            return v;
        }
    };

    // envelopeCascadePair of two channel groups (lanes 0 and 1 of one, 2 and 3 of the other). With
    // a PipePair, lanes 0 and 2 step in the halves of one pair and lanes 1 and 3 in another, in one
    // loop (n >= 4); each lane's values are those its cascade gives alone.
    static void envelopeCascadeGroups(const ZOFRABrakkEnvelopeLane lanes[4], int32_t n) {
        if constexpr (requires { typename V::PipePair; }) {
            if (n >= 4) {
                double c[4][4];
                HoldInput in[4] = {};
                for (int k = 0; k < 4; ++k) {
                    for (double& v : c[k])
                        v = lanes[k].coef[0];
                    in[k] = {*lanes[k].hold, lanes[k].coef[1], lanes[k].io};
                    cascadeHead(lanes[k].y, c[k], in[k]);
                }
                double *o0 = lanes[0].io, *o1 = lanes[1].io, *o2 = lanes[2].io, *o3 = lanes[3].io;
                typename V::PipePair p(lanes[0].y, c[0], lanes[2].y, c[2]),
                    q(lanes[1].y, c[1], lanes[3].y, c[3]);
                for (int32_t t = 3; t < n; ++t) {
                    p.step(in[0](t), in[2](t));
                    q.step(in[1](t), in[3](t));
                    o0[t - 3] = p.lastA();
                    o2[t - 3] = p.lastB();
                    o1[t - 3] = q.lastA();
                    o3[t - 3] = q.lastB();
                }
                p.store(lanes[0].y, lanes[2].y);
                q.store(lanes[1].y, lanes[3].y);
                for (int k = 0; k < 4; ++k) {
                    double* io = lanes[k].io;
                    auto emit = [io](int32_t t, double v) { io[t] = v; };
                    cascadeTail(lanes[k].y, c[k], n, emit);
                    *lanes[k].hold = in[k].h;
                }
                return;
            }
        }
        for (int k = 0; k < 4; k += 2)
            envelopeCascadePair(lanes[k].y, lanes[k].hold, lanes[k].coef, lanes[k].io, lanes[k + 1].y,
                                lanes[k + 1].hold, lanes[k + 1].coef, lanes[k + 1].io, n);
    }

    // The release stage's cascade over targets d: a target at or below the envelope (at or above
    // in the inverse form) is taken at once by all four values; otherwise they move towards it
    // with the coefficients of the row the ratio of envelope and target picks.
    // Written with scalar intrinsics so that the compiler keeps the four values in scalar registers
    // (its own vectorising of this loop packs and unpacks them at every sample).
    //
    // The row of a sample depends on the envelope after the sample before, which is the end of that
    // sample's chain of four smoothers, so choosing the row and stepping the smoothers would follow
    // each other at every sample. Instead the stages step with the row guessed from the envelope
    // two samples older (known two samples ahead), while the row of the rule is checked beside
    // them; only where the two differ (the envelope crossed a row's edge, or was just set to the
    // target) does the sample run again with the right row, from the values it started with. The
    // check in the normal form: the envelope times scale / target (a product that does not wait
    // for a division) is within a few units in the last place of the rule's quotient, so where it
    // lies inside the guessed row's span narrowed by far more than that on both sides
    // (releaseRowSpans), the rule's quotient picks that row too; otherwise (next to a row's edge, or
    // values so small or large that the bound does not hold) the rule's quotient is computed. Every
    // value keeps its bits. `Ranged`: every target lies within scale * 1e-270 and scale * 1e270
    // (found by a block pass), so that the quotient's bound holds and needs no test per sample.
    // The guessed form takes more instructions than the plain one (the rule's row beside the
    // guess, and the values kept for a second run); a vector type without kOverlappedRelease (the
    // baseline set, which counts its instructions against the peer's) runs the plain loop.
    template <bool Inverse, class Need = AllRowsMade>
    static void releasePlain(double y[4], const double* const tables[3], const double* d, double* out,
                             int32_t n, double scale, Need need = {}) {
        __m128d s1 = _mm_set_sd(y[0]), s2 = _mm_set_sd(y[1]), s3 = _mm_set_sd(y[2]), env = _mm_set_sd(y[3]);
        const double *t1 = tables[0], *t2 = tables[1], *t3 = tables[2];
        const __m128d vScale = _mm_set_sd(scale), half = _mm_set_sd(0.5), zero = _mm_setzero_pd(),
                      last = _mm_set_sd(127.0);
        auto step = [](__m128d y0, __m128d target, __m128d coef) {
            return _mm_add_sd(y0, _mm_mul_sd(_mm_sub_sd(target, y0), coef));
        };
        for (int32_t i = 0; i < n; ++i) {
            const __m128d target = _mm_load_sd(d + i);
            if (Inverse ? _mm_comige_sd(target, env) : _mm_comige_sd(env, target)) {
                s1 = s2 = s3 = env = target;
            } else {
                const __m128d t = Inverse ? _mm_div_sd(_mm_mul_sd(vScale, target), env)
                                          : _mm_div_sd(_mm_mul_sd(vScale, env), target);
                // t + 0.5 held to 0..127 (a NaN to 0), truncated: the table row.
                const int64_t k = _mm_cvttsd_si64(_mm_min_sd(_mm_max_sd(_mm_add_sd(t, half), zero), last));
                need(k);
                s1 = step(s1, target, _mm_load_sd(t1 + k));
                const __m128d c2 = _mm_load_sd(t2 + k);
                s2 = step(s2, s1, c2);
                s3 = step(s3, s2, c2);
                env = step(env, s3, _mm_load_sd(t3 + k));
            }
            _mm_store_sd(out + i, env);
        }
        _mm_store_sd(y, s1);
        _mm_store_sd(y + 1, s2);
        _mm_store_sd(y + 2, s3);
        _mm_store_sd(y + 3, env);
    }

    // One release cascade while a loop runs (see release): its four values and the envelopes its
    // guesses come from, its tables, targets and output, stepped a sample at a time by sample(i).
    template <bool Inverse, bool Ranged, class Need, int Lag = kReleaseLag> struct ReleaseRun {
        __m128d s1, s2, s3, env;
        // The envelopes before the last Lag samples, the latest first: the last is the guess's source.
        __m128d past[Lag];
        const double *t1, *t2, *t3;
        const double* d;
        double* out;
        __m128d vScale;
        Need need;

        ReleaseRun(const double y[4], const double* const tables[3], const double* targets, double* output,
                   double scale, Need n)
            : s1(_mm_set_sd(y[0])), s2(_mm_set_sd(y[1])), s3(_mm_set_sd(y[2])), env(_mm_set_sd(y[3])),
              t1(tables[0]), t2(tables[1]), t3(tables[2]), d(targets), out(output), vScale(_mm_set_sd(scale)),
              need(n) {
            for (__m128d& p : past)
                p = env;
        }
        __attribute__((always_inline)) void shift() {
            for (int k = Lag - 1; k > 0; --k)
                past[k] = past[k - 1];
            past[0] = env;
        }

        static __m128d step(__m128d y0, __m128d target, __m128d coef) {
            return _mm_add_sd(y0, _mm_mul_sd(_mm_sub_sd(target, y0), coef));
        }

        __attribute__((always_inline)) void sample(int32_t i) {
            const __m128d half = _mm_set_sd(0.5);
            // A guess: any row will do, so a position outside the table wraps into it.
            auto guessRow = [=](__m128d t) { return _mm_cvttsd_si64(_mm_add_sd(t, half)) & 127; };
            // Only the low lane of every value counts; the target in both lanes leaves the compiler
            // no upper lane to keep zero when it copies the value.
            const __m128d target = _mm_load1_pd(d + i);
            if (Inverse ? _mm_comige_sd(target, env) : _mm_comige_sd(env, target)) {
                shift();
                s1 = s2 = s3 = env = target;
            } else {
                // Normal form: scale / target; inverse form: scale times target.
                const __m128d r = Inverse ? _mm_mul_sd(vScale, target) : _mm_div_sd(vScale, target);
                const __m128d oldest = past[Lag - 1];
                const int64_t guess =
                    Inverse ? guessRow(_mm_div_sd(r, oldest)) : guessRow(_mm_mul_sd(oldest, r));
                need(guess);
                __m128d n1 = step(s1, target, _mm_load_sd(t1 + guess));
                __m128d c2 = _mm_load_sd(t2 + guess);
                __m128d n2 = step(s2, n1, c2);
                __m128d n3 = step(s3, n2, c2);
                __m128d ne = step(env, n3, _mm_load_sd(t3 + guess));
                const int64_t k = releaseRowAfter<Inverse, Ranged>(env, r, target, vScale, guess);
                if (__builtin_expect(k != guess, 0)) {
                    need(k);
                    n1 = step(s1, target, _mm_load_sd(t1 + k));
                    c2 = _mm_load_sd(t2 + k);
                    n2 = step(s2, n1, c2);
                    n3 = step(s3, n2, c2);
                    ne = step(env, n3, _mm_load_sd(t3 + k));
                }
                shift();
                s1 = n1;
                s2 = n2;
                s3 = n3;
                env = ne;
            }
            _mm_store_sd(out + i, env);
        }

        void store(double y[4]) const {
            _mm_store_sd(y, s1);
            _mm_store_sd(y + 1, s2);
            _mm_store_sd(y + 2, s3);
            _mm_store_sd(y + 3, env);
        }
    };

    // release over a record whose rows are all made, with each sample's quotient and guess made in
    // the step of the sample before. The guess comes from the envelope kReleaseAheadLag samples
    // older than the one the sample steps from (one more than ReleaseRun's): the chain from an
    // envelope to its guess, that row's loads and the four steps of the sample it serves then spans
    // four samples instead of three, which is what each sample waited for. The check and the second
    // run where the guess is not the rule's row are those of ReleaseRun, so every value is the one
    // ReleaseRun gives; an older guess is wrong a little more often (after a target taken at once,
    // for one more sample), which costs less than the chain saves. The coefficients are loaded
    // where the steps read them (loaded a step ahead as well, as at the shorter lag, they and the
    // older envelope took more registers than there are, and the first smoother's value went
    // through the stack on its chain). Two stages in calls of their own, `bench_kernels
    // --benchmark_filter='releasePair<0>/(64|512)/5'`: 17.5 to 15.2 ns a sample at 64 frames, 16.4
    // to 13.8 at 512. A record with rows still to make keeps ReleaseRun, which makes a row only
    // before a sample that reads it.
    template <bool Inverse, bool Ranged>
    static void releaseAhead(double y[4], const double* const tables[3], const double* d, double* out,
                             int32_t n, double scale) {
        constexpr int Lag = kReleaseAheadLag;
        static_assert(Lag >= 2, "the guess of the next sample reads an envelope before this one");
        if (n <= 0) return;
        __m128d s1 = _mm_set_sd(y[0]), s2 = _mm_set_sd(y[1]), s3 = _mm_set_sd(y[2]), env = _mm_set_sd(y[3]);
        // The envelopes before the last Lag samples, the latest first: past[Lag - 1] is the source
        // of this sample's guess, past[Lag - 2] (before the shift) that of the next one's.
        __m128d past[Lag];
        for (__m128d& p : past)
            p = env;
        const double *t1 = tables[0], *t2 = tables[1], *t3 = tables[2];
        const __m128d vScale = _mm_set_sd(scale), half = _mm_set_sd(0.5);
        auto quotient = [=](__m128d target) {
            return Inverse ? _mm_mul_sd(vScale, target) : _mm_div_sd(vScale, target);
        };
        auto guessOf = [=](__m128d r, __m128d oldest) {
            return _mm_cvttsd_si64(
                       _mm_add_sd(Inverse ? _mm_div_sd(r, oldest) : _mm_mul_sd(oldest, r), half)) &
                   127;
        };
        auto step = [](__m128d y0, __m128d target, __m128d coef) {
            return _mm_add_sd(y0, _mm_mul_sd(_mm_sub_sd(target, y0), coef));
        };
        __m128d target = _mm_load1_pd(d), r = quotient(target);
        int64_t guess = guessOf(r, past[Lag - 1]);
        for (int32_t i = 0; i < n; ++i) {
            const __m128d targetNext = _mm_load1_pd(d + (i + 1 < n ? i + 1 : i)),
                          rNext = quotient(targetNext);
            const int64_t guessNext = guessOf(rNext, past[Lag - 2]);
            for (int p = Lag - 1; p > 0; --p)
                past[p] = past[p - 1];
            past[0] = env;
            if (Inverse ? _mm_comige_sd(target, env) : _mm_comige_sd(env, target)) {
                s1 = s2 = s3 = env = target;
            } else {
                const __m128d c2 = _mm_load_sd(t2 + guess);
                __m128d n1 = step(s1, target, _mm_load_sd(t1 + guess));
                __m128d n2 = step(s2, n1, c2);
                __m128d n3 = step(s3, n2, c2);
                __m128d ne = step(env, n3, _mm_load_sd(t3 + guess));
                const int64_t k = releaseRowAfter<Inverse, Ranged>(env, r, target, vScale, guess);
                if (__builtin_expect(k != guess, 0)) {
                    n1 = step(s1, target, _mm_load_sd(t1 + k));
                    const __m128d q2 = _mm_load_sd(t2 + k);
                    n2 = step(s2, n1, q2);
                    n3 = step(s3, n2, q2);
                    ne = step(env, n3, _mm_load_sd(t3 + k));
                }
                s1 = n1;
                s2 = n2;
                s3 = n3;
                env = ne;
            }
            _mm_store_sd(out + i, env);
            target = targetNext;
            r = rNext;
            guess = guessNext;
        }
        _mm_store_sd(y, s1);
        _mm_store_sd(y + 1, s2);
        _mm_store_sd(y + 2, s3);
        _mm_store_sd(y + 3, env);
    }

    template <bool Inverse, bool Ranged, class Need = AllRowsMade>
    static void release(double y[4], const double* const tables[3], const double* d, double* out, int32_t n,
                        double scale, Need need = {}) {
        if constexpr (std::is_same_v<Need, AllRowsMade>) {
            releaseAhead<Inverse, Ranged>(y, tables, d, out, n, scale);
            return;
        }
        ReleaseRun<Inverse, Ranged, Need> run(y, tables, d, out, scale, need);
        for (int32_t i = 0; i < n; ++i)
            run.sample(i);
        run.store(y);
    }

    // 1 when every target lies within [low, high] (a NaN does not).
    static bool allWithin(const double* d, int32_t n, double low, double high) {
        const T lo = V::set1(low), hi = V::set1(high);
        T inside = V::lessEqual(lo, lo); // all ones
        int32_t i = 0;
        for (; i + V::W <= n; i += V::W) {
            const T x = V::load(d + i);
            inside = V::bitAnd(inside, V::bitAnd(V::lessEqual(lo, x), V::lessEqual(x, hi)));
        }
        bool all = V::mask(inside) == (1 << V::W) - 1;
        for (; i < n; ++i)
            all = all && low <= d[i] && d[i] <= high;
        return all;
    }

    static void releaseCascade(double y[4], const double* const tables[3], const double* d, double* out,
                               int32_t n, double scale, int32_t inverse) {
        releaseCascadeWith(y, tables, d, out, n, scale, inverse, AllRowsMade{});
    }

    // releaseCascade over tables whose missing rows are made as the samples read them.
    static void releaseCascadeMaking(double y[4], const double* const tables[3], const double* d, double* out,
                                     int32_t n, double scale, int32_t inverse,
                                     const ZOFRABrakkRowsToMake* rows) {
        releaseCascadeWith(y, tables, d, out, n, scale, inverse, [rows](int64_t k) {
            if (__builtin_expect((rows->missing[k >> 6] >> (k & 63)) & 1, 0))
                rows->make(rows->record, int32_t(k));
        });
    }

    // releaseCascade with need(k) run before row k is read.
    template <class Need>
    static void releaseCascadeWith(double y[4], const double* const tables[3], const double* d, double* out,
                                   int32_t n, double scale, int32_t inverse, Need need) {
        if constexpr (!requires { V::kOverlappedRelease; }) {
            if (inverse)
                releasePlain<true>(y, tables, d, out, n, scale, need);
            else
                releasePlain<false>(y, tables, d, out, n, scale, need);
            return;
        }
        if (inverse)
            release<true, false>(y, tables, d, out, n, scale, need);
        else if (scale >= 1e-30 && scale <= 1e30 && allWithin(d, n, scale * 1e-270, scale * 1e270))
            release<false, true>(y, tables, d, out, n, scale, need);
        else
            release<false, false>(y, tables, d, out, n, scale, need);
    }

    // releaseTargets (into d) and then releaseCascade over them. (A loop that computed the targets
    // of later samples while the cascade waited on its chain measured slower than the two passes.)
    static void releaseChunk(double y[4], const double* const tables[3], const double* in, double* d,
                             double* out, int32_t n, double scale, double drive, double gain,
                             int32_t inverse) {
        releaseTargets(d, in, n, drive, gain, inverse);
        releaseCascade(y, tables, d, out, n, scale, inverse);
    }

    // releaseChunk of two stages of n samples each (one polarity). The AVX set computes both
    // stages' targets first and then steps both cascades in the two lanes of one vector
    // (releaseLanes); the baseline runs one stage after the other. Every value is the one
    // releaseChunk gives for that stage.
    static void releaseChunkPair(const ZOFRABrakkReleaseLane lanes[2], int32_t n, int32_t inverse) {
        if constexpr (!requires { V::kOverlappedRelease; }) {
            for (int32_t k = 0; k < 2; ++k) {
                const ZOFRABrakkReleaseLane& l = lanes[k];
                releaseChunk(l.y, l.tables, l.in, l.d, l.out, n, l.scale, l.drive, l.gain, inverse);
            }
        } else {
            for (int32_t k = 0; k < 2; ++k) {
                const ZOFRABrakkReleaseLane& l = lanes[k];
                releaseTargets(l.d, l.in, n, l.drive, l.gain, inverse);
            }
            releaseCascadePair(lanes, n, inverse);
        }
    }

    // releaseCascade of two stages over their targets lanes[k].d (one polarity): in the two lanes
    // of one vector in the AVX set (releaseLanes), one after the other in the baseline.
    static void releaseCascadePair(const ZOFRABrakkReleaseLane lanes[2], int32_t n, int32_t inverse) {
        if constexpr (!requires { V::kOverlappedRelease; }) {
            for (int32_t k = 0; k < 2; ++k) {
                const ZOFRABrakkReleaseLane& l = lanes[k];
                releaseCascade(l.y, l.tables, l.d, l.out, n, l.scale, inverse);
            }
        } else {
            bool ranged = !inverse;
            for (int32_t k = 0; k < 2; ++k) {
                const ZOFRABrakkReleaseLane& l = lanes[k];
                ranged = ranged && l.scale >= 1e-30 && l.scale <= 1e30 &&
                         allWithin(l.d, n, l.scale * 1e-270, l.scale * 1e270);
            }
            if (inverse)
                releaseLanes<true, false>(lanes, n);
            else if (ranged)
                releaseLanes<false, true>(lanes, n);
            else
                releaseLanes<false, false>(lanes, n);
        }
    }

    // Two release cascades over their targets (lanes[k].d) in the two lanes of one vector, stage A
    // in the low lane: each lane computes what release<Inverse, Ranged> computes for its stage,
    // operation by operation, with the row guessed as ReleaseRun guesses it (from the envelope
    // kReleaseLag samples older) and checked as there, the guess made a sample ahead and the
    // guessed row's coefficients gathered where the steps read them (`releasePair<1>/512/5`: 13.4
    // to 12.4 ns a sample of two stages with the guess ahead, 12.1 to 11.8 with the gathers where
    // they are read rather than a step ahead too; an older guess, as releaseAhead takes it, gains
    // nothing more here). Where a lane takes its target at once, both lanes' values are selected
    // (one branch on whether any lane takes); where the check of a lane that steps does not confirm
    // the guess (rare), the lane's steps are made again with the rule's row where that differs from
    // the guess.
    template <bool Inverse, bool Ranged>
    static void releaseLanes(const ZOFRABrakkReleaseLane lanes[2], int32_t n) {
        constexpr int Lag = kReleaseLag;
        const ZOFRABrakkReleaseLane &la = lanes[0], &lb = lanes[1];
        auto pair = [](double a, double b) { return _mm_set_pd(b, a); };
        __m128d s1 = pair(la.y[0], lb.y[0]), s2 = pair(la.y[1], lb.y[1]), s3 = pair(la.y[2], lb.y[2]),
                env = pair(la.y[3], lb.y[3]);
        __m128d past[Lag];
        for (__m128d& p : past)
            p = env;
        const double *t1a = la.tables[0], *t2a = la.tables[1], *t3a = la.tables[2];
        const double *t1b = lb.tables[0], *t2b = lb.tables[1], *t3b = lb.tables[2];
        const double *da = la.d, *db = lb.d;
        double *oa = la.out, *ob = lb.out;
        const __m128d vScale = pair(la.scale, lb.scale), half = _mm_set1_pd(0.5), zero = _mm_setzero_pd(),
                      last = _mm_set1_pd(127.0);
        const __m128i rows = _mm_set1_epi32(127);
        const ReleaseRowSpans& spans = releaseRowSpans();
        auto gather = [](const double* a, const double* b, int32_t ka, int32_t kb) {
            return _mm_loadh_pd(_mm_load_sd(a + ka), b + kb);
        };
        auto step = [](__m128d y0, __m128d target, __m128d coef) {
            return _mm_add_pd(y0, _mm_mul_pd(_mm_sub_pd(target, y0), coef));
        };
        auto select = [](__m128d m, __m128d a, __m128d b) { // m ? a : b, lane by lane
            return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
        };
        // Each sample's targets, quotients, guesses and the loads of the guessed rows are made in
        // the step of the sample before: the guess of sample i + 1 reads past[Lag - 2] before the
        // shift of sample i, which the shift makes its past[Lag - 1].
        static_assert(Lag >= 2, "the guess of the next sample reads an envelope before this one");
        if (n <= 0) return;
        // Normal form: scale / target; inverse form: scale times target.
        auto quotient = [=](__m128d target) {
            return Inverse ? _mm_mul_pd(vScale, target) : _mm_div_pd(vScale, target);
        };
        // A guess: any row will do, so a position outside the table wraps into it.
        auto guessOf = [=](__m128d r, __m128d oldest) {
            return _mm_and_si128(
                _mm_cvttpd_epi32(_mm_add_pd(Inverse ? _mm_div_pd(r, oldest) : _mm_mul_pd(oldest, r), half)),
                rows);
        };
        __m128d target = _mm_loadh_pd(_mm_load_sd(da), db), r = quotient(target);
        __m128i g = guessOf(r, past[Lag - 1]);
        int32_t ga = _mm_cvtsi128_si32(g), gb = _mm_cvtsi128_si32(_mm_srli_si128(g, 4));
        for (int32_t i = 0; i < n; ++i) {
            const int32_t j = i + 1 < n ? i + 1 : i;
            const __m128d targetNext = _mm_loadh_pd(_mm_load_sd(da + j), db + j),
                          rNext = quotient(targetNext);
            const __m128i gNext = guessOf(rNext, past[Lag - 2]);
            const int32_t gaNext = _mm_cvtsi128_si32(gNext),
                          gbNext = _mm_cvtsi128_si32(_mm_srli_si128(gNext, 4));
            // At or below the envelope (at or above it in the inverse form): taken at once.
            const __m128d take = Inverse ? _mm_cmpge_pd(target, env) : _mm_cmpge_pd(env, target);
            const __m128d c2 = gather(t2a, t2b, ga, gb);
            __m128d n1 = step(s1, target, gather(t1a, t1b, ga, gb));
            __m128d n2 = step(s2, n1, c2);
            __m128d n3 = step(s3, n2, c2);
            __m128d ne = step(env, n3, gather(t3a, t3b, ga, gb));
            // The lanes whose guess is the rule's row for certain, or that take their target.
            int sure;
            __m128i k = g; // the rule's rows, where computed
            if constexpr (Inverse) {
                k = _mm_cvttpd_epi32(
                    _mm_min_pd(_mm_max_pd(_mm_add_pd(_mm_div_pd(r, env), half), zero), last));
                sure = _mm_movemask_pd(_mm_or_pd(take, _mm_castsi128_pd(_mm_unpacklo_epi32(
                                                           _mm_cmpeq_epi32(k, g), _mm_cmpeq_epi32(k, g)))));
            } else {
                const __m128d t = _mm_mul_pd(env, r);
                __m128d inside = _mm_and_pd(_mm_cmpge_pd(t, gather(spans.low, spans.low, ga, gb)),
                                            _mm_cmplt_pd(t, gather(spans.high, spans.high, ga, gb)));
                if constexpr (!Ranged)
                    inside = _mm_and_pd(inside, _mm_and_pd(_mm_cmpge_pd(r, _mm_set1_pd(1e-280)),
                                                           _mm_cmple_pd(r, _mm_set1_pd(1e280))));
                sure = _mm_movemask_pd(_mm_or_pd(take, inside));
            }
            if (__builtin_expect(sure != 3, 0)) {
                // Lane by lane as release does: the rule's row, and the steps again where it is not
                // the guess.
                alignas(16) double tv[2], ev[2], y1[2], y2[2], y3[2], ye[2], m1[2], m2[2], m3[2], me[2];
                alignas(16) int32_t kv[4];
                _mm_store_pd(tv, target);
                _mm_store_pd(ev, env);
                _mm_store_pd(y1, s1);
                _mm_store_pd(y2, s2);
                _mm_store_pd(y3, s3);
                _mm_store_pd(ye, env);
                _mm_store_pd(m1, n1);
                _mm_store_pd(m2, n2);
                _mm_store_pd(m3, n3);
                _mm_store_pd(me, ne);
                _mm_store_si128(reinterpret_cast<__m128i*>(kv), k);
                const int32_t guesses[2] = {ga, gb};
                const double* const tab[2][3] = {{t1a, t2a, t3a}, {t1b, t2b, t3b}};
                const double scales[2] = {la.scale, lb.scale};
                for (int c = 0; c < 2; ++c) {
                    if ((sure >> c) & 1) continue;
                    int64_t row;
                    if constexpr (Inverse)
                        row = kv[c];
                    else
                        row = _mm_cvttsd_si64(_mm_min_sd(
                            _mm_max_sd(
                                _mm_add_sd(_mm_div_sd(_mm_mul_sd(_mm_set_sd(scales[c]), _mm_set_sd(ev[c])),
                                                      _mm_set_sd(tv[c])),
                                           half),
                                zero),
                            last));
                    if (row == guesses[c]) continue;
                    const double q2 = tab[c][1][row];
                    m1[c] = y1[c] + (tv[c] - y1[c]) * tab[c][0][row];
                    m2[c] = y2[c] + (m1[c] - y2[c]) * q2;
                    m3[c] = y3[c] + (m2[c] - y3[c]) * q2;
                    me[c] = ye[c] + (m3[c] - ye[c]) * tab[c][2][row];
                }
                n1 = _mm_load_pd(m1);
                n2 = _mm_load_pd(m2);
                n3 = _mm_load_pd(m3);
                ne = _mm_load_pd(me);
            }
            for (int p = Lag - 1; p > 0; --p)
                past[p] = past[p - 1];
            past[0] = env;
            // A branch on whether a lane takes its target, as release has: the selects would put
            // the comparison with the envelope on the chain from one sample's smoothers to the
            // next one's (some forty cycles every two samples), and a branch that is guessed right
            // leaves each value waiting only for its own steps.
            if (__builtin_expect(_mm_movemask_pd(take) == 0, 1)) {
                s1 = n1;
                s2 = n2;
                s3 = n3;
                env = ne;
            } else {
                s1 = select(take, target, n1);
                s2 = select(take, target, n2);
                s3 = select(take, target, n3);
                env = select(take, target, ne);
            }
            _mm_storel_pd(oa + i, env);
            _mm_storeh_pd(ob + i, env);
            target = targetNext;
            r = rNext;
            g = gNext;
            ga = gaNext;
            gb = gbNext;
        }
        _mm_storel_pd(la.y, s1);
        _mm_storel_pd(la.y + 1, s2);
        _mm_storel_pd(la.y + 2, s3);
        _mm_storel_pd(la.y + 3, env);
        _mm_storeh_pd(lb.y, s1);
        _mm_storeh_pd(lb.y + 1, s2);
        _mm_storeh_pd(lb.y + 2, s3);
        _mm_storeh_pd(lb.y + 3, env);
    }

    // The release target of the samples x (see ZOFRABrakkBlocks::releaseTargets): a = min(max(drive
    // x, 0.005), largest), where a NaN product compares false and takes the bound.
    template <bool Inverse> static T releaseTargetOf(T x, T drive, T scale) {
        const T a = V::min(V::set1(1.7976931348623157e308), V::max(V::mul(drive, x), V::set1(0.005)));
        const T ln = logAtLeastOneByTable<V>(V::add(V::set1(1.0), a));
        return Inverse ? V::div(V::mul(scale, a), ln) : V::div(V::mul(scale, ln), a);
    }

    static void releaseTargets(double* d, const double* in, int32_t n, double drive, double scale,
                               int32_t inverse) {
        const T vDrive = V::set1(drive), vScale = V::set1(scale);
        const double* src[1] = {in};
        if (!inverse)
            forEachVector<V, 1>(d, src, n, 1.0,
                                [=](const T* x) { return releaseTargetOf<false>(x[0], vDrive, vScale); });
        else
            forEachVector<V, 1>(d, src, n, 1.0,
                                [=](const T* x) { return releaseTargetOf<true>(x[0], vDrive, vScale); });
    }

    // See ZOFRABrakkBlocks::releaseTargetSquares: one vector of targets at a time, squared and
    // added in the order of the samples. A loop of its own, a few lines of code, which a drive
    // automated at every block runs in the processing call (the unrolled loop of releaseTargets
    // and an array of 88 targets are ten times the lines).
    static double releaseTargetSquares(const double* in, int32_t n, double drive) {
        const T vDrive = V::set1(drive), one = V::set1(1.0);
        double g[V::W];
        double sum = 0.0;
        int32_t i = 0;
#pragma GCC unroll 1
        for (; i + V::W <= n; i += V::W) {
            V::store(g, releaseTargetOf<false>(V::load(in + i), vDrive, one));
            for (int l = 0; l < V::W; ++l)
                sum += g[l] * g[l];
        }
        if (i < n) {
            // The last partial vector through a padded copy, computed as the full ones.
            double x[V::W];
            for (int l = 0; l < V::W; ++l)
                x[l] = i + l < n ? in[i + l] : 1.0;
            V::store(g, releaseTargetOf<false>(V::load(x), vDrive, one));
            for (int l = 0; l < n - i; ++l)
                sum += g[l] * g[l];
        }
        return sum;
    }

    // The release target of one sample, as releaseTargets gives it (every lane of a vector holds
    // x; the passes give the same bits at every width).
    static double releaseTarget(double x, double drive, double scale, bool inverse) {
        const T v = V::set1(x), vDrive = V::set1(drive), vScale = V::set1(scale);
        return lowLane(inverse ? releaseTargetOf<true>(v, vDrive, vScale)
                               : releaseTargetOf<false>(v, vDrive, vScale));
    }

    static double lowLane(T v) {
        double lanes[V::W];
        V::store(lanes, v);
        return lanes[0];
    }

    static T limitAndOffset(T a) {
        return V::add(V::mul(V::min(V::set1(1.0), a), V::set1(0.9999)), V::set1(0.00005));
    }

    // The envelope stage's level of x (envelopeLevels): (1 - x)^2 gain, 1 - 1 = +0 where x is not
    // finite, limited and offset.
    static T envelopeLevelOf(T x, T gain) {
        const T u = V::bitAnd(finiteMask<V>(x), V::sub(V::set1(1.0), x));
        return limitAndOffset(V::mul(V::mul(u, u), gain));
    }

    // The level of two inputs (envelopeLevels2): (2 - x1 - x2^2) gain, each input read as 1 where
    // it is not finite.
    static T envelopeLevelOf2(T x1, T x2, T gain) {
        const T one = V::set1(1.0);
        const T a = finiteOr<V>(x1, one), b = finiteOr<V>(x2, one);
        return limitAndOffset(V::mul(V::sub(V::sub(V::set1(2.0), a), V::mul(b, b)), gain));
    }

    static void envelopeLevels(double* c, const double* in, int32_t n, double gain) {
        const T g = V::set1(gain);
        const double* src[1] = {in};
        forEachVector<V, 1>(c, src, n, 1.0, [=](const T* x) { return envelopeLevelOf(x[0], g); });
    }

    static void envelopeLevels2(double* c, const double* in1, const double* in2, int32_t n, double gain) {
        const T g = V::set1(gain);
        const double* src[2] = {in1, in2};
        forEachVector<V, 2>(c, src, n, 1.0, [=](const T* x) { return envelopeLevelOf2(x[0], x[1], g); });
    }

    // The levels of one sample, as the passes give them.
    static double envelopeLevel(double x, double gain) {
        return lowLane(envelopeLevelOf(V::set1(x), V::set1(gain)));
    }
    static double envelopeLevel2(double x1, double x2, double gain) {
        return lowLane(envelopeLevelOf2(V::set1(x1), V::set1(x2), V::set1(gain)));
    }

    // Both followers in one two-lane vector (slow, fast) at every level: the lane of the slow one
    // gets its coefficient from either choice.
    template <bool Inverse> struct Followers {
        __m128d v, attack, release;
        double *slow, *fast;
        const double* in;
        Followers(double state[2], const double coef[3], double* slowAt, double* fastAt, const double* input)
            : v(_mm_loadu_pd(state)), attack(_mm_set_pd(coef[1], coef[0])),
              release(_mm_set_pd(coef[2], coef[0])), slow(slowAt), fast(fastAt), in(input) {}
        __attribute__((always_inline)) void step(int32_t t) {
            const __m128d x = _mm_set1_pd(in[t]);
            const __m128d m = Inverse ? _mm_cmple_pd(x, v) : _mm_cmpge_pd(x, v);
            const __m128d c = _mm_or_pd(_mm_and_pd(m, attack), _mm_andnot_pd(m, release));
            v = _mm_add_pd(v, _mm_mul_pd(_mm_sub_pd(x, v), c));
            _mm_storel_pd(slow + t, v);
            _mm_storeh_pd(fast + t, v);
        }
        void store(double state[2]) const { _mm_storeu_pd(state, v); }
    };

    template <bool Inverse>
    static void followers(double* slow, double* fast, double state[2], const double coef[3], const double* in,
                          int32_t n) {
        Followers<Inverse> f(state, coef, slow, fast, in);
        int32_t t = 0;
        for (; t + 2 <= n; t += 2) {
            f.step(t);
            f.step(t + 1);
        }
        if (t < n) f.step(t);
        f.store(state);
    }

    // Two attack cascades over one input and the transient measure's followers of it in one loop
    // (three recurrences, each waiting for its own chain); every value is the one attackCascade
    // and transientFollowers give alone.
    template <bool Inverse, class EmitA, class EmitB>
    static void attackTransient(double ya[4], const double ca[4], EmitA emitA, double yb[4],
                                const double cb[4], EmitB emitB, const double* in, int32_t n,
                                double before[2], double* slow, double* fast, double state[2],
                                const double coef[3]) {
        auto input = [in](int32_t t) { return in[t]; };
        Followers<Inverse> f(state, coef, slow, fast, in);
        if (n < 4) {
            for (int32_t t = 0; t < n; ++t)
                f.step(t);
            f.store(state);
            before[0] = cascade(ya, ca, n, input, emitA);
            before[1] = cascade(yb, cb, n, input, emitB);
            return;
        }
        cascadeHead(ya, ca, input);
        cascadeHead(yb, cb, input);
        f.step(0);
        f.step(1);
        f.step(2);
        typename V::Pipe a(ya, ca), b(yb, cb);
        for (int32_t t = 3; t < n; ++t) {
            const double x = in[t];
            a.step(x);
            b.step(x);
            f.step(t);
            emitA(t - 3, a.last());
            emitB(t - 3, b.last());
        }
        a.store(ya);
        b.store(yb);
        f.store(state);
        before[0] = cascadeTail(ya, ca, n, emitA);
        before[1] = cascadeTail(yb, cb, n, emitB);
    }

    static void attackTransientPair(double ya[4], const double ca[4], double* outA, int32_t kindA,
                                    double yb[4], const double cb[4], double* outB, int32_t kindB,
                                    const double* in, int32_t n, double before[2], double* slow, double* fast,
                                    double state[2], const double coef[3], int32_t inverse) {
        auto envelopeA = [outA](int32_t t, double env) { outA[t] = env; };
        auto reciprocalA = [outA](int32_t t, double env) { outA[t] = 1.0 / env; };
        auto envelopeB = [outB](int32_t t, double env) { outB[t] = env; };
        auto reciprocalB = [outB](int32_t t, double env) { outB[t] = 1.0 / env; };
        auto run = [&](auto emitA, auto emitB) {
            if (inverse)
                attackTransient<true>(ya, ca, emitA, yb, cb, emitB, in, n, before, slow, fast, state, coef);
            else
                attackTransient<false>(ya, ca, emitA, yb, cb, emitB, in, n, before, slow, fast, state, coef);
        };
        if (kindA == 2 && kindB == 2)
            run(reciprocalA, reciprocalB);
        else if (kindA == 2)
            run(reciprocalA, envelopeB);
        else if (kindB == 2)
            run(envelopeA, reciprocalB);
        else
            run(envelopeA, envelopeB);
    }

    // out[t] = 1 / out[t] for t < n: the reciprocal emit of attackCascade as a block pass (the same
    // correctly rounded division).
    static void reciprocals(double* out, int32_t n) {
        const T one = V::set1(1.0);
        const double* src[1] = {out};
        forEachVector<V, 1>(out, src, n, 1.0, [=](const T* x) { return V::div(one, x[0]); });
    }

    // attackTransient of two channel groups g and h in one loop (n >= 4): the first attack stages
    // of both in the two halves of one PipePair, the second stages in another, and each group's
    // followers, so that five recurrences share each sample's waits. Each cascade emits its
    // envelope; those whose kind is 2 take the reciprocals in a block pass after the loop.
    template <bool Inverse>
    static void attackTransientTwo(const ZOFRABrakkAttackGroup& g, const ZOFRABrakkAttackGroup& h,
                                   int32_t n) {
        const double *inG = g.in, *inH = h.in;
        auto inputG = [inG](int32_t t) { return inG[t]; };
        auto inputH = [inH](int32_t t) { return inH[t]; };
        Followers<Inverse> fg(g.state, g.coef, g.slow, g.fast, inG), fh(h.state, h.coef, h.slow, h.fast, inH);
        cascadeHead(g.ya, g.ca, inputG);
        cascadeHead(g.yb, g.cb, inputG);
        cascadeHead(h.ya, h.ca, inputH);
        cascadeHead(h.yb, h.cb, inputH);
        for (int32_t t = 0; t < 3; ++t) {
            fg.step(t);
            fh.step(t);
        }
        double *oga = g.outA, *ogb = g.outB, *oha = h.outA, *ohb = h.outB;
        typename V::PipePair a(g.ya, g.ca, h.ya, h.ca), b(g.yb, g.cb, h.yb, h.cb);
        for (int32_t t = 3; t < n; ++t) {
            const double xg = inG[t], xh = inH[t];
            a.step(xg, xh);
            b.step(xg, xh);
            fg.step(t);
            fh.step(t);
            oga[t - 3] = a.lastA();
            oha[t - 3] = a.lastB();
            ogb[t - 3] = b.lastA();
            ohb[t - 3] = b.lastB();
        }
        a.store(g.ya, h.ya);
        b.store(g.yb, h.yb);
        fg.store(g.state);
        fh.store(h.state);
        auto emitGA = [oga](int32_t t, double env) { oga[t] = env; };
        auto emitGB = [ogb](int32_t t, double env) { ogb[t] = env; };
        auto emitHA = [oha](int32_t t, double env) { oha[t] = env; };
        auto emitHB = [ohb](int32_t t, double env) { ohb[t] = env; };
        g.before[0] = cascadeTail(g.ya, g.ca, n, emitGA);
        g.before[1] = cascadeTail(g.yb, g.cb, n, emitGB);
        h.before[0] = cascadeTail(h.ya, h.ca, n, emitHA);
        h.before[1] = cascadeTail(h.yb, h.cb, n, emitHB);
        if (g.kindA == 2) reciprocals(oga, n);
        if (g.kindB == 2) reciprocals(ogb, n);
        if (h.kindA == 2) reciprocals(oha, n);
        if (h.kindB == 2) reciprocals(ohb, n);
    }

    static void attackTransientGroups(const ZOFRABrakkAttackGroup groups[2], int32_t n, int32_t inverse) {
        if constexpr (requires { typename V::PipePair; }) {
            if (n >= 4) {
                if (inverse)
                    attackTransientTwo<true>(groups[0], groups[1], n);
                else
                    attackTransientTwo<false>(groups[0], groups[1], n);
                return;
            }
        }
        for (int32_t k = 0; k < 2; ++k) {
            const ZOFRABrakkAttackGroup& g = groups[k];
            attackTransientPair(g.ya, g.ca, g.outA, g.kindA, g.yb, g.cb, g.outB, g.kindB, g.in, n, g.before,
                                g.slow, g.fast, g.state, g.coef, inverse);
        }
    }

    // An attack stage whose row follows the level ratio (attackRows, on lane a) beside a
    // fixed-coefficient one (attackCascade with emitB) and the transient measure's followers f, all
    // over one input, in one loop: three recurrences, each waiting for its own chain. Returns the
    // fixed stage's envelope before the last sample.
    template <bool Inverse, int KindA, class EmitB>
    static double rowsBeside(AttackRowsLane<KindA>& a, double yb[4], const double cb[4], EmitB emitB,
                             const double* in, int32_t n, Followers<Inverse>& f) {
        auto input = [in](int32_t t) { return in[t]; };
        if (n < 4) {
            for (int32_t t = 0; t < n; ++t) {
                f.step(t);
                a.sample(t);
            }
            return cascade(yb, cb, n, input, emitB);
        }
        cascadeHead(yb, cb, input);
        for (int32_t t = 0; t < 3; ++t) {
            f.step(t);
            a.sample(t);
        }
        typename V::Pipe b(yb, cb);
        for (int32_t t = 3; t < n; ++t) {
            b.step(in[t]);
            f.step(t);
            a.sample(t);
            emitB(t - 3, b.last());
        }
        b.store(yb);
        return cascadeTail(yb, cb, n, emitB);
    }

    template <bool Inverse, int KindA>
    static double rowsTransientOf(double ya[5], const double* const ta[3], double* outA, double yb[4],
                                  const double cb[4], double* outB, int32_t kindB, const double* in,
                                  int32_t n, double* slow, double* fast, double state[2],
                                  const double coef[3]) {
        AttackRowsLane<KindA> a(ya, ta, in, outA);
        Followers<Inverse> f(state, coef, slow, fast, in);
        double before;
        if (kindB == 2)
            before = rowsBeside<Inverse>(
                a, yb, cb, [outB](int32_t t, double env) { outB[t] = 1.0 / env; }, in, n, f);
        else
            before = rowsBeside<Inverse>(
                a, yb, cb, [outB](int32_t t, double env) { outB[t] = env; }, in, n, f);
        a.store(ya);
        f.store(state);
        return before;
    }

    static double attackRowsTransient(double ya[5], const double* const tablesA[3], double* outA,
                                      int32_t kindA, double yb[4], const double cb[4], double* outB,
                                      int32_t kindB, const double* in, int32_t n, double* slow, double* fast,
                                      double state[2], const double coef[3], int32_t inverse) {
        auto run = [&](auto inv, auto kind) {
            return rowsTransientOf<decltype(inv)::value, decltype(kind)::value>(
                ya, tablesA, outA, yb, cb, outB, kindB, in, n, slow, fast, state, coef);
        };
        using False = std::integral_constant<bool, false>;
        using True = std::integral_constant<bool, true>;
        if (inverse) {
            if (kindA == 0) return run(True{}, std::integral_constant<int, 0>{});
            if (kindA == 1) return run(True{}, std::integral_constant<int, 1>{});
            return run(True{}, std::integral_constant<int, 2>{});
        }
        if (kindA == 0) return run(False{}, std::integral_constant<int, 0>{});
        if (kindA == 1) return run(False{}, std::integral_constant<int, 1>{});
        return run(False{}, std::integral_constant<int, 2>{});
    }

    static void transientFollowers(double* slow, double* fast, double state[2], const double coef[3],
                                   const double* in, int32_t n, int32_t inverse) {
        if (inverse)
            followers<true>(slow, fast, state, coef, in, n);
        else
            followers<false>(slow, fast, state, coef, in, n);
    }

    static void transientPowers(double* out, const double* slow, const double* fast, int32_t n,
                                int32_t sixth) {
        const double* src[2] = {slow, fast};
        auto ratio = [=](const T* v) {
            const T above = V::less(v[0], v[1]); // fast > slow
            return V::div(select<V>(above, v[0], v[1]), select<V>(above, v[1], v[0]));
        };
        if (sixth)
            forEachVector<V, 2>(out, src, n, 1.0, [=](const T* v) {
                const T r = ratio(v), r2 = V::mul(r, r);
                return V::mul(V::mul(r2, r2), r2);
            });
        else
            forEachVector<V, 2>(out, src, n, 1.0, [=](const T* v) {
                const T r = ratio(v), r2 = V::mul(r, r);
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

    // Two vectors at a time, stopping at the first pair with a level above.
    static int32_t releaseAtFloor(const double* in, int32_t n, double drive) {
        const T vDrive = V::set1(drive), floor = V::set1(0.005);
        int32_t i = 0;
        for (; i + 2 * V::W <= n; i += 2 * V::W) {
            const T a = V::less(floor, V::mul(vDrive, V::load(in + i)));
            const T b = V::less(floor, V::mul(vDrive, V::load(in + i + V::W)));
            if (V::mask(V::bitOr(a, b)) != 0) return 0;
        }
        for (; i < n; ++i)
            if (drive * in[i] > 0.005) return 0;
        return 1;
    }

    // out[0..n) = v, two vectors at a time.
    static void fill(double* out, int32_t n, double v) {
        const T x = V::set1(v);
        int32_t i = 0;
        for (; i + 2 * V::W <= n; i += 2 * V::W) {
            V::store(out + i, x);
            V::store(out + i + V::W, x);
        }
        for (; i < n; ++i)
            out[i] = v;
    }

    // Compares the bits four samples at a time (two 32-bit halves per sample, SSE2) and stops at
    // the first group that differs; a vector type may bring a wider comparison of its own.
    static int32_t allSame(const double* in, int32_t n) {
        if constexpr (requires { V::allSameBits(in, n); }) return V::allSameBits(in, n);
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
#pragma GCC unroll 4
        for (; i + V::W <= n; i += V::W)
            sum = V::add(sum, V::mul(V::load(in + i), zero));
        double rest = 0.0;
        for (; i < n; ++i)
            rest += in[i] * 0.0;
        return V::mask(V::lessEqual(sum, sum)) == (1 << V::W) - 1 && rest == rest ? 1 : 0;
    }

    // The cosines of x[0..n) by the series of ZOFRACosines (see there): out[i] for every i but the
    // arguments left to the library, whose bits are set in left[i / 64] (bit i % 64); their out[i]
    // is the caller's to fill. out may be x itself.
    static void cosineSeries(double* out, const double* x, int32_t n, uint64_t* left) {
        constexpr int W = V::W;
        const T split = V::set1(134217729.0), half = V::set1(0.5), one = V::set1(1.0), sign = V::set1(-0.0);
        const T upper = V::set1(0.5), lower = V::set1(0x1p-27), clear = V::set1(0.4849 * 0x1p-53),
                ownError = V::set1(0.3 * 0x1p-53);
        const T c4 = V::set1(1.0 / 24.0), c6 = V::set1(1.0 / 720.0), c8 = V::set1(1.0 / 40320.0),
                c10 = V::set1(1.0 / 3628800.0), c12 = V::set1(1.0 / 479001600.0),
                c14 = V::set1(1.0 / 87178291200.0), c16 = V::set1(1.0 / 20922789888000.0);
        uint64_t word = 0; // the bits of left[i / 64], written when it is full or at the end
        for (int32_t i = 0; i < n; i += W) {
            const int32_t m = n - i < W ? n - i : W;
            double in[W];
            T v;
            if (m == W) {
                v = V::load(x + i);
            } else {
                for (int j = 0; j < W; ++j)
                    in[j] = x[i + (j < m ? j : m - 1)];
                v = V::load(in);
            }
            const T a = V::bitAndNot(sign, v);
            const T c = V::mul(a, split);
            const T ah = V::sub(c, V::sub(c, a));
            const T al = V::sub(a, ah);
            const T x2 = V::mul(a, a);
            const T x2lo =
                V::add(V::add(V::sub(V::mul(ah, ah), x2), V::mul(V::add(ah, ah), al)), V::mul(al, al));
            // x^4/24 - x^6/720 + ... to x^16, in pairs of terms (a shorter chain than one term
            // after the other).
            const T x4 = V::mul(x2, x2), x8 = V::mul(x4, x4);
            const T q0 = V::sub(c4, V::mul(x2, c6)), q1 = V::sub(c8, V::mul(x2, c10)),
                    q2 = V::sub(c12, V::mul(x2, c14));
            const T p =
                V::mul(x4, V::add(V::add(q0, V::mul(x4, q1)), V::mul(x8, V::add(q2, V::mul(x4, c16)))));
            const T dh = V::mul(x2, half);
            const T r = V::sub(one, dh);
            const T e = V::sub(V::sub(one, r), dh); // the error of r, exactly
            const T tail = V::add(V::sub(e, V::mul(x2lo, half)), p);
            // Below 2^-27 the cosine rounds to 1 (the library returns 1 there too).
            const T tiny = V::less(a, lower);
            const T f = V::bitOr(V::bitAnd(tiny, one), V::bitAndNot(tiny, V::add(r, tail)));
            const T rest = V::add(V::sub(r, f), tail); // what the rounding of f left
            const T margin = V::sub(clear, V::mul(ownError, V::mul(x2, x2)));
            const T ok =
                V::bitOr(tiny, V::bitAnd(V::lessEqual(a, upper), V::less(V::bitAndNot(sign, rest), margin)));
            const int taken = V::mask(ok);
            if (m == W) {
                V::store(out + i, f);
            } else {
                double fast[W];
                V::store(fast, f);
                std::memcpy(out + i, fast, sizeof(double) * static_cast<size_t>(m));
            }
            // The lanes left, as bits (which ones are is random, and a branch would guess wrong).
            word |= static_cast<uint64_t>((taken ^ ((1 << W) - 1)) & ((1 << m) - 1)) << (i % 64);
            if ((i + W) % 64 == 0 || i + W >= n) {
                left[i / 64] = word;
                word = 0;
            }
        }
    }

    // out[k] = (1 - g) + sqrt(g g - 1), g = 2 - c[k]: the one-pole coefficients of the stage tables
    // from the cosines of their frequencies (n a multiple of the vector width).
    static void onePoleRows(double* out, const double* c, int32_t n) {
        const T one = V::set1(1.0), two = V::set1(2.0);
        for (int32_t k = 0; k + V::W <= n; k += V::W) {
            const T g = V::sub(two, V::load(c + k));
            V::store(out + k, V::add(V::sub(one, g), V::sqrt(V::sub(V::mul(g, g), one))));
        }
    }

    // out[k] = num / (span / k) for k < n (a multiple of the vector width): the release table's
    // normalised frequency of each row, each division correctly rounded (row 0 gets num / inf).
    static void rowFrequencies(double* out, double num, double span, int32_t n) {
        static constexpr double kLanes[4] = {0.0, 1.0, 2.0, 3.0};
        const T a = V::set1(num), b = V::set1(span), step = V::set1(double(V::W));
        T k = V::load(kLanes);
        for (int32_t i = 0; i + V::W <= n; i += V::W) {
            V::store(out + i, V::div(a, V::div(b, k)));
            k = V::add(k, step);
        }
    }

    static constexpr ZOFRABrakkBlocks table() {
        return {releaseTargets,
                releaseCascade,
                envelopeLevels,
                envelopeLevels2,
                transientFollowers,
                transientPowers,
                levelRatios,
                releaseAtFloor,
                allSame,
                allFinite,
                fill,
                attackCascade,
                envelopeCascade,
                attackCascadePair,
                envelopeCascadePair,
                attackTransientPair,
                releaseChunk,
                releaseChunkPair,
                releaseCascadeMaking,
                cosineSeries,
                onePoleRows,
                rowFrequencies,
                attackRows,
                attackRowsTransient,
                attackTransientGroups,
                envelopeCascadeGroups,
                releaseCascadePair,
                releaseTargetSquares};
    }
};

} // namespace
