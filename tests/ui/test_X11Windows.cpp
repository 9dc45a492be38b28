// Editor windows on a real X server (Xvfb): embedded in a foreign parent window, input faked with
// XTest arrives as the same named events as on the headless screen, clipboard text crosses from
// one connection to another, a blit reads back unchanged, and a lost server connection leaves the
// process running.
#include "Platform/PixelFormat.h"
#include "UI/Windows/CWindowProc.h"
#include "WindowTestSupport.h"
// Xlib's macros (None, Status, True...) come last.
#include "XvfbSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "HangGuard.h"

namespace test_X11Windows {

using namespace wintest;
using namespace mqd::platform;

namespace {

class X11Windows : public ::testing::Test {
protected:
    // Xvfb's screen 0.
    virtual const char* screen() const { return "800x600x24"; }
    void SetUp() override {
        if (!server.start(screen())) GTEST_SKIP() << "no Xvfb or libX11";
        ASSERT_TRUE(host.open(server.name()));
        ASSERT_EQ(openDisplay(DisplayKind::X11), 0);
        tree = std::make_unique<UITree>();
        received().clear();
    }
    void TearDown() override {
        tree.reset();
        if (currentDisplayKind() != DisplayKind::Automatic) closeDisplay();
        received().clear();
    }
    // Pumps until `count` events arrived (bounded only by the hang guard), then takes what else
    // the server has sent. Activation and focus events (a click gives the window the focus) and
    // paints (the server may expose a window more than once) are left out unless asked for.
    static bool isInput(const Event& e) {
        return e.name != "activate-window" && e.name != "deactivate-window" && e.name != "focus-lost" &&
               e.name != "paint";
    }
    std::vector<Event> waitFor(std::size_t count, bool paints = false) {
        std::vector<Event> out;
        hangguard::waitUntil(
            std::to_string(count) + " events from the X server", [&] { return out.size() >= count; },
            [&] {
                pump();
                for (Event& e : received())
                    if (isInput(e) || (paints && e.name == "paint")) out.push_back(e);
                received().clear();
            });
        return arrived(out);
    }
    // `out` and every event the server has sent so far: what a check that nothing (more) arrives
    // reads.
    std::vector<Event> arrived(std::vector<Event> out = {}) {
        xvfb::deliverServerEvents();
        for (Event& e : received())
            if (e.name != "activate-window" && e.name != "deactivate-window" && e.name != "focus-lost")
                out.push_back(e);
        received().clear();
        return out;
    }
    // An editor window of ours in the foreign window, shown and painted once.
    TestWindow* childOf(::Window parent, int w, int h) {
        TestWindow* win = tree->window("main");
        WindowParams p;
        p.kind = WindowKind::Child;
        p.foreignParent = parent;
        p.rect = {0, 0, w, h};
        win->open(p);
        auto first = waitFor(1, true);
        EXPECT_FALSE(first.empty());
        if (!first.empty()) {
            EXPECT_EQ(first[0].name, "paint");
        }
        received().clear();
        return win;
    }
    // The same in a new host window at (hx, hy).
    TestWindow* embedded(int hx, int hy, int w, int h) {
        hostWindow = host.window(hx, hy, w + 50, h + 50);
        return childOf(hostWindow, w, h);
    }
    // The window that holds the key focus, once the server has done what was asked before.
    ::Window focusNow() {
        ::Window f = 0;
        int revert = 0;
        host.x->XSync(host.dpy, False);
        host.x->XGetInputFocus(host.dpy, &f, &revert);
        return f;
    }

