// The compressor's release, attack, transient and envelope stages: what a listener would notice
// (monotonic movement towards a step, times that follow their settings at every sample rate,
// finite output, independence of block sizes) and reference values of their records: fixed
// numbers of each stage's state and output at chosen settings, written out in the test rather than
// computed by the code under test.

#include "dsp/KernelTestUtil.h"
#include "fft/FftEngine.h"
#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRASimd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace test_compressor_kernels {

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

// Runs a record for a few calls of a steady level, so that an update after them is a change made
// once (it builds every row) and not automation (which leaves rows to be made as they are read).
void runSomeCalls(ZOFRAKernelFunction kernel, void* state) {
    for (int call = 0; call < 3; call++)
        process(kernel, state, std::vector<double>(16, 0.5));
}

// A stage record with every table entry NaN and its other fields as `s` holds them.
template <class State> State withNanTables(State s) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; k < ZOFRA_BRAKK_TABLE_SIZE; k++)
        s.table1[k] = s.table2[k] = s.table3[k] = nan;
    return s;
}

// A new record as an update in place finds it: the previous record's tables, left as they were,
// and every other field zero.
template <class State> void startWithTablesOf(State& s, const State& prev) {
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.table1, prev.table1, sizeof s.table1);
    std::memcpy(s.table2, prev.table2, sizeof s.table2);
    std::memcpy(s.table3, prev.table3, sizeof s.table3);
}

// Updates next[0] from `prev` and next[1] from `blank` (prev with NaN tables) with `update`: the
// two records must match bit for bit, with rows left to be made where the update was automated, and
// so must 256 samples of `stage` through each.
template <class State>
void expectUpdateReadsNoPreviousTable(ZOFRAKernelFunction update, ZOFRAKernelFunction stage, State (&next)[2],
                                      State& prev, State& blank, bool automated, double fs) {
    run(update, 0, fs, {&next[0], &prev});
    run(update, 0, fs, {&next[1], &blank});
    EXPECT_EQ(std::memcmp(&next[0], &next[1], sizeof next[0]), 0);
    EXPECT_EQ(next[0].rowsMissing[0] != 0 || next[0].rowsMissing[1] != 0, automated);
    std::vector<double> in(256);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = 0.3 + 0.25 * std::sin(0.05 * double(i));
    const std::vector<double> out[2] = {process(stage, &next[0], in), process(stage, &next[1], in)};
    EXPECT_EQ(std::memcmp(out[0].data(), out[1].data(), in.size() * sizeof(double)), 0);
    EXPECT_TRUE(std::isfinite(out[0].back()));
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

// Reference values of the attack stage: a unity input in mode 0 holds output and ratio at 1, the
// first entry of each coefficient table repeats the second, and the inverse forms give the ratio
// and the reciprocal of the envelope.
TEST(AttackStage, ReferenceValues) {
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
    runSomeCalls(ZOFRA_brakkatk, &prev);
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

// An attack update reads none of the previous record's tables, whatever it changes (the time, the
// type, only the polarity) and whether it follows the last change as automation does (rows left to
// be made) or not (built whole): the attack module's update in place sets aside only the record's
// other fields. The record it leaves and the output after it are the same, bit for bit, whatever
// the previous tables held.
TEST(AttackStage, AnUpdateReadsNoneOfThePreviousTables) {
    ZOFRABrakkForgetKeptTables();
    const double fs = 48000.0;
    struct Case {
        int mode, newMode;
        double newTime;
        bool newInverse;
    };
    const Case cases[] = {{0, 0, 0.03, false}, {1, 1, 0.03, false}, {2, 2, 0.03, false},
                          {1, 2, 0.01, false}, {1, 1, 0.01, true},  {0, 0, 0.01, true}};
    for (const Case& c : cases)
        for (const bool automated : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "type " << c.mode << " to " << c.newMode << ", " << c.newTime << " s, inverse "
                         << c.newInverse << (automated ? ", automated" : ", made once"));
            BrakkAtkState prev = makeAttack(0.01, c.mode, fs);
            if (automated)
                process(ZOFRA_brakkatk, &prev, std::vector<double>(16, 0.5));
            else
                runSomeCalls(ZOFRA_brakkatk, &prev);
            BrakkAtkState blank = withNanTables(prev);
            // In place the new record's tables are the previous ones, left as they were.
            BrakkAtkState next[2];
            for (BrakkAtkState& s : next) {
                startWithTablesOf(s, prev);
                s.attackTime = c.newTime;
                s.attackMode = c.newMode;
                s.inverse = c.newInverse;
            }
            expectUpdateReadsNoPreviousTable(ZOFRA_brakkatku, ZOFRA_brakkatk, next, prev, blank, automated,
                                             fs);
        }
    ZOFRABrakkForgetKeptTables();
}

// Inputs outside the stage's range (zero, negative) keep the table index inside the table.
// Index 0 is observable: one step of the cascade with that row's coefficients from the all-ones
// start. An infinite input never enters the cascade: it holds the envelope where it is.
TEST(AttackStage, TableIndexStaysInsideForDegenerateInputs) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {inf, -inf}) {
        SCOPED_TRACE(x);
        BrakkAtkState s = makeAttack(0.01, 1, 44100.0);
        process(ZOFRA_brakkatk, &s, {x});
        EXPECT_EQ(s.envelope, 1.0);
        EXPECT_EQ(s.smoother1, 1.0);
    }
    struct Row {
        double x;
        int index;
    } rows[] = {{0.0, 0}, {-1.0, 0}};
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

