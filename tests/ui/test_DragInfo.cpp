// Drag state: steps and offsets from the pointer of the input snapshot, the Shift fine factor,
// sticky and clamping limits, locks, parent drags, pointer hiding, wrapping, restoring and
// centring, and tablet mode leaving the pointer alone.
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "Platform/Window.h"
#include "UI/Windows/CDragInfo.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CUIWindowBase.h"
#include "UI/Windows/CWindowSharedData.h"
#include "UI/Windows/WindowLayer.h"
#include "testsupport/ViewTestSupport.h"

namespace test_DragInfo {

using namespace viewtest;
using namespace mqd::platform;

namespace {

// A window object at a fixed screen position that answers "update-window-origin".
class OriginWindow : public CUIWindowBase {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new OriginWindow();
        o->setClassRecord(record);
        return o;
    }
    static void setup(CObjectClassRecord* r) {
        r->addBaseHandler();
        r->addEventHandler(CString("update-window-origin"), &OriginWindow::onOrigin);
        // Both events share a handler that reports success and changes nothing, so origin queries
        // alone are counted.
        r->addEventHandler(CString("update-window-bounds"), &OriginWindow::ignore);
        r->addEventHandler(CString("content-ready"), &OriginWindow::ignore);
    }
    // Copies the window's position into its "actual-x" and "actual-y" attributes and counts the
    // query. The count tells whether a drag asked for the position at all: one wrapCursor call
    // raises it to 1, while the tablet-mode test expects 0.
    static CError* onOrigin(CObject* o) {
        auto* w = static_cast<OriginWindow*>(o);
        w->origins++;
        w->setAttr(CString("actual-x"), w->actualX, false);
        w->setAttr(CString("actual-y"), w->actualY, false);
        return nullptr;
    }
    static CError* ignore(CObject*) { return nullptr; }
    CObject* rootViewObject() override { return nullptr; }
    void getWindowSize(double& w, double& h) override { w = h = 0; }
    CObject* viewAt(double, double, bool) override { return nullptr; }
    CError* updateActualPosition() override { return nullptr; }
    int origins = 0;
};

class Drag : public ::testing::Test {
protected:
    // Builds the objects a drag reads: the shared input snapshot and the global settings under
    // "ui", then the window, then a view that names the window. The window has to exist before the
    // view because its full name goes into the view's attributes.
    void SetUp() override {
        ASSERT_EQ(openDisplay(DisplayKind::Headless), 0);
        static const CCreatorRow rows[] = {
            {"test:origin-window", &OriginWindow::create, &OriginWindow::setup}, {nullptr, nullptr, nullptr}};
        if (CError* e = CObject::registerMissingCreators(rows)) delete e;
        if (CError* e = CObject::registerMissingCreators(windowLayerCreators())) delete e;
        CObject* ui = nullptr;
        ASSERT_EQ(tree.get()->addChild(ui, CString("core:object"), CString("ui"), false), nullptr);
        CObject* o = nullptr;
        ASSERT_EQ(ui->addChild(o, CString(CWindowSharedData::kTag), CString("window-shared-data"), false),
                  nullptr);
        shared = static_cast<CWindowSharedData*>(o);
        ASSERT_EQ(ui->addChild(o, CString(CGlobalSettings::kTag), CString("global-settings"), false),
                  nullptr);
        settings = static_cast<CGlobalSettings*>(o);
        ASSERT_EQ(tree.get()->addChild(o, CString("test:origin-window"), CString("win"), false), nullptr);
        window = static_cast<OriginWindow*>(o);
        // With the 100 by 40 view at the window's origin, the view covers x 1000 to 1100 and y 500
        // to 540 on the screen. The pointer positions in the wrapping and centring tests are
        // chosen against these edges.
        window->actualX = 1000;
        window->actualY = 500;
        CAttrMap map;
        map.setText("is-root-view", CString("true"));
        map.setText("width", CString("100"));
        map.setText("height", CString("40"));
        map.setText("window", window->fullName());
        ASSERT_EQ(tree.get()->createChild(view, CString("test:view"), CString("main"), false, nullptr, &map),
                  nullptr);
        ASSERT_EQ(view->area->layout(), nullptr);
        moveTo(0, 0);
    }
    // The drag ends while the display is still open, since ending it may put the pointer back and
    // show it again. A test that has already ended its drag is unaffected, because a second end
    // changes nothing.
    void TearDown() override {
        drag.end();
        closeDisplay();
    }
    // The pointer as the window's mouse events leave it in the snapshot.
    void moveTo(double x, double y) {
        shared->inputState.x = shared->inputState.eventX = x;
        shared->inputState.y = shared->inputState.eventY = y;
    }
    // Moves relative to the last event position, then updates the fixture's drag. The drag derives
    // its step from the snapshot, so the snapshot has to change first.
    void moveBy(double dx, double dy, bool fine = false) {
        moveTo(shared->inputState.eventX + dx, shared->inputState.eventY + dy);
        drag.update(fine);
    }
    // The warps reach the (headless) screen at the next pump.
    void pointerAt(int32_t& x, int32_t& y) {
        // The position comes back through references because ASSERT_EQ needs a function that
        // returns void.
        pump();
        ASSERT_EQ(pointerPosition(x, y), 0);
    }

