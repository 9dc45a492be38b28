// The frame ("ui:frame"), a nine-patch of its image set's eight border images around a fill of the
// body colour, and the picture ("ui:picture"), one image placed, cropped and tiled in its area:
// their cell layout and image positions for the edge cases of corners and sizes, what they paint
// into a sector, and the picture's compact size. The two overlays built on the picture: the
// gradient's generated strip (row alphas, rebuilt only when the height moves by two pixels, at
// most 512 rows, painted in the view's colour) and the global light anchored to the window.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "Gfx/CImage.h"
#include "Gfx/CImageLayer.h"
#include "Gfx/CImageSet.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGlobalTexture.h"
#include "UI/Controls/CGradient.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Layout/CViewArea.h"
#include "ViewBaseSupport.h"

namespace test_FramePicture {

using namespace viewbase;

namespace {

struct Size {
    int w, h;
};

// An image set whose image k has one opaque layer of the given size in colour slot `slot` (images
// without a size are left out). Layers use the shade format at shade 255.
struct Images {
    // The set always receives eight images, so an index stays valid for sizes that were left out;
    // such an image simply has no layer.
    explicit Images(const std::map<int, Size>& sizes, int slot = 0) {
        for (int k = 0; k < 8; k++) {
            auto* image = new CImage();
            auto it = sizes.find(k);
            if (it != sizes.end()) {
                auto* layer = new CImageLayer();
                // Four bytes per pixel, all 255. The cast comes first so that the product is
                // computed as size_t and not as int.
                std::vector<uint8_t> pixels(size_t(it->second.w) * it->second.h * 4, 255);
                EXPECT_TRUE(layer->encode(1.0, slot, pixels.data(), it->second.w, it->second.h, 32, 0, 0, 0,
                                          0, 0.0, 2, false));
                image->layers.append(layer);
            }
            set.images.append(image);
        }
    }
    // Tests point a view's imageSet at this member. The view outlives a local Images, so the
    // pointer is set back to nullptr before the test or the loop pass ends.
    CImageSet set;
};

// The corners are images 4 to 7 in the order bottom-left, bottom-right, top-left, top-right, which
// differs from the order of the parameters. Images 0 to 3 are the edges, 2 x 2 each.
Images corners(Size topLeft, Size topRight, Size bottomLeft, Size bottomRight) {
    return Images({{0, {2, 2}},
                   {1, {2, 2}},
                   {2, {2, 2}},
                   {3, {2, 2}},
                   {4, bottomLeft},
                   {5, bottomRight},
                   {6, topLeft},
                   {7, topRight}});
}

class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(errorText(CObject::registerMissingCreators(kControlCreators)), "");
        main = tree.rootView({{"width", "256"}, {"height", "256"}});
        ASSERT_EQ(errorText(main->windowSectorMap()->resize(main, 256, 256)), "");
        // Smaller than the 256 x 256 root: only the root's top-left quarter is painted, so views
        // under test must lie there.
        sector.resize(128, 128);
        clear();
    }
    // The scale is shared by all views, so a test that changes it must not pass it on to the next
    // one.
    void TearDown() override { setLayoutUIScale(0); }
    // Creates the view under the root and lays it out at once, so its area is valid on return.
    // Images are not set yet at that point; a test that adds them has to trigger the rebuild or
    // the area update itself.
    template <class T> T* place(const char* tag, const char* width, const char* height, Attrs more = {}) {
        // The two colour slots are built from "color": "." keeps "Accent" for slot 0 and "_Hover"
        // makes "Accent_Hover" for slot 1. The caller's attributes are set after these.
        std::vector<std::pair<const char*, const char*>> all{{"placement", "overlay"},
                                                             {"width", width},
                                                             {"height", height},
                                                             {"color", "Accent"},
                                                             {"color-slots", ".|_Hover"}};
        for (auto& a : more)
            all.push_back(a);
        CAttrMap map;
        for (auto& a : all)
            map.setText(a.first, CString(a.second));
        T* v = nullptr;
        EXPECT_EQ(errorText(main->createChild(v, CString(tag), CString("v"), false, nullptr, &map)), "");
        EXPECT_EQ(errorText(main->area->layout()), "");
        return v;
    }
    void clear() {
        CColor black;
        gfxtest::setFlatRamps(black, 0, 0, 0);
        sector.fillRect(CPixelRect{0, 0, 128, 128}, black, 255, 1.0);
    }
    // Red, green and blue at a sector point.
    std::vector<int> at(int x, int y) {
        // Pixels are stored blue, green, red, so the order is turned round to match the colour
        // vectors below.
        const uint8_t* p = sector.row(y) + x * 4;
        return {p[2], p[1], p[0]};
    }
    // Each call passes a new frame number, so a second draw prepares the view again. When the view
    // reports nothing to draw, the sector stays as it was.
    void draw(CView* v) {
        if (v->prepareContentOnce(++frame)) v->drawToSector(sector, 0, CPixelRect{0, 0, 128, 128});
    }
    // A draw slot's rectangle relative to the view: x, y, width, height.
    static std::vector<double> slotRect(CView* v, int32_t slot) {
        const CDrawSlot* s = v->drawSlots[slot];
        const CAreaRect& t = v->area->totalRect;
        return {s->slotX - t.x, s->slotY - t.y, s->slotWidth, s->slotHeight};
    }