// Reference values of the release stage: at the default drive (0 dB) the drive factor 0.375, the
// table index scale 127 and the calibration K0 = 1.110009798 with its inverse K1 = 0.900892948
// (the start values of the normal and the inverse envelope), K0 = 2.021372 at a drive of 24 dB, and
// the first output on silence; the calibration itself over the drive's whole range.
TEST(ReleaseStage, CalibrationAndReferenceValues) {
    BrakkRlsState s = makeRelease(0.1, 1.0, 44100.0);
    EXPECT_EQ(s.drive, 0.375);
    EXPECT_EQ(s.indexScale, 127.0);
    EXPECT_NEAR(s.normalScale, 1.110009798, 5e-10);
    EXPECT_NEAR(s.inverseScale, 0.900892948, 5e-10);
    EXPECT_EQ(s.normalScale, 1.0 / s.inverseScale);
    EXPECT_EQ(s.envelope, s.normalScale);
    EXPECT_EQ(s.table1[0], s.table1[1]);
    BrakkRlsState loud = makeRelease(0.1, std::pow(10.0, 24.0 / 20.0), 44100.0);
    EXPECT_NEAR(loud.normalScale, 2.021372, 5e-7);
    // Over the drive's whole range the calibration is the one the library's logarithm gives, to
    // within a few units in the last place.
    for (int step = 0; step <= 500; ++step) {
        const double drive = 50.0 * step / 500.0;
        const BrakkRlsState c = makeRelease(0.1, drive, 44100.0);
        double meanSquare = 0.0;
        const double tones[2] = {0.07123792865282977, 0.2849517146113191};
        const int lengths[2] = {88, 22};
        for (int t = 0; t < 2; ++t) {
            double y = 0.0, before = std::sin(-tones[t]), sum = 0.0;
            for (int n = 0; n < lengths[t]; ++n) {
                const double a = std::max(0.005, std::fabs(y) * (0.375 * drive));
                const double g = std::log(1.0 + a) / a;
                sum += g * g;
                const double next = 2.0 * std::cos(tones[t]) * y - before;
                before = y;
                y = next;
            }
            meanSquare += 0.5 * sum / lengths[t];
        }
        EXPECT_NEAR(c.normalScale * std::sqrt(meanSquare), 1.0, 2e-15) << drive;
    }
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

// An update that keeps the release time and the rate (the drive automated block by block) reuses
// the tables of the record before and computes only the calibration; one that keeps the drive
// reuses the calibration. The record it leaves is the one a full build gives, bit for bit, in
// every case; an update that changes the time or the rate builds its tables (all of them, as the
// record before has run long enough not to count as automated).
TEST(ReleaseStage, UpdatesMakeOnlyWhatTheirChangeAltersBitForBit) {
    ZOFRABrakkForgetKeptTables(); // nothing kept: every set that is not reused is built
    struct Case {
        double time, drive, fs;
        bool reused;
    };
    const Case steps[] = {{0.1, 2.0, 48000.0, false}, {0.1, 2.5, 48000.0, true},  {0.1, 2.5, 48000.0, true},
                          {0.1, 0.0, 48000.0, true},  {0.2, 0.0, 48000.0, false}, {0.2, 7.0, 96000.0, false},
                          {0.2, 1e-9, 96000.0, true}};
    BrakkRlsState prev = makeRelease(0.3, 1.0, 48000.0);
    for (const Case& c : steps) {
        runSomeCalls(ZOFRA_brakkrls, &prev);
        SCOPED_TRACE(testing::Message() << c.time << " s, drive " << c.drive << ", " << c.fs << " Hz");
        BrakkRlsState next{};
        next.releaseTime = c.time;
        next.drive = c.drive;
        std::memset(next.table2, 0x5a, sizeof next.table2); // a renewed record's tables are not cleared
        const uint64_t built = ZOFRABrakkTablesBuilt();
        run(ZOFRA_brakkrlsu, 0, c.fs, {&next, &prev});
        EXPECT_EQ(ZOFRABrakkTablesBuilt() - built, c.reused ? 0u : 1u);
        BrakkRlsState full = makeRelease(c.time, c.drive, c.fs);
        full.smoother1 = prev.smoother1;
        full.smoother2 = prev.smoother2;
        full.smoother3 = prev.smoother3;
        full.envelope = prev.envelope;
        EXPECT_EQ(std::memcmp(&next, &full, sizeof next), 0);
        prev = next;
    }
}

// An automated drive (or polarity) written in place leaves the record an update by brakkrlsu
// leaves over a copy of it, byte for byte: the same tables (rows still to make staying so) and
// running values, the new drive's calibration (or the old one where the drive scales to the same
// value), the count of calls started again. Where that update would do more it writes nothing: a
// record that ran long enough not to count as automated (a set is kept then), another release time
// or rate, or a set kept for the new settings.
TEST(ReleaseStage, AnAutomatedDriveInPlaceLeavesTheRecordAnUpdateLeaves) {
    ZOFRABrakkForgetKeptTables();
    const double fs = 48000.0;
    // A record updated once and run one call, as under automation.
    auto automatedRecord = [&](double time, double drive) {
        BrakkRlsState s = makeRelease(time, 1.0, fs);
        runSomeCalls(ZOFRA_brakkrls, &s);
        BrakkRlsState next = s;
        next.drive = drive;
        run(ZOFRA_brakkrlsu, 0, fs, {&next, &s});
        process(ZOFRA_brakkrls, &next, std::vector<double>(16, 0.4));
        return next;
    };
    struct Case {
        double drive;
        uint8_t inverse;
    };
    for (const Case c : {Case{2.5, 0}, Case{1.5, 1}, Case{2.0, 0}, Case{0.0, 0}}) {
        SCOPED_TRACE(testing::Message() << "drive " << c.drive << ", inverse " << int(c.inverse));
        BrakkRlsState inPlace = automatedRecord(0.1, 2.0);
        const BrakkRlsState before = inPlace;
        BrakkRlsState updated{};
        updated.releaseTime = 0.1;
        updated.drive = c.drive;
        updated.inverse = c.inverse;
        run(ZOFRA_brakkrlsu, 0, fs, {&updated, &before});
        ASSERT_TRUE(ZOFRABrakkReleaseNewDrive(&inPlace, fs, 0.1, c.drive, c.inverse));
        EXPECT_EQ(std::memcmp(&inPlace, &updated, sizeof inPlace), 0);
    }
    // Where the update does more, nothing is written.
    const auto refuses = [&](BrakkRlsState s, double time, double drive, double rate) {
        const BrakkRlsState before = s;
        return !ZOFRABrakkReleaseNewDrive(&s, rate, time, drive, 0) &&
               std::memcmp(&s, &before, sizeof s) == 0;
    };
    EXPECT_TRUE(refuses(automatedRecord(0.1, 2.0), 0.2, 3.0, fs));      // another release time
    EXPECT_TRUE(refuses(automatedRecord(0.1, 2.0), 0.1, 3.0, 96000.0)); // another rate
    BrakkRlsState settled = automatedRecord(0.1, 2.0);
    runSomeCalls(ZOFRA_brakkrls, &settled);
    EXPECT_TRUE(refuses(settled, 0.1, 3.0, fs)); // not automated: its set is kept
    // An automated time leaves rows to make; a drive after it keeps them so, in place as well.
    BrakkRlsState missing = automatedRecord(0.1, 2.0);
    BrakkRlsState newTime = missing;
    newTime.releaseTime = 0.3;
    run(ZOFRA_brakkrlsu, 0, fs, {&newTime, &missing});
    ASSERT_TRUE(newTime.rowsMissing[0] != 0 || newTime.rowsMissing[1] != 0);
    BrakkRlsState updated{};
    updated.releaseTime = 0.3;
    updated.drive = 3.0;
    run(ZOFRA_brakkrlsu, 0, fs, {&updated, &newTime});
    ASSERT_TRUE(ZOFRABrakkReleaseNewDrive(&newTime, fs, 0.3, 3.0, 0));
    EXPECT_EQ(std::memcmp(&newTime, &updated, sizeof newTime), 0);
    ASSERT_TRUE(ZOFRABrakkKeepTables(ZOFRABrakkTableKey{1, 0, 0, 0.1, 3.0}, fs));
    EXPECT_TRUE(refuses(automatedRecord(0.1, 2.0), 0.1, 3.0, fs)); // a set kept for the new settings
    ZOFRABrakkForgetKeptTables();
}

// An update to another release time reads none of the previous record's tables, automated (its
// rows left to be made) or not (built whole): the release module's update in place sets aside only
// the record's other fields then. The record it leaves and the output after it are the same, bit
// for bit, whatever the previous tables held.
TEST(ReleaseStage, AnUpdateToAnotherTimeReadsNoneOfThePreviousTables) {
    ZOFRABrakkForgetKeptTables();
    const double fs = 48000.0;
    for (const bool automated : {true, false}) {
        SCOPED_TRACE(automated ? "automated" : "made once");
        BrakkRlsState prev = makeRelease(0.1, 2.0, fs);
        if (automated)
            process(ZOFRA_brakkrls, &prev, std::vector<double>(16, 0.5));
        else
            runSomeCalls(ZOFRA_brakkrls, &prev);
        BrakkRlsState blank = withNanTables(prev);
        // In place the new record's tables are the previous ones, left as they were.
        BrakkRlsState next[2];
        for (BrakkRlsState& s : next) {
            startWithTablesOf(s, prev);
            s.releaseTime = 0.25;
            s.drive = 3.0;
        }
        expectUpdateReadsNoPreviousTable(ZOFRA_brakkrlsu, ZOFRA_brakkrls, next, prev, blank, automated, fs);
    }
    ZOFRABrakkForgetKeptTables();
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

// A stage initialised or updated with the settings and rate of one before copies that one's
// tables, bit for bit the tables it would compute; any difference in the settings (time, mode,
// ratio output; release time, drive) or the rate computes a set of its own, and a NaN setting is
// computed every time and never kept.
TEST(KeptStageTables, SameSettingsCopyTheTablesBitForBit) {
    ZOFRABrakkForgetKeptTables();
    ZOFRABrakkWriteKeptAhead(16);
    auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    uint64_t built = ZOFRABrakkTablesBuilt();
    auto builtSince = [&built] {
        const uint64_t now = ZOFRABrakkTablesBuilt(), n = now - built;
        built = now;
        return n;
    };
    const BrakkAtkState a1 = makeAttack(0.0123, 1, 48000.0);
    EXPECT_EQ(builtSince(), 1u);
    const BrakkAtkState a2 = makeAttack(0.0123, 1, 48000.0);
    EXPECT_EQ(builtSince(), 0u);
    EXPECT_TRUE(same(a1, a2));
    BrakkAtkState updated = makeAttack(0.5, 1, 48000.0);
    builtSince();
    updated.smoother1 = 0.25;
    BrakkAtkState next = updated;
    next.attackTime = 0.0123;
    run(ZOFRA_brakkatku, 0, 48000.0, {&next, &updated});
    EXPECT_EQ(builtSince(), 0u);
    EXPECT_EQ(std::memcmp(next.table1, a1.table1, sizeof a1.table1), 0);
    EXPECT_EQ(next.smoother1, 0.25);
    for (const BrakkAtkState& other :
         {makeAttack(0.0123, 1, 96000.0), makeAttack(0.0123, 2, 48000.0), makeAttack(0.0124, 1, 48000.0),
          makeAttack(0.0123, 1, 48000.0, false, true)})
        EXPECT_FALSE(std::memcmp(other.table1, a1.table1, sizeof a1.table1) == 0 &&
                     other.outputSelector == a1.outputSelector);
    EXPECT_EQ(builtSince(), 4u);

    const BrakkRlsState r1 = makeRelease(0.25, 2.0, 48000.0);
    EXPECT_EQ(builtSince(), 1u);
    const BrakkRlsState r2 = makeRelease(0.25, 2.0, 48000.0);
    EXPECT_EQ(builtSince(), 0u);
    EXPECT_TRUE(same(r1, r2));
    EXPECT_EQ(r2.drive, 0.375 * 2.0);
    const BrakkRlsState r3 = makeRelease(0.25, 3.0, 48000.0);
    EXPECT_EQ(builtSince(), 1u);
    EXPECT_NE(r3.normalScale, r1.normalScale);

    makeAttack(std::nan(""), 1, 48000.0);
    makeAttack(std::nan(""), 1, 48000.0);
    EXPECT_EQ(builtSince(), 2u);
}

// Tables kept ahead of time (the start of processing does so for every oversampling factor) are the
// very tables a stage would compute: the stage copies them and computes nothing. Keeping a set
// kept already computes nothing either.
TEST(KeptStageTables, TablesKeptAheadAreTheOnesAStageComputes) {
    ZOFRABrakkForgetKeptTables();
    const BrakkAtkState wantAttack = makeAttack(0.0042, 1, 192000.0, false, true);
    const BrakkRlsState wantRelease = makeRelease(0.61, 1.5, 192000.0);
    ZOFRABrakkForgetKeptTables();
    EXPECT_TRUE(ZOFRABrakkKeepTables(ZOFRABrakkTableKey{0, 1, 1, 0.0042, 0.0}, 192000.0));
    EXPECT_TRUE(ZOFRABrakkKeepTables(ZOFRABrakkTableKey{1, 0, 0, 0.61, 1.5}, 192000.0));
    EXPECT_FALSE(ZOFRABrakkKeepTables(ZOFRABrakkTableKey{1, 0, 0, 0.61, 1.5}, 192000.0));
    const uint64_t built = ZOFRABrakkTablesBuilt();
    const BrakkAtkState attack = makeAttack(0.0042, 1, 192000.0, false, true);
    const BrakkRlsState release = makeRelease(0.61, 1.5, 192000.0);
    EXPECT_EQ(ZOFRABrakkTablesBuilt(), built);
    EXPECT_EQ(std::memcmp(&attack, &wantAttack, sizeof attack), 0);
    EXPECT_EQ(std::memcmp(&release, &wantRelease, sizeof release), 0);
    makeRelease(0.61, 1.5, 96000.0); // another rate: computed
    EXPECT_EQ(ZOFRABrakkTablesBuilt(), built + 1);
}

// A stage keeps its tables only in an entry whose pages were written ahead of it (off the audio
// threads, which would otherwise take the page's first write as a fault); without one it computes
// them every time, as with every entry taken.
TEST(KeptStageTables, StagesKeepSetsOnlyInEntriesWrittenAheadOfThem) {
    ZOFRABrakkForgetKeptTables();
    const uint64_t start = ZOFRABrakkTablesBuilt();
    makeAttack(0.011, 0, 48000.0);
    makeAttack(0.011, 0, 48000.0);
    makeRelease(0.11, 1.0, 48000.0);
    makeRelease(0.11, 1.0, 48000.0);
    EXPECT_EQ(ZOFRABrakkTablesBuilt(), start + 4); // nothing written ahead: nothing kept
    ZOFRABrakkWriteKeptAhead(2);
    for (int pass = 0; pass < 2; pass++)
        for (double t : {0.012, 0.013, 0.014}) {
            makeAttack(t, 0, 48000.0);
            makeRelease(10.0 * t, 1.0, 48000.0);
        }
    // Of three new sets of each kind two are kept; the third is computed on both passes.
    EXPECT_EQ(ZOFRABrakkTablesBuilt(), start + 4 + 6 + 2);
    std::vector<ZOFRABrakkTableKey> keys(8);
    std::vector<double> rates(keys.size());
    EXPECT_EQ(ZOFRABrakkKeptSets(keys.data(), rates.data(), int32_t(keys.size())), 4);
    // Keeping a set ahead writes its own entry, and those it is asked to leave free.
    EXPECT_TRUE(ZOFRABrakkKeepTables(ZOFRABrakkTableKey{0, 0, 0, 0.014, 0.0}, 48000.0, 1));
    const uint64_t built = ZOFRABrakkTablesBuilt();
    makeAttack(0.015, 0, 48000.0);
    makeAttack(0.015, 0, 48000.0);
    makeAttack(0.016, 0, 48000.0);
    makeAttack(0.016, 0, 48000.0);
    EXPECT_EQ(ZOFRABrakkTablesBuilt(), built + 3);
    ZOFRABrakkForgetKeptTables();
}

// Updates that follow one another call by call (a host automating a drive or a time) keep no set:
// one a block would take the entries left free for the settings a user makes once and for the
// sets made ahead at the next start. A change made once after the stage ran a while is kept.
TEST(KeptStageTables, AutomatedUpdatesKeepNoSet) {
    const double fs = 48000.0;
    auto kept = [] {
        ZOFRABrakkTableKey keys[32];
        double rates[32];
        return ZOFRABrakkKeptSets(keys, rates, 32);
    };
    ZOFRABrakkForgetKeptTables();
    ZOFRABrakkWriteKeptAhead(16);
    BrakkRlsState release = makeRelease(0.2, 1.0, fs);
    BrakkAtkState attack = makeAttack(0.01, 0, fs);
    ASSERT_EQ(kept(), 2);
    // The update a stage makes in place: the settings written over a copy of the record, which
    // then runs one call.
    auto update = [&](auto& record, ZOFRAKernelFunction updateKernel, ZOFRAKernelFunction kernel, auto set) {
        auto next = record;
        set(next);
        run(updateKernel, 0, fs, {&next, &record});
        record = next;
        process(kernel, &record, std::vector<double>(16, 0.5));
    };
    auto updateRelease = [&](double drive) {
        update(release, ZOFRA_brakkrlsu, ZOFRA_brakkrls, [&](BrakkRlsState& s) { s.drive = drive; });
    };
    auto updateAttack = [&](double time) {
        update(attack, ZOFRA_brakkatku, ZOFRA_brakkatk, [&](BrakkAtkState& s) { s.attackTime = time; });
    };
    for (int block = 1; block <= 10; block++) {
        updateRelease(1.0 + 0.1 * block);
        updateAttack(0.01 + 0.001 * block);
    }
    EXPECT_EQ(kept(), 2);
    runSomeCalls(ZOFRA_brakkrls, &release);
    runSomeCalls(ZOFRA_brakkatk, &attack);
    updateRelease(5.0);
    updateAttack(0.05);
    EXPECT_EQ(kept(), 4);
    ZOFRABrakkForgetKeptTables();
}

// Sets made ahead on a guess stop while only the given number of entries of their kind is free,
// and the store lists what it keeps.
TEST(KeptStageTables, SetsMadeAheadLeaveTheEntriesAskedFreeAndTheStoreListsThem) {
    ZOFRABrakkForgetKeptTables();
    int made = 0;
    for (int i = 0; i < 100; i++)
        made += ZOFRABrakkKeepTables(ZOFRABrakkTableKey{0, 0, 0, 0.001 * (i + 1), 0.0}, 48000.0, 16) ? 1 : 0;
    EXPECT_EQ(made, 64 - 16);
    // Every set kept is found again, also those whose search starts where another's does.
    const uint64_t builtBefore = ZOFRABrakkTablesBuilt();
    for (int i = 0; i < made; i++)
        EXPECT_FALSE(ZOFRABrakkKeepTables(ZOFRABrakkTableKey{0, 0, 0, 0.001 * (i + 1), 0.0}, 48000.0)) << i;
    EXPECT_EQ(ZOFRABrakkTablesBuilt(), builtBefore);
    EXPECT_TRUE(ZOFRABrakkKeepTables(ZOFRABrakkTableKey{1, 0, 0, 0.25, 2.0}, 44100.0, 16)); // the other kind
    std::vector<ZOFRABrakkTableKey> keys(200);
    std::vector<double> rates(keys.size());
    ASSERT_EQ(ZOFRABrakkKeptSets(keys.data(), rates.data(), int32_t(keys.size())), made + 1);
    const ZOFRABrakkTableKey first{0, 0, 0, 0.001, 0.0};
    EXPECT_EQ(std::count_if(keys.begin(), keys.begin() + made,
                            [&](const ZOFRABrakkTableKey& k) { return k == first; }),
              1);
    EXPECT_EQ(rates[0], 48000.0);
    EXPECT_EQ(keys[size_t(made)].release, 1);
    EXPECT_EQ(keys[size_t(made)].drive, 2.0);
    EXPECT_EQ(rates[size_t(made)], 44100.0);
    // A stage with settings met for the first time still finds room.
    const uint64_t built = ZOFRABrakkTablesBuilt();
    makeAttack(0.5, 0, 48000.0);
    makeAttack(0.5, 0, 48000.0);
    EXPECT_EQ(ZOFRABrakkTablesBuilt(), built + 1);
    ZOFRABrakkForgetKeptTables();
}

// The stages renew their records without clearing the tables: every init and update kernel writes
// the three tables in full, built or copied, so a record whose tables hold anything (here NaN)
// ends up bit for bit as one that started cleared.
TEST(KeptStageTables, InitAndUpdateWriteTheTablesInFull) {
    auto dirty = [](auto& s) { s = withNanTables(s); };
    auto sameTables = [](const auto& a, const auto& b) {
        return std::memcmp(a.table1, b.table1, sizeof a.table1) == 0 &&
               std::memcmp(a.table2, b.table2, sizeof a.table2) == 0 &&
               std::memcmp(a.table3, b.table3, sizeof a.table3) == 0;
    };
    for (bool kept : {false, true}) { // built, then copied from the kept set
        if (!kept) ZOFRABrakkForgetKeptTables();
        if (kept) ZOFRABrakkWriteKeptAhead(16);
        for (int mode : {0, 1, 2}) {
            BrakkAtkState want = makeAttack(0.0321, mode, 48000.0);
            BrakkAtkState s{};
            dirty(s);
            s.attackTime = 0.0321;
            s.attackMode = mode;
            if (!kept) ZOFRABrakkForgetKeptTables();
            run(ZOFRA_brakkatki, 0, 48000.0, {&s});
            EXPECT_TRUE(sameTables(s, want)) << "attack init, mode " << mode << ", kept " << kept;
            BrakkAtkState next{};
            dirty(next);
            next.attackTime = 0.0321;
            next.attackMode = mode;
            if (!kept) ZOFRABrakkForgetKeptTables();
            runSomeCalls(ZOFRA_brakkatk, &want);
            run(ZOFRA_brakkatku, 0, 48000.0, {&next, &want});
            EXPECT_TRUE(sameTables(next, want)) << "attack update, mode " << mode << ", kept " << kept;
        }
        BrakkRlsState want = makeRelease(0.3, 2.0, 48000.0);
        BrakkRlsState s{};
        dirty(s);
        s.releaseTime = 0.3;
        s.drive = 2.0;
        if (!kept) ZOFRABrakkForgetKeptTables();
        run(ZOFRA_brakkrlsi, 0, 48000.0, {&s});
        EXPECT_TRUE(sameTables(s, want)) << "release init, kept " << kept;
        BrakkRlsState next{};
        dirty(next);
        next.releaseTime = 0.3;
        next.drive = 2.0;
        if (!kept) ZOFRABrakkForgetKeptTables();
        runSomeCalls(ZOFRA_brakkrls, &want);
        run(ZOFRA_brakkrlsu, 0, 48000.0, {&next, &want});
        EXPECT_TRUE(sameTables(next, want)) << "release update, kept " << kept;
    }
}

// Two threads (the audio threads of two instances) initialise stages with the same settings at
// once, while a third (a host's resume) writes more entries ahead: every stage gets the tables it
// would compute itself, whichever thread kept them (ThreadSanitizer checks the hand-over).
TEST(KeptStageTablesThreads, TwoThreadsInitialiseTheSameStagesAtOnce) {
    ZOFRABrakkForgetKeptTables();
    std::vector<BrakkAtkState> want;
    for (int i = 0; i < 8; i++) {
        BrakkAtkState s{};
        s.attackTime = 0.001 * (i + 1);
        s.attackMode = i % 3;
        s.table1[0] = 0;
        want.push_back(s);
    }
    // The reference tables, computed before anything is kept.
    for (BrakkAtkState& s : want) {
        BrakkAtkState t = s;
        run(ZOFRA_brakkatki, 0, 44100.0, {&t});
        s = t;
    }
    ZOFRABrakkForgetKeptTables();
    ZOFRABrakkWriteKeptAhead(3); // fewer entries than settings: the writer below adds more
    std::atomic<int> wrong{0};
    auto initialise = [&](int first) {
        for (int round = 0; round < 20; round++)
            for (size_t i = 0; i < want.size(); i++) {
                const BrakkAtkState& w = want[(i + size_t(first)) % want.size()];
                BrakkAtkState s{};
                s.attackTime = w.attackTime;
                s.attackMode = w.attackMode;
                run(ZOFRA_brakkatki, 0, 44100.0, {&s});
                if (std::memcmp(&s, &w, sizeof s) != 0) wrong++;
            }
    };
    std::thread writer([] {
        for (int i = 0; i < 10; i++)
            ZOFRABrakkWriteKeptAhead(1);
    });
    std::thread a(initialise, 0), b(initialise, 3);
    a.join();
    b.join();
    writer.join();
    EXPECT_EQ(wrong.load(), 0);
    std::vector<ZOFRABrakkTableKey> keys(64);
    std::vector<double> rates(keys.size());
    EXPECT_GE(ZOFRABrakkKeptSets(keys.data(), rates.data(), int32_t(keys.size())), 3);
}

// Reference values of the transient stage: the slow follower starts at 1 and a unity input keeps the
// output at 1; the two output forms are the sixth and the fourth power of the followers' ratio;
// clearing puts both followers back at 1.
TEST(TransientStage, ReferenceValues) {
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

// Reference values of the envelope stage's hold (0.00005 after a unity input, 0.99995 after -5),
// then its response to a step up and back.
TEST(EnvelopeStage, ReferenceValuesAndStepResponse) {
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

// --- Plain reference of every stage, bit for bit ---------------------------------------------
//
// Each stage written out sample by sample in the plainest form of its rules, with its own
// coefficient tables; the kernels (which keep values in registers and choose the output form once
// per call) must give the same bits for every output sample and every running value.

double refCoef(double w) {
    const double g = 2.0 - std::cos(w);
    return (1.0 - g) + std::sqrt(g * g - 1.0);
}

constexpr double kW0Scale = 2.0 * 3.141592653589793; // 2 pi, divided by fs below

bool sameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Runs the kernels with the block passes of one level while it lives.
struct BlockLevel {
    explicit BlockLevel(int level) { ZOFRABrakkBlocksUseLevel(level); }
    ~BlockLevel() { ZOFRABrakkBlocksUseLevel(-1); }
};

struct RefAttack {
    double time;
    int mode;
    bool inverse, ratioOutput;
    double t1[128] = {}, t2[128] = {}, t3[128] = {};
    double s1 = 1.0, s2 = 1.0, s3 = 1.0, env = 1.0, ratio = 0.0;

    void build(double fs) {
        const double w0 = kW0Scale / fs;
        for (int k = 1; k < 128; ++k) {
            double wk = w0 / (time * k / 127.0);
            if (wk < 0.0001) wk = 0.0001;
            if (mode == 2) {
                t1[k] = t2[k] = t3[k] = refCoef(6.0 * wk);
            } else {
                t1[k] = refCoef(7.56 * wk);
                t2[k] = refCoef(1.31 * wk);
                t3[k] = refCoef(1.5 * wk);
            }
        }
        t1[0] = t1[1];
        t2[0] = t2[1];
        t3[0] = t3[1];
    }
    double step(double x) {
        const double c = x >= env ? env / x : x / env;
        ratio = c;
        const int k = mode == 0 ? 127 : static_cast<int>(std::floor(127.0 * c + 0.5));
        s1 = s1 + (x - s1) * t1[k];
        s2 = s2 + (s1 - s2) * t2[k];
        s3 = s3 + (s2 - s3) * t2[k];
        env = env + (s3 - env) * t3[k];
        if (inverse) return ratioOutput ? c : 1.0 / env;
        return ratioOutput ? c : env;
    }
};

struct RefRelease {
    double time, drive;
    bool inverse;
    double t1[128] = {}, t2[128] = {}, t3[128] = {};
    double k0 = 1.0, k1 = 1.0;
    double s1 = 0, s2 = 0, s3 = 0, env = 0;

    void build(double fs) {
        const double w0 = kW0Scale / fs;
        for (int k = 1; k < 128; ++k) {
            const double wk = w0 / (127.0 * time / k);
            t1[k] = refCoef(7.56 * wk);
            t2[k] = refCoef(1.31 * wk);
            t3[k] = refCoef(1.5 * wk);
        }
        t1[0] = t1[1];
        t2[0] = t2[1];
        t3[0] = t3[1];
        drive = 0.375 * drive;
        double meanSquare[2];
        const double tone[2] = {0.07123792865282977, 0.2849517146113191};
        const int length[2] = {88, 22};
        for (int t = 0; t < 2; ++t) {
            double y = std::sin(0.0), yPrev = std::sin(-tone[t]), sum = 0.0;
            for (int n = 0; n < length[t]; ++n) {
                // The calibration normalises the stage's own targets, ln(1 + a) / a with
                // a = max(0.005, |y| drive), from its block pass as step() takes them.
                const double magnitude = std::fabs(y);
                double g = 0.0;
                ZOFRABrakkBlocksOfLevel(0).releaseTargets(&g, &magnitude, 1, drive, 1.0, 0);
                sum += g * g;
                const double next = 2.0 * std::cos(tone[t]) * y - yPrev;
                yPrev = y;
                y = next;
            }
            meanSquare[t] = sum / length[t];
        }
        const double rms = std::sqrt((meanSquare[0] + meanSquare[1]) * 0.5);
        k0 = 1.0 / rms;
        k1 = rms;
    }
    void reset() { s1 = s2 = s3 = env = inverse ? k1 : k0; }
    // The target gain comes from the stage's own block pass (its logarithm is checked against the
    // library's in ReleaseTargets below); everything after it is written out here.
    double step(double x) {
        double d = 0.0;
        ZOFRABrakkBlocksOfLevel(0).releaseTargets(&d, &x, 1, drive, inverse ? k1 : k0, inverse);
        if (inverse ? d >= env : env >= d) {
            s1 = s2 = s3 = env = d;
        } else {
            const int k = static_cast<int>(std::floor(127.0 * (inverse ? d / env : env / d) + 0.5));
            s1 = s1 + (d - s1) * t1[k];
            s2 = s2 + (s1 - s2) * t2[k];
            s3 = s3 + (s2 - s3) * t2[k];
            env = env + (s3 - env) * t3[k];
        }
        return env;
    }
};

struct RefTransient {
    double cf, ca, cr, slow = 1.0, fast = 1.0;
    bool second;
    double step(double x) {
        slow = slow + (x - slow) * cf;
        const bool attack = second ? x <= fast : x >= fast;
        fast = fast + (x - fast) * (attack ? ca : cr);
        const double r = fast > slow ? slow / fast : fast / slow;
        return second ? (r * r) * (r * r) : (r * r) * (r * r) * (r * r);
    }
};

struct RefEnvelope {
    double gain, cs, cr, h = 0, y1 = 0, y2 = 0, y3 = 0, y4 = 0;
    double step(double a) {
        double c = (a > 1.0 ? 1.0 : a) * 0.9999 + 0.00005;
        if (c < h) c = h + (c - h) * cr;
        h = c;
        y1 = y1 + (h - y1) * cs;
        y2 = y2 + (y1 - y2) * cs;
        y3 = y3 + (y2 - y3) * cs;
        y4 = y4 + (y3 - y4) * cs;
        return y4;
    }
};

// Detector-like signal in (0, 1]: starts at exactly 1.0 (equal to the fresh envelope), holds
// stretches of noise, a deep dip (ratios below 1/254 pick row 0) and a return to full level.
std::vector<double> referenceSignal(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.02, 1.0);
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = i < 3 ? 1.0 : (i % 700 < 40 ? 0.001 : (i % 900 < 300 ? u(rng) : 0.6));
    return x;
}

// Feeds `in` to a kernel in pieces of varying size (1 to 300 samples).
std::vector<double> processInPieces(ZOFRAKernelFunction kernel, void* state, const std::vector<double>& in,
                                    const std::vector<double>* in2 = nullptr) {
    std::vector<double> out(in.size());
    for (size_t pos = 0, n = 1; pos < in.size(); pos += n, n = n * 7 % 300 + 1) {
        n = std::min(n, in.size() - pos);
        run(kernel, static_cast<int>(n), 0.0,
            {out.data() + pos, state, const_cast<double*>(in.data() + pos),
             in2 ? const_cast<double*>(in2->data() + pos) : nullptr});
    }
    return out;
}

// The rows an attack stage reads have the bits of the reference's. Type 0 reads row 127 alone,
// which every row of its record holds; the other types read every row.
void expectAttackTables(const BrakkAtkState& s, const RefAttack& r) {
    for (int k = 0; k < 128; ++k) {
        const int row = r.mode == 0 ? 127 : k;
        ASSERT_TRUE(sameBits(s.table1[k], r.t1[row]) && sameBits(s.table2[k], r.t2[row]) &&
                    sameBits(s.table3[k], r.t3[row]))
            << "row " << k;
    }
}

TEST(StageReference, AttackMatchesBitForBit) {
    for (int level : kerneltest::processorLevels()) {
        SCOPED_TRACE(testing::Message() << "block level " << level);
        BlockLevel use(level);
        for (double fs : kRates) {
            for (int mode = 0; mode < 3; ++mode) {
                for (int flags = 0; flags < 4; ++flags) {
                    SCOPED_TRACE(testing::Message() << fs << " mode " << mode << " flags " << flags);
                    const bool inverse = flags & 1, ratio = flags & 2;
                    BrakkAtkState s = makeAttack(0.004, mode, fs, inverse, ratio);
                    RefAttack r{0.004, mode, inverse, ratio};
                    r.build(fs);
                    expectAttackTables(s, r);
                    std::vector<double> in = referenceSignal(3000, 21 + flags);
                    std::vector<double> out = processInPieces(ZOFRA_brakkatk, &s, in);
                    for (size_t i = 0; i < in.size(); ++i)
                        ASSERT_TRUE(sameBits(out[i], r.step(in[i]))) << i;
                    EXPECT_TRUE(sameBits(s.envelope, r.env) && sameBits(s.smoother1, r.s1) &&
                                sameBits(s.smoother3, r.s3) && sameBits(s.ratio, r.ratio));
                }
            }
        }
    }
}

TEST(StageReference, ReleaseMatchesBitForBit) {
    for (int level : kerneltest::processorLevels()) {
        SCOPED_TRACE(testing::Message() << "block level " << level);
        BlockLevel use(level);
        for (double fs : kRates) {
            for (double drive : {1.0, std::pow(10.0, 24.0 / 20.0), 0.01}) {
                for (bool inverse : {false, true}) {
                    SCOPED_TRACE(testing::Message() << fs << " drive " << drive << " inverse " << inverse);
                    BrakkRlsState s = makeRelease(0.08, drive, fs, inverse);
                    RefRelease r{0.08, drive, inverse};
                    r.build(fs);
                    r.reset();
                    EXPECT_TRUE(sameBits(s.normalScale, r.k0) && sameBits(s.inverseScale, r.k1));
                    EXPECT_TRUE(sameBits(s.drive, r.drive));
                    for (int k = 0; k < 128; ++k)
                        ASSERT_TRUE(sameBits(s.table1[k], r.t1[k]) && sameBits(s.table2[k], r.t2[k]) &&
                                    sameBits(s.table3[k], r.t3[k]))
                            << k;
                    // Detector levels from silence to well above full scale, negative ones included.
                    std::vector<double> in = referenceSignal(3000, 31);
                    for (size_t i = 0; i < in.size(); ++i)
                        in[i] =
                            (i / 500) % 3 == 1 ? in[i] * 8.0 : ((i / 500) % 3 == 2 ? -in[i] * 0.01 : in[i]);
                    in[2990] = 1e306; // huge but finite levels are taken as they are
                    in[2991] = 1e300;
                    std::vector<double> out = processInPieces(ZOFRA_brakkrls, &s, in);
                    for (size_t i = 0; i < in.size(); ++i)
                        ASSERT_TRUE(sameBits(out[i], r.step(in[i]))) << i;
                    EXPECT_TRUE(sameBits(s.smoother1, r.s1) && sameBits(s.smoother2, r.s2) &&
                                sameBits(s.smoother3, r.s3));
                }
            }
        }
    }
}

// The release loop guesses each sample's row from an envelope some samples older and steps again
// where the rule's row differs. Levels that jump between full scale and near silence every few
// samples (a target taken at once, then a release through many rows a sample with the shortest
// time), denormal and huge levels, silence around a hit and music-like levels, in calls of every
// length from one sample to more than a chunk: at every processor level, both polarities and
// release times from the shortest to a slow one, every output has the bits of the rule stepped
// one sample after the other.
TEST(StageReference, ReleaseGuessesFromOlderEnvelopesKeepTheRulesBits) {
    constexpr size_t kLength = 1500;
    std::vector<double> jumps(kLength), tiny(kLength), hit(kLength, 0.0), huge(kLength);
    for (size_t i = 0; i < kLength; ++i) {
        jumps[i] = (i / (1 + i % 5)) % 2 ? 1.0 : 1e-4 * double(1 + i % 3);
        tiny[i] = i % 3 == 0 ? 4.9e-324 : (i % 3 == 1 ? 1e-310 : 0.5);
        huge[i] = i % 4 == 0 ? 1e300 : (i % 4 == 1 ? 1.0 : 0.0);
    }
    hit[700] = 1.0;
    hit[701] = 0.7;
    const struct {
        const char* name;
        std::vector<double> in;
    } inputs[] = {{"jumps", jumps},
                  {"denormal levels", tiny},
                  {"silence around a hit", hit},
                  {"full scale and beyond", huge},
                  {"music-like", referenceSignal(kLength, 47)}};
    const int32_t lengths[] = {1, 2, 3, 4, 5, 64, 256, 257, 700};
    for (int level : kerneltest::processorLevels()) {
        BlockLevel use(level);
        for (double time : {0.001, 0.02, 1.0})
            for (bool inverse : {false, true})
                for (const auto& input : inputs)
                    for (int32_t length : lengths) {
                        SCOPED_TRACE(testing::Message()
                                     << "level " << level << ", time " << time << ", inverse " << inverse
                                     << ", " << input.name << ", calls of " << length);
                        BrakkRlsState s = makeRelease(time, 4.0, 48000.0, inverse);
                        RefRelease r{time, 4.0, inverse};
                        r.build(48000.0);
                        r.reset();
                        std::vector<double> out(kLength);
                        for (size_t pos = 0; pos < kLength; pos += size_t(length)) {
                            const int32_t n = int32_t(std::min(size_t(length), kLength - pos));
                            run(ZOFRA_brakkrls, n, 0.0,
                                {out.data() + pos, &s, const_cast<double*>(input.in.data() + pos)});
                        }
                        for (size_t i = 0; i < kLength; ++i)
                            ASSERT_TRUE(sameBits(out[i], r.step(input.in[i]))) << i;
                        EXPECT_TRUE(sameBits(s.smoother1, r.s1) && sameBits(s.smoother2, r.s2) &&
                                    sameBits(s.smoother3, r.s3) && sameBits(s.envelope, r.env));
                    }
    }
}

// The tables over the whole range of times, from the shortest to ones long enough that the
// attack's slowest rows sit on their lower frequency bound, at the oversampled rates too, with the
// block passes of every processor level: every value has the bits of the one-row-at-a-time formula.
TEST(StageReference, TablesMatchTheScalarFormulaOverTheRangeOfTimes) {
    for (int level : kerneltest::processorLevels()) {
        const BlockLevel use(level);
        ZOFRABrakkForgetKeptTables(); // every set built with this level's passes
        SCOPED_TRACE(testing::Message() << "processor level " << level);
        for (double fs : {44100.0, 48000.0, 192000.0, 768000.0}) {
            for (double time : {0.0005, 0.004, 0.3, 5.0, 60.0}) {
                SCOPED_TRACE(testing::Message() << fs << " time " << time);
                for (int mode = 0; mode < 3; ++mode) {
                    SCOPED_TRACE(testing::Message() << "attack mode " << mode);
                    BrakkAtkState s = makeAttack(time, mode, fs);
                    RefAttack r{time, mode, false, false};
                    r.build(fs);
                    expectAttackTables(s, r);
                }
                BrakkRlsState s = makeRelease(time, 1.0, fs);
                RefRelease r{time, 1.0, false};
                r.build(fs);
                for (int k = 0; k < 128; ++k)
                    ASSERT_TRUE(sameBits(s.table1[k], r.t1[k]) && sameBits(s.table2[k], r.t2[k]) &&
                                sameBits(s.table3[k], r.t3[k]))
                        << "release row " << k;
            }
        }
    }
}

TEST(StageReference, TransientAndEnvelopeMatchBitForBit) {
    for (int level : kerneltest::processorLevels()) {
        SCOPED_TRACE(testing::Message() << "block level " << level);
        BlockLevel use(level);
        for (double fs : kRates) {
            SCOPED_TRACE(fs);
            const double w0 = kW0Scale / fs;
            std::vector<double> in = referenceSignal(2000, 41), in2 = referenceSignal(2000, 42);
            for (bool second : {false, true}) {
                BrakkTRState s = makeTransient(250.0, 0.002, 0.04, fs);
                RefTransient r{
                    refCoef(250.0 * w0), refCoef(w0 / 0.002), refCoef(w0 / 0.04), 1.0, 1.0, second};
                EXPECT_TRUE(sameBits(s.slowCoef, r.cf) && sameBits(s.attackCoef, r.ca) &&
                            sameBits(s.releaseCoef, r.cr));
                std::vector<double> out = processInPieces(second ? ZOFRA_brakktr2 : ZOFRA_brakktr, &s, in);
                for (size_t i = 0; i < in.size(); ++i)
                    ASSERT_TRUE(sameBits(out[i], r.step(in[i]))) << second << " " << i;
            }
            for (bool two : {false, true}) {
                BrakkEnvState s = makeEnvelope(120.0, 6.0, 0.03, fs);
                RefEnvelope r{6.0, refCoef(120.0 * w0), refCoef(w0 / 0.03)};
                EXPECT_TRUE(sameBits(s.smoothCoef, r.cs) && sameBits(s.releaseCoef, r.cr));
                std::vector<double> out =
                    processInPieces(two ? ZOFRA_brakkenv2 : ZOFRA_brakkenv, &s, in, two ? &in2 : nullptr);
                for (size_t i = 0; i < in.size(); ++i) {
                    const double a =
                        two ? (2.0 - in[i] - in2[i] * in2[i]) * 6.0 : (1.0 - in[i]) * (1.0 - in[i]) * 6.0;
                    ASSERT_TRUE(sameBits(out[i], r.step(a))) << two << " " << i;
                }
            }
        }
    }
}

// Two attack stages in one call give, bit for bit, what each gives in a call of its own: with
// every pair of output kinds, with a mode whose row follows the envelope (which runs each alone),
// with the second stage's input steady, non-finite in places or the first one's own input, and
// with the second reading the first one's output (which runs them one after the other).
TEST(StageReference, AttackPairMatchesTwoSingleCalls) {
    struct Stage {
        int mode;
        bool inverse, ratio;
    };
    struct Case {
        Stage a, b;
        const char* what;
    };
    const Case cases[] = {
        {{0, false, false}, {0, false, false}, "envelope and envelope"},
        {{0, false, false}, {0, false, true}, "envelope and ratio"},
        {{0, true, false}, {0, false, true}, "reciprocal and ratio"},
        {{0, true, false}, {0, true, false}, "reciprocal and reciprocal"},
        {{0, false, true}, {1, false, false}, "a row that follows the envelope"},
        {{2, false, false}, {0, true, true}, "the other way round"},
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> first = referenceSignal(3000, 61);
    std::vector<double> holes = referenceSignal(3000, 62);
    holes[1000] = std::numeric_limits<double>::quiet_NaN();
    holes[2200] = inf;
    const struct {
        const char* name;
        std::vector<double> input;
    } seconds[] = {{"another signal", referenceSignal(3000, 63)},
                   {"steady", std::vector<double>(3000, 0.7)},
                   {"non-finite samples", holes},
                   {"the same signal", first}};
    for (int level : kerneltest::processorLevels()) {
        BlockLevel use(level);
        for (const Case& c : cases) {
            for (const auto& second : seconds) {
                for (bool chained : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "level " << level << ", " << c.what << ", " << second.name
                                 << (chained ? ", reading the first's output" : ""));
                    BrakkAtkState a = makeAttack(0.004, c.a.mode, 48000.0, c.a.inverse, c.a.ratio);
                    BrakkAtkState b = makeAttack(0.011, c.b.mode, 48000.0, c.b.inverse, c.b.ratio);
                    BrakkAtkState pa = a, pb = b;
                    std::vector<double> outA(3000), outB(3000), pairA(3000), pairB(3000);
                    for (size_t pos = 0, n = 1; pos < 3000; pos += n, n = n * 7 % 300 + 1) {
                        n = std::min<size_t>(n, 3000 - pos);
                        const int m = int(n);
                        const double* inB = chained ? outA.data() + pos : second.input.data() + pos;
                        run(ZOFRA_brakkatk, m, 0.0, {outA.data() + pos, &a, first.data() + pos});
                        run(ZOFRA_brakkatk, m, 0.0, {outB.data() + pos, &b, inB});
                        const double* pairInB = chained ? pairA.data() + pos : second.input.data() + pos;
                        run(ZOFRA_brakkatkx2, m, 0.0,
                            {pairA.data() + pos, &pa, first.data() + pos, pairB.data() + pos, &pb, pairInB});
                    }
                    EXPECT_EQ(std::memcmp(outA.data(), pairA.data(), 3000 * sizeof(double)), 0);
                    EXPECT_EQ(std::memcmp(outB.data(), pairB.data(), 3000 * sizeof(double)), 0);
                    EXPECT_EQ(std::memcmp(&a, &pa, sizeof(a)), 0);
                    EXPECT_EQ(std::memcmp(&b, &pb, sizeof(b)), 0);
                }
            }
        }
    }
}

// Two release stages in one call (the two lanes of one vector in the AVX set) give, bit for bit,
// what each gives in a call of its own, with the records they leave: stages of other times and
// drives, both inverse, a mix of polarities and a record whose rows are still to be made (both run
// alone), and second inputs that are another signal, steady, silent (zero and denormal levels,
// where the floor's shortcut runs), at and far above full scale, negative, non-finite in places,
// or the first stage's own output (which runs them one after the other), in calls of 1 to 300
// samples.
TEST(StageReference, ReleasePairMatchesTwoSingleCalls) {
    struct Stage {
        double time, drive;
        bool inverse;
    };
    struct Case {
        Stage a, b;
        bool rowsToMake; // the second record's rows made as its samples read them
        const char* what;
    };
    const Case cases[] = {
        {{0.08, 4.0, false}, {0.25, 1.5, false}, false, "normal and normal"},
        {{0.02, 16.0, false}, {0.02, 16.0, false}, false, "one setting twice"},
        {{0.08, 4.0, true}, {0.4, 2.0, true}, false, "inverse and inverse"},
        {{0.08, 4.0, false}, {0.4, 2.0, true}, false, "normal and inverse"},
        {{0.08, 4.0, false}, {0.3, 3.0, false}, true, "rows still to make"},
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    constexpr size_t kN = 3000;
    const std::vector<double> first = referenceSignal(kN, 71);
    std::vector<double> holes = referenceSignal(kN, 72), loud = referenceSignal(kN, 73), quiet(kN, 0.0);
    for (size_t i : {size_t(700), size_t(1501), size_t(2999)})
        holes[i] = nan;
    holes[1000] = inf;
    holes[2200] = -inf;
    for (size_t i = 0; i < kN; i++) {
        loud[i] = i % 900 < 300 ? 1.0 : (i % 900 < 600 ? loud[i] * 1e3 : (i % 2 ? 1e300 : -loud[i]));
        quiet[i] = i < 1500 ? 0.0 : (i % 3 ? 4.9e-324 : 1e-310);
    }
    const struct {
        const char* name;
        std::vector<double> input;
    } seconds[] = {{"another signal", referenceSignal(kN, 74)},
                   {"steady", std::vector<double>(kN, 0.7)},
                   {"silent", quiet},
                   {"full scale and above, negative", loud},
                   {"non-finite samples", holes}};
    const double fs = 48000.0;
    for (int level : kerneltest::processorLevels()) {
        BlockLevel use(level);
        for (const Case& c : cases) {
            for (const auto& second : seconds) {
                for (bool chained : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "level " << level << ", " << c.what << ", " << second.name
                                 << (chained ? ", reading the first's output" : ""));
                    BrakkRlsState a = makeRelease(c.a.time, c.a.drive, fs, c.a.inverse);
                    BrakkRlsState b = makeRelease(c.b.time, c.b.drive, fs, c.b.inverse);
                    if (c.rowsToMake) {
                        // An update within two calls of the one before, as automation makes it.
                        BrakkRlsState before = makeRelease(0.05, c.b.drive, fs, c.b.inverse);
                        process(ZOFRA_brakkrls, &before,
                                std::vector<double>(first.begin(), first.begin() + 64));
                        ZOFRABrakkForgetKeptTables();
                        b = BrakkRlsState{};
                        b.releaseTime = c.b.time;
                        b.drive = c.b.drive;
                        b.inverse = c.b.inverse;
                        run(ZOFRA_brakkrlsu, 0, fs, {&b, &before});
                        ASSERT_NE(b.rowsMissing[0] | b.rowsMissing[1], 0u);
                    }
                    BrakkRlsState pa = a, pb = b;
                    std::vector<double> outA(kN), outB(kN), pairA(kN), pairB(kN);
                    for (size_t pos = 0, n = 1; pos < kN; pos += n, n = n * 7 % 300 + 1) {
                        n = std::min(n, kN - pos);
                        const int m = int(n);
                        const double* inB = chained ? outA.data() + pos : second.input.data() + pos;
                        run(ZOFRA_brakkrls, m, 0.0, {outA.data() + pos, &a, first.data() + pos});
                        run(ZOFRA_brakkrls, m, 0.0, {outB.data() + pos, &b, inB});
                        const double* pairInB = chained ? pairA.data() + pos : second.input.data() + pos;
                        run(ZOFRA_brakkrlsx2, m, 0.0,
                            {pairA.data() + pos, &pa, first.data() + pos, pairB.data() + pos, &pb, pairInB});
                    }
                    EXPECT_EQ(std::memcmp(outA.data(), pairA.data(), kN * sizeof(double)), 0);
                    EXPECT_EQ(std::memcmp(outB.data(), pairB.data(), kN * sizeof(double)), 0);
                    EXPECT_EQ(std::memcmp(&a, &pa, sizeof(a)), 0);
                    EXPECT_EQ(std::memcmp(&b, &pb, sizeof(b)), 0);
                }
            }
        }
    }
}

// Two attack stages and a transient stage over one input in one call give, bit for bit, what each
// gives in a call of its own: with both transient forms and every pair of attack output kinds, a
// mode whose row follows the envelope (the stages then run apart), an input that is steady or
// non-finite in places, and the transient stage's output on the input (which runs them in turn).
TEST(StageReference, AttackAndTransientStagesInOneCallMatchSingleCalls) {
    std::vector<double> holes = referenceSignal(3000, 82);
    holes[700] = std::numeric_limits<double>::quiet_NaN();
    holes[2500] = std::numeric_limits<double>::infinity();
    std::vector<double> steadyThenNot(3000, 0.6);
    for (size_t i = 1500; i < 3000; i++)
        steadyThenNot[i] = 0.3 + 0.2 * std::sin(0.01 * double(i));
    const struct {
        const char* name;
        std::vector<double> input;
    } signals[] = {{"changing", referenceSignal(3000, 81)},
                   {"non-finite samples", holes},
                   {"steady, then changing", steadyThenNot}};
    // Both fixed, or one whose row follows the level ratio (types 2 and 3) beside a fixed one, as
    // the attack types of the modes meet the ratio stage: each output kind on either side.
    const struct {
        int modeA, modeB, kindFlags;
    } stages[] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 1, 0}, {1, 0, 0},
                  {2, 0, 2}, {1, 0, 3}, {0, 2, 2}, {0, 1, 1}, {1, 2, 0}};
    for (int level : kerneltest::processorLevels()) {
        BlockLevel use(level);
        for (const auto& sig : signals) {
            for (const auto& st : stages) {
                for (bool inverseTR : {false, true}) {
                    for (bool onInput : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << "level " << level << ", " << sig.name << ", modes " << st.modeA << " "
                                     << st.modeB << ", flags " << st.kindFlags << ", inverse " << inverseTR
                                     << (onInput ? ", output on the input" : ""));
                        const bool invA = st.kindFlags & 1, ratioB = st.kindFlags & 2;
                        BrakkAtkState a = makeAttack(0.004, st.modeA, 48000.0, invA, false);
                        BrakkAtkState b = makeAttack(0.012, st.modeB, 48000.0, false, ratioB);
                        BrakkTRState t = makeTransient(250.0, 0.002, 0.04, 48000.0);
                        BrakkAtkState pa = a, pb = b;
                        BrakkTRState pt = t;
                        const ZOFRAKernelFunction single = inverseTR ? ZOFRA_brakktr2 : ZOFRA_brakktr;
                        const ZOFRAKernelFunction three = inverseTR ? ZOFRA_brakkatktr2 : ZOFRA_brakkatktr;
                        std::vector<double> in = sig.input, pin = sig.input;
                        std::vector<double> oa(3000), ob(3000), ot(3000), qa(3000), qb(3000), qt(3000);
                        for (size_t pos = 0, n = 1; pos < 3000; pos += n, n = n * 7 % 300 + 1) {
                            n = std::min<size_t>(n, 3000 - pos);
                            const int m = int(n);
                            double* outT = onInput ? in.data() + pos : ot.data() + pos;
                            run(ZOFRA_brakkatk, m, 0.0, {oa.data() + pos, &a, in.data() + pos});
                            run(ZOFRA_brakkatk, m, 0.0, {ob.data() + pos, &b, in.data() + pos});
                            run(single, m, 0.0, {outT, &t, in.data() + pos});
                            double* pairedT = onInput ? pin.data() + pos : qt.data() + pos;
                            run(three, m, 0.0,
                                {qa.data() + pos, &pa, pin.data() + pos, qb.data() + pos, &pb, pairedT, &pt});
                        }
                        EXPECT_EQ(std::memcmp(oa.data(), qa.data(), 3000 * sizeof(double)), 0);
                        EXPECT_EQ(std::memcmp(ob.data(), qb.data(), 3000 * sizeof(double)), 0);
                        EXPECT_EQ(std::memcmp(ot.data(), qt.data(), 3000 * sizeof(double)), 0);
                        EXPECT_EQ(std::memcmp(in.data(), pin.data(), 3000 * sizeof(double)), 0);
                        EXPECT_EQ(std::memcmp(&a, &pa, sizeof(a)), 0);
                        EXPECT_EQ(std::memcmp(&b, &pb, sizeof(b)), 0);
                        EXPECT_EQ(std::memcmp(&t, &pt, sizeof(t)), 0);
                    }
                }
            }
        }
    }
}

