// End-to-end: the plug-in library's editor worked with the pointer and the keyboard in a host's
// window on a private X server (Xvfb). The test is the host: it loads Brakkeltron.so, opens the
// editor in a window of its own, fakes input with the XTest extension and gives the editor idle
// calls between the events at a host's pace, then reads what a host reads: the parameter values
// (getParameter, effGetParamDisplay), the automation it was told about, the state it saves
// (effGetChunk, read by the library's own loading in a fresh instance where the host sees no
// parameter), which window holds the keyboard, and the windows and pixels on the screen.
//
// Where a view is comes from the editor's tree, not from numbers written here: before the first
// test the shipped tree is opened once on the headless screen in this process (the library's own
// code, linked in) and each named view's rectangle is read from it. The picture on the X server
// equals the headless golden picture (tests/e2e/test_editor.cpp), so the layout is the same.
// Tests that read the texts the editor shows keep its twin open beside it (tests/e2e/EditorTwin.h):
// the same editor on the headless screen, worked the same way, whose texts are the X server's where
// the two pictures agree.
//
// Each test runs in a process of its own (one CTest test per case), so the one that unloads the
// library after using the editor and the file dialog sees all that the library left behind.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/Sanitizers.h"
#include "EditorLayout.h"
#include "EditorTwin.h"
#include "GoldenSupport.h"
#include "HangGuard.h"
#include "core/AppTestSupport.h"
#include "ui/HelperTestSupport.h"
#if MQD_ASAN
#include <sanitizer/lsan_interface.h>
#endif
// Xlib's macros (None, Status, True...) come last.
#include "ui/XvfbSupport.h"

namespace {

using editorlayout::ViewRect;

constexpr int kBypass = 0; // the host's "Bypass", Off or On
constexpr int kMode = 2;   // the host's "Mode", 0 to 19 (the thirteen modes, then "Reserve")
constexpr int kDrive = 4;  // the host's "Drive" (group 1); "2Drive" is group 2's
constexpr int kDrive2 = 11;
constexpr int kOutputGain = 8; // the host's "OutGain", -12 to +12 dB
constexpr int kHostParams = 16;
// The private X server's screen, which the editor's twin on the headless screen takes too.
constexpr int kScreenWidth = 1280, kScreenHeight = 800;
// The paths of the views below "ui.main-window" change with the layout; their last names do not.
// Besides: every button of the main window ("button:PATH"), and in the windows that the preset
// manager's and the key filter presets' buttons open, their size, their Close, Add (and the bank
// Load) buttons and the name field that Add opens ("LEAF>PATH", relative to the opened window).
const std::vector<std::string> kViews = {"knob-output-gain",
                                         "readout-output-gain",
                                         "key-surface",
                                         "knob-bypass",
                                         "readout-bypass",
                                         "knob-mode",
                                         "readout-mode",
                                         "knob-threshold",
                                         "knob-attack",
                                         "knob-oversampling",
                                         "group-selector",
                                         "*buttons",
                                         "*captions",
                                         "button-presets>",
                                         "button-presets>title-bar.close",
                                         "button-presets>c.banks.buttons.add",
                                         "button-presets>c.banks.buttons.add>field",
                                         "button-presets>c.banks.buttons.load",
                                         "button-filter-presets>c.presets.buttons.add",
                                         "button-filter-presets>c.presets.buttons.add>field"};

// What the host heard from the plug-in through its callback.
struct HostLog {
    int automated[kHostParams] = {};
    int beginEdits = 0, endEdits = 0;
    // Asks to refresh the host's display: what hosts take for "the plug-in's state changed".
    int updateDisplays = 0;
    // The automation, edit brackets and refresh requests in the order they came: opcode, index.
    std::vector<std::pair<VstInt32, VstInt32>> calls;
};
HostLog* g_log = nullptr;

VstIntPtr recordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float) {
    if (g_log != nullptr) {
        if (opcode == audioMasterAutomate && index >= 0 && index < kHostParams) g_log->automated[index]++;
        if (opcode == audioMasterBeginEdit) g_log->beginEdits++;
        if (opcode == audioMasterEndEdit) g_log->endEdits++;
        if (opcode == audioMasterUpdateDisplay) g_log->updateDisplays++;
        if (opcode == audioMasterAutomate || opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit ||
            opcode == audioMasterUpdateDisplay)
            g_log->calls.push_back({opcode, index});
    }
    return opcode == audioMasterVersion ? 2400 : 0;
}

class EditorInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        {
            // The reading adds a bank and a preset of its own: in a folder the tests do not see.
            apptest::TempDir scratch;
            apptest::XdgScope reading(scratch.str() + "/user", scratch.str() + "/common");
            s_layoutError = editorlayout::read(kViews, s_layout);
        }
        s_xdg = new apptest::XdgScope(s_config.str() + "/user", s_config.str() + "/common");
    }
    static void TearDownTestSuite() {
        delete s_xdg;
        s_xdg = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(s_layoutError, "");
        // A screen larger than the editor, with room beside it for the pointer to rest. The child
        // process of the test of a host's exit works on its parent's server (one of its own would
        // outlive it).
        const char* parentDisplay =
            std::getenv("MQD_TEST_HOST_EXITS") != nullptr ? std::getenv("DISPLAY") : nullptr;
        if (parentDisplay != nullptr) {
            ASSERT_TRUE(host.open(parentDisplay));
        } else {
            if (!server.start(
                    (std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24").c_str()))
                GTEST_SKIP() << "no Xvfb or libX11";
            ASSERT_TRUE(host.open(server.name()));
        }
        // The library stays loaded after the test, unless the test unloads it.
        library = dlopen(BRAKKELTRON_PATH, RTLD_NOW | RTLD_LOCAL);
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
        top = hostTop();
        parent = host.window(0, top, width, height);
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
            idles++;
        }
    }
    // Whether every value the host was told since its call number `from` came inside an edit of
    // its parameter (begin, value, end, as hosts that record in touch mode need), every edit
    // closed, and one of the values was parameter `index`'s (any parameter's for -1). The calls go
    // to the message.
    ::testing::AssertionResult wholeEdits(size_t from, int index) {
        std::map<VstInt32, int> open;
        bool seen = false;
        std::string calls;
        for (size_t k = from; k < log.calls.size(); k++) {
            const auto [opcode, i] = log.calls[k];
            calls += (opcode == audioMasterAutomate    ? " value "
                      : opcode == audioMasterBeginEdit ? " begin "
                      : opcode == audioMasterEndEdit   ? " end "
                                                       : " refresh ") +
                     std::to_string(i);
        }
        for (size_t k = from; k < log.calls.size(); k++) {
            const auto [opcode, i] = log.calls[k];
            if (opcode == audioMasterBeginEdit) open[i]++;
            if (opcode == audioMasterEndEdit && --open[i] < 0)
                return ::testing::AssertionFailure() << "an end without a begin:" << calls;
            if (opcode == audioMasterAutomate) {
                if (open[i] <= 0) return ::testing::AssertionFailure() << "a value outside an edit:" << calls;
                seen = seen || i == index || index < 0;
            }
        }
        for (const auto& [i, n] : open)
            if (n != 0) return ::testing::AssertionFailure() << "an edit of " << i << " left open:" << calls;
        if (!seen) return ::testing::AssertionFailure() << "no value of parameter " << index << ":" << calls;
        return ::testing::AssertionSuccess();
    }
    // Idles until `done` holds: the X server and the plug-in's own connection to it are real, so
    // the wait is bounded only by the hang guard. Whether it came.
    bool idleUntil(const std::function<bool()>& done) {
        return hangguard::waitUntil(
            "the editor's answer to the input", done, [&] { idle(1); }, std::chrono::milliseconds(0));
    }

    // Where the host's window (and the editor in it) lies on the screen's y axis.
    virtual int hostTop() const { return 0; }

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
    // The host's index of the parameter it knows by that name, -1 when none.
    int hostIndex(const char* name) {
        for (VstInt32 i = 0; i < effect->numParams; i++) {
            char text[kVstMaxParamStrLen + 8] = {};
            call(effGetParamName, text, i);
            if (std::strcmp(text, name) == 0) return i;
        }
        return -1;
    }
    // The instance's state as the host saves it (effGetChunk, the whole bank).
    std::vector<char> chunk() {
        void* data = nullptr;
        const VstIntPtr size = call(effGetChunk, &data);
        if (size <= 0 || data == nullptr) return {};
        const char* bytes = static_cast<const char*>(data);
        return std::vector<char>(bytes, bytes + size);
    }
    // The value as the host shows it (effGetParamDisplay), as a number.
    double shown(int index) { return std::strtod(shownText(index).c_str(), nullptr); }
    std::string shownText(int index) {
        char text[64] = {};
        call(effGetParamDisplay, text, index);
        return text;
    }
    // Replaces the text of the read-out's edit field (a double click opens it with its text
    // selected) with the keys and Return; whether the field took the keyboard and gave it back.
    bool typeInto(const ViewRect& readout, const std::vector<KeySym>& keys) {
        doubleClick(readout.centreX(), readout.centreY());
        if (!idleUntil([&] { return focus() != parent; })) return false;
        std::vector<KeySym> typed = keys;
        typed.push_back(XK_Return);
        type(typed);
        return idleUntil([&] { return focus() == parent; });
    }
    // The screen's pixels in the view's rectangle (the editor lies at the screen's origin).
    std::vector<unsigned long> picture(const ViewRect& r) {
        std::vector<unsigned long> out;
        host.x->XSync(host.dpy, False);
        XImage* image = host.x->XGetImage(host.dpy, host.x->XRootWindow(host.dpy, 0), int(r.x), int(r.y),
                                          unsigned(r.width), unsigned(r.height), AllPlanes, ZPixmap);
        if (image == nullptr) return out;
        for (int y = 0; y < int(r.height); y++)
            for (int x = 0; x < int(r.width); x++)
                out.push_back(XGetPixel(image, x, y));
        XDestroyImage(image);
        return out;
    }
    // Idles until the view's picture settles (two pictures a few idle calls apart agree).
    std::vector<unsigned long> steadyPicture(const ViewRect& r) {
        std::vector<unsigned long> last = picture(r);
        for (int i = 0; i < 20; i++) {
            idle(3);
            std::vector<unsigned long> now = picture(r);
            if (now == last) return now;
            last = now;
        }
        return last;
    }
    ::Window focus() {
        ::Window w = 0;
        int revert = 0;
        host.x->XGetInputFocus(host.dpy, &w, &revert);
        return w;
    }
    // Key presses that reached the host's window (or `other`, another window of the host) since
    // the last call.
    int hostKeyPresses(::Window other = 0) {
        int presses = 0;
        host.x->XSync(host.dpy, False);
        while (host.x->XPending(host.dpy) > 0) {
            XEvent e;
            host.x->XNextEvent(host.dpy, &e);
            if (e.type == KeyPress && (e.xkey.window == parent || (other != 0 && e.xkey.window == other)))
                presses++;
        }
        return presses;
    }
    void drainHostEvents() { hostKeyPresses(); }
    // The mapped top-level windows of the screen other than the host's own.
    std::set<::Window> topLevelWindows() {
        std::set<::Window> out;
        for (const xvfb::Host::Place& p : host.mappedTopLevels(parent))
            out.insert(p.window);
        return out;
    }
    // Waits for a top-level window that was not among `before` and gives its place on the screen.
    bool newWindowAt(const std::set<::Window>& before, int& x, int& y) {
        ViewRect r;
        if (!newWindow(before, r)) return false;
        x = int(r.x);
        y = int(r.y);
        return true;
    }
    // The file chooser started as the user starts it: a click on Presets opens the preset manager
    // and one on its Load button runs the chooser. `withManager`, when given, receives the
    // top-level windows once the manager is open.
    void loadFromThePresetManager(std::set<::Window>* withManager = nullptr) {
        const ViewRect& presets = view("button:header.button-presets");
        const ViewRect& load = view("button-presets>c.banks.buttons.load");
        const std::set<::Window> before = topLevelWindows();
        click(presets.centreX(), presets.centreY());
        int x = 0, y = 0;
        ASSERT_TRUE(newWindowAt(before, x, y)) << "no preset manager after a click on Presets";
        if (withManager != nullptr) *withManager = topLevelWindows();
        click(x + load.centreX(), y + load.centreY());
    }
    // Puts a folder first on the PATH (its scripts stand in for the programs of those names) and
    // returns the PATH as it was.
    static std::string putFirstOnPath(const std::string& folder) {
        const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (folder + ":" + path).c_str(), 1);
        return path;
    }
    // The same with the window's size, and the window; 0 when none came.
    ::Window newWindow(const std::set<::Window>& before, ViewRect& rect) {
        std::set<::Window> windows;
        if (!idleUntil([&] {
                windows = topLevelWindows();
                return windows.size() > before.size();
            }))
            return 0;
        ::Window window = 0, child = 0;
        for (::Window w : windows)
            if (!before.count(w)) window = w;
        int x = 0, y = 0;
        XWindowAttributes a{};
        if (window == 0 ||
            !XTranslateCoordinates(host.dpy, window, host.x->XRootWindow(host.dpy, 0), 0, 0, &x, &y,
                                   &child) ||
            !host.x->XGetWindowAttributes(host.dpy, window, &a))
            return 0;
        rect = {double(x), double(y), double(a.width), double(a.height)};
        return window;
    }
    // The screen's pixels in the rectangle as RGB, 3 bytes a pixel, rows top-down.
    std::vector<uint8_t> rgbOnScreen(const ViewRect& r) {
        std::vector<uint8_t> rgb;
        for (unsigned long p : picture(r))
            rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        return rgb;
    }

    // A window open on the X server and on the editor's twin (tests/e2e/EditorTwin.h): the twin's
    // view of it and where the X server shows it.
    struct Both {
        mqd::CView* twin = nullptr;
        ViewRect x;
    };
    Both mainWindowOf(editortwin::Twin& twin) {
        return {twin.main, {0, double(top), double(width), double(height)}};
    }
    // A click of the button on the middle of the rectangle of the window (relative to it): on the
    // twin, and with real input on the X server.
    void clickBoth(editortwin::Twin& twin, const Both& w, const ViewRect& r, unsigned button = Button1) {
        const int x = int(r.x + r.width / 2), y = int(r.y + r.height / 2);
        click(int(w.x.x) + x, int(w.x.y) + y, button);
        const ViewRect t = editortwin::Twin::windowOf(w.twin);
        twin.click(int(t.x) + x, int(t.y) + y, int(button));
    }
    // The same on a view of the window that opens a window: that window on both, its twin null
    // or its place on the X server empty when it did not open.
    Both openBoth(editortwin::Twin& twin, const Both& w, mqd::CView* opener, unsigned button = Button1) {
        Both opened;
        if (opener == nullptr) return opened;
        const std::set<::Window> before = topLevelWindows();
        clickBoth(twin, w, editortwin::Twin::inWindow(opener), button);
        opened.twin = editortwin::Twin::opened(opener);
        if (newWindow(before, opened.x) == 0) opened.x = {};
        return opened;
    }
    // A click on a row of the popup list open on both, left of a scroll bar.
    void clickRowBoth(editortwin::Twin& twin, const Both& popup, int row) {
        const ViewRect r = editortwin::Twin::row(popup.twin, row);
        clickBoth(twin, popup, {r.x, r.y, r.width * 2 / 3, r.height});
    }
    // The pointer off the editor's windows on both, so that no view shows a hover.
    void pointerAwayOnBoth(editortwin::Twin& twin) {
        moveTo(width + 50, height + 50);
        twin.move(width + 50, height + 50);
    }
    // "" when the X server shows the rectangle of the window (relative to it) as the twin does
    // within some host idle calls, else how they differ; both pictures are kept as
    // e2e-twin/NAME-x11.png and -headless.png in the test's folder for looking at.
    std::string samePicture(editortwin::Twin& twin, const Both& w, const ViewRect& r,
                            const std::string& name) {
        std::vector<uint8_t> shown, twins;
        for (int tries = 0; tries < 30; tries++) {
            twin.idle(2);
            idle(2);
            twins = editortwin::Twin::picture(w.twin, r);
            shown = rgbOnScreen(onScreen(r, w.x));
            if (!twins.empty() && shown == twins) return "";
        }
        ::mkdir("e2e-twin", 0755);
        const int rw = int(r.width), rh = int(r.height);
        mqdpng::writePng("e2e-twin/" + name + "-x11.png", shown, rw, rh);
        if (twins.size() == shown.size())
            mqdpng::writePng("e2e-twin/" + name + "-headless.png", twins, rw, rh);
        size_t differing = 0;
        for (size_t i = 0; i + 2 < shown.size() && i + 2 < twins.size(); i += 3)
            differing += shown[i] != twins[i] || shown[i + 1] != twins[i + 1] || shown[i + 2] != twins[i + 2];
        return std::to_string(differing) + " of " + std::to_string(rw * rh) + " pixels of " + name +
               " differ from the twin's (" + std::to_string(twins.size() / 3) + " pixels); see e2e-twin/" +
               name + "-*.png";
    }
    // The host's choice of a program (effSetProgram), on the X server's instance and on the twin's.
    void setProgramOnBoth(editortwin::Twin& twin, VstIntPtr program) {
        effect->dispatcher(effect, effSetProgram, 0, program, nullptr, 0.0f);
        twin.effect->dispatcher(twin.effect, effSetProgram, 0, program, nullptr, 0.0f);
        idle(3);
        twin.idle(3);
    }

    // Whether the window is still on the screen.
    bool isOnScreen(::Window window) { return topLevelWindows().count(window) > 0; }
    // A rectangle of a window's views moved to where the window lies on the screen.
    static ViewRect onScreen(const ViewRect& in, const ViewRect& window) {
        return {in.x + window.x, in.y + window.y, in.width, in.height};
    }
    static bool overlap(const ViewRect& a, const ViewRect& b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    }

    static inline apptest::TempDir s_config;
    static inline apptest::XdgScope* s_xdg = nullptr;
    static inline std::map<std::string, ViewRect> s_layout;
    static inline std::string s_layoutError;

    xvfb::Server server;
    xvfb::Host host;
    std::chrono::steady_clock::time_point lastPress;
    HostLog log;
    int idles = 0;
    void* library = nullptr;
    AEffect* effect = nullptr;
    ::Window parent = 0;
    int width = 0, height = 0, top = 0;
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

// A double click's reset reaches the host as a drag's change does: its value inside an edit of the
// parameter (begin, value, end), which a host recording in touch mode takes. A second double
// click, at the default, changes nothing and tells the host nothing.
TEST_F(EditorInput, ADoubleClickResetReachesTheHostInsideAnEdit) {
    const ViewRect& knob = view("knob-output-gain");
    const float start = param(kOutputGain);
    drag(knob.centreX(), knob.centreY(), 0, -40);
    ASSERT_TRUE(idleUntil([&] { return param(kOutputGain) > start + 0.01f; }));
    idle(3);
    const size_t from = log.calls.size();
    doubleClick(knob.centreX(), knob.centreY());
    ASSERT_TRUE(idleUntil([&] { return std::fabs(param(kOutputGain) - start) < 1e-6f; }))
        << "gain " << param(kOutputGain) << " after a double click, default " << start;
    idle(3);
    EXPECT_TRUE(wholeEdits(from, kOutputGain));

    const size_t atDefault = log.calls.size();
    doubleClick(knob.centreX(), knob.centreY());
    idle(5);
    EXPECT_FLOAT_EQ(param(kOutputGain), start);
    EXPECT_EQ(log.calls.size(), atDefault) << "a reset at the default reached the host";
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

// The gain's field takes only the characters of a number: "-5 dB" typed on the keyboard enters as
// -5, which reaches the host. A malformed number ("1..2") is refused where the user sees it: the
// field stays open with the keyboard, framed in red, the host's value stays, and Escape closes it.
TEST_F(EditorInput, AUnitTypedIntoTheGainFieldDoesNothingAndAMalformedNumberIsRefusedInRed) {
    if (!s_layout.count("readout-output-gain.edit-on-double-click"))
        GTEST_SKIP() << "the shipped output-gain read-out opens no edit box on a double click";
    const ViewRect& readout = view("readout-output-gain");
    ASSERT_TRUE(typeInto(readout, {XK_minus, XK_5, XK_space, XK_d, XK_B})) << "the field kept the keyboard";
    EXPECT_TRUE(idleUntil([&] { return shownText(kOutputGain) == "-5.0"; }))
        << "the host shows " << shownText(kOutputGain) << " after typing -5 dB";
    const float taken = param(kOutputGain);
    // Pixels of the read-out's rectangle in a strong red.
    auto reds = [&] {
        int n = 0;
        for (unsigned long p : picture(readout)) {
            const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
            n += r >= 96 && r > 2 * g && r > 2 * b ? 1 : 0;
        }
        return n;
    };
    const int redBefore = reds();

    doubleClick(readout.centreX(), readout.centreY());
    ASSERT_TRUE(idleUntil([&] { return focus() != parent; })) << "the edit field did not take the keyboard";
    type({XK_1, XK_period, XK_period, XK_2, XK_Return});
    EXPECT_TRUE(idleUntil([&] { return reds() > redBefore + 20; })) << "no red frame around the refused text";
    EXPECT_NE(focus(), parent) << "the field closed as if it took the text";
    EXPECT_FLOAT_EQ(param(kOutputGain), taken);
    tap(XK_Escape);
    EXPECT_TRUE(idleUntil([&] { return focus() == parent; })) << "Escape left the field open";
    EXPECT_FLOAT_EQ(param(kOutputGain), taken);
    EXPECT_EQ(shownText(kOutputGain), "-5.0");
    EXPECT_EQ(hostKeyPresses(), 0) << "keys typed into the field reached the host's window";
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
    EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; }))
        << "the popup stayed open after a choice";
    EXPECT_TRUE(idleUntil([&] { return chunk() != stateBefore; }))
        << "the chosen type did not reach the state";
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

