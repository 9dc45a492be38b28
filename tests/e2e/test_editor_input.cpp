// End-to-end: the plug-in library's editor worked with the pointer and the keyboard in a host's
// window on a private X server (Xvfb). The test is the host: it loads Brakkeltron.so, opens the
// editor in a window of its own, fakes input with the XTest extension and gives the editor idle
// calls between the events at a host's pace, then reads what a host reads: the parameter values
// (getParameter, effGetParamDisplay), the automation it was told about, which window holds the
// keyboard, and the windows on the screen.
//
// Where a view is comes from the editor's tree, not from numbers written here: before the first
// test the shipped tree is opened once on the headless screen in this process (the library's own
// code, linked in) and each named view's rectangle is read from it. The picture on the X server
// equals the headless golden picture (tests/e2e/test_editor.cpp), so the layout is the same.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EditorLayout.h"
#include "HangGuard.h"
#include "core/AppTestSupport.h"
// Xlib's macros (None, Status, True...) come last.
#include "ui/XvfbSupport.h"

namespace {

using editorlayout::ViewRect;

constexpr int kOutputGain = 8; // the host's "OutGain", -12 to +12 dB
// The paths of the views below "ui.main-window" change with the layout; their last names do not.
const std::vector<std::string> kViews = {"knob-output-gain", "readout-output-gain", "key-surface"};

// What the host heard from the plug-in through its callback.
struct HostLog {
    int automated[kOutputGain + 1] = {};
    int beginEdits = 0, endEdits = 0;
};
HostLog* g_log = nullptr;

VstIntPtr recordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float) {
    if (g_log != nullptr) {
        if (opcode == audioMasterAutomate && index >= 0 && index <= kOutputGain) g_log->automated[index]++;
        if (opcode == audioMasterBeginEdit) g_log->beginEdits++;
        if (opcode == audioMasterEndEdit) g_log->endEdits++;
    }
    return opcode == audioMasterVersion ? 2400 : 0;
}

class EditorInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_xdg = new apptest::XdgScope(s_config.str() + "/user", s_config.str() + "/common");
        s_layoutError = editorlayout::read(kViews, s_layout);
    }
    static void TearDownTestSuite() {
        delete s_xdg;
        s_xdg = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(s_layoutError, "");
        // A screen larger than the editor, with room beside it for the pointer to rest.
        if (!server.start("1280x800x24")) GTEST_SKIP() << "no Xvfb or libX11";
        ASSERT_TRUE(host.open(server.name()));
        // The library stays loaded after the test (see tests/e2e/test_editor.cpp).
        void* library = dlopen(BRAKKELTRON_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(library, "VSTPluginMain"));
        ASSERT_NE(entry, nullptr);
        g_log = &log;
        effect = entry(&recordingHost);
        ASSERT_NE(effect, nullptr);
        call(effOpen);
        ERect* rect = nullptr;
        ASSERT_EQ(call(effEditGetRect, &rect), 1);
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
        // The host's window has the keyboard, as an active host window has; it hears its keys.
        parent = host.window(0, 0, width, height);
        host.x->XSelectInput(host.dpy, parent, KeyPressMask | ExposureMask);
        host.x->XSetInputFocus(host.dpy, parent, RevertToParent, CurrentTime);
        ASSERT_EQ(call(effEditOpen, reinterpret_cast<void*>(std::uintptr_t(parent))), 1);
        idle(5);
        // The pointer rests outside the editor until a test moves it.
        host.move(width + 50, height + 50);
        idle(2);
        drainHostEvents();
    }
    void TearDown() override {
        if (effect != nullptr) {
            call(effEditClose);
            call(effClose);
        }
        effect = nullptr;
        g_log = nullptr;
        host.close();
    }

    // A dispatcher call as the host makes it: one that hangs ends the test with the hang guard's
    // message.
    VstIntPtr call(VstInt32 opcode, void* ptr = nullptr, VstInt32 index = 0) {
        hangguard::Watchdog guard("the return of the plug-in's call (opcode " + std::to_string(opcode) + ")");
        return effect->dispatcher(effect, opcode, index, 0, ptr, 0.0f);
    }
    // Idle calls at a host's pace: the editor reads its window-system events in them, and its
    // timers run on the real clock (the library runs as a host loads it).
    void idle(int calls) {
        for (int i = 0; i < calls; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            call(effEditIdle);
        }
    }
    // Idles until `done` holds: the X server and the plug-in's own connection to it are real, so
    // the wait is bounded only by the hang guard. Whether it came.
    bool idleUntil(const std::function<bool()>& done) {
        return hangguard::waitUntil("the editor's answer to the input", done, [&] { idle(1); },
                                    std::chrono::milliseconds(0));
    }

    const ViewRect& view(const char* leaf) { return s_layout.at(leaf); }
    void moveTo(int x, int y) {
        host.move(x, y);
        idle(1);
    }
    // Presses of separate gestures lie further apart than a double click (the editor's 500 ms of
    // the server's clock, which is real time): at least 600 ms after the last press, more on a
    // busy machine.
    void apartFromTheLastPress() {
        const auto next = lastPress + std::chrono::milliseconds(600);
        while (std::chrono::steady_clock::now() < next)
            idle(1);
    }
    void press(unsigned button) {
        apartFromTheLastPress();
        host.button(button, true);
        lastPress = std::chrono::steady_clock::now();
    }
    void click(int x, int y, unsigned button = Button1) {
        moveTo(x, y);
        press(button);
        idle(1);
        host.button(button, false);
        idle(2);
    }
    // Two clicks close together (the server's time stamps are what the editor compares): sent at
    // once, the server handles them back to back.
    void doubleClick(int x, int y) {
        moveTo(x, y);
        apartFromTheLastPress();
        host.buttons({{Button1, true}, {Button1, false}, {Button1, true}, {Button1, false}});
        lastPress = std::chrono::steady_clock::now();
        idle(3);
    }
    // A press, a move by (dx, dy) in steps of four pixels with idle time between, a release.
    void drag(int x, int y, int dx, int dy) {
        moveTo(x, y);
        press(Button1);
        idle(1);
        const int steps = std::max(std::abs(dx), std::abs(dy)) / 4;
        for (int s = 1; s <= steps; s++) {
            host.move(x + dx * s / steps, y + dy * s / steps);
            idle(1);
        }
        host.button(Button1, false);
        idle(2);
    }
    // Wheel notches: up for positive counts (button 4), down for negative (button 5).
    void wheel(int x, int y, int notches) {
        moveTo(x, y);
        const unsigned button = notches > 0 ? Button4 : Button5;
        for (int i = 0; i < std::abs(notches); i++) {
            host.button(button, true);
            host.button(button, false);
            idle(1);
        }
        idle(2);
    }
    void tap(KeySym sym) {
        host.key(sym, true);
        host.key(sym, false);
        idle(1);
    }
    void type(const std::vector<KeySym>& keys) {
        for (KeySym k : keys)
            tap(k);
        idle(2);
    }

    float param(int index) { return effect->getParameter(effect, index); }
    // The instance's state as the host saves it (effGetChunk, the whole bank).
    std::vector<char> chunk() {
        void* data = nullptr;
        const VstIntPtr size = call(effGetChunk, &data);
        if (size <= 0 || data == nullptr) return {};
        const char* bytes = static_cast<const char*>(data);
        return std::vector<char>(bytes, bytes + size);
    }
    // The value as the host shows it (effGetParamDisplay), as a number.
    double shown(int index) {
        char text[64] = {};
        call(effGetParamDisplay, text, index);
        return std::strtod(text, nullptr);
    }
    ::Window focus() {
        ::Window w = 0;
        int revert = 0;
        host.x->XGetInputFocus(host.dpy, &w, &revert);
        return w;
    }
    // Key presses that reached the host's window since the last call.
    int hostKeyPresses() {
        int presses = 0;
        host.x->XSync(host.dpy, False);
        while (host.x->XPending(host.dpy) > 0) {
            XEvent e;
            host.x->XNextEvent(host.dpy, &e);
            if (e.type == KeyPress && e.xkey.window == parent) presses++;
        }
        return presses;
    }
    void drainHostEvents() { hostKeyPresses(); }
    // The mapped top-level windows of the screen other than the host's own.
    std::set<::Window> topLevelWindows() {
        std::set<::Window> out;
        ::Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        host.x->XSync(host.dpy, False);
        if (!XQueryTree(host.dpy, host.x->XRootWindow(host.dpy, 0), &root, &up, &children, &count)) return out;
        for (unsigned i = 0; i < count; i++) {
            XWindowAttributes a{};
            if (children[i] != parent && host.x->XGetWindowAttributes(host.dpy, children[i], &a) &&
                a.map_state == IsViewable)
                out.insert(children[i]);
        }
        if (children != nullptr) host.x->XFree(children);
        return out;
    }
    // Waits for a top-level window that was not among `before` and gives its place on the screen.
    bool newWindowAt(const std::set<::Window>& before, int& x, int& y) {
        std::set<::Window> windows;
        if (!idleUntil([&] {
                windows = topLevelWindows();
                return windows.size() > before.size();
            }))
            return false;
        ::Window window = 0, child = 0;
        for (::Window w : windows)
            if (!before.count(w)) window = w;
        return window != 0 &&
               XTranslateCoordinates(host.dpy, window, host.x->XRootWindow(host.dpy, 0), 0, 0, &x, &y, &child);
    }

    static inline apptest::TempDir s_config;
    static inline apptest::XdgScope* s_xdg = nullptr;
    static inline std::map<std::string, ViewRect> s_layout;
    static inline std::string s_layoutError;

    xvfb::Server server;
    xvfb::Host host;
    std::chrono::steady_clock::time_point lastPress;
    HostLog log;
    AEffect* effect = nullptr;
    ::Window parent = 0;
    int width = 0, height = 0;
};

