// Scroller bars in a window on the headless screen (tests/ui/fixtures/scroller_list.xml): on a
// scrollable text list dragging the thumb moves the list's "offset-y" with it, the wheel over the
// bar scrolls a tenth of the content, and a press held on the track pages by one visible ratio; on
// a resizeable bar the grips resize the visible window and a right-button drag zooms about its
// centre.
#include <gtest/gtest.h>

#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "RendererTestSupport.h"
#include "ScaleTestSupport.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Layout/CViewArea.h"

namespace test_ScrollerScenario {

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
    void moveTo(double x, double y, CScrollerBar* on = nullptr) {
        const CAreaRect& t = (on != nullptr ? on : bar)->area->totalRect;
        headless::injectMove(100 + int(t.x + x), 100 + int(t.y + y));
        pumpAll();
    }
    void button(bool down, int number = 1) {
        headless::injectButton(number, down);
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

TEST_F(ScrollerScenario, GripsResizeAndTheRightButtonZooms) {
    auto* wide = dynamic_cast<CScrollerBar*>(tree->main->findObject(CString(".wide.scroller-h.bar")));
    ASSERT_NE(wide, nullptr);
    const double L = wide->barLength();
    ASSERT_EQ(L, 200.0);
    EXPECT_NEAR(wide->ratio, 0.5, 1e-6);
    EXPECT_NEAR(wide->offset, 0.25, 1e-6);
    CView* view = wide->scrolledView.resolve();
    ASSERT_NE(view, nullptr);
    const CAreaRect grip = wide->partRects[CScrollerBar::kPartEndGrip];
    ASSERT_GT(grip.width, 0.0) << "a resizeable bar has grips";
    // The end grip 20 pixels to the right: the window's start stays, its end follows.
    headless::advanceClock(1000);
    moveTo(grip.x + grip.width / 2, 6, wide);
    button(true);
    EXPECT_EQ(wide->pressedPart, CScrollerBar::kPartEndGrip);
    moveTo(grip.x + grip.width / 2 + 10, 6, wide);
    moveTo(grip.x + grip.width / 2 + 20, 6, wide);
    button(false);
    EXPECT_NEAR(wide->ratio, 0.6, 1e-6);
    EXPECT_NEAR(wide->offset, 0.25, 1e-6);
    EXPECT_NEAR(view->getAttributeDouble(CString("ratio-x")), 0.6, 1e-6);
    // A right-button drag of the middle 20 pixels to the right zooms out about the centre.
    const CAreaRect middle = wide->partRects[CScrollerBar::kPartMiddle];
    headless::advanceClock(1000);
    moveTo(middle.x + middle.width / 2, 6, wide);
    button(true, 3);
    EXPECT_EQ(wide->pressedPart, CScrollerBar::kPartMiddle);
    moveTo(middle.x + middle.width / 2 + 20, 6, wide);
    button(false, 3);
    EXPECT_EQ(wide->pressedPart, -1);
    EXPECT_NEAR(wide->ratio, 0.7, 1e-6);
    EXPECT_NEAR(wide->offset, 0.2, 1e-6) << "the centre stays at 0.55";
    EXPECT_NEAR(view->getAttributeDouble(CString("offset-x")), 0.2, 1e-6);
}

} // namespace

} // namespace test_ScrollerScenario