// A click on the middle of each button of the main window does what the button does, as the host
// sees it (its parameters, its saved state, the windows on the screen); none of them takes the
// keyboard from the host's window. The buttons come from the editor's tree: a button without a
// check here fails the test.
TEST_F(EditorInput, AClickOnTheMiddleOfEveryButtonOfTheMainWindowDoesWhatItDoes) {
    std::set<std::string> checked;
    auto button = [&](const std::string& path) -> ViewRect {
        checked.insert(path);
        const auto found = s_layout.find("button:" + path);
        EXPECT_NE(found, s_layout.end()) << "no button " << path;
        return found != s_layout.end() ? found->second : ViewRect{};
    };
    auto clickOn = [&](const ViewRect& r) { click(r.centreX(), r.centreY()); };
    auto keyboardStaysWithTheHost = [&](const std::string& after) {
        EXPECT_EQ(focus(), parent) << "the keyboard left the host's window after " << after;
    };
    drainHostEvents();

    // Undo takes back one wheel step on the gain's read-out, redo makes it again.
    const float start = param(kOutputGain);
    wheel(view("readout-output-gain").centreX(), view("readout-output-gain").centreY(), 1);
    ASSERT_TRUE(idleUntil([&] { return param(kOutputGain) > start; })) << "the wheel left the gain alone";
    const float stepped = param(kOutputGain);
    clickOn(button("header.history.button-undo"));
    EXPECT_TRUE(idleUntil([&] { return param(kOutputGain) == start; }))
        << "undo: gain " << param(kOutputGain);
    clickOn(button("header.history.button-redo"));
    EXPECT_TRUE(idleUntil([&] { return param(kOutputGain) == stepped; }))
        << "redo: gain " << param(kOutputGain);
    keyboardStaysWithTheHost("undo and redo");

    // Copy puts the settings into the other slot; A/B switches to it and back, on its middle and on
    // its letters (the right half shows "B", the left half "A").
    effect->setParameter(effect, kOutputGain, 0.25f);
    idle(2);
    clickOn(button("header.button-copy"));
    effect->setParameter(effect, kOutputGain, 0.75f);
    idle(2);
    const ViewRect ab = button("header.button-ab");
    clickOn(ab);
    EXPECT_TRUE(idleUntil([&] { return std::fabs(param(kOutputGain) - 0.25f) < 1e-6f; }))
        << "A/B on its middle: gain " << param(kOutputGain);
    click(int(ab.x + ab.width / 4), ab.centreY());
    EXPECT_TRUE(idleUntil([&] { return std::fabs(param(kOutputGain) - 0.75f) < 1e-6f; }))
        << "A/B on its \"A\": gain " << param(kOutputGain);
    click(int(ab.x + ab.width * 3 / 4), ab.centreY());
    EXPECT_TRUE(idleUntil([&] { return std::fabs(param(kOutputGain) - 0.25f) < 1e-6f; }))
        << "A/B on its \"B\": gain " << param(kOutputGain);
    keyboardStaysWithTheHost("A/B and copy");

    // The history's list of steps has a test of its own (the undo history).
    checked.insert("header.history.button-select");

    // The buttons that open a window: a list closes with Escape (it holds the keyboard while it is
    // open), a window with a second click on its button.
    struct Opener {
        const char* path;
        bool isList;
    };
    for (const Opener& o :
         {Opener{"header.quick-presets", true}, Opener{"header.button-presets", false},
          Opener{"header.button-settings", false}, Opener{"group-key-filter.quick-filter-presets", true},
          Opener{"group-key-filter.button-filter-presets", false}}) {
        SCOPED_TRACE(o.path);
        const std::set<::Window> before = topLevelWindows();
        const ViewRect r = button(o.path);
        clickOn(r);
        ViewRect opened;
        EXPECT_NE(newWindow(before, opened), 0u) << "no window opened";
        if (o.isList) {
            tap(XK_Escape);
        } else {
            keyboardStaysWithTheHost(o.path);
            clickOn(r);
        }
        EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; })) << "the window stayed open";
        EXPECT_TRUE(idleUntil([&] { return focus() == parent; })) << "the keyboard stayed with the editor";
    }

    // Each group button makes the knobs work on its group: the host hears a wheel step on the
    // gain's read-out as that group's gain (where it has one) and saves it.
    std::vector<std::string> groups;
    for (const auto& [key, rect] : s_layout)
        if (key.rfind("button:group-row.group-selector.", 0) == 0) groups.push_back(key.substr(7));
    ASSERT_GE(groups.size(), 2u);
    const int gains[] = {kOutputGain, hostIndex("2OGain")};
    ASSERT_GE(gains[1], 0) << "the host knows no second group's gain";
    for (size_t g = groups.size(); g-- > 0;) { // the first group last: it is where the editor started
        SCOPED_TRACE(groups[g]);
        clickOn(button(groups[g]));
        const std::vector<char> saved = chunk();
        const float before[] = {param(gains[0]), param(gains[1])};
        wheel(view("readout-output-gain").centreX(), view("readout-output-gain").centreY(), -1);
        EXPECT_TRUE(idleUntil([&] { return chunk() != saved; })) << "the saved state did not change";
        for (size_t h = 0; h < 2; h++) {
            if (h == g) {
                EXPECT_LT(param(gains[h]), before[h]) << "the group's own gain did not move";
            } else {
                EXPECT_EQ(param(gains[h]), before[h]) << "another group's gain " << gains[h] << " moved";
            }
        }
        keyboardStaysWithTheHost(groups[g]);
    }

    for (const auto& [key, rect] : s_layout) {
        if (key.rfind("button:", 0) == 0) {
            EXPECT_TRUE(checked.count(key.substr(7))) << "no check for " << key;
        }
    }
    // The keys are the host's all through.
    tap(XK_b);
    EXPECT_EQ(hostKeyPresses(), 1);
}

// A click on a knob, or a click on a read-out that opens no field, leaves the keyboard with the
// window of the host that had it, and the host's keys (its shortcuts) keep reaching it.
TEST_F(EditorInput, AClickOnAKnobLeavesTheKeyboardWhereItWas) {
    // Another window of the host, beside the editor, has the keyboard as well as the host's own.
    const ::Window other = host.window(width + 10, 0, 200, 200);
    host.x->XSelectInput(host.dpy, other, KeyPressMask);
    for (::Window holder : {parent, other}) {
        SCOPED_TRACE(holder == parent ? "the host's window" : "another window of the host");
        host.x->XSetInputFocus(host.dpy, holder, RevertToParent, CurrentTime);
        host.x->XSync(host.dpy, False);
        drainHostEvents();
        const ViewRect& knob = view("knob-output-gain");
        click(knob.centreX(), knob.centreY());
        EXPECT_EQ(focus(), holder) << "the click on the knob took the keyboard";
        const ViewRect& readout = view("readout-output-gain");
        click(readout.centreX(), readout.centreY());
        EXPECT_EQ(focus(), holder) << "the click on the read-out took the keyboard";
        tap(XK_space);
        EXPECT_EQ(hostKeyPresses(other), 1) << "the host's key did not reach it";
    }
}