TEST_F(EditorInput, AClickLeavesTheKnobADragMovesItAndADoubleClickResetsIt) {
    const ViewRect& knob = view("knob-output-gain");
    const float start = param(kOutputGain);
    click(knob.centreX(), knob.centreY());
    EXPECT_FLOAT_EQ(param(kOutputGain), start) << "a click without a move changed the gain";

    // Up raises the gain; the host hears the change as automation inside one edit.
    drag(knob.centreX(), knob.centreY(), 0, -40);
    EXPECT_TRUE(idleUntil([&] { return param(kOutputGain) > start + 0.01f; }))
        << "gain " << param(kOutputGain) << " after a drag up from " << start;
    EXPECT_GT(shown(kOutputGain), 0.1);
    EXPECT_GT(log.automated[kOutputGain], 0);
    EXPECT_GT(log.beginEdits, 0);
    EXPECT_EQ(log.beginEdits, log.endEdits);
    const float raised = param(kOutputGain);

    // Down by more than it went up lowers it below where it started.
    drag(knob.centreX(), knob.centreY(), 0, 60);
    EXPECT_TRUE(idleUntil([&] { return param(kOutputGain) < start - 0.01f; }))
        << "gain " << param(kOutputGain) << " after a drag down from " << raised;

    doubleClick(knob.centreX(), knob.centreY());
    EXPECT_TRUE(idleUntil([&] { return std::fabs(param(kOutputGain) - start) < 1e-6f; }))
        << "gain " << param(kOutputGain) << " after a double click, default " << start;
    EXPECT_NEAR(shown(kOutputGain), 0.0, 1e-9);
}

TEST_F(EditorInput, TheWheelOnTheReadOutStepsTheGainAndBack) {
    const ViewRect& readout = view("readout-output-gain");
    const float start = param(kOutputGain);
    const double startDb = shown(kOutputGain);
    wheel(readout.centreX(), readout.centreY(), 3);
    EXPECT_TRUE(idleUntil([&] { return param(kOutputGain) > start; })) << "the wheel up left the gain alone";
    const double upDb = shown(kOutputGain);
    EXPECT_GT(upDb, startDb);
    EXPECT_GT(log.automated[kOutputGain], 0);
    wheel(readout.centreX(), readout.centreY(), -3);
    EXPECT_TRUE(idleUntil([&] { return std::fabs(param(kOutputGain) - start) < 1e-6f; }))
        << "three notches down after three up: gain " << param(kOutputGain) << ", started at " << start;
    EXPECT_NEAR(shown(kOutputGain), startDb, 1e-6);
}

TEST_F(EditorInput, TypedGainReachesTheHostAndKeysGoBackToTheHostsWindowAfterTheField) {
    if (!s_layout.count("readout-output-gain.edit-on-double-click"))
        GTEST_SKIP() << "the shipped output-gain read-out opens no edit box on a double click";
    const ViewRect& readout = view("readout-output-gain");
    // Before any field has the keyboard, the host's window gets the keys.
    tap(XK_a);
    EXPECT_EQ(hostKeyPresses(), 1);

    // A double click opens the read-out's edit field, which takes the keyboard.
    doubleClick(readout.centreX(), readout.centreY());
    ASSERT_TRUE(idleUntil([&] { return focus() != parent; })) << "the edit field did not take the keyboard";
    // The pointer leaves the editor: the keys still go to the field.
    moveTo(width + 50, height + 50);
    type({XK_End});
    for (int i = 0; i < 12; i++)
        tap(XK_BackSpace);
    type({XK_minus, XK_3, XK_Return});
    EXPECT_TRUE(idleUntil([&] { return std::fabs(shown(kOutputGain) - -3.0) < 0.05; }))
        << "the host shows " << shown(kOutputGain) << " dB after typing -3";
    EXPECT_GT(log.automated[kOutputGain], 0);
    EXPECT_EQ(hostKeyPresses(), 0) << "keys typed into the field reached the host's window";

    // The field is done: the keyboard is the host's again, and its keys change nothing here.
    EXPECT_TRUE(idleUntil([&] { return focus() == parent; })) << "the keyboard stayed with the editor";
    const float typed = param(kOutputGain);
    type({XK_b, XK_5});
    EXPECT_EQ(hostKeyPresses(), 2);
    EXPECT_FLOAT_EQ(param(kOutputGain), typed);
}

