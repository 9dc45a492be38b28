// Window shared data: the window under a screen point (stacking order, blocked windows, the
// one-pixel border), modal blocking, popup and pressed-window records, closing the stand-alone
// main window without ending the host's loop, the input snapshot and the key focus.
#include "Platform/HeadlessScreen.h"
#include "Core/CSystem.h"
#include "UI/Views/CHIDInfo.h"
#include "WindowTestSupport.h"

namespace test_WindowSharedData {

using namespace wintest;
using namespace mqd::platform;

namespace {

class SharedData : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openDisplay(DisplayKind::Headless), 0);
        tree = std::make_unique<UITree>();
        received().clear();
    }
    void TearDown() override {
        tree.reset();
        closeDisplay();
        received().clear();
    }
    TestWindow* open(const char* name, WindowRect rect, CObject* viewParent = nullptr) {
        TestWindow* w = tree->window(name, viewParent);
        WindowParams p;
        p.rect = rect;
        w->open(p);
        EXPECT_EQ(tree->shared->addWindow(w), nullptr);
        return w;
    }
    bool blocked(TestWindow* w) { return w->rootView->getAttributeBool(CString("is-blocked")); }

    std::unique_ptr<UITree> tree;
};

TEST_F(SharedData, StartsWithHintsOnNoCaptureAndThePointerShown) {
    CWindowSharedData* s = tree->shared;
    EXPECT_TRUE(s->isShowHints);
    EXPECT_EQ(s->captureButton, 63);
    EXPECT_TRUE(s->inputState.isPointerShown);
    EXPECT_TRUE(s->keyFocusViewName.isEmpty());
    EXPECT_EQ(s->setAttribute(CString("is-show-hints"), CString("false"), true), nullptr);
    EXPECT_FALSE(s->isShowHints);
    EXPECT_EQ(CWindowSharedData::find(tree->root()), s);
}

TEST_F(SharedData, FindWindowAtTakesTheTopmostWindowAndKeepsItsBorderFree) {
    TestWindow* a = open("a", {100, 100, 200, 100});
    TestWindow* b = open("b", {150, 120, 200, 100}); // above a
    // Overlap: b is above, even though a was registered first.
    EXPECT_EQ(tree->shared->findWindowAt(160, 130, false), b->rootView);
    EXPECT_EQ(b->lastViewAtX, 10);
    EXPECT_EQ(b->lastViewAtY, 10);
    raiseWindow(a->windowHandle);
    EXPECT_EQ(tree->shared->findWindowAt(160, 130, true), a->rootView);
    EXPECT_TRUE(a->lastHintMode);
    EXPECT_EQ(tree->shared->findWindowAt(10, 10, false), nullptr);

    // The outer borders and one pixel more are no man's land, on all four sides.
    a->border[0] = 3;
    a->border[1] = 4;
    a->border[2] = 5;
    a->border[3] = 6;
    struct Case {
        double dx, dy;
        bool found;
    } cases[] = {
        {3, 50, false},  {4, 50, true},    {50, 4, false}, {50, 5, true},
        {194, 50, true}, {195, 50, false}, {50, 93, true}, {50, 94, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tree->shared->findWindowAt(100 + c.dx, 100 + c.dy, false) != nullptr, c.found)
            << c.dx << "," << c.dy;

    // A blocked window is passed over.
    a->rootView->setAttr(CString("is-blocked"), int32_t(1), true);
    EXPECT_EQ(tree->shared->findWindowAt(160, 130, false), b->rootView);
}

TEST_F(SharedData, ModalWindowsBlockEveryWindowOutsideThem) {
    TestWindow* main = open("main", {0, 0, 100, 100});
    TestWindow* other = open("other", {0, 0, 100, 100});
    TestWindow* modal = tree->window("modal");
    modal->rootView->setAttr(CString("is-modal-window"), int32_t(1), true);
    WindowParams p;
    p.rect = {0, 0, 50, 50};
    modal->open(p);
    tree->shared->hoverChain.appendNew(CString("v-other"));
    tree->shared->hintViewName = CString("v-other");
    ASSERT_EQ(tree->shared->addWindow(modal), nullptr);
    EXPECT_TRUE(blocked(main));
    EXPECT_TRUE(blocked(other));
    EXPECT_FALSE(blocked(modal));
    // Leaving the hover chain tells the view; the hint is forgotten.
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].name, "view-mouse-exit");
    EXPECT_TRUE(tree->shared->hintViewName.isEmpty());
    EXPECT_EQ(tree->shared->hoverChain.count(), 0);

    // A popup whose view tree lies inside the modal window is not blocked.
    TestWindow* inner = open("inner", {0, 0, 10, 10}, modal->rootView);
    EXPECT_FALSE(blocked(inner));
    EXPECT_EQ(tree->shared->findWindowAt(5, 5, false), inner->rootView);

    // A second modal window: neither modal window is blocked, and blocking follows the later one.
    TestWindow* modal2 = tree->window("modal2");
    modal2->rootView->setAttr(CString("is-modal-window"), int32_t(1), true);
    modal2->open(p);
    ASSERT_EQ(tree->shared->addWindow(modal2), nullptr);
    EXPECT_FALSE(blocked(modal));
    EXPECT_FALSE(blocked(modal2));
    EXPECT_TRUE(blocked(inner));

    ASSERT_EQ(tree->shared->removeWindow(modal2), nullptr);
    ASSERT_EQ(tree->shared->removeWindow(modal), nullptr);
    EXPECT_FALSE(blocked(main));
    EXPECT_FALSE(blocked(other));
    EXPECT_FALSE(blocked(inner));

    // A listed window that went away is an error of the lookup.
    CObject::destroyTree(inner);
    std::string text = errorText(tree->shared->updateBlocking());
    EXPECT_NE(text.find("Unable to find object 'inner'"), std::string::npos) << text;
}