// The preset manager stays open until the user closes it: while the host's other window takes the
// keyboard, and after Return ends the name of a new bank, which takes the keyboard only while it
// is typed and gives it back to the window that had it. Its on-screen keyboard opens below the
// name, not over it.
TEST_F(EditorInput, ThePresetManagerStaysOpenWhenTheHostTakesTheKeyboardAndAfterReturnInANewName) {
    const std::set<::Window> before = topLevelWindows();
    const ViewRect& opener = view("button:header.button-presets");
    click(opener.centreX(), opener.centreY());
    ViewRect at;
    const ::Window manager = newWindow(before, at);
    ASSERT_NE(manager, 0u) << "no preset manager";
    EXPECT_EQ(focus(), parent) << "the manager took the keyboard when it opened";

    // The user clicks the host's other window (its transport, say), which takes the keyboard.
    const ::Window other = host.window(width + 10, 0, 200, 200);
    host.x->XSelectInput(host.dpy, other, KeyPressMask);
    host.x->XSetInputFocus(host.dpy, other, RevertToParent, CurrentTime);
    click(width + 60, 50);
    idle(30); // more than half a second of the host's idle calls
    EXPECT_TRUE(isOnScreen(manager)) << "the manager closed when the host took the keyboard";
    drainHostEvents();

    // Add names a new bank in a field of its row: it has the keyboard while the name is typed,
    // with the on-screen keyboard below it; Return ends the name.
    std::set<::Window> withManager = topLevelWindows();
    const ViewRect add = onScreen(view("button-presets>c.banks.buttons.add"), at);
    click(add.centreX(), add.centreY());
    EXPECT_TRUE(idleUntil([&] { return focus() != other; })) << "the name field did not take the keyboard";
    ViewRect keyboard;
    EXPECT_NE(newWindow(withManager, keyboard), 0u) << "no on-screen keyboard";
    const ViewRect field = onScreen(view("button-presets>c.banks.buttons.add>field"), at);
    EXPECT_TRUE(field.width >= 1 && field.height >= 1) << "the name field has no room to show the name";
    EXPECT_FALSE(overlap(keyboard, field)) << "the on-screen keyboard covers the name";
    EXPECT_GE(keyboard.y, field.y + field.height) << "the on-screen keyboard is not below the name";
    type({XK_End, XK_2, XK_Return});
    EXPECT_TRUE(idleUntil([&] { return focus() == other; }))
        << "the keyboard did not go back to the host's window";
    idle(30);
    EXPECT_TRUE(isOnScreen(manager)) << "Return closed the manager";
    EXPECT_EQ(hostKeyPresses(other), 0) << "the name's keys reached the host";
    EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == withManager; }))
        << "the on-screen keyboard stayed";
    tap(XK_space);
    EXPECT_EQ(hostKeyPresses(other), 1) << "the host's key did not reach it after the name";

    // Close closes it.
    const ViewRect close = onScreen(view("button-presets>title-bar.close"), at);
    click(close.centreX(), close.centreY());
    EXPECT_TRUE(idleUntil([&] { return !isOnScreen(manager); })) << "Close left the manager open";
}

