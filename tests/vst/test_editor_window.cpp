// The editor and the window renderer of its tree: opening inside the host's window finds the
// renderer of the main window, the host's idle calls drive its frames and the host's wheel
// notches reach the view under the pointer; both go through the editor as a host calls it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "../core/AppTestSupport.h"
#include "Audio/VST/CAudioWrapperVST.h"
#include "Audio/VST/CAudioWrapperVSTEditor.h"
#include "Audio/VST/VstLayer.h"
#include "Core/Application.h"
#include "Core/CError.h"
#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowRenderer.h"
#include "gfx/GfxTestSupport.h"
#include "vst/fixtures/TestGraph.h"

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

class EditorWindow : public ::testing::Test {
protected:
    EditorWindow() : m_xdg(m_tmp.str() + "/user", m_tmp.str() + "/common") {}
    void SetUp() override {
        static const CCreatorRow rows[] = {{"test:wheel-view", &WheelView::create, &CView::initClass},
                                           {nullptr, nullptr, nullptr}};
        appShutdown();
        prepareVstLayer();
        ASSERT_EQ(errorText(CObject::registerMissingCreators(rows)), "");
        ASSERT_EQ(errorText(appStartup()), "");
        ASSERT_EQ(errorText(mqdtest::useTestGraph(MQD_VST_FIXTURES "/pass_graph.tree")), "");
        // The editor's tree, as the library would embed it.
        std::ifstream in(MQD_VST_FIXTURES "/editor_ui.tree", std::ios::binary);
        gfxtest::ByteVector tree((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(tree.empty());
        gfxtest::registerResource("UserInterface.xml", tree);
        ASSERT_EQ(platform::openDisplay(platform::DisplayKind::Headless), 0);
        m_parent = platform::headless::createForeignWindow({100, 100, 400, 300});
        m_plugin = new CAudioWrapperVST(&hostCallback);
        ASSERT_EQ(errorText(static_cast<CAudioWrapper*>(m_plugin)->init()), "");
        m_effect = m_plugin->getAeffect();
    }
    void TearDown() override {
        if (m_effect != nullptr) call(effClose);
        for (int i = 0; i < 4; i++)
            platform::pump();
        platform::closeDisplay();
        appShutdown();
    }
    VstIntPtr call(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
        return m_effect->dispatcher(m_effect, opcode, index, value, ptr, opt);
    }
    CObject* uiRoot() { return static_cast<CAudioWrapperVSTEditor*>(m_plugin->getEditor())->uiRoot(); }

    TempDir m_tmp;
    XdgScope m_xdg;
    std::uint64_t m_parent = 0;
    CAudioWrapperVST* m_plugin = nullptr;
    AEffect* m_effect = nullptr;
};

TEST_F(EditorWindow, IdleAndWheelFromTheHostReachTheMainWindowsRenderer) {
    ASSERT_EQ(call(effEditOpen, 0, 0, reinterpret_cast<void*>(std::uintptr_t(m_parent))), 1);
    ASSERT_NE(uiRoot(), nullptr);
    auto* renderer =
        dynamic_cast<CWindowRenderer*>(uiRoot()->findObject(CString("ui.main-window.window-renderer")));
    auto* knob = dynamic_cast<WheelView*>(uiRoot()->findObject(CString("ui.main-window.knob")));
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(knob, nullptr);
    EXPECT_TRUE(renderer->isWindowCreated);
    EXPECT_TRUE(renderer->isChildWindow); // inside the host's window
    // Each idle call of the host is one frame of the main window.
    const int32_t frames = renderer->frameCount;
    call(effEditIdle);
    call(effEditIdle);
    EXPECT_EQ(renderer->frameCount, frames + 2);
    // The host's wheel ('stCA' / 'Whee') arrives at the view under the pointer as one notch a call.
    platform::headless::injectMove(150, 150);
    for (int i = 0; i < 4; i++)
        platform::pump();
    EXPECT_EQ(call(effVendorSpecific, 0x73744341, 0x57686565, nullptr, 2.5f), 1);
    EXPECT_EQ(call(effVendorSpecific, 0x73744341, 0x57686565, nullptr, -0.5f), 1);
    EXPECT_EQ(call(effVendorSpecific, 0x73744341, 0x57686565, nullptr, -7.0f), 1);
    EXPECT_EQ(knob->up, 1);
    EXPECT_EQ(knob->down, 2);
    // Closed, the editor holds no renderer: idle does nothing and the wheel is not taken.
    call(effEditClose);
    EXPECT_EQ(call(effVendorSpecific, 0x73744341, 0x57686565, nullptr, 1.0f), 0);
    call(effEditIdle);
}

} // namespace
