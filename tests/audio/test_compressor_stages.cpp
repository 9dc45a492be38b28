// The compressor's stage modules: the static gain of the release and attack stages, the time
// behaviour of a level step, non-finite input and settings, the envelope stage's detector forms,
// the ratio output of the attack stage, the transient stage, and two attack stages side by side.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Audio/Graph/CAudioProcess.h"
#include "CompressorTestSupport.h"

using namespace mqd;
using namespace mqdtest;

namespace {

class Stages : public CompressorTree {
protected:
    void SetUp() override {
        CompressorTree::SetUp();
        load("compressor_stages");
    }
    void reload() {
        TearDown();
        SetUp();
    }
};

TEST_F(Stages, StaticGainFollowsTheNormalisedLawAtEveryRate) {
    const std::vector<double> levels{0.0, 0.001, 0.01, 0.1, 0.5, 1.0};
    const double drive50 = std::pow(10.0, 50.0 / 20.0);
    struct Case {
        double rate;
        double drive;
        bool inverse;
    };
    std::vector<Case> cases;
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (double drive : {1.0, drive50})
            cases.push_back({rate, drive, false});
    cases.push_back({48000.0, drive50, true});
    for (const Case& c : cases) {
        reload();
        const size_t n = size_t(c.rate * 1.5);
        std::vector<std::vector<double>> in;
        std::vector<int32_t> groups;
        for (size_t i = 0; i < levels.size(); i++) {
            in.push_back(constant(n, levels[i]));
            groups.push_back(0); // one group: every channel gets its own worker
        }
        build("cmp.gainpath", groups, n, c.rate);
        const double inv = c.inverse ? 1.0 : 0.0;
        runWith(in, 512,
                {{"plugin.modMain.rls.drive", c.drive},
                 {"plugin.modMain.rls.inverse", inv},
                 {"plugin.modMain.atk.inverse", inv}});
        for (size_t i = 0; i < levels.size(); i++) {
            const double got = toDb(sink->out[i][n - 1]);
            EXPECT_NEAR(got, toDb(staticGain(levels[i], c.drive)), 0.01)
                << "rate " << c.rate << " drive " << c.drive << " level " << levels[i] << " inv "
                << c.inverse;
        }
        // Reference gains in dB at the ends of the curve, fixed numbers beside the law above: at the
        // default drive (0 dB) +0.885 on silence and -0.513 at full scale; at the deepest drive
        // (50 dB) +13.06 on silence, -0.25 at 0.1 and -14.80 at full scale.
        if (c.drive == 1.0) {
            EXPECT_NEAR(toDb(sink->out[0][n - 1]), 0.885, 0.01);
            EXPECT_NEAR(toDb(sink->out[5][n - 1]), -0.513, 0.01);
        } else {
            EXPECT_NEAR(toDb(sink->out[0][n - 1]), 13.06, 0.01);
            EXPECT_NEAR(toDb(sink->out[3][n - 1]), -0.25, 0.01);
            EXPECT_NEAR(toDb(sink->out[5][n - 1]), -14.80, 0.01);
        }
    }
}

TEST_F(Stages, LevelStepFallsWithinTheAttackAndRecoversWithinTheRelease) {
    const double rate = 48000.0;
    const double attack = 0.025, release = 0.25;
    const size_t settle = size_t(rate), hold = size_t(rate), after = size_t(2 * rate);
    const size_t n = settle + hold + after;
    std::vector<double> level(n, 0.01);
    for (size_t i = settle; i < settle + hold; i++)
        level[i] = 1.0;
    // The default drive (0 dB): the gain moves by about 1.4 dB, close enough for the release
    // to run at its set speed (a deep gain change returns more slowly, the index falling with
    // the distance still to travel).
    build("cmp.gainpath", {0}, n, rate);
    run({level}, 512);
    const std::vector<double>& g = sink->out[0];
    const double high = toDb(g[settle - 1]), low = toDb(g[settle + hold - 1]);
    ASSERT_GT(high - low, 1.0);
    // Falling: never rising, and 90 % of the way (in dB) after the attack time.
    for (size_t i = settle; i < settle + hold; i++)
        ASSERT_LE(g[i], g[i - 1]) << i;
    EXPECT_LT(toDb(g[settle + size_t(attack * rate)]), high - 0.9 * (high - low));
    // Recovering: never falling, and 90 % of the way back after the release time.
    for (size_t i = settle + hold; i < n; i++)
        ASSERT_GE(g[i], g[i - 1]) << i;
    EXPECT_GT(toDb(g[settle + hold + size_t(release * rate)]), low + 0.9 * (high - low));
    EXPECT_NEAR(toDb(g[n - 1]), high, 0.01);
}

// Zero and negative control values lie outside the stages' domain but must keep the table
// indices in range (the sanitizer build checks the reads) and the output finite.
TEST_F(Stages, NonFiniteInputGivesFiniteOutputWithinOneBlock) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const char* path : {"cmp.gainpath", "cmp.ratio", "cmp.env1", "cmp.env2", "cmp.tr"}) {
        for (double bad : {nan, inf, -inf, 0.0, -1.0}) {
            reload();
            const size_t n = 4096;
            std::vector<double> x = ramp(n, 0.5);
            for (double& v : x)
                v = 1.0 + v; // positive control signal around 1
            for (size_t i = 1024; i < 1100; i++)
                x[i] = bad;
            x[1500] = bad;
            build(path, {0}, n);
            run({x}, 512);
            // From the block after the last bad sample on, every output is finite.
            EXPECT_TRUE(allFinite(sink->out[0], 2048)) << path << " " << bad;
        }
    }
}

