// Painting of views: draw slots cut along the sector grid, the paint pass of one view into one
// sector (thresholds, opacity layer, look cross-fade, debug outline), the primitives, the pointer
// operations, popups, the area updates, and a view tree from an XML fixture painted into its
// sectors and compared with golden pictures (tests/ui/golden; MQD_UPDATE_GOLDEN=1 rewrites them,
// every run writes its pictures to ui-golden/ in the working folder).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "Core/CResourceTable.h"
#include "Gfx/CBrush.h"
#include "Gfx/CImage.h"
#include "Gfx/CImageLayer.h"
#include "Gfx/CImageSet.h"
#include "Platform/Window.h"
#include "Gfx/CStrokeBuffer.h"
#include "UI/Views/CViewState.h"
#include "ViewBaseSupport.h"

namespace test_ViewPaint {

using namespace viewbase;

namespace {

// --- draw slots ---------------------------------------------------------------------------------

struct SlotCase {
    // Names the case in failure messages; the loop appends it to each check of the slot's values.
    const char* what;
    // The rectangle as given to setRect, before any rounding or clipping, so it may be negative,
    // fractional or not a number.
    double x, y, w, h;
    // The expected sector range. Zero columns means that the slot has nothing to draw, and then
    // the rows, the first column and the pieces are not compared.
    int columns, rows, firstColumn;
    // The expected pieces from left to right. Each is measured from the top left corner of its own
    // sector and not from the window's.
    std::vector<CPixelRect> pieces;
};

// Checks how updateClip turns a rectangle into per-sector pieces. With 128-pixel sectors, x 100 to
// 300 becomes 28 pixels in sector 0, all 128 of sector 1 and 44 of sector 2, which together make
// 200.
TEST(DrawSlots, ClipAlongTheSectorGrid) {
    // Edge cases worth knowing: a right edge exactly on 256 still counts column 2, with a piece of
    // width 0. 2.45 goes to 2.5 and then to 3, where rounding in one step would give 2. The
    // sub-pixel slot from 10.2 to 10.4 rounds to 10 at both edges, so it keeps one column holding
    // an empty piece. Parts left of or above zero are cut off, which leaves 30 x 20 of the 50 x 40
    // slot that starts at -20.
    const SlotCase cases[] = {
        {"100..300", 100, 10, 200, 20, 3, 1, 0, {{100, 10, 28, 20}, {0, 10, 128, 20}, {0, 10, 44, 20}}},
        {"edge on 256", 200, 0, 56, 10, 2, 1, 1, {{72, 0, 56, 10}, {0, 0, 0, 10}}},
        {"zero width", 10, 10, 0, 10, 0, 0, 0, {}},
        {"negative height", 10, 10, 10, -5, 0, 0, 0, {}},
        {"negative start", -20, -20, 50, 40, 1, 1, 0, {{0, 0, 30, 20}}},
        {"tenth rounding", 2.45, 0, 10, 10, 1, 1, 0, {{3, 0, 10, 10}}},
        {"sub-pixel", 10.2, 0, 0.2, 10, 1, 1, 0, {{10, 0, 0, 10}}},
        {"not a number", 0, 0, std::nan(""), 10, 0, 0, 0, {}},
    };
    for (const SlotCase& c : cases) {
        CDrawSlot s;
        s.setRect(c.x, c.y, c.w, c.h);
        s.updateClip();
        ASSERT_EQ(s.sectorColumns, c.columns) << c.what;
        // A slot without columns is finished here; the row, first column and piece checks below
        // apply only to slots that cover a sector.
        if (c.columns == 0) continue;
        EXPECT_EQ(s.sectorRows, c.rows) << c.what;
        EXPECT_EQ(s.firstSectorColumn, c.firstColumn) << c.what;
        // The count has to match before the loop, because the loop indexes the slot's pieces by
        // the length of the expected list.
        ASSERT_EQ(s.pieces.count(), int32_t(c.pieces.size())) << c.what;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            const CPixelRect& p = s.pieces[int32_t(i)];
            EXPECT_EQ((std::vector<int>{p.x, p.y, p.width, p.height}),
                      (std::vector<int>{c.pieces[i].x, c.pieces[i].y, c.pieces[i].width, c.pieces[i].height}))
                << c.what << " piece " << i;
        }
    }
}

// A rectangle far larger than any window must not overflow the integer sector range or build an
// unbounded piece list. The limit of 257 columns also caps the pieces, at 257 * 257 = 66049.
TEST(DrawSlots, HugeRectanglesStayBounded) {
    CDrawSlot s;
    s.setRect(-1e12, -1e12, 2e12, 2e12);
    s.updateClip();
    EXPECT_GT(s.sectorColumns, 0);
    EXPECT_LE(s.sectorColumns, 257);
    EXPECT_LE(s.pieces.count(), 257 * 257);
}

// A slot with a clipSlot shows only the part that lies inside that slot, and has no columns when
// nothing is left.
TEST(DrawSlots, ClippedBySlotZero) {
    CDrawSlot clip, inner, outside;
    clip.setRect(100, 100, 50, 50);
    clip.updateClip();
    inner.clipSlot = outside.clipSlot = &clip;
    // Spans x 120 to 220 and y 90 to 110. Against the clip's 100 to 150 on both axes this leaves x
    // 120 to 150 and y 100 to 110, hence 30 x 10 at (120, 100).
    inner.setRect(120, 90, 100, 20);
    inner.updateClip();
    EXPECT_DOUBLE_EQ(inner.visibleX, 120);
    EXPECT_DOUBLE_EQ(inner.visibleY, 100);
    EXPECT_DOUBLE_EQ(inner.visibleWidth, 30);
    EXPECT_DOUBLE_EQ(inner.visibleHeight, 10);
    outside.setRect(300, 300, 10, 10);
    outside.updateClip();
    EXPECT_EQ(outside.sectorColumns, 0);
    // An emptied clip slot must empty the slots it cuts. The clip is updated first and the inner
    // slot after it, since the inner slot takes the new clip into account only in its own
    // updateClip.
    clip.setRect(0, 0, 0, 0);
    clip.updateClip();
    inner.updateClip();
    EXPECT_EQ(inner.sectorColumns, 0);
}

// For a tiled image, tileAxis moves the start back or forward by whole tiles to the last tile edge
// at or before the sector's origin, and then gives enough tiles to fill 128 pixels.
TEST(DrawSlots, TilesCoverTheSector) {
    struct Case {
        int p, origin, size;
        int start, count;
    };
    // With a tile edge at 150 and a size of 50, the start moves back to 100, and the tiles at 100,
    // 150, 200 and 250 cover 128 to 256. An image at 10 moves forward by two tiles to 110. A tile
    // edge already on the origin stays there, and two tiles of 64 fit exactly. The count may reach
    // past the sector's end, as in the case of 300.
    for (Case c : {Case{150, 128, 50, 100, 4}, Case{300, 128, 100, 100, 3}, Case{10, 128, 50, 110, 3},
                   Case{128, 128, 64, 128, 2}}) {
        int32_t start = 0, count = 0;
        CView::tileAxis(c.p, c.origin, c.size, true, start, count);
        EXPECT_EQ(start, c.start) << c.p;
        EXPECT_EQ(count, c.count) << c.p;
    }
    int32_t start = 0, count = 0;
    // Without tiling the position passes through unchanged and the count is one, even though 77
    // lies left of the sector's origin.
    CView::tileAxis(77, 128, 50, false, start, count);
    EXPECT_EQ(start, 77);
    EXPECT_EQ(count, 1);
}

// --- paint pass ---------------------------------------------------------------------------------

class Painting : public ::testing::Test {
protected:
    // Builds a 256 x 256 root view with a 40 x 30 panel on it, and a black 128 x 128 bitmap that
    // stands for sector 0. The sector map must be sized, because a view paints nothing while the
    // map has no columns, and the layout must run before a test reads the panel's rectangles.
    void SetUp() override {
        registerPanel();
        main = tree.rootView({{"width", "256"}, {"height", "256"}});
        ASSERT_EQ(errorText(main->windowSectorMap()->resize(main, 256, 256)), "");
        panel = tree.make<PanelView>(
            main, "test:panel", "p",
            {{"placement", "overlay"}, {"width", "40"}, {"height", "30"}, {"offset-x", "0"}});
        ASSERT_EQ(errorText(main->area->layout()), "");
        sector.resize(128, 128);
        clear();
    }
    // Resets the sector to opaque black. Tests call it between draws because blended and inverted
    // results depend on what is already in the bitmap.
    void clear() {
        CColor black;
        gfxtest::setFlatRamps(black, 0, 0, 0);
        sector.fillRect(CPixelRect{0, 0, 128, 128}, black, 255, 1.0);
    }
    // Pixels take four bytes with red in the third. The test colours are told apart by this
    // channel alone.
    int red(int x, int y) { return sector.row(y)[x * 4 + 2]; }
    // Runs the paint pass for sector 0 with the whole sector as paint clip. Afterwards the view
    // still has this sector as its target, so primitives called directly on the panel, such as
    // invertDrawSlot and drawImage, change the same bitmap.
    void draw() { panel->drawToSector(sector, 0, CPixelRect{0, 0, 128, 128}); }

