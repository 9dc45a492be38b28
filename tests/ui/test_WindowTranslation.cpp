// Window messages into named events, on the headless screen: each injected input gives exactly
// its named event with integer attributes; keys map to the editor's key codes (the Ctrl rule,
// special keys); focus towards a helper window raises nothing; the procedure keeps the caller's
// floating-point control word.
#include "Platform/HeadlessScreen.h"
#include "UI/Windows/CWindowProc.h"
#include "WindowTestSupport.h"

#include <functional>

namespace test_WindowTranslation {

using namespace wintest;
using namespace mqd::platform;

namespace {

// Feeds input to a 200 x 100 child window inside a foreign window placed at (100, 200) and
// compares what reaches received() with the expected events. A test injects moves, buttons, keys,
// activations or exposes, then calls take(), which pumps and empties that shared list. Pointer
// positions are screen coordinates, so (110, 230) lies inside the window and (5, 5) outside it,
// while expose rectangles are relative to the window. Input state such as modifiers, held buttons
// and key focus stays as set until it is changed, so the order of injections matters. The class
// registration test at the end does without the fixture and opens its own display.
class WindowTranslation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(openDisplay(DisplayKind::Headless), 0);
        tree = std::make_unique<UITree>();
        host = headless::createForeignWindow({100, 200, 300, 300});
        main = tree->window("main");
        WindowParams p;
        p.kind = WindowKind::Child;
        p.foreignParent = host;
        p.rect = {0, 0, 200, 100};
        main->open(p);
        main->isChildWindow = true;
        ASSERT_EQ(tree->shared->addWindow(main), nullptr);
        // Opening the window may already raise events; they are dropped here, so that the exact
        // counts in the tests cover injected input alone.
        pump();
        received().clear();
    }
    void TearDown() override {
        // The windows go while the display is still open; closing it first would leave them to be
        // destroyed without one.
        tree.reset();
        closeDisplay();
        // The list is not a member of the fixture, so whatever the teardown raised would otherwise
        // show up in the next test.
        received().clear();
    }
    // Swapping with an empty vector hands over the events and clears received() in one step, so
    // each call returns just what came since the list was last emptied.
    std::vector<Event> take() {
        pump();
        std::vector<Event> out;
        out.swap(received());
        return out;
    }

    std::unique_ptr<UITree> tree;
    std::uint64_t host = 0;
    TestWindow* main = nullptr;
};

using Attributes = std::map<std::string, int32_t>;

