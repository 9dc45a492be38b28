// The window renderer on a real X server (Xvfb): the main window embedded in a foreign parent
// receives XTest clicks and keys as view events, the screen shows exactly the sector bitmaps after
// a frame, a drag that leaves the window keeps the capture, and a grab the server ends behind the
// program's back cancels the press. The server is a real process: waits for it are bounded only by
// the hang guard, and a check that nothing arrives reads what the server had sent by a round trip.
#include "RendererTestSupport.h"
// Xlib's macros come last.
#include "XvfbSupport.h"

namespace test_RendererX11 {

using namespace renderertest;
using namespace mqd::platform;

namespace {

class RendererX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.start()) GTEST_SKIP() << "no Xvfb or libX11";
        ASSERT_TRUE(host.open(server.name()));
        ASSERT_EQ(openDisplay(DisplayKind::X11), 0);
        hostWindow = host.window(100, 100, 400, 300);
        tree = std::make_unique<RendererTree>();
        ASSERT_EQ(tree->load(reinterpret_cast<void*>(std::uintptr_t(hostWindow))), "");
        r = tree->renderer;
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->isWindowCreated);
        waitUntilShown();
        xvfb::deliverServerEvents();
        events().clear();
    }
    void TearDown() override {
        tree.reset();
        if (currentDisplayKind() != DisplayKind::Automatic) closeDisplay();
    }
    // Pumps until the window shows its sectors (the server exposes it and the renderer paints).
    void waitUntilShown() {
        hangguard::waitUntil(
            "the window showing its sectors", [&] { return firstDifferentPixel().empty(); }, [] { pump(); });
    }
    // Waits until the events hold `count` entries without "enter"/"exit"/"move" unless asked, then
    // takes what else the server has sent.
    std::vector<std::string> waitFor(std::size_t count, bool moves = false) {
        std::vector<std::string> out;
        auto take = [&] {
            out.clear();
            for (auto& e : events())
                if (e.find("enter") == std::string::npos && e.find("exit") == std::string::npos &&
                    (moves || e.find(" move") == std::string::npos))
                    out.push_back(e);
        };
        hangguard::waitUntil(
            std::to_string(count) + " view events", [&] { return out.size() >= count; },
            [&] {
                pump();
                take();
            });
        xvfb::deliverServerEvents();
        take();
        events().clear();
        return out;
    }
    // The first pixel of the window where the screen differs from its sector bitmaps, or "".
    std::string firstDifferentPixel() {
        std::vector<std::uint32_t> pixels(300 * 200);
        if (readWindowPixels(r->windowHandle, {0, 0, 300, 200}, pixels.data()) != 0) return "unreadable";
        for (int32_t y = 0; y < 200; y++)
            for (int32_t x = 0; x < 300; x++) {
                CSector* s = r->sectorMap->sectorAt(x >> 7, y >> 7);
                auto* tile = reinterpret_cast<const std::uint32_t*>(s->tile.row(y & 127));
                if ((tile[x & 127] & 0xFFFFFF) != (pixels[std::size_t(y) * 300 + x] & 0xFFFFFF))
                    return "pixel " + std::to_string(x) + "," + std::to_string(y);
            }
        return "";
    }
    bool screenMatchesSectors() {
        const std::string different = firstDifferentPixel();
        EXPECT_EQ(different, "");
        return different.empty();
    }

    // The window timers tick only when the test moves this clock.
    mqdtest::ManualUIClock clock;
    xvfb::Server server;
    xvfb::Host host;
    ::Window hostWindow = 0;
    std::unique_ptr<RendererTree> tree;
    CWindowRenderer* r = nullptr;
};

TEST_F(RendererX11, ClicksKeysAndTheScreenOfAnEmbeddedWindow) {
    EXPECT_TRUE(r->isChildWindow);
    EXPECT_EQ(r->actualX, 100);
    EXPECT_EQ(r->actualY, 100);
    EXPECT_TRUE(screenMatchesSectors());

    host.move(100 + 200, 100 + 30);
    host.button(1, true);
    host.button(1, false);
    EXPECT_EQ(waitFor(2), (std::vector<std::string>{"child press 50,30", "child release 50,30"}));

    // A frame after a change redraws only the changed view's sectors; the screen follows.
    ProbeView* left = tree->probe(".left");
    const int leftPaints = left->paints;
    tree->probe(".right.child")->invalidate();
    ASSERT_EQ(errorText(r->frameUpdate()), "");
    EXPECT_EQ(left->paints, leftPaints);
    waitUntilShown();
    EXPECT_TRUE(screenMatchesSectors());

    // Keys reach the view that took the key focus with a click.
    host.move(100 + 60, 100 + 100);
    host.button(1, true);
    host.button(1, false);
    waitFor(2);
    host.key(XK_a, true);
    host.key(XK_a, false);
    EXPECT_EQ(waitFor(2), (std::vector<std::string>{"left key-press 0061", "left key-release 0061"}));
}