TEST_F(Stages, TimesOfZeroOrBelowAreTakenAsTheSmallestSetting) {
    struct Case {
        const char* path;
        std::vector<std::pair<const char*, double>> params;
    };
    const std::vector<Case> cases{
        {"cmp.gainpath", {{"plugin.modMain.rls.release", 0.0}, {"plugin.modMain.atk.attack", -1.0}}},
        {"cmp.env1", {{"plugin.modMain.env.freq", 0.0}, {"plugin.modMain.env.release", -1.0}}},
        {"cmp.tr",
         {{"plugin.modMain.tr.freq", -1.0},
          {"plugin.modMain.tr.attack", 0.0},
          {"plugin.modMain.tr.release", 0.0}}},
    };
    for (const Case& c : cases) {
        reload();
        const size_t n = 2048;
        std::vector<double> x = ramp(n);
        for (double& v : x)
            v = std::fabs(v) + 0.5;
        build(c.path, {0}, n);
        runWith({x}, 256, c.params);
        EXPECT_TRUE(allFinite(sink->out[0])) << c.path;
    }
}

TEST_F(Stages, EnvelopeDetectorForms) {
    struct Case {
        const char* path;
        double input;
        double gain;
        double settles;
    };
    const Case cases[] = {
        {"cmp.env1", 1.0, 5.0, 0.00005},                 // at rest
        {"cmp.env1", 0.9, 5.0, 0.05 * 0.9999 + 0.00005}, // squared deviation times the gain
        {"cmp.env1", 0.0, 5.0, 0.99995},                 // limited at 1
        {"cmp.env2", 0.9, 1.0, 0.29 * 0.9999 + 0.00005}, // 2 - x1 - x2 * x2
        {"cmp.env2", 0.5, 1.0, 0.99995},
    };
    for (const Case& c : cases) {
        reload();
        const size_t n = 8192;
        build(c.path, {0}, n);
        run({constant(n, c.input)}, 512);
        EXPECT_NEAR(sink->out[0][n - 1], c.settles, 1e-9) << c.path << " " << c.input;
        EXPECT_EQ(sink->out[0][0], sink->out[0][0]);
        EXPECT_LE(sink->out[0][0], c.settles); // starts from 0 and rises
    }
}

TEST_F(Stages, RatioOutputOfTheAttackStage) {
    const size_t n = 4096;
    std::vector<double> x(n, 1.0);
    for (size_t i = 1024; i < n; i++)
        x[i] = 2.0;
    build("cmp.ratio", {0}, n);
    run({x}, 256);
    const std::vector<double>& r = sink->out[0];
    EXPECT_EQ(r[1023], 1.0);        // input equal to the envelope
    EXPECT_DOUBLE_EQ(r[1024], 0.5); // the envelope (1.0) over the input (2.0)
    for (size_t i = 1025; i < n; i++)
        ASSERT_GE(r[i], r[i - 1]) << i;
    EXPECT_GT(r[n - 1], 0.99);
}

