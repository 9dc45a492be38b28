// Button-row selectors: the row built from a count or a title list with its commands, the "index"
// texts of button events, rebuilds that keep or move the active button (also when the row
// shrinks below it), the channel-group selector with its label, side-button stepping and the
// opposite selector, and the palette, scale and shared-attribute selectors with what they store.
#include <gtest/gtest.h>

#include "Core/CApplicationData.h"
#include "Core/CSharedAttribute.h"
#include "Core/CValueList.h"
#include "SelectorTestSupport.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelectorGroup.h"
#include "UI/Controls/CSelectorPalette.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/TextLayer.h"
#include "core/AppTestSupport.h"
#include "core/ObjectTestSupport.h"

namespace test_Selectors {

namespace {

using namespace mqd;
using namespace selectortest;
using paramtest::errorText;
using paramtest::u8;

TEST_F(SelectorTest, RowFromACountHasQuestionMarkTitlesAndSevenCommandsPerButton) {
    auto* s = selector<CSelectorSharedAttr>(CSelectorSharedAttr::kTag, "row", {{"button-count", "3"}});
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->buttonCount(), 3);
    EXPECT_EQ(actives(s), "100"); // "active-button" absent: the first, not applied
    for (int32_t i = 0; i < 3; i++) {
        CButton* b = s->buttonAt(i);
        EXPECT_EQ(u8(b->getAttributeString(CString("title"))), "?");
        EXPECT_EQ(u8(b->getAttributeString(CString("real-title"))), "?");
        EXPECT_EQ(u8(b->getAttributeString(CString("placement"))), "left");
        for (const char* c : {"cmd-release", "cmd-cancel", "cmd-press-r", "cmd-release-r", "cmd-enter",
                              "cmd-exit", "cmd-xbutton"})
            EXPECT_NE(b->findChild(CString(c)), nullptr) << c;
        CObject* param = b->findObject(CString(".run-event-params.param"));
        ASSERT_NE(param, nullptr);
        EXPECT_EQ(param->getAttributeInt(CString("value")), i);
    }
    // A real click travels through the button's command to the selector.
    run(s->buttonAt(2), "mouse-press");
    run(s->buttonAt(2), "mouse-release");
    EXPECT_EQ(s->activeButton, 2);
    EXPECT_EQ(actives(s), "001");
}

TEST_F(SelectorTest, IndexTextsOfButtonEvents) {
    auto* s = selector<CSelectorSharedAttr>(CSelectorSharedAttr::kTag, "row", {{"button-count", "4"}});
    ASSERT_NE(s, nullptr);
    struct Case {
        const char* text;
        int32_t index;
    } cases[] = {{"2", 2}, {"0x2", 2}, {"#2", 2}, {"$2", 2}, {"2a", -1}, {"", -1}, {"-", -1}, {"012", -1}};
    for (const Case& c : cases) {
        ASSERT_EQ(errorText(s->setAttributeInt(CString("active-button"), 0, true)), "");
        run(s, "button-released", {{"index", c.text}});
        // "012" is twelve: beyond the row, so no button stays active.
        EXPECT_EQ(s->activeButton, c.index) << c.text;
        EXPECT_EQ(actives(s), c.index == 2 ? "0010" : "0000") << c.text;
    }
}

TEST_F(SelectorTest, TitleSeparatorIsCutAtItsLastOccurrence) {
    setList("titles", {"a;b;3", "plain"});
    auto* s = selector<CSelectorSharedAttr>(
        CSelectorSharedAttr::kTag, "row",
        {{"separator-char", ";"}, {"button-title-list", "ui.titles"}, {"button-count", "7"}});
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->buttonCount(), 2); // the list decides, not "button-count"
    EXPECT_EQ(u8(s->buttonAt(0)->getAttributeString(CString("title"))), "a;b");
    EXPECT_EQ(u8(s->buttonAt(0)->getAttributeString(CString("real-title"))), "a;b;3");
    EXPECT_EQ(u8(s->buttonAt(1)->getAttributeString(CString("title"))), "plain");
    setList("titles", {});
    EXPECT_EQ(s->buttonCount(), 0);
    EXPECT_EQ(s->activeButton, -1);
}

