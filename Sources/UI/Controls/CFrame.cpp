/*
 * Paints a coloured body, optionally surrounded by a border of eight images laid out in a grid of
 * three by three cells. A new area or image set merely marks the layout as outdated;
 * prepareContent then computes the cell rectangles and image positions, and paint uses these
 * stored results. With borders, paint therefore depends on prepareContent having run after the
 * last change. Without them the grid is skipped and the body fills the content slot.
 */
#include "UI/Controls/CFrame.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Gfx/CColor.h"
#include "Gfx/CImage.h"
#include "UI/Layout/CViewArea.h"

namespace mqd {

namespace {

constexpr double kMinimumSize = 0.1;
// Image numbers of the cells, indexed [column][row]; the centre has none.
constexpr int32_t kCellImages[3][3] = {{6, 1, 4}, {3, -1, 0}, {7, 2, 5}};

} // namespace

CObject* CFrame::create(CObjectClassRecord* record) {
    auto* v = new CFrame();
    v->setClassRecord(record);
    return v;
}

// Returns -1 for the centre and for positions outside the grid, so a caller can skip negative
// results. Column comes first: cellImage(2, 0) is the top right corner, image 7.
int32_t CFrame::cellImage(int32_t column, int32_t row) {
    if (column < 0 || column > 2 || row < 0 || row > 2) return -1;
    return kCellImages[column][row];
}

CError* CFrame::init() {
    if (CError* e = CView::init()) return MQD_ANNOTATE(e, fullName());
    hasBorders = getAttributeBool(CString("has-borders"));
    isFixedFrame = getAttributeBool(CString("is-fixed-frame"));
    isOpaqueBorders = getAttributeBool(CString("is-ignore-color-opacity"));
    if (hasBorders)
        for (int32_t& slot : cellSlots)
            slot = addDrawSlot();
    return nullptr;
}

// Sets a flag instead of computing, so several changes before the next prepareContent cost a
// single rebuild.
CError* CFrame::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CView::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    needsRebuild = true;
    return nullptr;
}

CError* CFrame::attrImageSet(CAttrValue& value) {
    if (CError* e = CView::attrImageSet(value)) return MQD_ANNOTATE(e, fullName());
    needsRebuild = true;
    return nullptr;
}

CError* CFrame::attrImageSetRange(CAttrValue& value) {
    if (CError* e = CView::attrImageSetRange(value)) return MQD_ANNOTATE(e, fullName());
    needsRebuild = true;
    return nullptr;
}

bool CFrame::bodyColor(const CColor*& color, int32_t& shade) {
    getImageColor(5, true, color, shade);
    return color != nullptr;
}

// Reports whether there is something to paint. The cells must be rebuilt before the images are
// aligned, because alignment reads the new slot rectangles.
bool CFrame::prepareContent(int32_t) {
    const CColor* color = nullptr;
    int32_t shade = 0;
    const bool hasBody = bodyColor(color, shade);
    if (!hasBorders) return hasBody;
    if (needsRebuild) {
        needsRebuild = false;
        rebuildCells();
        alignCellImages();
    }
    return isDrawable;
}

void CFrame::rebuildCells() {
    // Reset first, so that each early return below leaves the frame unpainted instead of showing
    // an old layout.
    isDrawable = false;
    if (area == nullptr || cellSlots[0] < 0) return;
    const CAreaRect& total = area->totalRect;
    const CAreaRect& layout = isFixedFrame ? area->clipRect : total;
    const double W = layout.width, H = layout.height;
    // Written as negated comparisons so that a NaN size is rejected too.
    if (!(W >= kMinimumSize) || !(H >= kMinimumSize)) return;
    double w6 = 0, h6 = 0, w7 = 0, h7 = 0, w4 = 0, h4 = 0, w5 = 0, h5 = 0;
    getImageSize(6, true, w6, h6);
    getImageSize(7, true, w7, h7);
    getImageSize(4, true, w4, h4);
    getImageSize(5, true, w5, h5);
    // Each side is as thick as the larger of its two corner images; the edge images are not
    // measured.
    double L = std::max(w6, w4), R = std::max(w7, w5), T = std::max(h6, h7), B = std::max(h4, h5);
    // Corners that do not fit side by side lose half of the overlap each: 30 and 20 in a width of
    // 40 become 25 and 15, which leaves no middle column.
    if (L + R > W) {
        const double excess = (L + R - W) * 0.5;
        L -= excess;
        R -= excess;
    }
    if (T + B > H) {
        const double excess = (T + B - H) * 0.5;
        T -= excess;
        B -= excess;
    }
    const double widths[3] = {L, W - L - R, R}, heights[3] = {T, H - T - B, B};
    const double xs[3] = {0.0, L, W - R}, ys[3] = {0.0, T, H - B};
    for (int32_t c = 0; c < 3; c++)
        for (int32_t r = 0; r < 3; r++) {
            double x = 0, y = 0, w = 0, h = 0;
            // A cell that is too small gets an empty rectangle, which replaces the one from an
            // earlier layout. The top left cell alone decides whether the frame is drawable.
            if (widths[c] > kMinimumSize && heights[r] > kMinimumSize) {
                x = xs[c];
                y = ys[r];
                w = widths[c];
                h = heights[r];
                if (c == 0 && r == 0) isDrawable = true;
            }
            // Cell positions start at the layout rectangle but slots are placed relative to the
            // total one. With total.x at 10 and layout.x at 25, cells move right by 15.
            if (isFixedFrame && w > 0) {
                x += layout.x - total.x;
                y += layout.y - total.y;
            }
            setDrawSlotRect(cellSlots[cellIndex(c, r)], x, y, w, h);
        }
}

// The last column and row are aligned with 1, the others with -1. The results are stored per cell
// for paint.
void CFrame::alignCellImages() {
    if (cellSlots[0] < 0) return;
    for (int32_t c = 0; c < 3; c++)
        for (int32_t r = 0; r < 3; r++) {
            const int32_t image = cellImage(c, r);
            if (image < 0) continue;
            const int32_t i = cellIndex(c, r);
            getAlignedImageCoords(image, true, c == 2 ? 1 : -1, r == 2 ? 1 : -1, cellSlots[i], cellImageX[i],
                                  cellImageY[i]);
        }
}

void CFrame::paint() {
    const CColor* color = nullptr;
    int32_t shade = 0;
    const bool hasBody = bodyColor(color, shade);
    if (!hasBorders) {
        if (hasBody) fillDrawSlot(contentSlot, *color, shade);
        return;
    }
    if (!isDrawable) return;
    if (hasBody) fillDrawSlot(cellSlots[cellIndex(1, 1)], *color, shade);
    // Corners once; the top and bottom edges repeat sideways, the left and right edges downwards.
    static const int32_t kOrder[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 2}};
    for (const auto& cell : kOrder) {
        const int32_t c = cell[0], r = cell[1], i = cellIndex(c, r);
        drawImage(cellImage(c, r), true, cellImageX[i], cellImageY[i], cellSlots[i], 1.0, c == 1, r == 1,
                  isOpaqueBorders);
    }
}

} // namespace mqd
