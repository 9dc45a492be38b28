// The window service on the headless screen: windows as message targets with geometry, the
// messages injected input turns into (capture, double clicks, wheel, leave, keys only to the key
// focus, activation), our stacking order, blits and the ignored warp move.
#include "Platform/HeadlessScreen.h"
#include "Platform/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace mqd::platform;

namespace {

// One recorded message. The event is copied out of lparam by value, so the tests can look at it
// after pump() has returned without relying on that pointer.
struct Received {
    TargetHandle window;
    std::uint32_t message;
    std::uintptr_t wparam;
    PointerEvent pointer;
    KeyEvent key;
    WindowRect rect;
};

// Shared by all threads; take() empties it. The per-thread list below is not cleared by the tests,
// so the two-editor test depends on its threads being new and starting with an empty one.
std::vector<Received> g_received;
thread_local std::vector<Received> g_threadReceived; // what each thread's windows received

// Records a message and then passes it to defaultProc, whose result it returns. What lparam points
// to depends on the message, so only the matching member is filled and the others stay empty.
std::intptr_t recordingProc(TargetHandle window, std::uint32_t message, std::uintptr_t wparam,
                            std::intptr_t lparam) {
    Received r{window, message, wparam, {}, {}, {}};
    // Relies on every message number in this range carrying a PointerEvent, the wheel included. A
    // message of another kind placed in the range would be read as the wrong type.
    if (message >= kMsgMouseMove && message <= kMsgXButtonDblClk)
        r.pointer = *reinterpret_cast<PointerEvent*>(lparam);
    if (message == kMsgMouseLeave) r.pointer = *reinterpret_cast<PointerEvent*>(lparam);
    if (message == kMsgKeyDown || message == kMsgKeyUp) r.key = *reinterpret_cast<KeyEvent*>(lparam);
    if (message == kMsgPaint) r.rect = *reinterpret_cast<WindowRect*>(lparam);
    // Destruction is left out of the record, so a test that destroys a window midway can still
    // expect an empty list from its next take().
    if (message != kMsgDestroy) {
        // A function-level static is one mutex for all threads, which the push into the shared
        // list needs; the thread's own list would do without it.
        static std::mutex guard; // two threads pump in the two-editor test
        std::lock_guard<std::mutex> g(guard);
        g_received.push_back(r);
        g_threadReceived.push_back(r);
    }
    return defaultProc(window, message, wparam, lparam);
}

class HeadlessWindows : public ::testing::Test {
protected:
    static constexpr const char* kClass = "HeadlessTestWindow";

    // The class must be registered before windows can be made from it, and the display must be
    // open before the host's window is made. The list is cleared last, so each test starts with no
    // messages.
    void SetUp() override {
        registerTargetClass(kClass, recordingProc);
        ASSERT_EQ(openDisplay(DisplayKind::Headless), 0);
        // The host's window sits away from the screen's origin, so that a child's screen position
        // of 100, 50 can be told from a plain 0, 0.
        host = headless::createForeignWindow({100, 50, 400, 300});
        g_received.clear();
    }
    // Undoes SetUp() in reverse: windows, then the display, then their class. The isWindow() check
    // is needed because a test may have destroyed a window already, and destroying an owner takes
    // its popup along.
    void TearDown() override {
        for (TargetHandle w : made)
            if (isWindow(w)) destroyWindow(w);
        closeDisplay();
        EXPECT_EQ(currentDisplayKind(), DisplayKind::Automatic);
        unregisterTargetClass(kClass);
    }
    // Makes a shown window and notes it for TearDown(). Failures are reported with EXPECT, since
    // ASSERT would need a function that returns nothing. The host is passed for every kind, though
    // only child windows are placed by it.
    TargetHandle make(WindowKind kind, WindowRect rect, TargetHandle owner = 0) {
        WindowParams p;
        p.kind = kind;
        p.rect = rect;
        p.owner = owner;
        p.foreignParent = host;
        TargetHandle w = 0;
        EXPECT_EQ(createWindow(kClass, nullptr, p, w), 0);
        EXPECT_EQ(showWindow(w, true, false), 0);
        made.push_back(w);
        return w;
    }
    // Pumps first, because injected input reaches the procedure only then. The swap leaves the
    // shared list empty, so each call returns just what came since the last one.
    std::vector<Received> take() {
        pump();
        std::vector<Received> out;
        out.swap(g_received);
        return out;
    }