// A bank added where its store cannot be written (here the store's folder cannot be made: a file
// has its name) is told in the preset manager's own notice line, red below its title, when Add
// makes it; it stays on the screen while the new bank's name is typed and after Return, as a
// message window would not (the name field takes the keyboard from it).
TEST_F(EditorInput, ABankThatCannotBeStoredIsToldInThePresetManagerAndStaysToldAfterReturn) {
    const std::set<::Window> before = topLevelWindows();
    const ViewRect& opener = view("button:header.button-presets");
    click(opener.centreX(), opener.centreY());
    ViewRect at;
    ASSERT_NE(newWindow(before, at), 0u) << "no preset manager";
    // The pixels of the notice's red in the manager's window.
    auto red = [&] {
        int n = 0;
        for (unsigned long p : picture(at)) {
            const int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
            n += r > 110 && g < 70 && b < 60 ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(red(), 0);
    const std::string folder = s_config.str() + "/user/Marqody/Audio Plug-Ins/Brakkeltron";
    std::filesystem::remove_all(folder);
    apptest::writeFile(folder, "in the way");
    const ViewRect add = onScreen(view("button-presets>c.banks.buttons.add"), at);
    click(add.centreX(), add.centreY());
    EXPECT_TRUE(idleUntil([&] { return red() > 1000; })) << "no notice after Add";
    EXPECT_TRUE(idleUntil([&] { return focus() != parent; })) << "the name field did not take the keyboard";
    idle(30);
    EXPECT_GT(red(), 1000) << "the notice went while the name was typed";
    type({XK_End, XK_2, XK_Return});
    EXPECT_TRUE(idleUntil([&] { return focus() == parent; })) << "the keyboard did not go back to the host";
    idle(30);
    EXPECT_GT(red(), 1000) << "the notice went after Return";
    std::filesystem::remove(folder);
}

// The on-screen keyboard of the key filter presets' new name opens below the name field, leaving it
// visible.
TEST_F(EditorInput, TheOnScreenKeyboardOfANewKeyFilterPresetOpensBelowItsName) {
    const std::set<::Window> before = topLevelWindows();
    const ViewRect& opener = view("button:group-key-filter.button-filter-presets");
    click(opener.centreX(), opener.centreY());
    ViewRect at;
    ASSERT_NE(newWindow(before, at), 0u) << "no key filter presets";
    const std::set<::Window> withPresets = topLevelWindows();
    const ViewRect add = onScreen(view("button-filter-presets>c.presets.buttons.add"), at);
    const ViewRect field = onScreen(view("button-filter-presets>c.presets.buttons.add>field"), at);
    click(add.centreX(), add.centreY());
    EXPECT_TRUE(idleUntil([&] { return focus() != parent; })) << "the name field did not take the keyboard";
    ViewRect keyboard;
    ASSERT_NE(newWindow(withPresets, keyboard), 0u) << "no on-screen keyboard";
    EXPECT_TRUE(field.width >= 1 && field.height >= 1) << "the name field has no room to show the name";
    EXPECT_FALSE(overlap(keyboard, field)) << "the on-screen keyboard covers the name";
    EXPECT_GE(keyboard.y, field.y + field.height) << "the on-screen keyboard is not below the name";
    tap(XK_Escape);
    EXPECT_TRUE(idleUntil([&] { return focus() == parent; })) << "the keyboard stayed with the editor";
}

// The editor low on the screen (its window reaching past the screen's bottom, as a host's window
// may): the on-screen keyboard of a read-out near the bottom has no room below it and opens above,
// leaving the field visible.
class EditorInputAtTheScreensBottom : public EditorInput {
protected:
    // The read-out's bottom edge 30 pixels above the screen's (800 high).
    int hostTop() const override {
        const ViewRect& r = s_layout.at("readout-output-gain");
        return 800 - int(r.y + r.height) - 30;
    }
};

TEST_F(EditorInputAtTheScreensBottom, TheOnScreenKeyboardOpensAboveAFieldWithNoRoomBelowIt) {
    if (!s_layout.count("readout-output-gain.keyboard.r4.ok"))
        GTEST_SKIP() << "the shipped output-gain read-out opens no on-screen keyboard";
    const ViewRect field = onScreen(view("readout-output-gain"), ViewRect{0, double(top), 0, 0});
    const std::set<::Window> before = topLevelWindows();
    doubleClick(field.centreX(), field.centreY());
    EXPECT_TRUE(idleUntil([&] { return focus() != parent; })) << "the edit field did not take the keyboard";
    ViewRect keyboard;
    ASSERT_NE(newWindow(before, keyboard), 0u) << "no on-screen keyboard";
    EXPECT_FALSE(overlap(keyboard, field)) << "the on-screen keyboard covers the field";
    EXPECT_LE(keyboard.y + keyboard.height, field.y) << "the on-screen keyboard is not above the field";
    EXPECT_GE(keyboard.y, 0);
    tap(XK_Escape);
    EXPECT_TRUE(idleUntil([&] { return focus() == parent; })) << "the keyboard stayed with the editor";
}

// One bypass: the editor's Bypass knob is the host's parameter 0 in both directions. The host's
// switch shows in the read-out and is the knob's value (a notch down from it is Off); the knob
// turned up is parameter 0 On, reported to the host inside one edit, and shows as the host's On.
TEST_F(EditorInput, TheBypassKnobAndHostParameterZeroFollowEachOther) {
    const ViewRect& knob = view("knob-bypass");
    const ViewRect& readout = view("readout-bypass");
    ASSERT_EQ(param(kBypass), 0.0f);
    const std::vector<unsigned long> off = steadyPicture(readout);
    effect->setParameter(effect, kBypass, 1.0f);
    EXPECT_TRUE(idleUntil([&] { return picture(readout) != off; })) << "the read-out did not follow the host";
    const std::vector<unsigned long> hostOn = steadyPicture(readout);
    wheel(knob.centreX(), knob.centreY(), -1);
    EXPECT_TRUE(idleUntil([&] { return param(kBypass) == 0.0f; }))
        << "a notch down from the host's On left parameter 0 at " << param(kBypass);
    EXPECT_GT(log.automated[kBypass], 0);
    moveTo(width + 50, height + 50);
    EXPECT_EQ(steadyPicture(readout), off);

    const int reported = log.automated[kBypass];
    drag(knob.centreX(), knob.centreY(), 0, -100);
    EXPECT_TRUE(idleUntil([&] { return param(kBypass) == 1.0f; }))
        << "the knob turned up left parameter 0 Off";
    EXPECT_EQ(shownText(kBypass), "On");
    EXPECT_GT(log.automated[kBypass], reported);
    EXPECT_GT(log.beginEdits, 0);
    EXPECT_EQ(log.beginEdits, log.endEdits);
    moveTo(width + 50, height + 50);
    EXPECT_EQ(steadyPicture(readout), hostOn) << "the knob's On does not show as the host's On";
    effect->setParameter(effect, kBypass, 0.0f);
    EXPECT_TRUE(idleUntil([&] { return picture(readout) == off; }))
        << "the read-out did not follow the host's Off";
}

// The Bypass knob is a switch: a click switches it, and so does a short drag (a few pixels up or
// down), as one wheel notch does; the host hears each as one whole edit of parameter 0.
TEST_F(EditorInput, AClickOrAShortDragSwitchesTheBypassKnob) {
    const ViewRect& knob = view("knob-bypass");
    ASSERT_EQ(param(kBypass), 0.0f);
    size_t mark = log.calls.size();
    click(knob.centreX(), knob.centreY());
    EXPECT_TRUE(idleUntil([&] { return param(kBypass) == 1.0f; })) << "a click left the bypass Off";
    EXPECT_EQ(shownText(kBypass), "On");
    EXPECT_TRUE(wholeEdits(mark, kBypass)) << "the click";
    mark = log.calls.size();
    click(knob.centreX(), knob.centreY());
    EXPECT_TRUE(idleUntil([&] { return param(kBypass) == 0.0f; })) << "a second click left the bypass On";
    EXPECT_TRUE(wholeEdits(mark, kBypass)) << "the second click";

    mark = log.calls.size();
    drag(knob.centreX(), knob.centreY(), 0, -12);
    EXPECT_TRUE(idleUntil([&] { return param(kBypass) == 1.0f; })) << "12 pixels up left the bypass Off";
    EXPECT_TRUE(wholeEdits(mark, kBypass)) << "the drag up";
    drag(knob.centreX(), knob.centreY(), 0, 12);
    EXPECT_TRUE(idleUntil([&] { return param(kBypass) == 0.0f; })) << "12 pixels down left the bypass On";
    EXPECT_EQ(log.beginEdits, log.endEdits);
}

// The mode knob, its wheel, a typed number and the host's positions all span the mode's whole
// range, 0 to 19: past the thirteen modes the read-out and the host say "Reserve" (the value resets
// the modes' settings), and what the host reads stays within 0..1.
TEST_F(EditorInput, TheModeKnobWheelTypedValueAndHostPositionsSpanTheWholeModeRange) {
    const ViewRect& knob = view("knob-mode");
    const ViewRect& readout = view("readout-mode");
    drag(knob.centreX(), knob.centreY(), 0, -150);
    EXPECT_TRUE(idleUntil([&] { return param(kMode) == 1.0f; }))
        << "mode at " << param(kMode) << " after the drag";
    EXPECT_EQ(shownText(kMode), "Reserve");
    EXPECT_GT(log.automated[kMode], 0);
    wheel(knob.centreX(), knob.centreY(), 3);
    EXPECT_EQ(param(kMode), 1.0f);
    wheel(knob.centreX(), knob.centreY(), -1);
    EXPECT_TRUE(idleUntil([&] { return param(kMode) < 1.0f; })) << "a notch down from the top";
    EXPECT_GT(param(kMode), 0.5f);
    if (s_layout.count("readout-mode.edit-on-double-click")) {
        ASSERT_TRUE(typeInto(readout, {XK_1, XK_0}))
            << "the mode field did not take and give back the keyboard";
        EXPECT_TRUE(idleUntil([&] { return param(kMode) == float(10.0 / 19.0); }))
            << "typed 10: mode at " << param(kMode);
        EXPECT_EQ(shownText(kMode), "InvFast");
        ASSERT_TRUE(typeInto(readout, {XK_2, XK_5}));
        EXPECT_TRUE(idleUntil([&] { return param(kMode) == 1.0f; })) << "typed 25: mode at " << param(kMode);
        EXPECT_EQ(shownText(kMode), "Reserve");
    }
    const struct {
        float x;
        const char* text;
    } positions[] = {
        {0.0f, "Default"}, {0.5f, "InvFast"}, {0.65f, "VntGlue"}, {0.66f, "Reserve"}, {1.0f, "Reserve"}};
    for (const auto& c : positions) {
        effect->setParameter(effect, kMode, c.x);
        EXPECT_EQ(shownText(kMode), c.text) << "host position " << c.x;
        EXPECT_EQ(param(kMode), c.x);
    }
}

// Edits that no host parameter carries (a knob of the third channel group, a band of the key
// filter) still tell the host that the plug-in's state changed: it asks to refresh its display,
// which hosts take for a modified project, while the saved state holds the edit. Choosing the group
// to edit changes nothing the project keeps and tells nothing.
TEST_F(EditorInput, AGroupThreeKnobAndAKeyFilterBandTellTheHostThePlugInsStateChanged) {
    ASSERT_TRUE(s_layout.count("group-selector.button-2")) << "the editor offers no third channel group";
    const ViewRect& group3 = view("group-selector.button-2");
    const ViewRect& drive = view("knob-threshold");
    const float drive1 = param(kDrive), drive2 = param(kDrive2);
    const std::vector<char> before = chunk();
    ASSERT_FALSE(before.empty());
    click(group3.centreX(), group3.centreY());
    idle(5);
    EXPECT_EQ(log.updateDisplays, 0) << "choosing the group to edit told the host its state changed";

    drag(drive.centreX(), drive.centreY(), 0, -40);
    EXPECT_TRUE(idleUntil([&] { return log.updateDisplays > 0; }))
        << "the host was not told of the knob's change";
    EXPECT_EQ(param(kDrive), drive1);
    EXPECT_EQ(param(kDrive2), drive2);
    EXPECT_EQ(log.automated[kDrive] + log.automated[kDrive2], 0);
    const std::vector<char> knobChanged = chunk();
    EXPECT_NE(knobChanged, before) << "the saved state does not hold the knob's change";

    ASSERT_TRUE(s_layout.count("key-surface.point")) << "the key filter shows no band to drag";
    const ViewRect& band = view("key-surface.point");
    log.updateDisplays = 0;
    drag(band.centreX(), band.centreY(), 40, -24);
    EXPECT_TRUE(idleUntil([&] { return log.updateDisplays > 0; }))
        << "the host was not told of the band's change";
    EXPECT_NE(chunk(), knobChanged) << "the saved state does not hold the band's change";
}

// The editor's window in the host's window carries the plug-in's name (the host's effect name) as
// its title, where window managers and hosts read it: WM_NAME and, in UTF-8, _NET_WM_NAME.
TEST_F(EditorInput, TheEditorsWindowIsTitledWithThePlugInsName) {
    char effectName[kVstMaxEffectNameLen + 8] = {};
    ASSERT_EQ(call(effGetEffectName, effectName), 1);
    ASSERT_NE(effectName[0], 0);
    ::Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    host.x->XSync(host.dpy, False);
    ASSERT_TRUE(XQueryTree(host.dpy, parent, &root, &up, &children, &count));
    ASSERT_GE(count, 1u) << "no editor window in the host's window";
    const ::Window editor = children[0];
    XFree(children);
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(host.dpy, editor, &name)) << "no WM_NAME";
    EXPECT_STREQ(name, effectName);
    XFree(name);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(host.dpy, editor, XInternAtom(host.dpy, "_NET_WM_NAME", False), 0, 64, False,
                                 XInternAtom(host.dpy, "UTF8_STRING", False), &type, &format, &items, &after,
                                 &data),
              Success);
    ASSERT_NE(data, nullptr) << "no _NET_WM_NAME";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), items), effectName);
    XFree(data);
}

// A drag on a knob of a host parameter reaches the host as automation alone: no request to refresh
// beside it. A drag on a knob the host does not see (the third channel group's Drive) asks the host
// to refresh, at most once per idle call.
TEST_F(EditorInput, AKnobDragAsksTheHostToRefreshOnlyWhereNoAutomationTellsItAndOncePerIdleCall) {
    ASSERT_TRUE(s_layout.count("group-selector.button-2")) << "the editor offers no third channel group";
    const ViewRect& drive = view("knob-threshold");
    const float before = param(kDrive);
    log = HostLog{};
    drag(drive.centreX(), drive.centreY(), 0, -40);
    EXPECT_TRUE(idleUntil([&] { return param(kDrive) != before; })) << "the drag left the drive alone";
    idle(5);
    EXPECT_GT(log.automated[kDrive], 0);
    EXPECT_EQ(log.updateDisplays, 0) << log.automated[kDrive] << " values told, and as many refreshes";

    const ViewRect& group3 = view("group-selector.button-2");
    click(group3.centreX(), group3.centreY());
    idle(5);
    log = HostLog{};
    const int idlesBefore = idles;
    drag(drive.centreX(), drive.centreY(), 0, -40);
    EXPECT_TRUE(idleUntil([&] { return log.updateDisplays > 0; })) << "the host was not told of the change";
    idle(5);
    EXPECT_EQ(log.automated[kDrive] + log.automated[kDrive2], 0);
    EXPECT_LE(log.updateDisplays, idles - idlesBefore);
}