    ViewTree tree;
    CView* main = nullptr;
    PanelView* panel = nullptr;
    CLinearBitmap sector;
};

// Pins both sides of each limit: a clip width must be above 0.1, so exactly 0.1 is skipped, while
// an opacity of exactly 0.001 is enough to paint.
TEST_F(Painting, ClipAndOpacityThresholds) {
    const CAreaRect r = panel->area->clipRect;
    ASSERT_GT(r.width, 1.0);
    struct Case {
        double width;
        double opacity;
        bool painted;
    };
    for (Case c : {Case{0.1, 1.0, false}, Case{0.11, 1.0, true}, Case{40, 0.0009, false},
                   Case{40, 0.001, true}, Case{40, 0.999, true}}) {
        panel->paints = 0;
        panel->area->clipRect.width = c.width;
        panel->opacityInTree = c.opacity;
        draw();
        EXPECT_EQ(panel->paints, c.painted ? 1 : 0) << c.width << " " << c.opacity;
    }
    // The loop leaves the clip at its last width, so the laid-out rectangle is put back before
    // pixels are read.
    panel->area->clipRect = r;
    // 0.999 paints straight into the sector, below it through the opacity layer.
    clear();
    // Painting directly ignores the remaining 0.001 of transparency, so the panel's 40 arrives
    // whole. Through the layer, 0.5 blends it over black to 20, with one step allowed for
    // rounding.
    panel->opacityInTree = 0.999;
    draw();
    EXPECT_EQ(red(int(r.x) + 20, int(r.y) + 20), 40);
    clear();
    panel->opacityInTree = 0.5;
    draw();
    EXPECT_NEAR(red(int(r.x) + 20, int(r.y) + 20), 20, 1);
    panel->opacityInTree = 1.0;
}

// While a look change runs, the view is painted once per look and blended by the fraction. Near
// either end one pass is left out, so paint runs only once.
TEST_F(Painting, LookCrossFadeWeights) {
    const int x = int(panel->area->clipRect.x) + 20, y = int(panel->area->clipRect.y) + 20;
    panel->currentLook.colorState = "";
    panel->targetLook.colorState = "Hover";
    panel->lookMorphActive = true;
    struct Case {
        double t;
        int paints;
        int red;
    };
    // Panel is 40, Panel_Hover 70; the first pass blends into black, the second over it.
    for (Case c : {Case{1.0, 1, 70}, Case{0.005, 1, 40}, Case{0.5, 2, 45}}) {
        clear();
        panel->paints = 0;
        panel->lookMorphFraction = c.t;
        draw();
        EXPECT_EQ(panel->paints, c.paints) << c.t;
        EXPECT_NEAR(red(x, y), c.red, 1) << c.t;
    }
    panel->lookMorphActive = false;
}

// A view can use its parent's colour table. Painting it in its own look state must leave the
// table's selected state as it was, or the parent would next paint in the state of its child.
TEST_F(Painting, SharedTableKeepsItsState) {
    PanelView* sharer = tree.make<PanelView>(panel, "test:panel", "s", {{"shared-color", "^"}});
    panel->colors->selectState(CString("Hover"));
    // Differs from the state selected in the table, so a selection left behind by the paint pass
    // would show up in the check below.
    sharer->currentLook.colorState = "Other";
    sharer->drawToSector(sector, 0, CPixelRect{0, 0, 128, 128});
    EXPECT_EQ(u8(*panel->colors->stateNames[panel->colors->currentState]), "Hover");
}

// The debug outline inverts pixels instead of setting them, so the panel's 40 turns into 40 ^ 255
// = 215.
TEST_F(Painting, DebugAreaIsXoredInsideTheClip) {
    panel->isDebugArea = true;
    clear();
    panel->drawToSector(sector, 0, CPixelRect{0, 0, 128, 128});
    const int x = int(panel->area->clipRect.x) + 20, y = int(panel->area->clipRect.y) + 20;
    EXPECT_EQ(red(x, y), 40 ^ 255);
    // Outside the paint clip nothing changes.
    clear();
    // A paint clip of one pixel: both the panel's fill and the inversion must stay within it, so
    // the sampled point keeps the black of clear().
    panel->drawToSector(sector, 0, CPixelRect{0, 0, 1, 1});
    EXPECT_EQ(red(x, y), 0);
    panel->isDebugArea = false;
}

// A view is painted once for each sector it touches, but its content is prepared only once per
// frame. A frame number at or below the last prepared one, such as 3 after 5, returns true without
// doing work; invalidate makes the same number prepare again.
TEST_F(Painting, PreparedOncePerFrame) {
    panel->prepares = 0;
    EXPECT_TRUE(panel->prepareContentOnce(5));
    EXPECT_TRUE(panel->prepareContentOnce(5));
    EXPECT_TRUE(panel->prepareContentOnce(3));
    EXPECT_EQ(panel->prepares, 1);
    panel->invalidate();
    EXPECT_TRUE(panel->prepareContentOnce(5));
    EXPECT_EQ(panel->prepares, 2);
}

// Disabled views override the colour that paint asks for, and inverting a slot twice restores it.
TEST_F(Painting, DisabledAndInvertedDrawing) {
    const int x = int(panel->area->clipRect.x) + 20, y = int(panel->area->clipRect.y) + 20;
    ASSERT_EQ(errorText(panel->setAttribute(CString("is-disabled"), CString("true"), true)), "");
    clear();
    draw();
    EXPECT_EQ(red(x, y), 100); // "Disabled", whatever colour paint passes
    // Inverting gives 100 ^ 255 = 155; the second call below brings back 100, as XOR with the same
    // value undoes itself.
    panel->invertDrawSlot(panel->contentSlot);
    EXPECT_EQ(red(x, y), 100 ^ 255);
    panel->invertDrawSlot(panel->contentSlot);
    EXPECT_EQ(red(x, y), 100);
    // Slots 0 and 1 cannot be set; an unknown slot is ignored with a log line.
    const CDrawSlot before = *panel->drawSlots[1];
    panel->setDrawSlotRect(1, 0, 0, 5, 5);
    EXPECT_EQ(panel->drawSlots[1]->slotWidth, before.slotWidth);
    // Opened after the call on slot 1, so the one expected line comes from the unknown slot 99.
    objtest::LogCapture log;
    EXPECT_EQ(panel->fillDrawSlot(99, *panel->getColor(0), 255), 0);
    EXPECT_EQ(log.lines.size(), 1u);
}

// A laid-out view in a tree whose sector map was not resized has no sector to go to, so
// drawToSector returns before it calls paint.
TEST_F(Painting, WithoutSectorMapColumnsNothingIsPainted) {
    ViewTree other;
    CView* root = other.rootView();
    auto* p = other.make<PanelView>(root, "test:panel", "p",
                                    {{"placement", "full"}, {"width", "full"}, {"height", "full"}});
    ASSERT_EQ(errorText(root->area->layout()), "");
    ASSERT_EQ(root->windowSectorMap()->columns(), 0);
    p->drawToSector(sector, 0, CPixelRect{0, 0, 128, 128});
    EXPECT_EQ(p->paints, 0);
}

// A tree without shared window data has no scratch surfaces, which the opacity layer and the
// cross-fade need. The view must still paint, and the pointer and popup operations must cope
// without that data.
TEST(PaintingWithoutSharedData, PaintsStraightIntoTheSector) {
    registerPanel();
    ViewTree tree(false);
    objtest::LogCapture log;
    CView* main = tree.rootView({{"width", "128"}, {"height", "128"}});
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(errorText(main->windowSectorMap()->resize(main, 128, 128)), "");
    auto* p = tree.make<PanelView>(
        main, "test:panel", "p",
        {{"placement", "full"}, {"width", "full"}, {"height", "full"}, {"opacity", "0.5"}});
    ASSERT_EQ(errorText(main->area->layout()), "");
    EXPECT_EQ(p->scratchSurfaces[0], nullptr);
    CLinearBitmap sector;
    sector.resize(128, 128);
    p->lookMorphActive = true;
    // With scratch surfaces, 0.7 would take two passes, and the opacity of 0.5 would go through a
    // layer. Here the view is painted once, straight into the sector.
    p->lookMorphFraction = 0.7;
    p->drawToSector(sector, 0, CPixelRect{0, 0, 128, 128});
    EXPECT_EQ(p->paints, 1);
    EXPECT_EQ(p->getWindowSharedData(), nullptr);
    double x = 0, y = 0;
    EXPECT_FALSE(p->getMousePos(x, y, false));
    // These two calls have no result to check; they show that the pointer operations return when
    // there is no shared data to write to.
    p->setScreenMousePos(10, 10, false);
    p->showMouseCursor(false);
    CAttrMap toggle;
    toggle.setText("popup-tag", CString("menu"));
    EXPECT_EQ(errorText(p->runEvent(CString("popup-toggle"), toggle)), "");
}

// --- images -------------------------------------------------------------------------------------

// An image set with images 0..2; image 2 is a 20 x 10 opaque mask in colour slot 1. Range
// "Active" starts at image 1.
struct TestImages {
    // Images 0 and 1 stay without layers, so lookups and measurements have empty images to deal
    // with. In the range "Active", index 1 stands for image 1 + 1 = 2.
    TestImages() {
        for (int i = 0; i < 3; i++) {
            auto* image = new CImage();
            if (i == 2) {
                auto* layer = new CImageLayer();
                std::vector<uint8_t> pixels(20 * 10 * 4, 255);
                EXPECT_TRUE(layer->encode(1.0, 1, pixels.data(), 20, 10, 32, 0, 0, 0, 0, 0.0, 1, false));
                image->layers.append(layer);
            }
            set.images.append(image);
        }
        set.insertRange(CString("Active")).first = 1;
    }
    // Held by value, so it lives only as long as this object; a view that points to it must let go
    // before then.
    CImageSet set;
};

TEST_F(Painting, ImagesFromTheImageSet) {
    TestImages images;
    // Gives the panel a second colour slot, which the mask layer of image 2 refers to. Without it,
    // the mask would not be painted in the expected red of 90.
    ASSERT_EQ(errorText(panel->setAttribute(CString("color-slots"), CString(".|Outer"), true)), "");
    panel->colors->setSlotName(1, CString("Outer"));
    panel->imageSet = &images.set;
    const CAreaRect t = panel->area->totalRect;
    // Lookup: the range offset, a missing range logged, an index past the set silent.
    objtest::LogCapture log;
    EXPECT_NE(panel->findImage(2, false), nullptr);
    EXPECT_EQ(panel->findImage(0, false), nullptr); // no layers
    // The range applies only when the second argument is true. Index 1 then reaches image 2, and
    // index 2 reaches 3, just past the three images, which gives null without a log line.
    panel->paintImageSetRange = "Active";
    EXPECT_EQ(panel->findImage(1, true), images.set.imageAt(2));
    EXPECT_EQ(panel->findImage(2, true), nullptr);
    EXPECT_TRUE(log.lines.empty());
    // An unknown range counts as offset 0, so index 2 still finds image 2, and the lookup leaves
    // one line in the log.
    panel->paintImageSetRange = "Missing";
    EXPECT_EQ(panel->findImage(2, true), images.set.imageAt(2));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("Range not found <Missing>"), std::string::npos);
    panel->paintImageSetRange = "";
    double w = 0, h = 0;
    panel->getImageSize(2, false, w, h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    // Aligned coordinates on a slot 50.5 wide.
    const int32_t slot = panel->addDrawSlot();
    panel->setDrawSlotRect(slot, 0, 0, 50.5, 10);
    struct Case {
        int align;
        double x;
    };
    // The image is 20 wide in a slot of 50.5, which leaves 30.5 free: none of it goes before the
    // image for -1, half of it (15.25) for 0 and all of it for 1.
    for (Case c : {Case{0, t.x + 15.25}, Case{-1, t.x}, Case{1, t.x + 30.5}}) {
        int32_t x = -99, y = -99;
        panel->getAlignedImageCoords(2, false, c.align, -1, slot, x, y);
        // The expected value rounds halves away from zero, so with a whole t.x the right-aligned
        // image lands at t.x + 31.
        EXPECT_EQ(x, int32_t(c.x >= 0 ? std::floor(c.x + 0.5) : -std::floor(0.5 - c.x))) << c.align;
    }
    int32_t x = -99, y = -99;
    panel->getAlignedImageCoords(0, false, 0, 0, slot, x, y); // no layers: unchanged
    EXPECT_EQ(x, -99);
    // Drawing: the mask in the slot's colour ("PanelOuter"), clipped to the view.
    clear();
    // Paints the panel's fill first. This also makes the sector the target of the drawImage calls
    // below, which take no bitmap themselves.
    draw();
    // The mask covers x from 2 to 22 and y from 2 to 12 of the panel, so the sample at 5 is in the
    // mask and the one at 25 is not.
    panel->drawImage(2, false, int32_t(t.x) + 2, int32_t(t.y) + 2, panel->contentSlot, 1.0, false, false,
                     false);
    EXPECT_EQ(red(int(t.x) + 5, int(t.y) + 5), 90);
    EXPECT_EQ(red(int(t.x) + 25, int(t.y) + 5), 40); // beyond the image: the panel's fill
    // Tiled across: the whole width of the view in the mask colour.
    panel->drawImage(2, false, int32_t(t.x), int32_t(t.y) + 14, panel->contentSlot, 1.0, true, false, false);
    EXPECT_EQ(red(int(t.x) + 35, int(t.y) + 16), 90);
    const CColor* c = nullptr;
    int32_t shade = 0;
    panel->getImageColor(2, false, c, shade);
    EXPECT_NE(c, nullptr);
    // The image set is local to this test while the panel belongs to the fixture and outlives it,
    // so the pointer must not be left behind.
    panel->imageSet = nullptr;
}

// --- pointer ------------------------------------------------------------------------------------

TEST_F(Painting, MousePositionEdges) {
    tree.window->screenX = 100;
    tree.window->screenY = 50;
    const CAreaRect t = panel->area->totalRect;
    CHIDInfo* input = panel->getWindowSharedData();
    ASSERT_NE(input, nullptr);
    struct Case {
        double dx, dy;
        bool inside;
    };
    // Both edges belong to the view: 40 and 30 are inside for a 40 x 30 panel, while 0.01 before
    // the start or 0.02 past the end is outside. The coordinates are filled in even when the
    // result is false.
    for (Case c : {Case{0, 0, true}, Case{40, 30, true}, Case{-0.01, 5, false}, Case{40.02, 5, false},
                   Case{5, -0.011, false}}) {
        input->x = 100 + t.x + c.dx;
        input->y = 50 + t.y + c.dy;
        double x = 0, y = 0;
        EXPECT_EQ(panel->getMousePos(x, y, false), c.inside) << c.dx << "," << c.dy;
        EXPECT_NEAR(x, c.dx, 1e-9);
    }
    // A window that is not open: (-1, -1) and false.
    tree.window->windowHandle = 0;
    double x = 0, y = 0;
    EXPECT_FALSE(panel->getMousePos(x, y, true));
    EXPECT_EQ(x, -1);
    tree.window->windowHandle = 1;
}

// Moves the pointer through the shared input data and a headless display, so no real screen is
// needed.
TEST_F(Painting, MovingThePointer) {
    ASSERT_EQ(platform::openDisplay(platform::DisplayKind::Headless), 0);
    CHIDInfo* input = panel->getWindowSharedData();
    input->x = input->y = 3;
    // A negative coordinate rejects the whole move, which leaves the stored position at 3.
    panel->setScreenMousePos(-1, 5, false);
    EXPECT_EQ(input->x, 3);
    panel->setScreenMousePos(10.5, 20.4, true);
    EXPECT_EQ(input->x, 10.5);
    // View coordinates go through the window's origin.
    tree.window->screenX = 200;
    tree.window->screenY = 100;
    // The view asks its window once for its current origin, as the stored one may be out of date
    // after the window has moved. The stored x is then the window's 200 plus the view's x plus 1.
    panel->setMousePos(1, 2, false);
    EXPECT_EQ(input->x, 200 + panel->area->totalRect.x + 1);
    EXPECT_EQ(windowEvents()["update-window-origin"], 1);
    panel->showMouseCursor(false);
    // Hiding is a state and not a counter: after two calls to hide, a single call to show brings
    // the pointer back.
    panel->showMouseCursor(false);
    EXPECT_FALSE(input->isPointerShown);
    EXPECT_FALSE(platform::isPointerShown());
    panel->showMouseCursor(true);
    EXPECT_TRUE(platform::isPointerShown());
    platform::closeDisplay();
}

// --- popups -------------------------------------------------------------------------------------

TEST_F(Painting, PopupTogglePlacesAndNamesPopups) {
    // Shifts are given in unscaled units, so 3 becomes 3 * 1.25 = 3.75 on the screen. The popup's
    // left edge follows the view's and its top sits on the view's bottom edge.
    setLayoutUIScale(1.25);
    tree.window->setAttributeDouble(CString("actual-x"), 300, false);
    tree.window->setAttributeDouble(CString("actual-y"), 200, false);
    const CAreaRect t = panel->area->totalRect;
    CAttrMap a;
    a.setText("popup-tag", CString("test:menu"));
    a.setDouble("shift-x", 3);
    a.setText("title", CString("Choose"));
    a.setBool("do-showerror", true);
    // The request's tag is taken from "popup-tag"; a plain "tag" among the attributes must not
    // reach the popup.
    a.setText("tag", CString("dropped"));
    ASSERT_EQ(errorText(panel->runEvent(CString("popup-toggle"), a)), "");
    ASSERT_EQ(tree.opener->requests.size(), 1u);
    TestOpener::Request& r = tree.opener->requests[0];
    EXPECT_EQ(r.name, "popup-1");
    EXPECT_EQ(r.tag, "test:menu");
    EXPECT_EQ(r.owner, u8(panel->fullName()));
    EXPECT_TRUE(r.showError);
    EXPECT_DOUBLE_EQ(r.attributes.getDouble("window-x"), 300 + t.x + 3.75);
    EXPECT_DOUBLE_EQ(r.attributes.getDouble("window-y"), 200 + t.y + t.height);
    EXPECT_EQ(u8(r.attributes.getString("popup-width")), "compact");
    EXPECT_EQ(u8(r.attributes.getString("title")), "Choose");
    EXPECT_EQ(u8(r.attributes.getString("opener")), u8(panel->fullName()));
    // Attributes that steer the toggle itself are removed before the rest, such as "title", is
    // handed on to the popup.
    for (const char* gone : {"do-showerror", "is-manual-coords", "is-same-width", "shift-x", "shift-y", "tag",
                             "width-modif", "constrain-y"})
        EXPECT_EQ(r.attributes.find(CString(gone)), nullptr) << gone;
    // The popup reports back; a second toggle only closes it.
    CObject* popupWindow = ViewTree::add(tree.ui, "test:window", "popupWin");
    CAttrMap created;
    created.setText("window", popupWindow->fullName());
    created.setBool("is-popup", true);
    ASSERT_EQ(errorText(panel->runEvent(CString("popup-created"), created)), "");
    EXPECT_TRUE(panel->isPopupOpen);
    ASSERT_EQ(errorText(panel->runEvent(CString("popup-toggle"), a)), "");
    EXPECT_EQ(windowEvents()["close-window"], 1);
    EXPECT_EQ(tree.opener->requests.size(), 1u);
    EXPECT_FALSE(panel->isPopupOpen);
    // With always-create the popup is closed and a new one named after the next number opens.
    ASSERT_EQ(errorText(panel->runEvent(CString("popup-created"), created)), "");
    a.setBool("is-popup-toggle-always-create", true);
    // The root has no open popup of its own, so it just opens one. It takes number 2, and the
    // panel's next popup takes 3: the numbers are shared between the views.
    ASSERT_EQ(errorText(main->runEvent(CString("popup-toggle"), a)), "");
    ASSERT_EQ(errorText(panel->runEvent(CString("popup-toggle"), a)), "");
    ASSERT_EQ(tree.opener->requests.size(), 3u);
    EXPECT_EQ(tree.opener->requests[1].name, "popup-2");
    EXPECT_EQ(tree.opener->requests[2].name, "popup-3");
    // The request names the popup being closed, so the opener can tell which window the new one
    // has to wait for.
    EXPECT_EQ(tree.opener->requests[2].waitPath, u8(popupWindow->fullName()));
    // A stored path that no longer resolves is forgotten and a new popup opens.
    ASSERT_EQ(errorText(panel->runEvent(CString("popup-created"), created)), "");
    // Leaves the panel with the name of a window that is gone. The toggle must not take this for
    // an open popup, even with always-create switched off.
    CObject::destroyTree(popupWindow);
    a.setBool("is-popup-toggle-always-create", false);
    ASSERT_EQ(errorText(panel->runEvent(CString("popup-toggle"), a)), "");
    EXPECT_EQ(tree.opener->requests.size(), 4u);
}

// Checks the width that is handed over for "is-same-width", and when a popup is told to stay
// within the vertical limits.
TEST_F(Painting, PopupWidthAndLowerHalf) {
    setLayoutUIScale(2);
    // Width: (100 + -2 * 2) / 2 = 48.
    CView* wide = tree.view(main, "wide", {{"placement", "overlay"}, {"width", "50"}, {"height", "10"}});
    ASSERT_EQ(errorText(main->area->layout()), "");
    const double w = wide->area->totalRect.width;
    CAttrMap a;
    a.setText("popup-tag", CString("m"));
    a.setBool("is-same-width", true);
    a.setDouble("width-modif", -2);
    ASSERT_EQ(errorText(wide->runEvent(CString("popup-toggle"), a)), "");
    // The view's width and the modifier are combined in scaled pixels and then divided by the
    // scale, because the popup's width is again an unscaled value.
    EXPECT_DOUBLE_EQ(tree.opener->requests.back().attributes.getDouble("popup-width"), (w - 4) / 2);
    // "constrain-y" only when the view's centre lies below the window's middle.
    struct Case {
        double centreOffset;
        bool constrained;
    };
    const double half = main->area->totalRect.height / 2;
    for (Case c : {Case{0, false}, Case{1, true}}) {
        // Moves the view by writing its rectangle directly, so that its centre lies exactly on the
        // window's middle or one pixel below; exactly on it does not count as below. No
        // "popup-created" is sent in this test, so each toggle makes a new request and the last
        // one belongs to the current case.
        wide->area->totalRect.y = half + c.centreOffset - wide->area->totalRect.height / 2;
        CAttrMap b;
        b.setText("popup-tag", CString("m"));
        ASSERT_EQ(errorText(wide->runEvent(CString("popup-toggle"), b)), "");
        EXPECT_EQ(tree.opener->requests.back().attributes.find(CString("constrain-y")) != nullptr,
                  c.constrained);
    }
    // Nothing opens without a popup tag.
    const size_t before = tree.opener->requests.size();
    CAttrMap none;
    ASSERT_EQ(errorText(wide->runEvent(CString("popup-toggle"), none)), "");
    EXPECT_EQ(tree.opener->requests.size(), before);
}

// Two views that name each other as result target would pass a result around without end, so
// forwarding counts its hops.
TEST_F(Painting, PopupResultsForwardAndStop) {
    CView* a = tree.view(main, "a", {{"popup-result-target", "ui.main.b"}});
    CView* b = tree.view(main, "b", {{"popup-result-target", "ui.main.a"}});
    (void)b;
    objtest::LogCapture log;
    CAttrMap result;
    result.setInt("index", 2);
    ASSERT_EQ(errorText(a->runEvent(CString("popup-result"), result)), "");
    // A -> B -> A ... stops after the hop limit; every view closes its window once.
    EXPECT_EQ(windowEvents()["popup-close"], CView::kMaxPopupResultHops + 1);
    // A result whose source is the view itself runs nothing.
    windowEvents().clear();
    CAttrMap own;
    own.setText("source", a->fullName());
    ASSERT_EQ(errorText(a->runEvent(CString("popup-result"), own)), "");
    EXPECT_EQ(windowEvents()["popup-close"], 0);
    // The forwarding may log other lines as well, so the message is searched for in the whole log.
    bool logged = false;
    for (auto& l : log.lines)
        logged =
            logged || l.find("Infinite loop caused by popup-result-target // ui.main.a") != std::string::npos;
    EXPECT_TRUE(logged);
}

// An error popup opens only for a real error. A null error gives false and makes no request, and
// an empty title is left out of the attributes rather than passed as empty text.
TEST_F(Painting, ErrorPopup) {
    ASSERT_EQ(
        errorText(panel->setAttribute(CString("win-error-message-tag"), CString("ui:error-window"), true)),
        "");
    EXPECT_FALSE(panel->showErrorPopup(nullptr, CString("t"), true));
    EXPECT_TRUE(tree.opener->requests.empty());
    CError* e = MQD_ERROR(CString("ctx"), "Something failed.");
    EXPECT_TRUE(panel->showErrorPopup(e, CString(""), false));
    ASSERT_EQ(tree.opener->requests.size(), 1u);
    TestOpener::Request& r = tree.opener->requests[0];
    EXPECT_EQ(r.tag, "ui:error-window");
    // The request does not ask for errors to be shown, unlike the toggle above with
    // "do-showerror".
    EXPECT_FALSE(r.showError);
    EXPECT_NE(u8(r.attributes.getString("title-message")).find("Something failed."), std::string::npos);
    EXPECT_TRUE(r.attributes.getBool("is-copy-to-clipboard-hidden"));
    EXPECT_EQ(r.attributes.find(CString("title")), nullptr);
    EXPECT_EQ(u8(r.attributes.getString("owner-window")), "ui.main");
}

// "pre-close-window" hands the decision to the object named in "window-closer". Both errors are
// expected: the first shows that a closer is required, the second that the event reached one.
TEST_F(Painting, CloseRequests) {
    CAttrMap a;
    a.setInt("queue-id", 7);
    const std::string e = errorText(main->runEvent(CString("pre-close-window"), a));
    EXPECT_NE(e.find("Unable to find object '' ("), std::string::npos) << e;
    // The recorder does not know "confirm-close-window", so the unknown-event error proves that
    // the closer was found and called.
    auto* closer = tree.make<Recorder>(tree.ui, "test:recorder", "closer");
    (void)closer;
    a.setText("window-closer", CString("ui.closer"));
    const std::string e2 = errorText(main->runEvent(CString("pre-close-window"), a));
    EXPECT_NE(e2.find("Unknown event 'confirm-close-window'"), std::string::npos) << e2;
    EXPECT_EQ(errorText(main->runEvent(CString("close-window"))), "");
    EXPECT_EQ(windowEvents()["close-window"], 1);
}

// --- lifecycle ----------------------------------------------------------------------------------

TEST_F(Painting, ViewReadyChildrenFirstAndContentReady) {
    ViewTree other;
    auto* rec = other.make<Recorder>(other.ui, "test:recorder", "rec");
    // The recorder has to listen before the views are built, or it would miss the notes sent
    // during their construction.
    for (const char* sender : {"ui.main", "ui.main.outer", "ui.main.outer.inner"})
        rec->listen(sender, "view-ready");
    // The root is set up by hand rather than with rootView, so that its initChilds can be held
    // back until the whole tree below it exists.
    CAttrMap map;
    for (auto [k, v] : {std::pair{"is-root-view", "true"}, {"palette", "Test"}, {"window", "ui.win"}})
        map.setText(k, CString(v));
    CObject* mainObject = nullptr;
    ASSERT_EQ(errorText(other.ui->addChild(mainObject, CString("ui:view"), CString("main"), false)), "");
    ASSERT_EQ(errorText(mainObject->setAttributes(map, false)), "");
    ASSERT_EQ(errorText(mainObject->init()), "");
    ASSERT_EQ(errorText(mainObject->runPendingAttributes()), "");
    // As the tree reader builds them: a view's children are complete before its initChilds.
    CObject* outerObject = nullptr;
    ASSERT_EQ(errorText(mainObject->addChild(outerObject, CString("ui:view"), CString("outer"), false)), "");
    ASSERT_EQ(errorText(outerObject->init()), "");
    ASSERT_EQ(errorText(outerObject->runPendingAttributes()), "");
    other.view(outerObject, "inner");
    // The order of these two calls matters: the outer view completes first, and the root last.
    ASSERT_EQ(errorText(outerObject->initChilds()), "");
    ASSERT_EQ(errorText(mainObject->initChilds()), "");
    EXPECT_EQ(rec->notes, (std::vector<std::string>{"view-ready ui.main.outer.inner",
                                                    "view-ready ui.main.outer", "view-ready ui.main"}));
    EXPECT_EQ(windowEvents()["content-ready"], 1);
}

// A view tells its listeners about its area only when the area differs from the last one it
// handled.
TEST_F(Painting, AreaUpdatesTellTheirListeners) {
    auto* rec = tree.make<Recorder>(tree.ui, "test:recorder", "rec");
    rec->listen("ui.main.p", "view-area-update");
    ASSERT_EQ(errorText(panel->runEvent(CString("request-view-area-updates"))), "");
    const CAreaRect t = panel->lastTotalRect, c = panel->lastClipRect;
    windowEvents().clear();
    ASSERT_EQ(errorText(main->handleViewAreaUpdate(main->lastTotalRect, main->lastClipRect)), "");
    EXPECT_EQ(windowEvents()["update-window-bounds"], 1); // unchanged, the root still tells its window
    struct Case {
        double delta;
        size_t notes;
    };
    CAreaRect base = t;
    // At x = 0 a double can hold steps as small as 1e-16. At 40, neighbouring values are about
    // 7e-15 apart, so both small deltas would vanish in the addition and the limit could not be
    // tested.
    base.x = 0;
    ASSERT_EQ(errorText(panel->handleViewAreaUpdate(base, c)), "");
    // Counted after the move to x = 0, as that call may itself send a note.
    size_t expected = rec->notes.size();
    // A shift of 1e-16 counts as unchanged, while 1e-15 is already a change and gives one note.
    for (Case k : {Case{0, 0}, Case{1e-16, 0}, Case{1e-15, 1}}) {
        CAreaRect t2 = base;
        t2.x += k.delta;
        ASSERT_EQ(errorText(panel->handleViewAreaUpdate(t2, c)), "");
        expected += k.notes;
        EXPECT_EQ(rec->notes.size(), expected) << k.delta;
    }
}

// A scrollable view without content and without a bar: the wheel event passes without an error,
// and the ratio does not exceed 1.
TEST_F(Painting, AutoRatioOfAScrollableView) {
    CView* s = tree.view(main, "s",
                         {{"is-scrollable", "true"},
                          {"is-auto-ratio", "true"},
                          {"placement", "overlay"},
                          {"width", "50"},
                          {"height", "50"}});
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(errorText(main->area->layout()), "");
    CAttrMap wheel;
    EXPECT_EQ(errorText(s->forwardMouseWheel(wheel)), ""); // no scroller bar: nothing
    EXPECT_LE(s->getAttributeDouble(CString("ratio-x")), 1.0);
}

// --- polylines --------------------------------------------------------------------------------

// Fills its area in colour 0 and strokes a curve in colour 1 ("Accent") with fillPolygon.
class CurveView : public CView {
public:
    // Serves as creator in the class table; the object gets its class record before it is
    // returned.
    static CObject* create(CObjectClassRecord* record) {
        auto* v = new CurveView();
        v->setClassRecord(record);
        return v;
    }
    // The base class runs first, and its error ends the initialisation before the colour name is
    // set.
    CError* init() override {
        if (CError* e = CView::init()) return e;
        setColorName(1, CString("/Accent"));
        return nullptr;
    }
    void paint() override {
        // The fill comes first, as it covers the whole slot and would otherwise hide the stroke.
        fillDrawSlot(contentSlot, *getColor(0), 255);
        fillPolygon(points.data(), int32_t(points.size()), 1.0, *getColor(1), 255, sortedByX);
    }
    std::vector<CStrokePoint> points;
    // True promises that the x values do not decrease, which lets a sector skip the points left of
    // it. A wrong promise could drop parts of the curve.
    bool sortedByX = true;
};

// A window of 3 x 2 sectors with a curve view inset by 20 pixels; the curve, sorted by x, starts
// left of the view and ends right of it, so the view's edges cut it.
class Polylines : public ::testing::Test {
protected:
    // Runs before each test, so registering the class has to succeed again when it is already
    // known. The resource table must be in place before the brush set gets its file, and the set
    // before the curve refers to it as "bs.brushes".
    void SetUp() override {
        static const CCreatorRow rows[] = {{"test:curve", &CurveView::create, &CView::initClass},
                                           {nullptr, nullptr, nullptr}};
        ASSERT_EQ(errorText(CObject::registerMissingCreators(rows)), "");
        // The shipped brush set.
        ASSERT_EQ(errorText(CResourceTable::registerTable(embeddedResources)), "");
        CObject* bs = ViewTree::add(tree.root, "core:object", "bs");
        CObject* set = ViewTree::add(bs, "brushset", "brushes");
        ASSERT_EQ(
            errorText(set->setAttribute(CString("file"), CString("../../../Gfx/Brushes/brushes.bs"), true)),
            "");
        // The border of 20 on each side leaves the curve view 344 x 216 of the 384 x 256 window.
        main = tree.rootView({{"width", "384"}, {"height", "256"}, {"inner-border", "20"}});
        curve = tree.make<CurveView>(
            main, "test:curve", "curve",
            {{"placement", "full"}, {"width", "full"}, {"height", "full"}, {"brush-set", "bs.brushes"}});
        ASSERT_NE(curve, nullptr);
        // The width is set before pickBrush, which chooses the brush by it; the test below expects
        // one of exactly 2.5.
        curve->brushWidth = 2.5;
        curve->pickBrush();
        // 401 points, one pixel apart, from x = -10 to 390, which is wider than the view. The
        // damped sine swings around y = 128, the line between the two sector rows, so the stroke
        // crosses from one row into the other.
        for (int i = 0; i <= 400; i++) {
            const double x = -10.0 + i;
            curve->points.push_back({x, 128.0 + 100.0 * std::sin(x / 40.0) * std::exp(-x / 500.0)});
        }
    }
    // Invalidates both the curve and the root before the frame, so that the picture shows the
    // current settings and not pixels kept from an earlier frame.
    std::vector<uint8_t> paintAll(MiniRenderer& r) {
        curve->invalidate();
        main->invalidate();
        r.frame();
        return r.rgb();
    }

