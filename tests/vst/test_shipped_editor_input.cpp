// The shipped editor on a real instance, driven as a user and a host drive it: pointer and keys
// injected into the headless screen reach the main window through the host's idle calls, the host
// automates and processes, and what the instance holds is read through the host's getParameter.
// The main window's views are found by the leaf names its file keeps ("knob-output-gain",
// "readout-output-gain", "meter-out", ...). The windows its header opens (the settings, the preset
// manager) are clicked through the screen as well: a colour scheme repaints every open window as
// a fresh load in that scheme paints it, and a UI scale is the one the next load opens every
// window at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamLock.h"
#include "Core/CApplicationData.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CSharedAttribute.h"
#include "Core/CValueList.h"
#include "EditorPairSupport.h"
#include "GoldenSupport.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CSelector.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Meters/CLevelMeter.h"
#include "UI/Meters/CVizExchange.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Params/CUIParam.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Presets/CQuickPresetSelector.h"
#include "Gfx/CPaletteObject.h"
#include "UI/Surface/CControlSurfaceBase.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Views/CView.h"
#include "UI/Views/CViewColors.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CWindowRenderer.h"

using namespace editorpair;

namespace {

// The parent window's place on the screen (EditorPair).
constexpr int32_t kParentX = 100, kParentY = 100;

// Every object of class T in the subtree, depth first.
template <typename T> void collect(CObject* o, std::vector<T*>& out) {
    if (o == nullptr) return;
    if (auto* t = dynamic_cast<T*>(o)) out.push_back(t);
    for (int32_t i = 0; i < o->childCount(); i++)
        collect(o->child(i), out);
}

class ShippedEditorInput : public ShippedEditor {
protected:
    void SetUp() override {
        ShippedEditor::SetUp();
        if (HasFatalFailure()) return;
        resume();
    }
    // The host starts the instance as before processing.
    void resume() {
        call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        call(effSetBlockSize, 0, kFrames);
        call(effMainsChanged, 0, 1);
        idle(3);
    }
    // The library loaded again and the new instance started (EditorPair::loadAgain).
    void loadAgainAndResume() {
        loadAgain();
        if (!HasFatalFailure()) resume();
    }

    // The host's index of the parameter it knows by that name, -1 when none.
    int32_t hostIndex(const char* name) {
        for (VstInt32 i = 0; i < effect->numParams; i++) {
            char text[kVstMaxParamStrLen + 8] = {};
            call(effGetParamName, i, 0, text);
            if (std::strcmp(text, name) == 0) return i;
        }
        return -1;
    }
    // The renderer of a window's root view.
    static CWindowRenderer* rendererOf(CView* root) {
        return root != nullptr ? dynamic_cast<CWindowRenderer*>(root->findObject(CString(".window-renderer")))
                               : nullptr;
    }
    // The centre of a view on the screen: the main window lies where the host's window holds it, a
    // popup window where its renderer placed it.
    void centre(CView* v, int32_t& x, int32_t& y) {
        int32_t left = kParentX, top = kParentY;
        auto* root = dynamic_cast<CView*>(v->rootView);
        if (root != nullptr && root != mainWindow())
            if (CWindowRenderer* r = rendererOf(root)) {
                EXPECT_EQ(gfxtest::errorText(r->updateActualPosition()), "");
                left = int32_t(r->actualX);
                top = int32_t(r->actualY);
            }
        x = left + int32_t(v->area->totalRect.x + v->area->totalRect.width / 2);
        y = top + int32_t(v->area->totalRect.y + v->area->totalRect.height / 2);
    }
    // The pointer moved off every window (to the screen's corner), so that no view shows a hover.
    // The windows draw on their render timers' ticks: the pointer's leaving shows once the main
    // window has run two frames since, each popup drawing on the same period.
    void pointerAway() {
        platform::headless::injectMove(2, 2);
        idle(3);
        CWindowRenderer* r = mainWindow() != nullptr ? rendererOf(mainWindow()) : nullptr;
        if (r == nullptr) return;
        const int32_t frames = r->frameCount;
        idle(2);
        EXPECT_GE(r->frameCount, frames + 2) << "the main window runs no frames";
    }
    // A window's pixels as its renderer last put them on the screen, and its size.
    static std::vector<std::uint32_t> pixelsOf(CView* root, int32_t* width = nullptr,
                                               int32_t* height = nullptr) {
        std::vector<std::uint32_t> pixels;
        int32_t w = 0, h = 0;
        if (CWindowRenderer* r = rendererOf(root))
            platform::headless::framebuffer(r->windowHandle, pixels, w, h);
        if (width != nullptr) *width = w;
        if (height != nullptr) *height = h;
        return pixels;
    }
    // How many pixels two pictures of one window differ in (every pixel when the sizes differ).
    // `skip`, when given, is a view of the window whose pixels are not compared.
    static size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                            int32_t width = 0, CView* skip = nullptr) {
        if (a.size() != b.size()) return std::max(a.size(), b.size());
        CAreaRect r{};
        if (skip != nullptr && skip->area != nullptr) r = skip->area->totalRect;
        size_t n = 0;
        for (size_t i = 0; i < a.size(); i++) {
            if (width > 0) {
                const double x = double(i % size_t(width)), y = double(i / size_t(width));
                if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) continue;
            }
            n += a[i] != b[i] ? 1 : 0;
            if (a[i] != b[i] && width > 0 && getenv("DBGDIFF"))
                fprintf(stderr, "D %zu %zu %08x %08x\n", i % size_t(width), i / size_t(width), a[i], b[i]);
        }
        return n;
    }
    CView* mainWindow() {
        return uiRoot() != nullptr ? dynamic_cast<CView*>(uiRoot()->findObject(CString("ui.main-window")))
                                   : nullptr;
    }
    // The centre of a knob's dial on the screen (the dial's centre is kept relative to the knob).
    static int32_t knobX(CKnob* k) { return kParentX + int32_t(k->area->totalRect.x + k->centerPx[0]); }
    static int32_t knobY(CKnob* k) { return kParentY + int32_t(k->area->totalRect.y + k->centerPx[1]); }
    void click(int32_t x, int32_t y, bool twice = false) {
        platform::headless::injectMove(x, y);
        idle();
        for (int n = 0; n < (twice ? 2 : 1); n++) {
            platform::headless::injectButton(1, true);
            idle();
            platform::headless::injectButton(1, false);
            idle();
        }
    }
    // A drag from the point by `dy` pixels (negative: up), in steps of at most 10 pixels.
    void drag(int32_t x, int32_t y, int32_t dy) {
        platform::headless::injectMove(x, y);
        idle();
        platform::headless::injectButton(1, true);
        idle();
        const int32_t steps = (std::abs(dy) + 9) / 10;
        for (int32_t s = 1; s <= steps; s++) {
            platform::headless::injectMove(x, y + dy * s / steps);
            idle();
        }
        platform::headless::injectButton(1, false);
        idle(2);
    }
    // One editor frame's worth of a 1 kHz sine of the amplitude (three host blocks), then the
    // meters' poll and the editor's turn.
    void step(double amplitude) {
        processSine(amplitude, kFrames, 3);
        if (auto* exchange = dynamic_cast<CVizExchange*>(uiRoot()->findObject(CString("ui.viz-exchange")))) {
            EXPECT_EQ(gfxtest::errorText(exchange->onTimer()), "");
        }
        idle();
    }

    // Opens a window with its button in the main window's header ("button-presets",
    // "button-settings"): the window's root view, the popup the button holds, or null.
    CView* openFromHeader(const char* button) {
        auto* view = mainView<CView>(button);
        EXPECT_NE(view, nullptr) << button;
        if (view == nullptr) return nullptr;
        int32_t x = 0, y = 0;
        centre(view, x, y);
        click(x, y);
        idle(3);
        CView* popup = nullptr;
        for (CObject* child : view->children())
            if (apptest::utf8(child->name()).rfind("popup-", 0) == 0) popup = dynamic_cast<CView*>(child);
        return popup;
    }
    CPresetManager* openPresetManager() {
        return dynamic_cast<CPresetManager*>(openFromHeader("button-presets"));
    }
    // A button of a selector of a window, clicked through the screen.
    void clickSelectorButton(CView* window, const char* selector, int32_t index) {
        auto* s =
            window != nullptr ? dynamic_cast<CSelector*>(window->findObject(CString(selector))) : nullptr;
        ASSERT_NE(s, nullptr) << selector;
        ASSERT_NE(s->buttonAt(index), nullptr) << selector << " " << index;
        int32_t x = 0, y = 0;
        centre(s->buttonAt(index), x, y);
        click(x, y);
        idle(3);
    }
    static int32_t activeButton(CView* window, const char* selector) {
        auto* s =
            window != nullptr ? dynamic_cast<CSelector*>(window->findObject(CString(selector))) : nullptr;
        return s != nullptr ? s->activeButton : -2;
    }

    // A click of the right button where the pointer is.
    void rightClick(int32_t x, int32_t y) {
        platform::headless::injectMove(x, y);
        idle();
        platform::headless::injectButton(3, true);
        idle();
        platform::headless::injectButton(3, false);
        idle(2);
    }
    // A key pressed and released: a character by its text, or a named key with an empty text.
    static void pressKey(const char* text, platform::Key key = platform::Key::None) {
        platform::headless::injectKey(key, text, true);
        platform::headless::injectKey(key, text, false);
    }
    // A text typed into a field: a double click opens its edit box, the text goes in a key at a time
    // and Enter ends it.
    // A double click on the field, the text's keys one by one and Enter; `held`, when given,
    // receives the edit box's text before Enter.
    void typeIntoField(CView* field, const char* text, std::string* held = nullptr) {
        int32_t x = 0, y = 0;
        centre(field, x, y);
        click(x, y, true);
        idle(2);
        ASSERT_NE(field->findObject(CString(".temp-editbox")), nullptr) << "no edit box opened";
        for (const char* k = text; *k != 0; k++) {
            const char one[2] = {*k, 0};
            pressKey(one);
            idle();
        }
        if (held != nullptr) {
            auto* box = dynamic_cast<CTextView*>(field->findObject(CString(".temp-editbox.readout")));
            ASSERT_NE(box, nullptr) << "no edit field in the box";
            *held = apptest::utf8(box->wrapper->getParagraph(0).text);
        }
        pressKey("\r");
        idle(4);
    }

    static constexpr VstInt32 kFrames = 490;
};