    xvfb::Server server;
    xvfb::Host host;
    std::unique_ptr<UITree> tree;
    ::Window hostWindow = 0;
};

TEST_F(X11Windows, EmbeddedInAForeignParentAtItsOrigin) {
    TestWindow* w = embedded(70, 40, 200, 100);
    WindowRect r;
    ASSERT_EQ(getWindowRect(w->windowHandle, r), 0);
    EXPECT_EQ(r, (WindowRect{70, 40, 200, 100}));
    // "x" and "y" never move a child; the size follows.
    ASSERT_EQ(setWindowRect(w->windowHandle, {300, 300, 150, 80}), 0);
    ASSERT_EQ(getWindowRect(w->windowHandle, r), 0);
    EXPECT_EQ(r, (WindowRect{70, 40, 150, 80}));
    ::Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    auto queryTree =
        reinterpret_cast<Status (*)(::Display*, ::Window, ::Window*, ::Window*, ::Window**, unsigned*)>(
            dlsym(RTLD_DEFAULT, "XQueryTree"));
    if (queryTree == nullptr)
        queryTree =
            reinterpret_cast<decltype(queryTree)>(dlsym(dlopen("libX11.so.6", RTLD_NOW), "XQueryTree"));
    ASSERT_NE(queryTree, nullptr);
    ASSERT_NE(queryTree(host.dpy, ::Window(nativeWindow(w->windowHandle)), &rootRet, &parent, &children, &n),
              0);
    if (children != nullptr) host.x->XFree(children);
    EXPECT_EQ(parent, hostWindow);

    WindowRect desk;
    ASSERT_EQ(desktopRect(desk), 0);
    EXPECT_EQ(desk, (WindowRect{0, 0, 800, 600}));
    ASSERT_EQ(workArea(r, desk), 0);
    EXPECT_EQ(desk.width, 800);

    // The key focus is taken from the host's window and given back to it, also when the window goes.
    host.x->XSetInputFocus(host.dpy, hostWindow, RevertToParent, CurrentTime);
    host.x->XSync(host.dpy, False);
    ASSERT_EQ(takeKeyFocus(w->windowHandle), 0);
    EXPECT_EQ(focusNow(), ::Window(nativeWindow(w->windowHandle)));
    ASSERT_EQ(releaseKeyFocus(w->windowHandle), 0);
    EXPECT_EQ(focusNow(), hostWindow);
    TestWindow* helper = tree->window("helper");
    WindowParams hp;
    hp.kind = WindowKind::Child;
    hp.foreignParent = hostWindow;
    hp.rect = {0, 0, 10, 10};
    helper->open(hp);
    waitFor(1, true);
    ASSERT_EQ(takeKeyFocus(helper->windowHandle), 0);
    EXPECT_EQ(focusNow(), ::Window(nativeWindow(helper->windowHandle)));
    CObject::destroyTree(helper);
    EXPECT_EQ(keyFocusWindow(), 0u);
    EXPECT_EQ(focusNow(), hostWindow);

    // A foreign parent that does not exist fails cleanly.
    WindowParams bad;
    bad.kind = WindowKind::Child;
    bad.foreignParent = 0x7FFFFF;
    TargetHandle none = 0;
    EXPECT_NE(createWindow(CWindowClass::uiClassName().c_str(), nullptr, bad, none), 0);
    EXPECT_TRUE(displayUsable());
}

// A click into the editor's window leaves the keyboard with the host's window; a field that
// takes the key focus takes it, and gives it back to the host's window when it lets go.
TEST_F(X11Windows, AClickLeavesTheKeysWithTheHostAndAFieldGivesThemBack) {
    TestWindow* w = embedded(70, 40, 200, 100);
    host.x->XSetInputFocus(host.dpy, hostWindow, RevertToParent, CurrentTime);
    host.x->XSync(host.dpy, False);
    const ::Window ours = ::Window(nativeWindow(w->windowHandle));
    host.move(120, 80);
    host.button(1, true);
    host.button(1, false);
    auto got = waitFor(3);
    bool pressed = false;
    for (const Event& e : got)
        pressed = pressed || e.name == "mouse-button";
    EXPECT_TRUE(pressed) << "the click did not reach the window";
    EXPECT_EQ(focusNow(), hostWindow) << "the click took the keyboard";
    ASSERT_EQ(takeKeyFocus(w->windowHandle), 0);
    EXPECT_EQ(focusNow(), ours);
    ASSERT_EQ(releaseKeyFocus(w->windowHandle), 0);
    EXPECT_EQ(focusNow(), hostWindow);
}

// A window of ours that the window manager gives the keyboard (the user clicked it) hears the
// keys while no field has them; a field elsewhere gives the keyboard back to it. Given up with
// nowhere to return to (one of ours holding it unasked), the keyboard goes to the host's window,
// never staying with the editor's own window.
TEST_F(X11Windows, AWindowTheWindowManagerFocusesHearsTheKeysAndFieldsGiveThemBackThere) {
    TestWindow* main = embedded(70, 40, 200, 100);
    TestWindow* other = tree->window("other");
    WindowParams p;
    p.kind = WindowKind::Popup;
    p.owner = main->windowHandle;
    p.rect = {420, 300, 120, 80};
    other->open(p);
    waitFor(1, true);
    auto giveFocus = [&](::Window to) {
        host.x->XSetInputFocus(host.dpy, to, RevertToParent, CurrentTime);
        host.x->XSync(host.dpy, False);
        xvfb::deliverServerEvents();
        pump();
        received().clear();
    };
    const ::Window ours = ::Window(nativeWindow(main->windowHandle));
    const ::Window theOther = ::Window(nativeWindow(other->windowHandle));

    // The window manager gives the other window the keyboard: its keys reach it.
    giveFocus(theOther);
    host.key(XK_a, true);
    host.key(XK_a, false);
    auto got = waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "key-press");
    EXPECT_EQ(got[0].window, "other");
    // A field of the main window takes the keyboard and gives it back to that window.
    ASSERT_EQ(takeKeyFocus(main->windowHandle), 0);
    EXPECT_EQ(focusNow(), ours);
    ASSERT_EQ(releaseKeyFocus(main->windowHandle), 0);
    EXPECT_EQ(focusNow(), theOther);