    ViewTree tree;
    CView* main = nullptr;
    CurveView* curve = nullptr;
};

// Skipping points is only a saving of work: the picture with it must equal the picture without it
// in every pixel.
TEST_F(Polylines, SortedCurveSkipsWhatLiesLeftAndDrawsTheSamePixels) {
    ASSERT_NE(curve->brush, nullptr);
    EXPECT_DOUBLE_EQ(curve->brush->size, 2.5);
    MiniRenderer r(main);
    const std::vector<uint8_t> sorted = paintAll(r);
    checkGolden(r, 384, 256, "view-polyline");
    curve->sortedByX = false;
    EXPECT_TRUE(paintAll(r) == sorted);

    // The stroke reaches both sector rows and every column, and stays inside the view: the
    // window's 20-pixel margin keeps the root's colour.
    const std::vector<int> panel = r.pixel(5, 5), fill = r.pixel(30, 30);
    int accent = 0;
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 384; x++) {
            const std::vector<int> p = r.pixel(x, y);
            const bool inside = x >= 20 && x < 364 && y >= 20 && y < 236;
            if (!inside) {
                ASSERT_EQ(p, panel) << x << "," << y;
            } else if (p != fill) {
                accent++;
            }
        }
    // The view has 344 columns and the brush is 2.5 wide, so a complete stroke colours more than
    // two pixels per column on average.
    EXPECT_GT(accent, 344 * 2);

