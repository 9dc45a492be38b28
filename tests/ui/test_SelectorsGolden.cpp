// Selectors as the window paints them, compared with golden pictures (tests/ui/golden; look at
// them): a channel-group selector of three groups with its label, and the palette selector's five
// buttons in their palettes' colours. The scenario clicks a group button with the mouse and steps
// with a side button. Every run writes its pictures to ui-golden/; MQD_UPDATE_GOLDEN=1 replaces the
// golden ones.
#include <gtest/gtest.h>

#include "GoldenSupport.h"
#include "KnobTestSupport.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelectorGroup.h"
#include "UI/Controls/CSelectorPalette.h"
#include "UI/Params/CParamGroupSelector.h"

namespace test_SelectorsGolden {

using namespace knobtest;

namespace {

class SelectorsGolden : public KnobWindowTest {
protected:
    const char* fixtureName() const override { return "selectors_window"; }
    bool needsKnobs() const override { return false; }
    std::vector<const char*> paletteNames() const override {
        return {"Military", "Default", "Red", "Blue", "Green"};
    }
    // Only the editor's palettes stay in "shared::pal", in the editor's order.
    void beforeLoad() override {
        ASSERT_EQ(
            errorText(editor->colorScheme->setAttribute(CString("palette-name"), CString("Military"), true)),
            "");
        CObject* pal = editor->tree.root->findChild(CString("pal"));
        for (const char* name : {"Test", "Other"})
            if (CObject* p = pal->findChild(CString(name))) CObject::destroyTree(p);
    }
    void setList(const char* path, std::initializer_list<const char*> items) {
        auto* list = dynamic_cast<CValueList*>(editor->tree.ui->findObject(CString(path)));
        ASSERT_NE(list, nullptr) << path;
        CStringArray a;
        for (const char* s : items)
            a.appendNew(CString(s));
        ASSERT_EQ(errorText(list->setValues(a)), "");
    }
    CSelectorGroup* groups() {
        return dynamic_cast<CSelectorGroup*>(editor->main->findObject(CString(".group-row.groups")));
    }
    CParamGroupSelector* groupSelection() {
        return dynamic_cast<CParamGroupSelector*>(editor->tree.ui->findChild(CString("groupsel")));
    }
};

} // namespace

TEST_F(SelectorsGolden, GroupSelectorOfThreeGroupsFollowsClicksAndSideButtons) {
    setList("ui.groupsel.active-groups-list", {"1;1", "2;2", "3;3"});
    // A renamed group's name stands clear of its button's borders as the digits do.
    setList("ui.group-titles", {"1-2;1", "Drums;2", "5-6;3"});
    CSelectorGroup* s = groups();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->buttonCount(), 3);
    paint();
    // A click on the second button (mouse press and release over it) selects group 1.
    CButton* second = s->buttonAt(1);
    const int32_t x = int32_t(100 + second->area->totalRect.x + 10);
    const int32_t y = int32_t(100 + second->area->totalRect.y + 10);
    platform::headless::injectMove(x, y);
    pump();
    button(1, true);
    button(1, false);
    EXPECT_EQ(groupSelection()->getGroupIndex(), 1);
    EXPECT_EQ(s->activeButton, 1);
    // The side button 1 moves on to the third group.
    CAttrMap side;
    side.setInt("xbutton", 1);
    ASSERT_EQ(errorText(second->runEvent(CString("mouse-xbutton-release"), side)), "");
    EXPECT_EQ(groupSelection()->getGroupIndex(), 2);
    ASSERT_EQ(errorText(groupSelection()->selectGroup(1)), "");
    platform::headless::injectMove(290, 170);
    pump();
    paint();
    EXPECT_EQ(goldentest::compare(picture(0, 0, 220, 40), 220, 40, MQD_UI_GOLDEN "/selector-groups.png",
                                  "ui-golden/selector-groups.png"),
              "");
}

TEST_F(SelectorsGolden, PaletteSelectorShowsEachPaletteInItsOwnColours) {
    auto* s = dynamic_cast<CSelectorPalette*>(editor->main->findChild(CString("palettes")));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->buttonCount(), 5);
    EXPECT_EQ(s->activeButton, 2); // "Red"
    paint();
    EXPECT_EQ(goldentest::compare(picture(0, 40, 160, 36), 160, 36, MQD_UI_GOLDEN "/selector-palettes.png",
                                  "ui-golden/selector-palettes.png"),
              "");
}

} // namespace test_SelectorsGolden
