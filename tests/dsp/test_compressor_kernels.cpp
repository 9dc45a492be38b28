// The compressor's release, attack, transient and envelope stages: what a listener would notice
// (monotonic movement towards a step, times that follow their settings at every sample rate,
// finite output, independence of block sizes) and the documented values of their records.

#include "dsp/KernelTestUtil.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using kerneltest::run;

namespace {

const double kRates[] = {44100.0, 48000.0, 96000.0};

BrakkAtkState makeAttack(double seconds, int mode, double fs, bool inverse = false, bool ratio = false) {
    BrakkAtkState s{};
    s.attackTime = seconds;
    s.attackMode = mode;
    s.inverse = inverse;
    s.ratioOutput = ratio;
    run(ZOFRA_brakkatki, 0, fs, {&s});
    return s;
}

BrakkRlsState makeRelease(double seconds, double drive, double fs, bool inverse = false) {
    BrakkRlsState s{};
    s.releaseTime = seconds;
    s.drive = drive;
    s.inverse = inverse;
    run(ZOFRA_brakkrlsi, 0, fs, {&s});
    return s;
}

BrakkTRState makeTransient(double hz, double attack, double release, double fs) {
    BrakkTRState s{};
    s.frequency = hz;
    s.attackTime = attack;
    s.releaseTime = release;
    run(ZOFRA_brakktri, 0, fs, {&s});
    return s;
}

BrakkEnvState makeEnvelope(double hz, double gain, double release, double fs) {
    BrakkEnvState s{};
    s.frequency = hz;
    s.gain = gain;
    s.releaseTime = release;
    run(ZOFRA_brakkenvi, 0, fs, {&s});
    return s;
}

std::vector<double> process(ZOFRAKernelFunction kernel, void* state, const std::vector<double>& in) {
    std::vector<double> out(in.size());
    run(kernel, static_cast<int>(in.size()), 0.0, {out.data(), state, const_cast<double*>(in.data())});
    return out;
}

// Seconds until the output has covered `fraction` of the way from `from` to `to`.
double settleTime(const std::vector<double>& out, size_t start, double from, double to, double fraction,
                  double fs) {
    const double goal = from + (to - from) * fraction;
    for (size_t i = start; i < out.size(); ++i)
        if ((to < from && out[i] <= goal) || (to > from && out[i] >= goal))
            return static_cast<double>(i - start + 1) / fs;
    return std::numeric_limits<double>::infinity();
}

// --- Attack ---------------------------------------------------------------------------------

TEST(AttackStage, FollowsAStepMonotonicallyDownAndBack) {
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        BrakkAtkState s = makeAttack(0.010, mode, 48000.0);
        std::vector<double> in(9600, 0.5);
        in.resize(19200, 1.0);
        std::vector<double> out = process(ZOFRA_brakkatk, &s, in);
        for (size_t i = 1; i < 9600; ++i)
            ASSERT_LE(out[i], out[i - 1]) << i;
        for (size_t i = 9601; i < out.size(); ++i)
            ASSERT_GE(out[i], out[i - 1]) << i;
        EXPECT_NEAR(out[9599], 0.5, 1e-6);
        EXPECT_NEAR(out.back(), 1.0, 1e-6);
        for (double v : out)
            ASSERT_TRUE(v >= 0.5 && v <= 1.0);
    }
}

TEST(AttackStage, TimeFollowsSettingAtEverySampleRate) {
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        double reference = 0.0;
        for (double fs : kRates) {
            for (double seconds : {0.005, 0.020}) {
                BrakkAtkState s = makeAttack(seconds, mode, fs);
                std::vector<double> in(static_cast<size_t>(fs * 0.2), 0.5);
                std::vector<double> out = process(ZOFRA_brakkatk, &s, in);
                const double t = settleTime(out, 0, 1.0, 0.5, 0.9, fs) / seconds;
                // 90 % of a 6 dB step is reached within the attack time, and not in an instant.
                EXPECT_GT(t, 0.05) << fs << " " << seconds;
                EXPECT_LT(t, 1.0) << fs << " " << seconds;
                if (reference == 0.0) reference = t;
                // In units of the setting, the same at every rate and for every setting (up to
                // the rounding to whole samples).
                EXPECT_NEAR(t, reference, reference * 0.03 + 2.0 / (fs * seconds)) << fs << " " << seconds;
            }
        }
    }
}

