// Helpers of the window-layer tests: a window object (TestWindow, tag "test:event-window") that owns a
// platform window of the editor-window class and records every window event run on it with its
// attributes, a root view stand-in ("test:event-view") and a tree with the window shared data and the
// global settings.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Core/Application.h"
#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CUIEventBridge.h"
#include "Platform/FpControl.h"
#include "Platform/Window.h"
#include "UI/Windows/CUIWindowBase.h"
#include "UI/Windows/CWindowClass.h"
#include "UI/Windows/CWindowSharedData.h"
#include "UI/Windows/WindowLayer.h"
#include "core/ObjectTestSupport.h"

namespace wintest {

using namespace mqd;

using objtest::errorText;
using objtest::u8;

// One event as the window object received it: its name and its attributes, each of which must
// be an integer (the test fails otherwise).
struct Event {
    std::string window;
    std::string name;
    std::map<std::string, int32_t> attributes;
    std::uint32_t fpControl = 0;
};

inline std::vector<Event>& received() {
    static std::vector<Event> log;
    return log;
}

class TestWindow : public CUIWindowBase {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new TestWindow();
        o->setClassRecord(record);
        return o;
    }

    // Makes the platform window of the editor-window class, this object as its user data.
    void open(const platform::WindowParams& params) {
        ASSERT_EQ(platform::createWindow(CWindowClass::uiClassName().c_str(), this, params, windowHandle), 0);
        ASSERT_EQ(platform::showWindow(windowHandle, true, false), 0);
        width = params.rect.width;
        height = params.rect.height;
    }

    CObject* rootViewObject() override { return rootView; }
    void getWindowSize(double& w, double& h) override {
        w = width;
        h = height;
    }
    void outerBorders(double& l, double& t, double& r, double& b) override {
        l = border[0];
        t = border[1];
        r = border[2];
        b = border[3];
    }
    CObject* viewAt(double x, double y, bool hintMode) override {
        lastViewAtX = x;
        lastViewAtY = y;
        lastHintMode = hintMode;
        return rootView;
    }

    template <const char* Name> static CError* record(CObject* o, CAttrMap& list) {
        Event ev;
        ev.window = u8(o->name());
        ev.name = Name;
        ev.fpControl = platform::getFpControl();
        for (auto it = list.first(); it; ++it) {
            EXPECT_EQ(it.value().valueType(), CAttrValue::kTypeInt) << Name << " " << u8(it.key());
            ev.attributes[u8(it.key())] = it.value().intValue;
        }
        received().push_back(ev);
        auto* self = dynamic_cast<TestWindow*>(o);
        if (self != nullptr && self->failEvents-- > 0)
            return MQD_ERROR(o->fullName(), "@mqdstr_Test_refused Refused.");
        return nullptr;
    }

    CObject* rootView = nullptr;
    double width = 0;
    double height = 0;
    double border[4] = {0, 0, 0, 0};
    double lastViewAtX = -1, lastViewAtY = -1;
    bool lastHintMode = false;
    int failEvents = 0; // so many events fail from now on
};

inline const char kActivate[] = "activate-window";
inline const char kDeactivate[] = "deactivate-window";
inline const char kFocusLost[] = "focus-lost";
inline const char kPaint[] = "paint";
inline const char kCloseApp[] = "close-app";
inline const char kCloseWindow[] = "close-window";
inline const char kMouseMove[] = "mouse-move";
inline const char kMouseButton[] = "mouse-button";
inline const char kMouseXButton[] = "mouse-xbutton";
inline const char kMouseWheel[] = "mouse-wheel";
inline const char kMouseExit[] = "mouse-exit";
inline const char kKeyPress[] = "key-press";
inline const char kKeyRelease[] = "key-release";