// Routing presets chosen with real clicks in the routing window's preset menu (a right click on its
// "Presets..." button) name each channel group and each input by itself: the state the host saves
// holds one name per group and per input, as a fresh instance that takes it reads them, and a step
// of the key filter taken after it is listed in History with the first group's name alone. The
// host's program "MidSide" names the group tabs one by one. What the editor shows is read on its
// twin on the headless screen, which is worked the same way and shows the same pictures.
TEST_F(EditorInput, RoutingPresetsFromTheMenuAndTheMidSideProgramNameEachGroupAndInput) {
    editortwin::Twin twin;
    ASSERT_EQ(twin.open(kScreenWidth, kScreenHeight), "");
    const Both main = mainWindowOf(twin);
    mqd::CView* settingsButton = twin.view("button-settings");
    mqd::CView* filterPresets = twin.view("quick-filter-presets");
    mqd::CView* history = twin.view("button-select");
    ASSERT_NE(settingsButton, nullptr);
    ASSERT_NE(filterPresets, nullptr);
    ASSERT_NE(history, nullptr);

    const std::vector<std::string> groups = {"1", "2", "3", "4", "5", "6", "7", "8"};
    std::vector<std::string> inputs = {"L", "R"};
    for (int i = 3; i <= 16; i++)
        inputs.push_back("IN" + std::to_string(i));
    auto with = [](std::vector<std::string> names, const std::vector<std::string>& first) {
        std::copy(first.begin(), first.end(), names.begin());
        return names;
    };
    const struct {
        const char* preset;
        std::vector<std::string> groups, inputs;
        int filterPreset; // the row of the key filter preset chosen after it
    } cases[] = {
        {"Mid/Side", with(groups, {"Mid", "Side"}), inputs, 1},
        {"5.1 Surround", with(groups, {"Front", "Centre", "LFE", "Surround"}),
         with(inputs, {"L", "R", "C", "LFE", "Ls", "Rs"}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        // Settings, its "Routing..." and a right click on the routing window's "Presets...".
        const std::set<::Window> before = topLevelWindows();
        const Both settings = openBoth(twin, main, settingsButton);
        ASSERT_TRUE(settings.twin != nullptr && settings.x.width > 0) << "no settings window";
        const Both routing =
            openBoth(twin, settings, editortwin::Twin::at(settings.twin, "rows.windows.routing"));
        ASSERT_TRUE(routing.twin != nullptr && routing.x.width > 0) << "no routing window";
        const std::set<::Window> withRouting = topLevelWindows();
        const Both menu =
            openBoth(twin, routing, editortwin::Twin::at(routing.twin, "c.buttons.presets"), Button3);
        ASSERT_TRUE(menu.twin != nullptr && menu.x.width > 0) << "the right click opened no menu";
        const std::vector<std::string> rows = editortwin::Twin::rows(menu.twin);
        const auto row = std::find(rows.begin(), rows.end(), c.preset);
        ASSERT_NE(row, rows.end()) << "the menu does not list the preset";
        clickRowBoth(twin, menu, int(row - rows.begin()));
        EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == withRouting; })) << "the menu stayed open";
        // The two windows closed again (they lie over the key filter and History).
        clickBoth(twin, routing,
                  editortwin::Twin::inWindow(editortwin::Twin::at(routing.twin, "title-bar.close")));
        clickBoth(twin, main, editortwin::Twin::inWindow(settingsButton));
        EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; })) << "a window stayed open";

        editortwin::Twin::Restored saved(chunk());
        ASSERT_EQ(saved.error, "");
        EXPECT_EQ(saved.texts("plugin.modMain.io-params.group-names"), c.groups);
        EXPECT_EQ(saved.texts("plugin.modMain.io-params.in-channel-names"), c.inputs);

        // A key filter preset for the edited group, the first: History names the step after it.
        const Both filters = openBoth(twin, main, filterPresets);
        ASSERT_TRUE(filters.twin != nullptr && filters.x.width > 0) << "the key filter's box opened no list";
        clickRowBoth(twin, filters, c.filterPreset);
        EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; })) << "the list stayed open";
        const Both steps = openBoth(twin, main, history);
        ASSERT_TRUE(steps.twin != nullptr && steps.x.width > 0) << "History opened no list";
        const std::vector<std::string> labels = editortwin::Twin::rows(steps.twin);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.back(), "Filter preset activate (" + c.groups[0] + ")");
        EXPECT_EQ(samePicture(twin, steps, {0, 0, steps.x.width, steps.x.height}, "history"), "");
        tap(XK_Escape);
        twin.escape();
        EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; })) << "History stayed open";
    }

    // The host's program "MidSide": its group tabs read the groups' names one by one.
    VstIntPtr midSide = -1;
    for (VstInt32 p = 0; p < effect->numPrograms && midSide < 0; p++) {
        char name[kVstMaxProgNameLen + 8] = {};
        call(effGetProgramNameIndexed, name, p);
        if (std::string(name) == "MidSide") midSide = p;
    }
    ASSERT_GE(midSide, 0) << "no program MidSide";
    setProgramOnBoth(twin, midSide);
    pointerAwayOnBoth(twin);
    auto* tabs = dynamic_cast<mqd::CSelector*>(twin.view("group-selector"));
    ASSERT_NE(tabs, nullptr);
    std::vector<std::string> titles;
    for (int32_t b = 0; b < tabs->buttonCount(); b++)
        titles.push_back(editortwin::Twin::text(tabs->buttonAt(b)));
    ASSERT_GE(titles.size(), 2u);
    EXPECT_EQ(titles[0], "Mid");
    EXPECT_EQ(titles[1], "Side");
    EXPECT_EQ(samePicture(twin, main, editortwin::Twin::inWindow(twin.view("group-row")), "group-tabs"), "");
}

// The key filter's preset box in its caption, worked with real clicks: its list holds the seven
// shipped presets, "Off" first; "De-Ess" sets the key filter's bands, which the state the host saves
// holds, and the box reads "De-Ess"; a real drag of a band makes it read "User", and "Off" again
// turns every band off and reads "Off". The box's texts and the list's rows are read on the
// editor's twin, worked the same way and showing the same pictures.
TEST_F(EditorInput, TheKeyFilterPresetBoxChoosesAShippedPresetAndNamesTheFilterInEffect) {
    editortwin::Twin twin;
    ASSERT_EQ(twin.open(kScreenWidth, kScreenHeight), "");
    const Both main = mainWindowOf(twin);
    mqd::CView* box = twin.view("quick-filter-presets");
    ASSERT_NE(box, nullptr) << "the key filter's caption holds no preset box";
    auto* surface = dynamic_cast<mqd::CControlSurfaceBase*>(twin.view("key-surface"));
    ASSERT_NE(surface, nullptr);
    const ViewRect boxRect = editortwin::Twin::inWindow(box);
    const char* const filter = "plugin.modMain.modBrakkeltron.filter-params.";
    auto saved = [&](const char* name, std::vector<double>& out) {
        editortwin::Twin::Restored state(chunk());
        ASSERT_EQ(state.error, "");
        out = state.values((std::string(filter) + name).c_str());
    };
    EXPECT_EQ(editortwin::Twin::text(box), "Off");

    Both list = openBoth(twin, main, box);
    ASSERT_TRUE(list.twin != nullptr && list.x.width > 0) << "the box opened no list";
    EXPECT_EQ(editortwin::Twin::rows(list.twin),
              (std::vector<std::string>{"Off", "De-Ess", "Low Cut", "Bass Focus", "Presence", "Kick Focus",
                                        "Tilt"}));
    EXPECT_EQ(samePicture(twin, list, {0, 0, list.x.width, list.x.height}, "filter-presets"), "");

    // "De-Ess": its sibilance bands, the first two on, are the host's state.
    clickRowBoth(twin, list, 1);
    std::vector<double> freqs, gains, modes;
    ASSERT_NO_FATAL_FAILURE(saved("sc-freq", freqs));
    ASSERT_NO_FATAL_FAILURE(saved("sc-gain", gains));
    ASSERT_NO_FATAL_FAILURE(saved("sc-mode", modes));
    EXPECT_EQ(freqs, (std::vector<double>{4000, 7000, 3000}));
    ASSERT_EQ(gains.size(), 3u);
    EXPECT_NEAR(gains[1], std::pow(10.0, 12.0 / 20.0), 1e-6) << "the second band's +12 dB";
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_TRUE(modes[0] != 0.0 && modes[1] != 0.0 && modes[2] == 0.0);
    pointerAwayOnBoth(twin);
    EXPECT_EQ(editortwin::Twin::text(box), "De-Ess");
    EXPECT_EQ(samePicture(twin, main, boxRect, "filter-box-de-ess"), "");

    // A band dragged down with the pointer: the key filter is the user's own.
    ASSERT_GE(surface->drawnPoints.count(), 2);
    const mqd::CDrawnPoint& band = *surface->drawnPoints[1];
    const ViewRect s = editortwin::Twin::inWindow(surface);
    const mqd::CAreaRect& t = surface->area->totalRect;
    const int bx = int(t.x + band.hitX + band.hitWidth / 2), by = int(t.y + band.hitY + band.hitHeight / 2);
    ASSERT_TRUE(bx > s.x && bx < s.x + s.width && by > s.y && by < s.y + s.height);
    drag(bx, top + by, 0, 24);
    twin.drag(bx, by, 0, 24);
    std::vector<double> draggedFreqs, draggedGains;
    ASSERT_NO_FATAL_FAILURE(saved("sc-freq", draggedFreqs));
    ASSERT_NO_FATAL_FAILURE(saved("sc-gain", draggedGains));
    EXPECT_TRUE(draggedFreqs != freqs || draggedGains != gains) << "the drag moved no band";
    pointerAwayOnBoth(twin);
    EXPECT_EQ(editortwin::Twin::text(box), "User");
    EXPECT_EQ(samePicture(twin, main, boxRect, "filter-box-user"), "");

    // "Off": every band off.
    list = openBoth(twin, main, box);
    ASSERT_TRUE(list.twin != nullptr && list.x.width > 0) << "the box opened no list the second time";
    clickRowBoth(twin, list, 0);
    ASSERT_NO_FATAL_FAILURE(saved("sc-mode", modes));
    EXPECT_EQ(modes, (std::vector<double>{0, 0, 0}));
    pointerAwayOnBoth(twin);
    EXPECT_EQ(editortwin::Twin::text(box), "Off");
    EXPECT_EQ(samePicture(twin, main, boxRect, "filter-box-off"), "");
}