TEST_F(SelectorTest, GroupSelectorFollowsTheGroupSelectionAndNamesItInTheLabel) {
    label = t->make<CTextView>(main, "ui:textview", "label", {{"title", "Group"}});
    setList("titles", {"G1;1", "G2;2", "G3;3"});
    ASSERT_EQ(errorText(groups->selectGroup(1)), "");
    auto* s = groupSelector("sel");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(actives(s), "010");
    EXPECT_EQ(labelTitle(), "Group");
    EXPECT_EQ(groups->getGroupIndex(), 1);
    // A click on the third button selects group 2; the echo finds the same button.
    run(s, "button-released", {{"index", "2"}});
    EXPECT_EQ(groups->getGroupIndex(), 2);
    EXPECT_EQ(actives(s), "001");
    // A group chosen elsewhere moves the active button.
    ASSERT_EQ(errorText(groups->selectGroup(0)), "");
    EXPECT_EQ(actives(s), "100");
    // The list empties: no buttons, group 0, "No groups".
    ASSERT_EQ(errorText(groups->selectGroup(2)), "");
    setList("titles", {});
    EXPECT_EQ(s->buttonCount(), 0);
    EXPECT_EQ(s->activeButton, -1);
    EXPECT_EQ(groups->getGroupIndex(), 0);
    EXPECT_EQ(labelTitle(), "No groups");
}

TEST_F(SelectorTest, RebuildKeepsAnUnchangedValueAndMovesAChangedOneEvenWhenTheRowShrinks) {
    setList("titles", {"G1;1", "G2;2", "G3;3"});
    ASSERT_EQ(errorText(groups->selectGroup(2)), "");
    auto* s = groupSelector("sel");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->activeButton, 2);
    // Same value at the active index: kept, nothing applied.
    setList("titles", {"X;1", "Y;2", "Z;3"});
    EXPECT_EQ(s->activeButton, 2);
    EXPECT_EQ(groups->getGroupIndex(), 2);
    // The row shrinks below the active index: the old button is gone, the first one is applied.
    setList("groupsel.active-groups-list", {"A;1", "B;2", "C;3", "D;4"});
    setList("titles", {"X;1"});
    ASSERT_EQ(s->buttonCount(), 1);
    EXPECT_EQ(s->activeButton, 0);
    EXPECT_EQ(actives(s), "1");
    EXPECT_EQ(groups->getGroupIndex(), 0);
    // The group moved to another button: the active button follows the group selection.
    setList("titles", {"Y;4", "X;1"});
    EXPECT_EQ(s->activeButton, 1);
    EXPECT_EQ(groups->getGroupIndex(), 0);
    // The value at the active index changed and no button holds the group: the first button is
    // selected and applied.
    setList("titles", {"Y;4", "Z;3"});
    EXPECT_EQ(s->activeButton, 0);
    EXPECT_EQ(groups->getGroupIndex(), 3);
}

TEST_F(SelectorTest, SideButtonsStepThroughTheRowAndWrap) {
    setList("titles", {"G1;1", "G2;2", "G3;3"});
    auto* s = groupSelector("sel");
    ASSERT_NE(s, nullptr);
    struct Case {
        int32_t from;
        const char* xbutton;
        int32_t to;
    } cases[] = {{2, "1", 0},  {0, "2", 2},  {1, "1", 2}, {1, "2", 0},
                 {-1, "1", 0}, {-1, "2", 2}, {-1, "3", 2}};
    for (const Case& c : cases) {
        ASSERT_EQ(errorText(s->setActiveButton(c.from)), "");
        run(s, "button-xbutton", {{"index", "0"}, {"xbutton", c.xbutton}});
        EXPECT_EQ(s->activeButton, c.to) << c.from << " " << c.xbutton;
        EXPECT_EQ(groups->getGroupIndex(), c.to) << c.from << " " << c.xbutton;
    }
}