TEST_F(ShippedEditorInput, ADragOnTheGainKnobIsOneUndoStepUndoRestoresItAndTheHostMovesTheKnob) {
    const int32_t gainIndex = hostIndex("OutGain");
    ASSERT_GE(gainIndex, 0);
    auto* knob = mainView<CKnob>("knob-output-gain");
    auto* history = mainView<CHistory>("history");
    ASSERT_NE(knob, nullptr);
    ASSERT_NE(history, nullptr);
    ASSERT_NE(history->historyList, nullptr);
    const float before = effect->getParameter(effect, gainIndex);
    const int32_t stepsBefore = client->undoHistoryLabels().count();
    const int32_t shownBefore = history->historyList->count();
    EXPECT_EQ(shownBefore, stepsBefore);
    const double knobBefore = knob->value;

    // A drag of 40 pixels up from the knob's centre.
    const int beginsBefore = vsttest::ThreadSafeHost::beginEdits;
    drag(knobX(knob), knobY(knob), -40);
    idle(2);
    const float after = effect->getParameter(effect, gainIndex);
    EXPECT_GT(after, before);
    EXPECT_GT(knob->value, knobBefore);
    EXPECT_EQ(vsttest::ThreadSafeHost::beginEdits, beginsBefore + 1);
    EXPECT_EQ(client->undoHistoryLabels().count(), stepsBefore + 1);
    EXPECT_EQ(history->historyList->count(), shownBefore + 1);

    // The history's undo button takes the step back.
    auto* undo = dynamic_cast<CView*>(history->undoButton);
    ASSERT_NE(undo, nullptr);
    int32_t x = 0, y = 0;
    centre(undo, x, y);
    click(x, y);
    idle(3);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, gainIndex), before);
    EXPECT_DOUBLE_EQ(knob->value, knobBefore);

    // The host automates the gain: the knob shows the new value.
    effect->setParameter(effect, gainIndex, before > 0.5f ? 0.1f : 0.9f);
    idle(2);
    EXPECT_DOUBLE_EQ(knob->value, knob->uiParam->getNormalizedValue(0)[0]);
    EXPECT_GT(std::fabs(knob->value - knobBefore), 0.2);
}

// A double click resets the gain knob as one edit the host hears (begin, value, end), as a drag's
// is, and as one undo step; a reset of a knob already at its default changes nothing, so it tells
// the host nothing and adds no step.
TEST_F(ShippedEditorInput, ADoubleClickResetsTheGainKnobInsideAnEditAndAtTheDefaultAddsNoStep) {
    const int32_t gainIndex = hostIndex("OutGain");
    ASSERT_GE(gainIndex, 0);
    auto* knob = mainView<CKnob>("knob-output-gain");
    ASSERT_NE(knob, nullptr);
    const float atDefault = effect->getParameter(effect, gainIndex);
    drag(knobX(knob), knobY(knob), -40);
    idle(2);
    ASSERT_GT(effect->getParameter(effect, gainIndex), atDefault);
    const int32_t steps = client->undoHistoryLabels().count();
    const int begins = vsttest::ThreadSafeHost::beginEdits, ends = vsttest::ThreadSafeHost::endEdits;
    const int automated = vsttest::ThreadSafeHost::automated;

    platform::headless::advanceClock(1000);
    click(knobX(knob), knobY(knob), true);
    idle(3);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, gainIndex), atDefault);
    EXPECT_GT(vsttest::ThreadSafeHost::automated, automated);
    EXPECT_EQ(vsttest::ThreadSafeHost::beginEdits, begins + 1);
    EXPECT_EQ(vsttest::ThreadSafeHost::endEdits, ends + 1);
    ASSERT_EQ(client->undoHistoryLabels().count(), steps + 1);
    EXPECT_NE(apptest::utf8(*client->undoHistoryLabels()[steps]).find("reset"), std::string::npos)
        << apptest::utf8(*client->undoHistoryLabels()[steps]);

    // Again, at the default.
    platform::headless::advanceClock(1000);
    click(knobX(knob), knobY(knob), true);
    idle(3);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, gainIndex), atDefault);
    EXPECT_EQ(client->undoHistoryLabels().count(), steps + 1);
    EXPECT_EQ(vsttest::ThreadSafeHost::beginEdits, begins + 1);
    EXPECT_EQ(vsttest::ThreadSafeHost::endEdits, ends + 1);
}

TEST_F(ShippedEditorInput, SwitchingTheChannelGroupShowsTheSecondGroupsValues) {
    const int32_t first = hostIndex("OutGain"), second = hostIndex("2OGain");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    effect->setParameter(effect, first, 0.2f);
    effect->setParameter(effect, second, 0.8f);
    idle(2);
    auto* knob = mainView<CKnob>("knob-output-gain");
    ASSERT_NE(knob, nullptr);
    const double shownFirst = knob->value;
    std::vector<CParamGroupSelector*> selectors;
    collect(uiRoot(), selectors);
    ASSERT_FALSE(selectors.empty());
    ASSERT_EQ(selectors.front()->getGroupIndex(), 0);

    // The second button of the group selector.
    auto* selector = mainView<CSelector>("group-selector");
    ASSERT_NE(selector, nullptr);
    ASSERT_NE(selector->buttonAt(1), nullptr);
    int32_t x = 0, y = 0;
    centre(selector->buttonAt(1), x, y);
    click(x, y);
    idle(3);
    EXPECT_EQ(selectors.front()->getGroupIndex(), 1);
    EXPECT_DOUBLE_EQ(knob->value, knob->uiParam->getNormalizedValue(0, 1)[0]);
    EXPECT_NE(knob->value, shownFirst);
    EXPECT_NEAR(effect->getParameter(effect, second), 0.8f, 1e-6);
}

TEST_F(ShippedEditorInput, TheOutputMeterReadsASineAtMinusSixAndALowerThresholdMovesTheReductionMeter) {
    auto* out = mainView<CLevelMeter>("meter-out");
    auto* gr = mainView<CLevelMeter>("meter-gr");
    ASSERT_NE(out, nullptr);
    ASSERT_NE(gr, nullptr);
    // Three seconds of editor frames of a sine at -6 dBFS: the output meter's peak settles there.
    for (int i = 0; i < 90; i++)
        step(0.5);
    ASSERT_FALSE(out->listeners.isEmpty());
    for (int32_t c = 0; c < 2; c++) {
        SCOPED_TRACE(testing::Message() << "channel " << c);
        EXPECT_NEAR(meterPeak(out, c), 20.0 * std::log10(0.5), 0.5);
        EXPECT_LT(meterLevel(out, c), meterPeak(out, c));
    }
    // A steady tone above the threshold is not reduced at the default threshold.
    EXPECT_NEAR(meterLevel(gr, 0), 0.0, 0.5);

    // The threshold lowered: this compressor's threshold control is its drive, whose knob turned up
    // lowers the level at which reduction sets in. The reduction meter dips.
    auto* threshold = mainView<CKnob>("knob-threshold");
    ASSERT_NE(threshold, nullptr);
    const double before = threshold->value;
    drag(knobX(threshold), knobY(threshold), -150);
    EXPECT_GT(threshold->value, before);
    double lowest = 0.0;
    for (int i = 0; i < 60; i++) {
        step(0.5);
        lowest = std::min(lowest, meterLevel(gr, 0));
    }
    EXPECT_LT(lowest, -1.0);
}

TEST_F(ShippedEditorInput, ThePresetManagerStoresAPresetAndLoadsItBack) {
    const int32_t gainIndex = hostIndex("OutGain");
    ASSERT_GE(gainIndex, 0);
    effect->setParameter(effect, gainIndex, 0.3f);
    idle(2);
    const float stored = effect->getParameter(effect, gainIndex);
    CPresetManager* manager = openPresetManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->bankListView, nullptr);
    ASSERT_NE(manager->presetListView, nullptr);
    auto press = [&](CView* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_EQ(gfxtest::errorText(button->runCommand(CString("mouse-release"), nullptr)), "");
        idle(3);
    };
    auto select = [&](CTextView* list, int32_t row) {
        list->wrapper->setSelectedParagraph(row);
        ASSERT_EQ(gfxtest::errorText(list->fireEvent(CString("selected-paragraph-changed"), false)), "");
        idle(2);
    };
    // A bank of the user's, and in it a preset of the instance's state.
    press(manager->bankAddButton);
    ASSERT_EQ(manager->userBanks.count(), 1);
    select(manager->bankListView, 2);
    press(manager->presetAddButton);
    ASSERT_EQ(manager->userBanks[0]->presetCount(), 1);

    // The host moves the gain away; the stored preset brings it back.
    effect->setParameter(effect, gainIndex, 0.8f);
    idle(2);
    ASSERT_NE(effect->getParameter(effect, gainIndex), stored);
    select(manager->presetListView, 0);
    press(manager->presetActivateButton);
    idle(3);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, gainIndex), stored);
}