// An envelope stage of one input and one of two inputs in one call give, bit for bit, what each
// gives in a call of its own: on changing signals, with either stage's input steady or
// non-finite in places, with one signal for all three inputs, and with the second stage reading
// the first one's output (which runs them one after the other).
TEST(StageReference, EnvelopePairMatchesTwoSingleCalls) {
    std::vector<double> holes = referenceSignal(3000, 72);
    holes[900] = std::numeric_limits<double>::quiet_NaN();
    holes[2100] = -std::numeric_limits<double>::infinity();
    const std::vector<double> a = referenceSignal(3000, 71), b = referenceSignal(3000, 73), steady(3000, 0.8);
    const struct {
        const char* name;
        const std::vector<double>*in, *in1, *in2;
        bool chained;
    } cases[] = {{"changing signals", &a, &b, &holes, false},
                 {"the first steady", &steady, &b, &a, false},
                 {"the second steady", &a, &steady, &steady, false},
                 {"non-finite samples", &holes, &a, &b, false},
                 {"one signal", &a, &a, &a, false},
                 {"the second reading the first's output", &a, nullptr, &b, true}};
    for (int level : kerneltest::processorLevels()) {
        BlockLevel use(level);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << c.name);
            BrakkEnvState one = makeEnvelope(300.0, 4.0, 0.02, 48000.0);
            BrakkEnvState two = makeEnvelope(90.0, 1.5, 0.05, 48000.0);
            BrakkEnvState pairOne = one, pairTwo = two;
            std::vector<double> outOne(3000), outTwo(3000), pairedOne(3000), pairedTwo(3000);
            for (size_t pos = 0, n = 1; pos < 3000; pos += n, n = n * 7 % 300 + 1) {
                n = std::min<size_t>(n, 3000 - pos);
                const int m = int(n);
                run(ZOFRA_brakkenv, m, 0.0, {outOne.data() + pos, &one, c.in->data() + pos});
                const double* first = c.chained ? outOne.data() + pos : c.in1->data() + pos;
                run(ZOFRA_brakkenv2, m, 0.0, {outTwo.data() + pos, &two, first, c.in2->data() + pos});
                const double* pairedFirst = c.chained ? pairedOne.data() + pos : c.in1->data() + pos;
                run(ZOFRA_brakkenvx2, m, 0.0,
                    {pairedOne.data() + pos, &pairOne, c.in->data() + pos, pairedTwo.data() + pos, &pairTwo,
                     pairedFirst, c.in2->data() + pos});
            }
            EXPECT_EQ(std::memcmp(outOne.data(), pairedOne.data(), 3000 * sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(outTwo.data(), pairedTwo.data(), 3000 * sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&one, &pairOne, sizeof(one)), 0);
            EXPECT_EQ(std::memcmp(&two, &pairTwo, sizeof(two)), 0);
        }
    }
}