    // The editor's own window holding the keyboard unasked: a field that takes it and lets go
    // hands it to the host's window.
    giveFocus(ours);
    ASSERT_EQ(takeKeyFocus(other->windowHandle), 0);
    ASSERT_EQ(releaseKeyFocus(other->windowHandle), 0);
    EXPECT_EQ(focusNow(), hostWindow);
}

TEST_F(X11Windows, FakedInputArrivesAsTheNamedEvents) {
    TestWindow* w = embedded(100, 100, 200, 100);
    host.move(150, 130);
    auto got = waitFor(1);
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got.back().name, "mouse-move");
    EXPECT_EQ(got.back().attributes["x"], 150);
    EXPECT_EQ(got.back().attributes["y"], 130);

    struct Case {
        unsigned button;
        const char* name;
        int32_t code;
    } cases[] = {{1, "mouse-button", 'L'},
                 {3, "mouse-button", 'R'},
                 {2, "mouse-button", 'M'},
                 {8, "mouse-xbutton", 'X'}};
    for (const Case& c : cases) {
        host.button(c.button, true);
        host.button(c.button, false);
        got = waitFor(2);
        std::string names;
        for (const Event& e : got)
            names += e.name + " ";
        ASSERT_EQ(got.size(), 2u) << c.button << ": " << names;
        EXPECT_EQ(got[0].name, c.name);
        EXPECT_EQ(got[0].attributes["button"], c.code);
        EXPECT_EQ(got[0].attributes["is-button-down"], 1);
        EXPECT_EQ(got[0].attributes["x"], 150);
        EXPECT_EQ(got[1].attributes["is-button-down"], 0);
    }
    // A quick second click of the same button is a double click.
    host.buttons({{1, true}, {1, false}, {1, true}, {1, false}});
    got = waitFor(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].attributes["is-double-click"], 1);
    // Wheel: buttons 4 and 5.
    host.button(4, true);
    host.button(4, false);
    host.button(5, true);
    host.button(5, false);
    got = waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "mouse-wheel");
    EXPECT_EQ(got[0].attributes["delta"], 1);
    EXPECT_EQ(got[1].attributes["delta"], -1);

    // Keys only while the window holds the key focus.
    host.key(XK_a, true);
    host.key(XK_a, false);
    got = arrived();
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(takeKeyFocus(w->windowHandle), 0);
    host.key(XK_Control_L, true);
    host.key(XK_c, true);
    host.key(XK_c, false);
    host.key(XK_Control_L, false);
    host.key(XK_Left, true);
    host.key(XK_Left, false);
    got = waitFor(6);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].name, "key-press");
    EXPECT_EQ(got[0].attributes["keycode"], kKeyCodeCtrl);
    EXPECT_EQ(got[1].attributes["keycode"], 'C');
    EXPECT_EQ(got[1].attributes["is-ctrl"], 1);
    EXPECT_EQ(got[2].name, "key-release");
    EXPECT_EQ(got[4].attributes["keycode"], kKeyCodeLeft);
    ASSERT_EQ(releaseKeyFocus(w->windowHandle), 0);

    // Leaving the window.
    host.move(5, 5);
    got = waitFor(1);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().name, "mouse-exit");
}

TEST_F(X11Windows, ADeadKeyComposesWithTheNextKey) {
    TestWindow* w = embedded(100, 100, 50, 50);
    // The host's keyboard gets a dead acute on the key of F12.
    auto changeMapping = reinterpret_cast<int (*)(::Display*, int, int, KeySym*, int)>(
        dlsym(dlopen("libX11.so.6", RTLD_NOW), "XChangeKeyboardMapping"));
    ASSERT_NE(changeMapping, nullptr);
    const KeyCode code = host.keysymToKeycode(host.dpy, XK_F12);
    KeySym dead = XK_dead_acute;
    changeMapping(host.dpy, code, 1, &dead, 1);
    host.x->XSync(host.dpy, False);
    arrived(); // the server's word of the new mapping
    ASSERT_EQ(takeKeyFocus(w->windowHandle), 0);
    host.fakeKey(host.dpy, code, True, 0);
    host.fakeKey(host.dpy, code, False, 0);
    host.key(XK_e, true);
    host.key(XK_e, false);
    auto got = waitFor(2);
    std::string seen;
    for (Event& e : got)
        seen += e.name + "=" + std::to_string(e.attributes["keycode"]) + " ";
    ASSERT_EQ(got.size(), 2u) << seen;
    EXPECT_EQ(got[0].name, "key-press");
    EXPECT_EQ(got[0].attributes["keycode"], 0xE9);
    EXPECT_EQ(got[1].name, "key-release");
}

