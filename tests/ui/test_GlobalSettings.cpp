// Global UI settings: the factors of the three precisions (through exp and ln, at their ends and
// tree defaults, values outside 0 to 1 taken at the nearest end), flags and texts that do not convert, and
// the neutral answers when a tree has no settings object.
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Views/UIClock.h"
#include "WindowTestSupport.h"

#include <cmath>
#include <thread>

namespace test_GlobalSettings {

using namespace wintest;

namespace {

// Within a few units in the last place.
void expectClose(double got, double want, const char* what) {
    // The tolerance scales with the expected value: for 0.05 it is 2e-17, just under three steps
    // of a double at that size. An expected 0 would leave no tolerance at all.
    EXPECT_NEAR(got, want, std::abs(want) * 4e-16) << what;
}

TEST(GlobalSettings, FreshObjectHasZeroFactorsAndItsFlagDefaults) {
    UITree tree;
    // The lookup already succeeds on a new tree, without any attribute having been set. The fatal
    // check that follows guards the reads through the pointer.
    auto* s = CGlobalSettings::find(tree.root());
    ASSERT_NE(s, nullptr);
    // Zero means that no precision has been converted yet; it is not the factor of precision 0,
    // which is 0.05 for drags.
    EXPECT_EQ(s->dragPrecision, 0.0);
    EXPECT_EQ(s->mouseWheelPrecision, 0.0);
    EXPECT_EQ(s->shiftKeyPrecision, 0.0);
    EXPECT_EQ(s->oversamplingLevel, 0);
    EXPECT_FALSE(s->builtinRefresh);
    EXPECT_FALSE(s->tabletMode);
    EXPECT_FALSE(s->radialKnobMode);
    EXPECT_TRUE(s->showKnobLabels);
    EXPECT_TRUE(s->showVirtualKeyboard);
}

TEST(GlobalSettings, PrecisionsBecomeFactors) {
    UITree tree;
    auto* s = CGlobalSettings::find(tree.root());
    struct Case {
        const char* attribute;
        const char* text;
        // A member pointer lets one table cover the three factors, each row naming the field its
        // attribute must change.
        double CGlobalSettings::*field;
        double want;
    } cases[] = {
        {"drag-precision", "0", &CGlobalSettings::dragPrecision, 0.05},
        {"drag-precision", "1", &CGlobalSettings::dragPrecision, 0.001},
        {"drag-precision", "0.8", &CGlobalSettings::dragPrecision, 0.05 * std::pow(0.02, 0.8)},
        {"drag-precision", "fast", &CGlobalSettings::dragPrecision, 0.05},
        // Outside 0 to 1: taken at the nearest end (5 would make drags dead).
        {"drag-precision", "2", &CGlobalSettings::dragPrecision, 0.001},
        {"drag-precision", "-3", &CGlobalSettings::dragPrecision, 0.05},
        {"mouse-wheel-precision", "5", &CGlobalSettings::mouseWheelPrecision, 0.2 * 0.024999999999999998},
        {"shift-key-precision", "7.5", &CGlobalSettings::shiftKeyPrecision, 0.1},
        {"mouse-wheel-precision", "0", &CGlobalSettings::mouseWheelPrecision, 0.2},
        {"mouse-wheel-precision", "0,5", &CGlobalSettings::mouseWheelPrecision,
         0.2 * std::sqrt(0.024999999999999998)},
        {"mouse-wheel-precision", "1", &CGlobalSettings::mouseWheelPrecision, 0.2 * 0.024999999999999998},
        {"shift-key-precision", "0", &CGlobalSettings::shiftKeyPrecision, 2.0 / 3.0},
        {"shift-key-precision", "0.5", &CGlobalSettings::shiftKeyPrecision,
         1.0 / (1.5 * std::sqrt(20.0 / 3.0))},
        {"shift-key-precision", "1", &CGlobalSettings::shiftKeyPrecision, 0.1},
    };
    // The rows share one settings object, so order matters: "fast" comes after "0.8" and must
    // bring the drag factor back to 0.05, which shows that unreadable text counts as 0 and does
    // not keep the earlier value. "0,5" expects the square root, so a comma works as the decimal
    // point.
    for (const Case& c : cases) {
        // A null result means no error, and it is expected even for text that does not convert.
        ASSERT_EQ(s->setAttribute(CString(c.attribute), CString(c.text), true), nullptr);
        expectClose(s->*c.field, c.want, (std::string(c.attribute) + "=" + c.text).c_str());
    }
    // The tree defaults.
    EXPECT_NEAR(CGlobalSettings::dragFactor(0.8), 0.0021867, 1e-7);
    // The factor falls geometrically from 0.2 to 0.005: halfway it is 0.2 * sqrt(0.025), about
    // 0.0316, and not the arithmetic middle 0.1025.
    EXPECT_NEAR(CGlobalSettings::wheelFactor(0.5), 0.031623, 1e-6);
    // Here the divisor grows from 1.5 to 10, so the middle is 1 / (1.5 * sqrt(20/3)), about
    // 0.2582.
    EXPECT_NEAR(CGlobalSettings::shiftFactor(0.5), 0.25820, 1e-5);
}

TEST(GlobalSettings, FlagsAndLevel) {
    UITree tree;
    auto* s = CGlobalSettings::find(tree.root());
    struct Case {
        const char* attribute;
        const char* text;
        bool CGlobalSettings::*field;
        bool want;
    } cases[] = {
        {"builtin-refresh", "true", &CGlobalSettings::builtinRefresh, true},
        {"tablet-mode", "1", &CGlobalSettings::tabletMode, true},
        {"radial-knob-mode", "true", &CGlobalSettings::radialKnobMode, true},
        {"show-knob-labels", "false", &CGlobalSettings::showKnobLabels, false},
        {"show-virtual-keyboard", "maybe", &CGlobalSettings::showVirtualKeyboard, false},
        {"tablet-mode", "yes", &CGlobalSettings::tabletMode, false},
    };
    // Both failing texts meet a flag that is true at that moment: "show-virtual-keyboard" by
    // default, "tablet-mode" through the earlier "1" row. A false result therefore proves that the
    // text was stored as false and not skipped.
    for (const Case& c : cases) {
        ASSERT_EQ(s->setAttribute(CString(c.attribute), CString(c.text), true), nullptr);
        EXPECT_EQ(s->*c.field, c.want) << c.attribute << "=" << c.text;
    }
    ASSERT_EQ(s->setAttribute(CString("oversampling-level"), CString("4"), true), nullptr);
    EXPECT_EQ(s->oversamplingLevel, 4);
    // The level is 4 by now, so a result of 0 has to come from the failed conversion and not from
    // the initial value.
    ASSERT_EQ(s->setAttribute(CString("oversampling-level"), CString("x"), true), nullptr);
    EXPECT_EQ(s->oversamplingLevel, 0);
}

TEST(GlobalSettings, MissingSettingsMeanNeutralDrags) {
    UITree tree;
    auto* s = CGlobalSettings::find(tree.root());
    // Both settings are moved off their neutral answers first; otherwise the checks after the
    // removal could pass on values left from the object.
    s->setAttribute(CString("tablet-mode"), CString("true"), true);
    s->setAttribute(CString("shift-key-precision"), CString("1"), true);
    EXPECT_TRUE(CGlobalSettings::tabletModeFor(tree.root()));
    expectClose(CGlobalSettings::shiftFactorFor(tree.root()), 0.1, "shift");
    // From here on the pointer is dangling, so the remaining checks go through the tree root only.
    CObject::destroyTree(s);
    EXPECT_EQ(CGlobalSettings::find(tree.root()), nullptr);
    EXPECT_FALSE(CGlobalSettings::tabletModeFor(tree.root()));
    // Without settings the factor is 1.0, which leaves a product unchanged, whereas the field of a
    // fresh object holds 0.0.
    EXPECT_EQ(CGlobalSettings::shiftFactorFor(tree.root()), 1.0);
    EXPECT_FALSE(CGlobalSettings::tabletModeFor(nullptr));
}

TEST(UIClock, StartsAtZeroAndNeverGoesBackAcrossThreads) {
    const double first = updateUIClock();
    EXPECT_GE(first, 0.0);
    // The upper bound rules out a clock whose zero lies far in the past.
    EXPECT_LT(first, 60.0);
    // Each thread writes only its own element, so the array needs no lock.
    double seen[2] = {0, 0};
    std::thread t([&] {
        for (int i = 0; i < 1000; i++)
            seen[0] = std::max(seen[0], updateUIClock());
    });
    for (int i = 0; i < 1000; i++)
        seen[1] = std::max(seen[1], updateUIClock());
    // The join has to come before the first element is read here, and before the locals captured
    // by reference go out of scope.
    t.join();
    // This reads the clock before the next update, so it checks the value the loops left behind.
    EXPECT_GE(uiClock(), first);
    EXPECT_GE(updateUIClock(), std::max(seen[0], seen[1]));
}

} // namespace

} // namespace test_GlobalSettings