// Signals for the calls of two channel groups: each group's own, so that one group's chunk may
// take a shortcut (a repeated value, a non-finite sample) where the other's does not.
struct GroupSignals {
    const char* name;
    std::vector<double> first, second;
};

std::vector<GroupSignals> twoGroupSignals() {
    std::vector<double> holes = referenceSignal(3000, 92);
    holes[700] = std::numeric_limits<double>::quiet_NaN();
    holes[2500] = std::numeric_limits<double>::infinity();
    std::vector<double> steadyThenNot(3000, 0.6), denormal(3000), fullScale(3000);
    for (size_t i = 1500; i < 3000; i++)
        steadyThenNot[i] = 0.3 + 0.2 * std::sin(0.01 * double(i));
    const std::vector<double> music = referenceSignal(3000, 91), other = referenceSignal(3000, 93);
    for (size_t i = 0; i < 3000; i++) {
        denormal[i] = music[i] * 1e-310;
        fullScale[i] = i % 500 < 250 ? 1.0 : std::numeric_limits<double>::max() * music[i];
    }
    return {{"changing", music, other},
            {"the same signal", music, music},
            {"non-finite samples in one", holes, other},
            {"one steady, then changing", steadyThenNot, music},
            {"silence (one value) in both", std::vector<double>(3000, 1.0), std::vector<double>(3000, 1.0)},
            {"subnormal levels", denormal, music},
            {"full scale and the largest values", fullScale, other}};
}

namespace {

// Two groups' calls of a kernel with a form for calls together over 3000 samples, cut into calls
// of 1 to 300 samples: form 0 one call after the other through `kernel`, form 1 together.
// callOf(group, form, position, samples) makes a group's call of a form.
template <typename CallOf>
void runInTurnAndTogether(ZOFRAKernelFunction kernel, const ZOFRACallsTogether* together, CallOf callOf) {
    for (size_t pos = 0, n = 1; pos < 3000; pos += n, n = n * 7 % 300 + 1) {
        n = std::min<size_t>(n, 3000 - pos);
        const int m = int(n);
        for (int k = 0; k < 2; ++k) {
            ZOFRAKernelCall call = callOf(k, 0, pos, m);
            kernel(&call);
        }
        ZOFRAKernelCall first = callOf(0, 1, pos, m), second = callOf(1, 1, pos, m);
        ASSERT_TRUE(together->apart(&first, &second));
        together->run(&first, &second);
    }
}

} // namespace

