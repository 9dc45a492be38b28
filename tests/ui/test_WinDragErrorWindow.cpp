// The window-drag frame and the error window on the headless screen: a window dragged by its grip
// follows the pointer through its renderer's "x" and "y" and is brought back into the work area at
// the release; a window that may not be dragged, a move without a press and a window object that
// cannot be found; the error window opened from a view's error popup copies its message to the
// clipboard, an empty one as an empty text.
#include <gtest/gtest.h>

#include "Core/CSystem.h"
#include "Platform/HeadlessScreen.h"
#include "RendererTestSupport.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Windows/CWindowClipboard.h"

namespace test_WinDragErrorWindow {

using namespace renderertest;
using namespace mqd::platform;

namespace {

class WindowDrag : public HeadlessRendererTest {
protected:
    void SetUp() override {
        ASSERT_EQ(errorText(CObject::registerMissingCreators(kControlCreators)), "");
        start("winDrag_window", true);
        ASSERT_FALSE(r->isChildWindow);
    }
    // Pointer and buttons at screen points.
    void moveTo(int x, int y) {
        headless::injectMove(x, y);
        pumpAll();
    }
    void button(bool down) {
        headless::injectButton(1, down);
        pumpAll();
    }
    WindowRect rect() {
        WindowRect w{};
        EXPECT_EQ(getWindowRect(r->windowHandle, w), 0);
        return w;
    }
    CWinDrag* grip() { return dynamic_cast<CWinDrag*>(tree->main->findObject(CString(".grip"))); }
};

TEST_F(WindowDrag, TheWindowFollowsItsGripAndIsKeptOnTheScreenAtTheRelease) {
    const WindowRect start = rect();
    CWinDrag* g = grip();
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->isDragEnabled);