inline void setupTestWindow(CObjectClassRecord* r) {
    r->addBaseHandler();
    r->addEventHandler(CString(kActivate), &TestWindow::record<kActivate>);
    r->addEventHandler(CString(kDeactivate), &TestWindow::record<kDeactivate>);
    r->addEventHandler(CString(kFocusLost), &TestWindow::record<kFocusLost>);
    r->addEventHandler(CString(kPaint), &TestWindow::record<kPaint>);
    r->addEventHandler(CString(kCloseApp), &TestWindow::record<kCloseApp>);
    r->addEventHandler(CString(kCloseWindow), &TestWindow::record<kCloseWindow>);
    r->addEventHandler(CString(kMouseMove), &TestWindow::record<kMouseMove>);
    r->addEventHandler(CString(kMouseButton), &TestWindow::record<kMouseButton>);
    r->addEventHandler(CString(kMouseXButton), &TestWindow::record<kMouseXButton>);
    r->addEventHandler(CString(kMouseWheel), &TestWindow::record<kMouseWheel>);
    r->addEventHandler(CString(kMouseExit), &TestWindow::record<kMouseExit>);
    r->addEventHandler(CString(kKeyPress), &TestWindow::record<kKeyPress>);
    r->addEventHandler(CString(kKeyRelease), &TestWindow::record<kKeyRelease>);
}

inline const char kMouseExitView[] = "view-mouse-exit";

inline void setupTestView(CObjectClassRecord* r) {
    r->addBaseHandler();
    r->addEventHandler(CString("mouse-exit"), &TestWindow::record<kMouseExitView>);
}

// Registers the test tags (named apart from the view tests' "test:window" and "test:view": all
// the layer's tests may run in one process), the window layer's tags and the two window classes,
// where they are missing: an earlier test in the process may have shut the window layer down.
inline void registerWindowTestClasses() {
    static const CCreatorRow rows[] = {
        {"core:object", &CObject::create, nullptr},
        {"test:event-window", &TestWindow::create, &setupTestWindow},
        {"test:event-view", &CObject::create, &setupTestView},
        {nullptr, nullptr, nullptr},
    };
    if (CError* e = CObject::registerMissingCreators(rows)) ADD_FAILURE() << errorText(e);
    if (CError* e = CObject::registerMissingCreators(windowLayerCreators())) delete e;
    if (CError* e = CWindowClass::init(modulePrefix())) ADD_FAILURE() << errorText(e);
}

// A user-interface tree: root -> ui -> window-shared-data, global-settings; windows are added
// under root as "w-<name>" with a root view "v-<name>".
class UITree {
public:
    UITree() {
        registerWindowTestClasses();
        m_root = new CObject();
        m_root->makeRoot();
        m_root->setNotifyServer(new CNotifyServer());
        ui = add(m_root, "core:object", "ui");
        shared = static_cast<CWindowSharedData*>(add(ui, CWindowSharedData::kTag, "window-shared-data"));
        settings = add(ui, "ui:global-settings", "global-settings");
    }
    ~UITree() { CObject::destroyTree(m_root); }
    UITree(const UITree&) = delete;
    UITree& operator=(const UITree&) = delete;

    CObject* add(CObject* parent, const char* tag, const char* name) {
        CObject* child = nullptr;
        if (CError* e = parent->addChild(child, CString(tag), CString(name), false))
            ADD_FAILURE() << errorText(e);
        return child;
    }
    // A window object with its root view (below `viewParent` when given, else below the root).
    TestWindow* window(const char* name, CObject* viewParent = nullptr) {
        auto* w = static_cast<TestWindow*>(add(m_root, "test:event-window", name));
        std::string viewName = std::string("v-") + name;
        w->rootView = add(viewParent != nullptr ? viewParent : m_root, "test:event-view", viewName.c_str());
        return w;
    }
    CObject* root() const { return m_root; }

    CObject* ui = nullptr;
    CWindowSharedData* shared = nullptr;
    CObject* settings = nullptr;

private:
    CObject* m_root = nullptr;
};

} // namespace wintest
