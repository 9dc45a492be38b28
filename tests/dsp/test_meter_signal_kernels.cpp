// Meters with peak hold, anti-denormal noise, mid/side coding, rate changes by two, the tube
// shaper and the cross-fade.

#include "dsp/KernelTestUtil.h"
#include "dsp/NoiseTestSupport.h"
#include "fft/FftEngine.h"
#include "kernels/ZOFRACompressorBlocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace test_meter_signal_kernels {

using dsptest::noise;
using kerneltest::run;

namespace {

constexpr double kPi = 3.141592653589793;

// --- Meters ---------------------------------------------------------------------------------

enum class MeterKind { Level, GainReduction, Ratio };

struct Meter {
    ZOFRAMeterState state{};
    std::vector<double> history;
    double readings[2] = {0, 0};
    MeterKind kind;

    Meter(MeterKind k, bool relative, int historyLength, int blockLength, double fs, double release = 0.3)
        : history(historyLength), kind(k) {
        // The state's padding too is zero (brace initialisation sets only its members): the
        // meters are compared byte for byte.
        std::memset(&state, 0, sizeof state);
        state.initialValue = k == MeterKind::Level ? 0.0 : 1.0;
        state.historyLength = historyLength;
        state.blockLength = blockLength;
        state.integrationTime = 0.01;
        state.releaseTime = release;
        state.referenceTime = 1.0;
        state.relative = relative;
        run(ZOFRA_meteri, 0, fs, {history.data(), &state});
    }

    // The sub kernel of the meter's kind over n samples (input 2 used by the ratio meter only).
    void feed(const double* x1, const double* x2, int n, double scale = 1.0) {
        switch (kind) {
        case MeterKind::Level:
            run(ZOFRA_metersub, n, scale, {history.data(), &state, readings, const_cast<double*>(x1)});
            break;
        case MeterKind::GainReduction:
            run(ZOFRA_metersubc, n, scale, {history.data(), &state, readings, const_cast<double*>(x1)});
            break;
        case MeterKind::Ratio:
            run(ZOFRA_metersubd, n, scale,
                {history.data(), &state, readings, const_cast<double*>(x1), const_cast<double*>(x2)});
            break;
        }
    }
};

TEST(Meter, InitialisationStartsFromTheInitialValue) {
    Meter m(MeterKind::GainReduction, false, 5, 32, 48000.0);
    EXPECT_EQ(m.state.reading, 1.0);
    EXPECT_EQ(m.state.holdValue, 1.0);
    EXPECT_EQ(m.state.countdown, 32);
    EXPECT_EQ(m.state.writeIndex, 4);
    EXPECT_EQ(m.state.lastIndex, 4);
    EXPECT_EQ(m.state.holdCount, 5);
    for (double h : m.history)
        EXPECT_EQ(h, 1.0);
    EXPECT_EQ(m.state.releaseCoef, ZOFRAOnePoleCoef((2 * kPi / 48000.0) / (0.3 * 1.3643161)));
    Meter jump(MeterKind::Level, false, 1, 1, 48000.0, 0.00005);
    EXPECT_EQ(jump.state.releaseCoef, 1.0);
}

TEST(Meter, LevelPeakIsHeldForTheWindowThenSearched) {
    const int N = 4, B = 8;
    Meter m(MeterKind::Level, false, N, B, 48000.0, 0.0);
    std::vector<double> block(B, 0.0);
    block[3] = 1.0;
    std::vector<double> results, readings;
    for (int b = 0; b < 8; ++b) {
        m.feed(block.data(), nullptr, B);
        block[3] = 0.0;
        // The history is written backwards: the entry just written sits after writeIndex.
        results.push_back(m.history[(m.state.writeIndex + 1) % N]);
        readings.push_back(m.state.reading);
    }
    EXPECT_EQ(results[0], 1.0); // instantaneous power of the single sample
    for (int b = 0; b < N; ++b)
        EXPECT_EQ(readings[b], 1.0) << b; // held for N block ends
    // Then the peak has left the window and each search finds the largest remaining result,
    // which, the follower decaying, is the oldest one.
    EXPECT_LT(results[2], results[1]);
    for (int b = N; b < 8; ++b)
        EXPECT_EQ(readings[b], results[b - N + 1]) << b;
}

TEST(Meter, GainReductionReadsTheMinimumOverTheWindow) {
    const int N = 3, B = 16;
    Meter m(MeterKind::GainReduction, false, N, B, 48000.0, 0.0);
    std::vector<double> unity(B, 1.0), dip(B, 0.5);
    m.feed(unity.data(), nullptr, B);
    m.feed(dip.data(), nullptr, B);
    const double low = m.state.reading;
    EXPECT_LE(low, 0.25);
    EXPECT_NEAR(m.readings[1], std::sqrt(low), 1e-12);
    m.feed(unity.data(), nullptr, B);
    m.feed(unity.data(), nullptr, B);
    EXPECT_EQ(m.state.reading, low); // still within N block ends
}

TEST(Meter, EqualEntriesKeepTheNewestSoTheHoldLastsLongest) {
    const int N = 4;
    Meter m(MeterKind::Level, false, N, 1, 48000.0, 0.0);
    // A hold that has just run out, and a window whose oldest and a newer entry are equal.
    m.state.holdValue = 5.0;
    m.state.holdCount = 0;
    m.history = {0.7, 0.2, 0.7, 0.1}; // written backwards from index 3: index 2 is the oldest
    const double silence = 0.0;
    m.feed(&silence, nullptr, 1);
    EXPECT_EQ(m.state.holdValue, 0.7);
    EXPECT_EQ(m.state.reading, 0.7);
    // The newer of the two (index 0, two steps after the oldest) wins, so it is held for two
    // further block ends rather than none.
    EXPECT_EQ(m.state.holdCount, 2);
}

TEST(Meter, CallSizesDoNotChangeHistoryOrReadings) {
    struct Case {
        MeterKind kind;
        bool relative;
    } cases[] = {{MeterKind::Level, false},
                 {MeterKind::GainReduction, false},
                 {MeterKind::GainReduction, true},
                 {MeterKind::Ratio, true},
                 {MeterKind::Ratio, false}};
    std::vector<double> x1 = noise(5000, 1), x2 = noise(5000, 2, 0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.relative);
        Meter whole(c.kind, c.relative, 7, 100, 44100.0);
        for (int pos = 0; pos < 5000; pos += 100)
            whole.feed(x1.data() + pos, x2.data() + pos, 100, 2.0);
        for (int step : {1, 37, 64, 512, 4096}) {
            Meter split(c.kind, c.relative, 7, 100, 44100.0);
            for (int pos = 0; pos < 5000; pos += step)
                split.feed(x1.data() + pos, x2.data() + pos, std::min(step, 5000 - pos), 2.0);
            EXPECT_EQ(std::memcmp(&split.state, &whole.state, sizeof(ZOFRAMeterState)), 0) << step;
            EXPECT_EQ(split.history, whole.history) << step;
            EXPECT_EQ(split.readings[0], whole.readings[0]) << step;
            EXPECT_EQ(split.readings[1], whole.readings[1]) << step;
        }
    }
}

// A plain meter: the per-sample rules one sample at a time, a block result every blockLength
// samples, and the reading taken as the extreme of the last N block results by looking at all of
// them (the initial value counting as held through the first N block ends). The kernels, which
// cut calls into runs and keep a hold with a countdown instead of searching, must give the same
// bits for every reading.
struct RefMeter {
    MeterKind kind;
    bool relative;
    int n, block;
    double init, power, power2, value, reference, blockExtreme, reading, ci, cr, cref;
    int inBlock = 0;
    std::vector<double> results;
    bool subtractForm = false; // the followers as y + (x - y) * c instead of weighted sums

    RefMeter(const ZOFRAMeterState& s, MeterKind k)
        : kind(k), relative(s.relative != 0), n(s.historyLength), block(s.blockLength), init(s.initialValue),
          power(init), power2(init), value(init), reference(init), blockExtreme(init), reading(init),
          ci(s.integrationCoef), cr(s.releaseCoef), cref(s.referenceCoef) {}