// The on-screen keyboard below the field: a click on its keys types, the real keyboard keeps
// typing into the field beside it, OK confirms, and the keys go back to the host afterwards.
TEST_F(EditorInput, TheOnScreenKeyboardAndTheRealKeyboardTypeIntoTheGainFieldTogether) {
    if (!s_layout.count("readout-output-gain.keyboard.r2.minus"))
        GTEST_SKIP() << "the shipped output-gain read-out opens no on-screen keyboard";
    const ViewRect& readout = view("readout-output-gain");
    const ViewRect& minus = view("readout-output-gain.keyboard.r2.minus");
    const ViewRect& ok = view("readout-output-gain.keyboard.r4.ok");
    const std::set<::Window> before = topLevelWindows();
    doubleClick(readout.centreX(), readout.centreY());
    ASSERT_TRUE(idleUntil([&] { return focus() != parent; })) << "the edit field did not take the keyboard";
    int kx = 0, ky = 0;
    ASSERT_TRUE(newWindowAt(before, kx, ky)) << "no on-screen keyboard below the field";
    EXPECT_GE(ky, int(readout.y + readout.height) - 1) << "the keyboard is not below the field";

    // "-" on the screen replaces the selected value, "3" comes from the real keyboard, OK confirms.
    click(kx + minus.centreX(), ky + minus.centreY());
    tap(XK_3);
    click(kx + ok.centreX(), ky + ok.centreY());
    EXPECT_TRUE(idleUntil([&] { return std::fabs(shown(kOutputGain) - -3.0) < 0.05; }))
        << "the host shows " << shown(kOutputGain) << " dB after typing -3";
    EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; })) << "the keyboard stayed open";
    EXPECT_EQ(hostKeyPresses(), 0) << "keys typed into the field reached the host's window";

    // The field is done: the keys are the host's again.
    moveTo(width + 50, height + 50);
    EXPECT_TRUE(idleUntil([&] { return focus() == parent; })) << "the keyboard stayed with the editor";
    type({XK_b});
    EXPECT_EQ(hostKeyPresses(), 1);
}

TEST_F(EditorInput, ARightClickOnAFilterPointOpensItsPopupWindowARowChangesTheStateAndEscapeClosesIt) {
    if (!s_layout.count("key-surface.point"))
        GTEST_SKIP() << "the shipped key filter has no point that opens a popup on a right click";
    ASSERT_TRUE(s_layout.count("key-surface.popup-row-3")) << "the headless popup showed no fourth row";
    const ViewRect& point = view("key-surface.point");
    const ViewRect& row = view("key-surface.popup-row-3");
    const std::set<::Window> before = topLevelWindows();
    const float gain = param(kOutputGain);
    const std::vector<char> stateBefore = chunk();
    ASSERT_FALSE(stateBefore.empty());

    // The right click opens the popup window; a click on a row other than the point's own type
    // closes it and changes the point's type, which the saved state shows.
    click(point.centreX(), point.centreY(), Button3);
    int popupX = 0, popupY = 0;
    ASSERT_TRUE(newWindowAt(before, popupX, popupY)) << "no popup window after the right click";
    click(popupX + row.centreX(), popupY + row.centreY());
    EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; })) << "the popup stayed open after a choice";
    EXPECT_TRUE(idleUntil([&] { return chunk() != stateBefore; })) << "the chosen type did not reach the state";
    const std::vector<char> stateChosen = chunk();

    // Again: Escape closes it and changes nothing.
    click(point.centreX(), point.centreY(), Button3);
    EXPECT_TRUE(idleUntil([&] { return topLevelWindows().size() > before.size(); }))
        << "no popup window after the second right click";
    tap(XK_Escape);
    EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; })) << "Escape left the popup open";
    EXPECT_EQ(chunk(), stateChosen);
    EXPECT_FLOAT_EQ(param(kOutputGain), gain);
    // The keyboard is the host's again.
    EXPECT_TRUE(idleUntil([&] { return focus() == parent; }));
}

} // namespace