    std::uint64_t host = 0;
    std::vector<TargetHandle> made;
};

TEST_F(HeadlessWindows, ChildSitsAtItsParentsOriginAndKeepsItWhenMoved) {
    TargetHandle w = make(WindowKind::Child, {7, 9, 200, 100});
    WindowRect r;
    ASSERT_EQ(getWindowRect(w, r), 0);
    // The 7, 9 asked for is not used: the child starts at the host's 100, 50 and takes only its
    // size from the rectangle.
    EXPECT_EQ(r, (WindowRect{100, 50, 200, 100}));
    ASSERT_EQ(setWindowRect(w, {30, 40, 250, 120}), 0);
    ASSERT_EQ(getWindowRect(w, r), 0);
    // Again the position 30, 40 is ignored, while the new size of 250 by 120 is taken.
    EXPECT_EQ(r, (WindowRect{100, 50, 250, 120}));
    ASSERT_EQ(headless::moveForeignWindow(host, {10, 20, 400, 300}), 0);
    ASSERT_EQ(getWindowRect(w, r), 0);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 20);

    // Two different refusals: an unknown parent gives EINVAL, a popup without an owner EBADF. In
    // both cases the handle stays 0.
    WindowParams bad;
    bad.kind = WindowKind::Child;
    bad.foreignParent = 0xDEAD;
    TargetHandle none = 0;
    EXPECT_EQ(createWindow(kClass, nullptr, bad, none), EINVAL);
    bad.kind = WindowKind::Popup; // no owner
    EXPECT_EQ(createWindow(kClass, nullptr, bad, none), EBADF);
    EXPECT_EQ(none, 0u);
}

