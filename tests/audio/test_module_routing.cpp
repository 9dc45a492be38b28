// The channel modules: input and output routers, the mid/side coder, the side-chain key builder
// and the side-chain mute, each checked against its table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModRouter.h"
#include "Audio/Processes/CModSidechain.h"
#include "Audio/Processes/CModSidechainMute.h"
#include "ModuleTestSupport.h"

using namespace mqd;
using namespace mqdtest;

namespace {

class Routing : public ModuleTree {
protected:
    std::vector<std::vector<double>> inputs(size_t channels, size_t n) {
        std::vector<std::vector<double>> in;
        for (size_t c = 0; c < channels; c++)
            in.push_back(ramp(n, 1.0 + double(c)));
        return in;
    }
    // Builds `def` for `channels` inputs, applies the values and runs n frames; the sink records
    // keys up to `sinkChannels`.
    void runWith(const char* def, size_t channels,
                 std::vector<std::pair<const char*, std::vector<double>>> values, size_t n = 256,
                 int32_t sinkChannels = 32) {
        std::vector<int32_t> tags(channels, 0);
        build(def, tags, n);
        sink->setup(zofra, sinkChannels, n);
        for (auto& v : values)
            setValues(v.first, v.second);
        in = inputs(channels, n);
        run(in, 100);
    }
    std::vector<std::vector<double>> in;
};

TEST_F(Routing, InputRouterTable) {
    struct Case {
        std::vector<double> routing;
        size_t channels;
        std::vector<int32_t> keys;
        // Expected output per key as weights of the inputs.
        std::vector<std::vector<double>> weights;
    };
    const Case cases[] = {
        // Default: inputs 0 and 1 to channels 0 and 1, the rest dropped.
        {{1, 2, 0, 0, 0, 0, 0, 0}, 4, {0, 1}, {{1, 0, 0, 0}, {0, 1, 0, 0}}},
        // Two inputs on one channel: their mean.
        {{1, 1}, 2, {0}, {{0.5, 0.5}}},
        // Five inputs on one channel: four-way add then a scaled add.
        {{1, 1, 1, 1, 1}, 5, {0}, {{0.2, 0.2, 0.2, 0.2, 0.2}}},
        // 2.5 rounds to 3 (channel 2); -0.5 rounds to -1 (not routed).
        {{2.5, -0.5}, 2, {2}, {{1, 0}}},
        // Targets beyond the 32 channel numbers are skipped.
        {{40, 2}, 2, {1}, {{0, 1}}},
        // Inputs beyond the routing value's elements are not routed.
        {{0, 1}, 3, {0}, {{0, 1, 0}}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        runWith("mods.inrouter", c.channels, {{"plugin.modMain.in-routing", c.routing}});
        ASSERT_EQ(keys(), c.keys) << c.routing[0];
        // The inputs the routes read, which the host edge converts (the others it leaves silent).
        uint32_t read = 0, want = 0;
        for (const auto& w : c.weights)
            for (size_t s = 0; s < w.size(); s++)
                if (w[s] != 0.0) want |= uint32_t(1) << s;
        ASSERT_TRUE(child<CModRouter>("r")->readInputKeys(read));
        EXPECT_EQ(read, want) << c.routing[0];
        for (size_t k = 0; k < c.keys.size(); k++) {
            const auto& out = sink->out[size_t(c.keys[k])];
            for (size_t i = 0; i < in[0].size(); i++) {
                double want = 0.0;
                for (size_t s = 0; s < c.channels; s++)
                    want += c.weights[k][s] * in[s][i];
                ASSERT_NEAR(out[i], want, 1e-12) << "key " << c.keys[k] << " frame " << i;
            }
        }
    }
}

TEST_F(Routing, InputRouterPassesByReferenceAndGroups) {
    runWith("mods.inrouter", 4, {{"plugin.modMain.in-routing", {1, 2, 3, 4}}});
    auto* r = child<CModRouter>("r");
    ASSERT_NE(r, nullptr);
    // Channels 0-1 in group 0, 2-3 in group 1 (the default grouping row).
    const auto l = layout();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0].tag, 0);
    EXPECT_EQ(l[1].tag, 0);
    EXPECT_EQ(l[2].tag, 1);
    EXPECT_EQ(l[3].tag, 1);
    for (size_t c = 0; c < 4; c++)
        for (size_t i = 0; i < in[0].size(); i++)
            ASSERT_EQ(sink->out[c][i], in[c][i]);
}