    double extreme(double p, double q) const {
        if (kind == MeterKind::Level) return p > q ? p : q;
        return p < q ? p : q;
    }
    void sample(double x1, double x2) {
        if (kind == MeterKind::Ratio) {
            power = power + (x1 * x1 - power) * ci;
            power2 = power2 + (x2 * x2 - power2) * ci;
            if (!relative) return;
            const double ratio = power2 != 0.0 ? power / power2 : 1.0;
            reference = reference + (ratio - reference) * cref;
            value = ratio / reference;
            blockExtreme = extreme(value, blockExtreme);
        } else {
            double v = x1 * x1;
            if (kind == MeterKind::GainReduction && relative) {
                v = x1 * x1 / reference;
                reference = subtractForm ? reference + (x1 * x1 - reference) * cref
                                         : reference * (1.0 - cref) + x1 * x1 * cref;
            }
            if (subtractForm) {
                // The textbook form: each follower moves by its coefficient times the distance, and
                // the value takes a power beyond it at once.
                power = power + (v - power) * ci;
                const bool follows = kind == MeterKind::Level ? power > value : value > power;
                value = follows ? power : value + (power - value) * cr;
            } else {
                // The followers as weighted sums; the value takes the power where the power is
                // beyond the weighted sum of the two.
                power = power * (1.0 - ci) + v * ci;
                value = extreme(value * (1.0 - cr) + power * cr, power);
            }
            blockExtreme = extreme(value, extreme(v, blockExtreme));
        }
        if (++inBlock == block) {
            inBlock = 0;
            results.push_back(blockExtreme);
            blockExtreme = value;
            const size_t j = results.size();
            double r = results[j - 1];
            for (size_t k = j > static_cast<size_t>(n) ? j - n : 0; k < j; ++k)
                r = extreme(r, results[k]);
            reading = j <= static_cast<size_t>(n) ? extreme(r, init) : r;
        }
    }
    void readings(double scale, double out[2]) const {
        if (kind == MeterKind::Ratio && !relative) {
            out[0] = out[1] = power2 != 0.0 ? std::sqrt(power / power2) : 1.0;
        } else if (kind == MeterKind::Ratio) {
            out[0] = std::sqrt(value);
            out[1] = std::sqrt(extreme(blockExtreme, reading));
        } else {
            out[0] = std::sqrt(value) * scale;
            out[1] = std::sqrt(extreme(blockExtreme, reading)) * scale;
        }
    }
};

TEST(Meter, ReadingsMatchAPlainMeterBitForBit) {
    struct Case {
        MeterKind kind;
        bool relative;
        int historyLength, blockLength;
        double release;
    } cases[] = {{MeterKind::Level, false, 5, 48, 0.3},        {MeterKind::Level, false, 1, 1, 0.0},
                 {MeterKind::Level, false, 3, 7, 0.05},        {MeterKind::GainReduction, false, 4, 32, 0.3},
                 {MeterKind::GainReduction, true, 6, 20, 0.2}, {MeterKind::GainReduction, false, 2, 5, 0.0},
                 {MeterKind::Ratio, true, 4, 25, 0.3},         {MeterKind::Ratio, false, 4, 25, 0.3}};
    // Bursts, fades and silence so that holds are taken, run out and are searched for again.
    std::vector<double> x1 = noise(6000, 61), x2 = noise(6000, 62, 0.6);
    for (size_t i = 0; i < x1.size(); ++i) {
        const double envelope = (i / 400) % 3 == 0 ? 1.0 : ((i / 400) % 3 == 1 ? 0.1 : 0.0);
        x1[i] *= envelope * (1.0 + 0.5 * std::sin(static_cast<double>(i) * 0.01));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " relative " << c.relative << " N "
                                        << c.historyLength << " B " << c.blockLength);
        Meter m(c.kind, c.relative, c.historyLength, c.blockLength, 44100.0, c.release);
        RefMeter r(m.state, c.kind);
        size_t pos = 0;
        for (int call = 0, size = 1; pos < x1.size(); ++call, size = size * 5 % 97 + 1) {
            const int n = static_cast<int>(std::min<size_t>(size, x1.size() - pos));
            m.feed(x1.data() + pos, x2.data() + pos, n, 1.5);
            for (int i = 0; i < n; ++i)
                r.sample(x1[pos + i], x2[pos + i]);
            pos += static_cast<size_t>(n);
            double expected[2];
            r.readings(1.5, expected);
            ASSERT_TRUE(std::bit_cast<uint64_t>(m.readings[0]) == std::bit_cast<uint64_t>(expected[0]) &&
                        std::bit_cast<uint64_t>(m.readings[1]) == std::bit_cast<uint64_t>(expected[1]))
                << "call " << call << " at " << pos << ": " << m.readings[1] << " expected " << expected[1];
            ASSERT_EQ(std::bit_cast<uint64_t>(m.state.reading), std::bit_cast<uint64_t>(r.reading)) << pos;
        }
    }
}

// The kernels' weighted-sum followers against the textbook form y + (x - y) * c over a table of
// signals: the readings stay within 1e-9 of the textbook readings relative to them, plus 1e-150
// (amplitude; both forms stay at about the same denormal power where a decay runs out). A sample
// that is not finite leaves the value reading of both forms not finite from then on.
TEST(Meter, WeightedSumsStayWithinTheBoundOfTheTextbookForm) {
    constexpr int kLength = 96000;
    struct Signal {
        const char* name;
        double (*at)(int i);
        int bad; // the first sample that is not finite, or -1
    } signals[] = {
        {"silence", [](int) { return 0.0; }, -1},
        {"full scale, then a second of silence", [](int i) { return i < 48000 ? (i % 2 ? 1.0 : -1.0) : 0.0; },
         -1},
        {"steps", [](int i) { return i < 20000   ? 1.0
                                     : i < 40000 ? 1e-3
                                     : i < 60000 ? 0.5
                                                 : 0.0; }, -1},
        {"denormal samples", [](int i) { return i % 3 ? 1e-160 : 4.9e-324; }, -1},
        {"a decay into denormal powers", [](int i) { return i < 1000 ? 1e-150 : 0.0; }, -1},
        {"music-like", [](int i) { return 0.7 * std::sin(i * 0.031) * std::sin(i * 0.00021); }, -1},
        {"an infinite sample",
         [](int i) { return i == 30000 ? -std::numeric_limits<double>::infinity() : 0.5; }, 30000},
        {"a NaN sample",
         [](int i) { return i == 30000 ? std::numeric_limits<double>::quiet_NaN() : std::sin(i * 0.01); },
         30000},
    };
    struct Kind {
        MeterKind kind;
        bool relative;
        double release, integration; // seconds (the editor's meters integrate over 1 ms to 1 s)
        double rate = 48000.0;       // the longest integration also at the highest rate a host runs
    } kinds[] = {
        {MeterKind::Level, false, 0.3, 0.15},         {MeterKind::Level, false, 0.0, 0.002},
        {MeterKind::Level, false, 0.3, 1.0},          {MeterKind::Level, false, 0.3, 1.0, 192000.0},
        {MeterKind::GainReduction, false, 0.2, 0.15}, {MeterKind::GainReduction, true, 0.2, 0.15},
        {MeterKind::GainReduction, true, 0.2, 1.0},   {MeterKind::GainReduction, true, 0.2, 1.0, 192000.0}};
    for (const Signal& sig : signals) {
        std::vector<double> x(kLength);
        for (int i = 0; i < kLength; ++i)
            x[size_t(i)] = sig.at(i);
        for (const Kind& k : kinds) {
            SCOPED_TRACE(testing::Message()
                         << sig.name << ", kind " << static_cast<int>(k.kind) << " relative " << k.relative
                         << " release " << k.release << " integration " << k.integration << " at " << k.rate);
            Meter m(k.kind, k.relative, 30, 1600, k.rate, k.release);
            m.state.integrationTime = k.integration;
            run(ZOFRA_meteri, 0, k.rate, {m.history.data(), &m.state});
            RefMeter textbook(m.state, k.kind);
            textbook.subtractForm = true;
            double worst = 0.0;
            for (int pos = 0; pos < kLength; pos += 64) {
                m.feed(x.data() + pos, nullptr, 64, 1.0);
                for (int i = pos; i < pos + 64; ++i)
                    textbook.sample(x[size_t(i)], 0.0);
                double expected[2];
                textbook.readings(1.0, expected);
                for (int j = 0; j < 2; ++j) {
                    if (sig.bad >= 0 && pos + 64 > sig.bad) {
                        // The value reading; the held peak may pass over a NaN (which loses every
                        // comparison) in either form.
                        if (j == 0)
                            ASSERT_FALSE(std::isfinite(m.readings[0]) || std::isfinite(expected[0]))
                                << pos << ": " << m.readings[0] << " against " << expected[0];
                        continue;
                    }
                    const double d = std::fabs(m.readings[j] - expected[j]);
                    ASSERT_LE(d, 1e-9 * std::fabs(expected[j]) + 1e-150)
                        << "at " << pos << ": " << m.readings[j] << " against " << expected[j];
                    if (expected[j] > 1e-140) worst = std::max(worst, d / expected[j]);
                }
            }
            RecordProperty(std::string(sig.name) + " " + std::to_string(static_cast<int>(k.kind)) +
                               (k.relative ? "r " : " ") + testing::PrintToString(k.integration),
                           testing::PrintToString(worst));
        }
    }
}

