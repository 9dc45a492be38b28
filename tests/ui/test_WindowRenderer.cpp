// Window renderer on the headless screen: the main window embedded in a foreign parent, frames
// that redraw and report only dirty sectors (the framebuffer then equals the sector bitmaps),
// sectors without content, dynamic views over static ones, and the scripted mouse, key and
// hover scenarios routed to the views.
#include <gtest/gtest.h>

#include <algorithm>

#include "Core/Application.h"
#include "Core/CApplicationData.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CTimer.h"
#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "Platform/Window.h"
#include "RendererTestSupport.h"
#include "UI/Windows/CDragInfo.h"
#include "UI/Views/CSectorMap.h"
#include "core/AppTestSupport.h"

namespace test_WindowRenderer {

using namespace renderertest;
using namespace mqd::platform;

namespace {

class Renderer : public HeadlessRendererTest {
protected:
    void SetUp() override { start(); }
    // Injects input at a window point and lets it arrive.
    void moveTo(int x, int y) {
        headless::injectMove(100 + x, 100 + y);
        pumpAll();
    }
    void click(int button, bool down) {
        headless::injectButton(button, down);
        pumpAll();
    }
    std::vector<std::string> without(const char* part) {
        std::vector<std::string> out;
        for (auto& e : events())
            if (e.find(part) == std::string::npos) out.push_back(e);
        return out;
    }
    // The events of the log without the hover and focus ones.
    std::vector<std::string> buttonEvents() {
        std::vector<std::string> out;
        for (auto& e : events())
            if (e.find("enter") == std::string::npos && e.find("exit") == std::string::npos &&
                e.find("focus") == std::string::npos && e.find("blur") == std::string::npos)
                out.push_back(e);
        return out;
    }
    // Whether the window's framebuffer shows every sector bitmap inside the window.
    bool screenMatchesSectors() {
        std::vector<std::uint32_t> pixels;
        int32_t w = 0, h = 0;
        EXPECT_EQ(headless::framebuffer(r->windowHandle, pixels, w, h), 0);
        CSectorMap* map = r->sectorMap;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                CSector* s = map->sectorAt(x >> 7, y >> 7);
                auto* tile = reinterpret_cast<const std::uint32_t*>(s->tile.row(y & 127));
                if ((tile[x & 127] & 0xFFFFFF) != (pixels[std::size_t(y) * w + x] & 0xFFFFFF)) {
                    ADD_FAILURE() << "pixel " << x << "," << y;
                    return false;
                }
            }
        return true;
    }
};

TEST_F(Renderer, EmbeddedMainWindowIsCreatedAtTheParentsOrigin) {
    EXPECT_TRUE(r->isWindowCreated);
    EXPECT_TRUE(r->isChildWindow);
    EXPECT_EQ(r->actualX, 100);
    EXPECT_EQ(r->actualY, 100);
    EXPECT_EQ(tree->shared->getMainWindow(), r);
    EXPECT_EQ(u8(tree->main->getAttributeString(CString("window"))), u8(r->fullName()));
    // A second content-ready makes no second window.
    TargetHandle first = r->windowHandle;
    ASSERT_EQ(errorText(r->runEvent(CString("content-ready"))), "");
    EXPECT_EQ(r->windowHandle, first);
}

TEST_F(Renderer, FramesPaintOnlyDirtySectorsAndTheScreenShowsTheBitmaps) {
    EXPECT_TRUE(screenMatchesSectors());
    ProbeView* child = tree->probe(".right.child");
    ProbeView* left = tree->probe(".left");
    const int leftPaints = left->paints, childPaints = child->paints;
    // Nothing dirty: nothing drawn, nothing reported.
    ASSERT_EQ(errorText(r->frameUpdate()), "");
    EXPECT_EQ(headless::pendingPaints(), 0u);
    child->invalidate();
    ASSERT_EQ(errorText(r->frameUpdate()), "");
    EXPECT_EQ(left->paints, leftPaints);
    EXPECT_GT(child->paints, childPaints);
    EXPECT_GT(headless::pendingPaints(), 0u);
    pumpAll();
    EXPECT_TRUE(screenMatchesSectors());
}

TEST_F(Renderer, ADirtySectorWithoutContentIsNeitherDrawnNorReported) {
    ProbeView* child = tree->probe(".right.child");
    ProbeView* right = tree->probe(".right");
    ProbeView* c = tree->probe(".right.catch");
    ProbeView* left = tree->probe(".left");
    ProbeView* dyn = tree->probe(".left.dyn");
    for (ProbeView* v : {child, right, c, left, dyn, tree->probe(".")})
        v->hasContent = false;
    const int paints = child->paints;
    child->invalidate();
    ASSERT_EQ(errorText(r->frameUpdate()), "");
    EXPECT_EQ(headless::pendingPaints(), 0u);
    EXPECT_EQ(child->paints, paints);
    EXPECT_TRUE(r->sectorMap->updatedSectors().isEmpty());
    // Once there is content the sectors are drawn and reported.
    child->hasContent = true;
    child->invalidate();
    ASSERT_EQ(errorText(r->frameUpdate()), "");
    EXPECT_GT(headless::pendingPaints(), 0u);
    EXPECT_GT(child->paints, paints);
}

TEST_F(Renderer, ADynamicViewOverStaticOnesRedrawsOnlyItself) {
    ProbeView* left = tree->probe(".left");
    ProbeView* dyn = tree->probe(".left.dyn");
    const int leftPaints = left->paints, dynPaints = dyn->paints;
    for (int i = 0; i < 3; i++) {
        dyn->invalidate();
        ASSERT_EQ(errorText(r->frameUpdate()), "");
    }
    EXPECT_EQ(left->paints, leftPaints);   // the static part comes from the background
    EXPECT_EQ(dyn->paints, dynPaints + 6); // it lies in two sectors
    // Only the redrawn part of the two sectors goes to the window: the view's 150 x 50 pixels
    // with the pixel past its right and bottom edges.
    pumpAll();
    const std::uint64_t blitted = displayCounters().blitPixels;
    dyn->invalidate();
    ASSERT_EQ(errorText(r->frameUpdate()), "");
    pumpAll();
    EXPECT_EQ(displayCounters().blitPixels - blitted, 151u * 51u);
    EXPECT_TRUE(screenMatchesSectors());
    // A change of the static view under it redraws the whole sector.
    left->invalidate();
    ASSERT_EQ(errorText(r->frameUpdate()), "");
    EXPECT_GT(left->paints, leftPaints);
    pumpAll();
    EXPECT_TRUE(screenMatchesSectors());
}

TEST_F(Renderer, MouseScenarios) {
    struct Step {
        const char* what;
        int x, y, button;
        bool down;
    };
    struct Scenario {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> expected;
    } scenarios[] = {
        {"press, leave, release elsewhere: cancel, no release",
         {{"move", 200, 30, 0, false},
          {"button", 0, 0, 1, true},
          {"move", 50, 100, 0, false},
          {"button", 0, 0, 1, false}},
         {"child press 50,30", "child cancel"}},
        {"double click",
         {{"move", 200, 30, 0, false},
          {"button", 0, 0, 1, true},
          {"button", 0, 0, 1, false},
          {"button", 0, 0, 1, true},
          {"button", 0, 0, 1, false}},
         {"child press 50,30", "child release 50,30", "child press double 50,30", "child release 50,30"}},
        {"right press while the left is held is ignored",
         {{"move", 200, 30, 0, false},
          {"button", 0, 0, 1, true},
          {"button", 0, 0, 3, true},
          {"button", 0, 0, 3, false},
          {"button", 0, 0, 1, false}},
         {"child press 50,30", "child release 50,30"}},
        {"middle button arrives as the right-button form",
         {{"move", 60, 100, 0, false}, {"button", 0, 0, 2, true}, {"button", 0, 0, 2, false}},
         {"left press-r 60,100", "left release-r 60,100"}},
        {"an intercepting view keeps the release wherever it happens",
         {{"move", 200, 180, 0, false},
          {"button", 0, 0, 1, true},
          {"move", 40, 20, 0, false},
          {"button", 0, 0, 1, false}},
         {"catch press 50,20", "catch release -110,-140"}},
        {"release over a child of the pressed view goes to the pressed view",
         {{"move", 200, 100, 0, false},
          {"button", 0, 0, 1, true},
          {"move", 200, 30, 0, false},
          {"button", 0, 0, 1, false}},
         {"right press 50,100", "right release 50,30"}},
    };
    for (const Scenario& sc : scenarios) {
        events().clear();
        for (const Step& st : sc.steps) {
            if (std::string(st.what) == "move")
                moveTo(st.x, st.y);
            else
                click(st.button, st.down);
        }
        const std::vector<std::string> got = buttonEvents();
        EXPECT_EQ(got, sc.expected) << sc.name;
        headless::advanceClock(1000); // no double click across scenarios
        moveTo(5, 5);
    }
}

TEST_F(Renderer, AViewThatClearsThePressedViewGetsNoReleaseNorCancel) {
    struct Case {
        bool clears;
        int releaseX, releaseY;
        std::vector<std::string> expected;
    } cases[] = {
        {false, 200, 30, {"child press-r 50,30", "child release-r 50,30"}},
        {false, 50, 100, {"child press-r 50,30", "child cancel-r"}},
        {true, 200, 30, {"child press-r 50,30"}},
        {true, 50, 100, {"child press-r 50,30"}},
    };
    for (const Case& c : cases) {
        tree->probe(".right.child")->clearsPressedView = c.clears;
        events().clear();
        moveTo(200, 30);
        click(3, true);
        EXPECT_EQ(tree->shared->getPressedView() == nullptr, c.clears);
        moveTo(c.releaseX, c.releaseY);
        click(3, false);
        const std::vector<std::string> got = buttonEvents();
        EXPECT_EQ(got, c.expected) << c.clears << " " << c.releaseX;
        EXPECT_EQ(tree->shared->getPressedView(), nullptr);
        headless::advanceClock(1000);
    }
}

TEST_F(Renderer, ALostCaptureCancelsThePressAndEndsTheDrags) {
    moveTo(200, 30);
    click(1, true);
    CDragInfo drag;
    ASSERT_EQ(drag.begin(tree->probe(".right.child"), nullptr, false, true, false), nullptr);
    moveTo(220, 40);
    drag.update(false);
    EXPECT_FALSE(tree->shared->inputState.isPointerShown);
    events().clear();
    // The window system breaks the capture: its message becomes the window's "capture-lost".
    EXPECT_EQ(captureWindow(), r->windowHandle);
    ASSERT_EQ(headless::injectCaptureLoss(), 0);
    pumpAll();
    EXPECT_EQ(captureWindow(), 0u);
    EXPECT_EQ(events(), (std::vector<std::string>{"child cancel"}));
    EXPECT_EQ(tree->shared->captureButton, 63);
    EXPECT_FALSE(drag.isActive);
    EXPECT_TRUE(tree->shared->inputState.isPointerShown);
    EXPECT_TRUE(isPointerShown());
    // The release that follows reaches nobody.
    events().clear();
    click(1, false);
    EXPECT_EQ(without("move"), std::vector<std::string>{});
}

TEST_F(Renderer, HoverEnterAndExitOrder) {
    moveTo(200, 30); // the child inside right inside main
    events().clear();
    moveTo(200, 100); // onto right itself
    EXPECT_EQ(without("move"), (std::vector<std::string>{"child exit", "main top-exit"}));
    events().clear();
    moveTo(200, 30);
    EXPECT_EQ(without("move"), (std::vector<std::string>{"child enter", "right top-exit", "main top-exit"}));
    events().clear();
    moveTo(60, 100); // to the left panel: child and right left (innermost first), left entered
    EXPECT_EQ(without("move"),
              (std::vector<std::string>{"child exit", "right exit", "left enter", "main top-exit"}));
    // The hint of the view under the pointer is the window status's title.
    EXPECT_EQ(u8(tree->main->findObject(CString(".status"))->getAttributeString(CString("title"))), "Left");
    moveTo(200, 100); // right has no hint and no hinted parent
    EXPECT_EQ(u8(tree->main->findObject(CString(".status"))->getAttributeString(CString("title"))), "");
    events().clear();
    headless::injectMove(1000, 900); // out of the window
    pumpAll();
    EXPECT_EQ(without("move"), (std::vector<std::string>{"right exit", "main exit"}));
}

TEST_F(Renderer, KeysReachTheFocusViewAsCommandCodes) {
    moveTo(60, 100);
    click(1, true); // a left click gives the focusable panel the key focus
    click(1, false);
    EXPECT_EQ(u8(tree->shared->keyFocusViewName), u8(tree->probe(".left")->fullName()));
    events().clear();
    struct Row {
        int code;
        bool ctrl, shift;
        int expected;
    } rows[] = {{'a', true, false, 0x7F14},     {'X', true, false, 0x7F15},    {'c', true, false, 0x7F16},
                {'V', true, false, 0x7F17},     {'z', true, false, 0x7F18},    {'Y', true, false, 0x7F19},
                {0x7F02, true, false, 0x7F16},  {0x7F02, false, true, 0x7F17}, {'Z', true, true, 0x7F19},
                {0x7F02, false, false, 0x7F02}, {'q', false, false, 'q'},      {0x7F05, true, false, 0},
                {0x7F0B, true, false, 0},       {0x7F12, true, false, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(CWindowRenderer::mapKeyCode(row.code, row.ctrl, row.shift), row.expected) << row.code;
        events().clear();
        CAttrMap list;
        list.setInt("keycode", row.code);
        list.setInt("is-ctrl", row.ctrl ? 1 : 0);
        list.setInt("is-shift", row.shift ? 1 : 0);
        list.setInt("is-alt", 0);
        ASSERT_EQ(errorText(r->runEvent(CString("key-press"), list)), "");
        ASSERT_EQ(errorText(r->runEvent(CString("key-release"), list)), "");
        if (row.expected == 0) {
            EXPECT_TRUE(events().empty()) << row.code;
            continue;
        }
        char press[32], release[32];
        std::snprintf(press, sizeof press, "left key-press %04X", unsigned(row.expected));
        std::snprintf(release, sizeof release, "left key-release %04X", unsigned(row.expected));
        EXPECT_EQ(events(), (std::vector<std::string>{press, release})) << row.code;
    }
    // A click on a view that cannot take the focus takes it from the focused one.
    events().clear();
    moveTo(200, 30);
    click(1, true);
    click(1, false);
    EXPECT_NE(std::find(events().begin(), events().end(), "left blur"), events().end());
    EXPECT_TRUE(tree->shared->keyFocusViewName.isEmpty());
    // "change-key-focus" moves it; an empty name removes it.
    events().clear();
    CAttrMap change;
    change.get("key-focus-view").setText(tree->probe(".right")->fullName());
    change.setInt("is-tab", 1);
    ASSERT_EQ(errorText(r->runEvent(CString("change-key-focus"), change)), "");
    EXPECT_EQ(events(), (std::vector<std::string>{"right focus"}));
    ASSERT_EQ(errorText(r->runEvent(CString("focus-lost"))), "");
    EXPECT_TRUE(tree->shared->keyFocusViewName.isEmpty());
}

TEST_F(Renderer, HostWheelAndBuiltinRefresh) {
    moveTo(60, 100);
    events().clear();
    EXPECT_TRUE(r->onHostMouseWheel(false));
    EXPECT_TRUE(r->onHostMouseWheel(true));
    EXPECT_EQ(without("move"), (std::vector<std::string>{"left wheel +1", "left wheel -1"}));
    // With "builtin-refresh" the host's idle calls drive the main window's frames.
    const int32_t frames = r->frameCount;
    r->onHostIdle();
    ASSERT_EQ(errorText(r->runEvent(CString("render-timer"))), "");
    EXPECT_EQ(r->frameCount, frames + 1);
    ASSERT_EQ(errorText(tree->settings->setAttribute(CString("builtin-refresh"), CString("true"), true)), "");
    ASSERT_EQ(errorText(r->runEvent(CString("render-timer"))), "");
    EXPECT_EQ(r->frameCount, frames + 1);
    r->onHostIdle();
    EXPECT_EQ(r->frameCount, frames + 2);
}

TEST_F(Renderer, TheCursorTimerTicksThreeTimesASecondToItsListeners) {
    // A focused text view finds the timer below its root view and listens to its ticks.
    CObject* timer = tree->main->findObject(CString(".window-renderer.cursor-timer"));
    ASSERT_NE(r->cursorTimer, nullptr);
    EXPECT_EQ(timer, r->cursorTimer);
    EXPECT_TRUE(r->cursorTimer->running());
    EXPECT_EQ(r->cursorTimer->periodMs(), 333u); // "fps" 3 in the timer table
    auto* caret =
        dynamic_cast<viewbase::Recorder*>(viewbase::ViewTree::add(tree->tree.ui, "test:recorder", "caret"));
    ASSERT_NE(caret, nullptr);
    caret->listen(u8(timer->fullName()).c_str(), "tick");
    // Pumped every 20 ms of the clock for 1.1 s: a tick at 333, 666 and 999 ms, and none before
    // the first period is over.
    clock.run(0.32, 0.02);
    EXPECT_EQ(caret->notes.size(), 0u);
    clock.run(0.78, 0.02);
    EXPECT_EQ(caret->notes.size(), 3u);
}

// Popups opened by a view of the main window with "popup-toggle" (the fixture's "test:popup").
class RendererPopup : public Renderer {
protected:
    // Opens the popup of ".left" and returns its renderer once its window exists.
    CWindowRenderer* openPopup() {
        CAttrMap toggle;
        toggle.setText("popup-tag", CString("test:popup"));
        EXPECT_EQ(errorText(tree->probe(".left")->runEvent(CString("popup-toggle"), toggle)), "");
        pumpAll();
        auto* popup = dynamic_cast<CWindowRenderer*>(tree->shared->getPopupWindow());
        EXPECT_NE(popup, nullptr);
        if (popup != nullptr) {
            EXPECT_TRUE(popup->isWindowCreated);
        }
        popupName = popup != nullptr ? u8(popup->rootView->fullName()) : std::string();
        events().clear();
        return popup;
    }
    // The root view of the popup opened after the one last seen; the opener's timer opens it once
    // the one before has gone. Null when none came within a second of the clock.
    CObject* waitForNewPopup() {
        for (int i = 0; i < 50; i++) {
            pumpAll();
            CObject* root = tree->shared->getPopupRootView();
            if (root != nullptr && u8(root->fullName()) != popupName) {
                popupName = u8(root->fullName());
                return root;
            }
            clock.advance(0.02);
        }
        return nullptr;
    }
    bool popupGone() {
        return tree->shared->getPopupWindow() == nullptr &&
               tree->main->findObject(CString(popupName.c_str())) == nullptr;
    }
    std::string popupName;
};

TEST_F(RendererPopup, APressOutsideThePopupClosesItAndStillReachesItsView) {
    CWindowRenderer* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(u8(tree->shared->popupOpenerName), u8(tree->probe(".left")->fullName()));
    // A press inside the popup leaves it open.
    ASSERT_EQ(errorText(popup->updateActualPosition()), "");
    moveTo(int(popup->actualX) - 100 + 10, int(popup->actualY) - 100 + 10);
    click(1, true);
    click(1, false);
    const std::vector<std::string> got = without("move");
    EXPECT_NE(std::find(got.begin(), got.end(), "item press 10,10"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "item release 10,10"), got.end());
    EXPECT_EQ(tree->shared->getPopupWindow(), popup);
    // A press in the main window, outside the popup: the popup closes (its window at once, its
    // views when the editor thread comes round) and the press goes to the view under the pointer.
    headless::advanceClock(1000);
    moveTo(250, 100);
    events().clear();
    click(1, true);
    EXPECT_TRUE(popupGone());
    EXPECT_NE(std::find(events().begin(), events().end(), "right press 100,100"), events().end());
    click(1, false);
}

TEST_F(RendererPopup, APopupTakesTheKeysWhileShownAndEscapeClosesIt) {
    const TargetHandle before = keyFocusWindow();
    CWindowRenderer* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(keyFocusWindow(), popup->windowHandle);
    auto tap = [](const char* text) {
        headless::injectKey(Key::None, text, true);
        headless::injectKey(Key::None, text, false);
        pumpAll();
    };
    // Another key leaves it open; Escape closes it and the keys go back.
    tap("a");
    EXPECT_EQ(tree->shared->getPopupWindow(), popup);
    tap("\x1b");
    EXPECT_TRUE(popupGone());
    EXPECT_EQ(keyFocusWindow(), before);
}

TEST_F(RendererPopup, EveryAttributeOfPopupToggleReachesThePopupsRootView) {
    // As the text views' sub-lists, the quick preset selector and the control surface send them:
    // each value arrives as it was given, texts as texts ("007" stays "007"), numbers as numbers.
    struct Row {
        const char* name;
        const char* text; // null: the number
        int32_t number;
    } rows[] = {
        {"popup-inner-border", "LR6", 0},      {"popup-text-source", "ui.main.left", 0},
        {"selected-item", nullptr, 3},         {"popup-max-item-count", "13", 0},
        {"popup-max-item-count", nullptr, 13}, {"popup-result-target-redirect-attr", "original-opener", 0},
        {"selected-item", "007", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CAttrMap toggle;
        toggle.setText("popup-tag", CString("test:popup"));
        toggle.setInt("is-popup-toggle-always-create", 1);
        if (row.text != nullptr)
            toggle.get(row.name).setText(CString(row.text)); // as it stands, not parsed
        else
            toggle.setInt(row.name, row.number);
        ASSERT_EQ(errorText(tree->probe(".left")->runEvent(CString("popup-toggle"), toggle)), "");
        CObject* root = waitForNewPopup();
        ASSERT_NE(root, nullptr);
        CAttrValue* value = root->findAttribute(CString(row.name));
        ASSERT_NE(value, nullptr);
        if (row.text != nullptr) {
            EXPECT_EQ(value->type, CAttrValue::kTypeText);
            EXPECT_EQ(u8(value->asString()), row.text);
        } else {
            EXPECT_EQ(value->type, CAttrValue::kTypeInt);
            EXPECT_EQ(value->asInt(), row.number);
        }
    }
}

TEST_F(RendererPopup, AViewCommandsPopupToggleCarriesItsParametersToThePopup) {
    // As the quick preset selector's command on "mouse-press": the parameters come from the
    // "ui:param-data" children of the object "run-event-params" names, read as tree texts are.
    CView* left = tree->probe(".left");
    CObject* command = tree->tree.make<CObject>(left, "ui:view-command", "open",
                                                {{"on-event", "mouse-press"},
                                                 {"run-event", "popup-toggle"},
                                                 {"run-event-target", "ui.main.left"},
                                                 {"run-event-params", ".params"}});
    ASSERT_NE(command, nullptr);
    CObject* params =
        tree->tree.make<CObject>(command, "core:object", "params", {{"popup-tag", "test:popup"}});
    const std::pair<const char*, const char*> data[] = {{"popup-text-source", "ui.main.left"},
                                                        {"popup-max-item-count", "13"},
                                                        {"is-same-width", "true"},
                                                        {"window-alignment", "bottom-local-center"}};
    int n = 0;
    for (auto& d : data)
        tree->tree.make<CObject>(params, "ui:param-data", ("p" + std::to_string(n++)).c_str(),
                                 {{"attr", d.first}, {"value", d.second}});
    CAttrMap press;
    ASSERT_EQ(errorText(left->runCommand(CString("mouse-press"), &press)), "");
    CObject* root = waitForNewPopup();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(u8(root->getAttributeString(CString("popup-text-source"))), "ui.main.left");
    EXPECT_EQ(root->findAttribute(CString("popup-max-item-count"))->type, CAttrValue::kTypeInt);
    EXPECT_EQ(root->getAttributeInt(CString("popup-max-item-count")), 13);
    EXPECT_EQ(u8(root->getAttributeString(CString("window-alignment"))), "bottom-local-center");
    // What only places the popup stays with the toggle; the width it gave arrives instead.
    EXPECT_EQ(root->findAttribute(CString("is-same-width")), nullptr);
    EXPECT_DOUBLE_EQ(root->getAttributeDouble(CString("popup-width")), 150.0);
    EXPECT_EQ(u8(root->getAttributeString(CString("opener"))), u8(left->fullName()));
}

// The opener hands its lower left corner to the popup as numbers; the popup opens there, not at
// the screen's corner.
TEST_F(RendererPopup, APopupOpensAtItsOpenersLowerLeftCorner) {
    CView* left = dynamic_cast<CView*>(tree->probe(".left"));
    ASSERT_NE(left, nullptr);
    ASSERT_EQ(errorText(r->updateActualPosition()), "");
    ASSERT_GT(r->actualX, 0.0);
    CWindowRenderer* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    const CAreaRect t = left->area->totalRect;
    EXPECT_EQ(popup->actualX, r->actualX + t.x);
    EXPECT_EQ(popup->actualY, r->actualY + t.y + t.height);
}

TEST_F(RendererPopup, TheLastVirtualKeyboardClosesBeforeTheNextOpens) {
    EXPECT_EQ(u8(r->getAttributeString(CString("last-virtual-keyboard"))), "");
    EXPECT_EQ(errorText(r->closeLastVirtualKeyboard()), ""); // none yet
    ASSERT_NE(openPopup(), nullptr);
    // The view that opened it records it as the window's last keyboard.
    ASSERT_EQ(errorText(r->setAttribute(CString("last-virtual-keyboard"), CString(popupName.c_str()), true)),
              "");
    ASSERT_EQ(errorText(r->closeLastVirtualKeyboard()), "");
    pumpAll();
    EXPECT_TRUE(popupGone());
    // A keyboard that is gone is not looked for again.
    EXPECT_EQ(errorText(r->closeLastVirtualKeyboard()), "");
}

TEST_F(RendererPopup, ADeactivatedPopupClosesAtTheNextTickUnlessActivatedAgain) {
    CWindowRenderer* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    const auto tick = [this] {
        clock.advance(0.02); // the timer's period
        pumpAll();
    };
    // Deactivated, then activated again before the timer ticks: it stays open.
    ASSERT_EQ(errorText(popup->runEvent(CString("deactivate-window"))), "");
    EXPECT_TRUE(popup->getAttributeBool(CString("popup-deactivated")));
    ASSERT_EQ(errorText(popup->runEvent(CString("activate-window"))), "");
    EXPECT_FALSE(popup->getAttributeBool(CString("popup-deactivated")));
    tick();
    EXPECT_EQ(tree->shared->getPopupWindow(), popup);
    // Activating the main window (outside the popup) clears nothing; only a window of the popup
    // activates it again.
    ASSERT_EQ(errorText(popup->runEvent(CString("deactivate-window"))), "");
    ASSERT_EQ(errorText(r->runEvent(CString("activate-window"))), "");
    EXPECT_TRUE(popup->getAttributeBool(CString("popup-deactivated")));
    // "deactivate-window" on any other window changes nothing.
    ASSERT_EQ(errorText(r->runEvent(CString("deactivate-window"))), "");
    EXPECT_FALSE(r->getAttributeBool(CString("popup-deactivated")));
    // Still deactivated at the next tick: closed.
    tick();
    tick();
    EXPECT_TRUE(popupGone());
}

TEST_F(RendererPopup, TheActivationMovingToTheMainWindowClosesThePopup) {
    CWindowRenderer* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(headless::injectActivate(popup->windowHandle), 0);
    pumpAll();
    ASSERT_EQ(headless::injectActivate(r->windowHandle), 0);
    pumpAll();
    EXPECT_TRUE(popup->getAttributeBool(CString("popup-deactivated")));
    clock.advance(0.02); // the popup's timer closes it at its next tick
    pumpAll();
    EXPECT_TRUE(popupGone());
}

TEST_F(RendererPopup, CloseAppClosesOnlyATopLevelMainWindow) {
    // Inside the host (the main window embedded): "close-app" does nothing, also through the
    // window system's close request.
    ASSERT_EQ(errorText(r->runEvent(CString("close-app"))), "");
    ASSERT_EQ(headless::injectClose(r->windowHandle), 0);
    pumpAll();
    EXPECT_TRUE(r->isWindowCreated);
    EXPECT_EQ(tree->shared->getMainWindow(), r);
    // Nor does it on any other window of the editor.
    CWindowRenderer* popup = openPopup();
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(errorText(popup->runEvent(CString("close-app"))), "");
    EXPECT_EQ(tree->shared->getPopupWindow(), popup);
}

// Popup positions kept in the per-user store relative to the window that opened them.
class RendererStoredPosition : public RendererPopup {
protected:
    RendererStoredPosition() : xdg(folder.str() + "/user", folder.str() + "/common") {}
    void SetUp() override {
        RendererPopup::SetUp();
        scale = uiScale();
        setUIScale(1.5);
        // The main window, and so the popups' reference, at (100, 200).
        ASSERT_EQ(headless::moveForeignWindow(parent, {100, 200, 400, 300}), 0);
        ASSERT_EQ(errorText(r->updateActualPosition()), "");
    }
    void TearDown() override {
        RendererPopup::TearDown();
        setUIScale(scale);
        CApplicationData::releaseStores();
    }
    CWindowRenderer* open(const char* tag) {
        CAttrMap toggle;
        toggle.setText("popup-tag", CString(tag));
        EXPECT_EQ(errorText(tree->probe(".left")->runEvent(CString("popup-toggle"), toggle)), "");
        pumpAll();
        return dynamic_cast<CWindowRenderer*>(tree->shared->getPopupWindow());
    }
    void close(CWindowRenderer* popup) {
        ASSERT_EQ(errorText(popup->runEvent(CString("close-window"))), "");
        pumpAll();
        ASSERT_EQ(tree->shared->getPopupWindow(), nullptr);
    }
    static std::string record(const char* key) {
        return u8(CApplicationData::readString(CApplicationData::localStore(), CString(key), CString()));
    }
    static void storeRecord(const char* key, const char* text) {
        CMemoryWriteBuffer buffer;
        ASSERT_EQ(buffer.writeString(CString(text)), nullptr);
        CByteBuffer bytes;
        buffer.takeData(bytes, false);
        CApplicationData::localStore()->write(CString(key), bytes, nullptr, containerId("dstr"));
    }
    apptest::TempDir folder;
    apptest::XdgScope xdg;
    double scale = 0.0;
};

TEST_F(RendererStoredPosition, APopupReturnsWhereItWasLeftAndIsStoredOncePerMove) {
    CWindowRenderer* popup = open("test:stored-popup");
    ASSERT_NE(popup, nullptr);
    // Moved to (160, 182): stored as "40 -12" (the offset from the main window, at the scale 1.5).
    ASSERT_EQ(errorText(popup->setAttribute(CString("x"), CString("160"), true)), "");
    ASSERT_EQ(errorText(popup->setAttribute(CString("y"), CString("182"), true)), "");
    ASSERT_EQ(errorText(popup->runEvent(CString("winpos-store-timer"))), "");
    EXPECT_EQ(record("winpos-plugin-settings"), "40 -12");
    // Nothing moved since: the next ticks write nothing.
    storeRecord("winpos-plugin-settings", "1 1");
    ASSERT_EQ(errorText(popup->runEvent(CString("winpos-store-timer"))), "");
    ASSERT_EQ(errorText(popup->runEvent(CString("winpos-store-timer"))), "");
    EXPECT_EQ(record("winpos-plugin-settings"), "1 1");
    // Moved again: written once more.
    ASSERT_EQ(errorText(popup->setAttribute(CString("y"), CString("182"), true)), "");
    ASSERT_EQ(errorText(popup->runEvent(CString("winpos-store-timer"))), "");
    EXPECT_EQ(record("winpos-plugin-settings"), "40 -12");
    // Opened again, it comes back at (160, 182).
    close(popup);
    popup = open("test:stored-popup");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->actualX, 160);
    EXPECT_EQ(popup->actualY, 182);
    close(popup);
}

TEST_F(RendererStoredPosition, AnEmptyPositionIdOpensTheWindowAndStoresNothing) {
    CWindowRenderer* popup = open("test:unnamed-popup");
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isWindowCreated);
    ASSERT_EQ(errorText(popup->setAttribute(CString("x"), CString("160"), true)), "");
    ASSERT_EQ(errorText(popup->runEvent(CString("winpos-store-timer"))), "");
    EXPECT_EQ(record("winpos-plugin-"), "");
    EXPECT_EQ(record("winpos-plugin"), "");
    close(popup);
}

class RendererTopLevel : public HeadlessRendererTest {
protected:
    void SetUp() override { start("renderer_window", true); } // no host window: a top-level window
};

TEST_F(RendererTopLevel, CloseAppClosesTheMainWindowWithItsPopup) {
    EXPECT_FALSE(r->isChildWindow);
    // Its popup goes with it: a close request over the main window lists the popup too.
    CAttrMap toggle;
    toggle.setText("popup-tag", CString("test:popup"));
    ASSERT_EQ(errorText(tree->probe(".left")->runEvent(CString("popup-toggle"), toggle)), "");
    pumpAll();
    auto* popup = dynamic_cast<CWindowRenderer*>(tree->shared->getPopupWindow());
    ASSERT_NE(popup, nullptr);
    // The window system's close request on the main window: the main window and its popup are
    // closed and their trees released.
    ASSERT_EQ(headless::injectClose(r->windowHandle), 0);
    pumpAll();
    EXPECT_EQ(tree->tree.ui->findChild(CString("main")), nullptr);
    EXPECT_EQ(tree->shared->getMainWindow(), nullptr);
    EXPECT_EQ(tree->shared->getPopupWindow(), nullptr);
    tree->main = nullptr;
    tree->renderer = nullptr;
}

} // namespace

} // namespace test_WindowRenderer
