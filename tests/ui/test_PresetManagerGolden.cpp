// The preset manager window as it paints itself, compared with a golden picture
// (tests/ui/golden/preset-manager.png; look at it): the bank list with the Session Bank, the
// Factory ROM and one user bank (selected), the user bank's presets with the second one selected,
// and the buttons that the selection enables and disables. Every run writes the picture to
// ui-golden/; MQD_UPDATE_GOLDEN=1 replaces the golden one.
#include <gtest/gtest.h>

#include "GoldenSupport.h"
#include "KnobTestSupport.h"
#include "TextTestSupport.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Presets/PresetLayer.h"

namespace test_PresetManagerGolden {

using namespace knobtest;

namespace {

class PresetManagerGolden : public KnobWindowTest {
protected:
    const char* fixtureName() const override { return "presets_golden"; }
    bool needsKnobs() const override { return false; }
    void SetUp() override {
        ASSERT_EQ(errorText(CObject::registerMissingCreators(kPresetCreators)), "");
        KnobWindowTest::SetUp();
    }
    editortest::ManualUIClock clock;
};

} // namespace

TEST_F(PresetManagerGolden, SessionFactoryAndOneUserBank) {
    auto* manager = dynamic_cast<CPresetManager*>(editor->main);
    ASSERT_NE(manager, nullptr);
    auto* bank = new CAudioPresetBank();
    bank->setName(CString("Vocals"));
    for (const char* name : {"BKT:Lead", "BKT:Backing", "BKT:Whisper"}) {
        auto* p = new CAudioPreset();
        p->setName(CString(name));
        bank->appendPreset(p);
    }
    manager->userBanks.append(bank);
    manager->bankListView->wrapper->setSelectedParagraph(2);
    ASSERT_EQ(errorText(manager->onPresetUpdate()), "");
    manager->presetListView->wrapper->setSelectedParagraph(1);
    ASSERT_EQ(errorText(manager->onPresetUpdate()), "");
    EXPECT_EQ(texttest::paragraphs(*manager->bankListView->wrapper), "Session Bank|Factory ROM|Vocals");
    EXPECT_EQ(texttest::paragraphs(*manager->presetListView->wrapper), "Lead|Backing|Whisper");
    EXPECT_FALSE(manager->presetDeleteButton->isDisabled);

    // No pointer over the lists.
    manager->bankListView->wrapper->trackPointer(-1.0, -1.0, false);
    manager->presetListView->wrapper->trackPointer(-1.0, -1.0, false);
    paint();
    const int32_t pw = 470, ph = 200;
    EXPECT_EQ(goldentest::compare(picture(0, 0, pw, ph), pw, ph, MQD_UI_GOLDEN "/preset-manager.png",
                                  "ui-golden/preset-manager.png"),
              "");
}

} // namespace test_PresetManagerGolden