// Forces a processor level for the block passes for the length of a scope.
struct ForcedLevel {
    explicit ForcedLevel(int level) { ZOFRABrakkBlocksUseLevel(level); }
    ~ForcedLevel() { ZOFRABrakkBlocksUseLevel(-1); }
};

// Two level meters in one paired call give the bits of two single calls: different inputs and
// settings, block ends out of step (different block lengths, or the second meter started some
// samples ahead), calls of many sizes, every third one ending with readings. A pair that names
// one meter twice runs the two in turn, as two calls on that meter would.
TEST(Meter, PairedCallMatchesTwoSingleMeters) {
    struct Case {
        const char* name;
        int historyA, blockA;
        double releaseA;
        int historyB, blockB;
        double releaseB;
        int lead; // samples the second meter measures alone first
        bool oneMeter;
    } cases[] = {{"block lengths 48 and 7", 5, 48, 0.3, 3, 7, 0.05, 0, false},
                 {"same settings", 4, 32, 0.3, 4, 32, 0.3, 0, false},
                 {"same settings, second ahead", 4, 32, 0.3, 4, 32, 0.3, 13, false},
                 {"blocks of one sample", 1, 1, 0.0, 6, 20, 0.2, 3, false},
                 {"one meter twice", 3, 25, 0.1, 3, 25, 0.1, 0, true}};
    std::vector<double> xa = noise(6000, 71), xb = noise(6000, 72, 0.4);
    for (size_t i = 0; i < xa.size(); ++i)
        xa[i] *= (i / 300) % 3 == 0 ? 1.0 : ((i / 300) % 3 == 1 ? 0.05 : 0.0);
    const auto same = [](const Meter& p, const Meter& q) {
        return std::memcmp(&p.state, &q.state, sizeof p.state) == 0 &&
               std::memcmp(p.history.data(), q.history.data(), p.history.size() * sizeof(double)) == 0;
    };
    for (const int level : kerneltest::processorLevels())
        for (const Case& c : cases) {
            for (int cut : {0, 1, 64, 1000}) { // 0: sizes 1, 6, 31, 59, ... up to 97
                SCOPED_TRACE(testing::Message() << c.name << ", cut " << cut << ", level " << level);
                const ForcedLevel forced(level);
                Meter a(MeterKind::Level, false, c.historyA, c.blockA, 44100.0, c.releaseA);
                Meter b(MeterKind::Level, false, c.historyB, c.blockB, 44100.0, c.releaseB);
                Meter& singleB = c.oneMeter ? a : b;
                Meter pa = a, pb = b;
                Meter& pairedB = c.oneMeter ? pa : pb;
                if (c.lead > 0) {
                    run(ZOFRA_meter, c.lead, 0.0, {singleB.history.data(), &singleB.state, xb.data()});
                    run(ZOFRA_meter, c.lead, 0.0, {pairedB.history.data(), &pairedB.state, xb.data()});
                }
                size_t pos = 0;
                for (int call = 0, size = 1; pos < xa.size(); ++call, size = size * 5 % 97 + 1) {
                    const int n = static_cast<int>(std::min<size_t>(cut > 0 ? cut : size, xa.size() - pos));
                    const double *inA = xa.data() + pos, *inB = xb.data() + pos;
                    const bool reading = call % 3 == 2;
                    double readings[4] = {-1, -1, -1, -1};
                    if (reading) {
                        a.feed(inA, nullptr, n, 1.5);
                        std::memcpy(readings, a.readings, sizeof a.readings);
                        singleB.feed(inB, nullptr, n, 1.5);
                        std::memcpy(readings + 2, singleB.readings, sizeof singleB.readings);
                    } else {
                        run(ZOFRA_meter, n, 0.0, {a.history.data(), &a.state, inA});
                        run(ZOFRA_meter, n, 0.0, {singleB.history.data(), &singleB.state, inB});
                    }
                    double paired[4] = {-1, -1, -1, -1};
                    run(reading ? ZOFRA_metersub2 : ZOFRA_meter2, n, 1.5,
                        {pa.history.data(), &pa.state, inA, pairedB.history.data(), &pairedB.state, inB,
                         paired});
                    pos += static_cast<size_t>(n);
                    ASSERT_TRUE(same(a, pa) && same(b, pb)) << "call " << call << " at " << pos;
                    ASSERT_EQ(std::memcmp(readings, paired, sizeof readings), 0)
                        << "call " << call << " at " << pos;
                }
            }
        }
}

// Feeds `single` meters with calls of their own and copies of them through `group` (histories,
// states, inputs, the call's samples, readings or null) over the same calls of odd sizes, readings
// at every third call, and expects the same states, histories and readings bit for bit.
template <class Group>
void expectGroupMatchesSingleMeters(std::vector<Meter> single, const std::vector<double>* x,
                                    const double* gains, Group group) {
    const int count = static_cast<int>(single.size());
    std::vector<Meter> grouped = single;
    double* h[4];
    ZOFRAMeterState* st[4];
    for (int k = 0; k < count; ++k) {
        h[k] = grouped[size_t(k)].history.data();
        st[k] = &grouped[size_t(k)].state;
    }
    size_t pos = 0;
    for (int call = 0, size = 1; pos < x[0].size(); ++call, size = size * 5 % 97 + 1) {
        const int n = static_cast<int>(std::min<size_t>(size, x[0].size() - pos));
        const bool reading = call % 3 == 2;
        const double* in[4];
        double expected[8], got[8];
        for (int k = 0; k < count; ++k) {
            in[k] = x[k].data() + pos;
            Meter& m = single[size_t(k)];
            if (reading) {
                m.feed(in[k], nullptr, n, gains[k]);
                std::memcpy(expected + 2 * k, m.readings, sizeof m.readings);
            } else {
                run(m.kind == MeterKind::Level ? ZOFRA_meter : ZOFRA_meterc, n, 0.0,
                    {m.history.data(), &m.state, in[k]});
            }
        }
        ASSERT_TRUE(ZOFRAMeterLevelsApart(h, st, in, count, n));
        group(h, st, in, n, reading ? got : nullptr);
        pos += static_cast<size_t>(n);
        for (int k = 0; k < count; ++k) {
            const Meter &p = single[size_t(k)], &q = grouped[size_t(k)];
            ASSERT_TRUE(std::memcmp(&p.state, &q.state, sizeof p.state) == 0 &&
                        std::memcmp(p.history.data(), q.history.data(), p.history.size() * sizeof(double)) ==
                            0)
                << "meter " << k << ", call " << call;
            if (reading) ASSERT_EQ(std::memcmp(expected + 2 * k, got + 2 * k, 2 * sizeof(double)), 0) << k;
        }
    }
}

