// The editor's other windows, opened from the shipped tree ("UserInterface.xml" as the library
// embeds it) on a real instance, as the main window's buttons open them: each opens with no error
// window and no log line of a missing colour, image range, font or object, paints as its golden
// picture (tests/ui/golden/window-*.png; look at them), and its main control does what it says
// when clicked through the headless screen: the settings window's oversampling switch reaches
// the instance, its colour scheme recolours every open window, its UI scale is the one the next
// load of the plug-in takes; the routing window's group and mid/side cells open their lists and a
// chosen row reaches the instance; an edit box opens the on-screen keyboard below itself unless the
// settings' switch turns it off, and its keys type into the field. Every button of every window
// takes a click anywhere on its face: nothing inside a button takes the pointer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../core/AppTestSupport.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Params/CAudioParamConverter.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamLock.h"
#include "Core/CApplicationData.h"
#include "Core/CErrorWindow.h"
#include "Core/CSharedAttribute.h"
#include "Core/CSystem.h"
#include "EditorPairSupport.h"
#include "GoldenSupport.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CSelector.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Meters/CLevelMeter.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Surface/CControlSurfaceBase.h"
#include "Gfx/CPaletteObject.h"
#include "UI/Views/CDynamicPalette.h"
#include "UI/Views/CDrawSlot.h"
#include "UI/Views/CView.h"
#include "UI/Views/CViewColors.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

using namespace editorpair;
using apptest::utf8;

namespace {

std::vector<std::string>* g_shownErrors = nullptr;
void recordShownError(const CErrorWindowText& text) {
    if (g_shownErrors != nullptr) g_shownErrors->push_back(utf8(text.details));
}

// Log lines that tell of something the tree names and the editor could not find.
bool isMissingResourceLine(const std::string& line) {
    for (const char* mark : {"Color not found", "Range not found", "font", "Font", "NULL pointer usage",
                             "Target object not found", "Creating CObject", "Unable to"})
        if (line.find(mark) != std::string::npos) return true;
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

class ShippedWindows : public EditorPair {
protected:
    const char* treeName() const override { return "../../../Data/UserInterface"; }
    void SetUp() override {
        g_shownErrors = &shownErrors;
        setErrorWindowPresenter(&recordShownError);
        log = std::make_unique<apptest::LogRecorder>();
        EditorPair::SetUp();
    }
    void TearDown() override {
        EditorPair::TearDown();
        log.reset();
        setErrorWindowPresenter(nullptr);
        g_shownErrors = nullptr;
    }
    CObject* uiRoot() { return static_cast<CAudioWrapperVSTEditor*>(plugin->getEditor())->uiRoot(); }
    CView* mainWindow() { return dynamic_cast<CView*>(uiRoot()->findObject(CString("ui.main-window"))); }
    template <class T> T* find(CView* window, const char* path) {
        return dynamic_cast<T*>(window->findObject(CString(path)));
    }
    static CWindowRenderer* rendererOf(CView* window) {
        return dynamic_cast<CWindowRenderer*>(window->findObject(CString(".window-renderer")));
    }
    // Opens the window from its template below the main window, as the main window's buttons do,
    // with `attributes` as the opening request's, and lets it paint.
    CView* open(const char* tag, const char* name, const CAttrMap* attributes = nullptr) {
        CView* main = mainWindow();
        EXPECT_NE(main, nullptr);
        if (main == nullptr) return nullptr;
        CAttrMap none;
        CView* window = nullptr;
        EXPECT_EQ(gfxtest::errorText(main->createChild(window, CString(tag), CString(name), true,
                                                       attributes != nullptr ? attributes : &none, nullptr)),
                  "")
            << tag;
        if (window == nullptr) return nullptr;
        paint(window);
        return window;
    }
    void paint(CView* window) {
        CWindowRenderer* r = rendererOf(window);
        ASSERT_NE(r, nullptr);
        for (int frame = 0; frame < 3; frame++) {
            idle();
            if (window->area != nullptr) {
                ASSERT_EQ(gfxtest::errorText(window->area->layout()), "");
            }
            ASSERT_EQ(gfxtest::errorText(r->frameUpdate()), "");
        }
        idle();
        EXPECT_TRUE(r->isWindowCreated);
    }
    // The window's picture compared with tests/ui/golden/<file>.
    std::string picture(CView* window, const std::string& file) {
        CWindowRenderer* r = rendererOf(window);
        if (r == nullptr) return "no renderer";
        std::vector<std::uint32_t> pixels;
        int32_t w = 0, h = 0;
        if (platform::headless::framebuffer(r->windowHandle, pixels, w, h) != 0) return "no framebuffer";
        return goldentest::compare(goldentest::topLeftRgb(pixels, w, w, h), w, h, MQD_UI_GOLDEN "/" + file,
                                   "ui-golden/" + file);
    }
    std::vector<std::uint32_t> pixelsOf(CView* window) {
        std::vector<std::uint32_t> pixels;
        int32_t w = 0, h = 0;
        if (CWindowRenderer* r = rendererOf(window))
            platform::headless::framebuffer(r->windowHandle, pixels, w, h);
        return pixels;
    }
    // A left click (two for a double click) in the middle of the view through the headless screen;
    // the window paints afterwards unless the click closes it.
    void click(CView* view, int clicks = 1, bool closes = false) {
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view->area, nullptr);
        auto* root = dynamic_cast<CView*>(view->rootView);
        ASSERT_NE(root, nullptr);
        CWindowRenderer* r = rendererOf(root);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(gfxtest::errorText(r->updateActualPosition()), "");
        const CAreaRect t = view->area->totalRect;
        const int32_t x = int32_t(r->actualX + t.x + t.width / 2),
                      y = int32_t(r->actualY + t.y + t.height / 2);
        platform::headless::injectMove(x, y);
        idle();
        for (int i = 0; i < clicks; i++) {
            platform::headless::injectButton(1, true);
            idle();
            platform::headless::injectButton(1, false);
            idle();
        }
        if (closes)
            idle(2);
        else
            paint(root);
    }
    // Types the text, a key at a time, into what holds the key focus.
    void typeKeys(const char* text) {
        for (const char* c = text; *c != 0; c++) {
            const char one[2] = {*c, 0};
            platform::headless::injectKey(platform::Key::None, one, true);
            platform::headless::injectKey(platform::Key::None, one, false);
            idle();
        }
    }
    // Types the text and Enter into the window, which holds the key focus.
    void type(CView* window, const char* text) {
        typeKeys(text);
        platform::headless::injectKey(platform::Key::None, "\r", true);
        platform::headless::injectKey(platform::Key::None, "\r", false);
        paint(window);
    }
    std::string instanceText(const char* name, int32_t element) {
        CAudioParam* p = instanceParam(name);
        if (p == nullptr) return "<no parameter>";
        CString text;
        CAudioParamLock own;
        own.enter(p->lock(), nullptr);
        const CAudioParamInfo& info = p->info();
        if (CAudioParamConverter* cvt = info.converter(0))
            text = cvt->valueToText(info, element, p->values().value(0, element, 0), &p->values().data(),
                                    CAudioParamConverter::kFormFull);
        own.release();
        return utf8(text);
    }
    // Gives the view a command that sets its attribute `attribute` to "yes" when a popup answers it.
    void recordPopupResult(CView* view, const char* attribute) {
        CAttrMap record;
        record.setText("on-event", CString("popup-result"));
        record.setText("set-attr", CString(attribute));
        record.setText("set-attr-value", CString("yes"));
        record.setText("set-attr-target", CString("."));
        CObject* command = nullptr;
        ASSERT_EQ(gfxtest::errorText(view->createChild(command, CString("ui:view-command"),
                                                       CString(attribute), false, &record, nullptr)),
                  "");
    }
    CView* selectorButton(CView* window, const char* selector, int32_t index) {
        auto* s = find<CSelector>(window, selector);
        return s != nullptr ? s->buttonAt(index) : nullptr;
    }
    std::string storedText(CApplicationData* store, const char* key) {
        return utf8(CApplicationData::readString(store, CString(key), CString("<none>")));
    }
    // No error window and no missing resource so far, and the window paints as its golden picture.
    void expectCleanAndGolden(CView* window, const std::string& file) {
        EXPECT_TRUE(shownErrors.empty()) << joined(shownErrors);
        EXPECT_TRUE(missingResources().empty()) << joined(missingResources());
        EXPECT_EQ(picture(window, file), "");
    }
    std::vector<std::string> missingResources() const {
        std::vector<std::string> out;
        for (const std::string& line : log->lines)
            if (isMissingResourceLine(line)) out.push_back(line);
        return out;
    }
    double instanceValue(const char* name, int32_t element = 0) {
        CAudioParam* p = instanceParam(name);
        return p != nullptr ? p->values().value(0, element, 0) : -1.0;
    }

    // The window that a click on `button` opened below it ("popup-N"), painted; null if none.
    CView* openedBy(CView* button) {
        CView* opened = nullptr;
        for (CObject* child : button->children())
            if (utf8(child->name()).rfind("popup-", 0) == 0) opened = dynamic_cast<CView*>(child);
        if (opened != nullptr) paint(opened);
        return opened;
    }

    // The buttons of a window, not those of the windows opened below it: the button views, and
    // the other views that act on a click of theirs (a command on "mouse-press" or "mouse-release").
    static bool actsOnAClick(CObject* o) {
        if (dynamic_cast<CButton*>(o) != nullptr) return true;
        if (dynamic_cast<CView*>(o) == nullptr) return false;
        for (CObject* child : o->children()) {
            const std::string on = utf8(child->getAttributeString(CString("on-event")));
            if (child->tag() == "ui:view-command" && (on == "mouse-press" || on == "mouse-release"))
                return true;
        }
        return false;
    }
    static void collectButtons(CObject* o, std::vector<CView*>& out) {
        if (actsOnAClick(o)) out.push_back(static_cast<CView*>(o));
        for (CObject* child : o->children())
            if (!child->getAttributeBool(CString("is-root-view"))) collectButtons(child, out);
    }
    // The views below `view` (not in windows opened below it) that the pointer can hit.
    static void viewsTakingThePointer(CObject* view, std::vector<std::string>& out) {
        for (CObject* child : view->children()) {
            auto* v = dynamic_cast<CView*>(child);
            if (v == nullptr || child->getAttributeBool(CString("is-root-view"))) continue;
            if (!v->isDecorative) out.push_back(utf8(v->fullName()));
            viewsTakingThePointer(v, out);
        }
    }

    std::unique_ptr<apptest::LogRecorder> log;
    std::vector<std::string> shownErrors;
};

// --- the settings window ------------------------------------------------------------------------------

// Each button that opens another window opens it with a click, as a window of its own: the settings
// window's row of windows and "What's New...", and the key filter's presets in the main window.
TEST_F(ShippedWindows, ButtonsOpenTheirWindows) {
    struct Case {
        const char* window; // "" for the main window
        const char* button;
        const char* positionId;
        const char* title;
    };
    // The main window's button first: the settings window, once open, lies over the key filter.
    const Case cases[] = {
        {"", ".group-key-filter.button-filter-presets", "filter-presets", "Key Filter Mode Presets"},
        {"win-global-settings", ".rows.windows.routing", "routing", "Routing"},
        {"win-global-settings", ".rows.windows.channel-labels", "chanlabels", "Channel Labels"},
        {"win-global-settings", ".rows.windows.group-names", "groupnames", "Group Names"},
        {"win-global-settings", ".rows.buttons.whats-new", "whatsnew", "What's New"},
    };
    CView* settings = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        if (c.window[0] != 0 && settings == nullptr) settings = open("ui:win-global-settings", c.window);
        CView* from = c.window[0] != 0 ? settings : mainWindow();
        ASSERT_NE(from, nullptr);
        auto* button = find<CView>(from, c.button);
        ASSERT_NE(button, nullptr);
        click(button);
        idle(3);
        CView* opened = openedBy(button);
        ASSERT_NE(opened, nullptr) << "no window opened";
        EXPECT_EQ(utf8(opened->getAttributeString(CString("window-position-id"))), c.positionId);
        EXPECT_EQ(utf8(opened->getAttributeString(CString("title"))), c.title);
        EXPECT_TRUE(rendererOf(opened) != nullptr && rendererOf(opened)->isWindowCreated);
        if (auto* manager = dynamic_cast<CPresetManager*>(opened)) {
            // The key filter's presets work on the filter registry and the user's own record.
            EXPECT_EQ(utf8(manager->getAttributeString(CString("param-registry"))),
                      "plugin.param-registry-filter");
            EXPECT_EQ(utf8(manager->getAttributeString(CString("store-name"))), "filter-presets-user");
            EXPECT_NE(manager->registryListenerId, -1);
        }
        // Closed, it leaves its button free to open it again.
        ASSERT_EQ(gfxtest::errorText(opened->runEvent(CString("close-window"))), "");
        idle(3);
        EXPECT_EQ(openedBy(button), nullptr);
    }
    EXPECT_TRUE(shownErrors.empty()) << joined(shownErrors);
    EXPECT_TRUE(missingResources().empty()) << joined(missingResources());
}