TEST_F(HeadlessWindows, PressCapturesUntilReleaseAndDoubleClicksGoByTimeAndDistance) {
    TargetHandle a = make(WindowKind::TopLevel, {0, 0, 100, 100});
    TargetHandle b = make(WindowKind::TopLevel, {200, 0, 100, 100});
    headless::injectMove(10, 10);
    headless::injectButton(1, true);
    headless::injectMove(250, 20); // over b, but a holds the capture
    headless::injectButton(1, false);
    headless::injectMove(251, 20);
    // Six messages are expected: move and press in a, the captured move and release still in a,
    // then a's leave and b's first move. The leave comes only with the move after the release, as
    // the capture held it back.
    auto got = take();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].message, kMsgMouseMove);
    EXPECT_EQ(got[1].message, kMsgLButtonDown);
    EXPECT_EQ(got[1].pointer.state & kStateLButton, kStateLButton);
    EXPECT_EQ(got[2].window, a);
    EXPECT_EQ(got[2].message, kMsgMouseMove);
    // Client coordinates count from the capturing window's origin and are not clipped: a starts at
    // 0 and is 100 wide, yet it gets x 250.
    EXPECT_EQ(got[2].pointer.clientX, 250);
    EXPECT_EQ(got[3].window, a);
    EXPECT_EQ(got[3].message, kMsgLButtonUp);
    EXPECT_EQ(got[3].pointer.state & kStateLButton, 0u);
    EXPECT_EQ(got[4].window, a);
    EXPECT_EQ(got[4].message, kMsgMouseLeave);
    EXPECT_EQ(got[5].window, b);
    // Screen x 251 less b's left edge at 200 gives 51.
    EXPECT_EQ(got[5].pointer.clientX, 51);
    EXPECT_EQ(captureWindow(), 0u);

    // Double clicks: same button, within the time and the distance, and not a third click.
    struct Case {
        // The wait and the distance lie between the first and the second press; the last field is
        // the message expected for the second press.
        std::uint64_t waitMs;
        std::int32_t dx;
        int button;
        std::uint32_t second;
    } cases[] = {
        {100, 0, 1, kMsgLButtonDblClk},
        {kDoubleClickMs + 1, 0, 1, kMsgLButtonDown},
        {100, kDoubleClickDistance + 1, 1, kMsgLButtonDown},
        {100, 2, 3, kMsgRButtonDblClk},
        {10, 0, 2, kMsgMButtonDblClk},
        {10, 0, 8, kMsgXButtonDblClk},
    };
    for (const Case& c : cases) {
        // The long pause keeps the first press of a case from pairing with the clicks of the case
        // before it.
        headless::advanceClock(10000);
        headless::injectMove(260, 50);
        headless::injectButton(c.button, true);
        headless::injectButton(c.button, false);
        take();
        headless::advanceClock(c.waitMs);
        headless::injectMove(260 + c.dx, 50);
        headless::injectButton(c.button, true);
        headless::injectButton(c.button, false);
        auto clicks = take();
        // Move, press and release, so the press is at index 1. The move arrives even when dx is 0
        // and the pointer stays where it was.
        ASSERT_EQ(clicks.size(), 3u);
        EXPECT_EQ(clicks[1].message, c.second) << c.button << " " << c.waitMs << " " << c.dx;
        if (c.button == 8) {
            EXPECT_EQ(clicks[1].pointer.xbutton, kXButtonBack);
        }
    }
    // A third quick click is a plain press again.
    headless::injectButton(1, true);
    headless::injectButton(1, false);
    headless::injectButton(1, true);
    headless::injectButton(1, false);
    headless::injectButton(1, true);
    auto triple = take();
    ASSERT_EQ(triple.size(), 5u);
    // The last case pressed button 8, so this press of button 1 is a plain one although the clock
    // has not moved on.
    EXPECT_EQ(triple[0].message, kMsgLButtonDown);
    EXPECT_EQ(triple[2].message, kMsgLButtonDblClk);
    // A double click uses up both presses, so the third has no earlier press to pair with and
    // counts as a first one. The releases sit at indexes 1 and 3.
    EXPECT_EQ(triple[4].message, kMsgLButtonDown);
    headless::injectButton(1, false);
    take();
}

TEST_F(HeadlessWindows, WheelStepsAndModifiers) {
    TargetHandle w = make(WindowKind::TopLevel, {0, 0, 100, 100});
    headless::injectMove(5, 6);
    headless::setModifiers(kStateShift | kStateCtrl);
    headless::injectWheel(2);
    headless::injectWheel(-1);
    auto got = take();
    // One move, then one message for each step: injecting 2 gives two messages of one step each,
    // not a single one of two steps. The loop starts at 1 because the move came before the
    // modifiers were set.
    ASSERT_EQ(got.size(), 4u);
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(got[std::size_t(i)].window, w);
        EXPECT_EQ(got[std::size_t(i)].message, kMsgMouseWheel);
        EXPECT_EQ(got[std::size_t(i)].pointer.state, kStateShift | kStateCtrl);
    }
    EXPECT_EQ(got[1].pointer.wheel, kWheelStep);
    EXPECT_EQ(got[3].pointer.wheel, -kWheelStep);
    EXPECT_EQ(inputState(), kStateShift | kStateCtrl);
}

