// Window closer and opener: close requests over a window and the popups inside it (order, one
// "perform-close-window", denials, late answers), and popups created at once or after the window
// they wait for has gone, with the update timer living only while requests wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CStdEventBridge.h"
#include "Core/CTimer.h"
#include "Core/CUIEventBridge.h"
#include "Core/CTimerClass.h"
#include "ManualClockSupport.h"
#include "UI/Windows/CUIWindowBase.h"
#include "UI/Windows/CWindowCloser.h"
#include "UI/Windows/CWindowOpener.h"
#include "UI/Windows/CWindowSharedData.h"
#include "UI/Views/UIClock.h"
#include "UI/Windows/WindowLayer.h"
#include "testsupport/ViewTestSupport.h"
#include "core/ObjectTestSupport.h"

namespace test_WindowCloserOpener {

using namespace viewtest;
using objtest::errorText;
using objtest::u8;

namespace {

// One list shared by the views and windows of all tests here. It is a static local, so it outlives
// a test, and SetUp must clear it before entries are compared.
std::vector<std::string>& log() {
    static std::vector<std::string> l;
    return l;
}

// A view that answers "pre-close-window" as its attribute "answer" says: "confirm" (also when
// absent), "deny" or "wait" (no answer yet).
class ClosingView : public FakeView {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* v = new ClosingView();
        v->setClassRecord(record);
        return v;
    }
    // Keeps the request's id and the closer's name before deciding, so that a test can call
    // answer() later for a view that waits. Without "wait" the answer runs inside this event,
    // while the closer is still going through its windows.
    CError* onPreCloseWindow(CAttrMap& list) override {
        log().push_back("ask " + u8(name()));
        queueId = list.getInt("queue-id");
        closerName = list.getString("window-closer");
        const CString& answer = getAttributeString(CString("answer"));
        if (answer == "wait") return nullptr;
        // "this->" is needed because the local string hides the method of the same name. Anything
        // but "deny" and "wait" confirms.
        return this->answer(!(answer == "deny"));
    }
    CError* onPopupCreated(CAttrMap& list) override {
        log().push_back("created on " + u8(name()) + " is-popup=" + std::to_string(list.getInt("is-popup")));
        return nullptr;
    }
    // Sends the closer the id of the last request that asked this view, with the view's own full
    // name. The view must have been asked first, since closerName is empty until then and the
    // found object is used unchecked. An answer can be sent again, or after its request has gone,
    // because nothing is reset here.
    CError* answer(bool confirm) {
        CAttrMap a;
        a.setInt("queue-id", queueId);
        a.get("window").setText(fullName());
        return findObject(closerName)
            ->runEvent(CString(confirm ? "confirm-close-window" : "deny-close-window"), a);
    }
    int32_t queueId = 0;
    CString closerName;
};

// A renderer without a real window: it only logs the events that the closer and the opener send
// it. Performing a close removes nothing, so the window stays registered and can be closed again
// in the same test.
class ClosingWindow : public CUIWindowBase {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new ClosingWindow();
        o->setClassRecord(record);
        return o;
    }
    // Run as the class initializer from the table in SetUp. The event names bound here are the
    // ones the closer and the opener run on a renderer.
    static void setup(CObjectClassRecord* r) {
        r->addBaseHandler();
        r->addEventHandler(CString("perform-close-window"), &ClosingWindow::onPerform);
        r->addEventHandler(CString("popup-changed"), &ClosingWindow::onPopupChanged);
    }
    static CError* onPerform(CObject* o) {
        // The parent's name is logged because every renderer in this fixture is itself called
        // "window".
        log().push_back("perform " + u8(o->parent()->name()));
        return nullptr;
    }
    static CError* onPopupChanged(CObject* o, CAttrMap& list) {
        log().push_back("popup-changed on " + u8(o->parent()->name()) +
                        " opener=" + u8(list.getString("opener")) + " popup=" + u8(list.getString("popup")));
        return nullptr;
    }
    // window() adds the renderer directly below its root view, so the parent is the root view.
    CObject* rootViewObject() override { return parent(); }
    void getWindowSize(double& w, double& h) override { w = h = 0; }
    CObject* viewAt(double, double, bool) override { return nullptr; }
};