TEST_F(RendererX11, ADragOutsideTheWindowKeepsTheCapture) {
    // The pressed view learns of a release outside the window.
    host.move(100 + 200, 100 + 30);
    host.button(1, true);
    host.move(20, 20);
    host.button(1, false);
    EXPECT_EQ(waitFor(2), (std::vector<std::string>{"child press 50,30", "child cancel"}));

    // An intercepting view follows the pointer outside and gets the release there.
    ProbeView::logMoves = true;
    host.move(100 + 200, 100 + 180);
    waitFor(0, true);
    host.button(1, true);
    host.move(30, 40);
    host.button(1, false);
    auto got = waitFor(3, true);
    ProbeView::logMoves = false;
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front(), "catch press 50,20");
    EXPECT_NE(std::find(got.begin(), got.end(), "catch move -220,-220"), got.end());
    EXPECT_EQ(got.back(), "catch release -220,-220");
}

TEST_F(RendererX11, AGrabTheServerEndsCancelsThePressAtOnce) {
    host.move(100 + 200, 100 + 30);
    host.button(1, true);
    EXPECT_EQ(waitFor(1), (std::vector<std::string>{"child press 50,30"}));
    EXPECT_EQ(captureWindow(), r->windowHandle);
    // The host hides its window during the drag: our window is no longer viewable and the server
    // ends our grab. The pressed view is cancelled before any release, and the capture is gone.
    host.x->XUnmapWindow(host.dpy, hostWindow);
    host.x->XSync(host.dpy, False);
    EXPECT_EQ(waitFor(1), (std::vector<std::string>{"child cancel"}));
    EXPECT_EQ(captureWindow(), 0u);
    EXPECT_EQ(tree->shared->captureButton, 63);
    // The release that follows reaches nobody.
    host.x->XMapWindow(host.dpy, hostWindow);
    host.x->XSync(host.dpy, False);
    xvfb::deliverServerEvents();
    host.button(1, false);
    EXPECT_EQ(waitFor(0), std::vector<std::string>{});
    // A capture the program ends itself is no loss: press and release as usual (elsewhere in the
    // child, so that this is no double click).
    host.move(100 + 230, 100 + 50);
    host.button(1, true);
    host.button(1, false);
    EXPECT_EQ(waitFor(2), (std::vector<std::string>{"child press 80,50", "child release 80,50"}));
    EXPECT_EQ(waitFor(0), std::vector<std::string>{});
}

// A frame that redraws the whole window shows all its sectors at the next pump with one paint,
// which waits for the server once, not once per sector.
TEST_F(RendererX11, AFrameOfManySectorsIsShownAfterOneWait) {
    ASSERT_EQ(r->sectorMap->columns() * r->sectorMap->rows(), 6);
    tree->probe(".left")->invalidate();
    tree->probe(".right")->invalidate();
    const DisplayCounters before = displayCounters();
    ASSERT_EQ(errorText(r->frameUpdate()), "");
    pump();
    const DisplayCounters after = displayCounters();
    EXPECT_EQ(after.syncs - before.syncs, 1u);
    EXPECT_EQ(after.errors, before.errors);
    EXPECT_TRUE(screenMatchesSectors());
}

// The host destroys its window (and with it ours) while the editor is open: the renderer paints
// nothing more, nothing reaches the server for the window, and closing it later is quiet; a new
// window opens as before.
TEST_F(RendererX11, AWindowTheHostDestroysPaintsNothingUntilItIsClosed) {
    const DisplayCounters before = displayCounters();
    host.x->XDestroyWindow(host.dpy, hostWindow);
    host.x->XSync(host.dpy, False);
    xvfb::deliverServerEvents();
    ASSERT_TRUE(isWindowLost(r->windowHandle));
    ProbeView* left = tree->probe(".left");
    const int paints = left->paints;
    const int32_t frames = r->frameCount;
    for (int i = 0; i < 5; i++) {
        left->invalidate();
        ASSERT_EQ(errorText(r->frameUpdate()), "");
        xvfb::deliverServerEvents();
    }
    EXPECT_EQ(left->paints, paints);
    EXPECT_EQ(r->frameCount, frames);
    EXPECT_EQ(displayCounters().errors, before.errors);
    tree.reset();
    xvfb::deliverServerEvents();
    EXPECT_EQ(displayCounters().errors, before.errors);
    EXPECT_TRUE(displayUsable());

    hostWindow = host.window(100, 100, 400, 300);
    tree = std::make_unique<RendererTree>();
    ASSERT_EQ(tree->load(reinterpret_cast<void*>(std::uintptr_t(hostWindow))), "");
    r = tree->renderer;
    ASSERT_NE(r, nullptr);
    waitUntilShown();
    EXPECT_TRUE(screenMatchesSectors());
    EXPECT_EQ(displayCounters().errors, before.errors);
}

} // namespace

} // namespace test_RendererX11