// Runs the cases in order on one window, and later ones build on earlier ones: the pointer stays
// at (110, 230) until the "leave" case, and held buttons, modifiers, clock and key focus carry
// over. Moving or removing a case can change what the following ones should expect.
TEST_F(WindowTranslation, EachInjectedInputGivesItsNamedEvent) {
    struct Case {
        const char* what;
        std::function<void()> inject;
        // Expected events in order, by name and attributes. A list of more than four attributes
        // must be complete; a shorter one names just those to compare, so an empty map checks the
        // name alone.
        std::vector<std::pair<std::string, Attributes>> events;
    };
    const Attributes none;
    const Case cases[] = {
        {"move",
         [] { headless::injectMove(110, 230); },
         {{"mouse-move",
           {{"x", 110},
            {"y", 230},
            {"is-button-l", 0},
            {"is-button-r", 0},
            {"is-alt", 0},
            {"is-ctrl", 0},
            {"is-shift", 0}}}}},
        {"left press with Alt",
         [] {
             headless::setModifiers(kStateAlt);
             // The button flags describe the state after the change, so the press already reports
             // is-button-l as 1. The expected button codes are character codes: 76 is 'L', 82 'R',
             // 77 'M' and 88 'X'.
             headless::injectButton(1, true);
         },
         {{"mouse-button",
           {{"x", 110},
            {"y", 230},
            {"is-button-l", 1},
            {"is-button-r", 0},
            {"is-alt", 1},
            {"is-ctrl", 0},
            {"is-shift", 0},
            {"button", 76},
            {"is-button-down", 1},
            {"is-double-click", 0}}}}},
        {"left release",
         [] {
             headless::setModifiers(0);
             // The clock is not advanced after this release, which is what makes the next case's
             // press of the same button a double click.
             headless::injectButton(1, false);
         },
         {{"mouse-button",
           {{"x", 110},
            {"y", 230},
            {"is-button-l", 0},
            {"is-button-r", 0},
            {"is-alt", 0},
            {"is-ctrl", 0},
            {"is-shift", 0},
            {"button", 76},
            {"is-button-down", 0},
            {"is-double-click", 0}}}}},
        {"left double click",
         [] { headless::injectButton(1, true); },
         {{"mouse-button",
           {{"x", 110},
            {"y", 230},
            {"is-button-l", 1},
            {"is-button-r", 0},
            {"is-alt", 0},
            {"is-ctrl", 0},
            {"is-shift", 0},
            {"button", 76},
            {"is-button-down", 1},
            {"is-double-click", 1}}}}},
        {"right press while left held, with Shift",
         [] {
             headless::setModifiers(kStateShift);
             // The left button is still down from the double click, hence both button flags are 1.
             // This press follows just as quickly but is of another button, so it is no double
             // click.
             headless::injectButton(3, true);
         },
         {{"mouse-button",
           {{"x", 110},
            {"y", 230},
            {"is-button-l", 1},
            {"is-button-r", 1},
            {"is-alt", 0},
            {"is-ctrl", 0},
            {"is-shift", 1},
            {"button", 82},
            {"is-button-down", 1},
            {"is-double-click", 0}}}}},
        {"middle press and releases",
         [] {
             headless::setModifiers(0);
             // Releases the two buttons held since the earlier cases; these are the first two
             // events, checked by name alone. The middle press then has to report both flags as 0.
             headless::injectButton(1, false);
             headless::injectButton(3, false);
             headless::advanceClock(1000);
             headless::injectButton(2, true);
             headless::injectButton(2, false);
         },
         {{"mouse-button", {}},
          {"mouse-button", {}},
          {"mouse-button",
           {{"x", 110},
            {"y", 230},
            {"is-button-l", 0},
            {"is-button-r", 0},
            {"is-alt", 0},
            {"is-ctrl", 0},
            {"is-shift", 0},
            {"button", 77},
            {"is-button-down", 1},
            {"is-double-click", 0}}},
          {"mouse-button", {}}}},
        {"back button: the editor's x button 2",
         [] {
             headless::setModifiers(kStateCtrl);
             // Button 8 becomes x button 2, and button 9 in the next case x button 1. The list has
             // ten attributes and so must be complete, which also proves that this event carries
             // no is-alt, is-button-l or is-button-r.
             headless::injectButton(8, true);
         },
         {{"mouse-xbutton",
           {{"x", 110},
            {"y", 230},
            {"is-ctrl", 1},
            {"is-shift", 0},
            {"is-xbutton1", 0},
            {"is-xbutton2", 1},
            {"xbutton", 2},
            {"button", 88},
            {"is-button-down", 1},
            {"is-double-click", 0}}}}},
        {"forward button release",
         [] {
             headless::setModifiers(0);
             // Button 8 is let go first, so that the press of button 9 reports is-xbutton1 alone.
             // The clock step keeps the two presses well apart.
             headless::injectButton(8, false);
             headless::advanceClock(1000);
             headless::injectButton(9, true);
             headless::injectButton(9, false);
         },
         {{"mouse-xbutton", {}},
          {"mouse-xbutton",
           {{"x", 110},
            {"y", 230},
            {"is-ctrl", 0},
            {"is-shift", 0},
            {"is-xbutton1", 1},
            {"is-xbutton2", 0},
            {"xbutton", 1},
            {"button", 88},
            {"is-button-down", 1},
            {"is-double-click", 0}}},
          {"mouse-xbutton", {}}}},
        {"wheel up and down",
         [] {
             headless::injectWheel(1);
             headless::injectWheel(-1);
         },
         {{"mouse-wheel",
           {{"delta", 1},
            {"x", 110},
            {"y", 230},
            {"is-button-l", 0},
            {"is-button-r", 0},
            {"is-alt", 0},
            {"is-ctrl", 0},
            {"is-shift", 0}}},
          {"mouse-wheel", {{"delta", -1}}}}},
        {"leave", [] { headless::injectMove(5, 5); }, {{"mouse-exit", none}}},
        {"activate", [this] { headless::injectActivate(main->windowHandle); }, {{"activate-window", none}}},
        {"deactivate to another application",
         [] { headless::injectActivate(0); },
         {{"deactivate-window", none}, {"focus-lost", none}}},
        {"close", [this] { headless::injectClose(main->windowHandle); }, {{"close-app", none}}},
        {"expose, clipped to the window",
         [this] {
             // The window is 200 x 100, so from (150, 90) only 200 - 150 = 50 columns and 100 - 90
             // = 10 rows remain of the 100 x 100 asked for.
             headless::injectExpose(main->windowHandle, {150, 90, 100, 100});
         },
         {{"paint", {{"x", 150}, {"y", 90}, {"width", 50}, {"height", 10}}}}},
        {"expose outside the window",
         [this] {
             // Column 200 is the first one beyond the right edge, so nothing is left after
             // clipping and no paint is raised.
             headless::injectExpose(main->windowHandle, {200, 0, 5, 5});
         },
         {}},
        {"key with text",
         [this] {
             // Keys arrive only while the window holds the key focus. It is not released again in
             // this test, so the key cases below rely on this call.
             takeKeyFocus(main->windowHandle);
             headless::injectKey(Key::None, "a", true);
         },
         {{"key-press", {{"keycode", 'a'}, {"is-alt", 0}, {"is-ctrl", 0}, {"is-shift", 0}}}}},
        {"Ctrl+C arrives as character 3",
         [] {
             headless::setModifiers(kStateCtrl);
             // With Ctrl held the text is a control character, and the key code is the letter 64
             // above it: 3 + 64 = 67, which is 'C'. The next case is the exception: "\r" is 13 and
             // would give 'M', but it must come out as Enter, with Ctrl still set from here.
             headless::injectKey(Key::None, "\x03", false);
         },
         {{"key-release", {{"keycode", 'C'}, {"is-alt", 0}, {"is-ctrl", 1}, {"is-shift", 0}}}}},
        {"Ctrl+M is Enter",
         [] { headless::injectKey(Key::None, "\r", true); },
         {{"key-press", {{"keycode", 0x7F06}}}}},
        {"special key",
         [] {
             headless::setModifiers(kStateShift);
             // There is no text here, so the key code has to come from the key itself. Setting
             // Shift also replaced the Ctrl of the earlier cases, hence is-ctrl 0.
             headless::injectKey(Key::PageDown, nullptr, true);
         },
         {{"key-press", {{"keycode", 0x7F0A}, {"is-shift", 1}, {"is-ctrl", 0}}}}},
        {"two characters, beyond the BMP",
         [] {
             headless::setModifiers(0);
             // One key carrying two characters gives one key-press per UTF-16 unit. The first two
             // bytes are U+00E9, a single unit; the other four are U+1F3B5, which splits into the
             // surrogates 0xD83C and 0xDFB5.
             headless::injectKey(Key::None, "\xC3\xA9\xF0\x9F\x8E\xB5", true);
         },
         {{"key-press", {{"keycode", 0xE9}}},
          {"key-press", {{"keycode", 0xD83C}}},
          {"key-press", {{"keycode", 0xDFB5}}}}},
        {"a key of neither kind", [] { headless::injectKey(Key::Other, nullptr, true); }, {}},
    };
    for (const Case& c : cases) {
        c.inject();
        // Taking the events after every injection ties them to the case that caused them.
        auto got = take();
        // Stops the whole test on a wrong count, since the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(got.size(), c.events.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].window, "main") << c.what;
            EXPECT_EQ(got[i].name, c.events[i].first) << c.what;
            for (const auto& [name, value] : c.events[i].second) {
                // The presence check has to come before operator[], which would insert a missing
                // attribute as 0: it would then pass for an expected 0 and distort the size
                // compared below.
                ASSERT_EQ(got[i].attributes.count(name), 1u) << c.what << " " << name;
                EXPECT_EQ(got[i].attributes[name], value) << c.what << " " << name;
            }
            if (c.events[i].second.size() > 4) {
                EXPECT_EQ(got[i].attributes.size(), c.events[i].second.size()) << c.what;
            }
        }
    }
}

