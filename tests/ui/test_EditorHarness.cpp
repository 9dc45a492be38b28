// The editor's test harness at work on the headless screen: what the editor sends is recorded with
// its payload, what the audio side would send is injected and reaches the editor's listeners, a
// fixture window follows the dynamic palette, and frames see only the manual UI clock.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "Platform/HeadlessScreen.h"
#include "testsupport/VizReplySupport.h"

namespace test_EditorHarness {

using namespace editortest;

namespace {

class EditorHarness : public HeadlessEditorTest {
protected:
    // Runs before each test: it opens the fixture window, finds the probe view for ".gain" and
    // prepares the parameter description that the tests inject. Without a probe no test can go on,
    // so its absence stops the test here.
    void SetUp() override {
        start("editor_window");
        probe = editor->paramProbe(".gain");
        ASSERT_NE(probe, nullptr);
        makeNumericInfo(info, "gain");
    }
    // The change points at the caller's double and does not copy it. Pass a named variable that
    // outlives the change; a literal would be gone once the statement ends.
    CAudioParamChange changeOf(const double& value) {
        CAudioParamChange c;
        c.elementCount = 1;
        c.format = info.m_format;
        c.values = &value;
        return c;
    }

    ParamProbe* probe = nullptr;
    CAudioParamInfo info;
};

TEST_F(EditorHarness, WhatTheEditorSendsIsRecordedWithItsPayload) {
    // Set-up: the client asks for the instance's counts, rate and history; the view listens.
    const std::vector<std::string> setUp = {"request-internal-channel-count", "request-group-count",
                                            "request-io-channel-counts",      "request-sample-rate",
                                            "request-undo-history",           "listen-param"};
    // The comparison covers order as well as content, so an added, missing or moved request at
    // start-up fails here.
    EXPECT_EQ(interface().sentNames(), setUp);
    const SentMessage* listen = interface().last("listen-param");
    ASSERT_NE(listen, nullptr);
    PayloadReader l(*listen);
    // The reader consumes the payload front to back, so the reads must follow the order in which
    // the fields were written. atEnd then proves that nothing else was sent.
    EXPECT_EQ(l.text(), "plugin.modMain.gain");
    EXPECT_EQ(l.i32(), probe->listenerId);
    EXPECT_TRUE(l.atEnd());
    // The upper 16 bits of a listener id hold the index of the client. For example, 0x00020005
    // would belong to client 2.
    EXPECT_EQ(probe->listenerId >> 16, interface().client->clientIndex());

    // A press at the middle of the view is one undo step carrying the value 0.5.
    const double start = 0.1;
    const CAudioParamChange first = changeOf(start);
    // The probe receives its definition and a value of 0.1 first, so the 0.5 sent later must come
    // from the press. The messages recorded so far are then cleared, leaving those the press
    // causes.
    interface().injectParamInfo(probe->listenerId, info, &first);
    interface().clearSent();
    platform::headless::injectMove(100 + 150, 100 + 50);
    platform::headless::injectButton(1, true);
    // The injected input has to pass through the message loop before the recorded messages can be
    // compared.
    renderertest::pumpAll();
    EXPECT_EQ(interface().sentNames(),
              (std::vector<std::string>{"create-undo-data", "change-param", "submit-undo-data"}));
    PayloadReader undo(*interface().last("create-undo-data"));
    // The same id has to appear in the change, since it ties the new value to the undo step just
    // opened.
    const int32_t undoId = undo.i32();
    EXPECT_EQ(undo.text(), "Probe");
    PayloadReader c(*interface().last("change-param"));
    EXPECT_EQ(c.i32(), probe->listenerId);
    EXPECT_EQ(c.i32(), undoId);
    const CAudioParamChange sent = c.change();
    // Stops the test if the payload could not be read, before the values are looked at.
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(sent.group, 0);
    ASSERT_EQ(sent.elementCount, 1);
    EXPECT_DOUBLE_EQ(sent.values[0], 0.5);
    EXPECT_TRUE(c.atEnd());
    // The button is let go so that the press does not last into the closing of the editor.
    platform::headless::injectButton(1, false);
    renderertest::pumpAll();
}

TEST_F(EditorHarness, InjectedMessagesReachTheEditorsListeners) {
    // A parameter's definition and its changes reach the view that listens to it.
    const double a = 0.25, b = 0.75;
    const CAudioParamChange first = changeOf(a);
    interface().injectParamInfo(probe->listenerId, info, &first);
    EXPECT_EQ(probe->infos, 1);
    EXPECT_EQ(u8(probe->info.m_name), "gain");
    interface().injectParam(probe->listenerId, changeOf(b));
    // The value sent along with the definition counts as an update too, so 0.25 is listed before
    // 0.75.
    EXPECT_EQ(probe->updates, (std::vector<std::vector<double>>{{0.25}, {0.75}}));
    interface().injectParam(probe->listenerId + 1, changeOf(a)); // nobody listens to that id
    EXPECT_EQ(probe->updates.size(), 2u);

    // Counts, rate and history: the client keeps them and tells its listeners.
    CAudioInterfaceClient* client = interface().client;
    auto* watcher = dynamic_cast<viewbase::Recorder*>(
        viewbase::ViewTree::add(editor->tree.ui, "test:recorder", "watcher"));
    ASSERT_NE(watcher, nullptr);
    // The recorder is attached before anything is injected, and it notes the event name and the
    // sender for every event it receives.
    for (const char* event : {"update-group-count", "update-sample-rate", "undo-history-changed"})
        watcher->listen(u8(client->fullName()).c_str(), event);
    interface().injectCounts(16, 4, 6, 2, 2);
    EXPECT_EQ(client->internalChannelCount(), 16);
    EXPECT_EQ(client->groupCount(), 4);
    EXPECT_EQ(client->inputChannelCount(), 6);
    EXPECT_EQ(client->sidechainChannelCount(), 2);
    interface().injectSampleRate(2, 96000.0);
    // The first argument orders the messages. Number 1 arrives after number 2 and is dropped, so
    // the rate stays at 96000.
    interface().injectSampleRate(1, 44100.0); // older than the one held
    EXPECT_EQ(client->sampleRate(), 96000.0);
    interface().injectUndoHistory(1, {"Undo history start", "Gain"});
    EXPECT_EQ(client->undoHistoryPos(), 1);
    EXPECT_EQ(client->undoHistoryLabels().count(), 2);
    const std::string from = " " + u8(client->fullName());
    // There is a single note for the sample rate although two were injected: the outdated one is
    // not announced either.
    EXPECT_EQ(watcher->notes,
              (std::vector<std::string>{"update-group-count" + from, "update-sample-rate" + from,
                                        "undo-history-changed" + from}));

    // Registry replies reach the registry listener under its id.
    struct Registry : CAudioInterfaceRegistryListener {
        void onRegistryListen() override { listens++; }
        // Keeps the latest reply as one line of text, so a comparison checks the kind, id, number
        // of names and current index together.
        void onRegistryUpdate(bool factory, const CString& id, const CStringArray& names,
                              int32_t current) override {
            line = (factory ? "factory " : "bank ") + u8(id) + " " + std::to_string(names.count()) + " " +
                   std::to_string(current);
        }
        void onPresetData(uint32_t tag, const CAudioPreset& preset) override {
            line = "preset " + std::to_string(tag) + " " + u8(preset.name());
        }
        int listens = 0;
        std::string line;
    } registry;
    int32_t registryId = 0;
    // The client fills in the id and calls onRegistryListen before it returns, as nothing has been
    // injected by then. The replies below are addressed with this id.
    client->listenRegistry(CString("plugin.param-registry"), &registry, registryId);
    EXPECT_EQ(registry.listens, 1);
    PayloadReader listen(*interface().last("listen-registry"));
    EXPECT_EQ(listen.text(), "plugin.param-registry");
    EXPECT_EQ(listen.i32(), registryId);
    interface().injectRegistry(registryId, false, "main", {"Default", "Glue", "MixBus"}, 1);
    EXPECT_EQ(registry.line, "bank main 3 1");
    CAudioPreset preset;
    preset.setName(CString("Glue"));
    interface().injectPreset(registryId, 7, preset);
    EXPECT_EQ(registry.line, "preset 7 Glue");
    // The listener is a local object, so the client must let go of it before the test ends.
    client->unlistenRegistry(registryId);

    // Visualisation replies reach the editor's processor.
    struct Viz : CAudioInterfaceVizProcessor {
        void onStartViz() override { starts++; }
        void onStopViz() override {}
        void onClearClient() override {}
        CError* onVizData(CInputStream& s) override {
            // Reads the time into the member and calls the lambda for each item. A reading may be
            // null, and the cast is valid only once the kind has been checked.
            return mqdtest::readVizReply(s, time, [&](const CString& item, const CAudioVizData* r) {
                if (r != nullptr && r->kind == CAudioVizData::kMeter)
                    readings.push_back(u8(item) + " " +
                                       std::to_string(static_cast<const CAudioVizDataMeter*>(r)->value1));
            });
        }
        CError* onExportSlotNames(CInputStream&) override { return nullptr; }
        double getFrameRate() override { return 30.0; }
        int starts = 0;
        // Starts at a value the message does not use, so the 2.5 expected below must have been
        // read from it.
        double time = -1.0;
        std::vector<std::string> readings;
    } viz;
    // The processor has to be set before "start-viz" arrives in order to receive it. It is taken
    // away again after the last message, because the client would otherwise keep a pointer to a
    // local object.
    client->setVizProcessor(&viz);
    interface().inject("start-viz");
    CAudioVizDataMeter meter;
    meter.value1 = -6.0;
    interface().injectVizData(2.5, {{"out-level", &meter}});
    client->setVizProcessor(nullptr);
    EXPECT_EQ(viz.starts, 1);
    EXPECT_EQ(viz.time, 2.5);
    EXPECT_EQ(viz.readings, (std::vector<std::string>{"out-level -6.000000"}));
}

TEST_F(EditorHarness, TheFixtureWindowFollowsTheColourScheme) {
    // The window must hold the very palette object that the colour scheme changes, not one with
    // equal colours.
    EXPECT_EQ(editor->main->colors->paletteObject, editor->palette);
    ASSERT_EQ(errorText(editor->colorScheme->setAttribute(CString("palette-name"), CString("Other"), true)),
              "");
    EXPECT_EQ(editor->palette->findColor(CString("Panel"), 0.0)->red(255), 200);
    // The probe's own colour has to change along with the palette entry, which shows that the new
    // scheme reaches the views and does not stop at the palette.
    EXPECT_EQ(probe->getColor(0)->red(255), 200);
}

TEST_F(EditorHarness, FramesSeeOnlyTheManualClock) {
    ManualUIClock clock(50.0);
    CWindowRenderer* r = editor->renderer;
    const int32_t frames = r->frameCount;
    // No time passes between the frames except what the test adds, so the clock reads exactly 50.0
    // and then 50.25. Both numbers are exact in binary, which allows a plain equality check.
    ASSERT_EQ(errorText(r->frameUpdate()), "");
    EXPECT_EQ(uiClock(), 50.0);
    clock.advance(0.25);
    ASSERT_EQ(errorText(r->frameUpdate()), "");
    EXPECT_EQ(uiClock(), 50.25);
    // Each frameUpdate call counts as one frame, even the first, for which the clock had not
    // advanced.
    EXPECT_EQ(r->frameCount, frames + 2);
}

} // namespace

} // namespace test_EditorHarness