// The scale labels of the Mode, Attack and Oversampling knobs at the UI scale of 100 %, shown while
// the pointer rests over the knob (real pointer motion): the window's pixels around the knob equal
// the golden pictures the headless main window gives (tests/ui/golden/knob-labels-*.png), and no
// label covers a title, as the headless layout places them.
TEST_F(EditorInput, TheScaleLabelsOfAHoveredKnobStandAsTheGoldenPicturesShowClearOfTheTitles) {
    std::vector<std::pair<std::string, ViewRect>> titles;
    for (const auto& [key, rect] : s_layout)
        if (key.rfind("caption:", 0) == 0) titles.push_back({key.substr(8), rect});
    ASSERT_GE(titles.size(), 9u);
    for (const char* name : {"mode", "attack", "oversampling"}) {
        SCOPED_TRACE(name);
        const std::string knob = std::string("knob-") + name;
        const ViewRect& centre = view((knob + ".centre").c_str());
        const int cx = int(centre.x), cy = int(centre.y);
        moveTo(cx, cy);
        const ViewRect around{double(cx - 60), double(cy - 56), 120, 112};
        const std::string golden = MQD_UI_GOLDEN "/knob-labels-" + std::string(name) + ".png";
        std::vector<uint8_t> expected;
        int gw = 0, gh = 0;
        ASSERT_TRUE(mqdpng::readPng(golden, expected, gw, gh)) << golden;
        // The labels fade in: some host idle calls for them to show in full.
        for (int tries = 0; tries < 40 && rgbOnScreen(around) != expected; tries++)
            idle(2);
        EXPECT_EQ(goldentest::compare(rgbOnScreen(around), 120, 112, golden,
                                      "e2e-golden/knob-labels-" + std::string(name) + "-x11.png"),
                  "");
        int shown = 0;
        for (const auto& [key, label] : s_layout) {
            if (key.rfind(knob + ".label-", 0) != 0) continue;
            shown++;
            for (const auto& [title, at] : titles)
                EXPECT_FALSE(overlap(label, at)) << key << " covers the title " << title;
        }
        EXPECT_GE(shown, 2) << "labels shown around the knob";
        moveTo(width + 50, height + 50);
        idle(10);
    }
}

// The lists the header's buttons open, and the preset manager's list: the places of their rows come
// from the same headless reading of the shipped tree (the history's rows lie where the quick preset
// list's do: one popup list template, one font).
class EditorLists : public EditorInput {
protected:
    static void SetUpTestSuite() {
        EditorInput::SetUpTestSuite();
        s_listsError = editorlayout::read(
            {"knob-output-gain", "button-select", "quick-presets", "button-presets", "button-filter-presets"},
            s_lists);
    }
    void SetUp() override {
        ASSERT_EQ(s_listsError, "");
        EditorInput::SetUp();
    }
    const ViewRect& at(const std::string& name) {
        static const ViewRect none;
        auto it = s_lists.find(name);
        EXPECT_NE(it, s_lists.end()) << name;
        return it != s_lists.end() ? it->second : none;
    }
    std::string display(int index) {
        char text[64] = {};
        call(effGetParamDisplay, text, index);
        return text;
    }
    // The height of a popup list of `rows` rows, from the quick preset list's thirteen.
    double popupHeight(int rows) {
        const double row = at("quick-presets.popup-row-1").y - at("quick-presets.popup-row-0").y;
        return at("quick-presets.popup").height - (13 - rows) * row;
    }
    // The middle of row `row` of a popup list whose window lies at `popup`.
    void clickPopupRow(const ViewRect& popup, int row) {
        const ViewRect& first = at("quick-presets.popup-row-0");
        const double height = at("quick-presets.popup-row-1").y - first.y;
        click(int(popup.x + popup.width / 2), int(popup.y + first.y + row * height + first.height / 2));
    }
    VstIntPtr program() { return call(effGetProgram); }

    static inline std::map<std::string, ViewRect> s_lists;
    static inline std::string s_listsError;
};

TEST_F(EditorLists, HistoryListsTheStepsAndAClickOnAStepGoesBackToIt) {
    const ViewRect& knob = at("knob-output-gain");
    // Three edits of the gain: three steps after the history's start.
    std::vector<float> values;
    for (int dy : {-40, -40, 60}) {
        const float before = param(kOutputGain);
        drag(knob.centreX(), knob.centreY(), 0, dy);
        ASSERT_TRUE(idleUntil([&] { return param(kOutputGain) != before; })) << "the drag changed nothing";
        values.push_back(param(kOutputGain));
    }
    const std::vector<char> stateAfter = chunk();

    // History lists the start and the three steps, the last one chosen.
    const std::set<::Window> before = topLevelWindows();
    const ViewRect& history = at("button-select");
    click(history.centreX(), history.centreY());
    ViewRect popup;
    ASSERT_NE(newWindow(before, popup), 0u) << "History opened no list";
    EXPECT_NEAR(popup.height, popupHeight(4), 1.0) << "not four rows";

    // A click on the first step goes back to it: the host reads the gain of that step, and the
    // saved state changes with it; the list closes.
    clickPopupRow(popup, 1);
    EXPECT_TRUE(idleUntil([&] { return param(kOutputGain) == values[0]; }))
        << "gain " << param(kOutputGain) << ", the first step's " << values[0];
    EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; })) << "the list stayed open";
    EXPECT_NE(chunk(), stateAfter);

    // Opened again, the last step is a click away: the gain of the third edit comes back.
    click(history.centreX(), history.centreY());
    ASSERT_NE(newWindow(before, popup), 0u) << "History opened no list the second time";
    clickPopupRow(popup, 3);
    EXPECT_TRUE(idleUntil([&] { return param(kOutputGain) == values[2]; }))
        << "gain " << param(kOutputGain) << ", the third step's " << values[2];
    EXPECT_EQ(chunk(), stateAfter);
}

TEST_F(EditorLists, TheQuickPresetBoxListsTheModesAndAChosenModeReachesTheHost) {
    const int mode = hostIndex("Mode");
    ASSERT_GE(mode, 0);
    const std::set<::Window> before = topLevelWindows();
    const ViewRect& box = at("quick-presets");
    click(box.centreX(), box.centreY());
    ViewRect popup;
    ASSERT_NE(newWindow(before, popup), 0u) << "the quick preset box opened no list";
    // The thirteen modes, as the shipped tree lists them headless.
    EXPECT_NEAR(popup.height, at("quick-presets.popup").height, 1.0);
    EXPECT_NEAR(popup.width, at("quick-presets.popup").width, 1.0);
    EXPECT_TRUE(at("quick-presets.popup-row-12").height > 0);

    // The third row, "Crisp Hard F", is the mode the host then shows by its short name.
    clickPopupRow(popup, 2);
    EXPECT_TRUE(idleUntil([&] { return display(mode) == "CrHrdF"; })) << "the host shows " << display(mode);
    EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; })) << "the list stayed open";
}

// Undo, redo, a jump in the history, A/B and a program chosen in the preset manager change the
// host's parameters as a knob does: each value the host hears comes inside a begin and an end of
// its parameter's edit, as hosts recording automation in touch mode need.
TEST_F(EditorLists, UndoRedoHistoryABAndAProgramReachTheHostAsWholeEdits) {
    auto button = [&](const std::string& path) -> const ViewRect& {
        return view(("button:" + path).c_str());
    };
    auto clickOn = [&](const ViewRect& r) { click(r.centreX(), r.centreY()); };
    const ViewRect& readout = view("readout-output-gain");
    const float start = param(kOutputGain);
    wheel(readout.centreX(), readout.centreY(), 1);
    ASSERT_TRUE(idleUntil([&] { return param(kOutputGain) > start; })) << "the wheel left the gain alone";
    const float stepped = param(kOutputGain);
    EXPECT_TRUE(wholeEdits(0, kOutputGain)) << "the wheel";

    size_t mark = log.calls.size();
    clickOn(button("header.history.button-undo"));
    EXPECT_TRUE(idleUntil([&] { return param(kOutputGain) == start; }))
        << "undo: gain " << param(kOutputGain);
    EXPECT_TRUE(wholeEdits(mark, kOutputGain)) << "undo";

    mark = log.calls.size();
    clickOn(button("header.history.button-redo"));
    EXPECT_TRUE(idleUntil([&] { return param(kOutputGain) == stepped; }))
        << "redo: gain " << param(kOutputGain);
    EXPECT_TRUE(wholeEdits(mark, kOutputGain)) << "redo";

    // The history's first row is the start, before the wheel's step.
    const std::set<::Window> before = topLevelWindows();
    mark = log.calls.size();
    const ViewRect& history = at("button-select");
    click(history.centreX(), history.centreY());
    ViewRect popup;
    ASSERT_NE(newWindow(before, popup), 0u) << "History opened no list";
    clickPopupRow(popup, 0);
    EXPECT_TRUE(idleUntil([&] { return param(kOutputGain) == start; }))
        << "history: gain " << param(kOutputGain);
    EXPECT_TRUE(wholeEdits(mark, kOutputGain)) << "the history's jump";
    EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; })) << "the list stayed open";

    // A/B: the other slot holds the gain the host set before the copy.
    clickOn(button("header.button-copy"));
    effect->setParameter(effect, kOutputGain, 0.75f);
    idle(2);
    mark = log.calls.size();
    clickOn(button("header.button-ab"));
    EXPECT_TRUE(idleUntil([&] { return param(kOutputGain) == start; })) << "A/B: gain " << param(kOutputGain);
    EXPECT_TRUE(wholeEdits(mark, kOutputGain)) << "A/B";

    // The preset manager's second program, activated: the host's program and parameters change.
    const ViewRect& manager = at("button-presets");
    click(manager.centreX(), manager.centreY());
    ViewRect window;
    ASSERT_NE(newWindow(before, window), 0u) << "no preset manager";
    const ViewRect& list = at("button-presets.presets");
    const ViewRect& first = at("button-presets.presets.row-0");
    const ViewRect& bar = at("button-presets.presets.bar");
    const ViewRect& activate = at("button-presets.presets.activate");
    click(int(window.x + list.x + (list.width - bar.width) / 2),
          int(window.y + first.y + first.height + first.height / 2));
    mark = log.calls.size();
    click(int(window.x + activate.centreX()), int(window.y + activate.centreY()));
    EXPECT_TRUE(idleUntil([&] { return program() == 1; })) << "program " << program();
    EXPECT_TRUE(wholeEdits(mark, -1)) << "the program";
}