    ViewTree tree;
    CView* main = nullptr;
    CLinearBitmap sector;
    int32_t frame = 0;
    // The painted values of "Accent" (slot 0) and "Accent_Hover" (slot 1), and the cleared
    // background.
    const std::vector<int> accent{200, 120, 20}, second{250, 170, 60}, black{0, 0, 0};
};

// --- frame ----------------------------------------------------------------------------------------

struct CellCase {
    // One frame 60 high. The expected columns and rows are compared only when the case is
    // drawable.
    const char* what;
    const char* width;
    Size topLeft, topRight, bottomLeft, bottomRight;
    bool drawable;
    // Column widths and row heights, left to right and top to bottom (0: the cells are empty).
    double columns[3], rows[3];
};

TEST_F(Controls, FrameCellsFollowTheCornersAndTheViewsSize) {
    // The wider corner sets a column and the taller one a row: in the second case max(5, 9) = 9
    // left, max(9, 5) = 9 right and 100 - 18 = 82 between. When both columns do not fit, each
    // gives up half the excess: 20 + 20 in 30 is 10 too many, so both become 15. With 1 and 20 in
    // 10 the excess is 11, which leaves 1 - 5.5 = -4.5 and 20 - 5.5 = 14.5; a negative column
    // makes the frame undrawable.
    const CellCase cases[] = {
        {"even corners", "100", {8, 6}, {8, 6}, {8, 6}, {8, 6}, true, {8, 84, 8}, {6, 48, 6}},
        {"the larger corner sets a column",
         "100",
         {5, 6},
         {9, 4},
         {9, 6},
         {5, 8},
         true,
         {9, 82, 9},
         {6, 46, 8}},
        {"corners wider than the view",
         "30",
         {20, 6},
         {20, 6},
         {20, 6},
         {20, 6},
         true,
         {15, 0, 15},
         {6, 48, 6}},
        {"very unequal corners", "10", {1, 6}, {20, 6}, {1, 6}, {20, 6}, false, {0, 0, 14.5}, {6, 48, 6}},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.what);
        Images images = corners(c.topLeft, c.topRight, c.bottomLeft, c.bottomRight);
        auto* f = place<CFrame>(CFrame::kTag, c.width, "60", {{"has-borders", "true"}});
        ASSERT_NE(f, nullptr);
        f->imageSet = &images.set;
        // The image set was swapped in directly after the layout, so the rebuild of the cells has
        // to be requested by hand.
        f->needsRebuild = true;
        EXPECT_EQ(f->prepareContent(1), c.drawable);
        // The flag is cleared even when the result is not drawable, so such a frame is not rebuilt
        // again and again.
        EXPECT_FALSE(f->needsRebuild);
        if (c.drawable) {
            double x = 0;
            for (int col = 0; col < 3; col++) {
                double y = 0;
                for (int row = 0; row < 3; row++) {
                    const int32_t slot = f->cellSlots[CFrame::cellIndex(col, row)];
                    // A cell whose column or row is at most 0.1 is expected at the view's origin
                    // with size 0, not at its running position. With corners wider than the view
                    // this holds for the whole middle column.
                    const bool empty = c.columns[col] <= 0.1 || c.rows[row] <= 0.1;
                    const std::vector<double> want =
                        empty ? std::vector<double>{0, 0, 0, 0}
                              : std::vector<double>{x, y, c.columns[col], c.rows[row]};
                    EXPECT_EQ(slotRect(f, slot), want) << "cell " << col << "," << row;
                    y += c.rows[row];
                }
                x += c.columns[col];
            }
            // Corner images sit at their column's outer edge: flush left, or flush right.
            const int32_t tl = CFrame::cellIndex(0, 0), tr = CFrame::cellIndex(2, 0),
                          br = CFrame::cellIndex(2, 2);
            const CAreaRect& t = f->area->totalRect;
            EXPECT_EQ(f->cellImageX[tl], std::lround(t.x));
            // Measured from the view's right edge and not from the column's start. A 20 wide
            // corner in a view 30 wide starts at 10 although its column starts at 15, so its outer
            // edge is the part that shows.
            EXPECT_EQ(f->cellImageX[tr], std::lround(t.x + f->area->totalRect.width - c.topRight.w));
            EXPECT_EQ(f->cellImageY[br], std::lround(t.y + 60 - c.bottomRight.h));
        }
        f->imageSet = nullptr;
        CObject::destroyTree(f);
    }
}

