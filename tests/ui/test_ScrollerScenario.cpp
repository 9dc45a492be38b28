// A scroller bar bound to a scrollable text list in a window on the headless screen
// (tests/ui/fixtures/scroller_list.xml): dragging the thumb moves the list's "offset-y" with it,
// the wheel over the bar scrolls a tenth of the content, and a press held on the track pages by one
// visible ratio.
#include <gtest/gtest.h>

#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "RendererTestSupport.h"
#include "ScaleTestSupport.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Layout/CViewArea.h"

using namespace renderertest;
using namespace mqd::platform;

namespace {

class ScrollerScenario : public HeadlessRendererTest {
protected:
    void SetUp() override {
        scaletest::registerScaleClasses();
        registerRendererClasses();
        ASSERT_EQ(openDisplay(DisplayKind::Headless), 0);
        parent = headless::createForeignWindow({100, 100, 400, 300});
        tree = std::make_unique<RendererTree>();
        for (const char* shared : {"text_shared", "scales_shared"}) {
            const std::string path = std::string(MQD_UI_FIXTURES "/") + shared + ".tree";
            ASSERT_EQ(errorText(CObject::loadTree(tree->tree.root, CString(path.c_str()), true)), "");
        }
        ASSERT_EQ(tree->load(reinterpret_cast<void*>(std::uintptr_t(parent)), "scroller_list"), "");
        r = tree->renderer;
        ASSERT_NE(r, nullptr);
        auto* items = dynamic_cast<CValueList*>(tree->main->findObject(CString(".items")));
        ASSERT_NE(items, nullptr);
        CStringArray values;
        for (int i = 0; i < 30; i++)
            values.appendNew(CString(("Item " + std::to_string(i)).c_str()));
        ASSERT_EQ(errorText(items->setValues(values)), "");
        settle();
        list = dynamic_cast<CView*>(tree->main->findObject(CString(".list")));
        bar = dynamic_cast<CScrollerBar*>(tree->main->findObject(CString(".list.scroller-v.bar")));
        ASSERT_NE(list, nullptr);
        ASSERT_NE(bar, nullptr);
    }
    void settle() {
        pumpAll();
        ASSERT_EQ(errorText(tree->main->area->layout()), "");
        pumpAll();
    }
    double listOffset() { return list->getAttributeDouble(CString("offset-y")); }
    // Window point of a bar-relative point.
    void moveTo(double x, double y) {
        const CAreaRect& t = bar->area->totalRect;
        headless::injectMove(100 + int(t.x + x), 100 + int(t.y + y));
        pumpAll();
    }
    void button(bool down) {
        headless::injectButton(1, down);
        pumpAll();
    }

    CView* list = nullptr;
    CScrollerBar* bar = nullptr;
};

TEST_F(ScrollerScenario, DragWheelAndTrackPressScrollTheList) {
    // The list shows part of its thirty items; the bar shows the same ratio.
    const double ratio = list->getAttributeDouble(CString("ratio-y"));
    ASSERT_GT(ratio, 0.2);
    ASSERT_LT(ratio, 0.8);
    EXPECT_NEAR(bar->ratio, ratio, 1e-3); // the area keeps it in single precision, to a thousandth
    EXPECT_EQ(bar->offset, 0.0);
    const double L = bar->barLength();
    ASSERT_EQ(L, 160.0);
    EXPECT_GT(bar->thumbLength * L, 40.0) << "a thumb of its true size: the pointer stays visible";

    // Drag the thumb down by 24 pixels: the list follows at once.
    const CAreaRect thumb = bar->partRects[CScrollerBar::kPartMiddle];
    headless::advanceClock(1000);
    moveTo(6, thumb.y + 10);
    EXPECT_EQ(bar->hoveredPart, CScrollerBar::kPartMiddle);
    button(true);
    EXPECT_EQ(bar->pressedPart, CScrollerBar::kPartMiddle);
    for (int step = 1; step <= 4; step++)
        moveTo(6, thumb.y + 10 + 6 * step);
    EXPECT_NEAR(bar->offset, 24.0 / L, 1e-9);
    EXPECT_NEAR(listOffset(), 24.0 / L, 1e-6);
    button(false);
    EXPECT_EQ(bar->pressedPart, -1);
    settle();
    EXPECT_NEAR(listOffset(), 24.0 / L, 1e-6) << "the list keeps the offset after the release";

    // The wheel over the bar: a tenth of the content per step, towards the end for a step towards
    // the user.
    const double before = bar->offset;
    moveTo(6, 4);
    headless::injectWheel(-1);
    pumpAll();
    EXPECT_NEAR(bar->offset, before + 0.1, 1e-6);
    EXPECT_NEAR(listOffset(), before + 0.1, 1e-6);
    headless::injectWheel(1);
    pumpAll();
    EXPECT_NEAR(listOffset(), before, 1e-6);

    // A press on the track after the thumb pages by one ratio at once; the release stops paging.
    CAttrMap top;
    top.setDouble("offset", 0.0);
    ASSERT_EQ(errorText(bar->runEvent(CString("scroll"), top)), "");
    settle();
    EXPECT_NEAR(listOffset(), 0.0, 1e-6);
    headless::advanceClock(1000);
    moveTo(6, L - 3);
    button(true);
    EXPECT_EQ(bar->pressedPart, -1) << "the track, not the thumb";
    EXPECT_NEAR(bar->offset, bar->ratio, 1e-6);
    EXPECT_NEAR(listOffset(), bar->ratio, 1e-6);
    // Timed scrolling runs: a timer tick that came meanwhile only counted the delay down.
    EXPECT_GE(bar->scrollDelay, 1);
    EXPECT_LE(bar->scrollDelay, 4);
    button(false);
    EXPECT_EQ(bar->scrollDelay, 0) << "scroll-stop on the release";
    ASSERT_EQ(errorText(bar->scrollTimer->fireEvent(CString("tick"), false)), "");
    EXPECT_NEAR(listOffset(), bar->ratio, 1e-6) << "no more paging";
}

} // namespace