    // Each sector strokes from the last point left of its stamp window: nothing closer than the
    // 8-pixel window margin is skipped. A list that is not sorted still gives an index in range.
    const CPixelRect clip{0, 0, 128, 128};
    const std::vector<CStrokePoint>& p = curve->points;
    // Column 0 is left out, as hardly any points lie left of it to be skipped. Point i has x = i -
    // 10, so for column 1 the accepted index runs from 129 (x = 119, with the next point at 120)
    // to 137 (x = 127).
    for (int column = 1; column < 3; column++) {
        const int32_t first = CStrokeBuffer::firstReachingPoint(p.data(), int32_t(p.size()), -128.0 * column,
                                                                *curve->brush, clip);
        ASSERT_GT(first, 0) << column;
        EXPECT_LT(p[size_t(first)].x, 128.0 * column) << column;
        EXPECT_GE(p[size_t(first) + 1].x, 128.0 * column - 8.0) << column;
    }
    // The reversed list breaks the promise of sorted points. The index then has no useful meaning,
    // but it must still be safe to use as an index into the list.
    std::vector<CStrokePoint> reversed(p.rbegin(), p.rend());
    const int32_t any = CStrokeBuffer::firstReachingPoint(reversed.data(), int32_t(reversed.size()), -256.0,
                                                          *curve->brush, clip);
    EXPECT_GE(any, 0);
    EXPECT_LT(any, int32_t(reversed.size()));
}

// Without a brush, paint still fills the view and fillPolygon leaves it untouched, so each pixel
// inside the margin equals the fill sample.
TEST_F(Polylines, NoBrushNoStroke) {
    ASSERT_EQ(errorText(curve->setAttribute(CString("brush-set"), CString(""), true)), "");
    MiniRenderer r(main);
    paintAll(r);
    const std::vector<int> fill = r.pixel(30, 30);
    for (int x = 20; x < 364; x++)
        for (int y = 20; y < 236; y++)
            ASSERT_EQ(r.pixel(x, y), fill) << x << "," << y;
}

} // namespace

} // namespace test_ViewPaint