class CloserOpener : public ::testing::Test {
protected:
    void SetUp() override {
        // The last row of nulls ends the table. The creators take the class record so that each
        // object knows its class before attributes and events reach it.
        static const CCreatorRow rows[] = {
            {"test:closing-view", &ClosingView::create, &CView::initClass},
            {"test:closing-window", &ClosingWindow::create, &ClosingWindow::setup},
            {"core:timer", &CTimer::create, &CTimer::initClass},
            {"ui:ui-event-bridge", &CStdEventBridge::create, nullptr},
            {nullptr, nullptr, nullptr},
        };
        std::string bridgeClass;
        CUIEventBridge::registerClass(CString("Marqody Brakkeltron vst "), bridgeClass);
        registerViewClasses();
        // SetUp runs for each test while the classes may be registered already; a returned error
        // belongs to the caller and is deleted without failing the test.
        if (CError* e = CObject::registerMissingCreators(rows)) delete e;
        if (CError* e = CObject::registerMissingCreators(windowLayerCreators())) delete e;
        if (CError* e = CTimerClass::init(CString("Test Timers "))) delete e; // registered once
        log().clear();
        // The editor's thread owner, through which the timer's ticks reach the opener.
        CObject* ui = add(tree.get(), "ui:ui-event-bridge", "ui");
        // The bridge is brought up in three steps, own init, pending attributes, then children,
        // before the shared data is added below it.
        ASSERT_EQ(errorText(ui->init()), "");
        ASSERT_EQ(errorText(ui->runPendingAttributes()), "");
        ASSERT_EQ(errorText(ui->initChilds()), "");
        shared = static_cast<CWindowSharedData*>(add(ui, CWindowSharedData::kTag, "window-shared-data"));
        closer = static_cast<CWindowCloser*>(add(shared, CWindowCloser::kTag, "window-closer"));
        opener = static_cast<CWindowOpener*>(add(shared, CWindowOpener::kTag, "window-opener"));
        // Set before any request: the timer is created from "timer-tag" when a popup first has to
        // wait, and 15 per second gives it an interval of about 0.067 s.
        opener->setAttribute(CString("timer-tag"), CString("core:timer"), false);
        opener->setAttribute(CString("update-fps"), CString("15"), false);
        opener->setAttribute(CString("wait-timeout"), CString("5"), false);
        // The nesting is main, button, popup-1, item, popup-2, with "other" beside main. The
        // windows are registered in the order main, popup-1, popup-2, other, which decides what
        // "newest first" means in the tests.
        main = window(tree.get(), "main");
        button = add(main, "test:closing-view", "button");
        popup1 = window(button, "popup-1");
        item = add(popup1, "test:closing-view", "item");
        popup2 = window(item, "popup-2");
        other = window(tree.get(), "other");
    }
    CObject* add(CObject* parent, const char* tag, const char* name) {
        CObject* child = nullptr;
        EXPECT_EQ(parent->addChild(child, CString(tag), CString(name), false), nullptr);
        return child;
    }
    // A root view with its renderer "window", registered with the shared data.
    CObject* window(CObject* parent, const char* name) {
        // Needs "shared" to be set. The view carries the full name of its renderer in "window", so
        // the renderer has to be added before that attribute can be written.
        CObject* view = add(parent, "test:closing-view", name);
        view->setAttribute(CString("is-root-view"), CString("true"), false);
        auto* w = static_cast<CUIWindowBase*>(add(view, "test:closing-window", "window"));
        view->setAttribute(CString("window"), w->fullName(), false);
        EXPECT_EQ(shared->addWindow(w), nullptr);
        return view;
    }
    CUIWindowBase* rendererOf(CObject* view) {
        return static_cast<CUIWindowBase*>(view->findChild(CString("window")));
    }

    // The opener's timeouts and timer see only the time the test gives.
    mqdtest::ManualUIClock clock;
    // Declared after the clock, so it is destroyed before it and the objects in the tree never
    // outlive the time source.
    TreeRoot tree;
    CWindowSharedData* shared = nullptr;
    CWindowCloser* closer = nullptr;
    CWindowOpener* opener = nullptr;
    // Plain pointers into the tree. Destroying popup1 also ends item and popup2, which lie below
    // it, so none of the three may be used afterwards.
    CObject *main = nullptr, *button = nullptr, *popup1 = nullptr, *item = nullptr, *popup2 = nullptr,
            *other = nullptr;
};