// Up to four level meters in one loop give the bits of single calls, with block ends out of step
// and readings at every third call, at every processor level (one meter in each lane of a vector
// at the AVX level); meters that share memory are found not apart.
TEST(Meter, GroupOfLevelMetersMatchesSingleMeters) {
    const int history[4] = {5, 3, 4, 1}, block[4] = {48, 7, 32, 1};
    const double release[4] = {0.3, 0.05, 0.2, 0.0}, gains[4] = {1.5, 1.5, 0.5, 0.5};
    std::vector<double> x[4] = {noise(3000, 81), noise(3000, 82, 0.4), noise(3000, 83), noise(3000, 84, 0.1)};
    for (size_t i = 0; i < x[0].size(); ++i)
        x[0][i] *= (i / 300) % 3 == 0 ? 1.0 : 0.0;
    for (const int level : kerneltest::processorLevels())
        for (int count = 1; count <= 4; ++count) {
            SCOPED_TRACE(testing::Message() << count << " meters, level " << level);
            const ForcedLevel forced(level);
            std::vector<Meter> single;
            for (int k = 0; k < count; ++k)
                single.emplace_back(MeterKind::Level, false, history[k], block[k], 44100.0, release[k]);
            expectGroupMatchesSingleMeters(
                single, x, gains,
                [&](double** h, ZOFRAMeterState** st, const double** in, int n, double* readings) {
                    ZOFRAMeterLevels(h, st, in, count, n, gains, readings);
                });
        }
    // One state named twice, and a history that is another meter's input.
    Meter a(MeterKind::Level, false, 4, 8, 44100.0, 0.3), b = a;
    double* h[2] = {a.history.data(), b.history.data()};
    ZOFRAMeterState* twice[2] = {&a.state, &a.state};
    const double* in[2] = {x[0].data(), x[1].data()};
    EXPECT_FALSE(ZOFRAMeterLevelsApart(h, twice, in, 2, 16));
    ZOFRAMeterState* st[2] = {&a.state, &b.state};
    const double* readsHistory[2] = {x[0].data(), a.history.data()};
    EXPECT_FALSE(ZOFRAMeterLevelsApart(h, st, readsHistory, 2, 4));
    EXPECT_TRUE(ZOFRAMeterLevelsApart(h, st, in, 2, 16));
}

// Two level meters and a gain-reduction meter (relative or not) in one loop give the bits of their
// single calls, with block ends out of step and readings at every third call, at every processor
// level.
TEST(Meter, LevelsAndReductionInOneLoopMatchSingleMeters) {
    std::vector<double> x[3] = {noise(3000, 91), noise(3000, 92, 0.4), noise(3000, 93, 0.5)};
    for (size_t i = 0; i < x[2].size(); ++i)
        x[2][i] = 1.0 - std::fabs(x[2][i]) * ((i / 250) % 2 == 0 ? 1.0 : 0.1); // a gain signal
    const double gains[3] = {1.5, 0.7, 2.0};
    for (const int level : kerneltest::processorLevels())
        for (const bool relative : {false, true}) {
            SCOPED_TRACE(testing::Message() << "relative " << relative << ", level " << level);
            const ForcedLevel forced(level);
            expectGroupMatchesSingleMeters(
                {Meter(MeterKind::Level, false, 5, 48, 48000.0, 0.3),
                 Meter(MeterKind::Level, false, 3, 7, 48000.0, 0.0),
                 Meter(MeterKind::GainReduction, relative, 4, 32, 48000.0, 0.2)},
                x, gains, [&](double** h, ZOFRAMeterState** st, const double** in, int n, double* readings) {
                    ZOFRAMeterLevelsAndReduction(h, st, in, n, gains, readings);
                });
        }
}

TEST(Meter, PowerRatioWithSilentSecondInputReadsOne) {
    Meter m(MeterKind::Ratio, false, 3, 16, 48000.0);
    std::vector<double> x1 = noise(64, 3), silent(64, 0.0);
    m.state.power2 = 0.0;
    // Input 2 silent from a zero power: the ratio is taken as 1.
    m.feed(x1.data(), silent.data(), 64);
    EXPECT_EQ(m.readings[0], 1.0);
    EXPECT_EQ(m.readings[1], 1.0);
}

// A relative gain-reduction meter whose reference is zero (started from 0, or decayed to 0 in
// silence) reads no reduction instead of dividing by zero.
TEST(Meter, RelativeGainReductionWithZeroReferenceStaysFinite) {
    Meter m(MeterKind::GainReduction, true, 4, 32, 48000.0);
    m.state.reference = 0.0;
    std::vector<double> x = noise(256, 4);
    m.feed(x.data(), nullptr, 256);
    EXPECT_TRUE(std::isfinite(m.readings[0]));
    EXPECT_TRUE(std::isfinite(m.readings[1]));
    for (double h : m.history)
        EXPECT_TRUE(std::isfinite(h));
}

TEST(Meter, FiniteForSilenceAndFullScaleNoise) {
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        for (MeterKind kind : {MeterKind::Level, MeterKind::GainReduction, MeterKind::Ratio}) {
            for (bool relative : {false, true}) {
                for (bool silent : {true, false}) {
                    Meter m(kind, relative, 8, 64, fs);
                    std::vector<double> x = silent ? std::vector<double>(4096, 0.0) : noise(4096, 5);
                    std::vector<double> y = silent ? std::vector<double>(4096, 0.0) : noise(4096, 6);
                    m.feed(x.data(), y.data(), 4096, 1.0);
                    EXPECT_TRUE(std::isfinite(m.readings[0]) && std::isfinite(m.readings[1]))
                        << fs << " " << static_cast<int>(kind) << relative << silent;
                }
            }
        }
    }
}

// --- Anti-denormal noise --------------------------------------------------------------------

TEST(DenormalNoise, EverySampleMovesByTheNoiseWithBothSigns) {
    std::vector<double> in = noise(512, 8), out(512);
    ZOFRANoiseState state{12345u};
    run(ZOFRA_denorm, 512, 0.0, {out.data(), &state, in.data()});
    int up = 0, down = 0;
    uint32_t seed = 12345u;
    for (int i = 0; i < 512; ++i) {
        seed = seed * 30013u + 30011u;
        EXPECT_NE(out[i], in[i]);
        const double moved = out[i] - in[i];
        EXPECT_NEAR(std::fabs(moved), 1e-11, 1e-15);
        (moved > 0 ? up : down)++;
        EXPECT_EQ(moved > 0, (seed & 0x800000u) != 0);
        EXPECT_EQ(std::bit_cast<uint64_t>(out[i]),
                  std::bit_cast<uint64_t>((in[i] - 1e-11) +
                                          static_cast<double>(seed & 0x800000u) * 2.38418579101563e-18));
    }
    EXPECT_EQ(state.seed, seed);
    EXPECT_GT(up, 100);
    EXPECT_GT(down, 100);

    ZOFRANoiseState alone{99u};
    run(ZOFRA_denormn, 512, 0.0, {out.data(), &alone});
    seed = 99u;
    for (double v : out) {
        EXPECT_NEAR(std::fabs(v), 1e-11, 1e-26);
        seed = seed * 30013u + 30011u;
        EXPECT_EQ(v, static_cast<double>((seed & 0xFFFFFFu) >> 23) * 2e-11 - 1e-11);
    }
    EXPECT_EQ(alone.seed, seed);
}

TEST(DenormalNoise, NonFiniteInputLeavesAsTheNoiseAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> in = noise(64, 15), zeroed = in, out(64), expect(64);
    for (int i : {0, 7, 8, 63}) {
        in[size_t(i)] = i == 7 ? inf : i == 8 ? -inf : nan;
        zeroed[size_t(i)] = 0.0;
    }
    ZOFRANoiseState a{777u}, b{777u};
    run(ZOFRA_denorm, 64, 0.0, {out.data(), &a, in.data()});
    run(ZOFRA_denorm, 64, 0.0, {expect.data(), &b, zeroed.data()});
    EXPECT_EQ(out, expect); // the bad samples give +-1e-11, the others are untouched
    EXPECT_EQ(a.seed, b.seed);
}

