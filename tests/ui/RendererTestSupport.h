// Helpers of the window renderer tests: a probe view that paints like the view-base tests' panel
// and records the events it gets, and a tree with the editor's fixed objects (event bridge,
// window shared data with its closer and opener, global settings) holding the renderer fixture, and
// a test base that loads such a tree on the headless screen, its window timers on the manual clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/CTimer.h"
#include "Core/CTimerClass.h"
#include "Core/Application.h"
#include "ManualClockSupport.h"
#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "UI/Windows/CWindowClass.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"
#include "ViewBaseSupport.h"

namespace renderertest {

using namespace mqd;
using objtest::errorText;
using objtest::u8;

inline std::vector<std::string>& events() {
    static std::vector<std::string> log;
    return log;
}

class ProbeView : public viewbase::PanelView {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* v = new ProbeView();
        v->setClassRecord(record);
        return v;
    }
    // A probe that takes the key focus stands for a field: it takes what is typed.
    bool takesTypedText() const override { return true; }
    void note(const char* what, CAttrMap* list = nullptr) {
        std::string line = u8(name()) + " " + what;
        if (list != nullptr && list->find(CString("x")) != nullptr)
            line += " " + std::to_string(int(list->getDouble("x"))) + "," +
                    std::to_string(int(list->getDouble("y")));
        events().push_back(line);
    }
    CError* onMousePress(CAttrMap& a) override {
        note(a.getInt("is-double-click") ? "press double" : "press", &a);
        return nullptr;
    }
    CError* onMouseRelease(CAttrMap& a) override {
        note("release", &a);
        return nullptr;
    }
    CError* onMousePressR(CAttrMap& a) override {
        note("press-r", &a);
        // As a view does that hands its press on (to a popup it opens): the release is not its.
        if (clearsPressedView)
            if (CViewWindowSharedData* shared = sharedData()) shared->setPressedView(nullptr);
        return nullptr;
    }
    CError* onMouseReleaseR(CAttrMap& a) override {
        note("release-r", &a);
        return nullptr;
    }
    CError* onMouseCancel() override {
        note("cancel");
        return nullptr;
    }
    CError* onMouseCancelR() override {
        note("cancel-r");
        return nullptr;
    }
    CError* onMouseMove(CAttrMap& a) override {
        if (logMoves) note("move", &a);
        return nullptr;
    }
    CError* onMouseWheel(CAttrMap& a) override {
        note(a.getInt("delta") < 0 ? "wheel -1" : "wheel +1");
        return nullptr;
    }
    CError* onMouseEnter() override {
        note("enter");
        return nullptr;
    }
    CError* onMouseExit() override {
        note("exit");
        return nullptr;
    }
    CError* onMouseTopExit() override {
        note("top-exit");
        return nullptr;
    }
    CError* onKeyPress(CAttrMap& a) override {
        char text[32];
        std::snprintf(text, sizeof text, "key-press %04X", unsigned(a.getInt("keycode")));
        note(text);
        return nullptr;
    }
    CError* onKeyRelease(CAttrMap& a) override {
        char text[32];
        std::snprintf(text, sizeof text, "key-release %04X", unsigned(a.getInt("keycode")));
        note(text);
        return nullptr;
    }
    CError* onFocus(CAttrMap&) override {
        note("focus");
        return nullptr;
    }
    CError* onBlur() override {
        note("blur");
        return nullptr;
    }
    bool prepareContent(int32_t frame) override {
        PanelView::prepareContent(frame);
        return hasContent;
    }
    bool hasContent = true;
    bool clearsPressedView = false;
    static inline bool logMoves = false;
};

inline void registerRendererClasses() {
    viewbase::registerViewBaseClasses();
    viewbase::registerPanel();
    static const CCreatorRow rows[] = {{"test:probe", &ProbeView::create, &CView::initClass},
                                       {"core:timer", &CTimer::create, &CTimer::initClass},
                                       {nullptr, nullptr, nullptr}};
    if (CError* e = CObject::registerMissingCreators(rows)) ADD_FAILURE() << errorText(e);
    static bool classes = false;
    if (!classes) {
        classes = true;
        if (CError* e = CTimerClass::init(CString("Renderer Test Timers "))) delete e;
        if (CError* e = CWindowClass::init(modulePrefix())) ADD_FAILURE() << errorText(e);
    }
}

// The editor's objects and the fixture window "ui.main" with its renderer.
class RendererTree {
public:
    RendererTree() : tree(false) {
        registerRendererClasses();
        events().clear();
        shared = dynamic_cast<CWindowSharedData*>(
            tree.add(tree.ui, CWindowSharedData::kTag, "window-shared-data"));
        tree.add(shared, "ui:window-closer", "window-closer");
        CObject* opener = tree.add(shared, "ui:window-opener", "window-opener");
        opener->setAttribute(CString("timer-tag"), CString("core:timer"), false);
        settings =
            dynamic_cast<CGlobalSettings*>(tree.add(tree.ui, CGlobalSettings::kTag, "global-settings"));
    }
    // Loads the window; the content-ready of its root creates the platform window.
    // `fixture` names a compiled tree of the fixture folder.
    std::string load(void* parentWindow = nullptr, const char* fixture = "renderer_window") {
        if (parentWindow != nullptr) tree.root->setRootVariable(CString("ParentWindow"), parentWindow);
        const std::string path = std::string(MQD_UI_FIXTURES "/") + fixture + ".tree";
        std::string e = errorText(CObject::loadTree(tree.ui, CString(path.c_str()), true));
        main = dynamic_cast<CView*>(tree.ui->findChild(CString("main")));
        renderer = main != nullptr
                       ? dynamic_cast<CWindowRenderer*>(main->findChild(CString("window-renderer")))
                       : nullptr;
        return e;
    }
    ProbeView* probe(const char* path) { return dynamic_cast<ProbeView*>(main->findObject(CString(path))); }

    viewbase::ViewTree tree;
    CWindowSharedData* shared = nullptr;
    CGlobalSettings* settings = nullptr;
    CView* main = nullptr;
    CWindowRenderer* renderer = nullptr;
};

// Pumps the thread's messages a few times: injected input, paints and posted events arrive.
inline void pumpAll() {
    for (int i = 0; i < 4; i++)
        platform::pump();
}

// A test on the headless screen with a window loaded from a fixture tree: the main window embedded
// in a host window at (100, 100), or a top-level window.
class HeadlessRendererTest : public ::testing::Test {
protected:
    void start(const char* fixture = "renderer_window", bool topLevel = false) {
        ASSERT_EQ(platform::openDisplay(platform::DisplayKind::Headless), 0);
        if (!topLevel) parent = platform::headless::createForeignWindow({100, 100, 400, 300});
        tree = std::make_unique<RendererTree>();
        ASSERT_EQ(tree->load(reinterpret_cast<void*>(std::uintptr_t(parent)), fixture), "");
        ASSERT_NE(tree->renderer, nullptr);
        r = tree->renderer;
        pumpAll();
        events().clear();
    }
    void TearDown() override {
        tree.reset();
        pumpAll();
        platform::closeDisplay();
    }

    // The window timers tick only when the test moves this clock.
    mqdtest::ManualUIClock clock;
    std::uint64_t parent = 0;
    std::unique_ptr<RendererTree> tree;
    CWindowRenderer* r = nullptr;
};

} // namespace renderertest