TEST_F(WindowTranslation, KeysStopAtTheFirstFailingEvent) {
    takeKeyFocus(main->windowHandle);
    // Lets the first event fail. It is still recorded, so 'x' is seen, but the 'y' of the same key
    // must not follow.
    main->failEvents = 1;
    headless::injectKey(Key::None, "xy", true);
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].attributes["keycode"], 'x');
    // Without the key focus nothing arrives at all.
    releaseKeyFocus(main->windowHandle);
    headless::injectKey(Key::None, "z", true);
    EXPECT_TRUE(take().empty());
}

TEST_F(WindowTranslation, FocusLostTowardsAHelperWindowRaisesNothing) {
    TestWindow* helper = tree->window("helper");
    WindowParams p;
    p.rect = {0, 0, 10, 10};
    helper->open(p);
    helper->isHelperWindow = true;
    ASSERT_EQ(tree->shared->addWindow(helper), nullptr);
    TestWindow* other = tree->window("other");
    other->open(p);
    ASSERT_EQ(tree->shared->addWindow(other), nullptr);

    // Neither activation is pumped on its own; take() collects the events of both, which is why
    // the checks go by index.
    headless::injectActivate(main->windowHandle);
    headless::injectActivate(helper->windowHandle);
    auto got = take();
    ASSERT_EQ(got.size(), 3u); // main activated and deactivated, helper activated; no focus-lost
    EXPECT_EQ(got[1].name, "deactivate-window");
    EXPECT_EQ(got[2].window, "helper");

    headless::injectActivate(main->windowHandle);
    headless::injectActivate(other->windowHandle);
    got = take();
    // Two events come from the helper losing the activation to main, then main's activate-window,
    // deactivate-window and focus-lost, and last the activation of other. Index 4 is therefore
    // main's focus-lost, raised because other is no helper window.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[4].window, "main");
    EXPECT_EQ(got[4].name, "focus-lost");

    // The last press went to the helper: no focus-lost whoever takes the focus.
    tree->shared->setPressedWindow(helper);
    headless::injectActivate(main->windowHandle);
    headless::injectActivate(other->windowHandle);
    got = take();
    // Covers both changes of focus, from other to main and from main to other. Each is between
    // ordinary windows and would raise focus-lost if the last press had not gone to the helper.
    for (const Event& e : got)
        EXPECT_NE(e.name, "focus-lost");
}

