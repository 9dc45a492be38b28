// The FIR filter module: the designed low-pass convolved with a block of delay, the generator
// called at 44.1 kHz with "fixsr", pass-through without a generator or taps, sections combined by
// convolving their taps, and a new latency republished when it is applied in place.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Filters/AudioFilterCreators.h"
#include "Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "kernels/CZOFRAConvolver.h"
#include "ModuleTestSupport.h"

using namespace mqd;
using namespace mqdtest;

namespace {

class Fir : public ModuleTree {
protected:
    void SetUp() override {
        ASSERT_EQ(CObject::registerMissingCreators(kAudioFilterCreators), nullptr);
        ModuleTree::SetUp();
    }
    static std::vector<double> design(double rate, int32_t* latency) {
        CArray<double, 4> taps;
        EXPECT_TRUE(
            CAudioFilterFIRLPGen::design(rate, 0.68027210884353741e-3, 12000.0, true, 1.0, taps, latency));
        return std::vector<double>(taps.data(), taps.data() + taps.count());
    }
};

TEST_F(Fir, ImpulseResponseIsTheDesignAfterOneBlock) {
    const size_t n = 1024;
    std::vector<std::vector<double>> in{std::vector<double>(n, 0.0)};
    in[0][1] = 1.0;
    build("mods.fir", {0}, n, 88200.0);
    sink->setup(zofra, 1, n);
    run(in, 128);
    // "fixsr" on: designed for 44.1 kHz although the graph runs at 88.2 kHz.
    int32_t genLatency = 0;
    const std::vector<double> taps = design(44100.0, &genLatency);
    EXPECT_EQ(layout()[0].latency, genLatency + 128);
    for (size_t i = 0; i < n; i++) {
        const double want = i >= 129 && i - 129 < taps.size() ? taps[i - 129] : 0.0;
        ASSERT_NEAR(sink->out[0][i], want, 1e-9) << i;
    }
}

TEST_F(Fir, ChannelsOfOneDesignShareItsTransformAndEachGivesTheDesign) {
    const size_t n = 1024;
    std::vector<std::vector<double>> in{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    in[0][1] = 1.0;
    in[1][7] = -0.5;
    const uint64_t plans = CZOFRAConvolver::plansMade();
    build("mods.fir", {0, 1}, n);
    sink->setup(zofra, 2, n);
    run(in, 128);
    // The second channel copies the first's transformed taps instead of planning them again.
    EXPECT_EQ(CZOFRAConvolver::plansMade() - plans, 1u);
    int32_t genLatency = 0;
    const std::vector<double> taps = design(44100.0, &genLatency);
    ASSERT_EQ(layout().size(), 2u);
    for (size_t c = 0; c < 2; c++) {
        const size_t at = c == 0 ? 129 : 135;
        const double scale = c == 0 ? 1.0 : -0.5;
        EXPECT_EQ(layout()[c].latency, genLatency + 128);
        for (size_t i = 0; i < n; i++) {
            const double want = i >= at && i - at < taps.size() ? scale * taps[i - at] : 0.0;
            ASSERT_NEAR(sink->out[c][i], want, 1e-9) << c << " " << i;
        }
    }
}

TEST_F(Fir, SectionsCombineAndMissingFiltersPassThrough) {
    const size_t n = 1024;
    std::vector<std::vector<double>> in{std::vector<double>(n, 0.0)};
    in[0][1] = 1.0;
    int32_t genLatency = 0;
    const std::vector<double> taps = design(44100.0, &genLatency);
    std::vector<double> twice(2 * taps.size() - 1, 0.0);
    for (size_t x = 0; x < taps.size(); x++)
        for (size_t y = 0; y < taps.size(); y++)
            twice[x + y] += taps[x] * taps[y];

    // "count" 2: two generator calls whose taps are convolved into one filter.
    build("mods.fir", {0}, n);
    sink->setup(zofra, 1, n);
    setValues("plugin.modMain.count", {2});
    run(in, 128);
    EXPECT_EQ(layout()[0].latency, 2 * genLatency + 128);
    for (size_t i = 0; i < n; i++) {
        const double want = i >= 129 && i - 129 < twice.size() ? twice[i - 129] : 0.0;
        ASSERT_NEAR(sink->out[0][i], want, 1e-9) << i;
    }

    // "count" 0, an index with no generator, or no generator array: the input itself, no latency.
    struct Case {
        const char* def;
        const char* param;
        double value;
    };
    for (Case c : {Case{"mods.fir", "plugin.modMain.count", 0}, Case{"mods.fir", "plugin.modMain.index", 1},
                   Case{"mods.firnoarray", nullptr, 0}}) {
        TearDown();
        SetUp();
        std::vector<std::vector<double>> r{ramp(n)};
        build(c.def, {0}, n);
        sink->setup(zofra, 1, n);
        if (c.param) setValues(c.param, {c.value});
        run(r, 128);
        EXPECT_EQ(layout()[0].latency, 0) << c.def;
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(sink->out[0][i], r[0][i]) << c.def << " " << i;
    }
}

TEST_F(Fir, LatencyChangeInPlaceRepublishesTheLayout) {
    const size_t n = 512;
    std::vector<std::vector<double>> in{ramp(n)};
    build("mods.fir", {0}, n);
    run(in, 128);
    int32_t genLatency = 0;
    design(44100.0, &genLatency);
    EXPECT_EQ(layout()[0].latency, genLatency + 128);
    setValues("plugin.modMain.f.latency", {7.5}); // rounds to 8: block 256
    sink->setup(zofra, 1, n);
    run(in, 128);
    EXPECT_EQ(layout()[0].latency, genLatency + 256);
}

TEST(FirDesign, ACappedDesignKeepsTapsAndLatencyInStep) {
    // 500 ms at 20 Hz asks for far more taps than allowed: the design is shortened and the
    // latency reported is the centre of the taps it returns.
    CArray<double, 4> taps;
    int32_t latency = 0;
    ASSERT_TRUE(CAudioFilterFIRLPGen::design(44100.0, 0.5, 20.0, true, 4.0, taps, &latency));
    EXPECT_LE(taps.count(), CAudioFilterFIRLPGen::kMaxTaps);
    int32_t peak = 0;
    for (int32_t i = 1; i < taps.count(); i++)
        if (std::fabs(taps[i]) > std::fabs(taps[peak])) peak = i;
    EXPECT_EQ(latency, peak);
}

} // namespace
