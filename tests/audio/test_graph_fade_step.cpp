// The fade step of a terminal that cross-fades on every change: while every group fades, a pass
// runs the workers on samples and the fades in stretches, cut where a fade ends. A change applied
// inside the step (a fade's end, or a flag that fires a frame early where the running time rounds
// so) can end another group's fade without a restart; the step then goes on with that group's
// worker alone, as the graph's own pass does, and never reads the fade it no longer has. The
// output is the same with the step as without it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CompressorTestSupport.h"

namespace test_graph_fade_step {

using namespace mqd;
using namespace mqdtest;

namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kFade = 662; // 15 ms at 44.1 kHz

class FadeStep : public CompressorTree {
protected:
    void SetUp() override {
        CompressorTree::SetUp();
        load("graph_fade_step");
    }
    CAudioProcessTerminalBase* gain() const {
        auto* c = dynamic_cast<CAudioProcess*>(main);
        CAudioProcessEntry* e = c ? c->entry(CString("g")) : nullptr;
        return e ? dynamic_cast<CAudioProcessTerminalBase*>(e->process) : nullptr;
    }

    // Two channel groups of one channel each. After a second of settling the first group's
    // factor changes at a block's start and the second's one frame later; a change of the first
    // group during its fade makes it start again where it ends. Then blocks up to 640 frames into
    // the fades and one of 23: the first group's fade ends at the block's frame 22, the second's
    // at its end, so the pass is cut one frame before the second group's end. Whether its flag,
    // due a frame ahead, fires there depends on how the running time rounds after the blocks
    // before (their lengths come from `seed`). Returns both channels' output.
    std::vector<std::vector<double>> render(uint32_t seed, bool fadeSteps) {
        // A fresh tree: the parameters start from their defaults.
        TearDown();
        SetUp();
        graph.fadeSteps = fadeSteps ? 1 : 0;
        const size_t settle = size_t(kRate), total = settle + 640 + 23 + 2048;
        std::vector<std::vector<double>> in{ramp(total), ramp(total, 0.5)};
        build("fades.gain", {0, 1}, total, kRate);
        size_t at = 0;
        auto block = [&](size_t n) {
            runBlock(in, at, int32_t(n));
            at += n;
        };
        auto length = [&seed](size_t most) {
            seed = seed * 1664525u + 1013904223u;
            return size_t(1 + (seed >> 8) % most);
        };
        while (at < settle)
            block(std::min(settle - at, length(512)));
        setParam("plugin.modMain.g.gain", 2.0, 0);
        setParam("plugin.modMain.g.gain", 3.0, 1, 1.0 / kRate);
        block(64);
        setParam("plugin.modMain.g.gain", 4.0, 0);
        while (at < settle + 640)
            block(std::min(settle + 640 - at, length(128)));
        block(23);
        while (at < total)
            block(std::min<size_t>(64, total - at));
        EXPECT_NE(gain(), nullptr);
        if (gain()) EXPECT_EQ(gain()->fadingCount(), 0);
        return sink->out;
    }
};

TEST_F(FadeStep, AFadeThatEndsInsideTheStepWithoutARestartLeavesItsWorkerAloneAsTheGraphDoes) {
    // The running time's rounding decides whether the second flag fires a frame early; over these
    // starting points it does for some (the step ran into a group without a fade before).
    for (uint32_t seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<std::vector<double>> stepped = render(seed, true);
        const std::vector<std::vector<double>> walked = render(seed, false);
        ASSERT_EQ(stepped.size(), walked.size());
        for (size_t c = 0; c < stepped.size(); c++) {
            for (size_t i = 0; i < stepped[c].size(); i++) {
                ASSERT_TRUE(std::isfinite(stepped[c][i])) << c << " " << i;
                ASSERT_EQ(stepped[c][i], walked[c][i]) << c << " " << i;
            }
        }
        // Both fades reached their factors.
        const size_t last = stepped[0].size() - 1;
        const std::vector<double> in0 = ramp(last + 1), in1 = ramp(last + 1, 0.5);
        EXPECT_DOUBLE_EQ(stepped[0][last], 4.0 * in0[last]);
        EXPECT_DOUBLE_EQ(stepped[1][last], 3.0 * in1[last]);
    }
}

} // namespace

} // namespace test_graph_fade_step