TEST_F(Controls, FrameWithVeryUnequalCornersPaintsNothingNotEvenItsCentre) {
    // Cells are numbered column x 3 + row, the centre (1, 1) being 4.
    EXPECT_EQ(CFrame::cellIndex(0, 0), 0);
    EXPECT_EQ(CFrame::cellIndex(0, 2), 2);
    EXPECT_EQ(CFrame::cellIndex(1, 1), 4);
    EXPECT_EQ(CFrame::cellIndex(2, 0), 6);
    EXPECT_EQ(CFrame::cellIndex(2, 2), 8);
    // L = 1, R = 20 in a view 10 wide: the left column becomes -4.5, so nothing is drawable.
    Images images = corners({1, 6}, {20, 6}, {1, 6}, {20, 6});
    // At a height of 30 the rows are 6, 18 and 6, all usable; the negative left column alone keeps
    // the frame from painting.
    auto* f = place<CFrame>(CFrame::kTag, "10", "30", {{"has-borders", "true"}});
    f->imageSet = &images.set;
    f->needsRebuild = true;
    draw(f);
    EXPECT_FALSE(f->isDrawable);
    // The nine points cover the corners, the edges and the centre of the 10 x 30 view.
    for (int y : {0, 10, 29})
        for (int x : {0, 5, 9})
            EXPECT_EQ(at(x, y), black) << x << "," << y;
    f->imageSet = nullptr;
}

TEST_F(Controls, FramePaintsItsBordersAroundTheBodyColour) {
    Images images({{0, {4, 4}},
                   {1, {4, 4}},
                   {2, {4, 4}},
                   {3, {4, 4}},
                   {4, {4, 4}},
                   {5, {4, 4}},
                   {6, {4, 4}},
                   {7, {4, 4}}},
                  1);
    // Image 5 gives the body colour: its layer in slot 0 ("Accent"); the other borders use slot 1
    // ("Accent_Hover").
    Images body({{5, {4, 4}}}, 0);
    // A swap and not a copy of the pointer: both sets keep eight images and none belongs to two
    // sets.
    std::swap(images.set.images[5], body.set.images[5]);
    auto* f = place<CFrame>(CFrame::kTag, "40", "30", {{"has-borders", "true"}});
    f->imageSet = &images.set;
    f->needsRebuild = true;
    draw(f);
    // at() takes sector points. The checks below use view points, which are the same only while
    // the view starts at x = 0.
    ASSERT_EQ(f->area->totalRect.x, 0.0);
    EXPECT_EQ(at(1, 1), second) << "top-left corner";
    // With 4 x 4 images the columns are 4, 32 and 4 wide. The first copy of the edge image ends at
    // x = 7, so colour at 20 shows that it is repeated.
    EXPECT_EQ(at(20, 1), second) << "top edge, repeated";
    EXPECT_EQ(at(20, 28), second) << "bottom edge, repeated";
    EXPECT_EQ(at(38, 28), accent) << "bottom-right corner (image 5)";
    EXPECT_EQ(at(1, 15), second) << "left edge, repeated";
    EXPECT_EQ(at(38, 15), second) << "right edge, repeated";
    EXPECT_EQ(at(20, 15), accent) << "centre";
    EXPECT_EQ(at(45, 15), black) << "outside";
    f->imageSet = nullptr;
}