TEST(AttackStage, DocumentedValues) {
    // Mode 0 with the input at 1.0 stays at 1.0.
    BrakkAtkState s = makeAttack(0.01, 0, 44100.0);
    std::vector<double> out = process(ZOFRA_brakkatk, &s, std::vector<double>(64, 1.0));
    for (double v : out)
        EXPECT_EQ(v, 1.0);
    EXPECT_EQ(s.ratio, 1.0);

    // Entry 0 of each table equals entry 1.
    for (int mode = 0; mode < 3; ++mode) {
        BrakkAtkState m = makeAttack(0.01, mode, 44100.0);
        EXPECT_EQ(m.table1[0], m.table1[1]);
        EXPECT_EQ(m.table2[0], m.table2[1]);
        EXPECT_EQ(m.table3[0], m.table3[1]);
    }

    // Inverse with ratio output gives the ratio; inverse alone the reciprocal of the envelope.
    BrakkAtkState r = makeAttack(0.01, 1, 44100.0, true, true);
    out = process(ZOFRA_brakkatk, &r, {0.5});
    EXPECT_EQ(out[0], 0.5);
    BrakkAtkState inv = makeAttack(0.01, 1, 44100.0, true, false);
    out = process(ZOFRA_brakkatk, &inv, {0.5, 0.5});
    EXPECT_EQ(out[1], 1.0 / inv.envelope);
    EXPECT_GT(out[1], 1.0);
}

TEST(AttackStage, UpdateKeepsRunningValuesAndLeavesThePreviousRecord) {
    BrakkAtkState prev = makeAttack(0.01, 1, 48000.0);
    process(ZOFRA_brakkatk, &prev, std::vector<double>(100, 0.3));
    const BrakkAtkState before = prev;
    BrakkAtkState next{};
    next.attackTime = 0.05;
    next.attackMode = 2;
    next.ratioOutput = 1;
    run(ZOFRA_brakkatku, 0, 48000.0, {&next, &prev});
    EXPECT_EQ(std::memcmp(&before, &prev, sizeof(prev)), 0);
    EXPECT_EQ(next.smoother1, prev.smoother1);
    EXPECT_EQ(next.smoother3, prev.smoother3);
    EXPECT_EQ(next.envelope, prev.envelope);
    EXPECT_EQ(next.outputSelector, ZOFRA_ATK_OUTPUT_RATIO);
    EXPECT_EQ(next.table1[127], ZOFRAOnePoleCoef(6.0 * (6.283185307179586 / 48000.0) / 0.05));

    BrakkAtkState cleared = next;
    run(ZOFRA_brakkatkc, 0, 0.0, {&cleared});
    EXPECT_EQ(cleared.envelope, 1.0);
    EXPECT_EQ(cleared.smoother2, 1.0);
}

// Inputs outside the stage's range (zero, negative, infinite, NaN) keep the table index inside
// the table. Index 0 and 127 are observable: one step of the cascade with that row's
// coefficients from the all-ones start.
TEST(AttackStage, TableIndexStaysInsideForDegenerateInputs) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double x;
        int index;
    } rows[] = {{0.0, 0}, {-1.0, 0}, {-inf, 0}, {inf, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.x);
        BrakkAtkState s = makeAttack(0.01, 1, 44100.0);
        process(ZOFRA_brakkatk, &s, {row.x});
        const int k = row.index;
        double s1 = 1.0 + (row.x - 1.0) * s.table1[k];
        double s2 = 1.0 + (s1 - 1.0) * s.table2[k];
        double s3 = 1.0 + (s2 - 1.0) * s.table2[k];
        double env = 1.0 + (s3 - 1.0) * s.table3[k];
        EXPECT_TRUE(std::bit_cast<uint64_t>(s.envelope) == std::bit_cast<uint64_t>(env) ||
                    (std::isnan(env) && std::isnan(s.envelope)));
    }
    // A negative envelope beside a larger negative input gives a ratio above 1: clamped to 127.
    BrakkAtkState s = makeAttack(0.01, 1, 44100.0);
    s.smoother1 = s.smoother2 = s.smoother3 = s.envelope = -2.0;
    process(ZOFRA_brakkatk, &s, {-1.0});
    EXPECT_EQ(s.smoother1, -2.0 + (-1.0 - -2.0) * s.table1[127]);
    // NaN runs without touching memory outside the table (the sanitizers watch this).
    BrakkAtkState n = makeAttack(0.01, 2, 44100.0);
    process(ZOFRA_brakkatk, &n, {std::numeric_limits<double>::quiet_NaN(), 0.5});
}