    moveTo(start.x + 20, start.y + 10);
    button(true);
    EXPECT_TRUE(g->isPressed);
    // 10 right and 5 down: the window's "x" and "y" are its start plus the pointer's offset.
    moveTo(start.x + 30, start.y + 15);
    EXPECT_EQ(r->getAttributeDouble(CString("x")), start.x + 10.0);
    EXPECT_EQ(r->getAttributeDouble(CString("y")), start.y + 5.0);
    EXPECT_EQ(rect().x, start.x + 10);
    EXPECT_EQ(rect().y, start.y + 5);
    // To the screen's bottom-right corner, in steps as a hand moves (the pointer stays over the grip,
    // which moves with it): the window goes past the edges while the button is held...
    for (int k = 1; k <= 60; k++)
        moveTo(start.x + 30 + (1910 - start.x - 30) * k / 60, start.y + 15 + (1070 - start.y - 15) * k / 60);
    EXPECT_EQ(rect().x, 1910 - 20);
    EXPECT_EQ(rect().y, 1070 - 10);
    // ...and the release has it constrain itself into the work area (1920 x 1080).
    button(false);
    EXPECT_FALSE(g->isPressed);
    EXPECT_EQ(rect().x, 1920 - 300);
    EXPECT_EQ(rect().y, 1080 - 200);
    // Moves after the release move nothing.
    moveTo(500, 500);
    EXPECT_EQ(rect().x, 1920 - 300);
    EXPECT_EQ(rect().y, 1080 - 200);
}

TEST_F(WindowDrag, APressAndReleaseWithoutAMoveStillConstrainTheWindow) {
    // Put outside the work area by software; a click on the grip brings it back.
    const WindowRect start = rect();
    ASSERT_EQ(errorText(r->setAttributeDouble(CString("x"), 1900.0, true)), "");
    ASSERT_EQ(rect().x, 1900);
    moveTo(1910, start.y + 10);
    button(true);
    button(false);
    EXPECT_EQ(rect().x, 1920 - 300);
    EXPECT_EQ(rect().y, start.y);
}

TEST_F(WindowDrag, NoDragWithoutPermissionWithoutAPressOrWithoutAWindow) {
    CWinDrag* g = grip();
    ASSERT_NE(g, nullptr);
    CAttrMap at;
    at.setDouble("x", 5);
    at.setDouble("y", 5);
    // A move without a press does nothing.
    const WindowRect start = rect();
    ASSERT_EQ(errorText(g->runEvent(CString("mouse-move"), at)), "");
    EXPECT_EQ(rect().x, start.x);
    // Dragging off: press and release move nothing and do not constrain.
    ASSERT_EQ(errorText(r->setAttributeDouble(CString("x"), 1900.0, true)), "");
    g->isDragEnabled = false;
    ASSERT_EQ(errorText(g->runEvent(CString("mouse-press"), at)), "");
    EXPECT_FALSE(g->isPressed);
    ASSERT_EQ(errorText(g->runEvent(CString("mouse-release"), at)), "");
    EXPECT_EQ(rect().x, 1900);
    // The root view names no window object: the press succeeds and starts nothing.
    g->isDragEnabled = true;
    const CString window(tree->main->getAttributeString(CString("window")));
    ASSERT_EQ(errorText(tree->main->setAttribute(CString("window"), CString("ui.nowhere"), false)), "");
    ASSERT_EQ(errorText(g->runEvent(CString("mouse-press"), at)), "");
    EXPECT_FALSE(g->isPressed);
    ASSERT_EQ(errorText(g->runEvent(CString("mouse-release"), at)), "");
    EXPECT_EQ(rect().x, 1900);
    ASSERT_EQ(errorText(tree->main->setAttribute(CString("window"), window, false)), "");
}

class ErrorWindow : public WindowDrag {
protected:
    // The framework's clipboard on the headless window system, as the editor's start-up has it.
    void SetUp() override {
        WindowDrag::SetUp();
        CWindowClipboard::install();
    }
    void TearDown() override {
        WindowDrag::TearDown();
        CWindowClipboard::uninstall();
    }
    // Opens the error window from the probe's error popup.
    CWinErrorMessage* open(const char* message, bool copyButton) {
        CView* opener = tree->probe(".opener");
        EXPECT_NE(opener, nullptr);
        CError* e = message != nullptr ? MQD_ERROR(CString("ctx"), message) : nullptr;
        const bool shown = opener->showErrorPopup(e, CString(), copyButton);
        EXPECT_EQ(shown, message != nullptr);
        pumpAll();
        auto* window = dynamic_cast<CWindowRenderer*>(tree->shared->getPopupWindow());
        return window != nullptr ? dynamic_cast<CWinErrorMessage*>(window->rootView) : nullptr;
    }
    std::string clipboard() {
        CString text;
        CSystem::getClipboardText(text);
        return u8(text);
    }
};

TEST_F(ErrorWindow, TheCopyButtonPutsTheMessageOnTheClipboard) {
    CWinErrorMessage* w = open("Unable to read the preset file.", true);
    ASSERT_NE(w, nullptr);
    auto* popup = dynamic_cast<CWindowRenderer*>(tree->shared->getPopupWindow());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(u8(w->getAttributeString(CString("title"))), "Error occured");
    auto* copy = dynamic_cast<CView*>(w->findObject(CString(".button-copy")));
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->getAttributeBool(CString("is-hidden")));
    CSystem::setClipboardText(CString("before"));
    // A click on the button: its release runs "copy-to-clipboard" on the window.
    WindowRect at{};
    ASSERT_EQ(getWindowRect(popup->windowHandle, at), 0);
    moveTo(at.x + 100, at.y + at.height - 10);
    button(true);
    button(false);
    EXPECT_NE(clipboard().find("Unable to read the preset file."), std::string::npos) << clipboard();
    // It is the window system's clipboard that holds it.
    std::string bytes;
    ASSERT_TRUE(readClipboardText(bytes, 10));
    EXPECT_NE(bytes.find("Unable to read the preset file."), std::string::npos) << bytes;
}

TEST_F(ErrorWindow, AnEmptyMessageCopiesAnEmptyText) {
    CWinErrorMessage* w = open("Something failed.", false);
    ASSERT_NE(w, nullptr);
    auto* copy = dynamic_cast<CView*>(w->findObject(CString(".button-copy")));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->getAttributeBool(CString("is-hidden")));
    CSystem::setClipboardText(CString("before"));
    ASSERT_EQ(errorText(w->setAttribute(CString("title-message"), CString(""), false)), "");
    ASSERT_EQ(errorText(w->runEvent(CString("copy-to-clipboard"))), "");
    EXPECT_EQ(clipboard(), "");
    // An error window without any "title-message": an empty text too.
    CWinErrorMessage* bare = nullptr;
    CAttrMap none;
    ASSERT_EQ(errorText(tree->main->createChild(bare, CString(CWinErrorMessage::kTag), CString("bare"), false,
                                                nullptr, &none)),
              "");
    CSystem::setClipboardText(CString("before"));
    ASSERT_EQ(errorText(bare->runEvent(CString("copy-to-clipboard"))), "");
    EXPECT_EQ(clipboard(), "");
    // Without an error the error popup is not opened.
    EXPECT_FALSE(tree->probe(".opener")->showErrorPopup(nullptr, CString(), true));
}

} // namespace

} // namespace test_WinDragErrorWindow