// The calls of two channel groups' attack and transient stages (brakkatktr), run together by the
// kernel's form for two calls, give bit for bit what the calls give one after the other: over
// changing, steady, silent, subnormal, non-finite and the largest inputs, differing between the
// groups, for each output kind and attack type of the modes, in calls of varying size. The form
// tells calls that share memory from calls that are apart.
TEST(StageReference, TwoGroupsAttackAndTransientCallsTogetherMatchTheCallsInTurn) {
    const struct {
        int modeA, modeB, kindFlags;
    } stages[] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {1, 0, 0}, {0, 2, 2}};
    for (int level : kerneltest::processorLevels()) {
        BlockLevel use(level);
        for (const GroupSignals& sig : twoGroupSignals()) {
            for (const auto& st : stages) {
                for (bool inverseTR : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "level " << level << ", " << sig.name << ", modes " << st.modeA << " "
                                 << st.modeB << ", flags " << st.kindFlags << ", inverse " << inverseTR);
                    const ZOFRAKernelDescriptor& d = inverseTR ? zofra::brakkatktr2 : zofra::brakkatktr;
                    const ZOFRACallsTogether* together = ZOFRACallsTogetherOf(&d);
                    ASSERT_NE(together, nullptr);
                    // Group k's records: in turn [k][0], together [k][1].
                    BrakkAtkState a[2][2], b[2][2];
                    BrakkTRState t[2][2];
                    for (int k = 0; k < 2; ++k) {
                        const bool invA = st.kindFlags & 1, ratioB = st.kindFlags & 2;
                        a[k][0] = a[k][1] = makeAttack(0.004 + 0.002 * k, st.modeA, 48000.0, invA, false);
                        b[k][0] = b[k][1] = makeAttack(0.012, k == 0 ? st.modeB : 0, 48000.0, false, ratioB);
                        t[k][0] = t[k][1] = makeTransient(250.0, 0.002 + 0.001 * k, 0.04, 48000.0);
                    }
                    const std::vector<double>* in[2] = {&sig.first, &sig.second};
                    std::vector<double> out[2][2][3];
                    for (auto& group : out)
                        for (auto& form : group)
                            for (auto& o : form)
                                o.assign(3000, 0.0);
                    auto callOf = [&](int k, int form, size_t pos, int m) {
                        ZOFRAKernelCall call =
                            kerneltest::callOf(m, 0.0,
                                               {out[k][form][0].data() + pos, &a[k][form],
                                                in[k]->data() + pos, out[k][form][1].data() + pos,
                                                &b[k][form], out[k][form][2].data() + pos, &t[k][form]});
                        call.descriptor = &d;
                        return call;
                    };
                    runInTurnAndTogether(d.kernel, together, callOf);
                    for (int k = 0; k < 2; ++k) {
                        for (int o = 0; o < 3; ++o)
                            EXPECT_EQ(
                                std::memcmp(out[k][0][o].data(), out[k][1][o].data(), 3000 * sizeof(double)),
                                0)
                                << "group " << k << ", output " << o;
                        EXPECT_EQ(std::memcmp(&a[k][0], &a[k][1], sizeof(BrakkAtkState)), 0);
                        EXPECT_EQ(std::memcmp(&b[k][0], &b[k][1], sizeof(BrakkAtkState)), 0);
                        EXPECT_EQ(std::memcmp(&t[k][0], &t[k][1], sizeof(BrakkTRState)), 0);
                    }
                }
            }
        }
    }
    // Calls that share a record, or where one reads what the other writes, are not apart.
    BrakkAtkState a = makeAttack(0.004, 0, 48000.0), b = a, c = a, e = a;
    BrakkTRState t = makeTransient(250.0, 0.002, 0.04, 48000.0), u = t;
    std::vector<double> x(64, 0.5), y(64, 0.5), o(6 * 64);
    auto call = [](std::initializer_list<const void*> args) { return kerneltest::callOf(64, 0.0, args); };
    const ZOFRACallsTogether* together = ZOFRACallsTogetherOf(&zofra::brakkatktr);
    const ZOFRAKernelCall first = call({o.data(), &a, x.data(), o.data() + 64, &b, o.data() + 128, &t});
    const ZOFRAKernelCall apart =
        call({o.data() + 192, &c, y.data(), o.data() + 256, &e, o.data() + 320, &u});
    const ZOFRAKernelCall sharesRecord =
        call({o.data() + 192, &c, y.data(), o.data() + 256, &e, o.data() + 320, &t});
    const ZOFRAKernelCall readsOutput =
        call({o.data() + 192, &c, o.data(), o.data() + 256, &e, o.data() + 320, &u});
    EXPECT_TRUE(together->apart(&first, &apart));
    EXPECT_FALSE(together->apart(&first, &sharesRecord));
    EXPECT_FALSE(together->apart(&first, &readsOutput));
    EXPECT_EQ(ZOFRACallsTogetherOf(&zofra::brakkatk), nullptr);
    // The joined loops run each call's three stages side by side without asking: a call whose
    // stages meet (an output over the input or another output, two stages of one record), however
    // apart from the other call, is not joined; nor are calls of two sample counts.
    BrakkAtkState f = a, g = a;
    BrakkTRState v = t;
    std::vector<double> in(64, 0.5), own(3 * 64);
    kerneltest::expectNotJoined(
        together, first, apart,
        {
            {"output over the input",
             call({in.data(), &f, in.data(), own.data() + 64, &g, own.data() + 128, &v})},
            {"second output over the input",
             call({own.data(), &f, in.data(), in.data(), &g, own.data() + 128, &v})},
            {"transient over the input",
             call({own.data(), &f, in.data(), own.data() + 64, &g, in.data(), &v})},
            {"outputs meet", call({own.data(), &f, in.data(), own.data() + 32, &g, own.data() + 128, &v})},
            {"transient over an output",
             call({own.data(), &f, in.data(), own.data() + 64, &g, own.data() + 100, &v})},
            {"one record for both attack stages",
             call({own.data(), &f, in.data(), own.data() + 64, &f, own.data() + 128, &v})},
        });
}

// The same for the calls of two channel groups' envelope stages (brakkenvx2).
TEST(StageReference, TwoGroupsEnvelopeCallsTogetherMatchTheCallsInTurn) {
    const ZOFRACallsTogether* together = ZOFRACallsTogetherOf(&zofra::brakkenvx2);
    ASSERT_NE(together, nullptr);
    for (int level : kerneltest::processorLevels()) {
        BlockLevel use(level);
        for (const GroupSignals& sig : twoGroupSignals()) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << sig.name);
            BrakkEnvState one[2][2], two[2][2];
            for (int k = 0; k < 2; ++k) {
                one[k][0] = one[k][1] = makeEnvelope(300.0 - 50.0 * k, 4.0, 0.02, 48000.0);
                two[k][0] = two[k][1] = makeEnvelope(90.0, 1.5 + k, 0.05, 48000.0);
            }
            // Group 0 reads the first signal as its single input and beside the second as its two
            // inputs; group 1 the other way round.
            const std::vector<double>* in[2][3] = {{&sig.first, &sig.second, &sig.first},
                                                   {&sig.second, &sig.first, &sig.second}};
            std::vector<double> out[2][2][2];
            for (auto& group : out)
                for (auto& form : group)
                    for (auto& o : form)
                        o.assign(3000, 0.0);
            auto callOf = [&](int k, int form, size_t pos, int m) {
                ZOFRAKernelCall call =
                    kerneltest::callOf(m, 0.0,
                                       {out[k][form][0].data() + pos, &one[k][form], in[k][0]->data() + pos,
                                        out[k][form][1].data() + pos, &two[k][form], in[k][1]->data() + pos,
                                        in[k][2]->data() + pos});
                call.descriptor = &zofra::brakkenvx2;
                return call;
            };
            runInTurnAndTogether(ZOFRA_brakkenvx2, together, callOf);
            for (int k = 0; k < 2; ++k) {
                for (int o = 0; o < 2; ++o)
                    EXPECT_EQ(std::memcmp(out[k][0][o].data(), out[k][1][o].data(), 3000 * sizeof(double)), 0)
                        << "group " << k << ", output " << o;
                EXPECT_EQ(std::memcmp(&one[k][0], &one[k][1], sizeof(BrakkEnvState)), 0);
                EXPECT_EQ(std::memcmp(&two[k][0], &two[k][1], sizeof(BrakkEnvState)), 0);
            }
        }
    }
    BrakkEnvState e[4] = {makeEnvelope(300.0, 4.0, 0.02, 48000.0), e[0], e[0], e[0]};
    std::vector<double> x(64, 0.5), o(4 * 64);
    auto call = [](std::initializer_list<const void*> args) { return kerneltest::callOf(64, 0.0, args); };
    const ZOFRAKernelCall first = call({o.data(), &e[0], x.data(), o.data() + 64, &e[1], x.data(), x.data()});
    const ZOFRAKernelCall apart =
        call({o.data() + 128, &e[2], x.data(), o.data() + 192, &e[3], x.data(), x.data()});
    const ZOFRAKernelCall readsOutput =
        call({o.data() + 128, &e[2], x.data(), o.data() + 192, &e[3], o.data() + 64, x.data()});
    const ZOFRAKernelCall sharesRecord =
        call({o.data() + 128, &e[0], x.data(), o.data() + 192, &e[3], x.data(), x.data()});
    EXPECT_TRUE(together->apart(&first, &apart));
    EXPECT_FALSE(together->apart(&first, &readsOutput));
    EXPECT_FALSE(together->apart(&first, &sharesRecord));
    // The joined loop runs each call's two stages side by side without asking: a call whose stages
    // meet (one's output over the other's output or inputs, one record for both), however apart
    // from the other call, is not joined; nor are calls of two sample counts.
    BrakkEnvState f[2] = {e[0], e[0]};
    std::vector<double> y(64, 0.25), own(2 * 64);
    kerneltest::expectNotJoined(
        together, first, apart,
        {
            {"outputs meet", call({own.data(), &f[0], y.data(), own.data() + 32, &f[1], y.data(), y.data()})},
            {"first output over the second's first input",
             call({own.data(), &f[0], y.data(), own.data() + 64, &f[1], own.data(), y.data()})},
            {"first output over the second's second input",
             call({own.data(), &f[0], y.data(), own.data() + 64, &f[1], y.data(), own.data()})},
            {"second output over the first's input",
             call({own.data(), &f[0], y.data(), y.data(), &f[1], own.data() + 64, own.data() + 64})},
            {"one record for both",
             call({own.data(), &f[0], y.data(), own.data() + 64, &f[0], y.data(), y.data()})},
        });
}

// An update builds the new record's tables from its own settings and carries on from the previous
// record's four running values: with unchanged settings the output goes on exactly as if no update
// had happened, and with new settings it equals the new tables applied from the old values.
TEST(StageReference, UpdateContinuesFromThePreviousRunningValues) {
    const double fs = 48000.0;
    std::vector<double> in = referenceSignal(4000, 51);
    const std::vector<double> first(in.begin(), in.begin() + 1700), rest(in.begin() + 1700, in.end());

    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        BrakkAtkState a = makeAttack(0.003, mode, fs);
        process(ZOFRA_brakkatk, &a, first);
        BrakkAtkState same{}, changed{};
        same.attackTime = 0.003;
        same.attackMode = mode;
        changed.attackTime = 0.02;
        changed.attackMode = (mode + 1) % 3;
        run(ZOFRA_brakkatku, 0, fs, {&same, &a});
        run(ZOFRA_brakkatku, 0, fs, {&changed, &a});
        RefAttack r{0.02, (mode + 1) % 3, false, false};
        r.build(fs);
        r.s1 = a.smoother1, r.s2 = a.smoother2, r.s3 = a.smoother3, r.env = a.envelope;
        const std::vector<double> continued = process(ZOFRA_brakkatk, &a, rest);
        const std::vector<double> afterSame = process(ZOFRA_brakkatk, &same, rest);
        const std::vector<double> afterChange = process(ZOFRA_brakkatk, &changed, rest);
        EXPECT_EQ(std::memcmp(continued.data(), afterSame.data(), rest.size() * sizeof(double)), 0);
        for (size_t i = 0; i < rest.size(); ++i)
            ASSERT_TRUE(sameBits(afterChange[i], r.step(rest[i]))) << i;
        EXPECT_NE(afterChange[0], 1.0); // not restarted from the init values
    }

    for (bool inverse : {false, true}) {
        SCOPED_TRACE(inverse);
        BrakkRlsState p = makeRelease(0.05, 3.0, fs, inverse);
        std::vector<double> loud(first);
        for (double& v : loud)
            v *= 4.0;
        process(ZOFRA_brakkrls, &p, loud);
        BrakkRlsState same{}, changed{};
        same.releaseTime = 0.05;
        same.drive = 3.0; // the caller writes the unscaled drive into every new record
        same.inverse = inverse;
        changed.releaseTime = 0.3;
        changed.drive = 6.0;
        changed.inverse = inverse;
        run(ZOFRA_brakkrlsu, 0, fs, {&same, &p});
        run(ZOFRA_brakkrlsu, 0, fs, {&changed, &p});
        RefRelease r{0.3, 6.0, inverse};
        r.build(fs);
        r.s1 = p.smoother1, r.s2 = p.smoother2, r.s3 = p.smoother3, r.env = p.envelope;
        const std::vector<double> continued = process(ZOFRA_brakkrls, &p, rest);
        const std::vector<double> afterSame = process(ZOFRA_brakkrls, &same, rest);
        const std::vector<double> afterChange = process(ZOFRA_brakkrls, &changed, rest);
        EXPECT_EQ(std::memcmp(continued.data(), afterSame.data(), rest.size() * sizeof(double)), 0);
        for (size_t i = 0; i < rest.size(); ++i)
            ASSERT_TRUE(sameBits(afterChange[i], r.step(rest[i]))) << i;
    }
}

// A stage time that changes again within two calls of the last change (automation) makes no rows
// in the update: each row is made before the first sample that reads it, and the rest a few at a
// time once the calls read no new one. The output is that of the tables made whole, bit for bit,
// with the block passes of every level, for the release stage in both forms and the attack types
// that read every row with each output; once whole, the record has the tables a full build gives.
// A set made so is not kept.
template <class S>
void expectRowsMadeAsRead(S prev, S next, ZOFRAKernelFunction kernel, ZOFRAKernelFunction update,
                          void (*makeRows)(S*, int32_t), const S& full, const std::vector<double>& in) {
    const double fs = full.tableRate;
    process(kernel, &prev, std::vector<double>(in.begin(), in.begin() + 64));
    const uint64_t built = ZOFRABrakkTablesBuilt();
    run(update, 0, fs, {&next, &prev});
    EXPECT_EQ(ZOFRABrakkTablesBuilt() - built, 1u);
    EXPECT_EQ(next.rowsMissing[0] & next.rowsMissing[1], ~uint64_t(0));
    S whole = next;
    makeRows(&whole, ZOFRA_BRAKK_TABLE_SIZE);
    ASSERT_EQ(whole.rowsMissing[0] | whole.rowsMissing[1], 0u);

    // A block makes the rows it reads (noise reads many, music a few); the signal's dips reach row
    // 0, its noise the rows between.
    const std::vector<double> block(in.begin() + 64, in.begin() + 128), rest(in.begin() + 128, in.end());
    const std::vector<double> first = process(kernel, &next, block);
    EXPECT_EQ(std::memcmp(first.data(), process(kernel, &whole, block).data(), block.size() * sizeof(double)),
              0);
    EXPECT_LT(std::popcount(~next.rowsMissing[0]) + std::popcount(~next.rowsMissing[1]),
              ZOFRA_BRAKK_TABLE_SIZE / 2);
    const std::vector<double> made = processInPieces(kernel, &next, rest);
    const std::vector<double> want = processInPieces(kernel, &whole, rest);
    EXPECT_EQ(std::memcmp(made.data(), want.data(), rest.size() * sizeof(double)), 0);
    EXPECT_TRUE(sameBits(next.envelope, whole.envelope) && sameBits(next.smoother1, whole.smoother1));

    // A settled level reads no new row: the rest is made within a bounded number of calls.
    const std::vector<double> steady(64, 0.5);
    for (int call = 0; call < 40 && (next.rowsMissing[0] | next.rowsMissing[1]); call++) {
        const std::vector<double> a = process(kernel, &next, steady);
        const std::vector<double> b = process(kernel, &whole, steady);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << call;
    }
    EXPECT_EQ(next.rowsMissing[0] | next.rowsMissing[1], 0u);
    EXPECT_EQ(std::memcmp(next.table1, full.table1, sizeof full.table1), 0);
    EXPECT_EQ(std::memcmp(next.table2, full.table2, sizeof full.table2), 0);
    EXPECT_EQ(std::memcmp(next.table3, full.table3, sizeof full.table3), 0);
}