// Any cut of the block, in place or not, with bad samples anywhere: the plain per-sample form, at
// the baseline level and at the AVX level (eight samples a step where the processor has AVX2).
class DenormalNoiseLevels : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        selectProcessorLevel();
        if (GetParam() == 5 && fftProcessorLevel() != 5) GTEST_SKIP() << "no AVX here";
        ZOFRABrakkBlocksUseLevel(GetParam());
    }
    void TearDown() override { ZOFRABrakkBlocksUseLevel(-1); }
};

TEST_P(DenormalNoiseLevels, BlockCutsAndInPlaceFollowThePlainForm) {
    std::vector<double> in = noise(700, 16);
    for (size_t i : {0u, 5u, 6u, 333u, 699u})
        in[i] = i == 5 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    in[100] = std::numeric_limits<double>::max(); // finite extremes: no false alarm, no change
    in[101] = -std::numeric_limits<double>::max();
    std::vector<double> expect(in.size());
    uint32_t seed = 4242u;
    for (size_t i = 0; i < in.size(); ++i) {
        seed = seed * 30013u + 30011u;
        expect[i] = ((std::isfinite(in[i]) ? in[i] : 0.0) - 1e-11) +
                    static_cast<double>(seed & 0x800000u) * 2.38418579101563e-18;
    }
    for (bool inPlace : {false, true}) {
        for (int cut : {1, 3, 4, 7, 12, 15, 64, 700}) {
            ZOFRANoiseState state{4242u};
            std::vector<double> out(in.size()), work = in;
            for (int pos = 0; pos < 700; pos += cut) {
                const int n = std::min(cut, 700 - pos);
                double* target = inPlace ? work.data() + pos : out.data() + pos;
                run(ZOFRA_denorm, n, 0.0, {target, &state, work.data() + pos});
            }
            const std::vector<double>& got = inPlace ? work : out;
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(expect[i]))
                    << cut << " " << inPlace << " " << i;
            EXPECT_EQ(state.seed, seed);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, DenormalNoiseLevels, ::testing::Values(0, 5));

// --- Mid/side and rate changes --------------------------------------------------------------

TEST(MidSide, RoundTripAndLeftOnly) {
    std::vector<double> l = noise(300, 9), r = noise(300, 10), m(300), s(300), l2(300), r2(300);
    run(ZOFRA_msenc, 300, 0.0, {m.data(), s.data(), l.data(), r.data()});
    run(ZOFRA_msdec, 300, 0.0, {l2.data(), r2.data(), m.data(), s.data()});
    for (int i = 0; i < 300; ++i) {
        EXPECT_NEAR(l2[i], l[i], 4e-16);
        EXPECT_NEAR(r2[i], r[i], 4e-16);
        const double side = (r[i] - l[i]) * -0.5, mid = r[i] + side;
        EXPECT_EQ(std::bit_cast<uint64_t>(m[i]), std::bit_cast<uint64_t>(mid));
        EXPECT_EQ(std::bit_cast<uint64_t>(s[i]), std::bit_cast<uint64_t>(side));
        EXPECT_EQ(std::bit_cast<uint64_t>(l2[i]), std::bit_cast<uint64_t>(mid + side));
        EXPECT_EQ(std::bit_cast<uint64_t>(r2[i]), std::bit_cast<uint64_t>(mid - side));
    }
    double left[1] = {0.8}, right[1] = {0.0}, mid[1], side[1];
    run(ZOFRA_msenc, 1, 0.0, {mid, side, left, right});
    EXPECT_EQ(mid[0], 0.4);
    EXPECT_EQ(side[0], 0.4);
    // In place: outputs over the inputs.
    double a[2] = {0.3, -0.1}, b[2] = {0.7, 0.2};
    run(ZOFRA_msenc, 2, 0.0, {a, b, a, b});
    run(ZOFRA_msdec, 2, 0.0, {a, b, a, b});
    EXPECT_NEAR(a[0], 0.3, 1e-16);
    EXPECT_NEAR(b[1], 0.2, 1e-16);
}

TEST(RateByTwo, ZeroStuffingAndDecimation) {
    // The paired moves, and the four-wide ones of processor level 5 where the machine has it, on
    // lengths around their steps.
    for (int level : kerneltest::processorLevels()) {
        ZOFRABrakkBlocksUseLevel(level);
        for (int n : {1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 33, 36, 37}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << n << " samples");
            std::vector<double> in = noise(n, 11);
            std::vector<double> up(size_t(2 * n + 4), 42.0);
            run(ZOFRA_interp2, n, 0.0, {up.data() + 2, in.data()});
            EXPECT_EQ(up[0], 42.0);
            EXPECT_EQ(up[1], 42.0);
            EXPECT_EQ(up[size_t(2 * n + 2)], 42.0);
            EXPECT_EQ(up[size_t(2 * n + 3)], 42.0);
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(up[size_t(2 + 2 * k)], in[size_t(k)] + in[size_t(k)]);
                EXPECT_TRUE(std::bit_cast<uint64_t>(up[size_t(3 + 2 * k)]) == 0);
            }
            // The decimations take 2n - 1 inputs (the shifted one starts a sample later); the
            // last one of the buffer, up[2n + 1], is not theirs and is made non-finite.
            up[size_t(2 * n + 1)] = std::numeric_limits<double>::quiet_NaN();
            std::vector<double> even(size_t(n), 7.0), odd(size_t(n), 7.0);
            run(ZOFRA_decim2, n, 0.0, {even.data(), up.data() + 2});
            run(ZOFRA_decim2s, n - 1, 0.0, {odd.data(), up.data() + 2});
            for (int k = 0; k < n; ++k)
                EXPECT_EQ(even[size_t(k)], 2.0 * in[size_t(k)]);
            for (int k = 0; k + 1 < n; ++k)
                EXPECT_TRUE(std::bit_cast<uint64_t>(odd[size_t(k)]) == 0);
            EXPECT_EQ(odd[size_t(n - 1)], 7.0);
            // In place, the decimation takes each output's input before writing over it.
            std::vector<double> inPlace(up.begin() + 2, up.begin() + 2 * n + 1);
            run(ZOFRA_decim2, n, 0.0, {inPlace.data(), inPlace.data()});
            EXPECT_EQ(std::vector<double>(inPlace.begin(), inPlace.begin() + n), even);
        }
        ZOFRABrakkBlocksUseLevel(-1);
    }
}

// --- Tube shaper ----------------------------------------------------------------------------

ZOFRATubeState makeTube(double drive, double curvature, double bias, double level, double fs) {
    ZOFRATubeState s{};
    s.cutoff = 20.0;
    s.bias = bias;
    s.curvature = curvature;
    s.drive = drive;
    s.level = level;
    run(ZOFRA_tubeampi, 0, fs, {&s});
    return s;
}

std::vector<double> sine(double hz, double fs, size_t n, double amplitude = 1.0) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / fs);
    return x;
}