// --- Release --------------------------------------------------------------------------------

TEST(ReleaseStage, CalibrationAndDocumentedValues) {
    BrakkRlsState s = makeRelease(0.1, 1.0, 44100.0);
    EXPECT_EQ(s.drive, 0.375);
    EXPECT_EQ(s.indexScale, 127.0);
    EXPECT_NEAR(s.normalScale, 1.1100, 5e-5);
    EXPECT_NEAR(s.inverseScale, 0.9009, 5e-5);
    EXPECT_EQ(s.envelope, s.normalScale);
    EXPECT_EQ(s.table1[0], s.table1[1]);
    BrakkRlsState loud = makeRelease(0.1, std::pow(10.0, 24.0 / 20.0), 44100.0);
    EXPECT_NEAR(loud.normalScale, 2.0214, 5e-5);
    BrakkRlsState inv = makeRelease(0.1, 1.0, 44100.0, true);
    EXPECT_EQ(inv.envelope, inv.inverseScale);

    // Silence: a = 0.005, d = 0.997508 K0, below the start value, so it is taken at once.
    std::vector<double> out = process(ZOFRA_brakkrls, &s, {0.0});
    EXPECT_NEAR(out[0], 0.997508 * s.normalScale, 1e-6);
    EXPECT_EQ(s.smoother1, out[0]);

    // Clear restores K0 (K1 in inverse mode), not 1.0.
    run(ZOFRA_brakkrlsc, 0, 0.0, {&s});
    EXPECT_EQ(s.envelope, s.normalScale);
    process(ZOFRA_brakkrls, &inv, {1.0});
    run(ZOFRA_brakkrlsc, 0, 0.0, {&inv});
    EXPECT_EQ(inv.envelope, inv.inverseScale);
}

TEST(ReleaseStage, UpdateKeepsRunningValuesAndScalesTheNewDrive) {
    BrakkRlsState prev = makeRelease(0.1, 2.0, 48000.0);
    process(ZOFRA_brakkrls, &prev, std::vector<double>(50, 0.7));
    const BrakkRlsState before = prev;
    BrakkRlsState next{};
    next.releaseTime = 0.5;
    next.drive = 2.0;
    run(ZOFRA_brakkrlsu, 0, 48000.0, {&next, &prev});
    EXPECT_EQ(std::memcmp(&before, &prev, sizeof(prev)), 0);
    EXPECT_EQ(next.drive, 0.75);
    EXPECT_EQ(next.envelope, prev.envelope);
    EXPECT_EQ(next.smoother2, prev.smoother2);
    EXPECT_EQ(next.normalScale, prev.normalScale); // same drive, same calibration
}

TEST(ReleaseStage, GainDropsAtOnceAndRecoversMonotonically) {
    for (bool inverse : {false, true}) {
        SCOPED_TRACE(inverse);
        BrakkRlsState s = makeRelease(0.05, 4.0, 48000.0, inverse);
        std::vector<double> in(4800, 0.0);
        in.resize(9600, 1.0);
        in.resize(48000, 0.0);
        std::vector<double> out = process(ZOFRA_brakkrls, &s, in);
        // Normal mode: loud input lowers the gain in one sample; inverse mode raises it.
        if (!inverse)
            EXPECT_LT(out[4800], out[4799] * 0.8);
        else
            EXPECT_GT(out[4800], out[4799] * 1.2);
        for (size_t i = 9601; i < out.size(); ++i) {
            if (!inverse)
                ASSERT_GE(out[i], out[i - 1]) << i;
            else
                ASSERT_LE(out[i], out[i - 1]) << i;
        }
        EXPECT_NEAR(out.back(), out[4799], 1e-6);
    }
}