TEST_F(Controls, FrameWithoutBordersIsOneFillOrNothing) {
    Images images({{5, {4, 4}}});
    auto* f = place<CFrame>(CFrame::kTag, "40", "30");
    EXPECT_FALSE(f->hasBorders);
    // Without borders no cells are created; the view is filled as one area, in the colour of image
    // 5.
    EXPECT_EQ(f->cellSlots[0], -1);
    f->imageSet = &images.set;
    draw(f);
    EXPECT_EQ(at(0, 0), accent);
    // The last pixel inside the 40 x 30 view; the next check takes the first column outside it.
    EXPECT_EQ(at(39, 29), accent);
    EXPECT_EQ(at(40, 29), black);
    // No image 5: no body colour, nothing to paint.
    Images none({{0, {4, 4}}});
    f->imageSet = &none.set;
    // Image 5 exists in this set but has no layer, and that is enough to leave the frame without a
    // body colour.
    EXPECT_FALSE(f->prepareContent(2));
    f->imageSet = nullptr;
}

TEST_F(Controls, FrameBordersOpaqueWhileTheFillFollowsTheDrawOpacity) {
    Images images({{0, {4, 4}},
                   {1, {4, 4}},
                   {2, {4, 4}},
                   {3, {4, 4}},
                   {4, {4, 4}},
                   {5, {4, 4}},
                   {6, {4, 4}},
                   {7, {4, 4}}});
    auto* f = place<CFrame>(
        CFrame::kTag, "40", "30",
        {{"has-borders", "true"}, {"is-ignore-color-opacity", "true"}, {"draw-opacity", "0.33"}});
    EXPECT_TRUE(f->isOpaqueBorders);
    f->imageSet = &images.set;
    f->needsRebuild = true;
    draw(f);
    EXPECT_EQ(at(1, 1), accent) << "border at full opacity";
    const std::vector<int> centre = at(20, 15);
    // The fill should be near 200 x 0.33 = 66. The bounds are wide because only the difference
    // from the opaque border matters, not the exact blending.
    EXPECT_GT(centre[0], 40);
    EXPECT_LT(centre[0], 100) << "fill at a third";
    f->imageSet = nullptr;
}

TEST_F(Controls, FixedFrameFollowsTheVisiblePart) {
    Images images = corners({4, 4}, {4, 4}, {4, 4}, {4, 4});
    auto* f = place<CFrame>(CFrame::kTag, "40", "30", {{"has-borders", "true"}, {"is-fixed-frame", "true"}});
    f->imageSet = &images.set;
    // Scrolled: 10 pixels of the left and 5 of the top hidden.
    f->area->clipRect = CAreaRect{f->area->totalRect.x + 10, f->area->totalRect.y + 5, 30, 25};
    f->needsRebuild = true;
    ASSERT_TRUE(f->prepareContent(1));
    // The cells are laid out in the visible 30 x 25 part, which starts at (10, 5). The right
    // column starts at 10 + 30 - 4 = 36 and the bottom row at 5 + 25 - 4 = 26.
    EXPECT_EQ(slotRect(f, f->cellSlots[CFrame::cellIndex(0, 0)]), (std::vector<double>{10, 5, 4, 4}));
    EXPECT_EQ(slotRect(f, f->cellSlots[CFrame::cellIndex(2, 2)]), (std::vector<double>{36, 26, 4, 4}));
    f->imageSet = nullptr;
}

TEST_F(Controls, TinyFrameKeepsItsCellsAndPaintsNothing) {
    Images images = corners({4, 4}, {4, 4}, {4, 4}, {4, 4});
    auto* f = place<CFrame>(CFrame::kTag, "40", "30", {{"has-borders", "true"}});
    f->imageSet = &images.set;
    f->needsRebuild = true;
    ASSERT_TRUE(f->prepareContent(1));
    const std::vector<double> before = slotRect(f, f->cellSlots[CFrame::cellIndex(2, 2)]);
    // Too narrow to draw: prepareContent() must return false and leave the slots of the earlier
    // build alone.
    f->area->totalRect.width = 0.05;
    f->needsRebuild = true;
    EXPECT_FALSE(f->prepareContent(2));
    f->area->totalRect.width = 40;
    // No build runs after the width is restored, and slotRect() uses only the origin of the area,
    // so equal values mean the slots were never touched.
    EXPECT_EQ(slotRect(f, f->cellSlots[CFrame::cellIndex(2, 2)]), before);
    f->imageSet = nullptr;
}

