// The control surface under 10,000 random presses, moves, releases and wheel turns with random
// modifiers on a surface of 32 sliders (fixed seeds, a frame now and then): once with the handlers
// called directly with any mix of attributes, once with the input of the window system (pointer,
// buttons, wheel, modifiers and the clock), so that presses drag and double clicks reset. Nothing
// breaks under the sanitizers, every value written lies in 0..1, and writes were made.
#include <gtest/gtest.h>

#include <random>

#include "SurfaceTestSupport.h"

namespace test_ControlSurfaceRandom {

using namespace surfacetest;

namespace {

class SurfaceRandom : public SurfaceTest {
protected:
    void SetUp() override {
        registerSurfaceClasses();
        startWithResources("surface_golden");
        if (HasFatalFailure()) return;
        sliders = dynamic_cast<CControlSurface*>(editor->main->findObject(CString(".sliders")));
        ASSERT_NE(sliders, nullptr);
    }
    // 32 sliders (more than the slider table holds) at heights stepping through `period` values,
    // the wheel and shift-key precisions set, and the bridges' counts of written values cleared.
    void thirtyTwoSliders(int period) {
        std::vector<std::vector<double>> ys;
        for (int i = 0; i < 32; i++)
            ys.push_back({(i % period) / double(period - 1)});
        bridge("s-y")->set(ys);
        bridge("s-count")->set({{32.0}});
        frame();
        ASSERT_EQ(sliders->sliderCount, CControlSurfaceBase::kMaxSliders);
        editor->settings->mouseWheelPrecision = 0.05;
        editor->settings->shiftKeyPrecision = 0.1;
        SurfaceBridge::outOfRange = 0;
        SurfaceBridge::written = 0;
    }
    // After the run: no value written out of range, every stored value in range, no point lost.
    void expectInRange() {
        EXPECT_EQ(SurfaceBridge::outOfRange, 0);
        for (const CUIParamValue& v : bridge("s-y")->values[0])
            EXPECT_TRUE(v[0] >= 0.0 && v[0] <= 1.0) << v[0];
        EXPECT_EQ(sliders->layer(0)->pointCount, 32);
    }
    CControlSurface* sliders = nullptr;
};

} // namespace

TEST_F(SurfaceRandom, TenThousandEventsOnThirtyTwoSlidersStayInRange) {
    thirtyTwoSliders(7);
    if (HasFatalFailure()) return;
    // The wheel writes the hovered slider; the presses and moves here do not drag, because a drag
    // follows the window system's pointer (the test below drives that).
    int wheelWrites = 0;
    std::mt19937 random(4242);
    std::uniform_real_distribution<double> x(-20.0, 240.0), y(-20.0, 110.0), delta(-3.0, 3.0);
    std::uniform_int_distribution<int> kind(0, 9), bit(0, 1), often(0, 9);
    for (int i = 0; i < 10000; i++) {
        CAttrMap a;
        a.setDouble("x", x(random));
        a.setDouble("y", y(random));
        a.setInt("is-alt", bit(random) && often(random) < 3 ? 1 : 0);
        a.setInt("is-ctrl", bit(random));
        a.setInt("is-shift", bit(random));
        a.setInt("is-button-l", bit(random));
        a.setInt("is-button-r", often(random) < 2 ? 1 : 0);
        a.setInt("button", bit(random) ? 'L' : 'R');
        a.setInt("is-double-click", often(random) == 0 ? 1 : 0);
        a.setDouble("delta", delta(random));
        a.setInt("xbutton", often(random) % 3);
        a.setInt("index", often(random) - 2);
        CError* e = nullptr;
        const int before = SurfaceBridge::written;
        const int what = kind(random);
        switch (what) {
        case 0:
            e = sliders->onMousePress(a);
            break;
        case 1:
            e = sliders->onMouseRelease(a);
            break;
        case 2:
            e = sliders->onMousePressR(a);
            break;
        case 3:
            e = sliders->onMouseReleaseR(a);
            break;
        case 4:
            e = sliders->onMouseWheel(a);
            break;
        case 5:
            e = sliders->onMouseXButtonRelease(a);
            break;
        case 6:
            e = often(random) == 0 ? sliders->onMouseExit() : sliders->onMouseEnter();
            break;
        default:
            e = sliders->onMouseMove(a);
            break;
        }
        // Errors are reported as they would be to the window; they must not stop the gestures.
        if (e != nullptr) CError::logAndDelete(e);
        if (what == 4) wheelWrites += SurfaceBridge::written - before;
        if (i % 100 == 0) {
            ASSERT_EQ(errorText(sliders->onUpdateTimer()), "");
            frame();
        }
    }
    CAttrMap end;
    ASSERT_EQ(errorText(sliders->onMouseRelease(end)), "");
    ASSERT_EQ(errorText(sliders->onMouseReleaseR(end)), "");
    frame();
    expectInRange();
    EXPECT_GT(wheelWrites, 100);
}

TEST_F(SurfaceRandom, TenThousandWindowEventsDragWheelAndResetThirtyTwoSlidersInRange) {
    thirtyTwoSliders(5);
    if (HasFatalFailure()) return;
    int wheelWrites = 0, otherWrites = 0;
    std::mt19937 random(2424);
    std::uniform_real_distribution<double> x(-20.0, 240.0), y(-20.0, 110.0);
    std::uniform_int_distribution<int> kind(0, 12), steps(-3, 3), bits(0, 7), pause(0, 700), knob(0, 31);
    const int buttons[] = {1, 1, 1, 1, 3, 3, 2, 8, 9};
    std::uniform_int_distribution<int> pick(0, int(std::size(buttons)) - 1);
    const std::uint32_t keys[] = {platform::kStateShift, platform::kStateCtrl, platform::kStateAlt};
    for (int i = 0; i < 10000; i++) {
        const int before = SurfaceBridge::written;
        const int what = kind(random);
        if (what <= 5) { // moves anywhere, onto a knob, or a few pixels on, so that drags travel
            if (what <= 1) {
                platform::headless::injectMove(screenX(sliders, x(random)), screenY(sliders, y(random)));
            } else if (what <= 3 && !sliders->drawnPoints.isEmpty()) {
                const CDrawnPoint* d = sliders->drawnPoints[knob(random) % sliders->drawnPoints.count()];
                platform::headless::injectMove(screenX(sliders, d->centerX + steps(random)),
                                               screenY(sliders, d->centerY + steps(random)));
            } else {
                std::int32_t px = 0, py = 0;
                platform::pointerPosition(px, py);
                platform::headless::injectMove(px + steps(random), py + steps(random) * 3);
            }
        } else if (what <= 7) {
            platform::headless::injectButton(buttons[pick(random)], what == 6);
        } else if (what == 8) {
            platform::headless::injectWheel(steps(random));
        } else if (what == 9) {
            const int b = bits(random);
            std::uint32_t state = 0;
            for (int k = 0; k < 3; k++)
                if (b & (1 << k)) state |= keys[k];
            platform::headless::setModifiers(state);
        } else {
            platform::headless::advanceClock(std::uint64_t(pause(random)));
        }
        renderertest::pumpAll();
        if (i % 50 == 0) frame();
        (what == 8 ? wheelWrites : otherWrites) += SurfaceBridge::written - before;
    }
    for (int b : {1, 2, 3})
        platform::headless::injectButton(b, false);
    platform::headless::setModifiers(0);
    renderertest::pumpAll();
    frame();
    expectInRange();
    // The drags write once each, at their release (72 wheel writes and 29 others with this seed).
    EXPECT_GT(wheelWrites, 30);
    EXPECT_GT(otherWrites, 15);
}

} // namespace test_ControlSurfaceRandom