TEST(ReleaseStage, TimeFollowsSettingAtEverySampleRate) {
    double reference = 0.0;
    for (double fs : kRates) {
        for (double seconds : {0.05, 0.2}) {
            BrakkRlsState s = makeRelease(seconds, 4.0, fs);
            std::vector<double> loud(static_cast<size_t>(fs * 0.01), 1.0);
            std::vector<double> low = process(ZOFRA_brakkrls, &s, loud);
            std::vector<double> out =
                process(ZOFRA_brakkrls, &s, std::vector<double>(static_cast<size_t>(fs * 2 * seconds), 0.0));
            const double target = 0.997508 * s.normalScale;
            const double t = settleTime(out, 0, low.back(), target, 0.9, fs) / seconds;
            EXPECT_GT(t, 0.1) << fs << " " << seconds;
            EXPECT_LT(t, 1.5) << fs << " " << seconds;
            if (reference == 0.0) reference = t;
            EXPECT_NEAR(t, reference, reference * 0.03) << fs << " " << seconds;
        }
    }
}

TEST(ReleaseStage, NonFiniteInputsGiveFiniteGain) {
    const double inf = std::numeric_limits<double>::infinity();
    for (bool inverse : {false, true}) {
        BrakkRlsState s = makeRelease(0.1, 2.0, 44100.0, inverse);
        std::vector<double> out = process(
            ZOFRA_brakkrls, &s, {std::numeric_limits<double>::quiet_NaN(), inf, -inf, -1.0, 1e308, 0.0, 0.5});
        for (double v : out) {
            EXPECT_TRUE(std::isfinite(v));
            EXPECT_GT(v, 0.0);
        }
    }
}

// --- Transient and envelope -----------------------------------------------------------------

TEST(TransientStage, DocumentedValues) {
    BrakkTRState s = makeTransient(100.0, 0.005, 0.05, 44100.0);
    EXPECT_EQ(s.slow, 1.0);
    std::vector<double> out = process(ZOFRA_brakktr, &s, {1.0, 1.0});
    EXPECT_EQ(out[0], 1.0);

    // The same state through both forms: r^6 against r^4.
    BrakkTRState a = makeTransient(100.0, 0.005, 0.05, 44100.0);
    BrakkTRState b = a;
    std::vector<double> o6 = process(ZOFRA_brakktr, &a, {0.5});
    std::vector<double> o4 = process(ZOFRA_brakktr2, &b, {0.5});
    const double r = a.fast > a.slow ? a.slow / a.fast : a.fast / a.slow;
    EXPECT_EQ(o6[0], (r * r) * (r * r) * (r * r));
    // In the inverse form 0.5 <= fast, so the attack coefficient moved it; compare likewise.
    const double r2 = b.fast > b.slow ? b.slow / b.fast : b.fast / b.slow;
    EXPECT_EQ(o4[0], (r2 * r2) * (r2 * r2));
    run(ZOFRA_brakktrc, 0, 0.0, {&a});
    EXPECT_EQ(a.fast, 1.0);
    EXPECT_EQ(a.slow, 1.0);
}

TEST(EnvelopeStage, DocumentedValuesAndStepResponse) {
    BrakkEnvState s = makeEnvelope(50.0, 2.0, 0.1, 48000.0);
    process(ZOFRA_brakkenv, &s, {1.0});
    EXPECT_DOUBLE_EQ(s.hold, 0.00005);
    process(ZOFRA_brakkenv, &s, {-5.0});
    EXPECT_DOUBLE_EQ(s.hold, 0.99995);

    // A raw value stepping up makes the output rise monotonically to it, then fall back.
    BrakkEnvState e = makeEnvelope(50.0, 1.0, 0.05, 48000.0);
    std::vector<double> in(4800, 0.5);
    in.resize(48000, 1.0);
    std::vector<double> out = process(ZOFRA_brakkenv, &e, in);
    for (size_t i = 1; i < 4800; ++i)
        ASSERT_GE(out[i], out[i - 1]);
    EXPECT_NEAR(out[4799], 0.25 * 0.9999 + 0.00005, 1e-6);
    for (size_t i = 4801; i < out.size(); ++i)
        ASSERT_LE(out[i], out[i - 1]);
    EXPECT_LT(out.back(), 0.001);

    run(ZOFRA_brakkenvc, 0, 0.0, {&e});
    EXPECT_EQ(e.hold, 0.0);
    EXPECT_EQ(e.y4, 0.0);
}

