// The editor as a host drives it: opening inside the host's window finds the renderer of the main
// window, and the host's idle call is the editor thread's only turn: it pumps the thread's message
// loop (window-system events, window timers, posted events) and runs the main window's frame. Every
// test here reaches the editor only through the effect's dispatcher, as a host does; nothing pumps
// the loop behind the editor's back. The window timers keep the test's manual clock, which the host
// moves by the time between its idle calls. The shipped tree ("UserInterface.xml" as the library embeds
// it) opens at the size the plug-in reports, paints its main window (compared with a golden
// picture) and opens again after a close; a failed open answers at once and leaves nothing open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../core/AppTestSupport.h"
#include "Plugin/CAudioWrapperVST.h"
#include "Plugin/CAudioWrapperVSTEditor.h"
#include "Plugin/VstLayer.h"
#include "Core/Application.h"
#include "Core/CError.h"
#include "Core/CErrorWindow.h"
#include "GoldenSupport.h"
#include "HangGuard.h"
#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"
#include "gfx/GfxTestSupport.h"
#include "ui/ManualClockSupport.h"
#include "vst/fixtures/TestGraph.h"

namespace test_editor_window {

using namespace mqd;
using namespace apptest;

namespace {

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Counts the wheel notches it gets, by sign.
class WheelView : public CView {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* v = new WheelView();
        v->setClassRecord(record);
        return v;
    }
    CError* onMouseWheel(CAttrMap& a) override {
        (a.getInt("delta") < 0 ? down : up)++;
        return nullptr;
    }
    int up = 0, down = 0;
};

std::vector<std::string>* g_errorWindows = nullptr;
void recordErrorWindow(const CErrorWindowText& text) {
    if (g_errorWindows != nullptr) g_errorWindows->push_back(utf8(text.details));
}

// A host with a headless screen: its window, an instance of the plug-in and the editor's tree,
// either the fixture (editor_ui.xml) or the one the library embeds.
class EditorHost : public ::testing::Test {
protected:
    EditorHost() : m_xdg(m_tmp.str() + "/user", m_tmp.str() + "/common") {}
    void start(bool fixtureTree, const platform::WindowRect& parentRect) {
        static const CCreatorRow rows[] = {{"test:wheel-view", &WheelView::create, &CView::initClass},
                                           {nullptr, nullptr, nullptr}};
        appShutdown();
        prepareVstLayer();
        ASSERT_EQ(errorText(CObject::registerMissingCreators(rows)), "");
        ASSERT_EQ(errorText(appStartup()), "");
        if (fixtureTree) {
            // The fixture's views need no parameters of the instance: a pass-through graph serves.
            ASSERT_EQ(errorText(mqdtest::useTestGraph(MQD_VST_FIXTURES "/pass_graph.tree")), "");
            // The fixture's tree in place of the one the library embeds.
            std::ifstream in(MQD_VST_FIXTURES "/editor_ui.tree", std::ios::binary);
            gfxtest::ByteVector tree((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_FALSE(tree.empty());
            gfxtest::registerResource("UserInterface.xml", tree);
        }
        g_errorWindows = &m_errorWindows;
        setErrorWindowPresenter(&recordErrorWindow);
        ASSERT_EQ(platform::openDisplay(platform::DisplayKind::Headless), 0);
        m_parent = platform::headless::createForeignWindow(parentRect);
        m_plugin = new CAudioWrapperVST(&hostCallback);
        ASSERT_EQ(errorText(static_cast<CAudioWrapper*>(m_plugin)->init()), "");
        m_effect = m_plugin->getAeffect();
    }
    void TearDown() override {
        if (m_effect != nullptr) call(effClose);
        platform::closeDisplay();
        setErrorWindowPresenter(nullptr);
        g_errorWindows = nullptr;
        appShutdown();
    }
    VstIntPtr call(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
        return m_effect->dispatcher(m_effect, opcode, index, value, ptr, opt);
    }
    // A dispatcher call that must come back: one that hangs ends the test with the hang guard's
    // message (how long the calls take is measured by bench/editor.cpp).
    VstIntPtr guardedCall(VstInt32 opcode, void* ptr = nullptr) {
        hangguard::Watchdog guard("the return of the editor's call (opcode " + std::to_string(opcode) + ")");
        return call(opcode, 0, 0, ptr);
    }
    void* parentWindow() const { return reinterpret_cast<void*>(std::uintptr_t(m_parent)); }
    CAudioWrapperVSTEditor* editor() { return static_cast<CAudioWrapperVSTEditor*>(m_plugin->getEditor()); }
    CObject* uiRoot() { return editor()->uiRoot(); }
    CWindowRenderer* renderer() {
        return uiRoot() ? dynamic_cast<CWindowRenderer*>(
                              uiRoot()->findObject(CString("ui.main-window.window-renderer")))
                        : nullptr;
    }
    // Idle calls as a host makes them, `period` seconds of the clock apart.
    void idle(int times, double period = 0.025) {
        for (int i = 0; i < times; i++) {
            clock.advance(period);
            guardedCall(effEditIdle);
        }
    }

    mqdtest::ManualUIClock clock;
    TempDir m_tmp;
    XdgScope m_xdg;
    std::uint64_t m_parent = 0;
    CAudioWrapperVST* m_plugin = nullptr;
    AEffect* m_effect = nullptr;
    std::vector<std::string> m_errorWindows;
};

class EditorWindow : public EditorHost {
protected:
    void SetUp() override { start(true, {100, 100, 400, 300}); }
    WheelView* knob() {
        return dynamic_cast<WheelView*>(uiRoot()->findObject(CString("ui.main-window.knob")));
    }
};

TEST_F(EditorWindow, IdleAndWheelFromTheHostReachTheMainWindowsRenderer) {
    ASSERT_EQ(call(effEditOpen, 0, 0, parentWindow()), 1);
    ASSERT_NE(uiRoot(), nullptr);
    CWindowRenderer* r = renderer();
    ASSERT_NE(r, nullptr);
    ASSERT_NE(knob(), nullptr);
    EXPECT_TRUE(r->isWindowCreated);
    EXPECT_TRUE(r->isChildWindow); // inside the host's window
    // With "builtin-refresh" each idle call of the host is one frame of the main window.
    const int32_t frames = r->frameCount;
    call(effEditIdle);
    call(effEditIdle);
    EXPECT_EQ(r->frameCount, frames + 2);
    // The host's wheel ('stCA' / 'Whee') arrives at the view under the pointer as one notch a
    // call; the pointer got there through the idle call's pumping.
    platform::headless::injectMove(150, 150);
    call(effEditIdle);
    EXPECT_EQ(call(effVendorSpecific, 0x73744341, 0x57686565, nullptr, 2.5f), 1);
    EXPECT_EQ(call(effVendorSpecific, 0x73744341, 0x57686565, nullptr, -0.5f), 1);
    EXPECT_EQ(call(effVendorSpecific, 0x73744341, 0x57686565, nullptr, -7.0f), 1);
    EXPECT_EQ(knob()->up, 1);
    EXPECT_EQ(knob()->down, 2);
    // Closed, the editor holds no renderer: idle does nothing and the wheel is not taken.
    call(effEditClose);
    EXPECT_EQ(call(effVendorSpecific, 0x73744341, 0x57686565, nullptr, 1.0f), 0);
    call(effEditIdle);
}

// Without "builtin-refresh" (the shipped default) the frames come from the render timer, whose
// ticks, like input and posted events, are delivered only when the thread pumps: in a host that is
// the idle call. Nothing happens between idle calls, however long the host waits.
TEST_F(EditorWindow, TheHostsIdleCallDeliversTimersInputAndPostedEvents) {
    ASSERT_EQ(call(effEditOpen, 0, 0, parentWindow()), 1);
    CWindowRenderer* r = renderer();
    ASSERT_NE(r, nullptr);
    auto* settings = dynamic_cast<CGlobalSettings*>(uiRoot()->findObject(CString(CGlobalSettings::kPath)));
    ASSERT_NE(settings, nullptr);
    ASSERT_EQ(errorText(settings->setAttribute(CString("builtin-refresh"), CString("false"), true)), "");
    auto* shared = dynamic_cast<CWindowSharedData*>(uiRoot()->findObject(CString(CWindowSharedData::kPath)));
    ASSERT_NE(shared, nullptr);

    const int32_t frames = r->frameCount;
    platform::headless::injectMove(160, 170);
    CAttrMap notch;
    notch.setInt("delta", -1);
    CObject::runEventBridged(knob(), CString::emptyString, CString("mouse-wheel"), notch);
    clock.advance(0.12); // several periods of the render timer
    EXPECT_EQ(r->frameCount, frames);
    EXPECT_EQ(knob()->down, 0);
    EXPECT_NE(shared->inputState.x, 160.0);

    guardedCall(effEditIdle);
    EXPECT_GT(r->frameCount, frames) << "render-timer ticks";
    EXPECT_EQ(knob()->down, 1) << "the posted event";
    EXPECT_EQ(shared->inputState.x, 160.0) << "the pointer's move";
    EXPECT_EQ(shared->inputState.y, 170.0);
    // One idle call is one frame at most, whatever the timer missed.
    const int32_t after = r->frameCount;
    clock.advance(0.12);
    guardedCall(effEditIdle);
    EXPECT_EQ(r->frameCount, after + 1);
}

// An open that fails answers 0 at once, shows its error without waiting for anyone, and leaves
// nothing open: the host may try again, and the next open with a usable window works.
TEST_F(EditorWindow, AFailedOpenAnswersAtOnceAndLeavesNothingOpen) {
    ERect* rect = nullptr;
    ASSERT_EQ(call(effEditGetRect, 0, 0, &rect), 1);
    const ERect before = *rect;
    const std::uint64_t stranger = platform::headless::createForeignWindow({0, 0, 10, 10}) + 1000;
    EXPECT_EQ(guardedCall(effEditOpen, reinterpret_cast<void*>(std::uintptr_t(stranger))), 0);
    EXPECT_FALSE(editor()->isOpen());
    ASSERT_EQ(m_errorWindows.size(), 1u);
    EXPECT_NE(m_errorWindows[0].find("Unable to create window"), std::string::npos) << m_errorWindows[0];
    ASSERT_EQ(call(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, before.right);
    EXPECT_EQ(rect->bottom, before.bottom);
    guardedCall(effEditIdle);
    guardedCall(effEditClose);
    EXPECT_EQ(guardedCall(effEditOpen, parentWindow()), 1);
    EXPECT_TRUE(renderer() != nullptr && renderer()->isWindowCreated);
    EXPECT_EQ(m_errorWindows.size(), 1u);
}

// The tree the library embeds, as a host sees it.
class ShippedEditor : public EditorHost {
protected:
    void SetUp() override { start(false, {100, 100, 960, 540}); }
    // The main window's pixels (0x00RRGGBB), once it has painted.
    std::vector<std::uint32_t> picture(std::int32_t& width, std::int32_t& height) {
        std::vector<std::uint32_t> pixels;
        width = height = 0;
        if (renderer() == nullptr) return pixels;
        EXPECT_EQ(platform::headless::framebuffer(renderer()->windowHandle, pixels, width, height), 0);
        return pixels;
    }
};

TEST_F(ShippedEditor, OpensAtTheReportedSizePaintsItsPanelAndOpensAgain) {
    // The size the host is told is the project's, and the tree's main window has it.
    ERect* rect = nullptr;
    ASSERT_EQ(guardedCall(effEditGetRect, &rect), 1);
    ASSERT_NE(rect, nullptr);
    CObject* project = CObject::sharedRoot()->findObject(CString("shared::project"));
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(rect->right, project->getAttributeInt(CString("window-width")));
    EXPECT_EQ(rect->bottom, project->getAttributeInt(CString("window-height")));

    std::vector<std::uint32_t> first;
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(guardedCall(effEditOpen, parentWindow()), 1);
        CWindowRenderer* r = renderer();
        ASSERT_NE(r, nullptr);
        double w = 0, h = 0;
        r->getWindowSize(w, h);
        EXPECT_EQ(w, rect->right);
        EXPECT_EQ(h, rect->bottom);
        EXPECT_TRUE(r->isChildWindow);
        EXPECT_NE(uiRoot()->findObject(CString("ui.interface-client")), nullptr);
        // A few idle calls paint the window: many colours, the same picture as the golden one.
        idle(6);
        std::int32_t width = 0, height = 0;
        std::vector<std::uint32_t> pixels = picture(width, height);
        ASSERT_EQ(width, rect->right);
        ASSERT_EQ(height, rect->bottom);
        const std::set<std::uint32_t> colours(pixels.begin(), pixels.end());
        EXPECT_GT(colours.size(), 8u);
        if (pass == 0) {
            first = pixels;
            std::vector<uint8_t> rgb;
            for (std::uint32_t p : pixels)
                rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
            const std::string verdict =
                goldentest::compare(rgb, width, height, MQD_UI_GOLDEN "/editor-main-window.png",
                                    "ui-golden/editor-main-window.png");
            EXPECT_EQ(verdict, "");
        } else {
            EXPECT_TRUE(pixels == first) << "the second opening paints the same";
        }
        EXPECT_EQ(guardedCall(effEditClose), 0);
        EXPECT_FALSE(editor()->isOpen());
    }
    EXPECT_TRUE(m_errorWindows.empty()) << m_errorWindows.front();
}

// The README's picture of the main window (docs/main-window.png) is the editor of a stereo
// instance: the host gives it two inputs and two outputs and starts it before opening the editor,
// and the group row names both channels of group 1. MQD_UPDATE_GOLDEN=1 paints the picture anew.
TEST_F(ShippedEditor, TheReadmePictureIsTheMainWindowOfAStereoInstance) {
    VstSpeakerArrangement in{}, out{};
    in.type = out.type = kSpeakerArrStereo;
    in.numChannels = out.numChannels = 2;
    ASSERT_EQ(call(effSetSpeakerArrangement, 0, VstIntPtr(&in), &out), 1);
    call(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(effSetBlockSize, 0, 512);
    call(effMainsChanged, 0, 1);
    ASSERT_EQ(guardedCall(effEditOpen, parentWindow()), 1);
    idle(6);
    CObject* channels = uiRoot()->findObject(CString("ui.main-window.group-row.group-label"));
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(utf8(channels->getAttributeString(CString("title"))), "L, R");
    std::int32_t width = 0, height = 0;
    const std::vector<std::uint32_t> pixels = picture(width, height);
    std::vector<uint8_t> rgb;
    for (std::uint32_t p : pixels)
        rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    EXPECT_EQ(goldentest::compare(rgb, width, height, MQD_UI_GOLDEN "/../../../docs/main-window.png",
                                  "ui-golden/readme-main-window.png"),
              "");
    EXPECT_EQ(guardedCall(effEditClose), 0);
    EXPECT_TRUE(m_errorWindows.empty()) << m_errorWindows.front();
}

} // namespace

} // namespace test_editor_window