TEST_F(WindowTranslation, DeactivatedApplicationClosesOnlyThePopup) {
    TestWindow* popup = tree->window("popup");
    WindowParams p;
    p.kind = WindowKind::Popup;
    p.owner = main->windowHandle;
    p.rect = {0, 0, 10, 10};
    popup->open(p);
    // The popup is not passed to addWindow() here; this call is what tells the shared data about
    // it and about the window it belongs to.
    tree->shared->setPopup(main, popup);
    headless::injectActivate(main->windowHandle);
    headless::injectActivate(0);
    auto got = take();
    // Main gives activate-window, deactivate-window and focus-lost, and the popup's close-window
    // comes last. No close event reaches main itself.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].window, "popup");
    EXPECT_EQ(got[3].name, "close-window");
    // Without a popup, or without shared data, nothing is closed.
    tree->shared->setPopup(nullptr, nullptr);
    EXPECT_EQ(tree->shared->getPopupRootView(), nullptr);
    headless::injectActivate(main->windowHandle);
    headless::injectActivate(0);
    got = take();
    for (const Event& e : got)
        EXPECT_NE(e.name, "close-window");
}

TEST_F(WindowTranslation, TheCallersFloatingPointControlWordIsKept) {
    const std::uint32_t hostWord = kFpMaskInexact | kFpMaskUnderflow | kFpMaskOverflow | kFpRoundUp;
    // Kept to be put back below, because the control word belongs to the thread and would
    // otherwise stay changed for the tests that follow.
    const std::uint32_t before = getFpControl();
    setFpControl(hostWord, kFpEntryMask);
    headless::injectMove(120, 240);
    headless::injectExpose(main->windowHandle, {0, 0, 5, 5});
    pump();
    intptr_t result = 0;
    PointerEvent ev;
    // Calls the procedure directly, besides the two messages that went through pump(), so both
    // ways in are covered. The event travels as a pointer in an integer parameter and must live
    // until the call returns.
    send(main->windowHandle, kMsgMouseMove, 0, reinterpret_cast<intptr_t>(&ev), result);
    // Read before anything else can touch the control word; the old one is then restored ahead of
    // the checks, so that they run under the usual settings.
    const std::uint32_t after = getFpControl();
    setFpControl(before, kFpEntryMask);
    EXPECT_EQ(after & kFpEntryMask, hostWord);
    auto got = take();
    ASSERT_EQ(got.size(), 3u);
    // Each event noted the control word in force while it was handled: the procedure must have
    // switched to its own value on entry, although the caller's was set outside.
    for (const Event& e : got)
        EXPECT_EQ(e.fpControl & kFpEntryMask, kFpEntryValue) << e.name;
}