// --- The chain as a whole -------------------------------------------------------------------

struct Chain {
    BrakkRlsState release;
    BrakkAtkState attack[3];
    BrakkTRState transient;
    BrakkEnvState envelope;
    BrakkEnvState envelope2;

    explicit Chain(double fs) {
        release = makeRelease(0.1, std::pow(10.0, 24.0 / 20.0), fs);
        for (int m = 0; m < 3; ++m)
            attack[m] = makeAttack(0.002, m, fs, false, m == 2);
        transient = makeTransient(300.0, 0.003, 0.05, fs);
        envelope = makeEnvelope(200.0, 10.0, 0.02, fs);
        envelope2 = makeEnvelope(200.0, 10.0, 0.02, fs);
    }

    // Runs the detector level through every stage; appends every output to `sink`.
    void process(const double* level, int n, std::vector<double>& sink) {
        std::vector<double> gain(n), a(n), tr(n), env(n), env2(n), ratio(n), gained(n);
        run(ZOFRA_brakkrls, n, 0.0, {gain.data(), &release, const_cast<double*>(level)});
        run(ZOFRA_brakkatk, n, 0.0, {a.data(), &attack[0], gain.data()});
        run(ZOFRA_brakkatk, n, 0.0, {gained.data(), &attack[1], gain.data()});
        run(ZOFRA_brakkatk, n, 0.0, {ratio.data(), &attack[2], gain.data()});
        run(ZOFRA_brakktr, n, 0.0, {tr.data(), &transient, gain.data()});
        run(ZOFRA_brakkenv, n, 0.0, {env.data(), &envelope, tr.data()});
        run(ZOFRA_brakkenv2, n, 0.0, {env2.data(), &envelope2, tr.data(), ratio.data()});
        for (auto* v : {&gain, &a, &gained, &ratio, &tr, &env, &env2})
            sink.insert(sink.end(), v->begin(), v->end());
    }
};

std::vector<double> detectorSignal(size_t n, bool silent) {
    std::vector<double> x(n, 0.0);
    if (!silent) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (double& v : x)
            v = std::fabs(u(rng));
    }
    return x;
}

TEST(CompressorChain, FiniteForSilenceAndFullScaleNoise) {
    for (double fs : kRates) {
        for (bool silent : {true, false}) {
            Chain chain(fs);
            std::vector<double> level = detectorSignal(static_cast<size_t>(fs / 2), silent);
            std::vector<double> sink;
            chain.process(level.data(), static_cast<int>(level.size()), sink);
            for (double v : sink)
                ASSERT_TRUE(std::isfinite(v)) << fs << " silent=" << silent;
        }
    }
}

TEST(CompressorChain, BlockSizesDoNotChangeTheOutput) {
    const double fs = 48000.0;
    std::vector<double> level = detectorSignal(12000, false);
    for (size_t i = 3000; i < 6000; ++i)
        level[i] *= 0.05; // a quiet stretch so that the release stage recovers
    Chain whole(fs);
    std::vector<double> expected;
    whole.process(level.data(), static_cast<int>(level.size()), expected);

    for (int blockSize : {1, 64, 512, 4096, 0}) {
        SCOPED_TRACE(blockSize);
        Chain split(fs);
        std::vector<double> outputs;
        std::mt19937 rng(blockSize);
        std::uniform_int_distribution<int> random(1, 700);
        size_t pos = 0;
        std::vector<std::vector<double>> pieces;
        while (pos < level.size()) {
            int n = blockSize > 0 ? blockSize : random(rng); // 0: random sizes
            n = static_cast<int>(std::min<size_t>(n, level.size() - pos));
            std::vector<double> piece;
            split.process(level.data() + pos, n, piece);
            pieces.push_back(std::move(piece));
            pos += n;
        }
        // Reassemble stage by stage (each piece holds seven stage outputs of n samples).
        std::vector<double> got;
        for (int stage = 0; stage < 7; ++stage)
            for (const auto& piece : pieces) {
                const size_t n = piece.size() / 7;
                got.insert(got.end(), piece.begin() + stage * n, piece.begin() + (stage + 1) * n);
            }
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(double)), 0);
    }
}

} // namespace