// A shaper initialised with the cutoff, bias, curvature and drive of one before takes that one's
// calibration instead of running the tones again, and its state is bit for bit the state a fresh
// calibration gives, whatever its level and rate; other settings are calibrated on their own.
TEST(TubeShaper, SameSettingsTakeTheKeptCalibrationBitForBit) {
    struct Case {
        double drive, curvature, bias, level, fs;
    };
    const Case cases[] = {{2.0, 0.8, 0.0, 1.0, 44100.0}, {2.0, 0.8, 0.0, 0.25, 96000.0},
                          {2.0, 0.8, 0.5, 1.0, 44100.0}, {3.0, 0.8, 0.0, 1.0, 44100.0},
                          {0.0, 0.1, 1.0, 1.0, 48000.0}, {std::nan(""), 0.1, 1.0, 1.0, 48000.0}};
    std::vector<ZOFRATubeState> fresh;
    for (const Case& c : cases) {
        ZOFRATubeForgetKeptCalibrations();
        const uint64_t before = ZOFRATubeCalibrationsRun();
        fresh.push_back(makeTube(c.drive, c.curvature, c.bias, c.level, c.fs));
        EXPECT_EQ(ZOFRATubeCalibrationsRun() - before, 1u);
    }
    ZOFRATubeForgetKeptCalibrations();
    const uint64_t start = ZOFRATubeCalibrationsRun();
    for (int round = 0; round < 3; round++) {
        for (size_t i = 0; i < std::size(cases); i++) {
            const Case& c = cases[i];
            const ZOFRATubeState s = makeTube(c.drive, c.curvature, c.bias, c.level, c.fs);
            EXPECT_EQ(std::memcmp(&s, &fresh[i], sizeof s), 0) << "case " << i << " round " << round;
        }
    }
    // Cases 0 and 1 differ only in level and rate: one calibration for both, and none after the
    // first round.
    EXPECT_EQ(ZOFRATubeCalibrationsRun() - start, std::size(cases) - 1);
    EXPECT_NE(fresh[0].outGain, fresh[1].outGain);
    EXPECT_EQ(fresh[4].outGain, 0.0); // drive 0 stays silent

    // Calibrations kept ahead from the four settings alone (as resume keeps them) give the shapers
    // the same state, and the shapers calibrate nothing more.
    ZOFRATubeForgetKeptCalibrations();
    for (const Case& c : cases) {
        ZOFRATubeState settings{};
        settings.cutoff = 20.0;
        settings.bias = c.bias;
        settings.curvature = c.curvature;
        settings.drive = c.drive;
        ZOFRATubeKeepCalibration(settings);
    }
    ZOFRATubeState kept[8];
    EXPECT_EQ(ZOFRATubeKeptCalibrations(kept, 8), int32_t(std::size(cases) - 1));
    const uint64_t ahead = ZOFRATubeCalibrationsRun();
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        const ZOFRATubeState s = makeTube(c.drive, c.curvature, c.bias, c.level, c.fs);
        EXPECT_EQ(std::memcmp(&s, &fresh[i], sizeof s), 0) << "case " << i << " kept ahead";
    }
    EXPECT_EQ(ZOFRATubeCalibrationsRun(), ahead);
}

// Two threads (the audio threads of two instances) set up shapers with the same settings at once:
// every shaper gets the state its own calibration gives, whichever thread kept it.
TEST(TubeShaperThreads, TwoThreadsCalibrateTheSameSettingsAtOnce) {
    ZOFRATubeForgetKeptCalibrations();
    std::vector<ZOFRATubeState> want;
    for (int i = 0; i < 8; i++)
        want.push_back(makeTube(1.0 + 0.25 * i, 0.1 * i, 0.5, 1.0, 48000.0));
    ZOFRATubeForgetKeptCalibrations();
    std::atomic<int> wrong{0};
    auto setUp = [&](int first) {
        for (int round = 0; round < 20; round++)
            for (size_t i = 0; i < want.size(); i++) {
                const ZOFRATubeState& w = want[(i + size_t(first)) % want.size()];
                const ZOFRATubeState s = makeTube(w.drive, w.curvature, w.bias, w.level, 48000.0);
                if (std::memcmp(&s, &w, sizeof s) != 0) wrong++;
            }
    };
    std::thread a(setUp, 0), b(setUp, 3);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TubeShaper, LinearSettingsAreAPureGainCalibratedToTheLevel) {
    ZOFRATubeState s = makeTube(3.0, 0.0, 0.0, 0.5, 48000.0);
    std::vector<double> in = sine(1000.0, 48000.0, 4800), out(4800);
    run(ZOFRA_tubeamp, 4800, 0.0, {out.data(), &s, in.data()});
    double peak = 0.0;
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i], (3.0 * in[i]) * s.outGain);
        peak = std::max(peak, std::fabs(out[i]));
    }
    EXPECT_NEAR(peak, 0.5, 0.5 * 0.02); // a unit sine leaves at the set level
}

TEST(TubeShaper, SaturatesOddlyAndStaysCalibrated) {
    ZOFRATubeState s = makeTube(2.0, 0.8, 0.0, 1.0, 44100.0);
    double in[2] = {0.3, -0.3}, out[2];
    run(ZOFRA_tubeamp, 2, 0.0, {out, &s, in});
    EXPECT_NEAR(out[0], -out[1], 1e-12);
    const double d = 0.6, c2 = 0.64;
    EXPECT_NEAR(out[0], (d + c2 * d * (1 - d)) * s.outGain, 1e-12);
    run(ZOFRA_tubeampc, 0, 0.0, {&s});
    EXPECT_EQ(s.envelope, 0.0);
    EXPECT_EQ(s.drive, 2.0);
}

TEST(TubeShaper, FiniteForSilenceNoiseAndZeroDrive) {
    for (double fs : {44100.0, 48000.0, 96000.0}) {
        for (double drive : {0.0, 1.0, 300.0}) {
            ZOFRATubeState s = makeTube(drive, 1.0, 0.5, 1.0, fs);
            EXPECT_TRUE(std::isfinite(s.outGain)) << drive;
            std::vector<double> x = noise(2048, 12), out(2048);
            x.resize(4096, 0.0);
            out.resize(4096);
            run(ZOFRA_tubeamp, 4096, 0.0, {out.data(), &s, x.data()});
            for (double v : out)
                ASSERT_TRUE(std::isfinite(v)) << fs << " " << drive;
            if (drive == 0.0) {
                for (double v : out)
                    ASSERT_EQ(v, 0.0);
            }
        }
    }
}

// The shaper and its calibration written out plainly; kernel and reference must agree bit for bit.
struct RefTube {
    double cutoff, bias, c, drive, level;
    double negCurvSq = 0, quarterCurvSq = 0, outGain = 0, envCoef = 0, envelope = 0;

    static double coef(double w) {
        const double y = 2.0 - std::cos(w);
        return (1.0 - y) + std::sqrt(y * y - 1.0);
    }
    double shape(double d) const {
        if (d >= 0.0) return (quarterCurvSq + d) + negCurvSq * (d - 0.5) * (d - 0.5);
        return (d - quarterCurvSq) - negCurvSq * (-0.5 - d) * (-0.5 - d);
    }
    void init(double fs) {
        const double cal = coef(2.0 * kPi * cutoff / 44100.0);
        negCurvSq = 0.0 - c * c;
        quarterCurvSq = (0.0 - negCurvSq) * 0.25;
        double a = 0.0;
        const double w[2] = {0.07123792865282977, 0.2849517146113191};
        const int len[2] = {88, 22};
        for (int t = 0; t < 2; ++t) {
            double y = std::sin(0.0), prev = std::sin(-w[t]), e = 0.0, pos = 0.0, neg = 0.0;
            int np = 0, nn = 0;
            for (int i = 0; i < len[t]; ++i) {
                double d = y * drive;
                e = e + (d * d - e) * cal;
                d = d + bias * e;
                const double v = shape(d);
                if (v >= 0.0) {
                    pos += v * v;
                    ++np;
                } else {
                    neg += v * v;
                    ++nn;
                }
                const double next = 2.0 * std::cos(w[t]) * y - prev;
                prev = y;
                y = next;
            }
            if (np > 0) a += std::sqrt(pos / np);
            if (nn > 0) a += std::sqrt(neg / nn);
        }
        outGain = (2.8284 / a) * level;
        envCoef = coef(2.0 * kPi * cutoff / fs);
    }
    double step(double x) {
        double d = drive * x;
        envelope = envelope + (d * d - envelope) * envCoef;
        d = d + bias * envelope;
        return shape(d) * outGain;
    }
};