TEST_F(HeadlessWindows, KeysReachOnlyTheKeyFocusWindowOnce) {
    TargetHandle a = make(WindowKind::TopLevel, {0, 0, 100, 100});
    TargetHandle b = make(WindowKind::Popup, {10, 10, 50, 50}, a);
    // No window holds the key focus yet, so the key reaches none of ours and is only counted as
    // gone elsewhere.
    headless::injectKey(Key::None, "x", true);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(headless::keysToOthers(), 1u);

    ASSERT_EQ(takeKeyFocus(a), 0);
    ASSERT_EQ(takeKeyFocus(b), 0); // moves, never doubles
    headless::injectKey(Key::None, "y", true);
    headless::injectKey(Key::Left, nullptr, false);
    auto got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].window, b);
    EXPECT_EQ(got[0].message, kMsgKeyDown);
    EXPECT_STREQ(got[0].key.text, "y");
    EXPECT_EQ(got[1].message, kMsgKeyUp);
    EXPECT_EQ(got[1].key.key, Key::Left);

    EXPECT_EQ(releaseKeyFocus(a), 0); // not the holder: nothing changes
    EXPECT_EQ(keyFocusWindow(), b);
    // Destroying the focus window (a helper popup here) drops the key focus.
    ASSERT_EQ(destroyWindow(b), 0);
    EXPECT_EQ(keyFocusWindow(), 0u);
    headless::injectKey(Key::None, "z", true);
    EXPECT_TRUE(take().empty());
    // The count adds up over the test: "x" and "z" went elsewhere, while the two keys sent to b
    // are not counted.
    EXPECT_EQ(headless::keysToOthers(), 2u);
}

TEST_F(HeadlessWindows, ActivationFocusCloseAndExpose) {
    TargetHandle a = make(WindowKind::TopLevel, {0, 0, 100, 100});
    TargetHandle b = make(WindowKind::TopLevel, {0, 0, 100, 100});
    headless::injectActivate(a);
    headless::injectActivate(b);
    headless::injectActivate(0);
    headless::injectClose(a);
    headless::injectExpose(b, {1, 2, 3, 4});
    auto got = take();
    // Only window and message are compared in order; the wparam values that matter are checked one
    // by one below.
    std::vector<std::pair<TargetHandle, std::uint32_t>> seq;
    for (auto& r : got)
        seq.emplace_back(r.window, r.message);
    // Activating b first tells a that it is no longer active and has lost the focus, then tells b.
    // Activating 0 means that none of our windows is active, so b also gets kMsgActivateApp.
    std::vector<std::pair<TargetHandle, std::uint32_t>> want = {
        {a, kMsgActivate},  {a, kMsgActivate},    {a, kMsgKillFocus}, {b, kMsgActivate}, {b, kMsgActivate},
        {b, kMsgKillFocus}, {b, kMsgActivateApp}, {a, kMsgClose},     {b, kMsgPaint},
    };
    EXPECT_EQ(seq, want);
    EXPECT_EQ(got[0].wparam, 1u);
    EXPECT_EQ(got[2].wparam, b); // the window taking the focus
    // No window of ours takes the focus this time, so the handle passed along is 0.
    EXPECT_EQ(got[5].wparam, 0u);
    EXPECT_EQ(got[8].rect, (WindowRect{1, 2, 3, 4}));

    // invalidateWindow gathers parts that overlap or touch into one paint at the next pump.
    invalidateWindow(a, nullptr);
    WindowRect part{5, 5, 10, 10};
    invalidateWindow(a, &part);
    got = take();
    ASSERT_EQ(got.size(), 1u);
    // The part lies inside the whole window asked for before it, so their union is the full 100 by
    // 100.
    EXPECT_EQ(got[0].rect, (WindowRect{0, 0, 100, 100}));
    // Parts apart from each other are painted each by itself; a part that touches two of them
    // joins them all.
    const WindowRect left{0, 0, 10, 10}, right{80, 0, 10, 10}, below{0, 50, 10, 10};
    for (const WindowRect& r : {left, right, below})
        invalidateWindow(a, &r);
    EXPECT_EQ(headless::pendingPaints(), 3u);
    got = take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].rect, left);
    EXPECT_EQ(got[1].rect, right);
    EXPECT_EQ(got[2].rect, below);
    // Spans x 10 to 80, so it meets the right edge of the first part and the left edge of the
    // second without overlapping either. Touching is enough, and the union runs from 0 to 90 at
    // the height of 10.
    const WindowRect bridge{10, 5, 70, 2};
    for (const WindowRect& r : {left, right, bridge})
        invalidateWindow(a, &r);
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rect, (WindowRect{0, 0, 90, 10}));
    // More than eight parts apart: each one beyond joins the part it grows least.
    for (int i = 0; i < 9; i++) {
        // Parts 5 wide at every 11 leave gaps of 6, so none touch. The ninth covers 88 to 93 and
        // grows the eighth, at 77, the least: together they run from 77 to 93, which is 16 wide.
        const WindowRect r{i * 11, 90, 5, 5};
        invalidateWindow(a, &r);
    }
    got = take();
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[7].rect, (WindowRect{77, 90, 16, 5}));
}