TEST_F(SelectorTest, OppositeSelectorIsLookedUpAtEveryUse) {
    setList("titles", {"G1;1", "G2;2", "G3;3"});
    setList("other-titles", {"H1;1", "H2;2"});
    objtest::LogCapture log;
    auto* s = groupSelector(
        "sel", {{"group-selector-opposite", "ui.main.other"}, {"is-right-click-allowed", "true"}});
    ASSERT_NE(s, nullptr);
    // The opposite does not exist yet: a log line, nothing else.
    run(s, "button-pressed-r", {{"index", "1"}});
    EXPECT_EQ(s->rightPressedButton, 1);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines.back().find("Opposite group selector not found: ui.main.other // "),
              std::string::npos);
    auto* other = selector<CSelectorGroup>(
        CSelectorGroup::kTag, "other", {{"separator-char", ";"}, {"button-title-list", "ui.other-titles"}});
    ASSERT_NE(other, nullptr);
    run(s, "button-pressed-r", {{"index", "1"}});
    EXPECT_EQ(other->buttonAt(1)->getAttributeInt(CString("is-temp-pushed")), 1);
    run(s, "button-exit", {{"index", "1"}});
    EXPECT_EQ(other->buttonAt(1)->getAttributeInt(CString("is-temp-pushed")), 0);
    run(s, "button-enter", {{"index", "1"}});
    EXPECT_EQ(other->buttonAt(1)->getAttributeInt(CString("is-temp-pushed")), 1);
    run(s, "button-released-r", {{"index", "1"}});
    EXPECT_EQ(other->buttonAt(1)->getAttributeInt(CString("is-temp-pushed")), 0);
    EXPECT_EQ(other->activeButton, 1);
    EXPECT_EQ(s->rightPressedButton, -1);
    // An index beyond the opposite's row pushes nothing and leaves it without an active button.
    run(s, "button-released-r", {{"index", "3"}});
    EXPECT_EQ(other->activeButton, -1);
    // The opposite goes away: the next use finds nothing and touches nothing.
    CObject::destroyTree(other);
    log.lines.clear();
    run(s, "button-pressed-r", {{"index", "0"}});
    run(s, "button-released-r", {{"index", "0"}});
    EXPECT_FALSE(log.lines.empty());
}

// The application data the value selectors store into, in a folder of their own.
class ValueSelectorTest : public SelectorTest {
protected:
    ValueSelectorTest() : xdg(folder.str() + "/user", folder.str() + "/common") {}
    void SetUp() override {
        CApplicationData::releaseStores();
        SelectorTest::SetUp();
        ASSERT_NE(CApplicationData::localStore(), nullptr);
    }
    void TearDown() override {
        t.reset();
        CApplicationData::releaseStores();
    }
    CSharedAttribute* shared(const char* name, const char* attribute, const char* def) {
        return t->make<CSharedAttribute>(t->ui, "core:shared-attribute", name,
                                         {{"attribute", attribute}, {"data-name", name}, {"def-value", def}});
    }
    static std::string stored(CSharedAttribute* a) {
        if (CError* e = a->update()) return "error " + errorText(e);
        return u8(a->getAttributeString(a->attributeName()));
    }

    apptest::TempDir folder;
    apptest::XdgScope xdg;
};