TEST(TubeShaper, MatchesAPlainShaperBitForBit) {
    const double settings[][4] = {{2.0, 0.8, 0.0, 1.0}, {4.0, 0.7, 0.3, 0.5}, {0.5, 1.0, -0.4, 2.0}};
    // The paired shaping, and the four-wide one of processor level 5 where the machine has it.
    for (int level : kerneltest::processorLevels()) {
        ZOFRABrakkBlocksUseLevel(level);
        for (double fs : {44100.0, 48000.0, 96000.0}) {
            for (const auto& p : settings) {
                SCOPED_TRACE(testing::Message() << fs << " drive " << p[0]);
                ZOFRATubeState s = makeTube(p[0], p[1], p[2], p[3], fs);
                RefTube r{20.0, p[2], p[1], p[0], p[3]};
                r.init(fs);
                ASSERT_EQ(std::bit_cast<uint64_t>(s.outGain), std::bit_cast<uint64_t>(r.outGain));
                ASSERT_EQ(std::bit_cast<uint64_t>(s.envCoef), std::bit_cast<uint64_t>(r.envCoef));
                EXPECT_EQ(s.negCurvSq, r.negCurvSq);
                EXPECT_EQ(s.quarterCurvSq, r.quarterCurvSq);
                std::vector<double> x = noise(1500, 14, 1.2), out(1500);
                run(ZOFRA_tubeamp, 1500, 0.0, {out.data(), &s, x.data()});
                for (size_t i = 0; i < x.size(); ++i)
                    ASSERT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(r.step(x[i])))
                        << "level " << level << " sample " << i;
            }
        }
        ZOFRABrakkBlocksUseLevel(-1);
    }
    // Linear settings: four half-wave RMS values of drive * 0.7071 add up to about 2.8284 * drive,
    // so the output gain is about level / drive.
    ZOFRATubeState lin = makeTube(3.0, 0.0, 0.0, 0.5, 48000.0);
    EXPECT_NEAR(lin.outGain * 3.0, 0.5, 0.5 * 0.02);
}

// Bad samples enter as 0, and an envelope that overflowed (a huge input squared) gives what the
// plain form gives until the block ends, then starts again from rest: bit for bit, in place too.
TEST(TubeShaper, BadSamplesAndOverflowMatchThePlainShaper) {
    std::vector<double> x = noise(1200, 17, 0.9);
    x[7] = std::numeric_limits<double>::quiet_NaN();
    x[300] = -std::numeric_limits<double>::infinity();
    x[700] = 1e200; // the second block of 600 overflows from here to its end
    for (bool inPlace : {false, true}) {
        ZOFRATubeState s = makeTube(4.0, 0.7, 0.3, 1.0, 48000.0);
        RefTube r{20.0, 0.3, 0.7, 4.0, 1.0};
        r.init(48000.0);
        std::vector<double> out(x.size()), work = x;
        for (int pos = 0; pos < 1200; pos += 600) {
            double* target = inPlace ? work.data() + pos : out.data() + pos;
            run(ZOFRA_tubeamp, 600, 0.0, {target, &s, work.data() + pos});
            if (!std::isfinite(r.envelope)) r.envelope = 0.0;
            for (size_t i = size_t(pos); i < size_t(pos) + 600; ++i) {
                const double expect = r.step(std::isfinite(x[i]) ? x[i] : 0.0);
                const double got = inPlace ? work[i] : out[i];
                if (std::isnan(expect)) {
                    ASSERT_TRUE(std::isnan(got)) << i;
                    continue;
                }
                ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expect))
                    << inPlace << " " << i;
            }
        }
        EXPECT_FALSE(std::isfinite(s.envelope));
        std::vector<double> after = noise(40, 18), y(40);
        run(ZOFRA_tubeamp, 40, 0.0, {y.data(), &s, after.data()});
        r.envelope = 0.0;
        for (size_t i = 0; i < after.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint64_t>(y[i]), std::bit_cast<uint64_t>(r.step(after[i]))) << i;
    }
}

// Two channels in one paired call give the bits of two single calls: different settings, a bad
// sample and an overflowing one in either channel, pieces of any size, and one channel's output
// written over the other's input (which runs them one after the other, as two calls would).
TEST(TubeShaper, PairedCallMatchesTwoSingleCalls) {
    std::vector<double> x0 = sine(150.0, 48000.0, 1500, 0.8), x1 = sine(2300.0, 48000.0, 1500, 0.3);
    x0[11] = std::numeric_limits<double>::quiet_NaN();
    x1[700] = 1e200; // its square overflows the envelope
    for (bool overOther : {false, true}) {
        for (int cut : {1500, 7, 256, 600}) {
            ZOFRATubeState a = makeTube(4.0, 0.3, 0.5, 1.0, 48000.0),
                           b = makeTube(1.5, 0.1, -0.2, 0.7, 48000.0);
            ZOFRATubeState pa = a, pb = b;
            std::vector<double> s1 = x1, so0(1500), so1(1500), p1 = x1, po0(1500), po1(1500);
            for (int pos = 0; pos < 1500; pos += cut) {
                const int n = std::min(cut, 1500 - pos);
                double* t0 = overOther ? s1.data() + pos : so0.data() + pos;
                run(ZOFRA_tubeamp, n, 0.0, {t0, &a, x0.data() + pos});
                run(ZOFRA_tubeamp, n, 0.0, {so1.data() + pos, &b, s1.data() + pos});
                double* u0 = overOther ? p1.data() + pos : po0.data() + pos;
                run(ZOFRA_tubeampx2, n, 0.0,
                    {u0, &pa, x0.data() + pos, po1.data() + pos, &pb, p1.data() + pos});
            }
            EXPECT_EQ(std::memcmp(so0.data(), po0.data(), 1500 * sizeof(double)), 0)
                << overOther << " " << cut;
            EXPECT_EQ(std::memcmp(so1.data(), po1.data(), 1500 * sizeof(double)), 0)
                << overOther << " " << cut;
            EXPECT_EQ(std::memcmp(s1.data(), p1.data(), 1500 * sizeof(double)), 0) << overOther << " " << cut;
            EXPECT_EQ(std::memcmp(&a, &pa, sizeof(a)), 0);
            EXPECT_EQ(std::memcmp(&b, &pb, sizeof(b)), 0);
        }
    }
}

// Two or three paired calls (the channels of two or three channel groups), run together by the
// kernel's forms for two and for three calls, give the bits of the calls one after the other: over
// noise, silence, subnormal and full-scale samples, a bad sample and an overflowing one, in pieces
// of any size (the wide forms' steps of four samples and the samples left), at each processor
// level, with a channel written in place and with one call's output over its other channel's input
// (such calls are not joined). The form tells calls that share memory from calls that are apart.
TEST(TubeShaper, TwoPairedCallsTogetherMatchTheCallsInTurn) {
    std::vector<double> bad = sine(150.0, 48000.0, 1500, 0.8), subnormal = noise(1500, 41, 1e-310),
                        loud = sine(2300.0, 48000.0, 1500, 1.0);
    bad[11] = std::numeric_limits<double>::quiet_NaN();
    loud[700] = 1e200; // its square overflows the envelope
    // Lanes 0 to 3 take the wide forms' steps of four lanes, 4 and 5 the pair beside them; the
    // inputs turn by two lanes from one arrangement to the next, so that each kind of input meets
    // the pair too.
    const std::vector<double> kinds[6] = {
        bad,  noise(1500, 42, 1e-11),         subnormal,
        loud, sine(90.0, 48000.0, 1500, 0.5), std::vector<double>(1500, 0.0)};
    const ZOFRACallsTogether* together = ZOFRACallsTogetherOf(&zofra::tubeampx2);
    ASSERT_NE(together, nullptr);
    ASSERT_NE(together->runThree, nullptr);
    using Layout = kerneltest::PairedLayout;
    for (int turn : {0, 2, 4})
        for (const int level : kerneltest::processorLevels())
            for (int count : {2, 3})
                for (Layout layout : {Layout::Apart, Layout::InPlace, Layout::OverOther}) {
                    for (int cut : {1500, 7, 256, 600, 3}) {
                        SCOPED_TRACE(testing::Message()
                                     << "inputs turned by " << turn << ", level " << level << ", " << count
                                     << " calls, layout " << int(layout) << ", cut " << cut);
                        ForcedLevel use(level);
                        // [form][channel]: form 0 in turn, form 1 together; channels 0, 1 of the first call.
                        ZOFRATubeState st[2][6];
                        std::vector<double> x[2][6], o[2][6];
                        for (int f = 0; f < 2; ++f)
                            for (int c = 0; c < 6; ++c) {
                                st[f][c] =
                                    makeTube(1.5 + c, 0.1 * c, c % 2 ? -0.2 : 0.4, 0.7 + 0.1 * c, 48000.0);
                                x[f][c] = kinds[(c + turn) % 6];
                                o[f][c].assign(1500, 0.0);
                            }
                        kerneltest::expectCallsTogetherAsInTurn(ZOFRA_tubeampx2, together, count, layout, cut,
                                                                st, x, o);
                    }
                }
    ZOFRATubeState st[4] = {makeTube(2.0, 0.1, 0.1, 1.0, 48000.0), st[0], st[0], st[0]};
    std::vector<double> x(64, 0.5), o(4 * 64);
    auto call = [](std::initializer_list<const void*> args) { return kerneltest::callOf(64, 0.0, args); };
    const ZOFRAKernelCall first = call({o.data(), &st[0], x.data(), o.data() + 64, &st[1], x.data()});
    const ZOFRAKernelCall apart = call({o.data() + 128, &st[2], x.data(), o.data() + 192, &st[3], x.data()});
    const ZOFRAKernelCall readsOutput =
        call({o.data() + 128, &st[2], o.data() + 64, o.data() + 192, &st[3], x.data()});
    const ZOFRAKernelCall sharesState =
        call({o.data() + 128, &st[1], x.data(), o.data() + 192, &st[3], x.data()});
    EXPECT_TRUE(together->apart(&first, &apart));
    EXPECT_FALSE(together->apart(&first, &readsOutput));
    EXPECT_FALSE(together->apart(&first, &sharesState));
    kerneltest::expectChannelsThatMeetNotJoined(together, first, apart, o.data(), st);
}