TEST_F(Stages, TransientStageIsOneWhileSteadyAndDipsOnChange) {
    for (double inverse : {0.0, 1.0}) {
        reload();
        // Down and up again: with the default settings the follower of one direction moves like
        // the fixed-frequency one (20 ms against 50 Hz), so only the other direction dips.
        const size_t n = 8192;
        std::vector<double> x(n, 1.0);
        for (size_t i = 4096; i < 6144; i++)
            x[i] = 0.5;
        build("cmp.tr", {0}, n);
        runWith({x}, 512, {{"plugin.modMain.tr.inverse", inverse}});
        const std::vector<double>& y = sink->out[0];
        EXPECT_EQ(y[4095], 1.0);
        double lowest = 1.0;
        for (size_t i = 4096; i < n; i++)
            lowest = std::min(lowest, y[i]);
        EXPECT_LT(lowest, 0.9) << inverse;
        EXPECT_GT(y[n - 1], lowest);
    }
}

// Two attack stages and the transient stage that read one release stage run side by side, the
// later ones moved up past the envelope stage that reads the first, and so do the envelope stages
// of one and of two inputs (two attack stages in series do not);
// the output is the one they give when each runs alone, bit for bit, at blocks of every size,
// with one and with two channels (two workers per stage, which the envelope stages run one after
// the other and the attack stages as a pair within each stage).
TEST_F(Stages, StagesSideBySideGiveTheOutputOfStagesApart) {
    const size_t n = 6000;
    auto level = [](size_t i, int c) {
        const double swell = 0.55 + 0.45 * std::sin(0.0021 * double(i) + c);
        return (i / 700) % 3 == 2 ? 0.02 : swell * (0.6 + 0.4 * std::fabs(std::sin(0.37 * double(i))));
    };
    for (const std::vector<int32_t>& groups : {std::vector<int32_t>{0}, std::vector<int32_t>{0, 0}}) {
        std::vector<std::vector<double>> in(groups.size(), std::vector<double>(n));
        for (size_t c = 0; c < groups.size(); c++)
            for (size_t i = 0; i < n; i++)
                in[c][i] = level(i, int(c));
        for (int32_t block : {512, 37, 1}) {
            SCOPED_TRACE(testing::Message() << groups.size() << " channels, block " << block);
            // Renders the input through one definition of the stages; its graph stays built until
            // the next render.
            auto render = [&](const char* definition) {
                reload();
                build(definition, groups, n, 48000.0);
                run(in, block);
                return sink->out;
            };
            // Stages in series (the second attack stage reads the first) stay one after the other.
            const std::vector<std::vector<double>> series[2] = {render("cmp.series"),
                                                                render("cmp.seriesapart")};
            for (size_t c = 0; c < groups.size(); c++)
                EXPECT_EQ(std::memcmp(series[0][c].data(), series[1][c].data(), n * sizeof(double)), 0) << c;
            std::vector<std::vector<double>> out[2];
            out[0] = render("cmp.beside");
            {
                // The transient stage and the second attack stage run right after the first,
                // before the envelope stage that reads it.
                auto* c = dynamic_cast<CAudioProcess*>(main);
                ASSERT_NE(c, nullptr);
                const CArray<CAudioProcessBase*, 4>& order = c->sequenceList();
                const char* const expected[] = {"rls", "atk", "tr", "atk2", "envflt", "env"};
                ASSERT_EQ(order.count(), 6);
                for (int k = 0; k < 6; k++)
                    EXPECT_EQ(order[k], c->entry(CString(expected[k]))->process) << expected[k];
            }
            out[1] = render("cmp.apart");
            for (size_t c = 0; c < groups.size(); c++) {
                ASSERT_EQ(out[0][c].size(), n);
                EXPECT_EQ(std::memcmp(out[0][c].data(), out[1][c].data(), n * sizeof(double)), 0) << c;
                EXPECT_GT(out[0][c][n - 1], 0.0);
            }
        }
    }
}

} // namespace