TEST_F(Routing, InputRouterWithNothingRoutedGivesOneSilentChannel) {
    runWith("mods.inrouter", 2, {{"plugin.modMain.in-routing", {0, 0, 0, 0, 0, 0, 0, 0}}});
    const auto l = layout();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].key, 0);
    EXPECT_EQ(l[0].tag, 0);
    for (double v : sink->out[0])
        ASSERT_EQ(v, 0.0);
}

TEST_F(Routing, OutputRouterTakesOneChannelPerHostOutput) {
    runWith("mods.outrouter", 2, {{"plugin.modMain.out-routing", {1, 1}}});
    EXPECT_EQ(keys(), (std::vector<int32_t>{0, 1}));
    uint32_t read = 0;
    EXPECT_FALSE(child<CModRouter>("r")->readInputKeys(read)); // only an input router tells
    for (size_t i = 0; i < in[0].size(); i++) {
        ASSERT_EQ(sink->out[0][i], in[0][i]);
        ASSERT_EQ(sink->out[1][i], in[0][i]);
    }
    TearDown();
    SetUp();
    // A host output whose internal channel is absent gets no channel.
    runWith("mods.outrouter", 2, {{"plugin.modMain.out-routing", {2, 5, 1}}});
    EXPECT_EQ(keys(), (std::vector<int32_t>{0, 2}));
}

TEST_F(Routing, MidSideTable) {
    struct Case {
        std::vector<double> pairs;
        size_t channels;
        int32_t a, b; // the pair's members, -1 when none
    };
    const Case cases[] = {
        {{1, 1, 0, 0}, 2, 0, 1},
        {{2, 0, 2}, 3, 0, 2},
        {{1, 1, 1}, 3, 0, 1},
        {{3}, 2, -1, -1},
        // Pair numbers outside 1..4 leave the channels unpaired.
        {{7, 7}, 2, -1, -1},
        {{-3, -3}, 2, -1, -1},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        runWith("mods.ms", c.channels, {{"plugin.modMain.ms-pairs", c.pairs}});
        auto* enc = child<CModMSCoder>("enc");
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(enc->pairCount(), c.a < 0 ? 0 : 1) << c.pairs[0];
        ASSERT_EQ(keys().size(), c.channels);
        for (size_t ch = 0; ch < c.channels; ch++) {
            for (size_t i = 0; i < in[0].size(); i++) {
                double want = in[ch][i];
                if (int32_t(ch) == c.a) want = (in[size_t(c.a)][i] + in[size_t(c.b)][i]) * 0.5;
                if (int32_t(ch) == c.b) want = (in[size_t(c.a)][i] - in[size_t(c.b)][i]) * 0.5;
                ASSERT_NEAR(sink->out[ch][i], want, 1e-15) << "pairs " << c.pairs[0] << " ch " << ch;
            }
        }
    }
}

TEST_F(Routing, MidSideRoundTripAndBypass) {
    // Decoder active: encode then decode gives L and R back.
    runWith("mods.ms", 2, {{"plugin.modMain.ms-pairs", {1, 1}}, {"plugin.modMain.dec-bypass", {0}}});
    EXPECT_TRUE(child<CModMSCoder>("dec")->decoding());
    EXPECT_FALSE(child<CModMSCoder>("enc")->decoding());
    for (size_t c = 0; c < 2; c++)
        for (size_t i = 0; i < in[0].size(); i++)
            ASSERT_NEAR(sink->out[c][i], in[c][i], 1e-14);
    // Encoder bypassed (and the decoder too): everything passes unchanged.
    TearDown();
    SetUp();
    runWith("mods.ms", 2, {{"plugin.modMain.ms-pairs", {1, 1}}, {"plugin.modMain.ms-bypass", {1}}});
    EXPECT_EQ(child<CModMSCoder>("enc")->pairCount(), 0);
    for (size_t c = 0; c < 2; c++)
        for (size_t i = 0; i < in[0].size(); i++)
            ASSERT_EQ(sink->out[c][i], in[c][i]);
    // Back to 0 rebuilds the pair at the next update.
    setValues("plugin.modMain.ms-bypass", {0});
    runBlock(in, 0, 64);
    EXPECT_EQ(child<CModMSCoder>("enc")->pairCount(), 1);
    // "mode" 0.4 encodes, 0.5 decodes.
    setValues("plugin.modMain.enc.mode", {0.4});
    runBlock(in, 0, 64);
    EXPECT_FALSE(child<CModMSCoder>("enc")->decoding());
    setValues("plugin.modMain.enc.mode", {0.5});
    runBlock(in, 0, 64);
    EXPECT_TRUE(child<CModMSCoder>("enc")->decoding());
}