TEST_F(X11Windows, ClipboardTextOfOneWindowIsReadByAnother) {
    embedded(10, 10, 50, 50);
    ASSERT_EQ(setClipboardText("Kompressor \xC3\xBC\xE2\x82\xAC"), 0);
    std::atomic<bool> done{false};
    std::string readText;
    bool readOk = false;
    std::thread reader([&] {
        // Another thread: its own connection and its own window.
        if (openDisplay(DisplayKind::X11) == 0) {
            readOk = readClipboardText(readText,
                                       std::uint32_t(std::chrono::milliseconds(hangguard::kBound).count()));
            closeDisplay();
        }
        done = true;
    });
    // The owner answers from its pump.
    while (!done) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader.join();
    EXPECT_TRUE(readOk);
    EXPECT_EQ(readText, "Kompressor \xC3\xBC\xE2\x82\xAC");
    // Without an answer the read gives up in time.
    std::string none;
    done = false;
    std::thread silent([&] {
        if (openDisplay(DisplayKind::X11) == 0) {
            hangguard::Watchdog guard("the clipboard read without an answer giving up");
            readOk = readClipboardText(none, 100);
            closeDisplay();
        }
        done = true;
    });
    silent.join(); // the owner does not pump meanwhile
    EXPECT_FALSE(readOk);
}

TEST_F(X11Windows, BlitReadsBackTheSamePixels) {
    TestWindow* w = embedded(20, 20, 64, 32);
    std::vector<std::uint32_t> pixels(64 * 32);
    for (std::size_t i = 0; i < pixels.size(); i++)
        pixels[i] = std::uint32_t((i * 2654435761u) & 0xFFFFFFu);
    ASSERT_EQ(blitToWindow(w->windowHandle, 0, 0, 64, 32, pixels.data(), 64), 0);
    std::vector<std::uint32_t> back(64 * 32);
    ASSERT_EQ(readWindowPixels(w->windowHandle, {0, 0, 64, 32}, back.data()), 0);
    EXPECT_EQ(back, pixels);
    std::vector<std::uint32_t> part(4 * 3);
    ASSERT_EQ(readWindowPixels(w->windowHandle, {10, 5, 4, 3}, part.data()), 0);
    EXPECT_EQ(part[0], pixels[5 * 64 + 10]);
    EXPECT_EQ(part[11], pixels[7 * 64 + 13]);
}

TEST_F(X11Windows, ALostServerLeavesTheProcessRunning) {
    TestWindow* w = embedded(20, 20, 64, 32);
    host.close(); // the test's own connection would end the process: it has no handler of ours
    server.stop();
    for (int i = 0; i < 5; i++)
        pump();
    EXPECT_FALSE(displayUsable());
    EXPECT_EQ(showWindow(w->windowHandle, true, true), ENODEV);
    std::string text;
    EXPECT_FALSE(readClipboardText(text, 10));
    // Destroying what is left works without the server.
    tree.reset();
    closeDisplay();
    EXPECT_NE(openDisplay(DisplayKind::X11), 0);
}

// Colours that differ in every channel from pixel to pixel and from tile to tile.
std::vector<std::uint32_t> patternOf(int width, int height, std::uint32_t seed) {
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
    for (std::size_t i = 0; i < pixels.size(); i++)
        pixels[i] = std::uint32_t((i + seed) * 2654435761u) & 0xFFFFFFu;
    return pixels;
}

// Blits a 3 x 2 grid of 100 x 100 tiles into the window in one call, and returns the whole picture.
std::vector<std::uint32_t> blitGrid(TargetHandle window, int& rc) {
    std::vector<std::vector<std::uint32_t>> tiles;
    std::vector<BlitTile> list;
    for (int t = 0; t < 6; t++)
        tiles.push_back(patternOf(100, 100, std::uint32_t(t) * 7919u));
    for (int t = 0; t < 6; t++)
        list.push_back(BlitTile{100 * (t % 3), 100 * (t / 3), 100, 100, tiles[std::size_t(t)].data(), 100});
    rc = blitTilesToWindow(window, list.data(), list.size());
    std::vector<std::uint32_t> picture(300 * 200);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 300; x++)
            picture[std::size_t(y) * 300 + std::size_t(x)] =
                tiles[std::size_t(y / 100 * 3 + x / 100)][std::size_t(y % 100) * 100 + std::size_t(x % 100)];
    return picture;
}