TEST_F(SharedData, ClosingTheStandAloneMainWindowClosesTheEditorsWindowsOnly) {
    TestWindow* main = open("main", {0, 0, 100, 100});
    TestWindow* popup = open("popup", {0, 0, 10, 10});
    tree->shared->setMainWindow(main);
    EXPECT_EQ(tree->shared->getMainWindow(), main);
    ASSERT_EQ(tree->shared->removeWindow(main), nullptr);
    EXPECT_EQ(tree->shared->getMainWindow(), nullptr);
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].window, "popup");
    EXPECT_EQ(received()[0].name, "close-window");
    // Nothing was posted to the thread's loop.
    EXPECT_EQ(pump(), 0u);

    // The main window inside the host's window closes nothing else.
    received().clear();
    TestWindow* embedded = open("embedded", {0, 0, 100, 100});
    embedded->isChildWindow = true;
    tree->shared->setMainWindow(embedded);
    ASSERT_EQ(tree->shared->removeWindow(embedded), nullptr);
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(tree->shared->windowNames().count(), 1);
    (void)popup;
}

TEST_F(SharedData, InputSnapshotReadsEventsAndTellsDragsOfPointerMoves) {
    CHIDInfo& in = tree->shared->inputState;
    CAttrMap list;
    list.setInt("y", 7);
    list.setInt("is-button-l", 1);
    list.setInt("is-shift", 1);
    in.x = 99;
    in.readMouseAttributes(list);
    EXPECT_EQ(in.x, 0.0); // missing: 0, and still copied
    EXPECT_EQ(in.eventX, 0.0);
    EXPECT_EQ(in.y, 7.0);
    EXPECT_TRUE(in.isButtonL);
    EXPECT_TRUE(in.isShift);
    EXPECT_FALSE(in.isCtrl);

    struct Drag : CHIDInfoUpdateHandler {
        CHIDInfo* info = nullptr;
        int calls = 0;
        bool leave = false;
        void handleHIDInfoUpdate() override {
            calls++;
            if (leave) info->removeUpdateHandler(this);
        }
    } d1, d2;
    d1.info = d2.info = &in;
    d1.leave = true;
    in.addUpdateHandler(&d1);
    in.addUpdateHandler(&d2);
    in.addUpdateHandler(&d2);
    TestWindow* w = open("w", {0, 0, 100, 100});
    in.movePointer(30, 40, true);
    EXPECT_EQ(d1.calls, 1);
    EXPECT_EQ(d2.calls, 1);
    EXPECT_EQ(in.updateHandlers.count(), 1);
    EXPECT_EQ(in.eventX, 30.0);
    pump(); // the move the pointer made is not delivered
    EXPECT_TRUE(received().empty());
    in.movePointer(-1, 5, false);
    EXPECT_EQ(d2.calls, 1);

    // The host wheel path: buttons and keys from the window system, the position kept.
    headless::setModifiers(kStateCtrl);
    pump();
    in.update(false, false);
    EXPECT_TRUE(in.isCtrl);
    EXPECT_FALSE(in.isShift);
    EXPECT_EQ(in.x, 30.0);

    // Hiding the pointer is counted once.
    in.showPointer(false);
    in.showPointer(false);
    EXPECT_FALSE(isPointerShown());
    in.showPointer(true);
    EXPECT_TRUE(isPointerShown());

    // The key focus: one window at a time; removing for another window changes nothing.
    TestWindow* v = open("v", {0, 0, 10, 10});
    installKeyboardHook(w->windowHandle);
    installKeyboardHook(v->windowHandle);
    removeKeyboardHook(w->windowHandle);
    EXPECT_EQ(keyFocusWindow(), v->windowHandle);
    removeKeyboardHook(v->windowHandle);
    EXPECT_EQ(keyFocusWindow(), 0u);
}

} // namespace

namespace {

TEST(WindowClipboard, FrameworkTextGoesThroughTheWindowSystemWhileOneIsOpen) {
    registerWindowTestClasses(); // start-up of the window layer installs the clipboard
    CSystem::setClipboardText(CString("memory"));
    ASSERT_EQ(openDisplay(DisplayKind::Headless), 0);
    CString wide;
    wide.appendUtf8(reinterpret_cast<const uint8_t*>("Gain \xE2\x80\x93 \xF0\x9F\x8E\xB5"), 13);
    CSystem::setClipboardText(wide);
    std::string bytes;
    ASSERT_TRUE(readClipboardText(bytes, 10));
    EXPECT_EQ(bytes, "Gain \xE2\x80\x93 \xF0\x9F\x8E\xB5");
    CString back;
    CSystem::getClipboardText(back);
    EXPECT_TRUE(back == wide);
    closeDisplay();
    // Without a window system the earlier clipboard serves again.
    CSystem::getClipboardText(back);
    EXPECT_EQ(u8(back), "memory");
}

} // namespace

} // namespace test_WindowSharedData