TEST_F(HeadlessWindows, StackingOrderDecidesTheWindowUnderThePointer) {
    TargetHandle a = make(WindowKind::TopLevel, {0, 0, 100, 100});
    TargetHandle b = make(WindowKind::TopLevel, {50, 0, 100, 100});
    TargetHandle pop = make(WindowKind::Popup, {0, 0, 20, 20}, a);
    // A window made later starts above the earlier ones, so b covers a until a is raised.
    EXPECT_TRUE(isWindowBelow(a, b));
    EXPECT_FALSE(isWindowBelow(b, a));
    ASSERT_EQ(raiseWindow(a), 0); // its popup comes along
    EXPECT_TRUE(isWindowBelow(b, a));
    EXPECT_TRUE(isWindowBelow(a, pop));
    // The point 60, 10 lies in both a and b but outside the popup, so the stacking order alone
    // decides: a gets the move, having just been raised.
    headless::injectMove(60, 10);
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].window, a);
    // Here the popup covers its owner, so a gets a leave before the popup gets its move.
    headless::injectMove(10, 10);
    got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, kMsgMouseLeave);
    EXPECT_EQ(got[1].window, pop);
    // Destroying the owner takes its popup along.
    ASSERT_EQ(destroyWindow(a), 0);
    EXPECT_FALSE(isWindow(pop));
}

TEST_F(HeadlessWindows, BlitsLandInTheFramebufferClipped) {
    TargetHandle w = make(WindowKind::TopLevel, {0, 0, 8, 4});
    std::vector<std::uint32_t> src(12);
    for (std::size_t i = 0; i < src.size(); i++)
        src[i] = 0xFF000000u | std::uint32_t(i * 0x010203);
    // The source is 3 by 4 pixels and starts at 6, 2 in a window of 8 by 4, so only two columns
    // and two rows land. The call still succeeds.
    ASSERT_EQ(blitToWindow(w, 6, 2, 3, 4, src.data(), 3), 0); // partly outside
    std::vector<std::uint32_t> fb;
    std::int32_t width = 0, height = 0;
    ASSERT_EQ(headless::framebuffer(w, fb, width, height), 0);
    EXPECT_EQ(fb[2 * 8 + 6], src[0] & 0xFFFFFFu);
    // With 3 pixels to a source row, the second pixel of the second row is src[4], and it lands in
    // the window's last corner. The framebuffer keeps only the low 24 bits.
    EXPECT_EQ(fb[3 * 8 + 7], src[4] & 0xFFFFFFu);
    EXPECT_EQ(fb[0], 0u);
    std::vector<std::uint32_t> back(4);
    ASSERT_EQ(readWindowPixels(w, {6, 2, 2, 2}, back.data()), 0);
    EXPECT_EQ(back, (std::vector<std::uint32_t>{src[0] & 0xFFFFFF, src[1] & 0xFFFFFF, src[3] & 0xFFFFFF,
                                                src[4] & 0xFFFFFF}));
    // Reading is stricter than drawing: columns 6 to 8 pass the right edge of an 8 wide window,
    // and the call is refused instead of clipped.
    EXPECT_EQ(readWindowPixels(w, {6, 2, 3, 2}, back.data()), EINVAL);
    // A row stride of 2 is shorter than the width of 4, so the rows would overlap; that is refused
    // too.
    EXPECT_EQ(blitToWindow(w, 0, 0, 4, 1, src.data(), 2), EINVAL);
}