// --- picture --------------------------------------------------------------------------------------

struct AlignCase {
    const char* h;
    const char* v;
    int x, y; // image position relative to the view (60 x 40, image 20 x 10)
};

TEST_F(Controls, PictureAlignsItsImage) {
    Images images({{0, {20, 10}}});
    // Centred is (60 - 20) / 2 = 20 across and (40 - 10) / 2 = 15 down; right and bottom are 60 -
    // 20 = 40 and 40 - 10 = 30. The spellings "centre" and "middle" are not recognised and fall
    // back to left and top.
    const AlignCase cases[] = {
        {"", "", 0, 0},
        {"left", "top", 0, 0},
        {"Left", "Top", 0, 0},
        {"centre", "middle", 0, 0},
        {"center", "center", 20, 15},
        {"right", "bottom", 40, 30},
    };
    for (const AlignCase& c : cases) {
        SCOPED_TRACE(std::string(c.h) + "/" + c.v);
        auto* p =
            place<CPicture>(CPicture::kTag, "60", "40", {{"pic-alignment-h", c.h}, {"pic-alignment-v", c.v}});
        p->imageSet = &images.set;
        // place() laid the view out before it had an image, so the position is computed again by
        // passing in the unchanged area.
        ASSERT_EQ(errorText(p->handleViewAreaUpdate(p->area->totalRect, p->area->clipRect)), "");
        EXPECT_EQ(p->imageX - std::lround(p->area->totalRect.x), c.x);
        EXPECT_EQ(p->imageY - std::lround(p->area->totalRect.y), c.y);
        p->imageSet = nullptr;
        CObject::destroyTree(p);
    }
}

TEST_F(Controls, PictureCropsTilesAndClipsToItsSlot) {
    Images images({{0, {8, 6}}});
    // Must come before place(), because the crop distances are scaled: "LR2" becomes 2 x 1.5 = 3
    // pixels on the left and on the right.
    setLayoutUIScale(1.5);
    auto* p = place<CPicture>(CPicture::kTag, "60", "40", {{"crop", "LR2"}, {"is-tiling-x", "true"}});
    EXPECT_TRUE(p->isCropped);
    // A cropped picture draws into a slot of its own, so the inset does not shrink the content
    // slot.
    EXPECT_NE(p->pictureSlot, p->contentSlot);
    p->imageSet = &images.set;
    ASSERT_EQ(errorText(p->handleViewAreaUpdate(p->area->totalRect, p->area->clipRect)), "");
    const double w = p->area->totalRect.width, h = p->area->totalRect.height;
    EXPECT_EQ(slotRect(p, p->pictureSlot), (std::vector<double>{3, 0, w - 6, h}));
    draw(p);
    const int x0 = int(p->area->totalRect.x), y0 = int(p->area->totalRect.y);
    EXPECT_EQ(at(x0 + 2, y0 + 1), black) << "inside the inset";
    // Column 3 is the first one painted and w - 4 the last, which leaves 3 pixels free on each
    // side.
    EXPECT_EQ(at(x0 + 3, y0 + 1), accent);
    EXPECT_EQ(at(x0 + int(w) - 4, y0 + 1), accent) << "tiled across";
    EXPECT_EQ(at(x0 + int(w) - 3, y0 + 1), black);
    // The image is 6 rows high and tiled only across, so row 7 lies below its single band.
    EXPECT_EQ(at(x0 + 5, y0 + 7), black) << "not tiled downwards";
    p->imageSet = nullptr;
}

