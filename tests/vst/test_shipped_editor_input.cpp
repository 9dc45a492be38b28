// The shipped editor on a real instance, driven as a user and a host drive it: pointer and keys
// injected into the headless screen reach the main window through the host's idle calls, the host
// automates and processes, and what the instance holds is read through the host's getParameter.
// The main window's views are found by the leaf names its file keeps ("knob-output-gain",
// "readout-output-gain", "meter-out", ...).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Core/CValueList.h"
#include "EditorPairSupport.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CSelector.h"
#include "UI/Controls/CButton.h"
#include "UI/Meters/CLevelMeter.h"
#include "UI/Meters/CVizExchange.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Params/CUIParam.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Surface/CControlSurfaceBase.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Views/CView.h"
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
        call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        call(effSetBlockSize, 0, kFrames);
        call(effMainsChanged, 0, 1);
        idle(3);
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
    // The centre of a view of the main window on the screen.
    static void centre(CView* v, int32_t& x, int32_t& y) {
        x = kParentX + int32_t(v->area->totalRect.x + v->area->totalRect.width / 2);
        y = kParentY + int32_t(v->area->totalRect.y + v->area->totalRect.height / 2);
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
        if (auto* exchange = dynamic_cast<CVizExchange*>(uiRoot()->findObject(CString("ui.viz-exchange"))))
            EXPECT_EQ(gfxtest::errorText(exchange->onTimer()), "");
        idle();
    }

    // Opens the preset manager with its button in the main window's header.
    CPresetManager* openPresetManager() {
        auto* button = mainView<CView>("button-presets");
        EXPECT_NE(button, nullptr);
        if (button == nullptr) return nullptr;
        int32_t x = 0, y = 0;
        centre(button, x, y);
        click(x, y);
        idle(3);
        std::vector<CPresetManager*> managers;
        collect(uiRoot(), managers);
        return managers.empty() ? nullptr : managers.front();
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

TEST_F(ShippedEditorInput, TheStoredShowAllChannelsReachesBothChannelGroupLists) {
    CAudioParam* showAll = instanceParam("plugin.modMain.io-params.show-all-channels");
    ASSERT_NE(showAll, nullptr);
    const char* lists[] = {"ui.active-groups", "ui.current-group-channels"};
    for (const char* list : lists)
        EXPECT_EQ(uiRoot()->findObject(CString(list))->getAttributeInt(CString("routing-label-show-all-groups")), 0)
            << list;
    // Switched on through one list's converter, the audio side stores it and both lists follow.
    auto* param = dynamic_cast<CUIParam*>(uiRoot()->findObject(CString("ui.active-groups.show-all-groups.ui-param")));
    ASSERT_NE(param, nullptr);
    CUIParamValue on;
    on[0] = 1.0;
    param->setNormalizedValue(0, on);
    idle(3);
    EXPECT_DOUBLE_EQ(showAll->values().value(0, 0, 0), 1.0);
    for (const char* list : lists)
        EXPECT_EQ(uiRoot()->findObject(CString(list))->getAttributeInt(CString("routing-label-show-all-groups")), 1)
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
    platform::headless::injectKey(platform::Key::None, "\x1b", true);
    platform::headless::injectKey(platform::Key::None, "\x1b", false);
    idle(3);
    EXPECT_EQ(surface->findObject(CString(".popup-2")), nullptr) << "Escape left the list open";
    EXPECT_DOUBLE_EQ(mode->values().value(0, point.point, 0), 3.0);
    EXPECT_EQ(client->undoHistoryLabels().count(), stepsBefore + 1);
    // The keys are the host's again.
    const std::uint64_t hostKeys = platform::headless::keysToOthers();
    platform::headless::injectKey(platform::Key::None, "a", true);
    platform::headless::injectKey(platform::Key::None, "a", false);
    idle();
    EXPECT_GT(platform::headless::keysToOthers(), hostKeys);
}

} // namespace