TEST_F(Routing, SidechainTable) {
    struct Case {
        std::vector<double> source;
        std::vector<double> mute;
        size_t channels;
        std::vector<int32_t> keys;
        std::vector<int32_t> from; // source input per key, -1 = noise
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}, 4, {0, 1, 2, 3}, {0, 1, 2, 3}},
        // External key: channels 0 and 1 keyed by 8 and 9, which are muted themselves.
        {{8, 9, 2, 3, 4, 5, 6, 7, 8, 9},
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 1},
         10,
         {0, 1, 2, 3, 4, 5, 6, 7},
         {8, 9, 2, 3, 4, 5, 6, 7}},
        // Missing source 12: noise.
        {{12, 1}, {0, 0}, 2, {0, 1}, {-1, 1}},
        // 2.6 selects channel 3.
        {{2.6, 1, 2, 3}, {0, 0, 0, 0}, 4, {0, 1, 2, 3}, {3, 1, 2, 3}},
        // Sources outside the channel numbers are missing sources.
        {{40, -2}, {0, 0}, 2, {0, 1}, {-1, -1}},
        // Every channel muted: one key channel 0 of noise.
        {{0, 1}, {1, 1}, 2, {0}, {-1}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        runWith("mods.sidechain", c.channels,
                {{"plugin.modMain.source", c.source}, {"plugin.modMain.mute", c.mute}});
        ASSERT_EQ(keys(), c.keys) << c.source[0];
        // The module lists the routed keys first, then the noise keys.
        auto* sc = child<CModSidechain>("sc");
        ASSERT_NE(sc, nullptr);
        for (int32_t k = 1; k < sc->keyCount(); k++)
            EXPECT_FALSE(sc->key(k - 1).source < 0 && sc->key(k).source >= 0);
        for (size_t k = 0; k < c.keys.size(); k++) {
            const auto& out = sink->out[size_t(c.keys[k])];
            for (size_t i = 0; i < in[0].size(); i++) {
                if (c.from[k] < 0)
                    ASSERT_TRUE(isNoise(out[i])) << out[i];
                else
                    ASSERT_EQ(out[i], in[size_t(c.from[k])][i]);
            }
        }
    }
}

TEST_F(Routing, SidechainMuteTable) {
    struct Case {
        std::vector<double> mute;
        std::vector<int32_t> keys;
        bool noise;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 1, 2, 3}, false},
        {{0, 0, 1, 1}, {0, 1}, false},
        {{0.49, 0.5, 0, 0}, {0, 2, 3}, false},
        {{1, 1, 1, 1}, {0}, true},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        build("mods.scmute", {0, 0, 1, 1}, 256);
        sink->setup(zofra, 4, 256);
        setValues("plugin.modMain.mute", c.mute);
        in = inputs(4, 256);
        run(in, 100);
        ASSERT_EQ(keys(), c.keys);
        for (int32_t k : c.keys) {
            for (size_t i = 0; i < 256; i++) {
                if (c.noise)
                    ASSERT_TRUE(isNoise(sink->out[size_t(k)][i]));
                else
                    ASSERT_EQ(sink->out[size_t(k)][i], in[size_t(k)][i]);
            }
        }
        EXPECT_EQ(layout()[0].tag, 0);
    }
}

} // namespace
