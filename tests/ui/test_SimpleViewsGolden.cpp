// Frames, shadows and the light overlays painted with the editor's own image sets and palette and
// compared with golden pictures (tests/ui/golden; look at them): a pop-up frame, a panel under a
// hard and one under a soft shadow, and a panel under its gradient and the window-wide light.
// Every run writes its pictures to ui-golden/ in the working folder; MQD_UPDATE_GOLDEN=1 replaces
// the golden ones.
#include <gtest/gtest.h>

#include "Core/Application.h"
#include "TextTestSupport.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGlobalTexture.h"
#include "UI/Controls/CGradient.h"
#include "UI/Controls/ControlLayer.h"

namespace test_SimpleViewsGolden {

using namespace texttest;

namespace {

// The text tree with the palette "Military" and the image sets of simple_shared.xml.
// The image sets are read at the UI scale 1.
struct ScaleOne {
    ScaleOne() : saved(uiScale()) { setUIScale(1.0); }
    ~ScaleOne() { setUIScale(saved); }
    double saved;
};

class SimpleTree : private ScaleOne, public TextTree {
public:
    SimpleTree() {
        EXPECT_EQ(errorText(CObject::registerMissingCreators(kControlCreators)), "");
        CObject* p = add(root->findChild(CString("pal")), "palette", "Military");
        EXPECT_EQ(
            errorText(p->setAttribute(CString("file"), CString("../../../Gfx/Palettes/Military.pal"), true)),
            "");
        EXPECT_EQ(errorText(CObject::loadTree(root, CString(MQD_UI_FIXTURES "/simple_shared.tree"), true)),
                  "");
        load("simple_golden");
    }
    template <class T> T* find(const char* path) { return dynamic_cast<T*>(root->findObject(CString(path))); }
};

TEST(SimpleViewsGolden, FrameAndShadowedPanels) {
    SimpleTree tree;
    auto* main = tree.find<CFrame>("ui.main");
    ASSERT_NE(main, nullptr);
    MiniRenderer r(main);
    r.frame();
    for (const char* path :
         {"ui.main", "ui.main.frame", "ui.main.hard-panel.shadow", "ui.main.soft-panel.shadow"}) {
        auto* f = tree.find<CFrame>(path);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_TRUE(f->isDrawable) << path;
    }
    checkGolden(r, 360, 120, "simple-frames");
}

TEST(SimpleViewsGolden, GradientPanelUnderTheGlobalLight) {
    SimpleTree tree;
    auto* light = tree.find<CFrame>("ui.light");
    ASSERT_NE(light, nullptr);
    MiniRenderer r(light);
    r.frame();
    auto* gradient = tree.find<CGradient>("ui.light.gradient");
    ASSERT_NE(gradient, nullptr);
    EXPECT_EQ(gradient->builtHeight, 140);
    auto* spot = tree.find<CGlobalTexture>("ui.light.spot");
    ASSERT_NE(spot, nullptr);
    // The spot (256 x 256 at scale 1) centred at half the window's width and 0.3 of its height.
    double iw = 0, ih = 0;
    spot->getImageSize(0, true, iw, ih);
    EXPECT_EQ(iw, 256.0);
    EXPECT_EQ(spot->imageX + 128, 120);
    EXPECT_EQ(spot->imageY + 128, 42);
    // Brighter in the middle row than at the top and the bottom; brighter at the spot than at the
    // ends of its row.
    EXPECT_GT(r.pixel(120, 70)[1], r.pixel(120, 10)[1] + 20);
    EXPECT_GT(r.pixel(120, 70)[1], r.pixel(120, 130)[1] + 20);
    EXPECT_GT(r.pixel(120, 42)[1], r.pixel(10, 42)[1] + 20);
    EXPECT_EQ(r.pixel(10, 42), r.pixel(229, 42));
    checkGolden(r, 240, 140, "simple-gradient-light");
}

} // namespace

} // namespace test_SimpleViewsGolden