TEST_F(ValueSelectorTest, ScaleSelectorPicksTheNearestButtonAndStoresFourDecimals) {
    setList("scale-titles", {"80%", "100%", "125%"});
    CSharedAttribute* a = shared("test-selector-scale", "scale", "1.0");
    ASSERT_NE(a, nullptr);
    auto* s = selector<CSelectorScale>(CSelectorScale::kTag, "scale",
                                       {{"button-title-list", "ui.scale-titles"},
                                        {"shared-attribute", "ui.test-selector-scale"},
                                        {"scale", "1.0"}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->activeButton, 1);
    struct Nearest {
        const char* scale;
        int32_t button;
    } nearest[] = {{"1.1", 1}, {"1.125", 1}, {"0", 0}, {"1000", 2}, {"1001", -1}, {"0.9", 0}};
    for (const Nearest& c : nearest) {
        ASSERT_EQ(errorText(s->setAttribute(CString("scale"), CString(c.scale), true)), "");
        EXPECT_EQ(s->activeButton, c.button) << c.scale;
    }
    struct Store {
        const char* index;
        const char* text;
    } stores[] = {{"1", "1.0000"}, {"2", "1.2500"}, {"0", "0.8000"}}; // from button 0
    for (const Store& c : stores) {
        run(s, "button-released", {{"index", c.index}});
        EXPECT_EQ(stored(a), c.text) << c.index;
    }
    // The active button again stores nothing.
    ASSERT_EQ(errorText(a->setValue(CString("0.5000"))), "");
    run(s, "button-released", {{"index", "0"}});
    EXPECT_EQ(stored(a), "0.5000");
    // Title numbers: "," is a decimal sign, anything else makes the title 0.
    EXPECT_DOUBLE_EQ(CSelectorScale::percentValue(CString("1,5")), 1.5);
    EXPECT_DOUBLE_EQ(CSelectorScale::percentValue(CString("abc")), 0.0);
    EXPECT_DOUBLE_EQ(CSelectorScale::percentValue(CString("-12.5%")), -12.5);
    EXPECT_DOUBLE_EQ(CSelectorScale::percentValue(CString("1.2.3")), 0.0);
}

TEST_F(ValueSelectorTest, SharedAttributeSelectorStoresIndexPlusIncrement) {
    CSharedAttribute* a = shared("test-selector-level", "level", "1");
    ASSERT_NE(a, nullptr);
    auto* s = selector<CSelectorSharedAttr>(CSelectorSharedAttr::kTag, "level",
                                            {{"button-count", "4"},
                                             {"value-incr", "-1"},
                                             {"shared-attribute", "ui.test-selector-level"},
                                             {"value", "1"}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->activeButton, 2);
    for (int32_t i = 0; i < 4; i++) {
        ASSERT_EQ(errorText(s->setActiveButton(-1)), "");
        run(s, "button-released", {{"index", std::to_string(i).c_str()}});
        EXPECT_EQ(stored(a), std::to_string(i - 1));
    }
    struct Case {
        const char* value;
        int32_t button;
    } cases[] = {{"1", 2}, {"7", -1}, {"abc", 1}};
    for (const Case& c : cases) {
        ASSERT_EQ(errorText(s->setAttribute(CString("value"), CString(c.value), true)), "");
        EXPECT_EQ(s->activeButton, c.button) << c.value;
    }
    // Without its shared attribute a click still moves the button and stores nothing.
    auto* loose = selector<CSelectorSharedAttr>(CSelectorSharedAttr::kTag, "loose",
                                                {{"button-count", "2"}, {"shared-attribute", "ui.missing"}});
    ASSERT_NE(loose, nullptr);
    run(loose, "button-released", {{"index", "1"}});
    EXPECT_EQ(loose->activeButton, 1);
}

class PaletteSelectorTest : public ValueSelectorTest {
protected:
    void SetUp() override {
        withEditorPalettes = true;
        ValueSelectorTest::SetUp();
    }
};

TEST_F(PaletteSelectorTest, OneButtonPerPaletteInItsColoursStoringTheName) {
    CSharedAttribute* a = shared("test-color-scheme", "palette-name", "Military");
    ASSERT_NE(a, nullptr);
    auto* s =
        selector<CSelectorPalette>(CSelectorPalette::kTag, "palettes",
                                   {{"shared-attribute", "ui.test-color-scheme"}, {"palette-name", "Red"}});
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->buttonCount(), 5);
    EXPECT_EQ(s->getAttributeInt(CString("button-count")), 5);
    const char* names[] = {"Military", "Default", "Red", "Blue", "Green"};
    for (int32_t i = 0; i < 5; i++)
        EXPECT_EQ(u8(s->buttonAt(i)->getAttributeString(CString("color"))),
                  std::string("PalIcon") + names[i]);
    EXPECT_EQ(actives(s), "00100");
    EXPECT_EQ(stored(a), "Military"); // showing a name stores nothing
    run(s, "button-released", {{"index", "4"}});
    EXPECT_EQ(stored(a), "Green");
    // A name that no palette has: no active button.
    ASSERT_EQ(errorText(s->setAttribute(CString("palette-name"), CString("Purple"), true)), "");
    EXPECT_EQ(actives(s), "00000");
    EXPECT_EQ(stored(a), "Green");
}

TEST_F(SelectorTest, PaletteSelectorWithoutPalettesFails) {
    CObject::destroyTree(t->root->findChild(CString("pal")));
    std::string error;
    t->make<CSelectorPalette>(main, CSelectorPalette::kTag, "palettes", {{"button-tag", "test:sel-button"}},
                              &error);
    EXPECT_NE(error.find("Unable to locate palette object 'shared::pal'."), std::string::npos) << error;
}

} // namespace

} // namespace test_Selectors