TEST_F(Controls, PictureCropTexts) {
    auto* none = place<CPicture>(CPicture::kTag, "60", "40", {{"crop", "0"}});
    EXPECT_FALSE(none->isCropped);
    EXPECT_EQ(none->pictureSlot, none->contentSlot);
    CObject::destroyTree(none);
    auto* absent = place<CPicture>(CPicture::kTag, "60", "40");
    // Leaving "crop" out is not the same as "0": the picture still gets its own slot, with no
    // inset, covering the whole view.
    EXPECT_TRUE(absent->isCropped);
    EXPECT_NE(absent->pictureSlot, absent->contentSlot);
    EXPECT_EQ(slotRect(absent, absent->pictureSlot),
              (std::vector<double>{0, 0, absent->area->totalRect.width, absent->area->totalRect.height}));
    CObject::destroyTree(absent);
    objtest::LogCapture log;
    auto* bad = place<CPicture>(CPicture::kTag, "60", "40", {{"crop", "T3 x"}});
    EXPECT_TRUE(bad->isCropped);
    // The valid part of the text is kept: "T3" takes effect although the "x" after it is refused
    // and logged.
    EXPECT_EQ(bad->cropTop, 3.0);
    EXPECT_FALSE(log.lines.empty()) << "the parser reports the text it refused";
}

TEST_F(Controls, PictureCompactSizeIsItsImagesAtScaleOne) {
    Images images({{0, {30, 12}}});
    setLayoutUIScale(1.5);
    auto* p = place<CPicture>(CPicture::kTag, "60", "40");
    p->imageSet = &images.set;
    ASSERT_EQ(errorText(p->updateCompactSize()), "");
    // The image's pixels divided by the scale: 30 / 1.5 = 20 wide and 12 / 1.5 = 8 high.
    EXPECT_DOUBLE_EQ(p->getAttributeDouble(CString("compact-width")), 20.0);
    EXPECT_DOUBLE_EQ(p->getAttributeDouble(CString("compact-height")), 8.0);
    // A missing image: size 0, and the image keeps its place.
    ASSERT_EQ(errorText(p->handleViewAreaUpdate(p->area->totalRect, p->area->clipRect)), "");
    const int32_t x = p->imageX, y = p->imageY;
    // Image 0 is present but has no layer. The size drops to 0, while the position computed with
    // the real image must survive the next area update.
    Images empty({});
    p->imageSet = &empty.set;
    ASSERT_EQ(errorText(p->updateCompactSize()), "");
    EXPECT_EQ(p->getAttributeDouble(CString("compact-width")), 0.0);
    ASSERT_EQ(errorText(p->handleViewAreaUpdate(p->area->totalRect, p->area->clipRect)), "");
    EXPECT_EQ(p->imageX, x);
    EXPECT_EQ(p->imageY, y);
    p->imageSet = nullptr;
}

// --- gradient and global light ----------------------------------------------------------------------