TEST(StageReference, AnAutomatedTimeMakesTheRowsItsSamplesRead) {
    const double fs = 48000.0;
    const std::vector<double> in = referenceSignal(3000, 61);
    auto keptTimes = [] {
        ZOFRABrakkTableKey keys[8];
        double rates[8];
        const int32_t n = ZOFRABrakkKeptSets(keys, rates, 8);
        std::vector<double> times;
        for (int32_t i = 0; i < n; i++)
            times.push_back(keys[i].time);
        return times;
    };
    for (int level : kerneltest::processorLevels()) {
        const BlockLevel use(level);
        for (bool inverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << "release, block level " << level << ", inverse " << inverse);
            ZOFRABrakkForgetKeptTables();
            const BrakkRlsState full = makeRelease(0.3, 3.0, fs, inverse);
            ZOFRABrakkForgetKeptTables();
            ZOFRABrakkWriteKeptAhead(16);
            BrakkRlsState next{};
            next.releaseTime = 0.3;
            next.drive = 3.0;
            next.inverse = inverse;
            expectRowsMadeAsRead(makeRelease(0.05, 3.0, fs, inverse), next, ZOFRA_brakkrls, ZOFRA_brakkrlsu,
                                 ZOFRABrakkMakeReleaseRows, full, in);
            EXPECT_EQ(keptTimes(), std::vector<double>{0.05}); // the first record's set alone
        }
        for (int mode : {1, 2}) {
            for (int flags = 0; flags < 3; ++flags) {
                SCOPED_TRACE(testing::Message()
                             << "attack type " << mode << ", block level " << level << ", flags " << flags);
                const bool inverse = flags == 1, ratio = flags == 2;
                ZOFRABrakkForgetKeptTables();
                const BrakkAtkState full = makeAttack(0.02, mode, fs, inverse, ratio);
                ZOFRABrakkForgetKeptTables();
                ZOFRABrakkWriteKeptAhead(16);
                BrakkAtkState next{};
                next.attackTime = 0.02;
                next.attackMode = mode;
                next.inverse = inverse;
                next.ratioOutput = ratio;
                expectRowsMadeAsRead(makeAttack(0.004, mode, fs, inverse, ratio), next, ZOFRA_brakkatk,
                                     ZOFRA_brakkatku, ZOFRABrakkMakeAttackRows, full, in);
                EXPECT_EQ(keptTimes(), std::vector<double>{0.004});
            }
        }
    }
}

// An automated attack of type 0, whose loops read row 127 alone, makes that row in the update and
// leaves the others missing (none of its loops makes them); its output is that of the record built
// whole, bit for bit, at every level and with each output, and the rows made later are row 127's,
// as the full build has them.
TEST(StageReference, AnAutomatedTypeZeroAttackMakesTheOneRowItsLoopsRead) {
    const double fs = 48000.0;
    const std::vector<double> in = referenceSignal(3000, 67);
    for (int level : kerneltest::processorLevels()) {
        const BlockLevel use(level);
        for (int flags = 0; flags < 3; ++flags) {
            SCOPED_TRACE(testing::Message() << "block level " << level << ", flags " << flags);
            const bool inverse = flags == 1, ratio = flags == 2;
            ZOFRABrakkForgetKeptTables();
            const BrakkAtkState full = makeAttack(0.02, 0, fs, inverse, ratio);
            ZOFRABrakkForgetKeptTables();
            BrakkAtkState prev = makeAttack(0.004, 0, fs, inverse, ratio);
            process(ZOFRA_brakkatk, &prev, std::vector<double>(in.begin(), in.begin() + 64));
            BrakkAtkState next{};
            next.attackTime = 0.02;
            next.attackMode = 0;
            next.inverse = inverse;
            next.ratioOutput = ratio;
            run(ZOFRA_brakkatku, 0, fs, {&next, &prev});
            EXPECT_EQ(next.rowsMissing[0], ~uint64_t(0));
            EXPECT_EQ(next.rowsMissing[1], ~(uint64_t(1) << 63));
            EXPECT_TRUE(sameBits(next.table1[127], full.table1[127]) &&
                        sameBits(next.table2[127], full.table2[127]) &&
                        sameBits(next.table3[127], full.table3[127]));
            BrakkAtkState whole = next;
            std::memcpy(whole.table1, full.table1, sizeof full.table1);
            std::memcpy(whole.table2, full.table2, sizeof full.table2);
            std::memcpy(whole.table3, full.table3, sizeof full.table3);
            whole.rowsMissing[0] = whole.rowsMissing[1] = 0;
            BrakkAtkState made = next;
            ZOFRABrakkMakeAttackRows(&made, ZOFRA_BRAKK_TABLE_SIZE);
            EXPECT_EQ(made.rowsMissing[0] | made.rowsMissing[1], 0u);
            EXPECT_EQ(std::memcmp(made.table1, full.table1, sizeof full.table1), 0);
            EXPECT_EQ(std::memcmp(made.table2, full.table2, sizeof full.table2), 0);
            EXPECT_EQ(std::memcmp(made.table3, full.table3, sizeof full.table3), 0);
            const std::vector<double> rest(in.begin() + 64, in.end());
            const std::vector<double> a = processInPieces(ZOFRA_brakkatk, &next, rest);
            const std::vector<double> b = processInPieces(ZOFRA_brakkatk, &whole, rest);
            EXPECT_EQ(std::memcmp(a.data(), b.data(), rest.size() * sizeof(double)), 0);
            EXPECT_TRUE(sameBits(next.envelope, whole.envelope) && sameBits(next.smoother3, whole.smoother3));
        }
    }
    ZOFRABrakkForgetKeptTables();
}

// --- Block passes ----------------------------------------------------------------------------

// Detector levels over the whole range a release target can see: zero, denormals, negatives,
// non-finite values, the 0.005 bound, every binade up to the largest double, and noise.
std::vector<double> releaseLevels() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> x = {0.0,       -0.0,
                             4.9e-324,  2.2e-308,
                             -1.0,      -inf,
                             inf,       std::numeric_limits<double>::quiet_NaN(),
                             1e308,     std::numeric_limits<double>::max(),
                             0.005,     0.00500000001,
                             0.0049999, 1.0};
    for (double v = 1e-4; v < 1.7e308; v *= 1.0137)
        x.push_back(v);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 4.0);
    for (int i = 0; i < 20000; ++i)
        x.push_back(u(rng));
    return x;
}

// The release target with its own logarithm against the library's ln(1 + a) / a: relative error
// at most 1e-15 (measured: 6.6e-16; the table's logarithm is within 3 units in the last place), in
// both forms.
TEST(BlockPasses, ReleaseTargetsFollowTheLibraryLogarithm) {
    const std::vector<double> x = releaseLevels();
    std::vector<double> d(x.size());
    for (double drive : {1.0, 0.375, 7.5}) {
        for (int inverse : {0, 1}) {
            const double scale = inverse ? 0.9 : 1.1;
            ZOFRABrakkBlocksOfLevel(0).releaseTargets(d.data(), x.data(), static_cast<int32_t>(x.size()),
                                                      drive, scale, inverse);
            double worst = 0.0;
            for (size_t i = 0; i < x.size(); ++i) {
                double a = drive * x[i];
                a = a > 0.005 ? a : 0.005;
                a = a > std::numeric_limits<double>::max() ? std::numeric_limits<double>::max() : a;
                const double exact = inverse ? scale * a / std::log(1.0 + a) : scale * std::log(1.0 + a) / a;
                ASSERT_TRUE(std::isfinite(d[i]) && d[i] > 0.0) << x[i];
                worst = std::max(worst, std::fabs(d[i] - exact) / exact);
            }
            EXPECT_LT(worst, 1e-15) << drive << " " << inverse;
        }
    }
}

// Distance of v from the exact ln y (long double's, good to 1e-19) in units in the last place of
// the double nearest it.
double logUlps(double v, double y) {
    const long double exact = std::log(static_cast<long double>(y));
    const double nearest = static_cast<double>(exact);
    const double ulp = std::nextafter(nearest, std::numeric_limits<double>::infinity()) - nearest;
    return static_cast<double>(std::fabs(static_cast<long double>(v) - exact)) / ulp;
}

double logOf(double y, bool byTable) {
    const __m128d v = _mm_set1_pd(y);
    return _mm_cvtsd_f64(byTable ? logAtLeastOneByTable<ZOFRAVecSse2>(v) : logAtLeastOne<ZOFRAVecSse2>(v));
}

// The release targets' logarithm by a table of 128 rows and a series to r^6 against the exact
// logarithm over every argument the targets give it (1.005 to the largest double): within 3 units
// in the last place (measured 1.89; the full form it replaced, kept as the yardstick, is within
// 1), where the smallest arguments and the edges of the rows are the hard cases. Its rows hold
// ln c correctly rounded, and the logarithm is, bit for bit, the one of a table that held 1 / c
// correctly rounded beside it (tableForm: the form one operation at a time).
TEST(BlockPasses, TableLogarithmStaysWithinThreeUnitsInTheLastPlace) {
    for (int j = 0; j < 128; ++j) {
        const double c = 1.0 + (j + 0.5) / 128.0;
        EXPECT_LE(logUlps(kZOFRALogTable.rows[j], c), 0.5) << j;
    }
    // y = m 2^k with m in [1, 2), row j from the top seven bits of m, r = (m - c) (1 / c).
    const auto tableForm = [](double y) {
        int k = 0;
        const double m = 2.0 * std::frexp(y, &k);
        const int j = static_cast<int>((m - 1.0) * 128.0);
        const double c = 1.0 + (j + 0.5) / 128.0, inverse = 1.0 / c;
        const double r = (m - c) * inverse, r2 = r * r;
        double p = r * -0.1666685740356724 + 0.2000021798496455;
        p = p * r + -0.24999999999636197;
        p = p * r + 0.3333333333291756;
        p = p * r + -0.5;
        const double series = r2 * p + r;
        return double(k - 1) * 0.69314718055994530942 + kZOFRALogTable.rows[j] + series;
    };
    const double largest = std::numeric_limits<double>::max();
    std::vector<double> y = {1.005,  std::nextafter(1.005, 2.0), 1.0 + 0.005 * 0.375,
                             2.0,    std::nextafter(2.0, 1.0),   3.0,
                             1e10,   4503599627370496.0,         1e300,
                             largest};
    for (int j = 0; j < 128; ++j) {
        const double edge = 1.0 + j / 128.0, centre = edge + 1.0 / 256.0;
        for (double m : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 2.0), centre})
            for (int k : {0, 1, 7, 52, 600, 1023})
                if (std::ldexp(m, k) >= 1.005) y.push_back(std::ldexp(m, k));
    }
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    for (int i = 0; i < 200000; ++i) {
        y.push_back(1.005 + std::ldexp(mantissa(rng), -static_cast<int>(rng() % 12))); // near 1
        y.push_back(std::ldexp(mantissa(rng), static_cast<int>(rng() % 1024)));        // every binade
    }
    double worst = 0.0, worstFull = 0.0;
    for (double v : y) {
        if (!(v >= 1.005) || !std::isfinite(v)) continue;
        worst = std::max(worst, logUlps(logOf(v, true), v));
        worstFull = std::max(worstFull, logUlps(logOf(v, false), v));
        ASSERT_TRUE(sameBits(logOf(v, true), tableForm(v))) << v;
    }
    EXPECT_LT(worst, 3.0);
    EXPECT_LT(worstFull, 1.0);
}

// The release targets (ln(1 + a) / a, and its inverse, times the scale; a = drive x held to
// [0.005, largest]) from the table's logarithm against the same targets from the full form, over
// a table of detector levels from zero and denormals to far above full scale, negative and
// non-finite ones included: relative error at most 1e-15 (measured 6.6e-16), which moves the
// release gain, a smoothing of the targets, by less than 1e-14 dB.
TEST(BlockPasses, ReleaseTargetsByTableFollowTheFullLogarithm) {
    const double inf = std::numeric_limits<double>::infinity(),
                 nan = std::numeric_limits<double>::quiet_NaN();
    const double largest = std::numeric_limits<double>::max(),
                 tiny = std::numeric_limits<double>::denorm_min();
    std::vector<double> x = {0.0,  -0.0, tiny, 2.2e-308, 1e-300, 1e-9,  0.013333, 0.0133334, 0.25, 0.5, 1.0,
                             1.41, 2.0,  8.0,  1e3,      1e30,   1e308, largest,  -1.0,      -inf, inf, nan};
    const std::vector<double> levels = releaseLevels();
    x.insert(x.end(), levels.begin(), levels.end());
    const int32_t n = static_cast<int32_t>(x.size());
    std::vector<double> d(n);
    for (double drive : {1.0, 0.375, 7.5}) {
        for (int inverse : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "drive " << drive << ", inverse " << inverse);
            const double scale = inverse ? 0.9 : 1.1;
            ZOFRABrakkBlocksOfLevel(0).releaseTargets(d.data(), x.data(), n, drive, scale, inverse);
            double worst = 0.0;
            for (int32_t i = 0; i < n; ++i) {
                // The argument as the pass bounds it: a NaN product takes the lower bound.
                const double product = drive * x[i];
                const double a = std::isnan(product) ? 0.005 : std::min(largest, std::max(product, 0.005));
                const double ln = logOf(1.0 + a, false);
                const double reference = inverse ? scale * a / ln : scale * ln / a;
                ASSERT_TRUE(std::isfinite(d[i]) && d[i] > 0.0) << x[i];
                worst = std::max(worst, std::fabs(d[i] - reference) / reference);
            }
            EXPECT_LT(worst, 1e-15);
        }
    }
}

