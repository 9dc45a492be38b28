/*
 * Turns a slot's rectangle into something a sector can be painted from without further geometry.
 * updateClip intersects the rectangle with the visible part of the clip slot, snaps the edges to
 * pixels and cuts the result into one piece per sector; pieceAt then only indexes that array.
 * setRect merely stores numbers, so updateClip has to follow it, and a clip slot has to be updated
 * before the slots it clips.
 */
#include "UI/Views/CDrawSlot.h"

#include <algorithm>
#include <cmath>

#include "Core/CBlockAllocator.h"

namespace mqd {

namespace {

constexpr double kTiny = 0.00001;
// Pixel edges are kept within this range (a window is at most 16384 pixels wide), so that a
// rectangle far outside the window cannot ask for millions of pieces.
constexpr double kEdgeLimit = 1 << 15;

// Mirrors the negative side, so 2.5 gives 3 and -2.5 gives -3; a plain floor(v + 0.5) would give
// -2.
double roundAway(double v) {
    return v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
}

// To a tenth of a pixel first, then to a whole pixel, halves away from zero both times.
int32_t pixelEdge(double v) {
    // Only not-a-number differs from itself; it has no meaningful conversion to an integer, so it
    // becomes 0.
    if (!(v == v)) return 0;
    // The two steps can differ from a single rounding: 2.46 becomes 2.5 and then 3, where rounding
    // at once would give 2.
    const double r = roundAway(roundAway(10.0 * v) * 0.1);
    return int32_t(std::clamp(r, -kEdgeLimit, kEdgeLimit));
}

int32_t sectorOf(int32_t v) {
    return v < 1 ? 0 : v >> 7;
}

} // namespace

void* CDrawSlot::operator new(std::size_t size) {
    return CBlockAllocator::allocate(size);
}

void CDrawSlot::operator delete(void* block) noexcept {
    CBlockAllocator::free(block);
}

void CDrawSlot::updateClip() {
    visibleX = slotX;
    visibleY = slotY;
    visibleWidth = slotWidth;
    visibleHeight = slotHeight;
    // Cleared first, so that each early return below leaves the slot marked as having nothing
    // visible.
    sectorColumns = 0;
    // Not-a-number sizes fail these tests too.
    if (!(slotWidth >= kTiny) || !(slotHeight >= kTiny)) return;
    if (clipSlot != nullptr) {
        if (!(clipSlot->visibleWidth >= kTiny) || !(clipSlot->visibleHeight >= kTiny) ||
            clipSlot->sectorColumns == 0) {
            visibleX = visibleY = visibleWidth = visibleHeight = 0.0;
            return;
        }
        const double l = clipSlot->visibleX, t = clipSlot->visibleY;
        const double r = l + clipSlot->visibleWidth, b = t + clipSlot->visibleHeight;
        // Both edges are pulled into the clip rectangle, so a slot wholly outside it ends with two
        // equal edges and a size of 0, never a negative one.
        const double left = std::min(r, std::max(l, slotX));
        const double top = std::min(b, std::max(t, slotY));
        const double right = std::min(r, std::max(l, slotX + slotWidth));
        const double bottom = std::min(b, std::max(t, slotY + slotHeight));
        visibleX = left;
        visibleY = top;
        visibleWidth = right - left;
        visibleHeight = bottom - top;
        if (!(visibleWidth >= kTiny) || !(visibleHeight >= kTiny)) return;
    }
    // The edges are rounded, not the sizes, so two slots that share an edge also share the snapped
    // pixel edge.
    const int32_t x0 = pixelEdge(visibleX), y0 = pixelEdge(visibleY);
    const int32_t x1 = pixelEdge(visibleX + visibleWidth), y1 = pixelEdge(visibleY + visibleHeight);
    firstSectorColumn = sectorOf(x0);
    firstSectorRow = sectorOf(y0);
    // The right edge is exclusive but still counted: edges 100 and 128 give columns 0 and 1, the
    // second with a piece of width 0.
    const int32_t columns = sectorOf(x1) - firstSectorColumn + 1;
    const int32_t rows = sectorOf(y1) - firstSectorRow + 1;
    pieces.resize(columns * rows);
    for (int32_t r = 0; r < rows; r++) {
        for (int32_t c = 0; c < columns; c++) {
            const int32_t ox = (firstSectorColumn + c) * kSectorSide;
            const int32_t oy = (firstSectorRow + r) * kSectorSide;
            CPixelRect& piece = pieces[r * columns + c];
            if (x0 == x1 || y0 == y1) {
                piece = CPixelRect{x0 - ox, y0 - oy, x1 - x0, y1 - y0};
                continue;
            }
            // Cutting edges 100 and 300 gives the pieces 100 to 128, 0 to 128 and 0 to 44 in
            // columns 0, 1 and 2.
            const int32_t cx0 = std::clamp(x0, ox, ox + kSectorSide);
            const int32_t cy0 = std::clamp(y0, oy, oy + kSectorSide);
            const int32_t cx1 = std::clamp(x1, ox, ox + kSectorSide);
            const int32_t cy1 = std::clamp(y1, oy, oy + kSectorSide);
            piece = CPixelRect{cx0 - ox, cy0 - oy, cx1 - cx0, cy1 - cy0};
        }
    }
    sectorRows = rows;
    sectorColumns = columns;
}

const CPixelRect* CDrawSlot::pieceAt(int32_t column, int32_t row) const {
    if (sectorColumns == 0) return nullptr;
    if (column < firstSectorColumn || row < firstSectorRow || column >= firstSectorColumn + sectorColumns ||
        row >= firstSectorRow + sectorRows)
        return nullptr;
    return pieces.ptrAt((row - firstSectorRow) * sectorColumns + (column - firstSectorColumn));
}

} // namespace mqd
