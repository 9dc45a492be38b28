// The editor's level meters on a real instance: the instance and its editor run from one thread
// (process a block, let the editor's exchange poll and take its answers), and the meters show what
// the instance does. The output meter's two readings are those of the instance's meter: its peak
// is the largest sample of the last second, so for a sine at -6 dBFS it settles on -6 dB; its bar
// is the square root of the mean-square envelope (a 2 ms mean square that rises at once and falls
// over 750 ms), which for a 1 kHz sine sits between the sine's RMS (-9 dB) and its peak, and is
// checked against that envelope computed here from the instance's output. The compressor's
// gain-reduction meter, a zero-based display, takes the compressor's readings (a steady tone is
// not reduced) and, on the demo's signal, follows what the instance's reduction meter measures of
// the compressor's gain from frame to frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Audio/Graph/CAudioProcess.h"
#include "Audio/Graph/CAudioProcessStack.h"
#include "Audio/Processes/CModMeter.h"
#include "EditorPairSupport.h"
#include "UI/Meters/CLevelMeter.h"
#include "UI/Meters/CVizExchange.h"
#include "tools/common/DemoSignal.h"

using namespace editorpair;

namespace {

// The output meter's level follower on a signal at 44.1 kHz: the mean square over `rmsTime`, an
// envelope that takes a higher mean square at once and falls towards a lower one over `release`;
// returns the level (square root of the envelope) after the last sample, linear.
double levelFollowerReading(const std::vector<float>& x, double rmsTime, double release) {
    auto coefficient = [](double seconds) {
        const double w = 2.0 * M_PI / (44100.0 * seconds * 1.3643161), y = 2.0 - std::cos(w);
        return 1.0 - y + std::sqrt(y * y - 1.0);
    };
    const double aInt = coefficient(rmsTime), aRel = coefficient(release);
    double m = 0.0, e = 0.0;
    for (float s : x) {
        m += (double(s) * s - m) * aInt;
        e = m > e ? m : e + (m - e) * aRel;
    }
    return std::sqrt(e);
}

class MeterDisplay : public EditorPair {
protected:
    const char* treeName() const override { return "editor_meters"; }

    void SetUp() override {
        EditorPair::SetUp();
        if (HasFatalFailure()) return;
        CObject* ui = static_cast<CAudioWrapperVSTEditor*>(plugin->getEditor())->uiRoot();
        exchange = dynamic_cast<CVizExchange*>(ui->findObject(CString("ui.viz-exchange")));
        outMeter = dynamic_cast<CLevelMeter*>(ui->findObject(CString("ui.main-window.out-meter")));
        grMeter = dynamic_cast<CLevelMeter*>(ui->findObject(CString("ui.main-window.gr-meter")));
        ASSERT_NE(exchange, nullptr);
        ASSERT_NE(outMeter, nullptr);
        ASSERT_NE(grMeter, nullptr);
        call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        call(effSetBlockSize, 0, kFrames);
        call(effMainsChanged, 0, 1);
        idle();
    }

    // One editor frame's worth of a 1 kHz sine of the amplitude on every input (three host blocks),
    // then the editor's poll and its answer.
    void step(double amplitude, std::vector<float>* output = nullptr) {
        processSine(amplitude, kFrames, 3, output);
        EXPECT_EQ(gfxtest::errorText(exchange->onTimer()), "");
        idle();
    }