TEST_F(HeadlessWindows, TilesGoInOneBlitAndABadOneSendsNothing) {
    TargetHandle w = make(WindowKind::TopLevel, {0, 0, 8, 2});
    const std::vector<std::uint32_t> left(8, 0x112233u), right(8, 0x445566u);
    const BlitTile tiles[] = {
        {0, 0, 4, 2, left.data(), 4}, {4, 0, 4, 2, right.data(), 4}, {0, 0, 0, 0, nullptr, 0}};
    ASSERT_EQ(blitTilesToWindow(w, tiles, 3), 0); // the empty tile is left out
    std::vector<std::uint32_t> fb;
    std::int32_t width = 0, height = 0;
    ASSERT_EQ(headless::framebuffer(w, fb, width, height), 0);
    // Columns 3 and 4 lie on either side of the seam between the tiles, so a tile placed one pixel
    // off would show here.
    EXPECT_EQ(fb[1 * 8 + 3], 0x112233u);
    EXPECT_EQ(fb[1 * 8 + 4], 0x445566u);
    // The first tile is valid and would change the pixel at 0, 0. That pixel must keep its old
    // colour, which shows that all tiles are checked before any is drawn.
    const BlitTile bad[] = {{0, 0, 4, 2, right.data(), 4}, {4, 0, 4, 2, nullptr, 4}};
    EXPECT_EQ(blitTilesToWindow(w, bad, 2), EINVAL);
    ASSERT_EQ(headless::framebuffer(w, fb, width, height), 0);
    EXPECT_EQ(fb[0], 0x112233u);
}

// The host destroys its window under ours: our child is lost at the next pump, gives up its
// capture, paints nothing and refuses the calls that would reach the window system, until it is
// destroyed as usual.
TEST_F(HeadlessWindows, AChildWhoseParentIsDestroyedIsLostUntilDestroyed) {
    TargetHandle w = make(WindowKind::Child, {0, 0, 200, 100});
    TargetHandle other = make(WindowKind::TopLevel, {500, 500, 50, 50});
    // The child covers the screen from 100, 50 on, so this point is inside it and the press gives
    // it the capture that it must lose later.
    headless::injectMove(110, 60);
    headless::injectButton(1, true);
    take();
    ASSERT_EQ(captureWindow(), w);
    ASSERT_EQ(headless::destroyForeignWindow(host), 0);
    EXPECT_EQ(headless::destroyForeignWindow(host), EBADF);
    EXPECT_FALSE(isWindowLost(w)); // the news comes with the next pump
    // Asked for while the child still seems alive, this paint must be dropped once the loss is
    // known. That is why the next pump delivers the capture message alone.
    invalidateWindow(w, nullptr);
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, kMsgCaptureChanged);
    EXPECT_TRUE(isWindowLost(w));
    EXPECT_FALSE(isWindowLost(other));
    EXPECT_EQ(captureWindow(), 0u);
    // The handle outlives the native window: isWindow() stays true while nativeWindow() is already
    // 0, and the owner of the handle still has to call destroyWindow().
    EXPECT_TRUE(isWindow(w));
    EXPECT_FALSE(isWindowVisible(w));
    EXPECT_EQ(nativeWindow(w), 0u);
    const std::uint32_t pixel = 0x123456;
    WindowRect r;
    EXPECT_EQ(blitToWindow(w, 0, 0, 1, 1, &pixel, 1), ENXIO);
    EXPECT_EQ(invalidateWindow(w, nullptr), ENXIO);
    EXPECT_EQ(getWindowRect(w, r), ENXIO);
    EXPECT_EQ(showWindow(w, true, true), ENXIO);
    EXPECT_EQ(setCapture(w), ENXIO);
    EXPECT_EQ(takeKeyFocus(w), ENXIO);
    // The point lies where the child used to be, so a lost window must no longer be found under
    // the pointer.
    headless::injectMove(120, 70);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(invalidateWindow(other, nullptr), 0);
    EXPECT_EQ(take().size(), 1u);
    EXPECT_EQ(destroyWindow(w), 0);
    EXPECT_FALSE(isWindow(w));
}