// The preset manager and the key filter presets keep their place beside the main window for all
// users: a move is stored at the store timer's tick (relative to the main window, in unscaled
// pixels), and the window opens there the next time.
TEST_F(ShippedWindows, PresetWindowsStoreTheirPlaceForAllUsersAndOpenThere) {
    struct Case {
        const char* button;
        const char* key;
    };
    const Case cases[] = {{".header.button-presets", "winpos-plugin-preset-manager"},
                          {".group-key-filter.button-filter-presets", "winpos-plugin-filter-presets"}};
    CView* main = mainWindow();
    ASSERT_NE(main, nullptr);
    CWindowRenderer* mainRenderer = rendererOf(main);
    ASSERT_NE(mainRenderer, nullptr);
    ASSERT_EQ(gfxtest::errorText(mainRenderer->updateActualPosition()), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = find<CView>(main, c.button);
        ASSERT_NE(button, nullptr);
        click(button);
        CView* opened = openedBy(button);
        ASSERT_NE(opened, nullptr);
        CWindowRenderer* r = rendererOf(opened);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->isWindowPositionStored);
        ASSERT_TRUE(r->isWindowPositionStoredGlobally);
        // Moved to 40 right of and 12 above the main window's corner, then the timer ticks.
        ASSERT_EQ(gfxtest::errorText(r->setAttributeDouble(CString("x"), mainRenderer->actualX + 40.0, true)),
                  "");
        ASSERT_EQ(gfxtest::errorText(r->setAttributeDouble(CString("y"), mainRenderer->actualY - 12.0, true)),
                  "");
        ASSERT_EQ(gfxtest::errorText(r->runEvent(CString("winpos-store-timer"))), "");
        EXPECT_EQ(storedText(CApplicationData::globalStore(), c.key), "40 -12");
        EXPECT_EQ(storedText(CApplicationData::localStore(), c.key), "<none>");
        ASSERT_EQ(gfxtest::errorText(opened->runEvent(CString("close-window"))), "");
        idle(3);
        ASSERT_EQ(openedBy(button), nullptr);

        // Opened again: where it was left.
        click(button);
        opened = openedBy(button);
        ASSERT_NE(opened, nullptr);
        r = rendererOf(opened);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(gfxtest::errorText(r->updateActualPosition()), "");
        EXPECT_DOUBLE_EQ(r->actualX - mainRenderer->actualX, 40.0);
        EXPECT_DOUBLE_EQ(r->actualY - mainRenderer->actualY, -12.0);
        ASSERT_EQ(gfxtest::errorText(opened->runEvent(CString("close-window"))), "");
        idle(3);
    }
    EXPECT_TRUE(shownErrors.empty()) << joined(shownErrors);
}

TEST_F(ShippedWindows, GlobalSettingsOpensCleanAndPaintsItsGolden) {
    CView* settings = open("ui:win-global-settings", "win-global-settings");
    ASSERT_NE(settings, nullptr);
    for (const char* path :
         {".rows.drag-precision.frame.value", ".rows.wheel-precision.frame.value",
          ".rows.shift-precision.frame.value", ".rows.oversampling.selector",
          ".rows.oversampling-level.selector", ".rows.visual.flat-panels", ".rows.visual.textures",
          ".rows.visual.spotlight", ".rows.visual.shadows", ".rows.visual-meters.flat-meters",
          ".rows.ui-scale.selector", ".rows.color-scheme.selector", ".rows.buttons.reset"})
        EXPECT_NE(find<CView>(settings, path), nullptr) << path;
    // The stored defaults show: 100 %, Min-Phase, 2X, the default palette.
    EXPECT_EQ(find<CSelector>(settings, ".rows.ui-scale.selector")->activeButton, 1);
    EXPECT_EQ(find<CSelector>(settings, ".rows.oversampling.selector")->activeButton, 0);
    EXPECT_EQ(find<CSelector>(settings, ".rows.oversampling-level.selector")->activeButton, 2);
    EXPECT_EQ(find<CSelector>(settings, ".rows.color-scheme.selector")->activeButton, 0);
    EXPECT_EQ(
        utf8(find<CView>(settings, ".rows.drag-precision.frame.value")->getAttributeString(CString("title"))),
        "0.8");
    expectCleanAndGolden(settings, "window-global-settings.png");
}

TEST_F(ShippedWindows, LinearPhaseSwitchReachesTheInstanceAtOnce) {
    CView* settings = open("ui:win-global-settings", "win-global-settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(instanceValue("plugin.modMain.lp-oversampling-enable"), 0.0);
    click(selectorButton(settings, ".rows.oversampling.selector", 1));
    EXPECT_EQ(storedText(CApplicationData::localStore(), "lp-oversampling-enable"), "1");
    EXPECT_EQ(instanceValue("plugin.modMain.lp-oversampling-enable"), 1.0);
    EXPECT_EQ(find<CSelector>(settings, ".rows.oversampling.selector")->activeButton, 1);
    // And back.
    click(selectorButton(settings, ".rows.oversampling.selector", 0));
    EXPECT_EQ(instanceValue("plugin.modMain.lp-oversampling-enable"), 0.0);
    EXPECT_TRUE(shownErrors.empty()) << joined(shownErrors);
}

TEST_F(ShippedWindows, ColorSchemeRecoloursEveryOpenWindow) {
    // The routing window first: the settings window opens over it, where the click goes.
    CView* routing = open("ui:win-routing", "win-routing");
    CView* settings = open("ui:win-global-settings", "win-global-settings");
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(routing, nullptr);
    auto* red = dynamic_cast<CPaletteObject*>(CObject::sharedRoot()->findObject(CString("pal.Red")));
    ASSERT_NE(red, nullptr);
    const std::vector<std::uint32_t> before = pixelsOf(routing);
    click(selectorButton(settings, ".rows.color-scheme.selector", 2));
    EXPECT_EQ(storedText(CApplicationData::localStore(), "ui-color-scheme"), "Red");
    auto* palette = dynamic_cast<CDynamicPalette*>(uiRoot()->findObject(CString("ui.palette")));
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->paletteObject(), red);
    for (CView* window : {settings, routing}) {
        ASSERT_NE(window->colors, nullptr);
        EXPECT_EQ(window->colors->effectivePalette(), red->dataSet()) << utf8(window->fullName());
    }
    paint(routing);
    EXPECT_NE(pixelsOf(routing), before) << "the routing window is painted in the new colours";
    EXPECT_EQ(find<CSelector>(settings, ".rows.color-scheme.selector")->activeButton, 2);
}

