// Buttons, the A/B button and a read-out as the window paints them, compared with a golden picture
// (tests/ui/golden/controls.png; look at it): the six looks of a button (plain, hover, pushed,
// active, disabled, empty item list) from "is.button" (top row) and "is.buttonreal" (second row),
// the A/B button in A and in B, and a read-out showing the gain. Every run writes the picture to
// ui-golden/; MQD_UPDATE_GOLDEN=1 replaces the golden one.
#include <gtest/gtest.h>

#include "GoldenSupport.h"
#include "KnobTestSupport.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CReadOut.h"

namespace test_ControlsGolden {

using namespace knobtest;

namespace {

class ControlsGolden : public KnobWindowTest {
protected:
    const char* fixtureName() const override { return "controls_window"; }
    bool needsKnobs() const override { return false; }
    editortest::ManualUIClock clock;
};

} // namespace

TEST_F(ControlsGolden, ButtonLooksABButtonAndReadOut) {
    auto find = [&](const char* name) {
        return dynamic_cast<CButton*>(editor->main->findChild(CString(name)));
    };
    for (const char* set : {"button", "buttonreal"}) {
        const std::string prefix = std::string(set) + "-";
        CButton* hover = find((prefix + "hover").c_str());
        CButton* pushed = find((prefix + "pushed").c_str());
        CButton* empty = find((prefix + "empty").c_str());
        CButton* disabled = find((prefix + "disabled").c_str());
        CButton* active = find((prefix + "active").c_str());
        ASSERT_TRUE(hover && pushed && empty && disabled && active);
        ASSERT_EQ(errorText(hover->setStates(CString("hover"), true)), "");
        ASSERT_EQ(errorText(pushed->setStates(CString("hover pushed"), true)), "");
        EXPECT_TRUE(empty->isDisabled);
        EXPECT_TRUE(disabled->isDisabled);
        EXPECT_TRUE(active->isStateActive(CString("active")));
    }
    auto* b = dynamic_cast<CButtonAB*>(editor->main->findChild(CString("ab-b")));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(errorText(b->setABState(false, false)), "");
    auto* ro = dynamic_cast<CReadOut*>(editor->main->findChild(CString("readout")));
    ASSERT_NE(ro, nullptr);
    ASSERT_NE(ro->uiParam, nullptr);
    CString shown;
    ro->uiParam->getValueText(0, shown);
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(u8(ro->getAttributeString(CString("title"))), u8(shown));
    paint();
    const int32_t pw = 300, ph = 110;
    EXPECT_EQ(goldentest::compare(picture(0, 0, pw, ph), pw, ph, MQD_UI_GOLDEN "/controls.png",
                                  "ui-golden/controls.png"),
              "");
}

} // namespace test_ControlsGolden