// A new bank has no presets: its list shows no row chosen (no highlighted row without a name), and
// neither does the key filter's list of presets of the user's own record while it is empty.
TEST_F(ShippedEditorInput, AnEmptyBankAndAnEmptyFilterPresetListShowNoChosenRow) {
    CPresetManager* manager = openPresetManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->bankAddButton, nullptr);
    ASSERT_EQ(gfxtest::errorText(manager->bankAddButton->runCommand(CString("mouse-release"), nullptr)), "");
    idle(3);
    ASSERT_EQ(manager->userBanks.count(), 1);
    int32_t x = 0, y = 0;
    CTextView* banks = manager->bankListView;
    const auto& row = banks->wrapper->getParagraph(2);
    CWindowRenderer* r = rendererOf(manager);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(gfxtest::errorText(r->updateActualPosition()), "");
    x = int32_t(r->actualX + banks->area->totalRect.x + 20);
    y = int32_t(r->actualY + banks->area->totalRect.y + row.top + row.height / 2);
    click(x, y);
    idle(3);
    ASSERT_EQ(banks->wrapper->selectedParagraph, 2) << "the new bank is not chosen";
    CTextView* presets = manager->presetListView;
    ASSERT_EQ(manager->userBanks[0]->presetCount(), 0);
    EXPECT_TRUE(presets->isNoItemsShown);
    EXPECT_EQ(presets->wrapper->selectedParagraph, -1) << "the empty bank shows a chosen row";
    EXPECT_EQ(presets->wrapper->hoverParagraph, -1);

    // The key filter's presets, every one deleted.
    auto* opener = mainView<CView>("button-filter-presets");
    ASSERT_NE(opener, nullptr);
    centre(opener, x, y);
    click(x, y);
    idle(3);
    CPresetManager* filters = nullptr;
    for (CObject* child : opener->children())
        if (apptest::utf8(child->name()).rfind("popup-", 0) == 0)
            filters = dynamic_cast<CPresetManager*>(child);
    ASSERT_NE(filters, nullptr) << "no key filter presets";
    CTextView* list = filters->presetListView;
    ASSERT_NE(list, nullptr);
    ASSERT_NE(filters->presetDeleteButton, nullptr);
    for (int tries = 0; tries < 40 && !list->isNoItemsShown; tries++) {
        list->wrapper->setSelectedParagraph(0);
        ASSERT_EQ(gfxtest::errorText(list->fireEvent(CString("selected-paragraph-changed"), false)), "");
        idle();
        ASSERT_EQ(
            gfxtest::errorText(filters->presetDeleteButton->runCommand(CString("mouse-release"), nullptr)),
            "");
        idle(2);
    }
    ASSERT_TRUE(list->isNoItemsShown) << "the presets could not all be deleted";
    EXPECT_EQ(list->wrapper->selectedParagraph, -1) << "the empty list shows a chosen row";
}

TEST_F(ShippedEditorInput, TheStoredShowAllChannelsReachesBothChannelGroupLists) {
    CAudioParam* showAll = instanceParam("plugin.modMain.io-params.show-all-channels");
    ASSERT_NE(showAll, nullptr);
    const char* lists[] = {"ui.active-groups", "ui.current-group-channels"};
    for (const char* list : lists)
        EXPECT_EQ(
            uiRoot()->findObject(CString(list))->getAttributeInt(CString("routing-label-show-all-groups")), 0)
            << list;
    // Switched on through one list's converter, the audio side stores it and both lists follow.
    auto* param =
        dynamic_cast<CUIParam*>(uiRoot()->findObject(CString("ui.active-groups.show-all-groups.ui-param")));
    ASSERT_NE(param, nullptr);
    CUIParamValue on;
    on[0] = 1.0;
    param->setNormalizedValue(0, on);
    idle(3);
    EXPECT_DOUBLE_EQ(showAll->values().value(0, 0, 0), 1.0);
    for (const char* list : lists)
        EXPECT_EQ(
            uiRoot()->findObject(CString(list))->getAttributeInt(CString("routing-label-show-all-groups")), 1)
            << list;
}

TEST_F(ShippedEditorInput, ARightClickOnAKeyFilterBandListsTheFilterTypesARowSetsItsTypeAndEscapeCloses) {
    auto* surface = mainView<CControlSurfaceBase>("key-surface");
    ASSERT_NE(surface, nullptr);
    ASSERT_FALSE(surface->drawnPoints.isEmpty()) << "the key filter draws no band";
    const CDrawnPoint point = *surface->drawnPoints[0];
    const int32_t x = kParentX + int32_t(surface->area->totalRect.x + point.hitX + point.hitWidth / 2);
    const int32_t y = kParentY + int32_t(surface->area->totalRect.y + point.hitY + point.hitHeight / 2);
    CAudioParam* mode = instanceParam("plugin.modMain.modBrakkeltron.filter-params.sc-mode");
    ASSERT_NE(mode, nullptr);
    const double before = mode->values().value(0, point.point, 0);
    const int32_t stepsBefore = client->undoHistoryLabels().count();

    // The right click lists the filter types with the band's own type chosen.
    rightClick(x, y);
    auto* popup = dynamic_cast<CView*>(surface->findObject(CString(".popup-1")));
    ASSERT_NE(popup, nullptr) << "no popup after the right click";
    auto* list = dynamic_cast<CTextView*>(popup->findObject(CString(".list")));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->wrapper->paragraphCount(), 6);
    EXPECT_EQ(apptest::utf8(list->wrapper->getParagraph(0).text), "Off");
    EXPECT_EQ(apptest::utf8(list->wrapper->getParagraph(3).text), "Hi-shelf");
    EXPECT_EQ(list->wrapper->selectedParagraph, int32_t(before));

    // A click on the row "Hi-shelf" of the popup window sets the band's type, as one undo step,
    // and closes the list.
    auto* renderer = dynamic_cast<CWindowRenderer*>(popup->findObject(CString(".window-renderer")));
    ASSERT_NE(renderer, nullptr);
    platform::WindowRect at;
    ASSERT_EQ(platform::getWindowRect(renderer->windowHandle, at), 0);
    const auto& row = list->wrapper->getParagraph(3);
    click(at.x + int32_t(list->area->totalRect.x + list->area->totalRect.width / 2),
          at.y + int32_t(list->area->totalRect.y + row.top + row.height / 2));
    idle(3);
    EXPECT_EQ(surface->findObject(CString(".popup-1")), nullptr) << "the list stayed open after the choice";
    EXPECT_DOUBLE_EQ(mode->values().value(0, point.point, 0), 3.0);
    EXPECT_EQ(client->undoHistoryLabels().count(), stepsBefore + 1);

    // Open again: the new type is the chosen row; Escape closes the list and changes nothing.
    rightClick(x, y);
    popup = dynamic_cast<CView*>(surface->findObject(CString(".popup-2")));
    ASSERT_NE(popup, nullptr) << "no popup after the second right click";
    list = dynamic_cast<CTextView*>(popup->findObject(CString(".list")));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->wrapper->selectedParagraph, 3);
    pressKey("\x1b");
    idle(3);
    EXPECT_EQ(surface->findObject(CString(".popup-2")), nullptr) << "Escape left the list open";
    EXPECT_DOUBLE_EQ(mode->values().value(0, point.point, 0), 3.0);
    EXPECT_EQ(client->undoHistoryLabels().count(), stepsBefore + 1);
    // The keys are the host's again.
    const std::uint64_t hostKeys = platform::headless::keysToOthers();
    pressKey("a");
    idle();
    EXPECT_GT(platform::headless::keysToOthers(), hostKeys);
}

// While the pointer is over the key filter its caption reads out the band under the pointer
// (frequency, note, gain, width) and is empty elsewhere; a drag on empty graph, the rulers' strips
// included, selects the bands inside its rectangle.
TEST_F(ShippedEditorInput, TheKeyFilterReadsOutTheBandUnderThePointerAndARectangleSelectsBands) {
    auto* surface = mainView<CControlSurfaceBase>("key-surface");
    auto* readouts = mainView<CView>("readouts");
    ASSERT_TRUE(surface != nullptr && readouts != nullptr);
    ASSERT_GE(surface->drawnPoints.count(), 2) << "the key filter draws too few bands";
    auto text = [&](const char* leaf) {
        auto* v = dynamic_cast<CView*>(readouts->findObject(CString((std::string(".") + leaf).c_str())));
        return v != nullptr ? apptest::utf8(v->getAttributeString(CString("title"))) : std::string("<none>");
    };
    auto shown = [&] { return !readouts->getAttributeBool(CString("is-hidden")); };
    const CAreaRect area = surface->area->totalRect;
    // Away from the key filter: nothing read out.
    platform::headless::injectMove(kParentX + 480, kParentY + 527);
    idle(3);
    EXPECT_FALSE(shown());
    // Over the first band: its values, as the band's own parameters write them.
    const CDrawnPoint band = *surface->drawnPoints[0];
    platform::headless::injectMove(kParentX + int32_t(area.x + band.hitX + band.hitWidth / 2),
                                   kParentY + int32_t(area.y + band.hitY + band.hitHeight / 2));
    idle(3);
    EXPECT_TRUE(shown());
    const std::string frequency = apptest::utf8(surface->getAttributeString(CString("curpos-x")));
    EXPECT_NE(frequency, "");
    EXPECT_EQ(text("frequency"), frequency);
    EXPECT_EQ(text("frequency-unit"), " Hz");
    const std::string note = text("note");
    ASSERT_GE(note.size(), 2u) << note;
    EXPECT_NE(std::string("ABCDEFG").find(note[0]), std::string::npos) << note;
    EXPECT_NE(text("gain"), "");
    EXPECT_NE(text("width"), "");
    // As the user sees it (tests/ui/golden/key-filter-readouts.png: the key filter's caption with
    // the band's read-outs at its left; look at it).
    CWindowRenderer* r = rendererOf(mainWindow());
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(gfxtest::errorText(r->frameUpdate()), "");
    idle();
    int32_t w = 0, h = 0;
    const std::vector<std::uint32_t> pixels = pixelsOf(mainWindow(), &w, &h);
    auto* frame = mainView<CView>("group-key-filter");
    ASSERT_NE(frame, nullptr);
    const CAreaRect f = frame->area->totalRect;
    EXPECT_EQ(goldentest::compare(goldentest::regionRgb(pixels, w, int(f.x), int(f.y), int(f.width), 20),
                                  int(f.width), 20, MQD_UI_GOLDEN "/key-filter-readouts.png",
                                  "ui-golden/key-filter-readouts.png"),
              "");
    // Leaving the key filter hides the read-outs again.
    platform::headless::injectMove(kParentX + 480, kParentY + 527);
    idle(3);
    EXPECT_FALSE(shown());
    idle(3);
    const std::vector<std::uint32_t> unselected = pixelsOf(mainWindow(), &w, &h);

    // A drag from the empty top left of the graph over every band selects them all. It starts in
    // the corner where the dB and frequency rulers lie over the graph: they hand the pointer on.
    int32_t right = 0, bottom = 0;
    for (const CDrawnPoint* p : surface->drawnPoints) {
        right = std::max(right, int32_t(p->hitX + p->hitWidth));
        bottom = std::max(bottom, int32_t(p->hitY + p->hitHeight));
    }
    const int32_t x0 = kParentX + int32_t(area.x) + 20, y0 = kParentY + int32_t(area.y) + 12;
    platform::headless::injectMove(x0, y0);
    idle();
    platform::headless::injectButton(1, true);
    idle();
    for (int s = 1; s <= 6; s++) {
        platform::headless::injectMove(x0 + (kParentX + int32_t(area.x) + right + 10 - x0) * s / 6,
                                       y0 + (kParentY + int32_t(area.y) + bottom + 10 - y0) * s / 6);
        idle();
    }
    platform::headless::injectButton(1, false);
    idle(2);
    EXPECT_EQ(surface->selection.count(), surface->drawnPoints.count());
    // Each selected band is drawn with its selection mark (the pointer away from the key filter,
    // as before the selection): around every band a ring of pixels is clearly lighter than before
    // (by more than a fifth of the full range in some channel).
    platform::headless::injectMove(kParentX + 480, kParentY + 527);
    idle(5);
    const std::vector<std::uint32_t> selected = pixelsOf(mainWindow(), &w, &h);
    auto lighter = [](std::uint32_t now, std::uint32_t was) {
        int most = 0;
        for (int shift : {0, 8, 16})
            most = std::max(most, int((now >> shift) & 0xFF) - int((was >> shift) & 0xFF));
        return most;
    };
    for (const CDrawnPoint* p : surface->drawnPoints) {
        size_t marked = 0;
        for (int32_t y = int32_t(area.y + p->hitY) - 2; y < int32_t(area.y + p->hitY + p->hitHeight) + 2; y++)
            for (int32_t x = int32_t(area.x + p->hitX) - 2; x < int32_t(area.x + p->hitX + p->hitWidth) + 2;
                 x++) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                marked += lighter(selected[i], unselected[i]) > 51 ? 1 : 0;
            }
        // A ring around the bead, not a hairline that vanishes against it (which gave 32 to 42).
        EXPECT_GE(marked, 50u) << "band " << p->point << " is not drawn as selected";
    }
    ::mkdir("ui-golden", 0755);
    mqdpng::writePng(
        "ui-golden/key-filter-selected.png",
        goldentest::regionRgb(selected, w, int(area.x), int(area.y), int(area.width), int(area.height)),
        int(area.width), int(area.height));
}