TEST_F(ShippedWindows, UIScaleIsStoredForTheNextLoad) {
    CView* settings = open("ui:win-global-settings", "win-global-settings");
    ASSERT_NE(settings, nullptr);
    click(selectorButton(settings, ".rows.ui-scale.selector", 2));
    EXPECT_EQ(storedText(CApplicationData::localStore(), "ui-scale"), "1.2500");
    EXPECT_EQ(find<CSelector>(settings, ".rows.ui-scale.selector")->activeButton, 2);
    // The next load of the library reads it.
    loadAgain();
    EXPECT_DOUBLE_EQ(uiScale(), 1.25);
}

TEST_F(ShippedWindows, LookSwitchesAndResetWriteTheirRecords) {
    CView* settings = open("ui:win-global-settings", "win-global-settings");
    ASSERT_NE(settings, nullptr);
    CObject* style = uiRoot()->findObject(CString("ui.style"));
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(utf8(style->getAttributeString(CString("button-image-set"))), "shared::is.button");
    click(find<CView>(settings, ".rows.visual.flat-panels"));
    EXPECT_EQ(storedText(CApplicationData::globalStore(), "ui-flat-panels"), "true");
    EXPECT_EQ(utf8(style->getAttributeString(CString("button-image-set"))), "shared::is.buttonreal");
    EXPECT_TRUE(find<CView>(settings, ".rows.visual.flat-panels")->getAttributeBool(CString("is-active")));
    click(find<CView>(settings, ".rows.visual.shadows"));
    EXPECT_EQ(storedText(CApplicationData::globalStore(), "ui-shadows"), "false");
    click(selectorButton(settings, ".rows.oversampling-level.selector", 3));
    EXPECT_EQ(storedText(CApplicationData::globalStore(), "oversampling-level"), "2");
    // Reset writes every default back (a default "false" is the empty text, read as false).
    click(find<CView>(settings, ".rows.buttons.reset"));
    EXPECT_FALSE(uiRoot()
                     ->findObject(CString("ui.global-data.ui-flat-panels"))
                     ->getAttributeBool(CString("ui-flat-panels")));
    EXPECT_FALSE(find<CView>(settings, ".rows.visual.flat-panels")->getAttributeBool(CString("is-active")));
    EXPECT_EQ(storedText(CApplicationData::globalStore(), "ui-shadows"), "true");
    EXPECT_EQ(storedText(CApplicationData::globalStore(), "oversampling-level"), "1");
    EXPECT_EQ(utf8(style->getAttributeString(CString("button-image-set"))), "shared::is.button");
    EXPECT_EQ(find<CSelector>(settings, ".rows.oversampling-level.selector")->activeButton, 2);
}

// "Flat Level Meters" flattens the level meters of the main window: they show the record the
// checkbox writes.
TEST_F(ShippedWindows, FlatLevelMetersSwitchesTheMainWindowsMeters) {
    CView* settings = open("ui:win-global-settings", "win-global-settings");
    ASSERT_NE(settings, nullptr);
    std::vector<CLevelMeter*> meters;
    for (const char* path : {".meters-input.meter-in", ".meters-input.meter-sc", ".meters-output.meter-gr",
                             ".meters-output.meter-out"}) {
        auto* meter = find<CLevelMeter>(mainWindow(), path);
        ASSERT_NE(meter, nullptr) << path;
        meters.push_back(meter);
    }
    for (CLevelMeter* meter : meters)
        EXPECT_FALSE(meter->isFlat) << utf8(meter->name());
    click(find<CView>(settings, ".rows.visual-meters.flat-meters"));
    EXPECT_EQ(storedText(CApplicationData::globalStore(), "ui-flat-meters"), "true");
    for (CLevelMeter* meter : meters)
        EXPECT_TRUE(meter->isFlat) << utf8(meter->name());
    click(find<CView>(settings, ".rows.visual-meters.flat-meters"));
    for (CLevelMeter* meter : meters)
        EXPECT_FALSE(meter->isFlat) << utf8(meter->name());
}

// --- routing, channel labels, group names ---------------------------------------------------------------

// The window shows what the plug-in has: one row per input the host sees, one per compressor
// channel (A to P, as many as an input can be routed to), and words where numbers meant nothing: a
// channel letter or "none" for the channel an input feeds, and for the channel that keys another
// ("none" where a channel is keyed by its own signal).
TEST_F(ShippedWindows, RoutingWindowShowsEveryInputAndChannelOfThePlugIn) {
    CView* routing = open("ui:win-routing", "win-routing");
    ASSERT_NE(routing, nullptr);
    const int32_t inputs = effect->numInputs;
    ASSERT_EQ(inputs, 16);
    EXPECT_EQ(effect->numOutputs, inputs);
    // An input can feed any of the channels that "in-routing" names (its range: none, 1 .. 16).
    CAudioParam* inRouting = instanceParam("plugin.modMain.io-params.in-routing");
    ASSERT_NE(inRouting, nullptr);
    const int32_t channels = int32_t(inRouting->info().maxValue(0));
    EXPECT_EQ(channels, 16);
    auto* toChannel = find<CControlArray>(routing, ".c.inputs.to-channel");
    ASSERT_NE(toChannel, nullptr);
    EXPECT_EQ(toChannel->objectCount(), inputs);
    for (int32_t i = 1; i <= inputs; i++) {
        EXPECT_NE(find<CView>(routing, (".c.inputs.numbers.in-" + std::to_string(i)).c_str()), nullptr) << i;
        EXPECT_NE(find<CView>(routing, (".c.inputs.labels.in-" + std::to_string(i) + ".value").c_str()),
                  nullptr)
            << i;
    }
    EXPECT_EQ(find<CView>(routing, ".c.inputs.numbers.in-17"), nullptr);
    for (const char* column : {"group", "sidechain", "ms-pair"}) {
        auto* array = find<CControlArray>(routing, (std::string(".c.channels.") + column).c_str());
        ASSERT_NE(array, nullptr) << column;
        EXPECT_EQ(array->objectCount(), channels) << column;
    }
    EXPECT_EQ(utf8(find<CView>(routing, ".c.channels.letters.ch-p")->getAttributeString(CString("title"))),
              "P");
    auto title = [&](const std::string& path) {
        CView* v = find<CView>(routing, (path + ".label").c_str());
        return v != nullptr ? utf8(v->getAttributeString(CString("title"))) : std::string("<no cell>");
    };
    // Inputs 1 and 2 feed channels A and B, the others none.
    EXPECT_EQ(title(".c.inputs.to-channel.object0"), "A");
    EXPECT_EQ(title(".c.inputs.to-channel.object1"), "B");
    EXPECT_EQ(title(".c.inputs.to-channel.object2"), "none");
    EXPECT_EQ(title(".c.inputs.to-channel.object15"), "none");
    EXPECT_EQ(utf8(find<CView>(routing, ".c.inputs.labels.in-2.value")->getAttributeString(CString("title"))),
              "R");
    // Every channel of the stored side-chain row keys itself: none.
    for (int32_t c = 0; c < 8; c++)
        EXPECT_EQ(title(".c.channels.sidechain.object" + std::to_string(c)), "none") << c;
    // Channel C is in the second group (index 1): its cell shows the group's name.
    EXPECT_EQ(title(".c.channels.group.object2"), "2");
    for (int32_t c = 0; c < channels; c++) {
        const std::string t = title(".c.channels.sidechain.object" + std::to_string(c));
        EXPECT_TRUE(t == "none" || (t.size() == 1 && t[0] >= 'A' && t[0] < 'A' + channels)) << c << ": " << t;
    }
    expectCleanAndGolden(routing, "window-routing.png");
    // "Presets..." opens the routing presets.
    click(find<CView>(routing, ".c.buttons.presets"));
    idle(3);
    EXPECT_NE(openedBy(find<CView>(routing, ".c.buttons.presets")), nullptr);
}

// Every cell that chooses opens its list with a click; the row chosen reaches the instance and the
// cell shows it.
TEST_F(ShippedWindows, RoutingCellsChooseFromTheirListsAndSetTheInstance) {
    CView* routing = open("ui:win-routing", "win-routing");
    ASSERT_NE(routing, nullptr);
    std::vector<std::string> letters, toChannel{"none"};
    for (char c = 'A'; c <= 'P'; c++) {
        letters.push_back(std::string(1, c));
        toChannel.push_back(std::string(1, c));
    }
    const std::vector<std::string> groups{"1", "2", "3", "4", "5", "6", "7", "8"};
    const std::vector<std::string> pairs{"---", "MS1", "MS2", "MS3", "MS4"};
    struct Case {
        const char* column;
        const char* param;
        const std::vector<std::string>* rows; // the list a click opens
        int32_t element;                      // input or internal channel, 0 = the first
        int32_t row;                          // the row clicked, also the value written
        const char* shown;                    // the cell's title afterwards (null: the row's text)
    } cases[] = {{"channels.group", "grouping", &groups, 2, 4, nullptr},
                 {"channels.group", "grouping", &groups, 7, 0, nullptr},
                 {"channels.group", "grouping", &groups, 0, 7, nullptr},
                 {"channels.group", "grouping", &groups, 12, 5, nullptr},
                 {"channels.ms-pair", "ms-pairs", &pairs, 1, 2, nullptr},
                 {"channels.ms-pair", "ms-pairs", &pairs, 6, 4, nullptr},
                 {"channels.sidechain", "sidechain", &letters, 2, 9, nullptr},
                 {"channels.sidechain", "sidechain", &letters, 2, 2, "none"},
                 {"channels.sidechain", "sidechain", &letters, 10, 15, nullptr},
                 {"inputs.to-channel", "in-routing", &toChannel, 2, 3, nullptr},
                 {"inputs.to-channel", "in-routing", &toChannel, 0, 0, nullptr},
                 {"inputs.to-channel", "in-routing", &toChannel, 15, 16, nullptr}};
    // Each popup is named by the window shared data's serial: ".popup-1", ".popup-2", ...
    int32_t serial = 0;
    for (const Case& c : cases) {
        CString popupName(".popup-");
        popupName.append(CString::fromInt(++serial));
        SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.element) + " row " +
                     std::to_string(c.row));
        const std::string path = std::string(".c.") + c.column + ".object" + std::to_string(c.element);
        CView* cell = find<CView>(routing, path.c_str());
        ASSERT_NE(cell, nullptr);
        click(cell);
        idle(3);
        auto* popup = dynamic_cast<CView*>(cell->findObject(popupName));
        ASSERT_NE(popup, nullptr) << "no list after the click";
        auto* list = find<CTextView>(popup, ".list");
        ASSERT_NE(list, nullptr);
        paint(popup);
        ASSERT_EQ(list->wrapper->paragraphCount(), int32_t(c.rows->size()));
        for (int32_t i = 0; i < int32_t(c.rows->size()); i++)
            EXPECT_EQ(utf8(list->wrapper->getParagraph(i).text), (*c.rows)[size_t(i)]);
        list->wrapper->trackPointer(-1.0, -1.0, false);
        CAttrMap release;
        release.setDouble("x", 10.0);
        release.setDouble("y", list->wrapper->getParagraph(c.row).top + 2.0);
        ASSERT_EQ(gfxtest::errorText(list->onMouseRelease(release)), "");
        idle(3);
        EXPECT_EQ(cell->findObject(popupName), nullptr) << "the list stayed open after the choice";
        const std::string param = std::string("plugin.modMain.io-params.") + c.param;
        EXPECT_EQ(instanceValue(param.c_str(), c.element), double(c.row));
        EXPECT_EQ(utf8(find<CView>(cell, ".label")->getAttributeString(CString("title"))),
                  c.shown != nullptr ? std::string(c.shown) : (*c.rows)[size_t(c.row)]);
    }
    EXPECT_TRUE(shownErrors.empty()) << joined(shownErrors);
}

