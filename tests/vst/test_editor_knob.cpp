// A knob of the editor bound to the output gain of a real instance: a drag on it turns the
// instance's parameter as one edit the host hears as automation, and the knob follows a change
// the host makes; a host value that is no number never reaches the knob.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "EditorPairSupport.h"
#include "UI/Controls/CKnob.h"
#include "UI/Params/CUIParam.h"
#include "UI/Windows/CGlobalSettings.h"

using namespace editorpair;

namespace {

class EditorKnob : public EditorPair {
protected:
    const char* treeName() const override { return "editor_knob"; }
};

TEST_F(EditorKnob, TurnsTheInstancesOutputGainAndFollowsTheHost) {
    CAudioParam* gain = instanceParam("plugin.modMain.modOutGain.gain");
    ASSERT_NE(gain, nullptr);
    const double before = gain->values().groupValues(0)[0];
    idle(3);
    CObject* ui = static_cast<CAudioWrapperVSTEditor*>(plugin->getEditor())->uiRoot();
    auto* knob = dynamic_cast<CKnob*>(ui->findObject(CString("ui.main-window.gain.knob-base")));
    ASSERT_NE(knob, nullptr);
    ASSERT_NE(knob->uiParam, nullptr);
    ASSERT_TRUE(knob->uiParam->isActive());
    EXPECT_FALSE(knob->isDisabled);
    const double shownBefore = knob->value;
    EXPECT_DOUBLE_EQ(shownBefore, knob->uiParam->getNormalizedValue(0)[0]);
    auto* settings = dynamic_cast<CGlobalSettings*>(ui->findObject(CString("ui.global-settings")));
    ASSERT_NE(settings, nullptr);
    settings->dragPrecision = 0.01;

    // A drag of 20 pixels up from the knob's centre (the window is at 100, 100 on the screen).
    const int32_t cx = 100 + int32_t(knob->centerPx[0]), cy = 100 + int32_t(knob->centerPx[1]);
    const int beginsBefore = vsttest::ThreadSafeHost::beginEdits,
              endsBefore = vsttest::ThreadSafeHost::endEdits;
    const int automatedBefore = vsttest::ThreadSafeHost::automated;
    dragUp20(cx, cy);
    idle(2);
    EXPECT_GT(gain->values().groupValues(0)[0], before);
    EXPECT_EQ(vsttest::ThreadSafeHost::beginEdits, beginsBefore + 1);
    EXPECT_EQ(vsttest::ThreadSafeHost::endEdits, endsBefore + 1);
    EXPECT_GT(vsttest::ThreadSafeHost::automated, automatedBefore);
    EXPECT_NEAR(knob->value, shownBefore + 0.2, 1e-9);

    // The host automates the parameter: the knob shows the new value.
    const float hostValue = effect->getParameter(effect, 8);
    effect->setParameter(effect, 8, hostValue > 0.5f ? 0.1f : 0.9f);
    idle(2);
    EXPECT_NE(gain->values().groupValues(0)[0], before);
    EXPECT_DOUBLE_EQ(knob->value, knob->uiParam->getNormalizedValue(0)[0]);
    EXPECT_GT(std::fabs(knob->value - (shownBefore + 0.2)), 0.01);

    // A host value that is no number changes nothing, neither in the instance nor on the knob.
    const double held = gain->values().groupValues(0)[0];
    const double shownHeld = knob->value;
    effect->setParameter(effect, 8, std::numeric_limits<float>::quiet_NaN());
    idle(2);
    EXPECT_EQ(gain->values().groupValues(0)[0], held);
    EXPECT_FALSE(std::isnan(effect->getParameter(effect, 8)));
    EXPECT_DOUBLE_EQ(knob->value, shownHeld);
    // An infinite one is the end of the range.
    effect->setParameter(effect, 8, std::numeric_limits<float>::infinity());
    idle(2);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 8), 1.0f);
    EXPECT_TRUE(std::isfinite(knob->value));
    EXPECT_DOUBLE_EQ(knob->value, knob->uiParam->getNormalizedValue(0)[0]);
}

} // namespace