TEST(TubeShaper, BlockSizesDoNotChangeTheOutput) {
    std::vector<double> x = noise(3000, 13, 0.9), whole(3000), split(3000);
    ZOFRATubeState a = makeTube(4.0, 0.7, 0.3, 1.0, 48000.0), b = a;
    run(ZOFRA_tubeamp, 3000, 0.0, {whole.data(), &a, x.data()});
    for (int pos = 0, n = 1; pos < 3000; pos += n, n = n * 3 % 511 + 1)
        run(ZOFRA_tubeamp, std::min(n, 3000 - pos), 0.0, {split.data() + pos, &b, x.data() + pos});
    EXPECT_EQ(whole, split);
}

// --- Cross-fade -----------------------------------------------------------------------------

TEST(CrossFade, RunsFromBToAInNSamplesAcrossCalls) {
    const int n = 100;
    ZOFRAFadeState s{};
    run(ZOFRA_xfadei, n, 0.0, {&s});
    std::vector<double> a(2 * n + 1, 1.0), b(2 * n + 1, -1.0), out(2 * n + 1);
    // Three calls of odd sizes.
    run(ZOFRA_xfade, 37, 0.0, {out.data(), &s, a.data(), b.data()});
    run(ZOFRA_xfade, 64, 0.0, {out.data() + 37, &s, a.data(), b.data()});
    run(ZOFRA_xfade, 2 * n + 1 - 101, 0.0, {out.data() + 101, &s, a.data(), b.data()});
    EXPECT_EQ(out[0], -1.0);
    EXPECT_NEAR(out[n], 1.0, 1e-12);
    EXPECT_NEAR(out[2 * n], -1.0, 1e-12);
    for (int m = 0; m <= n; ++m) {
        const double weightA = std::pow(std::sin(m * kPi / (2.0 * n)), 2.0);
        EXPECT_NEAR(out[m], weightA * 1.0 + (1.0 - weightA) * -1.0, 1e-12) << m;
        if (m > 0) {
            EXPECT_GE(out[m], out[m - 1]);
        }
    }
    // Phase 0.5 starts at a.
    run(ZOFRA_xfadei, n, 0.5, {&s});
    run(ZOFRA_xfade, 1, 0.0, {out.data(), &s, a.data(), b.data()});
    EXPECT_NEAR(out[0], 1.0, 1e-12);
}

// The fade value follows the oscillator of the initialisation exactly, across calls of any size;
// after n samples the output is a up to the last bits, after 2n samples b again. Fades at phase 0
// whose values were made ahead read them instead (both processor levels): the same bits, and past
// the table's end the oscillator goes on from where the values left it.
TEST(CrossFade, FollowsTheOscillatorBitForBit) {
    struct Case {
        bool table;
        int level;
    };
    for (const Case c : {Case{false, -1}, Case{true, 0}, Case{true, 5}}) {
        ZOFRABrakkBlocksUseLevel(c.level);
        for (double phase : {0.0, 0.5, 1.25}) {
            // Lengths that no table is kept for without one, so that repeated runs find none.
            for (int n : c.table ? std::vector<int>{2, 9, 481} : std::vector<int>{1, 7, 480}) {
                SCOPED_TRACE(testing::Message() << "table " << c.table << " level " << c.level << " phase "
                                                << phase << " n " << n);
                if (c.table) ASSERT_TRUE(ZOFRAKeepFadeTable(n));
                ZOFRAFadeState s{};
                run(ZOFRA_xfadei, n, phase, {&s});
                EXPECT_EQ(s.fadeTable != nullptr, c.table && phase == 0.0);
                const double phi = (2.0 * phase + 0.5) * kPi, step = kPi / n;
                double f = 0.5 * std::sin(phi), prev = 0.5 * std::sin(phi - step);
                const double factor = 2.0 * std::cos(step);
                EXPECT_EQ(s.fadeValue, f);
                EXPECT_EQ(s.fadePrev, prev);
                EXPECT_EQ(s.fadeFactor, factor);
                const size_t total = 2 * static_cast<size_t>(n) + 1;
                std::vector<double> a = noise(total, 15), b = noise(total, 16), out(total);
                for (size_t pos = 0, piece = 1; pos < total; pos += piece, piece = piece * 3 % 61 + 1) {
                    piece = std::min(piece, total - pos);
                    run(ZOFRA_xfade, static_cast<int>(piece), 0.0,
                        {out.data() + pos, &s, a.data() + pos, b.data() + pos});
                }
                for (size_t m = 0; m < total; ++m) {
                    const double expected = (0.5 - f) * a[m] + (f + 0.5) * b[m];
                    ASSERT_EQ(std::bit_cast<uint64_t>(out[m]), std::bit_cast<uint64_t>(expected)) << m;
                    const double next = f * factor - prev;
                    prev = f;
                    f = next;
                }
                EXPECT_EQ(s.fadeValue, f);
                EXPECT_EQ(s.fadePrev, prev);
                if (phase == 0.0) {
                    EXPECT_NEAR(out[n], a[n], 1e-13);
                    EXPECT_NEAR(out[2 * n], b[2 * n], 1e-13);
                }
            }
        }
    }
    ZOFRABrakkBlocksUseLevel(-1);
}

// The store of fades made ahead: one table a length, none for lengths it does not take.
TEST(CrossFade, KeptTablesAreFoundByLength) {
    ASSERT_TRUE(ZOFRAKeepFadeTable(333));
    const double* t = ZOFRAFadeTable(333);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(ZOFRAKeepFadeTable(333));
    EXPECT_EQ(ZOFRAFadeTable(333), t);
    EXPECT_EQ(t[0], 0.5);
    EXPECT_NEAR(t[333], -0.5, 1e-13);
    EXPECT_EQ(ZOFRAFadeTable(334), nullptr);
    EXPECT_FALSE(ZOFRAKeepFadeTable(0));
    EXPECT_FALSE(ZOFRAKeepFadeTable(-5));
    EXPECT_FALSE(ZOFRAKeepFadeTable(1 << 20));
    EXPECT_EQ(ZOFRAFadeTable(1 << 20), nullptr);
}

// A fade of length 0 is complete at once and stays finite.
TEST(CrossFade, ZeroLengthSwitchesAtOnce) {
    for (double phase : {0.0, 0.5}) {
        ZOFRAFadeState s{};
        run(ZOFRA_xfadei, 0, phase, {&s});
        std::vector<double> a(8, 2.0), b(8, -3.0), out(8);
        run(ZOFRA_xfade, 8, 0.0, {out.data(), &s, a.data(), b.data()});
        for (double v : out)
            EXPECT_NEAR(v, phase == 0.0 ? 2.0 : -3.0, 1e-12);
    }
}

} // namespace

} // namespace test_meter_signal_kernels