TEST(GradientRamp, RowAlphasRiseToTheMiddleAndFallBelowIt) {
    // The peak lies at row (rows + 1) / 2 in whole numbers and fractions are cut off. For 4 rows
    // it is row 2, so row 1 gets 255 x 1 / 2 = 127; for 5 rows it is row 3, in steps of 255 / 3 =
    // 85.
    const struct {
        int32_t rows;
        std::vector<uint8_t> alphas;
    } cases[] = {
        {0, {}}, {1, {0}}, {2, {0, 255}}, {4, {0, 127, 255, 127}}, {5, {0, 85, 170, 255, 170}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CGradient::rowAlphas(c.rows), c.alphas) << c.rows << " rows";
    // The tallest strip: full at row 256, back to 0 in its last row.
    const std::vector<uint8_t> tall = CGradient::rowAlphas(512);
    EXPECT_EQ(tall[0], 0);
    EXPECT_EQ(tall[255], 254);
    EXPECT_EQ(tall[256], 255);
    // One row above 0 in the fall would be 255 / 256, which is cut to 0.
    EXPECT_EQ(tall[511], 0);
}

TEST_F(Controls, GradientStripFollowsTheHeightInStepsOfTwoPixels) {
    auto* g = place<CGradient>(
        CGradient::kTag, "40", "100",
        {{"crop", "0"}, {"image-set", ""}, {"is-tiling-x", "true"}, {"is-tiling-y", "true"}});
    ASSERT_NE(g, nullptr);
    // Its own strip, whatever "image-set" names.
    ASSERT_NE(g->ownImageSet, nullptr);
    EXPECT_EQ(g->imageSet, g->ownImageSet);
    EXPECT_EQ(g->builtHeight, 100);
    EXPECT_EQ(g->rampLayer->box.width, CGradient::kStripWidth);
    EXPECT_EQ(g->rampLayer->box.height, 100);
    // The order matters, since each height is compared with the strip built last. 101 and 99 are
    // one pixel from 100 and keep it, 102 rebuilds, 600 is capped at 512 and 511 keeps that, and
    // 509.6 is far enough away to give 510. After 0 the strip must be able to grow again.
    const struct {
        double height;
        int32_t built;
    } steps[] = {{101, 100}, {99, 100}, {102, 102}, {600, 512}, {511, 512}, {509.6, 510}, {0, 0}, {10, 10}};
    for (const auto& s : steps) {
        // A changed copy is passed in, so the view's own area keeps its height of 100.
        CAreaRect total = g->area->totalRect;
        total.height = s.height;
        ASSERT_EQ(errorText(g->handleViewAreaUpdate(total, total)), "");
        EXPECT_EQ(g->builtHeight, s.built) << "height " << s.height;
    }
    EXPECT_EQ(g->rampLayer->box.height, 10);
}

TEST_F(Controls, GradientPaintsItsStripInTheViewsColour) {
    auto* g = place<CGradient>(CGradient::kTag, "40", "5",
                               {{"crop", "0"}, {"is-tiling-x", "true"}, {"is-tiling-y", "true"}});
    ASSERT_NE(g, nullptr);
    // The expected colours below hold only for a strip of exactly five rows.
    ASSERT_EQ(g->builtHeight, 5);
    draw(g);
    const int x0 = int(g->area->totalRect.x), y0 = int(g->area->totalRect.y);
    // Alphas 0, 85, 170, 255, 170 of "Accent" over black, the same in every column.
    const int want[5] = {0, 67, 133, 200, 133};
    for (int row = 0; row < 5; row++)
        for (int x : {0, 31, 32, 39}) {
            EXPECT_NEAR(at(x0 + x, y0 + row)[0], want[row], 2) << "row " << row << " x " << x;
        }
    // Checked in row 3, where the strip is opaque and any paint beyond the 40 columns would show
    // most.
    EXPECT_EQ(at(x0 + 40, y0 + 3), black);
}

// The centre is pos-x times the window's width plus a quarter of the overlay's x: 0.5 x 1000 + 400
// / 4 = 600, and 0.25 x 800 + 40 / 4 = 210. A null posX leaves the attribute out, which counts as
// 0 and gives 0 + 100.
struct LightCase {
    const char* posX;
    double windowWidth;
    double overlayX;
    int centreX; // window x of the light's centre
};

TEST_F(Controls, GlobalLightIsAnchoredToTheWindow) {
    Images images({{0, {100, 60}}});
    const LightCase cases[] = {
        {"0.5", 1000, 400, 600},
        {"0.5", 1000, 0, 500},
        {"0.25", 800, 40, 210},
        {nullptr, 1000, 400, 100},
    };
    for (const LightCase& c : cases) {
        SCOPED_TRACE(std::string(c.posX != nullptr ? c.posX : "absent") + " at " +
                     std::to_string(c.overlayX));
        auto* light = c.posX != nullptr
                          ? place<CGlobalTexture>(CGlobalTexture::kTag, "200", "100",
                                                  {{"crop", "0"}, {"pos-x", c.posX}, {"pos-y", "0.5"}})
                          : place<CGlobalTexture>(CGlobalTexture::kTag, "200", "100",
                                                  {{"crop", "0"}, {"pos-y", "0.5"}});
        ASSERT_NE(light, nullptr);
        light->imageSet = &images.set;
        // The root's area stands for the window. It is set directly, and no layout may run before
        // the light has read it.
        main->area->totalRect.width = c.windowWidth;
        main->area->totalRect.height = 200;
        const CAreaRect total{c.overlayX, 20, 200, 100};
        ASSERT_EQ(errorText(light->handleViewAreaUpdate(total, total)), "");
        // The image is 100 x 60, so adding 50, and 30 below, turns its top-left corner into its
        // centre.
        EXPECT_EQ(light->imageX + 50, c.centreX);
        // Vertically: half the window's height plus a quarter of the overlay's own y.
        EXPECT_EQ(light->imageY + 30, 100 + 5);
        // Put back before the next pass, because place() lays out the new light inside the root's
        // area.
        main->area->totalRect.width = 256;
        main->area->totalRect.height = 256;
        light->imageSet = nullptr;
        CObject::destroyTree(light);
    }
}

} // namespace

} // namespace test_FramePicture