    static constexpr VstInt32 kFrames = 490;
    CVizExchange* exchange = nullptr;
    CLevelMeter* outMeter = nullptr;
    CLevelMeter* grMeter = nullptr;
};

TEST_F(MeterDisplay, TheOutputMeterSettlesOnASineAtMinusSixDecibelsAndTheReductionMeterListens) {
    // Three seconds of editor frames; the last second must hold still.
    std::vector<double> late;
    std::vector<float> output;
    for (int i = 0; i < 90; i++) {
        step(0.5, &output);
        if (i >= 60) late.push_back(meterPeak(outMeter, 0));
    }
    CLevelMeterListener* l = outMeter->listeners[0];
    ASSERT_GE(l->channelCount(), 2);
    EXPECT_EQ(outMeter->displayChannelCount(), 2);
    EXPECT_LT(*std::max_element(late.begin(), late.end()) - *std::min_element(late.begin(), late.end()), 0.1);
    // What the instance put out in its last second: its largest sample and the follower's level,
    // with the meter times of the instance's defaults (2 ms, 750 ms).
    const std::vector<float> lastSecond(output.end() - 44100, output.end());
    double largest = 0.0;
    for (float s : lastSecond)
        largest = std::max(largest, double(std::fabs(s)));
    const double expectedBar = 20.0 * std::log10(levelFollowerReading(output, 0.002, 0.75));
    for (int32_t c = 0; c < 2; c++) {
        SCOPED_TRACE(testing::Message() << "channel " << c);
        EXPECT_TRUE(l->isChannelComplete(c));
        // The sine's level: the peak reading settles on -6 dB.
        EXPECT_NEAR(meterPeak(outMeter, c), 20.0 * std::log10(0.5), 0.5);
        EXPECT_NEAR(meterPeak(outMeter, c), 20.0 * std::log10(largest), 0.05);
        // The bar: the follower's level, between the sine's RMS and its peak.
        EXPECT_NEAR(meterLevel(outMeter, c), expectedBar, 0.1);
        EXPECT_GT(meterLevel(outMeter, c), 20.0 * std::log10(largest / std::sqrt(2.0)));
        EXPECT_LT(meterLevel(outMeter, c), meterPeak(outMeter, c));
    }
    // The compressor's own meter: readings arrive, and a steady tone is not reduced.
    CLevelMeterListener* g = grMeter->listeners[0];
    ASSERT_GE(g->channelCount(), 1);
    EXPECT_TRUE(g->isChannelComplete(0));
    EXPECT_NEAR(meterLevel(grMeter, 0), 0.0, 0.5);
}

// The meter process of that full name in the instance's graph, through containers and stacks.
CModMeter* findMeter(CAudioProcessBase* p, const CString& name) {
    if (p == nullptr) return nullptr;
    if (auto* m = dynamic_cast<CModMeter*>(p); m != nullptr && m->m_name != nullptr && *m->m_name == name)
        return m;
    if (auto* c = dynamic_cast<CAudioProcess*>(p))
        for (CAudioProcessBase* q : c->sequenceList())
            if (CModMeter* found = findMeter(q, name)) return found;
    if (auto* s = dynamic_cast<CAudioProcessStack*>(p))
        for (CAudioProcessBase* q : s->processList())
            if (CModMeter* found = findMeter(q, name)) return found;
    return nullptr;
}

TEST_F(MeterDisplay, TheReductionMeterFollowsTheCompressorOnTheDemoSignal) {
    // The program that reduces the demo's signal most ("Brick", up to 10 dB at the drum hits).
    call(effSetProgram, 0, 11);
    const std::vector<float> signal = mqdtools::demoSignal(44100 * 4, 44100.0);
    processStereo(signal, kFrames, 1); // the graph is built at the first block
    // The instance's reduction meter: the compressor's gain signal through the meter's follower,
    // taken relative to its own two-second average (the meter's bias, as the plug-in sets it).
    CModMeter* process =
        findMeter(plugin->m_mainProcess, CString("plugin.modMain.modBrakkeltron.modGRMeter"));
    ASSERT_NE(process, nullptr);
    std::vector<double> shown, measured;
    for (int i = 0; i < 120; i++) {
        processStereo(signal, kFrames, 3);
        ASSERT_GT(process->groupCount(), 0);
        auto* worker = static_cast<CModMeterModule*>(process->group(0)->worker);
        ASSERT_NE(worker, nullptr);
        measured.push_back(worker->readings > 0 ? 20.0 * std::log10(worker->level) : 0.0);
        EXPECT_EQ(gfxtest::errorText(exchange->onTimer()), "");
        idle();
        shown.push_back(meterLevel(grMeter, 0));
    }
    ASSERT_TRUE(grMeter->listeners[0]->isChannelComplete(0));
    // After the first second every editor frame shows the reading the instance made in that frame,
    // within 0.5 dB.
    double lowest = 0.0, highest = -400.0;
    for (size_t i = 30; i < shown.size(); i++) {
        EXPECT_NEAR(shown[i], measured[i], 0.5) << "frame " << i;
        lowest = std::min(lowest, shown[i]);
        highest = std::max(highest, shown[i]);
    }
    // The drum hits are reduced below that average and the meter moves with them.
    EXPECT_LT(lowest, -1.0);
    EXPECT_GT(highest - lowest, 1.0);
}

} // namespace