    // Members are destroyed in reverse order, so the drag goes before the tree that owns the view
    // and shared data it works with.
    TreeRoot tree;
    CWindowSharedData* shared = nullptr;
    CGlobalSettings* settings = nullptr;
    OriginWindow* window = nullptr;
    FakeView* view = nullptr;
    CDragInfo drag;
};

TEST_F(Drag, StepsAndTheShiftFactor) {
    ASSERT_EQ(settings->setAttribute(CString("shift-key-precision"), CString("0.5"), true), nullptr);
    moveTo(200, 300);
    EXPECT_EQ(drag.begin(view, nullptr, false, false, false), nullptr);
    EXPECT_EQ(shared->inputState.updateHandlers.count(), 1);
    moveBy(10, -4);
    EXPECT_DOUBLE_EQ(drag.step.x, 10);
    EXPECT_DOUBLE_EQ(drag.offset.y, -4);
    moveBy(10, 0, true);
    // The first move gives 10. With the precision at 0.5 the fine move is divided by 1.5 * sqrt(20
    // / 3), about 3.873, so 10 pixels become about 2.582 and the offset 12.582.
    EXPECT_NEAR(drag.step.x, 10 / (1.5 * std::sqrt(20.0 / 3.0)), 1e-12);
    EXPECT_NEAR(drag.offset.x, 12.582, 1e-3);
    // The distance ignores the fine factor: it is measured from the raw pointer movement of 20
    // across and 4 up, about 20.4.
    EXPECT_DOUBLE_EQ(drag.getDistance(), std::sqrt(20.0 * 20.0 + 16.0));
    drag.end();
    EXPECT_EQ(shared->inputState.updateHandlers.count(), 0);
    EXPECT_DOUBLE_EQ(drag.offset.x, 0);
    // Ending clears the offset but keeps the total, so a caller can still read how far the
    // finished drag went.
    EXPECT_DOUBLE_EQ(drag.total.x, 10 + 10 / (1.5 * std::sqrt(20.0 / 3.0)));
    // An idle drag changes nothing.
    moveBy(5, 5);
    drag.end();
    EXPECT_DOUBLE_EQ(drag.step.x, 0);
}

TEST_F(Drag, StickyRangeAbsorbsOvershoot) {
    drag.begin(view, nullptr, false, false, false);
    drag.setAxisRange(-50, 100);
    struct Row {
        double move, step, offset, total;
    } rows[] = {{80, 80, 80, 80}, {40, 20, 100, 120}, {-10, 0, 100, 110}, {-25, -25, 75, 85}};
    // The total keeps counting beyond the limit while the offset stops. 80 + 40 gives total 120
    // but offset 100, so the step is cut to 20. Going back 10 leaves the total at 110, still
    // outside, and nothing moves. The next 25 bring the total to 85, inside the range, and count
    // in full: 100 - 25 = 75.
    for (const Row& r : rows) {
        moveBy(r.move, 0);
        EXPECT_DOUBLE_EQ(drag.step.x, r.step) << r.move;
        EXPECT_DOUBLE_EQ(drag.offset.x, r.offset) << r.move;
        EXPECT_DOUBLE_EQ(drag.total.x, r.total) << r.move;
    }
    // Vertical drags put the range on y.
    drag.begin(view, nullptr, true, false, false);
    drag.setAxisRange(0, 10);
    EXPECT_TRUE(drag.hasMinY && drag.hasMaxY && !drag.hasMinX && !drag.hasMaxX);
    moveBy(0, -5);
    EXPECT_DOUBLE_EQ(drag.offset.y, 0);
    EXPECT_DOUBLE_EQ(drag.step.y, 0);
}

TEST_F(Drag, ClampingLimitsAndLocks) {
    drag.begin(view, nullptr, false, false, false);
    moveBy(30, 0);
    // The sign of the offset picks the side: a positive offset of 30 becomes the maximum, and an
    // offset of 0 becomes the minimum, as the next block shows.
    drag.limitAtCurrentOffset();
    EXPECT_TRUE(drag.hasMaxX);
    EXPECT_FALSE(drag.hasMinX);
    moveBy(15, 0);
    EXPECT_DOUBLE_EQ(drag.offset.x, 30);
    // Unlike the sticky range, a clamped overshoot is forgotten: the 15 pixels past the limit need
    // not be travelled back, so 5 pixels to the left give 25 at once.
    moveBy(-5, 0);
    EXPECT_DOUBLE_EQ(drag.offset.x, 25);

    drag.begin(view, nullptr, false, false, false);
    drag.limitAtCurrentOffset(); // at 0: a minimum
    EXPECT_TRUE(drag.hasMinX);
    EXPECT_FALSE(drag.hasMaxX);
    EXPECT_DOUBLE_EQ(drag.minX, 0);

    drag.begin(view, nullptr, false, false, false);
    // The inner rectangle may travel until it just touches the outer one from outside. It spans 40
    // to 60, so -60 moves it to -20..0 and +60 moves it to 100..120.
    drag.setBoundsFromRects({0, 0, 100, 100}, {40, 40, 20, 20});
    EXPECT_DOUBLE_EQ(drag.minX, -60);
    EXPECT_DOUBLE_EQ(drag.maxX, 60);
    EXPECT_DOUBLE_EQ(drag.minY, -60);
    EXPECT_DOUBLE_EQ(drag.maxY, 60);
    moveBy(80, -90);
    EXPECT_DOUBLE_EQ(drag.offset.x, 60);
    EXPECT_DOUBLE_EQ(drag.offset.y, -60);
    EXPECT_DOUBLE_EQ(drag.step.x, 80); // clamping does not cut the step

    drag.isLockY = true;
    // A locked axis takes its offset from lockOffset and has no step, whatever the pointer does.
    // The other axis carries on from its clamped value: 60 - 10 = 50.
    drag.lockOffset = {0, 7};
    moveBy(-10, 33);
    EXPECT_DOUBLE_EQ(drag.offset.y, 7);
    EXPECT_DOUBLE_EQ(drag.step.y, 0);
    EXPECT_DOUBLE_EQ(drag.offset.x, 50);
}

TEST_F(Drag, ChildDragRepeatsItsParent) {
    CDragInfo child;
    moveTo(50, 50);
    drag.begin(view, nullptr, false, false, false);
    // The pointer has left the parent's start before the child begins, yet the child must adopt
    // the parent's start of 50 and not the current 90.
    moveTo(90, 10);
    child.begin(view, &drag, false, false, false);
    EXPECT_DOUBLE_EQ(child.startPos.x, 50);
    for (int i = 1; i <= 3; i++) {
        // moveBy updates the parent first, and the child then copies its result. In the first
        // round this includes the jump from 50 to 90, so both step by 47.
        moveBy(i * 7, -i);
        child.update(false);
        EXPECT_DOUBLE_EQ(child.step.x, drag.step.x);
        EXPECT_DOUBLE_EQ(child.offset.x, drag.offset.x);
        EXPECT_DOUBLE_EQ(child.offset.y, drag.offset.y);
    }
    // The child is local and goes out of scope before TearDown, so it is ended here.
    child.end();
}

TEST_F(Drag, PointerHiddenWrappedRestoredAndCentred) {
    ASSERT_EQ(warpPointer(1020, 510, true), 0);
    moveTo(1020, 510);
    drag.begin(view, nullptr, false, true, true);
    EXPECT_TRUE(shared->inputState.isPointerShown); // hidden only by a move
    moveBy(-21, 0);                                 // one pixel left of the view (1000..1100 on screen)
    EXPECT_FALSE(shared->inputState.isPointerShown);
    EXPECT_FALSE(isPointerShown());
    drag.wrapCursor(false);
    EXPECT_EQ(window->origins, 1);
    int32_t px = 0, py = 0;
    pointerAt(px, py);
    EXPECT_EQ(px, 1100);
    // The last position moves along with the pointer, otherwise the next update would count the
    // jump across the view as a drag step.
    EXPECT_DOUBLE_EQ(drag.lastPos.x, 1100);
    double offsetBefore = drag.offset.x;
    // A pointer exactly on an edge stays.
    drag.lastPos = {1000, 520};
    drag.wrapCursor(false);
    pointerAt(px, py);
    EXPECT_EQ(px, 1100);
    // A software move restarts the measurement: no step comes from the jump.
    drag.wrapCursor(true);
    pointerAt(px, py);
    EXPECT_EQ(px, 1020);
    drag.update(false);
    EXPECT_DOUBLE_EQ(drag.offset.x, offsetBefore);
    moveBy(30, 0);
    drag.end();
    pointerAt(px, py);
    EXPECT_EQ(px, 1020); // put back where it started
    EXPECT_TRUE(isPointerShown());

    // Centring: the rectangle's centre in view coordinates becomes the start.
    drag.begin(view, nullptr, false, false, true);
    drag.centerCursor({10, 10, 20, 10});
    pointerAt(px, py);
    // The centre is 10 + 20 / 2 = 20 and 10 + 10 / 2 = 15 in the view, which is 1020, 515 on the
    // screen. The pointer was already at x 1020, so y is what shows the move.
    EXPECT_EQ(px, 1020);
    EXPECT_EQ(py, 515);
    EXPECT_DOUBLE_EQ(drag.startPos.y, 515);
}

TEST_F(Drag, TabletModeLeavesThePointerAlone) {
    ASSERT_EQ(settings->setAttribute(CString("tablet-mode"), CString("true"), true), nullptr);
    ASSERT_EQ(warpPointer(1020, 510, true), 0);
    moveTo(1020, 510);
    drag.begin(view, nullptr, false, true, true);
    // This leads to x 990, outside the view, where wrapping would normally move the pointer. The
    // offset still follows the input.
    moveBy(-30, 0);
    EXPECT_DOUBLE_EQ(drag.offset.x, -30);
    EXPECT_TRUE(isPointerShown());
    drag.wrapCursor(false);
    drag.centerCursor({0, 0, 10, 10});
    drag.end();
    int32_t px = 0, py = 0;
    pointerAt(px, py);
    EXPECT_EQ(px, 1020);
    EXPECT_EQ(window->origins, 0);
}

TEST_F(Drag, BeginAndEndWithoutMovesTouchNothingButTheRestore) {
    ASSERT_EQ(warpPointer(1010, 505, true), 0);
    moveTo(1010, 505);
    drag.begin(view, nullptr, false, true, true);
    // The screen pointer moves without the snapshot knowing, so the drag sees no movement. Ending
    // it must still return the pointer to 1010, 505, where the drag began.
    ASSERT_EQ(warpPointer(1050, 530, true), 0);
    drag.end();
    EXPECT_DOUBLE_EQ(drag.offset.x, 0);
    EXPECT_TRUE(isPointerShown());
    int32_t px = 0, py = 0;
    pointerAt(px, py);
    EXPECT_EQ(px, 1010);
    EXPECT_EQ(py, 505);
}

} // namespace

} // namespace test_DragInfo