// The host destroys its window, and ours with it, while we still paint: the server's error comes
// back from the blit, once the events are read the window is lost and nothing more is sent for it.
TEST_F(X11Windows, ABlitIntoAWindowTheHostDestroyedReportsTheError) {
    TestWindow* w = embedded(20, 20, 64, 32);
    host.x->XDestroyWindow(host.dpy, hostWindow);
    host.x->XSync(host.dpy, False);
    const std::vector<std::uint32_t> pixels(64 * 32, 0x336699u);
    const DisplayCounters before = displayCounters();
    EXPECT_EQ(blitToWindow(w->windowHandle, 0, 0, 64, 32, pixels.data(), 64), EIO);
    EXPECT_GT(displayCounters().errors, before.errors);
    arrived();
    EXPECT_TRUE(isWindowLost(w->windowHandle));
    const DisplayCounters lost = displayCounters();
    EXPECT_EQ(blitToWindow(w->windowHandle, 0, 0, 64, 32, pixels.data(), 64), ENXIO);
    EXPECT_EQ(invalidateWindow(w->windowHandle, nullptr), ENXIO);
    tree.reset();
    arrived();
    EXPECT_EQ(displayCounters().errors, lost.errors);
    EXPECT_EQ(displayCounters().syncs, lost.syncs);
    EXPECT_TRUE(displayUsable());
}

// A compositing host's window is 32-bit ARGB. Our child does not take its depth: it is a depth-24
// window with a colormap of its own, so the tiles arrive, all of them after one wait for the
// server, and the host reads them back from our window as well.
TEST_F(X11Windows, TilesArriveInsideA32BitParentAfterOneWait) {
    const ::Window parent = host.argbWindow(20, 20, 320, 220);
    if (parent == 0)
        GTEST_SKIP() << "the X server offers no depth-32 TrueColor visual (no Composite extension)";
    TestWindow* w = childOf(parent, 300, 200);
    const DisplayCounters before = displayCounters();
    int rc = -1;
    const std::vector<std::uint32_t> picture = blitGrid(w->windowHandle, rc);
    const DisplayCounters after = displayCounters();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(after.syncs - before.syncs, 1u);
    EXPECT_EQ(after.errors, before.errors);
    std::vector<std::uint32_t> back(300 * 200);
    ASSERT_EQ(readWindowPixels(w->windowHandle, {0, 0, 300, 200}, back.data()), 0);
    EXPECT_TRUE(back == picture);

    const ::Window ours = ::Window(nativeWindow(w->windowHandle));
    XWindowAttributes attributes{};
    ASSERT_NE(host.x->XGetWindowAttributes(host.dpy, ours, &attributes), 0);
    EXPECT_EQ(attributes.depth, 24);
    XImage* image = host.x->XGetImage(host.dpy, ours, 0, 0, 300, 200, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    int same = 0;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 300; x++)
            same += (XGetPixel(image, x, y) & 0xFFFFFF) == picture[std::size_t(y) * 300 + std::size_t(x)];
    XDestroyImage(image);
    EXPECT_EQ(same, 300 * 200);
}

// A screen of 16 bits a pixel has no depth-24 visual: our pixels are converted into its 5-6-5
// format and read back as the nearest colours that format holds.
class X11Windows16 : public X11Windows {
protected:
    const char* screen() const override { return "800x600x16"; }
};

TEST_F(X11Windows16, PixelsAreConvertedToTheVisualsChannels) {
    TestWindow* w = embedded(20, 20, 300, 200);
    const DisplayCounters before = displayCounters();
    int rc = -1;
    const std::vector<std::uint32_t> picture = blitGrid(w->windowHandle, rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(displayCounters().errors, before.errors);
    std::vector<std::uint32_t> back(300 * 200);
    ASSERT_EQ(readWindowPixels(w->windowHandle, {0, 0, 300, 200}, back.data()), 0);
    const PixelFormat rgb565{0xF800, 0x07E0, 0x001F, 2};
    int same = 0;
    for (std::size_t i = 0; i < picture.size(); i++)
        same += back[i] == colourOfPixel(rgb565, pixelOfColour(rgb565, picture[i]));
    EXPECT_EQ(same, 300 * 200);
}

} // namespace

} // namespace test_X11Windows
