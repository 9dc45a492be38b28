// The control surface under 10,000 random presses, moves, releases and wheel turns with random
// modifiers on a surface of 32 sliders (fixed seed, handlers called directly, a frame now and
// then): nothing breaks under the sanitizers and every value written lies in 0..1.
#include <gtest/gtest.h>

#include <random>

#include "SurfaceTestSupport.h"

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
    CControlSurface* sliders = nullptr;
};

} // namespace

TEST_F(SurfaceRandom, TenThousandEventsOnThirtyTwoSlidersStayInRange) {
    std::vector<std::vector<double>> ys;
    for (int i = 0; i < 32; i++)
        ys.push_back({(i % 7) / 6.0});
    bridge("s-y")->set(ys);
    bridge("s-count")->set({{32.0}});
    frame();
    ASSERT_EQ(sliders->sliderCount, CControlSurfaceBase::kMaxSliders);
    editor->settings->mouseWheelPrecision = 0.05;
    editor->settings->shiftKeyPrecision = 0.1;
    SurfaceBridge::outOfRange = 0;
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
        switch (kind(random)) {
        case 0: e = sliders->onMousePress(a); break;
        case 1: e = sliders->onMouseRelease(a); break;
        case 2: e = sliders->onMousePressR(a); break;
        case 3: e = sliders->onMouseReleaseR(a); break;
        case 4: e = sliders->onMouseWheel(a); break;
        case 5: e = sliders->onMouseXButtonRelease(a); break;
        case 6: e = often(random) == 0 ? sliders->onMouseExit() : sliders->onMouseEnter(); break;
        default: e = sliders->onMouseMove(a); break;
        }
        // Errors are reported as they would be to the window; they must not stop the gestures.
        if (e != nullptr) CError::logAndDelete(e);
        if (i % 100 == 0) {
            ASSERT_EQ(errorText(sliders->onUpdateTimer()), "");
            frame();
        }
    }
    CAttrMap end;
    ASSERT_EQ(errorText(sliders->onMouseRelease(end)), "");
    ASSERT_EQ(errorText(sliders->onMouseReleaseR(end)), "");
    frame();
    EXPECT_EQ(SurfaceBridge::outOfRange, 0);
    for (const CUIParamValue& v : bridge("s-y")->values[0])
        EXPECT_TRUE(v[0] >= 0.0 && v[0] <= 1.0) << v[0];
    EXPECT_EQ(sliders->layer(0)->pointCount, 32);
}