// The Group cell of a channel opens the list of groups with the channel's group chosen (highlighted),
// the rows drawn on the list's own panel (tests/ui/golden/routing-group-list.png: channel C, in
// group 2, its list; look at it).
TEST_F(ShippedWindows, TheRoutingGroupListShowsTheChannelsGroupChosen) {
    CView* routing = open("ui:win-routing", "win-routing");
    ASSERT_NE(routing, nullptr);
    for (int32_t element : {2, 7}) {
        SCOPED_TRACE(element);
        CView* cell = find<CView>(routing, (".c.channels.group.object" + std::to_string(element)).c_str());
        ASSERT_NE(cell, nullptr);
        const int32_t group = int32_t(instanceValue("plugin.modMain.io-params.grouping", element));
        click(cell);
        idle(3);
        CView* popup = openedBy(cell);
        ASSERT_NE(popup, nullptr) << "no list after the click";
        auto* list = find<CTextView>(popup, ".list");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->wrapper->selectedParagraph, group) << "the channel's group is not chosen";
        if (element == 2) {
            EXPECT_EQ(group, 1);
            EXPECT_EQ(picture(popup, "routing-group-list.png"), "");
        }
        ASSERT_EQ(gfxtest::errorText(popup->runEvent(CString("close-window"))), "");
        idle(3);
    }
}

TEST_F(ShippedWindows, ChannelLabelsAreTypedIntoTheInstance) {
    CView* labels = open("ui:win-channel-labels", "win-channel-labels");
    ASSERT_NE(labels, nullptr);
    auto* first = find<CView>(labels, ".c.col-1.input-1.name.value");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(utf8(first->getAttributeString(CString("title"))), "L");
    // One label per input the host sees.
    EXPECT_EQ(effect->numInputs, 16);
    EXPECT_NE(find<CView>(labels, ".c.col-2.input-16.name.value"), nullptr);
    EXPECT_EQ(find<CView>(labels, ".c.col-2.input-17"), nullptr);
    expectCleanAndGolden(labels, "window-channel-labels.png");
    // A double click opens the edit box over the label; the typed name reaches the instance.
    click(first, 2);
    EXPECT_NE(first->findObject(CString(".temp-editbox.readout")), nullptr);
    type(labels, "Kick");
    EXPECT_EQ(instanceText("plugin.modMain.io-params.in-channel-names", 0), "Kick");
    EXPECT_EQ(utf8(first->getAttributeString(CString("title"))), "Kick");
}

TEST_F(ShippedWindows, GroupNamesAreTypedIntoTheInstance) {
    CView* names = open("ui:win-group-names", "win-group-names");
    ASSERT_NE(names, nullptr);
    auto* third = find<CView>(names, ".c.col-1.group-3.name.value");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(utf8(third->getAttributeString(CString("title"))), "3");
    // One name per channel group of the plug-in.
    EXPECT_EQ(plugin->m_groupCount, 8);
    EXPECT_NE(find<CView>(names, ".c.col-2.group-8.name.value"), nullptr);
    EXPECT_EQ(find<CView>(names, ".c.col-2.group-9"), nullptr);
    expectCleanAndGolden(names, "window-group-names.png");
    click(third, 2);
    type(names, "Drums");
    EXPECT_EQ(instanceText("plugin.modMain.io-params.group-names", 2), "Drums");
    // The main window's group buttons show the name clear of their borders (tests/ui/golden/
    // group-row-renamed.png, the group row; look at it).
    CView* main = mainWindow();
    auto* row = find<CView>(main, ".group-row");
    ASSERT_NE(row, nullptr);
    paint(main);
    std::vector<std::uint32_t> pixels;
    int32_t w = 0, h = 0;
    ASSERT_EQ(platform::headless::framebuffer(rendererOf(main)->windowHandle, pixels, w, h), 0);
    const CAreaRect r = row->area->totalRect;
    EXPECT_EQ(
        goldentest::compare(goldentest::regionRgb(pixels, w, int(r.x), int(r.y), int(r.width), int(r.height)),
                            int(r.width), int(r.height), MQD_UI_GOLDEN "/group-row-renamed.png",
                            "ui-golden/group-row-renamed.png"),
        "");
}

// A long step in the history (the key filter's bands dragged together in a group named "Lead Vocals
// Bus") widens the History list; the list stays inside the editor's width, left of its right edge,
// and shows every row whole.
TEST_F(ShippedWindows, TheHistoryListStaysInsideTheEditorAndShowsItsRowsWhole) {
    CView* names = open("ui:win-group-names", "win-group-names");
    ASSERT_NE(names, nullptr);
    auto* first = find<CView>(names, ".c.col-1.group-1.name.value");
    ASSERT_NE(first, nullptr);
    click(first, 2);
    type(names, "Lead Vocals Bus");
    ASSERT_EQ(instanceText("plugin.modMain.io-params.group-names", 0), "Lead Vocals Bus");
    ASSERT_EQ(gfxtest::errorText(names->runEvent(CString("close-window"))), "");
    idle(3);

    // The bands selected with a rectangle and dragged together: one step of the history.
    CView* main = mainWindow();
    CWindowRenderer* r = rendererOf(main);
    ASSERT_EQ(gfxtest::errorText(r->updateActualPosition()), "");
    const int32_t left = int32_t(r->actualX), top = int32_t(r->actualY);
    CControlSurfaceBase* surface = nullptr;
    std::vector<CObject*> stack{main};
    while (!stack.empty() && surface == nullptr) {
        CObject* o = stack.back();
        stack.pop_back();
        if (utf8(o->name()) == "key-surface") surface = dynamic_cast<CControlSurfaceBase*>(o);
        for (CObject* child : o->children())
            stack.push_back(child);
    }
    ASSERT_NE(surface, nullptr);
    ASSERT_GE(surface->drawnPoints.count(), 2);
    const CAreaRect area = surface->area->totalRect;
    int32_t right = 0, bottom = 0;
    for (const CDrawnPoint* p : surface->drawnPoints) {
        right = std::max(right, int32_t(p->hitX + p->hitWidth));
        bottom = std::max(bottom, int32_t(p->hitY + p->hitHeight));
    }
    auto dragTo = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        platform::headless::injectMove(x0, y0);
        idle();
        platform::headless::injectButton(1, true);
        idle();
        for (int s = 1; s <= 6; s++) {
            platform::headless::injectMove(x0 + (x1 - x0) * s / 6, y0 + (y1 - y0) * s / 6);
            idle();
        }
        platform::headless::injectButton(1, false);
        idle(2);
    };
    dragTo(left + int32_t(area.x) + 20, top + int32_t(area.y) + 12, left + int32_t(area.x) + right + 10,
           top + int32_t(area.y) + bottom + 10);
    ASSERT_EQ(surface->selection.count(), surface->drawnPoints.count());
    platform::headless::advanceClock(600);
    const CDrawnPoint band = *surface->drawnPoints[0];
    const int32_t bx = left + int32_t(area.x + band.hitX + band.hitWidth / 2),
                  by = top + int32_t(area.y + band.hitY + band.hitHeight / 2);
    dragTo(bx, by, bx + 30, by - 10);
    paint(main);

    auto* history = dynamic_cast<CHistory*>(main->findObject(CString(".header.history")));
    ASSERT_NE(history, nullptr);
    auto* select = dynamic_cast<CView*>(history->selectButton);
    ASSERT_NE(select, nullptr);
    click(select);
    CView* popup = openedBy(select);
    ASSERT_NE(popup, nullptr) << "History opened no list";
    auto* list = dynamic_cast<CTextView*>(popup->findObject(CString(".list")));
    ASSERT_NE(list, nullptr);
    bool seen = false;
    for (int32_t i = 0; i < list->wrapper->paragraphCount(); i++) {
        const CTextParagraph& p = list->wrapper->getParagraph(i);
        seen = seen || utf8(p.text) == "Control points group position change (Lead Vocals Bus)";
        for (const CTextLine* line : p.lines)
            EXPECT_LE(line->x + line->width, list->area->clipRect.width + 0.5)
                << "row " << utf8(p.text) << " is cut";
    }
    EXPECT_TRUE(seen) << "no step of the bands' drag";
    CWindowRenderer* pr = rendererOf(popup);
    ASSERT_NE(pr, nullptr);
    ASSERT_EQ(gfxtest::errorText(pr->updateActualPosition()), "");
    const double width = popup->area->totalRect.width;
    EXPECT_LE(pr->actualX + width, r->actualX + main->area->totalRect.width)
        << "past the editor's right edge";
    EXPECT_GE(pr->actualX, r->actualX);
}