// The preset manager's list of the host's programs holds all eighteen; the last ones are reached by
// the keys, the wheel and the scroll bar, and "Activate" makes the chosen one the host's program.
TEST_F(EditorLists, EveryFactoryProgramIsReachableInThePresetManagerByKeysWheelAndScroller) {
    ASSERT_EQ(effect->numPrograms, 18);
    ASSERT_TRUE(s_lists.count("button-presets.presets.row-17")) << "the list holds fewer than 18 rows";
    const ViewRect& list = at("button-presets.presets");
    const ViewRect& first = at("button-presets.presets.row-0");
    const ViewRect& bar = at("button-presets.presets.bar");
    const ViewRect& activate = at("button-presets.presets.activate");
    ASSERT_GT(at("button-presets.presets.row-17").y + first.height, list.y + list.height)
        << "the last program is in view without scrolling";
    const std::set<::Window> before = topLevelWindows();
    const ViewRect& button = at("button-presets");
    click(button.centreX(), button.centreY());
    ViewRect manager;
    const ::Window managerWindow = newWindow(before, manager);
    ASSERT_NE(managerWindow, 0u) << "no preset manager";
    const int listX = int(manager.x + list.x + (list.width - bar.width) / 2);
    const int topRowY = int(manager.y + first.y + first.height / 2);
    // The last row of the list scrolled to its end sits above the list's bottom border (4 pixels).
    const int lastRowY = int(manager.y + list.y + list.height - 4 - first.height / 2);
    auto activateChosen = [&] {
        click(int(manager.x + activate.centreX()), int(manager.y + activate.centreY()));
    };

    // Keys: a click on the second program (a click on the chosen one would rename it) makes the
    // list the one that keys move, once its window has the keyboard: the click takes none, and a
    // window manager gives it to a window the user clicks (here the test, as the server has no
    // window manager). Home goes to the first, Down 17 times from there reaches the last.
    click(listX, topRowY + int(first.height));
    EXPECT_EQ(focus(), parent) << "the click took the keyboard";
    host.x->XSetInputFocus(host.dpy, managerWindow, RevertToParent, CurrentTime);
    host.x->XSync(host.dpy, False);
    idle(2);
    type({XK_Home});
    type(std::vector<KeySym>(17, XK_Down));
    activateChosen();
    EXPECT_TRUE(idleUntil([&] { return program() == 17; })) << "program " << program() << " after Down x 17";

    // The wheel: up to the top, where the list's bottom row is an earlier program; down to the
    // end, where it is the last.
    call(effSetProgram, nullptr, 0);
    wheel(listX, topRowY, 20);
    click(listX, lastRowY);
    activateChosen();
    EXPECT_TRUE(idleUntil([&] { return program() != 0; }));
    EXPECT_LT(program(), 17) << "the wheel up left the list at its end";
    wheel(listX, topRowY, -20);
    click(listX, lastRowY);
    activateChosen();
    EXPECT_TRUE(idleUntil([&] { return program() == 17; })) << "program " << program() << " after the wheel";

    // The scroll bar: from the top (the wheel up, the second program chosen), its thumb dragged to
    // the bottom shows the end.
    call(effSetProgram, nullptr, 0);
    wheel(listX, topRowY, 20);
    click(listX, topRowY + int(first.height));
    drag(int(manager.x + bar.centreX()), int(manager.y + bar.y + 8), 0, int(bar.height));
    click(listX, lastRowY);
    activateChosen();
    EXPECT_TRUE(idleUntil([&] { return program() == 17; }))
        << "program " << program() << " after the scroll bar";
}

// The preset manager and the key filter's presets window take no keys for a click: with the host's
// window holding the keyboard, a click and a drag on their lists leave it there; a double-click
// that opens a name field lets the field have the keys while it is typed, and Return gives them
// back; Escapes after that leave them with the host, whose keys still reach it.
TEST_F(EditorLists, AClickInThePresetWindowsTakesNoKeysAndTheirFieldsGiveThemBack) {
    for (const std::string opener : {"button-presets", "button-filter-presets"}) {
        SCOPED_TRACE(opener);
        host.x->XSetInputFocus(host.dpy, parent, RevertToParent, CurrentTime);
        host.x->XSync(host.dpy, False);
        const std::set<::Window> before = topLevelWindows();
        const ViewRect& button = at(opener);
        click(button.centreX(), button.centreY());
        ViewRect window;
        ASSERT_NE(newWindow(before, window), 0u) << "no window opened";
        EXPECT_EQ(focus(), parent) << "the window took the keyboard when it opened";
        const ViewRect list = onScreen(at(opener + ".presets"), window);
        const bool hasRows = s_lists.count(opener + ".presets.row-1") > 0;
        const ViewRect row = hasRows ? onScreen(at(opener + ".presets.row-1"), window) : list;
        const int x = int(list.x + list.width / 3);
        const int y = hasRows ? row.centreY() : int(list.y + 10);

        click(x, y);
        EXPECT_EQ(focus(), parent) << "a click on the list took the keyboard";
        drag(x, y, 0, 20);
        EXPECT_EQ(focus(), parent) << "a drag on the list took the keyboard";

        // A double-click: a field may open on the row; its keys, then Return.
        doubleClick(x, y);
        type({XK_1, XK_2, XK_Return});
        EXPECT_TRUE(idleUntil([&] { return focus() == parent; })) << "the keyboard stayed with the window";
        tap(XK_Escape);
        tap(XK_Escape);
        idle(5);
        EXPECT_EQ(focus(), parent) << "the keyboard left the host's window after two Escapes";
        drainHostEvents();
        tap(XK_space);
        EXPECT_EQ(hostKeyPresses(), 1) << "the host's key did not reach it";

        // The window closes with a second click on its button.
        click(button.centreX(), button.centreY());
        EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; })) << "the window stayed open";
        EXPECT_EQ(focus(), parent);
    }
}

// The editor and the file dialog used, then the library unloaded: nothing it made is left in the
// host's process (LeakSanitizer sees every block that only the library's statics knew). The file
// chooser is a script standing in for zenity; it answers with a bank file that does not exist,
// which the preset manager reports in its message window.
TEST_F(EditorInput, AfterTheEditorAndTheFileDialogNothingOfTheLibraryIsLeftInMemory) {
#if !MQD_ASAN
    GTEST_SKIP() << "LeakSanitizer is not in this build";
#else
    helpertest::ScratchDir scratch;
    scratch.script("zenity", "echo " + scratch.path + "/none.cbf");
    const std::string path = putFirstOnPath(scratch.path);
    std::set<::Window> withManager;
    ASSERT_NO_FATAL_FAILURE(loadFromThePresetManager(&withManager));
    // The chooser runs and ends; the manager tries the file and opens its message window.
    int mx = 0, my = 0;
    bool reported = false;
    for (int tries = 0; tries < 10 && !reported; tries++)
        reported = newWindowAt(withManager, mx, my);
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(reported) << "no message window after the chooser's answer";

    call(effEditClose);
    call(effClose);
    effect = nullptr;
    ASSERT_EQ(dlclose(library), 0);
    library = nullptr;
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the unloaded library left memory behind (see above)";
#endif
}

// A host that ends with exit() without unloading the library, as many hosts do, after the editor
// and a file chooser that the user cancelled: the library's shut-down at the exit meets none of
// its objects already destroyed (the helper list, made after the first start, was freed twice).
// The test runs its own case again in a child process, which plays that host; its exit status
// and the sanitizers' silence tell.
TEST_F(EditorInput, AHostThatExitsWithoutUnloadingAfterTheFileChooserEndsCleanly) {
    if (std::getenv("MQD_TEST_HOST_EXITS") == nullptr) {
        // This process's editor goes before the child's comes on the same screen.
        call(effEditClose);
        call(effClose);
        effect = nullptr;
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter =
            std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("MQD_TEST_HOST_EXITS", "1", 1);
            ::setenv("ASAN_OPTIONS", "halt_on_error=1:detect_leaks=0", 1);
            ::execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the host's exit was not clean (see the child's output above)";
        return;
    }
    // The child: the chooser is a script standing in for zenity that leaves a mark and answers as
    // a cancelled chooser does (no file, status 1).
    helpertest::ScratchDir scratch;
    const std::string mark = scratch.path + "/asked";
    scratch.script("zenity", "touch " + mark + "\nexit 1");
    const std::string path = putFirstOnPath(scratch.path);
    ASSERT_NO_FATAL_FAILURE(loadFromThePresetManager());
    ASSERT_TRUE(idleUntil([&] { return ::access(mark.c_str(), F_OK) == 0; })) << "the chooser did not start";
    // The editor sees the chooser's end at its next polls.
    idle(10);
    ::setenv("PATH", path.c_str(), 1);
    call(effEditClose);
    call(effClose);
    effect = nullptr;
    std::fflush(nullptr);
    std::exit(0);
}

} // namespace