// The AVX set gives the same bits as the baseline for every pass, lengths with partial vectors
// and non-finite samples included (skipped where the processor has no AVX).
TEST(BlockPasses, AvxSetMatchesTheBaselineBitForBit) {
    selectProcessorLevel();
    if (fftProcessorLevel() != 5) GTEST_SKIP() << "no AVX";
    const ZOFRABrakkBlocks& base = ZOFRABrakkBlocksOfLevel(0);
    const ZOFRABrakkBlocks& avx = ZOFRABrakkBlocksOfLevel(5);
    std::vector<double> x = releaseLevels();
    std::vector<double> x2(x.rbegin(), x.rend());
    for (double& v : x2)
        v = std::isfinite(v) ? std::fmod(v, 3.0) : v;
    for (int32_t n : {1, 3, 6, 257, static_cast<int32_t>(x.size())}) {
        SCOPED_TRACE(n);
        std::vector<double> a(n), b(n);
        auto same = [&](const char* what) {
            for (int32_t i = 0; i < n; ++i)
                ASSERT_TRUE(sameBits(a[i], b[i]) || (std::isnan(a[i]) && std::isnan(b[i])))
                    << what << " " << i;
        };
        for (int inverse : {0, 1}) {
            base.releaseTargets(a.data(), x.data(), n, 2.5, 1.1, inverse);
            avx.releaseTargets(b.data(), x.data(), n, 2.5, 1.1, inverse);
            same("release");
        }
        // The calibration's sum of squared targets: that of the targets' array, summed in order.
        for (double drive : {0.375, 2.5}) {
            base.releaseTargets(a.data(), x.data(), n, drive, 1.0, 0);
            double sum = 0.0;
            for (int32_t i = 0; i < n; ++i)
                sum += a[i] * a[i];
            EXPECT_TRUE(sameBits(base.releaseTargetSquares(x.data(), n, drive), sum)) << drive;
            EXPECT_TRUE(sameBits(avx.releaseTargetSquares(x.data(), n, drive), sum)) << drive;
        }
        base.envelopeLevels(a.data(), x2.data(), n, 6.0);
        avx.envelopeLevels(b.data(), x2.data(), n, 6.0);
        same("envelope");
        base.envelopeLevels2(a.data(), x2.data(), x.data(), n, 6.0);
        avx.envelopeLevels2(b.data(), x2.data(), x.data(), n, 6.0);
        same("envelope2");
        for (int sixth : {0, 1}) {
            base.transientPowers(a.data(), x2.data(), x.data(), n, sixth);
            avx.transientPowers(b.data(), x2.data(), x.data(), n, sixth);
            same("power");
        }
        for (int inverse : {0, 1}) {
            const double coef[3] = {0.01, 0.2, 0.003};
            std::vector<double> slow[2] = {std::vector<double>(n), std::vector<double>(n)};
            std::vector<double> fast[2] = {std::vector<double>(n), std::vector<double>(n)};
            double st[2][2] = {{1.0, 1.0}, {1.0, 1.0}};
            std::vector<double> finite(x2.begin(), x2.begin() + n);
            for (double& v : finite)
                v = std::isfinite(v) ? v : 0.5;
            base.transientFollowers(slow[0].data(), fast[0].data(), st[0], coef, finite.data(), n, inverse);
            avx.transientFollowers(slow[1].data(), fast[1].data(), st[1], coef, finite.data(), n, inverse);
            EXPECT_EQ(std::memcmp(st[0], st[1], sizeof(st[0])), 0);
            EXPECT_EQ(std::memcmp(slow[0].data(), slow[1].data(), n * sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(fast[0].data(), fast[1].data(), n * sizeof(double)), 0);
        }
        base.levelRatios(a.data(), x2.data(), x.data(), n);
        avx.levelRatios(b.data(), x2.data(), x.data(), n);
        same("ratio");
        EXPECT_EQ(base.allFinite(x.data(), n), avx.allFinite(x.data(), n));
        EXPECT_EQ(base.allSame(x.data(), n), avx.allSame(x.data(), n));
        EXPECT_EQ(base.releaseAtFloor(x.data(), n, 1.0), avx.releaseAtFloor(x.data(), n, 1.0));
    }
}

// The loops that run two channel groups' attack cascades with their followers, and their envelope
// cascades, in one pass give at every level the bits of each group's pair pass alone (the plain
// form): over finite inputs of every kind (silence as one value repeated, zero, subnormal, the
// largest values, music-like levels), differing between the groups, at lengths below and above
// the loop's start-up, for every output kind and both polarities.
TEST(BlockPasses, TwoGroupsInOneLoopMatchEachGroupAlone) {
    const std::vector<double> music = referenceSignal(600, 97), other = referenceSignal(600, 98);
    std::vector<double> denormal(600), largest(600);
    for (size_t i = 0; i < 600; ++i) {
        denormal[i] = music[i] * 1e-310;
        largest[i] = i % 2 ? std::numeric_limits<double>::max() * music[i] : music[i];
    }
    const struct {
        const char* name;
        std::vector<double> first, second;
    } inputs[] = {{"music", music, other},
                  {"silence", std::vector<double>(600, 1.0), std::vector<double>(600, 0.00005)},
                  {"zero beside music", std::vector<double>(600, 0.0), music},
                  {"subnormal", denormal, other},
                  {"the largest values", largest, music}};
    for (int level : kerneltest::processorLevels()) {
        const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksOfLevel(level);
        for (const auto& input : inputs) {
            for (int32_t n : {1, 3, 4, 5, 64, 257, 600}) {
                for (int kinds = 0; kinds < 16; ++kinds) {
                    for (int inverse : {0, 1}) {
                        SCOPED_TRACE(testing::Message()
                                     << "level " << level << ", " << input.name << ", n " << n << ", kinds "
                                     << kinds << ", inverse " << inverse);
                        // [form][group]: form 0 the pair pass of each group, form 1 the groups' pass.
                        double y[2][2][2][4], st[2][2][2], before[2][2][2];
                        std::vector<double> o[2][2][4];
                        const double c[2][2][4] = {{{0.3, 0.05, 0.05, 0.1}, {0.02, 0.01, 0.01, 0.2}},
                                                   {{0.5, 0.2, 0.2, 0.07}, {0.001, 0.3, 0.3, 0.004}}};
                        const double coef[2][3] = {{0.01, 0.2, 0.003}, {0.03, 0.1, 0.0001}};
                        ZOFRABrakkAttackGroup g[2][2];
                        for (int f = 0; f < 2; ++f)
                            for (int k = 0; k < 2; ++k) {
                                for (int s = 0; s < 2; ++s)
                                    for (int j = 0; j < 4; ++j)
                                        y[f][k][s][j] = 0.5 + 0.1 * j + 0.2 * s;
                                st[f][k][0] = st[f][k][1] = 1.0;
                                for (auto& v : o[f][k])
                                    v.assign(n, 0.0);
                                const std::vector<double>& in = k == 0 ? input.first : input.second;
                                g[f][k] = {y[f][k][0],        c[k][0],
                                           o[f][k][0].data(), (kinds >> (2 * k)) & 1 ? 2 : 0,
                                           y[f][k][1],        c[k][1],
                                           o[f][k][1].data(), (kinds >> (2 * k + 1)) & 1 ? 2 : 0,
                                           in.data(),         before[f][k],
                                           o[f][k][2].data(), o[f][k][3].data(),
                                           st[f][k],          coef[k]};
                            }
                        for (int k = 0; k < 2; ++k) {
                            const ZOFRABrakkAttackGroup& q = g[0][k];
                            blocks.attackTransientPair(q.ya, q.ca, q.outA, q.kindA, q.yb, q.cb, q.outB,
                                                       q.kindB, q.in, n, q.before, q.slow, q.fast, q.state,
                                                       q.coef, inverse);
                        }
                        blocks.attackTransientGroups(g[1], n, inverse);
                        for (int k = 0; k < 2; ++k) {
                            for (int j = 0; j < 4; ++j)
                                ASSERT_EQ(
                                    std::memcmp(o[0][k][j].data(), o[1][k][j].data(), n * sizeof(double)), 0)
                                    << "group " << k << ", output " << j;
                            EXPECT_EQ(std::memcmp(y[0][k], y[1][k], sizeof(y[0][k])), 0);
                            EXPECT_EQ(std::memcmp(st[0][k], st[1][k], sizeof(st[0][k])), 0);
                            EXPECT_EQ(std::memcmp(before[0][k], before[1][k], sizeof(before[0][k])), 0);
                        }
                    }
                }
                // The envelope stages: [form][lane], lanes 0 and 1 of the first group, 2 and 3 of
                // the second; each reads its group's input as its levels.
                SCOPED_TRACE(testing::Message()
                             << "envelope, level " << level << ", " << input.name << ", n " << n);
                double y[2][4][4], hold[2][4];
                const double coef[4][2] = {{0.05, 0.001}, {0.2, 0.03}, {0.01, 0.5}, {0.3, 0.0002}};
                std::vector<double> io[2][4];
                ZOFRABrakkEnvelopeLane lanes[2][4];
                for (int f = 0; f < 2; ++f)
                    for (int k = 0; k < 4; ++k) {
                        for (int j = 0; j < 4; ++j)
                            y[f][k][j] = 0.1 * (j + k);
                        hold[f][k] = 0.25 * k;
                        const std::vector<double>& in = k < 2 ? input.first : input.second;
                        io[f][k].assign(in.begin(), in.begin() + n);
                        lanes[f][k] = {y[f][k], &hold[f][k], coef[k], io[f][k].data()};
                    }
                for (int k = 0; k < 4; k += 2) {
                    const ZOFRABrakkEnvelopeLane *a = &lanes[0][k], *b = &lanes[0][k + 1];
                    blocks.envelopeCascadePair(a->y, a->hold, a->coef, a->io, b->y, b->hold, b->coef, b->io,
                                               n);
                }
                blocks.envelopeCascadeGroups(lanes[1], n);
                for (int k = 0; k < 4; ++k) {
                    ASSERT_EQ(std::memcmp(io[0][k].data(), io[1][k].data(), n * sizeof(double)), 0)
                        << "lane " << k;
                    EXPECT_EQ(std::memcmp(y[0][k], y[1][k], sizeof(y[0][k])), 0);
                    EXPECT_TRUE(sameBits(hold[0][k], hold[1][k]));
                }
            }
        }
    }
}

// The release cascades of two stages over given targets in one pass give at every level the bits
// of each stage's cascade alone, over targets of every kind: the stage's own targets of music,
// one target repeated (silence), zero, subnormal, the largest values, infinite and NaN targets,
// differing between the stages, in both polarities.
TEST(BlockPasses, ReleaseCascadePairMatchesTwoCascades) {
    const std::vector<double> music = referenceSignal(600, 95), other = referenceSignal(600, 96);
    std::vector<double> targets(600), mixed(600), huge(600);
    ZOFRABrakkBlocksOfLevel(0).releaseTargets(targets.data(), music.data(), 600, 1.5, 1.2, 0);
    for (size_t i = 0; i < 600; ++i) {
        const double kinds[] = {0.0,
                                4.9e-324,
                                1e-310,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                other[i]};
        mixed[i] = i % 40 < 20 ? other[i] : kinds[i % 7];
        huge[i] = std::numeric_limits<double>::max() * music[i];
    }
    const struct {
        const char* name;
        std::vector<double> first, second;
    } inputs[] = {{"targets of music", targets, other},
                  {"one target beside music", std::vector<double>(600, 0.3), targets},
                  {"every kind of target", mixed, targets},
                  {"the largest values", huge, mixed}};
    for (int level : kerneltest::processorLevels()) {
        const ZOFRABrakkBlocks& blocks = ZOFRABrakkBlocksOfLevel(level);
        for (const auto& input : inputs) {
            for (int inverse : {0, 1}) {
                for (int32_t n : {1, 5, 600}) {
                    SCOPED_TRACE(testing::Message() << "level " << level << ", " << input.name << ", inverse "
                                                    << inverse << ", n " << n);
                    const BrakkRlsState a = makeRelease(0.08, 4.0, 48000.0, inverse),
                                        b = makeRelease(0.3, 2.0, 48000.0, inverse);
                    const BrakkRlsState* st[2] = {&a, &b};
                    double y[2][2][4];
                    std::vector<double> out[2][2];
                    ZOFRABrakkReleaseLane lanes[2];
                    const double* tables[2][3] = {{a.table1, a.table2, a.table3},
                                                  {b.table1, b.table2, b.table3}};
                    for (int f = 0; f < 2; ++f)
                        for (int k = 0; k < 2; ++k) {
                            for (int j = 0; j < 4; ++j)
                                y[f][k][j] = 0.2 + 0.3 * j + 0.1 * k;
                            out[f][k].assign(n, 0.0);
                        }
                    for (int k = 0; k < 2; ++k) {
                        const std::vector<double>& d = k == 0 ? input.first : input.second;
                        blocks.releaseCascade(y[0][k], tables[k], d.data(), out[0][k].data(), n,
                                              st[k]->indexScale, inverse);
                        lanes[k] = {
                            y[1][k],          tables[k],         nullptr, const_cast<double*>(d.data()),
                            out[1][k].data(), st[k]->indexScale, 0.0,     0.0};
                    }
                    blocks.releaseCascadePair(lanes, n, inverse);
                    for (int k = 0; k < 2; ++k) {
                        EXPECT_EQ(std::memcmp(out[0][k].data(), out[1][k].data(), n * sizeof(double)), 0)
                            << "stage " << k;
                        EXPECT_EQ(std::memcmp(y[0][k], y[1][k], sizeof(y[0][k])), 0) << "stage " << k;
                    }
                }
            }
        }
    }
}

// The attack loop of the types whose row follows the level ratio steps with the row of the sample
// before and runs a sample again where the rule's row differs: at every level its values are
// those of the rule stepped one sample after the other, over finite inputs of every kind (zero
// and negative zero, subnormal, negative, the largest values, levels equal to the envelope, and
// music-like levels that cross rows often and seldom), for each output kind and both table types.
TEST(BlockPasses, AttackRowsMatchTheRuleStepByStep) {
    std::vector<double> x = {1.0,
                             1.0,
                             0.0,
                             -0.0,
                             0.0,
                             4.9e-324,
                             2.2e-308,
                             -1.0,
                             -0.5,
                             1e308,
                             std::numeric_limits<double>::max(),
                             0.25,
                             0.25,
                             1e-300,
                             3.0};
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0.02, 1.0);
    for (int i = 0; i < 4000; ++i)
        x.push_back(i % 500 < 200 ? u(rng) : (i % 700 < 30 ? 0.001 : 0.6 + 0.3 * std::sin(i * 0.01)));
    const int32_t n = static_cast<int32_t>(x.size());
    for (int level : kerneltest::processorLevels()) {
        const ZOFRABrakkBlocks& b = ZOFRABrakkBlocksOfLevel(level);
        for (int mode : {1, 2}) {
            const BrakkAtkState s = makeAttack(0.004, mode, 48000.0);
            const double* const tables[3] = {s.table1, s.table2, s.table3};
            for (int kind = 0; kind < 3; ++kind) {
                SCOPED_TRACE(testing::Message() << "level " << level << " mode " << mode << " kind " << kind);
                // The rule, one sample after the other.
                double r[5] = {1.0, 1.0, 1.0, 1.0, 0.3};
                std::vector<double> want(n);
                for (int32_t i = 0; i < n; ++i) {
                    const double v = x[i], env = r[3];
                    const double c = v == env ? 1.0 : (v >= env ? env / v : v / env);
                    double t = 127.0 * c + 0.5;
                    t = t > 0.0 ? t : 0.0;
                    const int k = static_cast<int>(t < 127.0 ? t : 127.0);
                    r[0] = r[0] + (v - r[0]) * tables[0][k];
                    r[1] = r[1] + (r[0] - r[1]) * tables[1][k];
                    r[2] = r[2] + (r[1] - r[2]) * tables[1][k];
                    r[3] = r[3] + (r[2] - r[3]) * tables[2][k];
                    r[4] = c;
                    want[i] = kind == 0 ? r[3] : kind == 1 ? c : 1.0 / r[3];
                }
                // In pieces, as chunks of calls reach it.
                double y[5] = {1.0, 1.0, 1.0, 1.0, 0.3};
                std::vector<double> got(n);
                for (int32_t pos = 0, m = 1; pos < n; pos += m, m = m * 5 % 97 + 1) {
                    m = std::min(m, n - pos);
                    b.attackRows(y, tables, x.data() + pos, got.data() + pos, m, kind);
                }
                for (int32_t i = 0; i < n; ++i)
                    ASSERT_TRUE(sameBits(got[i], want[i]) || (std::isnan(got[i]) && std::isnan(want[i])))
                        << i;
                for (int k = 0; k < 5; ++k)
                    EXPECT_TRUE(sameBits(y[k], r[k]) || (std::isnan(y[k]) && std::isnan(r[k]))) << k;
            }
        }
    }
}

// The finite scan finds a single bad sample at every position, also in the partial vector.
TEST(BlockPasses, AllFiniteFindsEveryNonFiniteSample) {
    for (int level : kerneltest::processorLevels()) {
        const ZOFRABrakkBlocks& b = ZOFRABrakkBlocksOfLevel(level);
        for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
            std::vector<double> x(11, 1e308);
            EXPECT_EQ(b.allFinite(x.data(), 11), 1);
            for (size_t i = 0; i < x.size(); ++i) {
                std::vector<double> y = x;
                y[i] = bad;
                EXPECT_EQ(b.allFinite(y.data(), 11), 0) << level << " " << i;
            }
        }
    }
}

// The fill writes the value's bits (-0, a subnormal, a NaN, the largest) to exactly out[0..n), for
// every count through its vector steps and its single samples, at any alignment.
TEST(BlockPasses, FillWritesExactlyTheCountGiven) {
    const double guard = 12345.0;
    for (int level : kerneltest::processorLevels()) {
        const ZOFRABrakkBlocks& b = ZOFRABrakkBlocksOfLevel(level);
        for (double v : {-0.0, 4.9e-324, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::max(), 0.75})
            for (int offset = 0; offset < 3; ++offset)
                for (int32_t n = 0; n <= 70; ++n) {
                    std::vector<double> out(80, guard);
                    b.fill(out.data() + offset, n, v);
                    for (int i = 0; i < 80; ++i) {
                        const bool inside = i >= offset && i < offset + n;
                        const double want = inside ? v : guard;
                        ASSERT_EQ(std::memcmp(&out[i], &want, sizeof(double)), 0)
                            << "level " << level << ", n " << n << ", offset " << offset << ", at " << i;
                    }
                }
    }
}

// The scan for a repeated value tells every bit apart (-0 from 0, a NaN from 0) at every position,
// also past the last group of four; likewise the scan for the release floor.
TEST(BlockPasses, AllSameTellsEveryBitApart) {
    for (int level : kerneltest::processorLevels()) {
        const ZOFRABrakkBlocks& b = ZOFRABrakkBlocksOfLevel(level);
        std::vector<double> x(11, 0.0);
        EXPECT_EQ(b.allSame(x.data(), 11), 1);
        EXPECT_EQ(b.allSame(x.data(), 1), 1);
        for (double other : {-0.0, std::nextafter(0.0, 1.0), std::numeric_limits<double>::quiet_NaN()})
            for (size_t i = 1; i < x.size(); ++i) {
                std::vector<double> y = x;
                y[i] = other;
                EXPECT_EQ(b.allSame(y.data(), 11), 0) << level << " " << i;
                EXPECT_EQ(b.allSame(y.data(), static_cast<int32_t>(i)), 1) << level << " " << i;
            }
        // The release floor: drive * x at most 0.005 (or NaN) everywhere, the first level above found
        // at every position.
        std::vector<double> quiet = {0.0,
                                     -1.0,
                                     1e-30,
                                     0.0025,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     -std::numeric_limits<double>::infinity(),
                                     0.0,
                                     0.001,
                                     0.0025};
        EXPECT_EQ(b.releaseAtFloor(quiet.data(), 9, 2.0), 1);
        for (size_t i = 0; i < quiet.size(); ++i) {
            std::vector<double> y = quiet;
            y[i] = std::nextafter(0.0025, 1.0);
            EXPECT_EQ(b.releaseAtFloor(y.data(), 9, 2.0), 0) << level << " " << i;
        }
    }
}