// The key filter's hint says what the surface does: its three bands are its most (the band count's
// maximum), so a double-click on the empty graph adds none and the hint offers none; a band stays
// a band (no double-click removes one).
TEST_F(ShippedEditorInput, TheKeyFiltersHintOffersOnlyWhatTheSurfaceDoes) {
    auto* surface = mainView<CControlSurfaceBase>("key-surface");
    ASSERT_NE(surface, nullptr);
    CAudioParam* count = instanceParam("plugin.modMain.modBrakkeltron.filter-params.sc-band-count");
    ASSERT_NE(count, nullptr);
    int32_t bands = 0, maximum = 0;
    ASSERT_EQ(gfxtest::errorText(surface->getPointCount(0, bands, maximum)), "");
    EXPECT_EQ(bands, 3);
    EXPECT_EQ(bands, maximum) << "the key filter is not at its most bands";
    const std::string hint = apptest::utf8(surface->getAttributeString(CString("hint")));
    const bool addsOnDoubleClick = surface->getAttributeBool(CString("is-dblclick-add-point"));
    EXPECT_FALSE(addsOnDoubleClick) << "a double-click is to add a band beyond the most";
    EXPECT_EQ(hint.find("double-click"), std::string::npos) << "the hint offers what cannot happen: " << hint;
    // A double-click on the empty graph and one on a band: the bands stay as they are.
    const CAreaRect area = surface->area->totalRect;
    click(kParentX + int32_t(area.x) + 40, kParentY + int32_t(area.y) + 30, true);
    idle(3);
    const CDrawnPoint band = *surface->drawnPoints[0];
    click(kParentX + int32_t(area.x + band.hitX + band.hitWidth / 2),
          kParentY + int32_t(area.y + band.hitY + band.hitHeight / 2), true);
    idle(3);
    EXPECT_EQ(surface->drawnPoints.count(), bands);
    EXPECT_EQ(count->values().value(0, 0, 0), double(bands));
}

// The status bar says what Drive is while the pointer is over its knob or its read-out: the
// amount of compression, which lowers the level where gain reduction sets in; the compressor has
// no threshold for it to lower.
TEST_F(ShippedEditorInput, TheStatusBarSaysWhatDriveDoes) {
    auto* status = mainView<CTextView>("status-bar.hint");
    ASSERT_NE(status, nullptr);
    for (const char* name : {"knob-threshold", "readout-threshold"}) {
        SCOPED_TRACE(name);
        auto* view = mainView<CView>(name);
        ASSERT_NE(view, nullptr);
        int32_t x = 0, y = 0;
        centre(view, x, y);
        platform::headless::injectMove(x, y);
        idle(3);
        const std::string shown = apptest::utf8(status->getAttributeString(CString("title")));
        EXPECT_EQ(shown.rfind("Drive: the amount of compression; raising it lowers the level at which gain "
                              "reduction sets in",
                              0),
                  0u)
            << shown;
        EXPECT_EQ(shown.find("threshold"), std::string::npos) << shown;
        pointerAway();
    }
}

TEST_F(ShippedEditorInput, TypingMinusThreeIntoTheGainReadOutSetsMinusThreeDecibels) {
    const int32_t gainIndex = hostIndex("OutGain");
    ASSERT_GE(gainIndex, 0);
    auto* readout = mainView<CView>("readout-output-gain");
    auto* knob = mainView<CKnob>("knob-output-gain");
    ASSERT_NE(readout, nullptr);
    ASSERT_NE(knob, nullptr);
    const float before = effect->getParameter(effect, gainIndex);

    // A double click opens the edit box over the read-out; "-3" and Enter go to it.
    ASSERT_NO_FATAL_FAILURE(typeIntoField(readout, "-3"));
    EXPECT_EQ(readout->findObject(CString(".temp-editbox")), nullptr) << "Enter closes the edit box";

    // The instance holds -3 dB: its own value, the host's normalized value and its display.
    CAudioParam* gain = instanceParam("plugin.modMain.modOutGain.gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_NEAR(20.0 * std::log10(gain->values().value(0, 0, 0)), -3.0, 1e-9);
    const float normalized = effect->getParameter(effect, gainIndex);
    EXPECT_NE(normalized, before);
    EXPECT_NEAR(normalized, knob->uiParam->getNormalizedValue(0)[0], 1e-6);
    char display[kVstMaxParamStrLen + 8] = {};
    call(effGetParamDisplay, gainIndex, 0, display);
    EXPECT_NEAR(std::strtod(display, nullptr), -3.0, 1e-9) << display;
    EXPECT_NEAR(knob->value, normalized, 1e-6);
}

// The read-out's edit box is one line: a text longer than the box stays on that line and slides
// so that the caret stays in the box; Home and End go to the ends of the line, and Backspace
// after End takes the last character off.
TEST_F(ShippedEditorInput,
       ALongTextTypedIntoTheGainReadOutStaysOnOneLineAndEndBackspaceTakesItsLastCharacter) {
    auto* readout = mainView<CView>("readout-output-gain");
    ASSERT_NE(readout, nullptr);
    int32_t x = 0, y = 0;
    centre(readout, x, y);
    click(x, y, true);
    idle(2);
    auto* box = dynamic_cast<CTextView*>(readout->findObject(CString(".temp-editbox.readout")));
    ASSERT_NE(box, nullptr) << "no edit box opened";
    auto key = [&](platform::Key k, const char* text) {
        pressKey(text, k);
        idle();
    };
    const std::string typed = "-1.2345678901234567890";
    for (char c : typed)
        key(platform::Key::None, std::string(1, c).c_str());
    idle(2);
    CTextWrapper* w = box->wrapper;
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->paragraphCount(), 1);
    EXPECT_EQ(apptest::utf8(w->getParagraph(0).text), typed);
    EXPECT_EQ(w->getParagraph(0).lines.count(), 1) << "the edit box broke the text into lines";
    double width = 0.0, height = 0.0;
    w->getContentSize(width, height);
    ASSERT_GT(width, w->viewWidth) << "the text is to be wider than the box";
    // The caret (at the end of the typed text) lies inside the box as it is drawn.
    auto caretShown = [&](const char* where) {
        const double shown = w->caret.x + box->textOffsetX;
        EXPECT_GE(shown, 0.0) << where;
        EXPECT_LE(shown, w->viewWidth) << where;
    };
    EXPECT_EQ(w->caret.index, int32_t(typed.size()));
    caretShown("after typing");

    key(platform::Key::Home, "");
    EXPECT_EQ(w->caret.index, 0);
    caretShown("after Home");
    key(platform::Key::End, "");
    EXPECT_EQ(w->caret.index, int32_t(typed.size()));
    caretShown("after End");
    key(platform::Key::None, "\b");
    EXPECT_EQ(apptest::utf8(w->getParagraph(0).text), typed.substr(0, typed.size() - 1));
    EXPECT_EQ(w->caret.index, int32_t(typed.size()) - 1);
    caretShown("after Backspace");
    // Clicks land on the characters shown under the pointer, wherever the text is scrolled to: at
    // the left after Home, on the first; at the right after End, past the last. (The first click
    // into the box selects all of it, as the box opened.)
    const int32_t boxY = kParentY + int32_t(box->area->totalRect.y + box->area->totalRect.height / 2);
    const int32_t boxLeft = kParentX + int32_t(box->area->totalRect.x);
    const int32_t boxRight = boxLeft + int32_t(box->area->totalRect.width);
    click(boxRight - 5, boxY);
    key(platform::Key::Home, "");
    click(boxLeft + 5, boxY);
    EXPECT_EQ(w->caret.index, 0) << "a click at the shown start";
    key(platform::Key::End, "");
    key(platform::Key::Left, "");
    key(platform::Key::Left, "");
    click(boxRight - 5, boxY);
    EXPECT_EQ(w->caret.index, int32_t(typed.size()) - 1) << "a click at the shown end";
    caretShown("after the clicks");
    key(platform::Key::None, "\x1b");
    idle(2);
    EXPECT_EQ(readout->findObject(CString(".temp-editbox")), nullptr) << "Escape closes the edit box";
}