// A press in the editor's window, or in a helper window, reaches it and takes no keys: those
// stay with the host's window (its shortcuts) until a field takes the key focus.
TEST_F(WindowTranslation, APressLeavesTheKeysWithTheHost) {
    TestWindow* helper = tree->window("helper");
    WindowParams p;
    p.rect = {0, 0, 10, 10};
    helper->open(p);
    helper->isHelperWindow = true;
    struct Case {
        const char* what;
        TestWindow* window;
        int32_t x, y;
    };
    // Positions are on the screen: (110, 230) hits main inside its foreign parent, and (5, 5) the
    // 10 x 10 helper at the origin.
    const Case cases[] = {{"the main window", main, 110, 230}, {"a helper window", helper, 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        headless::advanceClock(1000);
        headless::injectMove(c.x, c.y);
        headless::injectButton(1, true);
        headless::injectButton(1, false);
        auto got = take();
        // Other events may accompany the click, so it is enough that a mouse-button event is among
        // them.
        bool pressed = false;
        for (const Event& e : got)
            pressed = pressed || e.name == "mouse-button";
        EXPECT_TRUE(pressed) << "the press did not reach the window";
        EXPECT_EQ(keyFocusWindow(), 0u);
        // The counter runs on across the cases, so it is compared with its value before the key.
        // Press and release together raise it by one.
        const std::uint64_t before = headless::keysToOthers();
        headless::injectKey(Key::None, " ", true);
        headless::injectKey(Key::None, " ", false);
        got = take();
        EXPECT_EQ(headless::keysToOthers(), before + 1) << "the key did not reach the host";
        for (const Event& e : got)
            EXPECT_NE(e.name, "key-press");
    }
}

TEST(WindowClasses, RegisteredOnceUnderTheModulePrefix) {
    registerWindowTestClasses();
    EXPECT_EQ(CWindowClass::uiClassName(), "Marqody Brakkeltron vst UIWindow");
    EXPECT_EQ(CWindowClass::bridgeClassName(), "Marqody Brakkeltron vst Bridge");
    EXPECT_EQ(CUIEventBridge::className(), "Marqody Brakkeltron vst Bridge");
    // Classes someone else registered (an earlier load) are accepted and left to their owner.
    CWindowClass::finalize();
    EXPECT_FALSE(isTargetClassRegistered("Marqody Brakkeltron vst UIWindow"));
    // Plays the part of the other owner by taking the name first. init() must still succeed, but
    // uiClassRegistered() then stays false, since it tells whether this module did the
    // registering.
    ASSERT_EQ(registerTargetClass("Marqody Brakkeltron vst UIWindow", &defaultProc), 0);
    EXPECT_EQ(CWindowClass::init(modulePrefix()), nullptr);
    EXPECT_FALSE(CWindowClass::uiClassRegistered());
    EXPECT_TRUE(CWindowClass::bridgeClassRegistered());
    // Removes just what init() registered itself: the bridge class goes and the foreign UI class
    // stays, so the test has to unregister that one on its own.
    CWindowClass::finalize();
    EXPECT_TRUE(isTargetClassRegistered("Marqody Brakkeltron vst UIWindow"));
    EXPECT_FALSE(isTargetClassRegistered("Marqody Brakkeltron vst Bridge"));
    ASSERT_EQ(unregisterTargetClass("Marqody Brakkeltron vst UIWindow"), 0);
    // With the name free again init() registers the UI class itself, which the window created
    // below needs.
    EXPECT_EQ(CWindowClass::init(modulePrefix()), nullptr);
    EXPECT_TRUE(CWindowClass::uiClassRegistered());
    // A message before the window object is attached goes to the default procedure.
    ASSERT_EQ(openDisplay(DisplayKind::Headless), 0);
    WindowParams p;
    TargetHandle w = 0;
    ASSERT_EQ(createWindow(CWindowClass::uiClassName().c_str(), nullptr, p, w), 0);
    // Starts at -1 so that the 0 checked below shows that a result was really written.
    intptr_t result = -1;
    EXPECT_EQ(send(w, kMsgClose, 0, 0, result), 0);
    EXPECT_EQ(result, 0);
    destroyWindow(w);
    closeDisplay();
}

} // namespace

} // namespace test_WindowTranslation
