// A plug-in instance and its editor in one process, joined as the binding joins them, for
// end-to-end tests of the editor: the instance made as VSTPluginMain makes it (the shipped shared
// tree and graph, CAudioWrapperVST) and its editor opened by the host's effEditOpen on a window of
// the headless screen, with a tree (tests/vst/fixtures/editor_pair.xml, or the fixture a test
// names, in place of "UserInterface.xml"; or the shipped tree itself, as the library embeds it,
// with ShippedEditor) whose interface client reaches the instance through the binding's client
// connector. The host's callback counts the automation it hears (vsttest::ThreadSafeHost).
//
// Messages from the editor reach the instance at once; the instance's answers and updates are
// queued for the editor and handed over on the editor's thread (at once when they come from it).
// The editor's timers keep the test's manual clock: each idle call of the host comes one host idle
// period of that clock after the one before, so a render timer ticks once an idle call whatever
// the machine's speed.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Plugin/CAudioWrapperVST.h"
#include "Plugin/CAudioWrapperVSTEditor.h"
#include "Plugin/VstLayer.h"
#include "Core/Application.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "UI/Meters/CLevelMeter.h"
#include "VstHostSupport.h"
#include "gfx/GfxTestSupport.h"
#include "ui/ManualClockSupport.h"

namespace editorpair {

using namespace mqd;

class EditorPair : public ::testing::Test {
protected:
    // The fixture tree loaded as "UserInterface.xml"; null for the shipped tree the library embeds.
    virtual const char* treeName() const { return "editor_pair"; }
    // Runs before the application starts (stored settings that start-up reads).
    virtual void beforeStartup() {}
    // Stores the UI scale the editor opens at (a fraction: 0.8, 1.25), as the settings window
    // writes it; 1 is the default and writes nothing. For beforeStartup.
    static void storeUiScale(double scale) {
        if (scale == 1.0) return;
        CMemoryWriteBuffer payload;
        ASSERT_EQ(payload.writeString(CString::fromDouble(scale, 2)), nullptr);
        CByteBuffer bytes;
        payload.takeData(bytes, false);
        CApplicationData::localStore()->write(CString("ui-scale"), bytes, nullptr, containerId("dstr"));
    }
    void SetUp() override {
        appShutdown();
        prepareVstLayer();
        beforeStartup();
        ASSERT_EQ(gfxtest::errorText(appStartup()), "");
        registerTree();
        if (HasFatalFailure()) return;
        ASSERT_EQ(platform::openDisplay(platform::DisplayKind::Headless), 0);
        m_parent = platform::headless::createForeignWindow({100, 100, kParentWidth, kParentHeight});
        plugin = new CAudioWrapperVST(&vsttest::ThreadSafeHost::callback);
        ASSERT_EQ(gfxtest::errorText(static_cast<CAudioWrapper*>(plugin)->init()), "");
        effect = plugin->getAeffect();
        openEditor();
    }
    // The fixture's tree in place of the embedded one, as the library would embed it.
    void registerTree() {
        if (treeName() == nullptr) return;
        std::ifstream in(std::string(MQD_VST_FIXTURES "/") + treeName() + ".tree", std::ios::binary);
        gfxtest::ByteVector tree((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(tree.empty());
        gfxtest::registerResource("UserInterface.xml", tree);
    }
    // The host's effEditOpen on the parent window; `client` is the new editor's interface client.
    void openEditor() {
        client = nullptr;
        ASSERT_EQ(call(effEditOpen, 0, 0, reinterpret_cast<void*>(std::uintptr_t(m_parent))), 1);
        ASSERT_NE(uiRoot(), nullptr);
        client = dynamic_cast<CAudioInterfaceClient*>(uiRoot()->findObject(CString("ui.interface-client")));
        ASSERT_NE(client, nullptr);
    }
    void closeEditor() {
        client = nullptr;
        call(effEditClose);
    }
    // The host closes the instance and the library is loaded again, as at a host's next session:
    // start-up reads the stored settings (the UI scale among them) once more, and a new instance
    // opens its editor on the same parent window.
    void loadAgain() {
        client = nullptr;
        if (effect != nullptr) call(effClose);
        effect = nullptr;
        plugin = nullptr;
        for (int i = 0; i < 4; i++)
            platform::pump();
        appShutdown();
        ASSERT_EQ(gfxtest::errorText(appStartup()), "");
        registerTree();
        if (HasFatalFailure()) return;
        plugin = new CAudioWrapperVST(&vsttest::ThreadSafeHost::callback);
        ASSERT_EQ(gfxtest::errorText(static_cast<CAudioWrapper*>(plugin)->init()), "");
        effect = plugin->getAeffect();
        openEditor();
    }
    // The open editor's root object, or null.
    CObject* uiRoot() { return static_cast<CAudioWrapperVSTEditor*>(plugin->getEditor())->uiRoot(); }
    void TearDown() override {
        if (effect != nullptr) call(effClose);
        for (int i = 0; i < 4; i++)
            platform::pump();
        platform::closeDisplay();
        appShutdown();
    }
    VstIntPtr call(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    // The host's idle calls to the editor, a host idle period of the clock apart.
    void idle(int calls = 1) {
        for (int i = 0; i < calls; i++) {
            clock.advance(kIdlePeriod);
            call(effEditIdle);
        }
    }
    // A press at the screen point, four moves up by 5 pixels each (20 in all), and the release,
    // with an idle call after each.
    void dragUp20(int32_t x, int32_t y) {
        platform::headless::injectMove(x, y);
        idle();
        platform::headless::injectButton(1, true);
        idle();
        for (int step = 1; step <= 4; step++) {
            platform::headless::injectMove(x, y - 5 * step);
            idle();
        }
        platform::headless::injectButton(1, false);
    }
    // `blocks` host blocks of `frames` frames of a 1 kHz sine of the amplitude on every input at
    // 44.1 kHz, continuing the sine of the previous call.
    // `output`, when given, gets the first output channel's samples appended.
    void processSine(double amplitude, VstInt32 frames, int blocks, std::vector<float>* output = nullptr) {
        processBlocks(frames, blocks, output, [amplitude](int32_t, int64_t frame) {
            return float(amplitude * std::sin(2.0 * M_PI * 1000.0 * double(frame) / 44100.0));
        });
    }
    // The same with interleaved stereo frames of `stereo`: the instance's n-th processed frame takes
    // frame n (even inputs the left channel, odd ones the right); silence past its end.
    void processStereo(const std::vector<float>& stereo, VstInt32 frames, int blocks) {
        processBlocks(frames, blocks, nullptr, [&stereo](int32_t channel, int64_t frame) {
            const size_t at = size_t(frame) * 2 + size_t(channel % 2);
            return at < stereo.size() ? stereo[at] : 0.0f;
        });
    }
    template <typename Fill>
    void processBlocks(VstInt32 frames, int blocks, std::vector<float>* output, Fill fill) {
        std::vector<std::vector<float>> in(effect->numInputs, std::vector<float>(frames)),
            out(effect->numOutputs, std::vector<float>(frames));
        std::vector<float*> ins, outs;
        for (auto& c : in)
            ins.push_back(c.data());
        for (auto& c : out)
            outs.push_back(c.data());
        for (int block = 0; block < blocks; block++) {
            for (size_t c = 0; c < in.size(); c++)
                for (VstInt32 i = 0; i < frames; i++)
                    in[c][i] = fill(int32_t(c), m_frame + i);
            effect->processReplacing(effect, ins.data(), outs.data(), frames);
            if (output != nullptr && !out.empty())
                output->insert(output->end(), out[0].begin(), out[0].end());
            m_frame += frames;
        }
    }
    // A parameter of the instance by its full name ("plugin.modMain.modOutGain.gain"); null without
    // a collector, undefined (its information not defined) when the instance has no such parameter.
    CAudioParam* instanceParam(const char* name) {
        auto* collector = dynamic_cast<CAudioParamCollector*>(
            plugin->m_root->findObject(CString("plugin.param-collector")));
        return collector != nullptr ? collector->getParam(CString(name)) : nullptr;
    }

    // The time between a host's idle calls, in seconds: one period of a render timer at 30 frames.
    static constexpr double kIdlePeriod = 0.02;
    mqdtest::ManualUIClock clock;
    CAudioWrapperVST* plugin = nullptr;
    AEffect* effect = nullptr;
    CAudioInterfaceClient* client = nullptr;

    // The host's window the editor opens in, at 100, 100 on the screen.
    static constexpr int32_t kParentWidth = 1200, kParentHeight = 900;

private:
    vsttest::TempAppData m_appData;
    int64_t m_frame = 0;
    std::uint64_t m_parent = 0;
};

// What a level meter shows of a channel: its bar's level and its peak, dB (-400 before a reading).
inline double meterLevel(CLevelMeter* m, int32_t channel) {
    CLevelMeterListener* l = m->listeners[0];
    return channel < l->channelValues.count() ? l->channelValues[channel].level : -400.0;
}
inline double meterPeak(CLevelMeter* m, int32_t channel) {
    CLevelMeterListener* l = m->listeners[0];
    return channel < l->channelPeaks.count() ? l->channelPeaks[channel].level : -400.0;
}

// The editor with the shipped tree, as the library embeds it ("UserInterface.xml" joined from
// Data/ui), and its views found by the leaf names the main window keeps.
class ShippedEditor : public EditorPair {
protected:
    const char* treeName() const override { return nullptr; }

    // The object below "ui.main-window" whose name is `leaf` (the last part of its full name),
    // depth first; null when there is none or it is not a T.
    template <typename T = CObject> T* mainView(const char* leaf) {
        CObject* root = uiRoot() != nullptr ? uiRoot()->findObject(CString("ui.main-window")) : nullptr;
        return dynamic_cast<T*>(findLeaf(root, "." + std::string(leaf)));
    }
    static CObject* findLeaf(CObject* o, const std::string& suffix) {
        if (o == nullptr) return nullptr;
        const std::string name = apptest::utf8(o->fullName());
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return o;
        for (int32_t i = 0; i < o->childCount(); i++)
            if (CObject* found = findLeaf(o->child(i), suffix)) return found;
        return nullptr;
    }
};

} // namespace editorpair