// The editor holds one popup window at a time: opening the preset manager closes the settings.
// The colour scheme is chosen in the settings window with the main window open, then changed in
// the store (as another instance's settings window changes it) with the preset manager open.
TEST_F(ShippedEditorInput, APaletteChangeRedrawsEveryOpenWindowInTheNewPalette) {
    auto* red = dynamic_cast<CPaletteObject*>(CObject::sharedRoot()->findObject(CString("pal.Red")));
    auto* green = dynamic_cast<CPaletteObject*>(CObject::sharedRoot()->findObject(CString("pal.Green")));
    ASSERT_NE(red, nullptr);
    ASSERT_NE(green, nullptr);
    struct Shown {
        const char* name;
        CView* window;
        std::vector<std::uint32_t> before, after;
    };
    // Each window's picture now, then repainted after `change` in the palette: every window paints
    // in the new colours.
    auto recolour = [&](std::vector<Shown>& windows, CPaletteObject* palette,
                        const std::function<void()>& change) {
        pointerAway();
        for (Shown& w : windows) {
            ASSERT_NE(w.window, nullptr) << w.name;
            w.before = pixelsOf(w.window);
            ASSERT_FALSE(w.before.empty()) << w.name;
        }
        change();
        pointerAway();
        for (Shown& w : windows) {
            SCOPED_TRACE(w.name);
            ASSERT_NE(w.window->colors, nullptr);
            EXPECT_EQ(w.window->colors->effectivePalette(), palette->dataSet());
            w.after = pixelsOf(w.window);
            EXPECT_GT(differing(w.before, w.after), w.before.size() / 4) << "the window is not repainted";
        }
    };

    // "Red", the third colour scheme, chosen in the settings.
    std::vector<Shown> withSettings = {{"main window", mainWindow(), {}, {}},
                                       {"settings", openFromHeader("button-settings"), {}, {}}};
    recolour(withSettings, red,
             [&] { clickSelectorButton(withSettings[1].window, ".rows.color-scheme.selector", 2); });
    EXPECT_EQ(apptest::utf8(CApplicationData::readString(CApplicationData::localStore(),
                                                         CString("ui-color-scheme"), CString("<none>"))),
              "Red");
    EXPECT_EQ(activeButton(withSettings[1].window, ".rows.color-scheme.selector"), 2);

    // "Green" stored while the preset manager is open.
    std::vector<Shown> withPresets = {{"main window", mainWindow(), {}, {}},
                                      {"preset manager", openFromHeader("button-presets"), {}, {}}};
    auto* scheme =
        dynamic_cast<CSharedAttribute*>(uiRoot()->findObject(CString("ui.local-data.ui-color-scheme")));
    ASSERT_NE(scheme, nullptr);
    recolour(withPresets, green,
             [&] { ASSERT_EQ(gfxtest::errorText(scheme->setValue(CString("Green"))), ""); });
    ASSERT_FALSE(HasFailure());

    // The same windows opened anew in the stored scheme (the library loaded again) paint what the
    // open ones were repainted to: nothing of the old colours is left anywhere. The status bar shows
    // the hint of the last view the pointer passed, and the palette button clicked its state.
    loadAgainAndResume();
    ASSERT_NE(mainWindow(), nullptr);
    CView* presets = openFromHeader("button-presets");
    ASSERT_NE(presets, nullptr);
    pointerAway();
    CView* statusBar = mainView<CView>("status-bar");
    ASSERT_NE(statusBar, nullptr);
    const int32_t mainWidth = int32_t(mainWindow()->area->totalRect.width);
    EXPECT_EQ(differing(pixelsOf(mainWindow()), withPresets[0].after, mainWidth, statusBar), 0u)
        << "main window";
    EXPECT_EQ(differing(pixelsOf(presets), withPresets[1].after), 0u) << "preset manager";
    scheme = dynamic_cast<CSharedAttribute*>(uiRoot()->findObject(CString("ui.local-data.ui-color-scheme")));
    ASSERT_NE(scheme, nullptr);
    ASSERT_EQ(gfxtest::errorText(scheme->setValue(CString("Red"))), "");
    CView* settings = openFromHeader("button-settings");
    ASSERT_NE(settings, nullptr);
    pointerAway();
    EXPECT_EQ(differing(pixelsOf(mainWindow()), withSettings[0].after, mainWidth, statusBar), 0u)
        << "main window";
    auto* schemes = dynamic_cast<CSelector*>(settings->findObject(CString(".rows.color-scheme.selector")));
    ASSERT_NE(schemes, nullptr);
    EXPECT_EQ(differing(pixelsOf(settings), withSettings[1].after, int32_t(settings->area->totalRect.width),
                        schemes->buttonAt(2)),
              0u)
        << "settings";
}

