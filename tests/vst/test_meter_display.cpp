// The editor's level meters on a real instance: the instance and its editor run from one thread
// (process a block, let the editor's exchange poll and take its answers), and the meters show what
// the instance does: the output meter's peak settles on a sine at -6 dBFS, and the compressor's
// gain-reduction meter, a zero-based display, takes the compressor's readings (a steady tone is
// not reduced).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "EditorPairSupport.h"
#include "UI/Meters/CLevelMeter.h"
#include "UI/Meters/CVizExchange.h"

using namespace editorpair;

namespace {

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
    void step(double amplitude) {
        processSine(amplitude, kFrames, 3);
        EXPECT_EQ(gfxtest::errorText(exchange->onTimer()), "");
        idle();
    }

    // What the meter shows of a channel: its bar's level and its peak, dB.
    static double level(CLevelMeter* m, int32_t channel) {
        CLevelMeterListener* l = m->listeners[0];
        return channel < l->channelValues.count() ? l->channelValues[channel].level : -400.0;
    }
    static double peak(CLevelMeter* m, int32_t channel) {
        CLevelMeterListener* l = m->listeners[0];
        return channel < l->channelPeaks.count() ? l->channelPeaks[channel].level : -400.0;
    }

    static constexpr VstInt32 kFrames = 490;
    CVizExchange* exchange = nullptr;
    CLevelMeter* outMeter = nullptr;
    CLevelMeter* grMeter = nullptr;
};

TEST_F(MeterDisplay, TheOutputMeterSettlesOnASineAtMinusSixDecibelsAndTheReductionMeterListens) {
    // Three seconds of editor frames; the last second must hold still.
    std::vector<double> late;
    for (int i = 0; i < 90; i++) {
        step(0.5);
        if (i >= 60) late.push_back(peak(outMeter, 0));
    }
    CLevelMeterListener* l = outMeter->listeners[0];
    ASSERT_GE(l->channelCount(), 2);
    EXPECT_EQ(outMeter->displayChannelCount(), 2);
    EXPECT_LT(*std::max_element(late.begin(), late.end()) - *std::min_element(late.begin(), late.end()), 0.1);
    for (int32_t c = 0; c < 2; c++) {
        SCOPED_TRACE(testing::Message() << "channel " << c);
        EXPECT_TRUE(l->isChannelComplete(c));
        EXPECT_NEAR(peak(outMeter, c), 20.0 * std::log10(0.5), 0.5);
        // The bar shows the meter's averaged level, below the peak of a sine.
        EXPECT_LT(level(outMeter, c), peak(outMeter, c));
        EXPECT_GT(level(outMeter, c), 20.0 * std::log10(0.5) - 4.0);
    }
    // The compressor's own meter: readings arrive, and a steady tone is not reduced.
    CLevelMeterListener* g = grMeter->listeners[0];
    ASSERT_GE(g->channelCount(), 1);
    EXPECT_TRUE(g->isChannelComplete(0));
    EXPECT_NEAR(level(grMeter, 0), 0.0, 0.5);
}

} // namespace
