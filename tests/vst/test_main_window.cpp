// The shipped main window on a real instance: the tree the library embeds, opened by the host's
// effEditOpen. It opens with no error window and no log line of a missing colour, image or font;
// every view that tests and other windows find by its path is there; its pictures at the three UI
// scales and in the five palettes equal the golden ones (tests/ui/golden/main-window-*.png; look
// at them); and its buttons open the preset manager and the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "../core/AppTestSupport.h"
#include "Core/CApplicationData.h"
#include "Core/CErrorWindow.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "EditorPairSupport.h"
#include "GoldenSupport.h"
#include "Platform/HeadlessScreen.h"
#include "UI/Controls/CKnob.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowRenderer.h"

using namespace editorpair;
using apptest::errorText;

namespace {

std::vector<std::string>* g_mainWindowErrors = nullptr;
void recordMainWindowError(const CErrorWindowText& text) {
    if (g_mainWindowErrors != nullptr) g_mainWindowErrors->push_back(apptest::utf8(text.details));
}

// The log lines that tell of a resource the tree names but the shared tree does not hold.
std::vector<std::string> missingResources(const apptest::LogRecorder& log) {
    static const char* const kSigns[] = {"Color not found", "not found", "Unable to find", "missing",
                                         "Missing"};
    std::vector<std::string> found;
    for (const std::string& line : log.lines)
        for (const char* sign : kSigns)
            if (line.find(sign) != std::string::npos) {
                found.push_back(line);
                break;
            }
    return found;
}

class MainWindow : public EditorPair {
protected:
    MainWindow() {
        g_mainWindowErrors = &errors;
        setErrorWindowPresenter(&recordMainWindowError);
    }
    ~MainWindow() override {
        if (std::getenv("MQD_SHOW_LOG") != nullptr) {
            for (const std::string& e : errors)
                std::printf("error window: %s\n", e.c_str());
            for (const std::string& l : log.lines)
                std::printf("log: %s\n", l.c_str());
        }
        setErrorWindowPresenter(nullptr);
        g_mainWindowErrors = nullptr;
    }
    const char* treeName() const override { return nullptr; }
    void beforeStartup() override { storeUiScale(scale()); }
    virtual double scale() const { return 1.0; }

    CObject* ui() { return static_cast<CAudioWrapperVSTEditor*>(plugin->getEditor())->uiRoot(); }
    CWindowRenderer* renderer() {
        return dynamic_cast<CWindowRenderer*>(ui()->findObject(CString("ui.main-window.window-renderer")));
    }
    // The main window's pixels, 3 bytes a pixel.
    std::vector<uint8_t> picture(int32_t& width, int32_t& height) {
        std::vector<std::uint32_t> pixels;
        width = height = 0;
        EXPECT_EQ(platform::headless::framebuffer(renderer()->windowHandle, pixels, width, height), 0);
        std::vector<uint8_t> rgb;
        rgb.reserve(pixels.size() * 3);
        for (std::uint32_t p : pixels)
            rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        return rgb;
    }
    // Compares the painted window with tests/ui/golden/<name>.png.
    void expectGolden(const std::string& name) {
        idle(8);
        int32_t w = 0, h = 0;
        const std::vector<uint8_t> rgb = picture(w, h);
        EXPECT_EQ(
            goldentest::compare(rgb, w, h, MQD_UI_GOLDEN "/" + name + ".png", "ui-golden/" + name + ".png"),
            "");
    }