TEST_F(ShippedEditorInput, AUIScaleChangeIsStoredAndTheNextLoadOpensEveryWindowAtIt) {
    int32_t mainW = 0, mainH = 0, settingsW = 0, settingsH = 0, presetsW = 0, presetsH = 0, w = 0, h = 0;
    pixelsOf(mainWindow(), &mainW, &mainH);
    EXPECT_EQ(mainW, 960);
    CView* settings = openFromHeader("button-settings");
    ASSERT_NE(settings, nullptr);
    pointerAway();
    const std::vector<std::uint32_t> settingsBefore = pixelsOf(settings, &settingsW, &settingsH);

    // "125%": the record start-up reads is written and the selector shows it; the open windows
    // keep their size, since the scale is read when the library loads.
    clickSelectorButton(settings, ".rows.ui-scale.selector", 2);
    pointerAway();
    EXPECT_EQ(apptest::utf8(CApplicationData::readString(CApplicationData::localStore(), CString("ui-scale"),
                                                         CString("<none>"))),
              "1.2500");
    EXPECT_EQ(activeButton(settings, ".rows.ui-scale.selector"), 2);
    EXPECT_GT(differing(pixelsOf(settings, &w, &h), settingsBefore), 0u)
        << "the selector shows the new scale";
    EXPECT_EQ(w, settingsW);
    pixelsOf(mainWindow(), &w, &h);
    EXPECT_EQ(w, mainW);
    CView* presets = openFromHeader("button-presets");
    ASSERT_NE(presets, nullptr);
    pixelsOf(presets, &presetsW, &presetsH);

    // The next load: the host is told the larger size, and every window opens at the new scale; the
    // main window paints as its golden picture at that scale (the instance not started, as there).
    loadAgain();
    EXPECT_DOUBLE_EQ(uiScale(), 1.25);
    ERect* rect = nullptr;
    ASSERT_EQ(call(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right - rect->left, 1200);
    EXPECT_EQ(rect->bottom - rect->top, int(std::lround(mainH * 1.25)));
    pointerAway();
    idle(5);
    const std::vector<std::uint32_t> main = pixelsOf(mainWindow(), &w, &h);
    EXPECT_EQ(w, 1200);
    std::vector<uint8_t> rgb;
    for (std::uint32_t p : main)
        rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    EXPECT_EQ(goldentest::compare(rgb, w, h, MQD_UI_GOLDEN "/main-window-scale-125.png",
                                  "ui-golden/main-window-scale-125-reloaded.png"),
              "");
    settings = openFromHeader("button-settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(activeButton(settings, ".rows.ui-scale.selector"), 2);
    pixelsOf(settings, &w, &h);
    EXPECT_EQ(w, int(std::lround(settingsW * 1.25)));
    EXPECT_EQ(h, int(std::lround(settingsH * 1.25)));
    presets = openFromHeader("button-presets");
    ASSERT_NE(presets, nullptr);
    pixelsOf(presets, &w, &h);
    EXPECT_EQ(w, int(std::lround(presetsW * 1.25)));
    EXPECT_EQ(h, int(std::lround(presetsH * 1.25)));
}

// Typed values per kind of read-out. A numeric read-out takes only the characters of a number
// (digits, '.', ',' and '-'): a unit, a blank or a letter typed does nothing, so "16.0 dB" enters
// the field as 16.0 and reaches the host. What it still refuses is a malformed number, and that
// where the user sees it: the field opens again holding the text, in its error look, and Escape
// leaves the value as it was. An entry's read-out (mode, style, oversampling) takes the entry's
// number; a name typed there is refused the same way.
TEST_F(ShippedEditorInput, ATypedValueIsTakenOrTheFieldShowsThatItRefusedIt) {
    struct Case {
        const char* readout;
        const char* typed;
        const char* held;  // the field's text before Enter
        const char* shown; // the read-out's text after a taken value; null: refused
        const char* host;  // the host's parameter of a taken number, null: none checked
        double normalized; // and its value, as the host reads it back (times on a square-law scale)
    } cases[] = {
        {"readout-output-gain", "-3 dB", "-3", "-3.0", "OutGain", 9.0 / 24.0},
        {"readout-output-gain", "-3dB", "-3", "-3.0", "OutGain", 9.0 / 24.0},
        {"readout-threshold", "16.0 dB", "16.0", "16.0", "Drive", 16.0 / 50.0},
        {"readout-attack", "10 ms", "10", "10.0", "Attack", std::sqrt(9.5 / 399.5)},
        {"readout-release", "300ms", "300", "300", "Release", std::sqrt(299.0 / 3999.0)},
        {"readout-dry-mix", "20 %", "20", "20.0", "DryMix", 0.2},
        {"readout-output-gain", "Snappy-2,5x", "-2,5", "-2.5", "OutGain", 9.5 / 24.0},
        {"readout-output-gain", "1..2", "1..2", nullptr, nullptr, 0.0},
        {"readout-threshold", "--3", "--3", nullptr, nullptr, 0.0},
        {"readout-attack", "5-2 ms", "5-2", nullptr, nullptr, 0.0},
        {"readout-oversampling", "2x", "2x", nullptr, nullptr, 0.0},
        {"readout-oversampling", "2", "2", "2x", nullptr, 0.0},
        {"readout-mode", "Snappy", "Snappy", nullptr, nullptr, 0.0},
        {"readout-style", "Warm Tube", "Warm Tube", nullptr, nullptr, 0.0},
        {"readout-style", "1", "1", "*", nullptr, 0.0},
        {"readout-bypass", "1", "1", "On", "Bypass", 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.readout) + " typed \"" + c.typed + "\"");
        auto* readout = mainView<CTextView>(c.readout);
        ASSERT_NE(readout, nullptr);
        const std::string before = apptest::utf8(readout->getAttributeString(CString("title")));
        std::string held;
        ASSERT_NO_FATAL_FAILURE(typeIntoField(readout, c.typed, &held));
        EXPECT_EQ(held, c.held) << "what the field took of the keys";
        const std::string after = apptest::utf8(readout->getAttributeString(CString("title")));
        auto* box = dynamic_cast<CView*>(readout->findObject(CString(".temp-editbox")));
        if (c.shown != nullptr) {
            EXPECT_EQ(box, nullptr) << "the field stayed open";
            // "*": an entry by its number, shown by its name.
            if (std::string(c.shown) == "*")
                EXPECT_NE(after, before);
            else
                EXPECT_EQ(after, c.shown);
            if (c.host != nullptr) {
                const int32_t index = hostIndex(c.host);
                ASSERT_GE(index, 0);
                EXPECT_NEAR(effect->getParameter(effect, index), c.normalized, 1e-6);
                char display[kVstMaxParamStrLen + 8] = {};
                call(effGetParamDisplay, index, 0, display);
                EXPECT_EQ(std::string(display), c.shown) << "the host's display";
            }
            continue;
        }
        EXPECT_EQ(after, before) << "the value changed";
        ASSERT_NE(box, nullptr) << "the field closed as if it took the text";
        EXPECT_TRUE(box->isStateActive(CString("error"))) << "the field does not show the refusal";
        auto* field = dynamic_cast<CTextView*>(box->findObject(CString(".readout")));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(apptest::utf8(field->wrapper->getParagraph(0).text), c.held);
        if (std::string(c.typed) == "1..2") {
            // Written out for looking at: the refusing field over the gain's read-out.
            idle(3);
            int32_t w = 0, h = 0;
            const std::vector<std::uint32_t> all = pixelsOf(mainWindow(), &w, &h);
            const CAreaRect r = readout->area->totalRect;
            ::mkdir("ui-golden", 0755);
            mqdpng::writePng("ui-golden/readout-refused.png",
                             goldentest::regionRgb(all, w, int(r.x) - 10, int(r.y) - 10, int(r.width) + 20,
                                                   int(r.height) + 20),
                             int(r.width) + 20, int(r.height) + 20);
        }
        pressKey("\x1b");
        idle(3);
        EXPECT_EQ(readout->findObject(CString(".temp-editbox")), nullptr) << "Escape left the field open";
        EXPECT_EQ(apptest::utf8(readout->getAttributeString(CString("title"))), before);
    }
}

// The settings' precision fields say "(0 to 1)": a value typed beyond it is taken at that end,
// shown and stored so, and the knobs still answer the wheel and drags; a value beyond it that an
// older build stored is taken at its end when the library loads, and stored so.
TEST_F(ShippedEditorInput, APrecisionTypedOutsideItsRangeIsTakenAtItsEndAndTheKnobsStillAnswer) {
    const int32_t gainIndex = hostIndex("OutGain");
    ASSERT_GE(gainIndex, 0);
    auto* knob = mainView<CKnob>("knob-output-gain");
    ASSERT_NE(knob, nullptr);
    CView* settings = openFromHeader("button-settings");
    ASSERT_NE(settings, nullptr);
    auto stored = [](const char* key) {
        return apptest::utf8(
            CApplicationData::readString(CApplicationData::globalStore(), CString(key), CString("<none>")));
    };
    struct Case {
        const char* field;
        const char* key;
        const char* typed;
        const char* kept;
    } cases[] = {
        {".rows.wheel-precision.frame.value", "mouse-wheel-precision", "5", "1"},
        {".rows.drag-precision.frame.value", "drag-precision", "5", "1"},
        {".rows.shift-precision.frame.value", "shift-key-precision", "25", "1"},
        {".rows.wheel-precision.frame.value", "mouse-wheel-precision", "0.25", "0.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " typed " + c.typed);
        auto* field = dynamic_cast<CView*>(settings->findObject(CString(c.field)));
        ASSERT_NE(field, nullptr);
        ASSERT_NO_FATAL_FAILURE(typeIntoField(field, c.typed));
        EXPECT_EQ(stored(c.key), c.kept);
        EXPECT_EQ(apptest::utf8(field->getAttributeString(CString("title"))), c.kept) << "the field shows";
    }
    auto* global = dynamic_cast<CGlobalSettings*>(uiRoot()->findObject(CString(CGlobalSettings::kPath)));
    ASSERT_NE(global, nullptr);
    EXPECT_DOUBLE_EQ(global->dragPrecision, CGlobalSettings::dragFactor(1.0));
    EXPECT_DOUBLE_EQ(global->mouseWheelPrecision, CGlobalSettings::wheelFactor(0.25));

    // The wheel and a drag on a knob move the host's parameter (the settings closed by a second
    // click on their button).
    auto* opener = mainView<CView>("button-settings");
    ASSERT_NE(opener, nullptr);
    int32_t bx = 0, by = 0;
    centre(opener, bx, by);
    click(bx, by);
    idle(3);
    pointerAway();
    const float start = effect->getParameter(effect, gainIndex);
    platform::headless::injectMove(knobX(knob), knobY(knob));
    idle();
    platform::headless::injectWheel(1);
    idle(3);
    const float wheeled = effect->getParameter(effect, gainIndex);
    EXPECT_GT(wheeled, start) << "the wheel left the gain alone";
    drag(knobX(knob), knobY(knob), -30);
    EXPECT_GT(effect->getParameter(effect, gainIndex), wheeled) << "the drag left the gain alone";

    // An older build's stored 5: the next load takes it as 1 and stores 1.
    CMemoryWriteBuffer payload;
    ASSERT_EQ(payload.writeString(CString("5")), nullptr);
    CByteBuffer bytes;
    payload.takeData(bytes, false);
    CApplicationData::globalStore()->write(CString("mouse-wheel-precision"), bytes, nullptr,
                                           containerId("dstr"));
    loadAgainAndResume();
    idle(3);
    global = dynamic_cast<CGlobalSettings*>(uiRoot()->findObject(CString(CGlobalSettings::kPath)));
    ASSERT_NE(global, nullptr);
    EXPECT_DOUBLE_EQ(global->mouseWheelPrecision, CGlobalSettings::wheelFactor(1.0));
    EXPECT_EQ(stored("mouse-wheel-precision"), "1");
}

// The copy button copies the slot shown into the other one, and says so: "A>B" in slot A, "B>A"
// in slot B, where a click puts B's settings into A.
TEST_F(ShippedEditorInput, TheCopyButtonShowsTheDirectionItCopies) {
    const int32_t gainIndex = hostIndex("OutGain");
    ASSERT_GE(gainIndex, 0);
    auto* copy = mainView<CView>("button-copy");
    auto* ab = mainView<CView>("button-ab");
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(ab, nullptr);
    auto* label = dynamic_cast<CTextView*>(copy->findObject(CString(".label")));
    ASSERT_NE(label, nullptr);
    auto shown = [&] { return apptest::utf8(label->wrapper->getParagraph(0).text); };
    EXPECT_EQ(shown(), "A>B");
    int32_t x = 0, y = 0;
    centre(ab, x, y);
    click(x, y);
    idle(3);
    EXPECT_EQ(shown(), "B>A") << "in slot B";
    // In B, a gain set and copied: back in A the gain is B's.
    effect->setParameter(effect, gainIndex, 0.3f);
    idle(2);
    centre(copy, x, y);
    click(x, y);
    idle(3);
    centre(ab, x, y);
    click(x, y);
    idle(3);
    EXPECT_EQ(shown(), "A>B") << "back in slot A";
    EXPECT_NEAR(effect->getParameter(effect, gainIndex), 0.3f, 1e-6f) << "B's gain did not reach A";
}

// With "show-knob-labels" on (the default), the scale numbers fade in around a knob while the
// pointer is over it, stay while it is dragged, and fade out when it leaves; at the UI scales of
// 100 % and 80 % alike. Seen on the screen: the pixels around the Drive knob.
class ShippedEditorAtScale : public ShippedEditorInput, public ::testing::WithParamInterface<double> {
protected:
    void beforeStartup() override { storeUiScale(GetParam()); }
};

TEST_P(ShippedEditorAtScale, HoveringOrDraggingAKnobShowsItsScaleLabels) {
    EXPECT_DOUBLE_EQ(layoutUIScale(), GetParam());
    auto* knob = mainView<CKnob>("knob-threshold");
    ASSERT_NE(knob, nullptr);
    const int32_t drive = hostIndex("Drive");
    ASSERT_GE(drive, 0);
    const float driveBefore = effect->getParameter(effect, drive);
    // The knob's rectangle with the labels' room around it (38 px from its centre, 8 px wide).
    const double s = GetParam();
    const int32_t cx = int32_t(knob->area->totalRect.x + knob->centerPx[0]);
    const int32_t cy = int32_t(knob->area->totalRect.y + knob->centerPx[1]);
    const int32_t half = int32_t(std::lround(50 * s));
    int32_t w = 0, h = 0;
    auto around = [&] {
        const std::vector<std::uint32_t> all = pixelsOf(mainWindow(), &w, &h);
        return goldentest::regionRgb(all, w, cx - half, cy - half, 2 * half, 2 * half);
    };
    pointerAway();
    idle(20);
    const std::vector<uint8_t> away = around();
    auto differingPixels = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        size_t n = 0;
        for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3)
            n += (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ? 1 : 0;
        return n;
    };

    // Hover: the labels fade in (their fade runs on the render timer).
    platform::headless::injectMove(knobX(knob), knobY(knob));
    idle(20);
    const std::vector<uint8_t> hovered = around();
    const std::string file = "knob-labels-hover-" + std::to_string(int(std::lround(s * 100))) + ".png";
    // Written out for looking at.
    ::mkdir("ui-golden", 0755);
    mqdpng::writePng("ui-golden/" + file, hovered, 2 * half, 2 * half);
    EXPECT_GT(differingPixels(hovered, away), size_t(200 * s * s)) << "no scale labels around the knob";

    // A drag keeps them.
    platform::headless::injectButton(1, true);
    idle();
    for (int step = 1; step <= 4; step++) {
        platform::headless::injectMove(knobX(knob), knobY(knob) - 5 * step);
        idle();
    }
    idle(10);
    EXPECT_GT(differingPixels(around(), away), size_t(200 * s * s)) << "the labels went while dragging";
    platform::headless::injectButton(1, false);
    idle(2);

    // Off the knob they fade out again; the host puts the knob back where it was, and the
    // picture is the one from before.
    pointerAway();
    effect->setParameter(effect, drive, driveBefore);
    idle(20);
    EXPECT_EQ(differingPixels(around(), away), 0u) << "the labels stayed after the pointer left";
}

INSTANTIATE_TEST_SUITE_P(Scales, ShippedEditorAtScale, ::testing::Values(1.0, 0.8),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return std::string("Scale") + std::to_string(int(std::lround(info.param * 100)));
                         });