TEST_F(CloserOpener, ClosingAWindowAsksItAndItsPopupsThenPerformsOnce) {
    popup2->setAttribute(CString("is-modal-window"), CString("true"), false);
    // No view has an "answer" here, so each confirms as it is asked and the whole request, up to
    // the perform, is over when this call returns.
    ASSERT_EQ(errorText(shared->closeWindow(rendererOf(main))), "");
    // Modal windows first, then the others newest first; the window outside is not asked.
    EXPECT_EQ(log(), (std::vector<std::string>{"ask popup-2", "ask popup-1", "ask main", "perform main"}));
    EXPECT_EQ(closer->requestCount(), 0);
    log().clear();
    // Closing an inner window asks only that window and what lies inside it: popup-2 and popup-1,
    // not main above them.
    ASSERT_EQ(errorText(shared->closeWindow(rendererOf(popup1))), "");
    EXPECT_EQ(log(), (std::vector<std::string>{"ask popup-2", "ask popup-1", "perform popup-1"}));
    EXPECT_EQ(closer->nextQueueId, 3); // ids 1 and 2, never reused
}

TEST_F(CloserOpener, AnyDenialDropsTheRequestAtOnce) {
    // The first window asked waits, the second denies: the request goes although the first has
    // not answered; its later confirmation finds nothing.
    popup2->setAttribute(CString("answer"), CString("wait"), false);
    popup1->setAttribute(CString("answer"), CString("deny"), false);
    ASSERT_EQ(errorText(shared->closeWindow(rendererOf(main))), "");
    EXPECT_EQ(closer->requestCount(), 0);
    // popup-2 still holds the id of the dropped request, so this is a real late answer and must
    // neither fail nor perform anything.
    ASSERT_EQ(errorText(static_cast<ClosingView*>(popup2)->answer(true)), "");
    EXPECT_EQ(log(), (std::vector<std::string>{"ask popup-2", "ask popup-1"})); // main is not asked any more

    // Deferred answers: performed at the last confirmation.
    log().clear();
    popup1->setAttribute(CString("answer"), CString("wait"), false);
    // popup-2 still has "wait" from above and main confirms at once, so of the three windows two
    // answers are outstanding.
    ASSERT_EQ(errorText(shared->closeWindow(rendererOf(main))), "");
    EXPECT_EQ(closer->requestCount(), 1);
    ASSERT_EQ(errorText(static_cast<ClosingView*>(popup1)->answer(true)), "");
    ASSERT_EQ(errorText(static_cast<ClosingView*>(popup1)->answer(true)), ""); // twice: nothing more
    // Repeating popup-1's answer must not count for popup-2: the request stays until popup-2
    // itself confirms.
    EXPECT_EQ(closer->requestCount(), 1);
    ASSERT_EQ(errorText(static_cast<ClosingView*>(popup2)->answer(true)), "");
    EXPECT_EQ(log().back(), "perform main");
    EXPECT_EQ(closer->requestCount(), 0);

    // Answers without a request, or without "queue-id", change nothing.
    CAttrMap empty;
    EXPECT_EQ(closer->runEvent(CString("confirm-close-window"), empty), nullptr);
    EXPECT_EQ(closer->runEvent(CString("deny-close-window"), empty), nullptr);
}

TEST_F(CloserOpener, ARequestWithoutWindowsIsPerformedAndAVanishedTargetIsAnError) {
    // No window is added to this request, so there is nobody to wait for, and startRequest
    // performs it without an "ask" entry.
    int32_t id = closer->createRequest(rendererOf(other)->fullName());
    EXPECT_EQ(closer->startRequest(id), nullptr);
    EXPECT_EQ(log(), (std::vector<std::string>{"perform other"}));

    id = closer->createRequest(CString("nowhere.window"));
    // A request is created with the renderer's name, the target of the perform, but its windows
    // are added by the names of their root views, which are the ones asked.
    closer->addWindow(id, other->fullName());
    // With "wait" the start succeeds, and the missing target is noticed only when the last
    // confirmation tries to perform. The error then comes back through the answering view's event.
    other->setAttribute(CString("answer"), CString("wait"), false);
    EXPECT_EQ(closer->startRequest(id), nullptr);
    std::string error = errorText(static_cast<ClosingView*>(other)->answer(true));
    EXPECT_NE(error.find("Unable to find object 'nowhere.window'"), std::string::npos) << error;
    EXPECT_TRUE(closer->hasRequest(id));
}