// A name typed past its field's length (16 characters) stops there while it is typed, and is
// stored as the field showed it. Where a long name is shown in less room (the main window's group
// button, the routing window's Group column) its start is shown, ending in "...".
TEST_F(ShippedWindows, ALongGroupNameStopsAtItsLengthAndShowsItsStartWhereItIsCut) {
    CView* names = open("ui:win-group-names", "win-group-names");
    ASSERT_NE(names, nullptr);
    auto* first = find<CView>(names, ".c.col-1.group-1.name.value");
    ASSERT_NE(first, nullptr);
    click(first, 2);
    auto* box = find<CTextView>(first, ".temp-editbox.readout");
    ASSERT_NE(box, nullptr) << "no edit box";
    typeKeys("Lead Vocals Bus 2");
    ASSERT_EQ(box->wrapper->paragraphCount(), 1);
    EXPECT_EQ(utf8(box->wrapper->getParagraph(0).text), "Lead Vocals Bus ") << "the field took more than 16";
    type(names, "");
    EXPECT_EQ(instanceText("plugin.modMain.io-params.group-names", 0), "Lead Vocals Bus");

    // The text view that shows the name: its line starts at the view's left border and is cut
    // with "..." (the dots are drawn where the cut runs begin).
    auto expectStartShown = [&](CTextView* label, const char* where) {
        ASSERT_NE(label, nullptr) << where;
        EXPECT_EQ(utf8(label->wrapper->getParagraph(0).text), "Lead Vocals Bus") << where;
        label->wrapper->updateLayout();
        const CTextLine* line = label->wrapper->getParagraph(0).lines.valueAt(0, nullptr);
        ASSERT_NE(line, nullptr) << where;
        EXPECT_EQ(line->x, label->wrapper->leftBorder) << where << ": the line does not show its start";
        EXPECT_GT(line->ellipsisRun, 0) << where << ": no \"...\"";
    };
    CView* main = mainWindow();
    paint(main);
    auto* selector = find<CSelector>(main, ".group-row.group-selector");
    ASSERT_NE(selector, nullptr);
    ASSERT_NE(selector->buttonAt(0), nullptr);
    expectStartShown(find<CTextView>(selector->buttonAt(0), ".label"), "group button");
    CView* routing = open("ui:win-routing", "win-routing");
    ASSERT_NE(routing, nullptr);
    std::function<CObject*(CObject*)> groupColumn = [&](CObject* o) -> CObject* {
        if (dynamic_cast<CControlArray*>(o) != nullptr && utf8(o->name()) == "group") return o;
        for (CObject* child : o->children())
            if (CObject* found = groupColumn(child)) return found;
        return nullptr;
    };
    CObject* column = groupColumn(routing);
    ASSERT_NE(column, nullptr);
    CTextView* choice = nullptr;
    for (CObject* child : column->children())
        if (choice == nullptr && dynamic_cast<CView*>(child) != nullptr)
            choice = dynamic_cast<CTextView*>(child->findObject(CString(".label")));
    expectStartShown(choice, "routing Group column");
    // A channel label typed past its 16 characters stops there as well, and is stored so.
    std::function<CObject*(CObject*)> firstLabel = [&](CObject* o) -> CObject* {
        if (utf8(o->name()) == "in-1") return o->findObject(CString(".value"));
        for (CObject* child : o->children())
            if (CObject* found = firstLabel(child)) return found;
        return nullptr;
    };
    auto* label = dynamic_cast<CView*>(firstLabel(routing));
    ASSERT_NE(label, nullptr);
    click(label, 2);
    auto* labelBox = find<CTextView>(label, ".temp-editbox.readout");
    ASSERT_NE(labelBox, nullptr) << "no edit box on the channel label";
    typeKeys("Overhead Left Mic");
    EXPECT_EQ(utf8(labelBox->wrapper->getParagraph(0).text), "Overhead Left Mi")
        << "the field took more than 16";
    type(routing, "");
    EXPECT_EQ(instanceText("plugin.modMain.io-params.in-channel-names", 0), "Overhead Left Mi");
    // Written out for looking at: the group row and the routing window.
    std::vector<std::uint32_t> pixels;
    int32_t w = 0, h = 0;
    ASSERT_EQ(platform::headless::framebuffer(rendererOf(main)->windowHandle, pixels, w, h), 0);
    const CAreaRect r = selector->area->totalRect;
    ::mkdir("ui-golden", 0755);
    mqdpng::writePng("ui-golden/group-button-long-name.png",
                     goldentest::regionRgb(pixels, w, int(r.x), int(r.y), int(r.width), int(r.height)),
                     int(r.width), int(r.height));
    ASSERT_EQ(platform::headless::framebuffer(rendererOf(routing)->windowHandle, pixels, w, h), 0);
    mqdpng::writePng("ui-golden/routing-long-group-name.png", goldentest::topLeftRgb(pixels, w, w, h), w, h);
}

// A preset manager tells of its stores in a line of its own below the title, which takes room from
// the lists while it shows and gives it back at OK: in the main window
// (tests/ui/golden/window-preset-manager-store-notice.png) and, wrapped over more lines, in the
// narrower key filter presets (window-filter-presets-store-notice.png).
TEST_F(ShippedWindows, APresetManagersStoreNoticeShowsBelowItsTitleUntilOK) {
    const CString text(
        "The changes could not be stored: the disk is full. They last until the plug-in is closed. "
        "File: ~/.config/Marqody/Audio Plug-Ins/Brakkeltron/shared-banks");
    CView* main = mainWindow();
    ASSERT_NE(main, nullptr);
    struct Case {
        const char* button;
        const char* golden;
    };
    for (const Case& c :
         {Case{".group-key-filter.button-filter-presets", "window-filter-presets-store-notice.png"},
          Case{".header.button-presets", "window-preset-manager-store-notice.png"}}) {
        SCOPED_TRACE(c.button);
        auto* button = find<CView>(main, c.button);
        ASSERT_NE(button, nullptr);
        click(button);
        idle(3);
        CView* window = openedBy(button);
        auto* manager = dynamic_cast<CPresetManager*>(window);
        ASSERT_NE(manager, nullptr);
        idle(6); // the registry's answer fills the preset list
        paint(window);
        auto* notice = find<CView>(window, ".store-notice");
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->getAttributeBool(CString("is-hidden")));
        const std::vector<std::uint32_t> before = pixelsOf(window);
        const CAreaRect list = manager->presetListView->area->totalRect;

        ASSERT_EQ(gfxtest::errorText(manager->showStoreNotice(text, true)), "");
        paint(window);
        EXPECT_FALSE(notice->getAttributeBool(CString("is-hidden")));
        EXPECT_EQ(utf8(find<CTextView>(window, ".store-notice.text")->wrapper->getParagraph(0).text),
                  utf8(text));
        // The lists make room for it: the notice lies above them, whole.
        const CAreaRect shown = notice->area->totalRect;
        EXPECT_GT(shown.height, 0.0);
        EXPECT_LE(shown.y + shown.height, manager->presetListView->area->totalRect.y);
        EXPECT_GT(manager->presetListView->area->totalRect.y, list.y);
        expectCleanAndGolden(window, c.golden);

        // OK hides it and the window is as it was.
        click(find<CView>(window, ".store-notice.ok"));
        paint(window);
        EXPECT_TRUE(notice->getAttributeBool(CString("is-hidden")));
        EXPECT_TRUE(manager->getAttributeString(CString("store-notice")).isEmpty());
        EXPECT_EQ(pixelsOf(window) == before, true) << "the window differs after OK";
        ASSERT_EQ(gfxtest::errorText(window->runEvent(CString("close-window"))), "");
        idle(3);
    }
}

TEST_F(ShippedWindows, FilterPresetsOpenOnTheirOpenersRegistry) {
    // The window follows the channel group chosen in "ui.groupsel", which the main window's group
    // selector brings; until it does, the test makes one.
    if (uiRoot()->findObject(CString("ui.groupsel")) == nullptr) {
        CAttrMap group;
        group.setText("group-index", CString("0"));
        group.setText("interface-client", CString("ui.interface-client"));
        CObject* selector = nullptr;
        ASSERT_EQ(gfxtest::errorText(uiRoot()
                                         ->findObject(CString("ui"))
                                         ->createChild(selector, CString("ui:param-group-selector"),
                                                       CString("groupsel"), false, &group, nullptr)),
                  "");
    }
    // The key filter's head opens them: its registry and its store name go to the window.
    CAttrMap head;
    head.setText("placement", CString("overlay"));
    head.setText("width", CString("10"));
    head.setText("height", CString("10"));
    head.setText("param-registry", CString("plugin.param-registry-filter"));
    head.setText("store-name-user", CString("filter-presets"));
    CView* opener = nullptr;
    ASSERT_EQ(gfxtest::errorText(mainWindow()->createChild(opener, CString("ui:view"), CString("filter-head"),
                                                           false, &head, nullptr)),
              "");
    CView* presets = nullptr;
    CAttrMap none;
    ASSERT_EQ(gfxtest::errorText(opener->createChild(presets, CString("ui:presets"), CString("presets"), true,
                                                     &none, nullptr)),
              "");
    ASSERT_NE(presets, nullptr);
    paint(presets);
    auto* manager = dynamic_cast<CPresetManager*>(presets);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(utf8(manager->getAttributeString(CString("param-registry"))), "plugin.param-registry-filter");
    EXPECT_EQ(utf8(manager->getAttributeString(CString("store-name"))), "filter-presets");
    EXPECT_NE(manager->presetListView, nullptr);
    EXPECT_NE(manager->presetAddButton, nullptr);
    EXPECT_EQ(manager->bankListView, nullptr);
    EXPECT_NE(manager->registryListenerId, -1);
    expectCleanAndGolden(presets, "window-filter-presets.png");
}