// The popup list a view opened last ("popup-N" below it), or null.
CTextView* popupListOf(CView* opener) {
    CView* popup = nullptr;
    for (CObject* child : opener->children())
        if (apptest::utf8(child->name()).rfind("popup-", 0) == 0) popup = dynamic_cast<CView*>(child);
    return popup != nullptr ? dynamic_cast<CTextView*>(popup->findObject(CString(".list"))) : nullptr;
}

std::vector<std::string> rowsOf(CTextView* list) {
    std::vector<std::string> rows;
    for (int32_t i = 0; i < list->wrapper->paragraphCount(); i++)
        rows.push_back(apptest::utf8(list->wrapper->getParagraph(i).text));
    return rows;
}

class ShippedEditorLists : public ShippedEditorInput {
protected:
    // A click on a row of a popup list, through the screen.
    void clickRow(CTextView* list, int32_t row) {
        auto* root = dynamic_cast<CView*>(list->rootView);
        ASSERT_NE(root, nullptr);
        CWindowRenderer* r = rendererOf(root);
        ASSERT_NE(r, nullptr);
        platform::WindowRect at;
        ASSERT_EQ(platform::getWindowRect(r->windowHandle, at), 0);
        const auto& p = list->wrapper->getParagraph(row);
        click(at.x + int32_t(list->area->clipRect.x + list->area->clipRect.width / 3),
              at.y + int32_t(list->area->totalRect.y + p.top + p.height / 2));
        idle(3);
    }
    void clickView(CView* v) {
        int32_t x = 0, y = 0;
        centre(v, x, y);
        click(x, y);
        idle(3);
    }
    std::string display(const char* name) {
        char text[kVstMaxParamStrLen + 8] = {};
        call(effGetParamDisplay, hostIndex(name), 0, text);
        return text;
    }
    static std::string shown(CView* v) {
        auto* t = dynamic_cast<CTextView*>(v);
        return t != nullptr ? apptest::utf8(t->wrapper->getParagraph(0).text) : "<no text view>";
    }
};

TEST_F(ShippedEditorLists, HistoryListsItsStepsByLabelAndAClickOnAStepGoesBackToIt) {
    const int32_t gain = hostIndex("OutGain");
    ASSERT_GE(gain, 0);
    auto* knob = mainView<CKnob>("knob-output-gain");
    auto* history = mainView<CHistory>("history");
    ASSERT_NE(knob, nullptr);
    ASSERT_NE(history, nullptr);
    std::vector<float> values;
    for (int32_t dy : {-30, -30, 50}) {
        // Apart on the screen's clock, so that no two presses make a double click (which resets
        // the knob).
        platform::headless::advanceClock(600);
        drag(knobX(knob), knobY(knob), dy);
        values.push_back(effect->getParameter(effect, gain));
    }
    const int32_t steps = client->undoHistoryLabels().count();
    ASSERT_GE(steps, 4);

    auto* select = dynamic_cast<CView*>(history->selectButton);
    ASSERT_NE(select, nullptr);
    clickView(select);
    CTextView* list = popupListOf(select);
    ASSERT_NE(list, nullptr) << "History opened no list";
    std::vector<std::string> labels;
    for (const CString* label : client->undoHistoryLabels())
        labels.push_back(apptest::utf8(*label));
    EXPECT_EQ(rowsOf(list), labels);
    EXPECT_EQ(labels.front(), "Undo history start");
    EXPECT_EQ(list->wrapper->selectedParagraph, steps - 1) << "the current step is chosen";

    // The step of the first drag: the host reads its gain again, and the list closes.
    clickRow(list, steps - 3);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, gain), values[0]);
    EXPECT_EQ(popupListOf(select), nullptr) << "the list stayed open";
    EXPECT_EQ(history->selectButton->getAttributeInt(CString("selected-item")), steps - 3);
}

TEST_F(ShippedEditorLists, TheQuickPresetBoxShowsTheModeByNameAndListsTheModes) {
    auto* box = mainView<CView>("quick-presets");
    auto* readout = mainView<CView>("readout-mode");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(readout, nullptr);
    auto* label = dynamic_cast<CView*>(box->findObject(CString(".label")));
    EXPECT_EQ(shown(label), "Default");
    clickView(box);
    CTextView* list = popupListOf(box);
    ASSERT_NE(list, nullptr) << "the box opened no list";
    const std::vector<std::string> modes = {
        "Default",    "Crisp Soft F", "Crisp Hard F", "Clean",        "Clean Fast", "Warm Tube",   "Hot Tube",
        "Gentle Env", "Snappy",       "Inverse Soft", "Inverse Fast", "Slow Swell", "Vintage Glue"};
    EXPECT_EQ(rowsOf(list), modes);
    EXPECT_EQ(list->wrapper->selectedParagraph, 0) << "the current mode is chosen";

    // "Crisp Hard F": the host shows its short name, the box and the Mode read-out its name.
    clickRow(list, 2);
    EXPECT_EQ(display("Mode"), "CrHrdF");
    EXPECT_EQ(popupListOf(box), nullptr) << "the list stayed open";
    EXPECT_EQ(shown(label), "Crisp Hard F");
    EXPECT_EQ(shown(readout), "Crisp Hard F");
    // "Vintage Glue", chosen again from the list, which shows the current mode chosen: the name is
    // wider than the read-out, which shows the short name instead.
    clickView(box);
    list = popupListOf(box);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->wrapper->selectedParagraph, 2);
    clickRow(list, 12);
    EXPECT_EQ(display("Mode"), "VntGlue");
    EXPECT_EQ(shown(label), "Vintage Glue");
    EXPECT_EQ(shown(readout), "VntGlue");
}

// The wheel and the mouse's side buttons over the mode box step through its list of modes: a turn
// away from the user and the forward button (X button 9) to the next mode, a turn towards the user
// and the back button (X button 8) to the one before; the host's Mode follows.
TEST_F(ShippedEditorLists, TheWheelAndTheSideButtonsStepTheQuickPresetBoxThroughTheModes) {
    auto* box = mainView<CView>("quick-presets");
    ASSERT_NE(box, nullptr);
    auto* label = dynamic_cast<CView*>(box->findObject(CString(".label")));
    ASSERT_EQ(display("Mode"), "Default");
    int32_t x = 0, y = 0;
    centre(box, x, y);
    platform::headless::injectMove(x, y);
    idle(2);
    auto sideButton = [&](int number) {
        platform::headless::injectButton(number, true);
        idle();
        platform::headless::injectButton(number, false);
        idle(2);
    };
    const struct {
        const char* input;
        std::function<void()> act;
        const char* mode;
        const char* shownName;
    } steps[] = {
        {"wheel away",
         [&] {
             platform::headless::injectWheel(1);
             idle(2);
         },
         "CrSftF", "Crisp Soft F"},
        {"forward button", [&] { sideButton(9); }, "CrHrdF", "Crisp Hard F"},
        {"forward button again", [&] { sideButton(9); }, "Clean", "Clean"},
        {"back button", [&] { sideButton(8); }, "CrHrdF", "Crisp Hard F"},
        {"wheel towards",
         [&] {
             platform::headless::injectWheel(-1);
             idle(2);
         },
         "CrSftF", "Crisp Soft F"},
        {"wheel towards again",
         [&] {
             platform::headless::injectWheel(-1);
             idle(2);
         },
         "Default", "Default"},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(display("Mode"), s.mode) << s.input;
        EXPECT_EQ(shown(label), s.shownName) << s.input;
    }
    EXPECT_EQ(popupListOf(box), nullptr) << "a step opened the list";
}