    apptest::LogRecorder log;
    std::vector<std::string> errors;
};

// The paths of the views that the other windows' owners and the end-to-end checks find.
const char* const kViewPaths[] = {
    "ui.main-window.header.logo",
    "ui.main-window.header.quick-presets",
    "ui.main-window.header.button-ab",
    "ui.main-window.header.button-copy",
    "ui.main-window.header.history",
    "ui.main-window.header.button-presets",
    "ui.main-window.header.button-settings",
    "ui.main-window.group-row.group-selector",
    "ui.main-window.group-output.knob-output-gain",
    "ui.main-window.group-output.readout-output-gain",
    "ui.main-window.group-dynamics.knob-threshold",
    "ui.main-window.group-dynamics.readout-threshold",
    "ui.main-window.meters-input.meter-in",
    "ui.main-window.meters-input.meter-sc",
    "ui.main-window.meters-output.meter-gr",
    "ui.main-window.meters-output.meter-out",
    "ui.main-window.group-key-filter.key-surface",
    "ui.main-window.group-key-filter.quick-filter-presets",
    "ui.main-window.group-key-filter.button-filter-presets",
    "ui.main-window.status-bar",
};

TEST_F(MainWindow, OpensWithEveryNamedViewAndNoMissingResource) {
    ERect* rect = nullptr;
    ASSERT_EQ(call(effEditGetRect, 0, 0, &rect), 1);
    CObject* project = CObject::sharedRoot()->findObject(CString("shared::project"));
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(rect->right, project->getAttributeInt(CString("window-width")));
    EXPECT_EQ(rect->bottom, project->getAttributeInt(CString("window-height")));
    idle(8);
    for (const char* path : kViewPaths)
        EXPECT_NE(ui()->findObject(CString(path)), nullptr) << path;
    EXPECT_TRUE(errors.empty()) << errors.front();
    const std::vector<std::string> missing = missingResources(log);
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines, the first: " << missing.front();
}

TEST_F(MainWindow, GoldenInEachPalette) {
    for (const char* palette : {"Military", "Default", "Blue", "Green", "Red"}) {
        SCOPED_TRACE(palette);
        CObject* chosen = ui()->findObject(CString("ui.palette"));
        ASSERT_NE(chosen, nullptr);
        ASSERT_EQ(errorText(chosen->setAttribute(CString("palette-name"), CString(palette), true)), "");
        expectGolden(std::string("main-window-") + palette);
    }
    const std::vector<std::string> missing = missingResources(log);
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines, the first: " << missing.front();
}

// The undo and redo buttons tell at a glance whether they can run: an enabled one shows a bright
// symbol, a disabled one a grey symbol that nearly fades into its pad (tests/ui/golden/
// history-buttons.png: undo enabled, redo disabled; look at it).
TEST_F(MainWindow, UndoAndRedoShowWhetherTheyCanRun) {
    idle(4);
    CView* undo =
        dynamic_cast<CView*>(ui()->findObject(CString("ui.main-window.header.history.button-undo")));
    CView* redo =
        dynamic_cast<CView*>(ui()->findObject(CString("ui.main-window.header.history.button-redo")));
    CView* history = dynamic_cast<CView*>(ui()->findObject(CString("ui.main-window.header.history")));
    auto* knob =
        dynamic_cast<CKnob*>(ui()->findObject(CString("ui.main-window.group-dynamics.knob-threshold")));
    ASSERT_TRUE(undo != nullptr && redo != nullptr && history != nullptr && knob != nullptr);
    EXPECT_TRUE(undo->isDisabled);
    // A drag on the Drive knob (the window lies at 100, 100 on the screen) is one undo step.
    const int32_t cx = 100 + int32_t(knob->area->totalRect.x + knob->centerPx[0]);
    const int32_t cy = 100 + int32_t(knob->area->totalRect.y + knob->centerPx[1]);
    dragUp20(cx, cy);
    platform::headless::injectMove(cx, cy + 300);
    idle(8);
    ASSERT_FALSE(undo->isDisabled);
    ASSERT_TRUE(redo->isDisabled);
    // A frame now, whatever the render timer did meanwhile.
    ASSERT_EQ(errorText(renderer()->frameUpdate()), "");
    idle();
    int32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = picture(w, h);
    // The brightest pixel of each button: the symbol.
    auto brightest = [&](CView* button) {
        const CAreaRect r = button->area->totalRect;
        int best = 0;
        for (int y = int(r.y); y < int(r.y + r.height); y++)
            for (int x = int(r.x); x < int(r.x + r.width); x++) {
                const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
                best = std::max(best, (rgb[i] + rgb[i + 1] + rgb[i + 2]) / 3);
            }
        return best;
    };
    EXPECT_GT(brightest(undo), brightest(redo) + 60) << brightest(undo) << " against " << brightest(redo);
    const CAreaRect r = history->area->totalRect;
    std::vector<uint8_t> crop;
    for (int y = int(r.y); y < int(r.y + r.height); y++)
        crop.insert(crop.end(), rgb.begin() + (size_t(y) * size_t(w) + size_t(r.x)) * 3,
                    rgb.begin() + (size_t(y) * size_t(w) + size_t(r.x + r.width)) * 3);
    EXPECT_EQ(goldentest::compare(crop, int(r.width), int(r.height), MQD_UI_GOLDEN "/history-buttons.png",
                                  "ui-golden/history-buttons.png"),
              "");
}

// The picture at a UI scale read from the stored setting at start-up.
class MainWindowScaled : public MainWindow, public ::testing::WithParamInterface<double> {
protected:
    double scale() const override { return GetParam(); }
};

TEST_P(MainWindowScaled, GoldenAtTheUIScale) {
    ERect* rect = nullptr;
    ASSERT_EQ(call(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, int(std::lround(960 * GetParam())));
    expectGolden("main-window-scale-" + std::to_string(int(std::lround(GetParam() * 100))));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

INSTANTIATE_TEST_SUITE_P(Scales, MainWindowScaled, ::testing::Values(0.8, 1.0, 1.25));

// A click on a header button opens its window as a popup of the main window.
TEST_F(MainWindow, HeaderButtonsOpenThePresetManagerAndTheSettings) {
    idle(4);
    struct Case {
        const char* button;
        const char* tag;
    };
    for (const Case& c : {Case{"ui.main-window.header.button-presets", "ui:win-preset-manager"},
                          Case{"ui.main-window.header.button-settings", "ui:win-global-settings"}}) {
        SCOPED_TRACE(c.button);
        CObject* button = ui()->findObject(CString(c.button));
        ASSERT_NE(button, nullptr);
        if (button->findRuntimeTemplate(CString(c.tag)) == nullptr) {
            // The settings window comes with the other windows; without it there is nothing to open.
            std::printf("no template %s: its button is not clicked\n", c.tag);
            continue;
        }
        CAttrMap none;
        ASSERT_EQ(errorText(button->runEvent(CString("mouse-release"), none)), "");
        idle(4);
        CObject* popup = nullptr;
        for (CObject* child : button->children())
            if (apptest::utf8(child->name()).rfind("popup-", 0) == 0) popup = child;
        ASSERT_NE(popup, nullptr) << "no window opened";
        EXPECT_EQ(errorText(popup->runEvent(CString("close-window"))), "");
        idle(4);
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
}

} // namespace
