// CDrawSlot: a rectangle a view paints into, with its visible part cut along the window's
// 128 x 128 sector grid.
//
// Slot 0 of a view is the visible part of the view's area and clips every later slot of the view;
// slot 1 is the whole area; controls add their own regions from index 2 on. Each change of a
// slot's rectangle recomputes, once, the visible rectangle snapped to whole pixels and one piece
// per sector it touches (in that sector's own coordinates, 0..128), so painting a sector only
// looks a piece up. Pieces are stored row after row: the piece of column c and row r is at
// (r - firstSectorRow) * sectorColumns + (c - firstSectorColumn). sectorColumns 0 means that
// nothing of the slot is visible.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Gfx/CPixelRect.h"

namespace mqd {

class CDrawSlot {
public:
    static constexpr int32_t kSectorSide = 128;

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    // Recomputes the visible rectangle, the sector range and the pieces from the slot's rectangle
    // and its clip slot.
    void updateClip();
    // The piece of the sector (column, row), or null when the slot does not reach it.
    const CPixelRect* pieceAt(int32_t column, int32_t row) const;
    void setRect(double x, double y, double width, double height) {
        slotX = x;
        slotY = y;
        slotWidth = width;
        slotHeight = height;
    }

    CDrawSlot* clipSlot = nullptr;
    double visibleX = 0.0;
    double visibleY = 0.0;
    double visibleWidth = 0.0;
    double visibleHeight = 0.0;
    int32_t sectorColumns = 0;
    int32_t sectorRows = 0;
    int32_t firstSectorColumn = 0;
    int32_t firstSectorRow = 0;
    CArray<CPixelRect, 2> pieces;
    double slotX = 0.0;
    double slotY = 0.0;
    double slotWidth = 0.0;
    double slotHeight = 0.0;
};

} // namespace mqd
