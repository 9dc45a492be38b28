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

    VstIntPtr call(VstInt32 opcode, void* ptr = nullptr, VstInt32 index = 0) {
        const auto start = std::chrono::steady_clock::now();
        const VstIntPtr answer = effect->dispatcher(effect, opcode, index, 0, ptr, 0.0f);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "opcode " << opcode;
        return answer;
    }
    // Idle calls at a host's pace: the editor reads its window-system events in them.
    void idle(int calls) {
        for (int i = 0; i < calls; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            call(effEditIdle);
        }
    }
    // Idles until `done` holds (at most two seconds); whether it came.
    bool idleUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 100; i++) {
            if (done()) return true;
            idle(1);
        }
        return done();
    }

    const ViewRect& view(const char* leaf) { return s_layout.at(leaf); }
    void moveTo(int x, int y) {
        host.move(x, y);
        idle(1);
    }
    // Presses of separate gestures lie further apart than a double click (the editor's 500 ms).
    void press(unsigned button) {
        const auto next = lastPress + std::chrono::milliseconds(600);
        while (std::chrono::steady_clock::now() < next)
            idle(1);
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
    // Two clicks close together (the server's time stamps are what the editor compares).
    void doubleClick(int x, int y) {
        moveTo(x, y);
        press(Button1);
        host.button(Button1, false);
        host.button(Button1, true);
        host.button(Button1, false);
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

// The lists the header's buttons open, and the preset manager's list: the places of their rows come
// from the same headless reading of the shipped tree (the history's rows lie where the quick preset
// list's do: one popup list template, one font).
class EditorLists : public EditorInput {
protected:
    static void SetUpTestSuite() {
        EditorInput::SetUpTestSuite();
        s_listsError = editorlayout::read({"knob-output-gain", "button-select", "quick-presets", "button-presets"},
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
    // The host's index of the parameter it knows by that name, -1 when none.
    int hostIndex(const char* name) {
        for (VstInt32 i = 0; i < effect->numParams; i++) {
            char text[64] = {};
            call(effGetParamName, text, i);
            if (std::string(text) == name) return i;
        }
        return -1;
    }
    std::string display(int index) {
        char text[64] = {};
        call(effGetParamDisplay, text, index);
        return text;
    }
    // Waits for a new top-level window and gives its place and size on the screen.
    bool newWindow(const std::set<::Window>& before, ViewRect& r) {
        int x = 0, y = 0;
        if (!newWindowAt(before, x, y)) return false;
        for (::Window w : topLevelWindows())
            if (!before.count(w)) {
                XWindowAttributes a{};
                host.x->XGetWindowAttributes(host.dpy, w, &a);
                r = {double(x), double(y), double(a.width), double(a.height)};
                return true;
            }
        return false;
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
    ASSERT_TRUE(newWindow(before, popup)) << "History opened no list";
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
    ASSERT_TRUE(newWindow(before, popup)) << "History opened no list the second time";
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
    ASSERT_TRUE(newWindow(before, popup)) << "the quick preset box opened no list";
    // The thirteen modes, as the shipped tree lists them headless.
    EXPECT_NEAR(popup.height, at("quick-presets.popup").height, 1.0);
    EXPECT_NEAR(popup.width, at("quick-presets.popup").width, 1.0);
    EXPECT_TRUE(at("quick-presets.popup-row-12").height > 0);

    // The third row, "Crisp Hard F", is the mode the host then shows by its short name.
    clickPopupRow(popup, 2);
    EXPECT_TRUE(idleUntil([&] { return display(mode) == "CrHrdF"; })) << "the host shows " << display(mode);
    EXPECT_TRUE(idleUntil([&] { return topLevelWindows() == before; })) << "the list stayed open";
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
    ASSERT_TRUE(newWindow(before, manager)) << "no preset manager";
    const int listX = int(manager.x + list.x + (list.width - bar.width) / 2);
    const int topRowY = int(manager.y + first.y + first.height / 2);
    // The last row of the list scrolled to its end sits above the list's bottom border (4 pixels).
    const int lastRowY = int(manager.y + list.y + list.height - 4 - first.height / 2);
    auto activateChosen = [&] { click(int(manager.x + activate.centreX()), int(manager.y + activate.centreY())); };

    // Keys: a click on the second program (a click on the chosen one would rename it) gives the
    // list the keys; Home goes to the first, Down 17 times from there reaches the last.
    click(listX, topRowY + int(first.height));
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
    EXPECT_TRUE(idleUntil([&] { return program() == 17; })) << "program " << program() << " after the scroll bar";
}

} // namespace
