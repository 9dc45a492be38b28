// The meter: reading period and peak window from the frame rate (clamped to one reading per 32
// frames at most), the level of a sine, and a meter that hands no signal on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Processes/CModMeter.h"
#include "ModuleTestSupport.h"

using namespace mqd;
using namespace mqdtest;

namespace {

class Meter : public ModuleTree {
protected:
    CModMeterModule* worker(int32_t g = 0) {
        auto* m = child<CModMeter>("m");
        return m && g < m->groupCount() ? static_cast<CModMeterModule*>(m->group(g)->worker) : nullptr;
    }
};

TEST_F(Meter, PeriodAndWindowFollowTheFrameRate) {
    struct Case {
        const char* def;
        int32_t period;
        int32_t history;
    };
    // 30 readings per second: 1470 frames; peak time 0.1 s: 3 sub-blocks; default 1 s: 30.
    for (Case c :
         {Case{"mods.meter", 1470, 3}, Case{"mods.meterfast", 32, 1378}, Case{"mods.meterbad", 1470, 30}}) {
        TearDown();
        SetUp();
        build(c.def, {0}, 256);
        run(std::vector<std::vector<double>>{ramp(256)}, 128);
        CModMeterModule* w = worker();
        ASSERT_NE(w, nullptr) << c.def;
        EXPECT_EQ(w->period, c.period) << c.def;
        EXPECT_EQ(w->historyLength, c.history) << c.def;
        EXPECT_EQ(w->m_channelCount, 0);
    }
    EXPECT_EQ(CModMeter::parseFps(CString(""), 25.0), 25.0);
    EXPECT_EQ(CModMeter::parseFps(CString("12,5"), 25.0), 12.5);
    EXPECT_EQ(CModMeter::parseFps(CString("1e3"), 25.0), 30.0);
}

TEST_F(Meter, SineLevelSettles) {
    const size_t n = 44100;
    std::vector<double> s(n);
    for (size_t i = 0; i < n; i++)
        s[i] = 0.5 * std::sin(2.0 * 3.14159265358979 * 1000.0 * double(i) / 44100.0);
    build("mods.meter", {0}, n);
    run(std::vector<std::vector<double>>{s}, 512);
    CModMeterModule* w = worker();
    ASSERT_NE(w, nullptr);
    EXPECT_GE(w->readings, 29);
    EXPECT_NEAR(w->level, 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(w->peak, 0.5, 0.001); // the held peak is the amplitude
}

// The memo of a shared loop's meters answers as the search does after every change that moves them
// together: a history that grows into another meter's record, an input that is another's history,
// a longer block reaching one; and again when all is as before.
TEST(MeterApartMemo, SeesEveryChangeThatMakesMetersShareMemory) {
    std::vector<double> memory(64, 0.0);
    ZOFRAMeterState st[2] = {};
    st[0].lastIndex = 3;
    st[1].lastIndex = 3;
    double* h[2] = {memory.data(), memory.data() + 8};
    ZOFRAMeterState* sp[2] = {&st[0], &st[1]};
    const double* in[2] = {memory.data() + 32, memory.data() + 48};
    CModMeterApartMemo memo;
    const auto both = [&](int32_t n) {
        const bool searched = ZOFRAMeterLevelsApart(h, sp, in, 2, n);
        EXPECT_EQ(memo.apart(h, sp, in, 2, n), searched);
        return searched;
    };
    EXPECT_TRUE(both(8));
    EXPECT_TRUE(both(8)); // remembered
    st[0].lastIndex = 8;  // the first history now runs into the second
    EXPECT_FALSE(both(8));
    st[0].lastIndex = 3;
    EXPECT_TRUE(both(8));
    in[1] = memory.data() + 2; // the second meter reads the first one's history
    EXPECT_FALSE(both(8));
    in[1] = memory.data() + 48;
    EXPECT_TRUE(both(8));
    in[0] = memory.data() + 4; // 4 to 7 apart from the second history (8 to 11) ...
    EXPECT_TRUE(both(4));
    EXPECT_FALSE(both(8)); // ... but not over 8 samples
    sp[1] = &st[0];        // one state twice
    EXPECT_FALSE(both(4));
}

} // namespace