TEST_F(HeadlessWindows, WarpWithIgnoreDropsOnlyItsOwnMove) {
    make(WindowKind::TopLevel, {0, 0, 100, 100});
    // The last argument asks for the move caused by the warp to be dropped. The second warp passes
    // false and must produce its move, so nothing of the first request may linger.
    ASSERT_EQ(warpPointer(40, 40, true), 0);
    auto got = take();
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(warpPointer(41, 41, false), 0);
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pointer.clientX, 41);
    // Hiding is counted once.
    EXPECT_TRUE(isPointerShown());
    showPointer(false);
    showPointer(false);
    EXPECT_FALSE(isPointerShown());
    // A single show undoes both hides, so callers need not pair their calls.
    showPointer(true);
    EXPECT_TRUE(isPointerShown());
}

TEST_F(HeadlessWindows, OtherThreadsCannotUseOurWindows) {
    TargetHandle w = make(WindowKind::TopLevel, {0, 0, 10, 10});
    int rc = 0;
    // Windows belong to the thread that made them, so the call from here gets EPERM. The join
    // comes before rc is read, so the result needs no lock.
    std::thread([&] { rc = showWindow(w, false, false); }).join();
    EXPECT_EQ(rc, EPERM);
    std::string text;
    // The last two bytes are one UTF-8 character, so the check also covers text beyond ASCII.
    ASSERT_EQ(setClipboardText("clip \xC3\xA4"), 0);
    EXPECT_TRUE(readClipboardText(text, 100));
    EXPECT_EQ(text, "clip \xC3\xA4");
}

} // namespace

namespace {

// Two editors on two host threads: each thread has its own display, capture, key focus and
// ignored warp, and its input reaches only its own windows.
TEST(HeadlessWindowsTwoThreads, EachThreadKeepsItsOwnInputState) {
    // Registered once for both threads, and unregistered only after both have been joined, since
    // each makes its window from this class.
    registerTargetClass("TwoThreadWindow", recordingProc);
    std::atomic<int> ready{0};
    std::mutex m;
    std::vector<std::pair<int, std::uint32_t>> seen;
    auto editor = [&](int id) {
        ASSERT_EQ(openDisplay(DisplayKind::Headless), 0);
        WindowParams p;
        p.rect = {0, 0, 100, 100};
        TargetHandle w = 0;
        ASSERT_EQ(createWindow("TwoThreadWindow", nullptr, p, w), 0);
        showWindow(w, true, false);
        takeKeyFocus(w);
        ready++;
        // Both editors wait here until the other has its window and key focus, so that the two
        // loops run side by side and input sent to the wrong thread could show up.
        while (ready.load() < 2)
            std::this_thread::yield();
        for (int i = 0; i < 200; i++) {
            // The position runs from 10 to 59, inside the 100 wide window, so each warp that is
            // not ignored gives one move.
            warpPointer(10 + i % 50, 10, id == 0); // only the first editor ignores its warps
            headless::injectKey(Key::None, id == 0 ? "a" : "b", true);
            headless::injectButton(1, true);
            headless::injectButton(1, false);
            pump();
        }
        EXPECT_EQ(captureWindow(), 0u);
        EXPECT_EQ(keyFocusWindow(), w);
        // Each thread has to copy its own list before it ends, because thread-local data goes away
        // with the thread. The lock covers the shared vector.
        std::lock_guard<std::mutex> g(m);
        for (const Received& r : g_threadReceived)
            seen.emplace_back(id, r.message);
        destroyWindow(w);
        closeDisplay();
    };
    std::thread a(editor, 0), b(editor, 1);
    a.join();
    b.join();
    unregisterTargetClass("TwoThreadWindow");
    int moves[2] = {0, 0}, keys[2] = {0, 0};
    for (const auto& [id, message] : seen) {
        if (message == kMsgMouseMove) moves[id]++;
        if (message == kMsgKeyDown) keys[id]++;
    }
    // Each loop makes one warp and one key press in 200 rounds. The first editor ignores its warps
    // and so sees no moves, the second sees all of its own, and each gets exactly its own 200
    // keys.
    EXPECT_EQ(moves[0], 0);
    EXPECT_EQ(moves[1], 200);
    EXPECT_EQ(keys[0], 200);
    EXPECT_EQ(keys[1], 200);
}

} // namespace