// --- the on-screen keyboard -------------------------------------------------------------------------------

// The on-screen keyboard that a field's edit box opens below itself while the user's setting is on:
// its keys type into the field, it closes with the field, and the real keyboard keeps typing.
class ShippedVirtualKeyboard : public ShippedWindows {
protected:
    // Opens the group names window and the edit box of the third group's name with a double click.
    CTextView* editThirdGroupName() {
        names = open("ui:win-group-names", "win-group-names");
        EXPECT_NE(names, nullptr);
        if (names == nullptr) return nullptr;
        // Away from the screen's edges, so that the keyboard is not pushed back onto the screen.
        EXPECT_EQ(gfxtest::errorText(rendererOf(names)->setAttribute(CString("x"), CString("400"), true)),
                  "");
        EXPECT_EQ(gfxtest::errorText(rendererOf(names)->setAttribute(CString("y"), CString("300"), true)),
                  "");
        paint(names);
        field = find<CView>(names, ".c.col-1.group-3.name.value");
        EXPECT_NE(field, nullptr);
        if (field == nullptr) return nullptr;
        click(field, 2);
        idle(2);
        auto* readout = dynamic_cast<CTextView*>(field->findObject(CString(".temp-editbox.readout")));
        EXPECT_NE(readout, nullptr) << "no edit box after the double click";
        return readout;
    }
    // A key of the keyboard clicked through the headless screen; OK and Cancel close the keyboard.
    void press(CView* keyboard, const char* key) {
        const std::string k(key);
        click(find<CView>(keyboard, (".rows." + k).c_str()), 1, k == "r4.ok" || k == "r4.cancel");
    }
    std::string keyFocus() {
        auto* shared =
            dynamic_cast<CWindowSharedData*>(uiRoot()->findObject(CString("ui.window-shared-data")));
        return shared != nullptr ? utf8(shared->keyFocusViewName) : "<no shared data>";
    }
    std::string groupName() { return instanceText("plugin.modMain.io-params.group-names", 2); }

    CView* names = nullptr;
    CView* field = nullptr;
};

TEST_F(ShippedVirtualKeyboard, OpensBelowTheFieldTypesIntoItAndClosesWithIt) {
    CTextView* readout = editThirdGroupName();
    ASSERT_NE(readout, nullptr);
    CView* keyboard = openedBy(readout);
    ASSERT_NE(keyboard, nullptr) << "no keyboard below the focused field";
    CWindowRenderer* kr = rendererOf(keyboard);
    ASSERT_NE(kr, nullptr);
    EXPECT_TRUE(kr->isHelperWindow);
    EXPECT_FALSE(kr->isPopupWindow);
    const CString keyboardName(kr->fullName());
    EXPECT_EQ(utf8(rendererOf(names)->getAttributeString(CString("last-virtual-keyboard"))),
              utf8(keyboardName));
    // Below the field, centred on it; the field keeps the key focus.
    CWindowRenderer* nr = rendererOf(names);
    ASSERT_EQ(gfxtest::errorText(nr->updateActualPosition()), "");
    ASSERT_EQ(gfxtest::errorText(kr->updateActualPosition()), "");
    const CAreaRect f = readout->area->totalRect, k = keyboard->area->totalRect;
    EXPECT_NEAR(kr->actualY, nr->actualY + f.y + f.height, 1.0);
    EXPECT_NEAR(kr->actualX + k.width / 2, nr->actualX + f.x + f.width / 2, 1.0);
    EXPECT_EQ(keyFocus(), utf8(readout->fullName()));
    expectCleanAndGolden(keyboard, "window-virtual-keyboard.png");

    // Caps lights its key for one capital; a key typed on the real keyboard goes in between;
    // Backspace takes the last character back; OK confirms like Enter.
    CView* caps = find<CView>(keyboard, ".rows.r3.caps");
    press(keyboard, "r3.caps");
    EXPECT_EQ(caps->getAttributeInt(CString("is-active")), 1);
    press(keyboard, "r3.d");
    press(keyboard, "r3.caps");
    EXPECT_EQ(caps->getAttributeInt(CString("is-active")), 0);
    press(keyboard, "r2.r");
    typeKeys("u");
    for (const char* key : {"r4.m", "r1.d2", "r2.minus", "r4.x", "r1.bkspace"})
        press(keyboard, key);
    EXPECT_EQ(utf8(readout->wrapper->getParagraph(0).text), "Drum2-");
    EXPECT_EQ(keyFocus(), utf8(readout->fullName()));
    press(keyboard, "r4.ok");
    idle(3);
    EXPECT_EQ(groupName(), "Drum2-");
    EXPECT_EQ(field->findObject(CString(".temp-editbox")), nullptr) << "the edit box stayed open";
    EXPECT_EQ(uiRoot()->findObject(keyboardName), nullptr) << "the keyboard stayed open";
    EXPECT_EQ(keyFocus(), "");

    // Cancel restores the name the field had, like Escape.
    readout = nullptr;
    click(field, 2);
    idle(2);
    readout = dynamic_cast<CTextView*>(field->findObject(CString(".temp-editbox.readout")));
    ASSERT_NE(readout, nullptr);
    keyboard = openedBy(readout);
    ASSERT_NE(keyboard, nullptr);
    press(keyboard, "r2.q");
    EXPECT_EQ(utf8(readout->wrapper->getParagraph(0).text), "q");
    press(keyboard, "r4.cancel");
    idle(3);
    EXPECT_EQ(groupName(), "Drum2-");
    EXPECT_EQ(utf8(field->getAttributeString(CString("title"))), "Drum2-");
    EXPECT_EQ(field->findObject(CString(".temp-editbox")), nullptr);
    EXPECT_TRUE(shownErrors.empty()) << joined(shownErrors);
}

TEST_F(ShippedVirtualKeyboard, TheSettingsSwitchTurnsItOffAndTheRealKeyboardStillTypes) {
    CView* settings = open("ui:win-global-settings", "win-global-settings");
    ASSERT_NE(settings, nullptr);
    auto* settingsObject =
        dynamic_cast<CGlobalSettings*>(uiRoot()->findObject(CString("ui.global-settings")));
    ASSERT_NE(settingsObject, nullptr);
    EXPECT_TRUE(settingsObject->showVirtualKeyboard);
    click(find<CView>(settings, ".rows.input.virtual-keyboard"));
    EXPECT_FALSE(settingsObject->showVirtualKeyboard);
    CTextView* readout = editThirdGroupName();
    ASSERT_NE(readout, nullptr);
    EXPECT_EQ(openedBy(readout), nullptr) << "a keyboard opened with the setting off";
    EXPECT_EQ(utf8(rendererOf(names)->getAttributeString(CString("last-virtual-keyboard"))), "");
    type(names, "Bass");
    EXPECT_EQ(groupName(), "Bass");
}

// --- flat panels -------------------------------------------------------------------------------------------

