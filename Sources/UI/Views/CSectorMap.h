// The grid of 128 x 128 pixel sectors of one editor window: per sector the tile the window shows,
// a cached background, a dirty rectangle and the views that overlap it, by z-index. Views report
// their area changes, redraw requests and removal; the window renderer sizes the map, redraws the
// sectors of the dirty list each frame, copies the tiles to the window and asks the map which view
// lies under the pointer. Used on the editor's user-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CSortedMap.h"
#include "UI/Layout/CAreaRect.h"
#include "UI/Layout/CViewBasePlacement.h"
#include "Gfx/CLinearBitmap.h"
#include "Gfx/CLinearBitmapDC.h"

namespace mqd {

class CError;
class CString;

// What the sector map reads of a view. The view base implements it.
class CSectorView {
public:
    virtual ~CSectorView() = default;
    virtual int32_t sectorZIndex() const = 0;
    // Whether the view's area is visible, and its whole rectangle.
    virtual bool sectorAreaVisible() const = 0;
    virtual CAreaRect sectorAreaRect() const = 0;
    virtual bool sectorIsDynamic() const = 0;
    virtual bool sectorIsDecorative() const = 0;
    virtual const CString& sectorHint() const = 0;
    virtual CSectorView* sectorParent() const = 0;
    // The view that hit tests of this view are redirected to, resolved now; null when the view
    // has no redirect or it does not resolve.
    virtual CSectorView* sectorRedirect() = 0;
    // The child views attached to the view tree, in child order.
    virtual int32_t sectorChildCount() const = 0;
    virtual CSectorView* sectorChild(int32_t index) const = 0;
};

// One grid cell.
struct CSector {
    using ViewList = CArray<CSectorView*, 4>;

    CLinearBitmapDC tile;
    CAreaRect dirty;
    // The part of the tile (tile pixels) its last redraw changed: the window is told only of it.
    CPixelRect redrawn;
    bool backgroundValid = false;
    CLinearBitmap background;
    CSortedMap<int32_t, ViewList> layers;
    ViewList drawList;
};

// Columns and rows of a rectangle, inclusive; empty when last < first.
struct CSectorRange {
    int32_t firstColumn = 0;
    int32_t lastColumn = -1;
    int32_t firstRow = 0;
    int32_t lastRow = -1;

    bool isEmpty() const { return lastColumn < firstColumn || lastRow < firstRow; }
    bool contains(int32_t column, int32_t row) const {
        return column >= firstColumn && column <= lastColumn && row >= firstRow && row <= lastRow;
    }
    bool operator==(const CSectorRange&) const = default;
};

class CSectorMap : public CPlacementSectorMap {
public:
    static constexpr int32_t kSectorSide = 128;
    static constexpr int32_t kSectorShift = 7;
    // Longest window side the map accepts, in pixels.
    static constexpr int32_t kMaxSide = 16384;

    CSectorMap() = default;
    ~CSectorMap() override;
    CSectorMap(const CSectorMap&) = delete;
    CSectorMap& operator=(const CSectorMap&) = delete;

    // Sizes the grid for a window of that size: (round(side) >> 7) + 1 cells per side. The new
    // grid is built completely (reusing the inner cells of the old one, filled from the root view)
    // before it replaces the old one; when a cell cannot be built the old grid stays and the error
    // is returned. Sides above 16384 pixels are refused.
    CError* resize(CSectorView* root, double width, double height);

    CSectorRange getSectorRange(const CAreaRect& rect) const;
    // Marks the sectors of the rectangle for a whole redraw.
    void invalidateRect(const CAreaRect& rect) override;
    // Marks the sectors of the rectangle for a redraw of the view's part.
    void invalidateView(const CAreaRect& rect, CSectorView* view);
    // Moves the view from the sectors of its old rectangle to those of its new one.
    void updateView(CSectorView* view, const CAreaRect& oldRect, const CAreaRect& newRect);
    // Takes the view out of the sectors of its rectangle.
    void removeView(CSectorView* view, const CAreaRect& rect);
    // Takes the view out of every sector that still lists it (a view about to be destroyed).
    void forgetView(CSectorView* view);
    // Whether the view belongs to the sector's background: static, listed, visible, and with no
    // visible dynamic view before it in the sector's layers.
    bool containsView(int32_t sectorIndex, CSectorView* view) const;
    // The topmost view under the point, or null (see the hint rules in the source).
    CSectorView* getViewAt(double x, double y, bool hintMode) const;
    // Lists the view and its descendants in the cell's layers where their areas cover it.
    void fillSector(int32_t column, int32_t row, CSectorView* view);

    int32_t columns() const { return m_columns; }
    int32_t rows() const { return m_rows; }
    int32_t sectorCount() const { return m_sectors.count(); }
    CSector* sector(int32_t index) const { return m_sectors.valueAt(index, nullptr); }
    CSector* sectorAt(int32_t column, int32_t row) const;
    bool isResizing() const { return m_resizing; }
    // Sector indices in the order of their first invalidation since the renderer last took them.
    CArray<int32_t, 16>& dirtyList() { return m_dirty; }
    // The sectors the renderer redrew in a frame (the renderer fills and empties it).
    CArray<int32_t, 16>& updatedSectors() { return m_updated; }

private:
    void mark(int32_t index);
    static void grow(CAreaRect& dirty, const CAreaRect& rect);
    static void fillInto(CSector* sector, int32_t column, int32_t row, CSectorView* view, int32_t columns,
                         int32_t rows);
    static CSectorRange rangeOf(const CAreaRect& rect, int32_t columns, int32_t rows);
    // A background member is redrawn whole, any other view by its rectangle; the sector is marked.
    void touch(int32_t index, CSectorView* view, const CAreaRect& rect);

    CArray<int32_t, 16> m_updated;
    bool m_resizing = false;
    int32_t m_columns = 0;
    int32_t m_rows = 0;
    CArray<CSector*, 4, true> m_sectors;
    CArray<int32_t, 16> m_dirty;
};

} // namespace mqd
