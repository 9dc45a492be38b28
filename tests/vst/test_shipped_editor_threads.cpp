// The editor on the host's user-interface thread while the host's audio thread processes: the
// editor pumps 50 times a second (its timers, the meters' poll, the instance's queued answers),
// changes the output gain as a knob would and listens to it, while the audio thread processes a
// sine and the meters collect. Built with ThreadSanitizer (./run tsan) every unguarded access
// between the two threads is reported; every build checks that the output stays finite and that
// the editor's change reached the instance.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamConverter.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "EditorPairSupport.h"
#include "UI/Meters/CLevelMeter.h"

using namespace editorpair;

namespace {

struct GainInfo : CAudioInterfaceParamListener {
    CError* onParamInfo(CInputStream& stream) override { return info.load(stream); }
    void onParamUpdate(const CAudioParamChange& c) override {
        if (c.group == 0) updates++;
    }
    CAudioParamInfo info;
    int updates = 0;
};

// The pumping editor against the processing audio thread, for two seconds, on the editor of the
// base fixture.
template <class Pair> class PumpWhileProcessing : public Pair {
protected:
    void run() {
        this->call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        this->call(effSetBlockSize, 0, 512);
        this->call(effMainsChanged, 0, 1);
        CAudioParam* gain = this->instanceParam("plugin.modMain.modOutGain.gain");
        ASSERT_NE(gain, nullptr);
        CAudioInterfaceClient* client = this->client;
        GainInfo listener;
        const int32_t id = client->listenParam(CString("plugin.modMain.modOutGain.gain"), &listener);
        this->idle();
        ASSERT_TRUE(listener.info.m_defined);

        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0}, badBlocks{0};
        std::thread audio([&] {
            std::vector<float> out;
            while (!stop.load() || blocks.load() < 20) {
                out.clear();
                this->processSine(0.5, 512, 1, &out);
                for (float s : out)
                    if (!std::isfinite(s)) {
                        badBlocks++;
                        break;
                    }
                blocks++;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        double last = 0.0;
        bool ok = true;
        for (int frame = 0; frame < 100 && ok; frame++) {
            if (frame % 10 == 5) {
                // The editor's change of the gain, one undo step, as a knob's drag sends it.
                last = listener.info.converter(0)->textToValue(
                    listener.info, 0, CString(frame % 20 == 5 ? "-3.0" : "-6.0"), &ok);
                CAudioParamChange change;
                change.elementCount = 1;
                change.format = listener.info.m_format;
                change.values = &last;
                const uint32_t undo = client->createUndoData(CString("Output gain"), false, 0);
                client->changeParam(id, change, undo);
                client->submitUndoData(undo, CString("Output gain"));
            }
            this->idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop = true;
        audio.join();
        this->idle(2);
        EXPECT_TRUE(ok);
        EXPECT_EQ(badBlocks.load(), 0);
        EXPECT_GE(blocks.load(), 20);
        EXPECT_GE(listener.updates, 10);
        EXPECT_EQ(gain->values().groupValues(0)[0], last);
        client->unlistenParam(id);
    }
};

using EditorThreads = PumpWhileProcessing<ShippedEditor>;

class EditorThreadsMeters : public PumpWhileProcessing<EditorPair> {
protected:
    const char* treeName() const override { return "editor_meters"; }
};

TEST_F(EditorThreads, TheShippedEditorPumpsWhileTheAudioThreadProcesses) {
    run();
}

// The meters' poll and the instance's collection of their data meet here.
TEST_F(EditorThreadsMeters, TheMetersPollWhileTheAudioThreadProcesses) {
    run();
    auto* meter = dynamic_cast<CLevelMeter*>(uiRoot()->findObject(CString("ui.main-window.out-meter")));
    ASSERT_NE(meter, nullptr);
    ASSERT_FALSE(meter->listeners.isEmpty());
    EXPECT_TRUE(meter->listeners[0]->isChannelComplete(0));
}

} // namespace
