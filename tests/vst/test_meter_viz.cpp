// A real instance's meters reach a listening editor: once the editor listens to a meter's viz item,
// the collector switches the meter on, the meter hands its readings to the collector, and the
// editor's "request-viz-data" brings them back as meter records for each channel.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "Audio/Interface/CAudioVizData.h"
#include "EditorPairSupport.h"
#include "testsupport/VizReplySupport.h"

using namespace editorpair;

namespace {

struct Reading {
    double time;
    double level;
    double peak;
};

// The editor's visualisation processor of the test: keeps the meter records of one item.
struct MeterRecorder : CAudioInterfaceVizProcessor {
    void onStartViz() override { starts++; }
    void onStopViz() override {}
    void onClearClient() override {}
    CError* onVizData(CInputStream& s) override {
        replies++;
        double now = 0.0;
        return mqdtest::readVizReply(s, now, [&](const CString& name, const CAudioVizData* r) {
            if (r == nullptr || r->kind != CAudioVizData::kMeter || !(name == item)) return;
            auto* m = static_cast<const CAudioVizDataMeter*>(r);
            channels[int32_t(m->channel)].push_back({m->time, m->value1, m->value2});
        });
    }
    CError* onExportSlotNames(CInputStream&) override { return nullptr; }
    double getFrameRate() override { return 30.0; }

    CString item;
    int starts = 0;
    int replies = 0;
    std::map<int32_t, std::vector<Reading>> channels;
};

class MeterViz : public EditorPair {
protected:
    // One second of a 1 kHz sine of amplitude 0.5 on every input, in host blocks of 512 frames.
    void processSecond() { processSine(0.5, 512, 44100 / 512); }
};

TEST_F(MeterViz, AListeningEditorReceivesTheMeterRecordsOfEachChannel) {
    MeterRecorder recorder;
    recorder.item = CString("plugin.modMain.modMeterOut");
    client->setVizProcessor(&recorder);
    call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(effSetBlockSize, 0, 512);
    call(effMainsChanged, 0, 1);
    idle();

    // Nobody listens yet: the meter stays off and a reply carries no reading of it.
    processSecond();
    client->requestVizData();
    idle();
    EXPECT_GE(recorder.replies, 1);
    EXPECT_TRUE(recorder.channels.empty());

    // Listening switches the meter on at the next block; a second of audio then gives about 30
    // readings per channel, in time order, of the sine's level and peak.
    const int32_t id = client->listenViz(-1, recorder.item);
    processSecond();
    client->requestVizData();
    idle();
    ASSERT_EQ(recorder.channels.size(), 2u);
    for (const auto& [channel, readings] : recorder.channels) {
        SCOPED_TRACE(testing::Message() << "channel " << channel);
        EXPECT_TRUE(channel == 0 || channel == 1);
        EXPECT_GE(readings.size(), 25u);
        EXPECT_LE(readings.size(), 31u);
        for (size_t i = 1; i < readings.size(); i++)
            EXPECT_GT(readings[i].time, readings[i - 1].time);
        const Reading& last = readings.back();
        EXPECT_GT(last.level, 0.0);
        EXPECT_GE(last.peak, last.level);
        // The output of the factory default for a sine of peak 0.5 (-6 dBFS) peaks within half a
        // decibel of it.
        EXPECT_NEAR(20.0 * std::log10(last.peak), 20.0 * std::log10(0.5), 0.5);
    }

    // After the editor stops listening the meter is switched off again: no more readings.
    client->unlistenViz(id);
    processSecond();
    client->requestVizData();
    idle();
    recorder.channels.clear();
    processSecond();
    client->requestVizData();
    idle();
    EXPECT_TRUE(recorder.channels.empty());
    client->setVizProcessor(nullptr);
}

} // namespace