// A long stretch of one level (the detector on silence) settles the stages on values that one
// more sample no longer moves; from there on a chunk is a copy of its first output. The outputs
// and running values stay those of the plain reference, bit for bit, before and after.
TEST(StageReference, RepeatedLevelsSettleBitForBit) {
    for (int level : kerneltest::processorLevels()) {
        SCOPED_TRACE(testing::Message() << "block level " << level);
        BlockLevel use(level);
        const double fs = 48000.0;
        std::vector<double> in = referenceSignal(1000, 61);
        in.resize(40960, 0.6); // 80 calls of 512
        for (int mode = 0; mode < 3; ++mode)
            for (int flags = 0; flags < 4; ++flags) {
                SCOPED_TRACE(testing::Message() << "attack mode " << mode << " flags " << flags);
                BrakkAtkState s = makeAttack(0.002, mode, fs, flags & 1, flags & 2);
                RefAttack r{0.002, mode, bool(flags & 1), bool(flags & 2)};
                r.build(fs);
                std::vector<double> out(in.size());
                for (size_t pos = 0; pos < in.size(); pos += 512)
                    run(ZOFRA_brakkatk, 512, 0.0, {out.data() + pos, &s, in.data() + pos});
                for (size_t i = 0; i < in.size(); ++i)
                    ASSERT_TRUE(sameBits(out[i], r.step(in[i]))) << i;
                EXPECT_TRUE(sameBits(s.envelope, r.env) && sameBits(s.smoother1, r.s1) &&
                            sameBits(s.ratio, r.ratio));
                const double env = r.env, s1 = r.s1;
                r.step(0.6);
                EXPECT_TRUE(sameBits(env, r.env) && sameBits(s1, r.s1)); // settled, so the copy path ran
            }
        for (bool inverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << "release inverse " << inverse);
            std::vector<double> level(in);
            for (size_t i = 1000; i < 20000; ++i) // silence with tiny offsets, then a steady loud level
                level[i] = (i % 3 == 0) ? 0.0 : ((i % 3 == 1) ? 1e-30 : -1e-30);
            BrakkRlsState s = makeRelease(0.01, 2.0, fs, inverse);
            RefRelease r{0.01, 2.0, inverse};
            r.build(fs);
            r.reset();
            std::vector<double> out(level.size());
            for (size_t pos = 0; pos < level.size(); pos += 512)
                run(ZOFRA_brakkrls, 512, 0.0, {out.data() + pos, &s, level.data() + pos});
            for (size_t i = 0; i < level.size(); ++i)
                ASSERT_TRUE(sameBits(out[i], r.step(level[i]))) << i;
            EXPECT_TRUE(sameBits(s.envelope, r.env) && sameBits(s.smoother1, r.s1));
        }
        // The transient and envelope stages on the same steady tail: their settled copies give
        // the reference's bits, and the reference has stopped moving by the end.
        const double w0 = kW0Scale / fs;
        for (bool second : {false, true}) {
            SCOPED_TRACE(testing::Message() << "transient second form " << second);
            BrakkTRState s = makeTransient(250.0, 0.002, 0.04, fs);
            RefTransient r{refCoef(250.0 * w0), refCoef(w0 / 0.002), refCoef(w0 / 0.04), 1.0, 1.0, second};
            std::vector<double> out(in.size());
            for (size_t pos = 0; pos < in.size(); pos += 512)
                run(second ? ZOFRA_brakktr2 : ZOFRA_brakktr, 512, 0.0,
                    {out.data() + pos, &s, in.data() + pos});
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_TRUE(sameBits(out[i], r.step(in[i]))) << i;
            EXPECT_TRUE(sameBits(s.slow, r.slow) && sameBits(s.fast, r.fast));
            const double slow = r.slow, fast = r.fast;
            r.step(0.6);
            EXPECT_TRUE(sameBits(slow, r.slow) && sameBits(fast, r.fast));
        }
        std::vector<double> in2 = referenceSignal(1000, 62);
        in2.resize(in.size(), 0.3);
        for (bool two : {false, true}) {
            SCOPED_TRACE(testing::Message() << "envelope two inputs " << two);
            BrakkEnvState s = makeEnvelope(120.0, 6.0, 0.03, fs);
            RefEnvelope r{6.0, refCoef(120.0 * w0), refCoef(w0 / 0.03)};
            std::vector<double> out(in.size());
            for (size_t pos = 0; pos < in.size(); pos += 512)
                run(two ? ZOFRA_brakkenv2 : ZOFRA_brakkenv, 512, 0.0,
                    {out.data() + pos, &s, in.data() + pos, two ? in2.data() + pos : nullptr});
            auto level = [&](size_t i) {
                return two ? (2.0 - in[i] - in2[i] * in2[i]) * 6.0 : (1.0 - in[i]) * (1.0 - in[i]) * 6.0;
            };
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_TRUE(sameBits(out[i], r.step(level(i)))) << i;
            EXPECT_TRUE(sameBits(s.y4, r.y4) && sameBits(s.hold, r.h));
            const double y4 = r.y4;
            r.step(level(in.size() - 1));
            EXPECT_TRUE(sameBits(y4, r.y4));
        }
    }
}

// Running values at rest for a repeated value, and ones a unit in the last place or more away from
// rest, one value at a time or several: each value's own step may leave it where the whole
// sample does not (a value stuck a unit away, below the coefficient's reach), or move it where the
// sample would. `count` values about `base` go to apply(values) in turn.
template <class Apply> void forEachStateNearRest(int count, double base, Apply apply) {
    // A unit away either side, some units (at rest beside small coefficients only), and further.
    const double moved[] = {base,
                            std::nextafter(base, 2.0 * base + 1.0),
                            std::nextafter(base, -1.0),
                            base * (1.0 + 16 * 0x1p-52),
                            base * (1.0 - 96 * 0x1p-52),
                            base * (1.0 + 1e-12),
                            base * (1.0 - 1e-9),
                            base * 1.001};
    constexpr int kWays = int(std::size(moved));
    double v[5];
    for (int at = 0; at < count; ++at)
        for (int how = 0; how < kWays; ++how) {
            for (int k = 0; k < count; ++k)
                v[k] = k == at ? moved[how] : base;
            apply(v);
        }
    std::mt19937 rng(static_cast<unsigned>(count));
    for (int draw = 0; draw < 40; ++draw) {
        for (int k = 0; k < count; ++k)
            v[k] = moved[rng() % kWays];
        apply(v);
    }
}

// A stage whose input repeats one value skips its samples where they would leave its running
// values as they are: with the running values at rest, next to rest and away from it, every
// output and running value has the bits of the stage stepped one sample after the other, in
// calls of one stage, of two (the same input or two) and of the attack and transient stages
// together, at both release polarities, from silence with its tiny offsets and a steady level.
TEST(StageReference, RepeatedValuesNextToRestMatchTheReferenceBitForBit) {
    constexpr int n = 300; // a chunk of 256 and one of 44
    const double fs = 48000.0;
    const auto same = [](const std::vector<double>& out, const std::vector<double>& want) {
        for (size_t i = 0; i < out.size(); ++i)
            if (!sameBits(out[i], want[i])) return testing::AssertionFailure() << "sample " << i;
        return testing::AssertionSuccess();
    };
    const std::vector<double> level(n, 0.6);
    for (int level5 : kerneltest::processorLevels()) {
        SCOPED_TRACE(testing::Message() << "block level " << level5);
        BlockLevel use(level5);
        for (int flags = 0; flags < 4; ++flags) {
            SCOPED_TRACE(testing::Message() << "attack flags " << flags);
            const bool inverse = flags & 1, ratio = flags & 2;
            // The fixed-coefficient attack alone, two of them (the same input or two), and two
            // beside the transient stage of both forms.
            forEachStateNearRest(4, 0.6, [&](const double* v) {
                BrakkAtkState s = makeAttack(0.002, 0, fs, inverse, ratio);
                s.smoother1 = v[0], s.smoother2 = v[1], s.smoother3 = v[2], s.envelope = v[3];
                BrakkAtkState other = s;
                other.smoother1 = v[3], other.envelope = v[0];
                RefAttack r{0.002, 0, inverse, ratio}, q = r;
                r.build(fs);
                q.build(fs);
                r.s1 = v[0], r.s2 = v[1], r.s3 = v[2], r.env = v[3];
                q.s1 = v[3], q.s2 = v[1], q.s3 = v[2], q.env = v[0];
                std::vector<double> want(n), wantOther(n), wantOn(n), out(n), outOther(n);
                for (int i = 0; i < n; ++i)
                    want[i] = r.step(0.6), wantOther[i] = q.step(0.6);
                BrakkAtkState a = s;
                run(ZOFRA_brakkatk, n, 0.0, {out.data(), &a, level.data()});
                ASSERT_TRUE(same(out, want));
                ASSERT_TRUE(sameBits(a.envelope, r.env) && sameBits(a.smoother1, r.s1) &&
                            sameBits(a.smoother2, r.s2) && sameBits(a.smoother3, r.s3) &&
                            sameBits(a.ratio, r.ratio));
                const std::vector<double> steadyAfterOne = [] {
                    std::vector<double> x(n, 0.6);
                    x[0] = 0.5; // the other input of a pair: not steady in its first chunk
                    return x;
                }();
                for (bool oneInput : {true, false}) {
                    BrakkAtkState a2 = s, b2 = other;
                    RefAttack q2 = q;
                    q2.s1 = v[3], q2.s2 = v[1], q2.s3 = v[2], q2.env = v[0];
                    const std::vector<double>& inB = oneInput ? level : steadyAfterOne;
                    for (int i = 0; i < n; ++i)
                        wantOn[i] = q2.step(inB[i]);
                    run(ZOFRA_brakkatkx2, n, 0.0,
                        {out.data(), &a2, level.data(), outOther.data(), &b2, inB.data()});
                    ASSERT_TRUE(same(out, want)) << "pair, first stage";
                    ASSERT_TRUE(same(outOther, wantOn)) << "pair, second stage, one input " << oneInput;
                    ASSERT_TRUE(sameBits(b2.envelope, q2.env) && sameBits(b2.ratio, q2.ratio));
                }
                for (bool second : {false, true}) {
                    BrakkTRState t = makeTransient(250.0, 0.002, 0.04, fs);
                    t.slow = v[1], t.fast = v[2];
                    RefTransient rt{t.slowCoef, t.attackCoef, t.releaseCoef, v[1], v[2], second};
                    std::vector<double> wantT(n), outT(n);
                    for (int i = 0; i < n; ++i)
                        wantT[i] = rt.step(0.6);
                    BrakkAtkState a3 = s, b3 = other;
                    run(second ? ZOFRA_brakkatktr2 : ZOFRA_brakkatktr, n, 0.0,
                        {out.data(), &a3, level.data(), outOther.data(), &b3, outT.data(), &t});
                    ASSERT_TRUE(same(out, want)) << "with the transient, first stage";
                    ASSERT_TRUE(same(outOther, wantOther)) << "with the transient, second stage";
                    ASSERT_TRUE(same(outT, wantT)) << "transient, second form " << second;
                    ASSERT_TRUE(sameBits(t.slow, rt.slow) && sameBits(t.fast, rt.fast));
                    BrakkTRState alone = makeTransient(250.0, 0.002, 0.04, fs);
                    alone.slow = v[1], alone.fast = v[2];
                    run(second ? ZOFRA_brakktr2 : ZOFRA_brakktr, n, 0.0, {outT.data(), &alone, level.data()});
                    ASSERT_TRUE(same(outT, wantT)) << "transient alone, second form " << second;
                }
            });
        }
        for (bool inverse : {false, true}) {
            // From silence with its tiny offsets (every level below the floor) and from a steady
            // level; the running values about the target of that level.
            std::vector<double> silence(n);
            for (int i = 0; i < n; ++i)
                silence[i] = (i % 3 == 0) ? 0.0 : ((i % 3 == 1) ? 1e-30 : -1e-30);
            for (const std::vector<double>* in : {const_cast<const std::vector<double>*>(&silence), &level}) {
                SCOPED_TRACE(testing::Message()
                             << "release inverse " << inverse << (in == &level ? ", level" : ", silence"));
                RefRelease base{0.01, 2.0, inverse};
                base.build(fs);
                double target = 0.0;
                ZOFRABrakkBlocksOfLevel(0).releaseTargets(&target, in->data(), 1, base.drive,
                                                          inverse ? base.k1 : base.k0, inverse);
                forEachStateNearRest(4, target, [&](const double* v) {
                    BrakkRlsState s = makeRelease(0.01, 2.0, fs, inverse), t = s;
                    s.smoother1 = v[0], s.smoother2 = v[1], s.smoother3 = v[2], s.envelope = v[3];
                    t.smoother1 = v[3], t.smoother2 = v[2], t.smoother3 = v[1], t.envelope = v[0];
                    RefRelease r = base, q = base;
                    r.s1 = v[0], r.s2 = v[1], r.s3 = v[2], r.env = v[3];
                    q.s1 = v[3], q.s2 = v[2], q.s3 = v[1], q.env = v[0];
                    std::vector<double> want(n), wantOther(n), out(n), outOther(n);
                    for (int i = 0; i < n; ++i)
                        want[i] = r.step((*in)[i]), wantOther[i] = q.step((*in)[i]);
                    BrakkRlsState a = s;
                    run(ZOFRA_brakkrls, n, 0.0, {out.data(), &a, in->data()});
                    ASSERT_TRUE(same(out, want));
                    ASSERT_TRUE(sameBits(a.smoother1, r.s1) && sameBits(a.smoother2, r.s2) &&
                                sameBits(a.smoother3, r.s3) && sameBits(a.envelope, r.env));
                    run(ZOFRA_brakkrlsx2, n, 0.0,
                        {out.data(), &s, in->data(), outOther.data(), &t, in->data()});
                    ASSERT_TRUE(same(out, want)) << "pair, first stage";
                    ASSERT_TRUE(same(outOther, wantOther)) << "pair, second stage";
                    ASSERT_TRUE(sameBits(t.envelope, q.env) && sameBits(t.smoother1, q.s1));
                });
            }
        }
        // The envelope stages of one input and of two, alone and as a pair; the hold and the
        // smoothers about the steady level.
        const std::vector<double> level2(n, 0.3);
        const double w = (1.0 - 0.6) * (1.0 - 0.6) * 6.0, w2 = (2.0 - 0.6 - 0.3 * 0.3) * 6.0;
        const double restOf[2] = {(w > 1.0 ? 1.0 : w) * 0.9999 + 0.00005,
                                  (w2 > 1.0 ? 1.0 : w2) * 0.9999 + 0.00005};
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(testing::Message() << "envelope of " << form + 1 << " inputs");
            forEachStateNearRest(5, restOf[form], [&](const double* v) {
                BrakkEnvState s = makeEnvelope(120.0, 6.0, 0.03, fs);
                s.hold = v[0], s.y1 = v[1], s.y2 = v[2], s.y3 = v[3], s.y4 = v[4];
                RefEnvelope r{6.0, s.smoothCoef, s.releaseCoef, v[0], v[1], v[2], v[3], v[4]};
                std::vector<double> want(n), out(n), outOther(n);
                for (int i = 0; i < n; ++i)
                    want[i] = r.step(form == 0 ? w : w2);
                BrakkEnvState a = s;
                if (form == 0)
                    run(ZOFRA_brakkenv, n, 0.0, {out.data(), &a, level.data()});
                else
                    run(ZOFRA_brakkenv2, n, 0.0, {out.data(), &a, level.data(), level2.data()});
                ASSERT_TRUE(same(out, want));
                ASSERT_TRUE(sameBits(a.hold, r.h) && sameBits(a.y1, r.y1) && sameBits(a.y4, r.y4));
                // In a pair, beside a stage of the other form at rest for its first sample, whose
                // input then moves.
                const int other = 1 - form;
                BrakkEnvState pair[2] = {makeEnvelope(120.0, 6.0, 0.03, fs),
                                         makeEnvelope(120.0, 6.0, 0.03, fs)};
                pair[form] = s;
                BrakkEnvState& o = pair[other];
                o.hold = o.y1 = o.y2 = o.y3 = o.y4 = restOf[other];
                RefEnvelope ro{6.0, o.smoothCoef, o.releaseCoef, o.hold, o.y1, o.y2, o.y3, o.y4};
                std::vector<double> moving(n, other == 0 ? 0.62 : 1.2),
                    wantOther(n); // levels below the limit
                moving[0] = other == 0 ? 0.6 : 0.3;
                for (int i = 0; i < n; ++i)
                    wantOther[i] = ro.step(other == 0 ? (1.0 - moving[i]) * (1.0 - moving[i]) * 6.0
                                                      : (2.0 - 0.6 - moving[i] * moving[i]) * 6.0);
                const std::vector<double>& in0 = other == 0 ? moving : level;
                const std::vector<double>& in2 = other == 1 ? moving : level2;
                run(ZOFRA_brakkenvx2, n, 0.0,
                    {form == 0 ? out.data() : outOther.data(), &pair[0], in0.data(),
                     form == 0 ? outOther.data() : out.data(), &pair[1], level.data(), in2.data()});
                ASSERT_TRUE(same(out, want)) << "pair";
                ASSERT_TRUE(same(outOther, wantOther)) << "pair, the other stage";
                ASSERT_TRUE(sameBits(pair[form].hold, r.h) && sameBits(pair[form].y4, r.y4));
            });
        }
    }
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

} // namespace test_compressor_kernels