// With "Flat Panels" on, every bordered text button of every window is drawn as the flat set's
// nine-patch: a body between its four edges, whatever set it was first drawn with. Each window is
// painted and compared with its golden picture (tests/ui/golden/flat-*.png; look at them).
TEST_F(ShippedVirtualKeyboard, FlatPanelsKeepTheButtonBodiesOfEveryWindow) {
    CView* main = mainWindow();
    ASSERT_NE(main, nullptr);
    paint(main);
    CObject* record = uiRoot()->findObject(CString("ui.global-data.ui-flat-panels"));
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(gfxtest::errorText(record->setAttribute(CString("ui-flat-panels"), CString("true"), true)), "");
    ASSERT_EQ(
        utf8(uiRoot()->findObject(CString("ui.style"))->getAttributeString(CString("button-image-set"))),
        "shared::is.buttonreal");
    // Every shown bordered frame of the window that takes the style's button set (the buttons and
    // the quick preset box) has a body cell between its edges. The error window's buttons keep
    // the plain set whatever the style.
    auto expectBodies = [&](CView* window, const std::string& what) {
        int buttons = 0;
        std::vector<CObject*> stack{window};
        while (!stack.empty()) {
            CObject* o = stack.back();
            stack.pop_back();
            for (CObject* c : o->children())
                stack.push_back(c);
            auto* b = dynamic_cast<CFrame*>(o);
            if (b == nullptr || !b->hasBorders || b->area == nullptr || !b->area->isVisibleInTree ||
                utf8(b->getAttributeString(CString("image-set"))) != "shared::is.buttonreal")
                continue;
            buttons++;
            const CDrawSlot* body = b->drawSlots[b->cellSlots[CFrame::cellIndex(1, 1)]];
            EXPECT_TRUE(b->isDrawable && body->slotWidth > 0.0 && body->slotHeight > 0.0)
                << what << ": " << utf8(b->fullName()) << " has no body (" << body->slotWidth << " x "
                << body->slotHeight << ")";
        }
        if (what != "ui:win-error-message") {
            EXPECT_GT(buttons, 0) << what;
        }
    };
    paint(main);
    expectBodies(main, "main window");
    EXPECT_EQ(picture(main, "flat-main-window.png"), "");

    struct Case {
        const char* tag;
        const char* file;
        bool message; // opened with a message's texts
    };
    const Case cases[] = {{"ui:win-global-settings", "flat-global-settings.png", false},
                          {"ui:win-routing", "flat-routing.png", false},
                          {"ui:win-channel-labels", "flat-channel-labels.png", false},
                          {"ui:win-group-names", "flat-group-names.png", false},
                          {"ui:win-whats-new", "flat-whats-new.png", false},
                          {"ui:win-preset-manager", "flat-preset-manager.png", false},
                          {"ui:win-confirmation", "flat-confirmation.png", true},
                          {"ui:win-message", "flat-message.png", true},
                          {"ui:win-error-message", "flat-error-message.png", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        CAttrMap request;
        if (c.message) {
            request.setText("title", CString("Delete preset?"));
            request.setText("title-message", CString("The preset goes for good."));
            request.setText("title-confirm", CString("Delete"));
            request.setText("title-cancel", CString("Cancel"));
        }
        CView* window = open(c.tag, "flat-check", &request);
        ASSERT_NE(window, nullptr);
        expectBodies(window, c.tag);
        EXPECT_EQ(picture(window, c.file), "");
        ASSERT_EQ(gfxtest::errorText(window->runEvent(CString("close-window"))), "");
        idle(3);
    }
    // The key filter's presets, as its button opens them.
    auto* presetsButton = find<CView>(main, ".group-key-filter.button-filter-presets");
    ASSERT_NE(presetsButton, nullptr);
    click(presetsButton);
    idle(3);
    CView* presets = openedBy(presetsButton);
    ASSERT_NE(presets, nullptr);
    expectBodies(presets, "filter presets");
    EXPECT_EQ(picture(presets, "flat-filter-presets.png"), "");
    ASSERT_EQ(gfxtest::errorText(presets->runEvent(CString("close-window"))), "");
    idle(3);
    // The on-screen keyboard of a field's edit box.
    CTextView* readout = editThirdGroupName();
    ASSERT_NE(readout, nullptr);
    CView* keyboard = openedBy(readout);
    ASSERT_NE(keyboard, nullptr);
    expectBodies(keyboard, "virtual keyboard");
    EXPECT_EQ(picture(keyboard, "flat-virtual-keyboard.png"), "");
    EXPECT_TRUE(shownErrors.empty()) << joined(shownErrors);
}

// A right click on a group name opens the label popup below it: "Copy" puts the name on the
// clipboard, "Paste" on another name puts the clipboard's text in its place (the instance stores it);
// either closes the popup.
TEST_F(ShippedWindows, TheLabelPopupCopiesAGroupNameAndPastesItIntoAnother) {
    CView* names = open("ui:win-group-names", "win-group-names");
    ASSERT_NE(names, nullptr);
    CView* first = find<CView>(names, ".c.col-1.group-1.name.value");
    CView* third = find<CView>(names, ".c.col-1.group-3.name.value");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(third, nullptr);
    const std::string name = instanceText("plugin.modMain.io-params.group-names", 0);
    ASSERT_NE(name, instanceText("plugin.modMain.io-params.group-names", 2));
    auto rightClick = [&](CView* view) {
        CWindowRenderer* r = rendererOf(names);
        ASSERT_EQ(gfxtest::errorText(r->updateActualPosition()), "");
        const CAreaRect t = view->area->totalRect;
        platform::headless::injectMove(int32_t(r->actualX + t.x + t.width / 2),
                                       int32_t(r->actualY + t.y + t.height / 2));
        idle();
        platform::headless::injectButton(3, true);
        idle();
        platform::headless::injectButton(3, false);
        idle(3);
    };

    // The first name's pixels with the pointer away from every window.
    auto nameShown = [&] {
        platform::headless::injectMove(2, 2);
        paint(names);
        paint(names);
        int32_t w = 0, h = 0;
        std::vector<std::uint32_t> pixels;
        platform::headless::framebuffer(rendererOf(names)->windowHandle, pixels, w, h);
        std::vector<std::uint32_t> out;
        const CAreaRect t = first->area->totalRect;
        for (int32_t y = int32_t(t.y); y < int32_t(t.y + t.height) && y < h; y++)
            for (int32_t x = int32_t(t.x); x < int32_t(t.x + t.width) && x < w; x++)
                out.push_back(pixels[size_t(y) * size_t(w) + size_t(x)]);
        return out;
    };
    const std::vector<std::uint32_t> before = nameShown();

    rightClick(first);
    CView* popup = openedBy(first);
    ASSERT_NE(popup, nullptr) << "no label popup";
    EXPECT_TRUE(rendererOf(popup)->isPopupWindow);
    EXPECT_NE(popup->findObject(CString(".window-renderer.deactivate-timer")), nullptr);
    expectCleanAndGolden(popup, "window-label-copy-paste.png");
    click(find<CView>(popup, ".copy"), 1, true);
    EXPECT_EQ(openedBy(first), nullptr) << "Copy left the popup open";
    CString clipboard;
    CSystem::getClipboardText(clipboard);
    EXPECT_EQ(utf8(clipboard), name);
    // The name was selected only to be copied: it is drawn as it was before.
    EXPECT_TRUE(nameShown() == before) << "the copied name stays drawn as selected";

    rightClick(third);
    popup = openedBy(third);
    ASSERT_NE(popup, nullptr) << "no label popup on the third name";
    click(find<CView>(popup, ".paste"), 1, true);
    EXPECT_EQ(openedBy(third), nullptr) << "Paste left the popup open";
    EXPECT_EQ(instanceText("plugin.modMain.io-params.group-names", 2), name);
    EXPECT_EQ(utf8(third->getAttributeString(CString("title"))), name);
}

// "Paste" puts no more into a name than typing can: the clipboard's text becomes one line (a line
// break, the clipboard's "[BR]" or a real one, becomes a blank, breaks in a row one blank) cut to
// the field's 16 characters (characters, not bytes: none is cut in two); on an input label, a
// group name and a channel label alike. The instance holds the name, the host's saved state
// brings it back, and the field shows it on one line.
TEST_F(ShippedWindows, APastedNameIsOneLineCutToTheSixteenCharactersOfItsField) {
    struct Field {
        const char* window;
        const char* field;
        const char* param;
        int32_t element;
    } fields[] = {
        {"ui:win-routing", ".c.inputs.labels.in-2.value", "plugin.modMain.io-params.in-channel-names", 1},
        {"ui:win-group-names", ".c.col-1.group-2.name.value", "plugin.modMain.io-params.group-names", 1},
        {"ui:win-channel-labels", ".c.col-1.input-3.name.value", "plugin.modMain.io-params.in-channel-names",
         2},
    };
    struct Clip {
        const char* text;
        const char* name;
    } clips[] = {
        {"Overheads and Room Mics", "Overheads and Ro"},
        {"Over[BR]heads and Room", "Over heads and R"},
        {"Over\nheads and Room", "Over heads and R"},
        {"Over\r\nheads and Room", "Over heads and R"},
        {"Over[BR]\r\n\n[BR]heads", "Over heads"},
        {"\r\nKick[BR]", "Kick"},
        // Characters of two and three bytes at the cut: a break counts as one character.
        {"Overheads and R\u00f6 Mics", "Overheads and R\u00f6"},
        {"Gro\u00dfe[BR]Trommel 1\u20ac\u20ac", "Gro\u00dfe Trommel 1\u20ac"},
    };
    auto chunk = [&] {
        void* data = nullptr;
        const VstIntPtr size = call(effGetChunk, 0, 0, &data);
        return size > 0 && data != nullptr ? std::string(static_cast<const char*>(data), size_t(size))
                                           : std::string();
    };
    const std::string unnamed = chunk();
    ASSERT_FALSE(unnamed.empty());
    for (const Field& f : fields) {
        SCOPED_TRACE(f.window);
        CView* window = open(f.window, std::string(f.window).substr(3).c_str());
        ASSERT_NE(window, nullptr);
        auto* field = find<CTextView>(window, f.field);
        ASSERT_NE(field, nullptr);
        CAudioParam* names = instanceParam(f.param);
        ASSERT_NE(names, nullptr);
        auto stored = [&] {
            CAudioParamLock own;
            own.enter(names->lock(), nullptr);
            const CString name(names->getText(0, f.element));
            own.release();
            return utf8(name);
        };
        // What the field shows: its title, on one line of one paragraph.
        auto shown = [&] {
            paint(window);
            const CTextParagraph& p = field->wrapper->getParagraph(0);
            std::string out = utf8(field->getAttributeString(CString("title")));
            if (field->wrapper->paragraphCount() != 1 || p.lines.count() != 1 || utf8(p.text) != out)
                out += " <shown as " + std::to_string(field->wrapper->paragraphCount()) + " paragraphs, " +
                       std::to_string(p.lines.count()) + " lines: " + utf8(p.text) + ">";
            return out;
        };
        for (const Clip& c : clips) {
            SCOPED_TRACE(c.text);
            CSystem::setClipboardText(CString::fromUtf8(reinterpret_cast<const uint8_t*>(c.text),
                                                        std::char_traits<char>::length(c.text)));
            CWindowRenderer* r = rendererOf(window);
            ASSERT_EQ(gfxtest::errorText(r->updateActualPosition()), "");
            const CAreaRect t = field->area->totalRect;
            platform::headless::injectMove(int32_t(r->actualX + t.x + t.width / 2),
                                           int32_t(r->actualY + t.y + t.height / 2));
            idle();
            platform::headless::injectButton(3, true);
            idle();
            platform::headless::injectButton(3, false);
            idle(3);
            CView* popup = openedBy(field);
            ASSERT_NE(popup, nullptr) << "no label popup";
            click(find<CView>(popup, ".paste"), 1, true);
            EXPECT_EQ(stored(), c.name);
            EXPECT_EQ(shown(), c.name);
            // The host's saved state holds the name: a state from before it takes it away, the
            // saved one brings it back.
            const std::string named = chunk();
            ASSERT_EQ(call(effSetChunk, 0, VstIntPtr(unnamed.size()), const_cast<char*>(unnamed.data())), 1);
            idle(3);
            EXPECT_NE(stored(), c.name);
            ASSERT_EQ(call(effSetChunk, 0, VstIntPtr(named.size()), const_cast<char*>(named.data())), 1);
            idle(3);
            EXPECT_EQ(stored(), c.name);
            EXPECT_EQ(shown(), c.name);
        }
        ASSERT_EQ(gfxtest::errorText(window->runEvent(CString("close-window"))), "");
        idle(3);
    }
}

// Ctrl+V in the edit box of a name takes the clipboard's text as one line too, as far as the
// field's 16 characters go, and Enter stores it so.
TEST_F(ShippedWindows, CtrlVInANamesEditBoxPastesOneLine) {
    CView* labels = open("ui:win-channel-labels", "win-channel-labels");
    ASSERT_NE(labels, nullptr);
    auto* first = find<CView>(labels, ".c.col-1.input-1.name.value");
    ASSERT_NE(first, nullptr);
    click(first, 2);
    auto* box = find<CTextView>(first, ".temp-editbox.readout");
    ASSERT_NE(box, nullptr) << "no edit box on the label";
    CSystem::setClipboardText(CString("Over\r\nheads[BR]and Room"));
    platform::headless::setModifiers(platform::kStateCtrl);
    platform::headless::injectKey(platform::Key::None, "v", true);
    platform::headless::injectKey(platform::Key::None, "v", false);
    idle();
    platform::headless::setModifiers(0);
    paint(labels);
    ASSERT_EQ(box->wrapper->paragraphCount(), 1) << utf8(box->wrapper->getParagraph(1).text);
    EXPECT_EQ(utf8(box->wrapper->getParagraph(0).text), "Over heads and R");
    EXPECT_EQ(box->wrapper->getParagraph(0).lines.count(), 1);
    type(labels, "");
    EXPECT_EQ(instanceText("plugin.modMain.io-params.in-channel-names", 0), "Over heads and R");
    EXPECT_EQ(utf8(first->getAttributeString(CString("title"))), "Over heads and R");
}

// --- what's new, popup list, messages --------------------------------------------------------------------

TEST_F(ShippedWindows, WhatsNewListsTheVersionHistory) {
    CView* news = open("ui:win-whats-new", "win-whats-new");
    ASSERT_NE(news, nullptr);
    auto* list = find<CTextView>(news, ".c.frame.list");
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->wrapper->paragraphCount(), 2);
    EXPECT_EQ(utf8(list->wrapper->getParagraph(0).text).rfind("[B]Version 1.0.0, ", 0), 0u);
    // What it says of the counts is what the plug-in has: sixteen inputs and channels, eight
    // groups, host parameters for the first two groups.
    std::string text;
    for (int32_t i = 0; i < list->wrapper->paragraphCount(); i++)
        text += utf8(list->wrapper->getParagraph(i).text) + "\n";
    EXPECT_NE(text.find("sixteen inputs on sixteen channels in eight channel groups"), std::string::npos)
        << text;
    EXPECT_NE(text.find("the host automates groups 1 and 2"), std::string::npos) << text;
    EXPECT_EQ(effect->numInputs, 16);
    EXPECT_EQ(plugin->m_groupCount, 8);
    std::set<int32_t> hostGroups;
    for (int32_t i = 0; i < plugin->m_extParamList->count(); i++)
        hostGroups.insert(plugin->m_extParamList->entry(i)->group());
    EXPECT_EQ(hostGroups, (std::set<int32_t>{0, 1}));
    expectCleanAndGolden(news, "window-whats-new.png");
}

