// The plug-in control against a real interface base: listening to the master registry, the A/B,
// copy and reset commands, and the user's default preset sent when it listens and again, from the
// editor's thread, whenever the stored record changes, to every open editor.
#include "Core/CApplicationData.h"
#include "ParamBridgeSupport.h"
#include "Platform/MessageLoop.h"
#include "UI/Params/CPluginControl.h"
#include "core/AppTestSupport.h"

namespace test_PluginControl {

using namespace mqdtest;

namespace {

class PluginControlTest : public BridgeTest {
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Callers have
    // to check the pointer themselves if creation may fail.
    CPluginControl* control(Editor& e, const char* registry = "plugin.reg",
                            const char* client = "ui.interface-client") {
        CPluginControl* c = nullptr;
        EXPECT_EQ(message(makeChild(e.ui, CPluginControl::kTag, "plugin-control",
                                    {{"interface-client", client}, {"param-registry", registry}}, &c)),
                  "");
        return c;
    }
    // Writes a preset with a single gain value under the key and container that the control reads
    // its default from. Controls that are already open learn of it when the message loop is
    // pumped.
    void storeDefault(const char* name, double gain) {
        std::unique_ptr<CAudioPreset> stored(preset(name, {{"gain", gain}}));
        Bytes rec = presetRecord(*stored);
        CApplicationData::localStore()->write("default-preset", CByteBuffer(rec.data(), int32_t(rec.size())),
                                              nullptr, CAudioPreset::kContainerId);
    }
    // Replaces the stored preset with an empty record, since one left behind would break tests
    // that expect no default, such as CommandsReachTheMasterRegistry.
    void TearDown() override {
        CApplicationData::localStore()->write("default-preset", CByteBuffer(), nullptr,
                                              CAudioPreset::kContainerId);
        BridgeTest::TearDown();
    }
    void command(CPluginControl* c, const char* event) {
        ASSERT_EQ(message(c->runEvent(CString(event))), "");
    }
};

} // namespace

TEST_F(PluginControlTest, CommandsReachTheMasterRegistry) {
    set("plugin.m.gain", 50.0);
    // Counts are compared with this starting value because the interface base may already have
    // listeners of its own.
    const int32_t listeners = base->registryListenerCount();
    CPluginControl* c = control(*ed);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->registryListenerId(), -1);
    EXPECT_EQ(base->registryListenerCount(), listeners + 1);
    EXPECT_FALSE(c->isDefaultPresetLoaded());
    EXPECT_DOUBLE_EQ(value("plugin.m.gain"), 50.0) << "no stored default preset: nothing sent";
    // The copy puts gain 50 into the other A/B side. The change to 60 then touches just the
    // current side, so switching brings 50 back.
    command(c, "on-copy");
    set("plugin.m.gain", 60.0);
    command(c, "on-ab");
    EXPECT_DOUBLE_EQ(value("plugin.m.gain"), 50.0);
    // Reset returns the gain to 10 and leaves its own step at the end of the undo history.
    command(c, "on-reset");
    EXPECT_DOUBLE_EQ(value("plugin.m.gain"), 10.0);
    std::vector<std::string> steps;
    for (const CString* l : ed->client->undoHistoryLabels())
        steps.push_back(str(*l));
    EXPECT_EQ(steps.back(), "Master reset");
    // Destroying the control has to remove its listener, or the registry would keep calling a
    // deleted object.
    CObject::destroyTree(c);
    EXPECT_EQ(base->registryListenerCount(), listeners);
}

TEST_F(PluginControlTest, TheStoredDefaultPresetReachesEveryEditor) {
    // The record is stored before the control exists, so the control has to load it while being
    // created, without any pumping.
    storeDefault("97d2:Mine", 77.0);
    CPluginControl* first = control(*ed);
    EXPECT_TRUE(first->isDefaultPresetLoaded());
    // Sent as soon as it listens: program 0 of the registry takes its values.
    Editor& second = openEditor();
    CPluginControl* other = control(second);
    ASSERT_NE(other, nullptr);
    // Both editors are open here, so a single write has to reach two controls.
    storeDefault("97d2:Newer", 66.0);
    EXPECT_EQ(str(first->defaultPreset()->name()), "97d2:Mine")
        << "the notification runs on the editor's thread";
    // Delivers the posted notifications. The number of rounds is fixed, so a lost notification
    // fails the test instead of hanging it.
    for (int i = 0; i < 4; i++)
        platform::pump();
    EXPECT_EQ(str(first->defaultPreset()->name()), "97d2:Newer");
    EXPECT_EQ(str(other->defaultPreset()->name()), "97d2:Newer");
    // A record that does not read keeps the previous preset.
    const uint8_t junk[] = {1, 2, 3};
    CApplicationData::localStore()->write("default-preset", CByteBuffer(junk, 3), nullptr,
                                          CAudioPreset::kContainerId);
    for (int i = 0; i < 4; i++)
        platform::pump();
    EXPECT_EQ(str(first->defaultPreset()->name()), "97d2:Newer");
}

TEST_F(PluginControlTest, WithoutRegistryOrClientNothingIsSent) {
    set("plugin.m.gain", 50.0);
    const int32_t listeners = base->registryListenerCount();
    // An empty registry name leaves the control without a listener, shown by the id -1. The
    // commands below still have to return without an error, which command() asserts, and the gain
    // has to stay at 50.
    CPluginControl* idle = control(*ed, "");
    EXPECT_EQ(idle->registryListenerId(), -1);
    command(idle, "on-reset");
    command(idle, "on-ab");
    command(idle, "default-preset-update");
    EXPECT_DOUBLE_EQ(value("plugin.m.gain"), 50.0);
    CObject::destroyTree(idle);
    // The control had not registered, so destroying it must not lower the count either.
    EXPECT_EQ(base->registryListenerCount(), listeners);
    // The recorder has to exist before the control, because the message is logged while the
    // control is being created.
    apptest::LogRecorder log;
    CPluginControl* lost = nullptr;
    // An unknown client does not make creation fail: the error text is empty, and the problem
    // shows in the log and in the listener id.
    ASSERT_EQ(
        message(makeChild(ed->ui, CPluginControl::kTag, "lost",
                          {{"interface-client", "ui.nothing"}, {"param-registry", "plugin.reg"}}, &lost)),
        "");
    EXPECT_EQ(lost->registryListenerId(), -1);
    EXPECT_TRUE(log.contains("NULL pointer usage detected!"));
}

} // namespace test_PluginControl