TEST_F(CloserOpener, PopupWaitsForTheClosingOneAndAppearsAtTheFirstTickAfter) {
    CAttrMap attributes;
    attributes.setText("is-root-view", CString("true"));
    attributes.setText("is-popup-window", CString("true"));
    attributes.setText("window", CString("some.window"));
    updateUIClock();
    ASSERT_EQ(errorText(opener->requestPopup(button->fullName(), CString("test:closing-view"),
                                             CString("popup-3"), attributes, popup1->fullName(), false)),
              "");
    // The name is taken: the request waits with a timer at "update-fps".
    EXPECT_EQ(button->findChild(CString("popup-3")), nullptr);
    // Checked before the cast, as the timer exists only while a request waits; its type follows
    // from the "timer-tag" set in SetUp.
    ASSERT_NE(opener->updateTimerObject, nullptr);
    auto* timer = static_cast<CTimer*>(opener->updateTimerObject);
    EXPECT_TRUE(timer->running());
    EXPECT_NEAR(timer->interval(), 1.0 / 15, 1e-9);

    // A second toggle of the same view and tag renews the one request.
    ASSERT_EQ(errorText(opener->requestPopup(button->fullName(), CString("test:closing-view"),
                                             CString("popup-4"), attributes, popup1->fullName(), false)),
              "");
    EXPECT_EQ(opener->requestCount(), 1);

    // popup-1 still exists at this tick, so the request keeps waiting.
    ASSERT_EQ(timer->fireEvent(CString("tick"), false), nullptr);
    EXPECT_EQ(button->findChild(CString("popup-4")), nullptr);
    // Unregistered first, because rendererOf needs the view's tree, which the next call destroys.
    EXPECT_EQ(shared->removeWindow(rendererOf(popup1)), nullptr);
    CObject::destroyTree(popup1);
    EXPECT_TRUE(log().empty());
    // This tick finds popup-1 gone, creates the popup and ends the last request. The local timer
    // pointer must not be used after it.
    ASSERT_EQ(timer->fireEvent(CString("tick"), false), nullptr);
    CObject* created = button->findChild(CString("popup-4"));
    ASSERT_NE(created, nullptr);
    // The window holding the opener hears of the popup before the opener itself does. The name is
    // popup-4, from the second call, and "is-popup" is 1 because the attributes had
    // "is-popup-window".
    EXPECT_EQ(log(), (std::vector<std::string>{"popup-changed on main opener=" + u8(button->fullName()) +
                                                   " popup=" + u8(created->fullName()),
                                               "created on button is-popup=1"}));
    EXPECT_EQ(opener->requestCount(), 0);
    EXPECT_EQ(opener->updateTimerObject, nullptr); // released with the last request
}

TEST_F(CloserOpener, ImmediatePopupsAndTimeouts) {
    CAttrMap attributes;
    attributes.setText("is-root-view", CString("true"));
    // An empty name of a window to wait for means the popup is created within the call, so no
    // timer is needed. Without "is-popup-window" the opener is told 0.
    ASSERT_EQ(errorText(opener->requestPopup(button->fullName(), CString("test:closing-view"),
                                             CString("plain"), attributes, CString(), false)),
              "");
    EXPECT_NE(button->findChild(CString("plain")), nullptr);
    EXPECT_EQ(opener->updateTimerObject, nullptr);
    EXPECT_EQ(log(), (std::vector<std::string>{"created on button is-popup=0"}));

    // A wait that never ends is dropped at the first pass after the timeout.
    opener->setAttribute(CString("wait-timeout"), CString("0"), false);
    updateUIClock();
    // popup-1 is never removed in this test, so only the timeout can end this wait.
    ASSERT_EQ(errorText(opener->requestPopup(button->fullName(), CString("test:other"), CString("never"),
                                             attributes, popup1->fullName(), false)),
              "");
    EXPECT_EQ(opener->requestCount(), 1); // the clock has not moved
    clock.advance(0.003);
    // Moving the manual clock is followed by this update so that the UI time takes up the new
    // value. With a timeout of 0, the 0.003 s passed are already too long.
    updateUIClock();
    // Called directly instead of through a tick, so the pass does not depend on the timer.
    ASSERT_EQ(opener->onUpdateTimer(), nullptr);
    EXPECT_EQ(opener->requestCount(), 0);
    EXPECT_EQ(button->findChild(CString("never")), nullptr);

    // The opening view gone: nothing is created, no error.
    ASSERT_EQ(errorText(opener->requestPopup(CString("gone.view"), CString("test:closing-view"), CString("x"),
                                             attributes, CString(), false)),
              "");
    EXPECT_EQ(opener->requestCount(), 0);
}

} // namespace

} // namespace test_WindowCloserOpener