TEST_F(ShippedWindows, PopupListHandsTheChosenRowToItsOpener) {
    CView* settings = open("ui:win-global-settings", "win-global-settings");
    ASSERT_NE(settings, nullptr);
    // The opener records the result it gets.
    CView* opener = find<CView>(settings, ".rows.buttons.reset");
    ASSERT_NE(opener, nullptr);
    recordPopupResult(opener, "picked");
    CAttrMap request;
    request.setText("popup-tag", CString("ui:window-app-popup-list"));
    CString source(settings->fullName());
    source.appendText(".rows.oversampling-level.selector.oversampling-titles");
    request.setText("popup-text-source", source);
    request.setInt("selected-item", 1);
    request.setText("window-alignment", CString("bottom"));
    ASSERT_EQ(gfxtest::errorText(opener->runEvent(CString("popup-toggle"), request)), "");
    idle(3);
    CView* popup = dynamic_cast<CView*>(opener->findObject(CString(".popup-1")));
    ASSERT_NE(popup, nullptr);
    paint(popup);
    auto* list = find<CTextView>(popup, ".list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->wrapper->paragraphCount(), 4);
    EXPECT_EQ(utf8(list->wrapper->getParagraph(3).text), "8X");
    expectCleanAndGolden(popup, "window-popup-list.png");
    // A click on the third row goes to the opener, and the popup closes.
    list->wrapper->trackPointer(-1.0, -1.0, false);
    CAttrMap release;
    release.setDouble("x", 10.0);
    release.setDouble("y", list->wrapper->getParagraph(2).top + 2.0);
    ASSERT_EQ(gfxtest::errorText(list->onMouseRelease(release)), "");
    idle(3);
    EXPECT_EQ(utf8(opener->getAttributeString(CString("picked"))), "yes");
    EXPECT_EQ(opener->findObject(CString(".popup-1")), nullptr);
}

TEST_F(ShippedWindows, MessageConfirmationAndErrorWindowsPaintTheirGoldens) {
    struct Case {
        const char* tag;
        const char* file;
    };
    const Case cases[] = {{"ui:win-confirmation", "window-confirmation.png"},
                          {"ui:win-message", "window-message.png"},
                          {"ui:win-error-message", "window-error-message.png"}};
    for (const Case& c : cases) {
        CAttrMap request;
        request.setText("title", CString("Delete preset?"));
        request.setText("title-message", CString("The preset goes for good."));
        request.setText("title-confirm", CString("Delete"));
        request.setText("title-cancel", CString("Cancel"));
        CView* window = open(c.tag, "message", &request);
        ASSERT_NE(window, nullptr) << c.tag;
        EXPECT_EQ(picture(window, c.file), "") << c.tag;
        ASSERT_EQ(gfxtest::errorText(window->runEvent(CString("close-window"))), "");
        idle(3);
    }
    // The confirmation's confirm button answers its opener and closes the window.
    CView* opener = mainWindow();
    recordPopupResult(opener, "confirmed");
    CAttrMap request;
    request.setText("title", CString("Delete preset?"));
    request.setText("title-message", CString("The preset goes for good."));
    request.setText("title-confirm", CString("Delete"));
    request.setText("opener", opener->fullName());
    CView* confirmation = open("ui:win-confirmation", "confirm", &request);
    ASSERT_NE(confirmation, nullptr);
    click(find<CView>(confirmation, ".confirm"), 1, true);
    EXPECT_EQ(utf8(opener->getAttributeString(CString("confirmed"))), "yes");
    EXPECT_EQ(opener->findObject(CString(".confirm")), nullptr) << "the confirmation closed";
    EXPECT_TRUE(shownErrors.empty()) << joined(shownErrors);
    // The message windows make no cursor timer (they hold no text field); the renderer notes it.
    std::vector<std::string> missing;
    for (const std::string& line : missingResources())
        if (line.find("Target object not found: .cursor-timer") == std::string::npos) missing.push_back(line);
    EXPECT_TRUE(missing.empty()) << joined(missing);
}

// --- buttons ---------------------------------------------------------------------------------------------

// Every button of every window takes a click anywhere on its face: the view under its middle and
// under either half (where its labels lie) is the button itself, and nothing inside a button (a
// label, a shadow) takes the pointer: every view in it is decorative.
TEST_F(ShippedWindows, EveryButtonOfEveryWindowTakesTheClickOnItsFace) {
    // Each window is looked at when it has opened: a later click elsewhere may close it.
    auto expectButtonsTakeTheirClicks = [&](const std::string& name, CView* window) {
        SCOPED_TRACE(name);
        ASSERT_NE(window, nullptr) << "the window did not open";
        CWindowRenderer* r = rendererOf(window);
        ASSERT_NE(r, nullptr);
        std::vector<CView*> buttons;
        collectButtons(window, buttons);
        EXPECT_FALSE(buttons.empty());
        for (CView* b : buttons) {
            SCOPED_TRACE(utf8(b->fullName()));
            if (b->area == nullptr || b->area->clipRect.isEmpty()) continue; // not shown now
            const CAreaRect c = b->area->clipRect;
            for (double at : {0.25, 0.5, 0.75}) {
                auto* hit = dynamic_cast<CView*>(r->viewAt(c.x + c.width * at, c.y + c.height / 2, false));
                while (hit != nullptr && hit->isClickThrough)
                    hit = hit->parentCView;
                EXPECT_EQ(hit, b) << "at " << at << " of its width the click goes to "
                                  << (hit != nullptr ? utf8(hit->fullName()) : "no view");
            }
            std::vector<std::string> taking;
            viewsTakingThePointer(b, taking);
            EXPECT_TRUE(taking.empty()) << "inside the button, not decorative: " << joined(taking);
        }
    };
    expectButtonsTakeTheirClicks("main window", mainWindow());
    // Views open these: the key filter presets, the on-screen keyboard of a field (here a group
    // name's).
    CView* filterPresets = find<CView>(mainWindow(), ".group-key-filter.button-filter-presets");
    click(filterPresets);
    idle(3);
    expectButtonsTakeTheirClicks("key filter presets", openedBy(filterPresets));
    CView* names = open("ui:win-group-names", "win-group-names");
    ASSERT_NE(names, nullptr);
    expectButtonsTakeTheirClicks("ui:win-group-names", names);
    CView* field = find<CView>(names, ".c.col-1.group-3.name.value");
    click(field, 2);
    idle(2);
    auto* readout = dynamic_cast<CView*>(field->findObject(CString(".temp-editbox.readout")));
    ASSERT_NE(readout, nullptr) << "no edit box after the double click";
    expectButtonsTakeTheirClicks("on-screen keyboard", openedBy(readout));
    for (const char* tag : {"ui:win-global-settings", "ui:win-routing", "ui:win-channel-labels",
                            "ui:win-whats-new", "ui:win-preset-manager", "ui:win-preset-manager-routing",
                            "ui:win-message", "ui:win-confirmation", "ui:win-error-message"})
        expectButtonsTakeTheirClicks(tag, open(tag, std::string(tag).substr(3).c_str()));
}

} // namespace