// The key filter's presets in its caption: the seven shipped ones, "Off" first. A chosen one sets
// the filter's bands and the box shows its name; an edit of a band makes it "User". While the name
// begins with "Off" the box reads "Off" when every band is off and "On" otherwise (a host program
// that switches a band on without naming a filter preset).
TEST_F(ShippedEditorLists, TheKeyFilterPresetBoxListsTheShippedPresetsAndNamesTheOneInEffect) {
    auto* box = mainView<CView>("quick-filter-presets");
    auto* surface = mainView<CControlSurfaceBase>("key-surface");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(surface, nullptr);
    auto* label = dynamic_cast<CView*>(box->findObject(CString(".label")));
    EXPECT_EQ(shown(label), "Off");
    clickView(box);
    CTextView* list = popupListOf(box);
    ASSERT_NE(list, nullptr) << "the box opened no list";
    EXPECT_EQ(rowsOf(list), (std::vector<std::string>{"Off", "De-Ess", "Low Cut", "Bass Focus", "Presence",
                                                      "Kick Focus", "Tilt"}));
    EXPECT_EQ(list->wrapper->selectedParagraph, 0) << "the preset in effect is chosen";

    // "De-Ess": the sibilance bands reach the instance, and the box names it.
    const char* const prefix = "plugin.modMain.modBrakkeltron.filter-params.";
    auto values = [&](const char* name) {
        CAudioParam* p = instanceParam((std::string(prefix) + name).c_str());
        std::vector<double> out;
        if (p == nullptr) return out;
        CAudioParamLock own;
        own.enter(p->lock(), nullptr);
        for (int32_t e = 0; e < p->values().elementCount(0); e++)
            out.push_back(p->values().value(0, e, 0));
        own.release();
        return out;
    };
    clickRow(list, 1);
    idle(3);
    EXPECT_EQ(popupListOf(box), nullptr) << "the list stayed open";
    EXPECT_EQ(values("sc-freq"), (std::vector<double>{4000, 7000, 3000}));
    // Gains are kept as factors: 0 dB and +12 dB.
    const std::vector<double> deEssGains = values("sc-gain");
    ASSERT_EQ(deEssGains.size(), 3u);
    EXPECT_NEAR(deEssGains[0], 1.0, 1e-9);
    EXPECT_NEAR(deEssGains[1], std::pow(10.0, 12.0 / 20.0), 1e-6);
    EXPECT_NEAR(deEssGains[2], 1.0, 1e-9);
    const std::vector<double> modes = values("sc-mode");
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_NE(modes[0], 0.0);
    EXPECT_NE(modes[1], 0.0);
    EXPECT_EQ(modes[2], 0.0);
    EXPECT_EQ(shown(label), "De-Ess");

    // A band dragged down: the filter is the user's own now.
    ASSERT_FALSE(surface->drawnPoints.isEmpty()) << "the key filter draws no band";
    const CDrawnPoint band = *surface->drawnPoints[1];
    const std::vector<double> freqs = values("sc-freq"), gains = values("sc-gain");
    drag(kParentX + int32_t(surface->area->totalRect.x + band.hitX + band.hitWidth / 2),
         kParentY + int32_t(surface->area->totalRect.y + band.hitY + band.hitHeight / 2), 30);
    idle(3);
    EXPECT_TRUE(values("sc-freq") != freqs || values("sc-gain") != gains) << "the drag moved no band";
    EXPECT_EQ(shown(label), "User");

    // "Off" again: every band off.
    clickView(box);
    list = popupListOf(box);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->wrapper->selectedParagraph, -1) << "a user's filter is no preset of the list";
    clickRow(list, 0);
    idle(3);
    EXPECT_EQ(values("sc-mode"), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(shown(label), "Off");
    // The host's program "Glue" filters the key with its first band and names no filter preset.
    call(effSetProgram, 0, 1);
    idle(3);
    EXPECT_NE(values("sc-mode")[0], 0.0);
    EXPECT_EQ(shown(label), "On");
    call(effSetProgram, 0, 0);
    idle(3);
    EXPECT_EQ(shown(label), "Off");
    // The forward side button over the box steps to the next preset without opening the list.
    int32_t x = 0, y = 0;
    centre(box, x, y);
    platform::headless::injectMove(x, y);
    idle(2);
    platform::headless::injectButton(9, true);
    idle();
    platform::headless::injectButton(9, false);
    idle(3);
    EXPECT_EQ(shown(label), "De-Ess");
    EXPECT_EQ(popupListOf(box), nullptr) << "the step opened the list";
}

// The preset menu of the "Presets" button (a right click): the banks, each opening its presets in a
// list beside it; a chosen preset is activated and both lists close.
TEST_F(ShippedEditorLists, ThePresetMenuOpensABanksPresetsBesideItAndActivatesTheChosenOne) {
    auto* button = mainView<CView>("button-presets");
    ASSERT_NE(button, nullptr);
    int32_t x = 0, y = 0;
    centre(button, x, y);
    rightClick(x, y);
    CTextView* banks = popupListOf(button);
    ASSERT_NE(banks, nullptr) << "the right click opened no menu";
    EXPECT_EQ(rowsOf(banks), (std::vector<std::string>{"Session Bank", "Factory ROM"}));
    EXPECT_EQ(banks->subListKeyOf(0), 1);
    EXPECT_EQ(banks->subListKeyOf(1), 2);
    ASSERT_NE(banks->subListArrow, nullptr);

    // The factory programs open beside the bank; eighteen of them, scrolled.
    clickRow(banks, 1);
    CTextView* presets = popupListOf(banks);
    ASSERT_NE(presets, nullptr) << "the bank opened no list";
    ASSERT_EQ(presets->wrapper->paragraphCount(), 18);
    EXPECT_EQ(rowsOf(presets)[3], "Vocal");
    EXPECT_EQ(rowsOf(presets)[17], "Surr5.1");
    EXPECT_EQ(presets->sourceListKey, 2);
    EXPECT_LT(presets->getAttributeDouble(CString("ratio-y")), 1.0) << "eighteen rows fit without scrolling";
    CWindowRenderer* first = rendererOf(dynamic_cast<CView*>(banks->rootView));
    CWindowRenderer* second = rendererOf(dynamic_cast<CView*>(presets->rootView));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(gfxtest::errorText(first->updateActualPosition()), "");
    ASSERT_EQ(gfxtest::errorText(second->updateActualPosition()), "");
    EXPECT_GE(second->actualX, first->actualX + banks->area->totalRect.width - 10) << "not beside the banks";

    // "Vocal": the factory program's settings reach the instance; the menu closes.
    std::vector<float> before;
    for (VstInt32 i = 0; i < effect->numParams; i++)
        before.push_back(effect->getParameter(effect, i));
    clickRow(presets, 3);
    idle(3);
    EXPECT_EQ(popupListOf(button), nullptr) << "the menu stayed open";
    int changed = 0;
    for (VstInt32 i = 0; i < effect->numParams; i++)
        changed += effect->getParameter(effect, i) != before[size_t(i)] ? 1 : 0;
    EXPECT_GT(changed, 0) << "the factory program changed nothing";
}

} // namespace

namespace {

// The routing window's "Presets..." opens the routing presets' manager on a click and, on a right
// click, the routing preset menu: the presets of the all-users routing bank (every one usable with
// mid/side pairs and a side-chain). A chosen preset reaches the instance's routing and the state the
// host saves; the menu closes.
TEST_F(ShippedEditorLists, TheRoutingPresetMenuListsTheRoutingPresetsAndActivatesTheChosenOne) {
    CView* settings = openFromHeader("button-settings");
    ASSERT_NE(settings, nullptr) << "no settings window";
    auto* opener = dynamic_cast<CView*>(settings->findObject(CString(".rows.windows.routing")));
    ASSERT_NE(opener, nullptr);
    clickView(opener);
    CView* routing = nullptr;
    for (CObject* child : opener->children())
        if (apptest::utf8(child->name()).rfind("popup-", 0) == 0) routing = dynamic_cast<CView*>(child);
    ASSERT_NE(routing, nullptr) << "no routing window";
    idle(3);
    auto* button = dynamic_cast<CView*>(routing->findObject(CString(".c.buttons.presets")));
    ASSERT_NE(button, nullptr);

    CAudioParam* msPairs = instanceParam("plugin.modMain.io-params.ms-pairs");
    ASSERT_NE(msPairs, nullptr);
    auto pair = [&](int32_t element) {
        CAudioParamLock own;
        own.enter(msPairs->lock(), nullptr);
        const double v = msPairs->values().value(0, element, 0);
        own.release();
        return v;
    };
    EXPECT_EQ(pair(0), 0.0);
    auto chunk = [&] {
        void* data = nullptr;
        const VstIntPtr size = call(effGetChunk, 0, 0, &data);
        return size > 0 && data != nullptr ? std::string(static_cast<const char*>(data), size_t(size))
                                           : std::string();
    };
    const std::string before = chunk();
    ASSERT_FALSE(before.empty());

    int32_t x = 0, y = 0;
    centre(button, x, y);
    rightClick(x, y);
    CTextView* menu = popupListOf(button);
    ASSERT_NE(menu, nullptr) << "the right click opened no menu";
    EXPECT_EQ(rowsOf(menu), (std::vector<std::string>{"Stereo", "Mid/Side", "Dual Mono", "Quad",
                                                      "5.1 Surround", "Stereo Key", "4 x Stereo"}));
    clickRow(menu, 1);
    idle(3);
    EXPECT_EQ(popupListOf(button), nullptr) << "the menu stayed open";
    EXPECT_EQ(pair(0), 1.0) << "Mid/Side did not pair the first two channels";
    EXPECT_EQ(pair(1), 1.0);
    const std::string midSide = chunk();
    EXPECT_NE(midSide, before) << "the saved state does not hold the routing preset";

    // The preset names each channel group and input by itself: the instance holds one name per
    // element, and the editor's labels of the groups read them.
    CAudioParam* groupNames = instanceParam("plugin.modMain.io-params.group-names");
    CAudioParam* inputNames = instanceParam("plugin.modMain.io-params.in-channel-names");
    ASSERT_NE(groupNames, nullptr);
    ASSERT_NE(inputNames, nullptr);
    auto names = [](CAudioParam* p) {
        CAudioParamLock own;
        own.enter(p->lock(), nullptr);
        std::vector<std::string> out;
        for (int32_t e = 0; e < p->values().elementCount(0); e++)
            out.push_back(apptest::utf8(p->getText(0, e)));
        own.release();
        return out;
    };
    const std::vector<std::string> midSideGroups = {"Mid", "Side", "3", "4", "5", "6", "7", "8"};
    std::vector<std::string> inputs = {"L", "R"};
    for (int i = 3; i <= 16; i++)
        inputs.push_back("IN" + std::to_string(i));
    EXPECT_EQ(names(groupNames), midSideGroups);
    EXPECT_EQ(names(inputNames), inputs);
    for (int32_t g = 0; g < 8; g++) {
        CString label;
        EXPECT_EQ(apptest::utf8(client->getGroupName(label, g)), midSideGroups[size_t(g)]) << "group " << g;
    }
    // A later step of the first group's key filter is labelled with that group's name alone.
    auto* filters = mainView<CQuickPresetSelector>("quick-filter-presets");
    ASSERT_NE(filters, nullptr);
    CAttrMap choice;
    choice.setText("selected-list", CString("preset-list"));
    choice.setInt("selected-index", 1);
    ASSERT_EQ(gfxtest::errorText(filters->runEvent(CString("popup-result"), choice)), "");
    idle(3);
    ASSERT_FALSE(client->undoHistoryLabels().isEmpty());
    EXPECT_EQ(apptest::utf8(*client->undoHistoryLabels().last()), "Filter preset activate (Mid)");

    // The host's saved state holds the names, element by element: the state from before the preset
    // brings back the plain numbers, the one after it the preset's names.
    ASSERT_EQ(call(effSetChunk, 0, VstIntPtr(before.size()), const_cast<char*>(before.data())), 1);
    idle(3);
    EXPECT_EQ(names(groupNames), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    ASSERT_EQ(call(effSetChunk, 0, VstIntPtr(midSide.size()), const_cast<char*>(midSide.data())), 1);
    idle(3);
    EXPECT_EQ(names(groupNames), midSideGroups);
    EXPECT_EQ(names(inputNames), inputs);
}

} // namespace
