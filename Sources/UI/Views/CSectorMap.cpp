/*
 * Maps window areas to grid cells and keeps, for each cell, which views lie there and what has to
 * be redrawn. Changes reach the cells through rangeOf, which turns a rectangle into a range of
 * columns and rows; the affected cells get a larger dirty rectangle or lose their cached
 * background, and their indices enter the dirty list. The order inside the layers is the stacking
 * order, which both the background test and the hit test rely on. Cell indices are column + row *
 * columns, so they are valid only for the current grid.
 */
#include "UI/Views/CSectorMap.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CString.h"

namespace mqd {

namespace {

// round(value) half away from zero, taken into 0 .. 2^30 first (negative and not a number: 0);
// every caller caps the result far below that.
int32_t roundedCoordinate(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 1073741824.0) return 1073741824;
    return int32_t(roundNearest(value));
}

} // namespace

CSectorMap::~CSectorMap() {
    m_sectors.clear();
}

CSector* CSectorMap::sectorAt(int32_t column, int32_t row) const {
    // The column needs its own test: in a grid 4 columns wide, column 4 of row 0 would otherwise
    // give index 4, which is column 0 of row 1.
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows) return nullptr;
    return sector(column + row * m_columns);
}

CSectorRange CSectorMap::rangeOf(const CAreaRect& rect, int32_t columns, int32_t rows) {
    // The default range has its last cell before its first, so the callers' loops do nothing for a
    // rejected rectangle.
    CSectorRange r;
    if (rect.isEmpty() || std::isnan(rect.width) || std::isnan(rect.height) || columns <= 0 || rows <= 0 ||
        !std::isfinite(rect.x) || !std::isfinite(rect.y))
        return r;
    auto cell = [](double v, int32_t count) {
        const int32_t index = roundedCoordinate(v) >> kSectorShift;
        // Anything beyond the grid falls into the last cell, as anything left of or above the
        // window falls into cell 0. Views outside the window therefore stay listed somewhere.
        return index < count - 1 ? index : count - 1;
    };
    r.firstColumn = cell(rect.x, columns);
    // Uses the last pixel covered, not the exclusive edge: x 100 with width 28 ends at 127 in
    // column 0, and width 29 ends at 128 in column 1.
    r.lastColumn = cell(rect.x - 1.0 + rect.width, columns);
    r.firstRow = cell(rect.y, rows);
    r.lastRow = cell(rect.y - 1.0 + rect.height, rows);
    return r;
}

CSectorRange CSectorMap::getSectorRange(const CAreaRect& rect) const {
    return rangeOf(rect, m_columns, m_rows);
}

void CSectorMap::mark(int32_t index) {
    // Each index is listed once, however many changes hit the sector before it is redrawn.
    if (m_dirty.indexOf(index) < 0) m_dirty.append(index);
}

void CSectorMap::grow(CAreaRect& dirty, const CAreaRect& rect) {
    if (dirty.isEmpty()) {
        dirty = rect;
        return;
    }
    // An empty rectangle still has a position, which would stretch the union towards it for
    // nothing.
    if (rect.isEmpty() || std::isnan(rect.width) || std::isnan(rect.height)) return;
    // The result is the bounding box of both: 10 to 20 joined with 50 to 60 gives 10 to 60,
    // including the gap.
    const double x0 = std::fmin(dirty.x, rect.x), y0 = std::fmin(dirty.y, rect.y);
    const double x1 = std::fmax(dirty.x + dirty.width, rect.x + rect.width);
    const double y1 = std::fmax(dirty.y + dirty.height, rect.y + rect.height);
    dirty = CAreaRect{x0, y0, x1 - x0, y1 - y0};
}

CError* CSectorMap::resize(CSectorView* root, double width, double height) {
    if (width > kMaxSide || height > kMaxSide)
        return MQD_ERROR(
            CString::emptyString, "@mqdstr_CSectorMap_resize_TooLarge Window size %1 x %2 is too large.",
            CString::fromInt(roundedCoordinate(width)), CString::fromInt(roundedCoordinate(height)));
    // A width of 1000 gives 7 + 1 = 8 columns; 1024 gives 9, the last one starting exactly at the
    // window's edge.
    const int32_t columns = (roundedCoordinate(width) >> kSectorShift) + 1;
    const int32_t rows = (roundedCoordinate(height) >> kSectorShift) + 1;
    // Many size changes stay within the same grid; then no cell, list or background is touched.
    if (columns == m_columns && rows == m_rows) return nullptr;

    m_resizing = true;
    // Inner cells keep their meaning across the resize and are reused. The last column and row of
    // either grid also hold the views that reach beyond the window, so they are built anew.
    const int32_t oldColumns = m_columns, oldRows = m_rows;
    auto reusable = [=](int32_t c, int32_t r) {
        // Growing from 4 to 6 columns reuses columns 0 to 2 and builds 3 to 5, since column 3 was
        // the old last one. The same holds for rows, and a cell must pass in both directions.
        return c < oldColumns - 1 && r < oldRows - 1 && c < columns - 1 && r < rows - 1;
    };
    CArray<CSector*, 4, true> fresh;
    fresh.resizeWithNulls(columns * rows);
    for (int32_t r = 0; r < rows; r++) {
        for (int32_t c = 0; c < columns; c++) {
            // The place stays null until the old cell is moved in below; moving it now would
            // damage the old grid if a later cell failed.
            if (reusable(c, r)) continue;
            auto* sector = new CSector();
            fresh[c + r * columns] = sector;
            CError* e = sector->tile.resize(kSectorSide, kSectorSide);
            if (e == nullptr) e = sector->background.resize(kSectorSide, kSectorSide);
            if (e == nullptr && sector->background.pixels() == nullptr)
                e = MQD_ERROR(CString::emptyString,
                              "@mqdstr_CSectorMap_resize_Background Unable to create a sector background.");
            if (e != nullptr) {
                // The old grid stays as it was; the cells built so far go with `fresh`.
                m_resizing = false;
                return MQD_ANNOTATE(e, CString::emptyString);
            }
            // The new grid's size is passed along because the members still describe the old grid.
            if (root != nullptr) fillInto(sector, c, r, root, columns, rows);
        }
    }

    // Nothing can fail from here on: move the reused cells over and swap the grids.
    CArray<int32_t, 16> dirty;
    for (int32_t index : m_dirty) {
        // Before the first resize there are no columns to divide by.
        if (oldColumns <= 0) break;
        const int32_t c = index % oldColumns, r = index / oldColumns;
        // An index depends on the grid width: 9 in a grid of 4 columns is column 1, row 2, which
        // becomes 13 in a grid of 6.
        if (reusable(c, r)) dirty.append(c + r * columns);
    }
    for (int32_t r = 0; r < rows; r++)
        for (int32_t c = 0; c < columns; c++)
            if (reusable(c, r)) {
                fresh[c + r * columns] = m_sectors[c + r * oldColumns];
                // The new array owns the cell now; a pointer left here would have the cell deleted
                // when the old array is replaced.
                m_sectors[c + r * oldColumns] = nullptr;
            }
    m_sectors = std::move(fresh); // deletes the cells that were not reused
    m_columns = columns;
    m_rows = rows;
    m_dirty = dirty;
    // These indices belong to the old grid and would name other cells now.
    m_updated.clear();
    for (int32_t index = 0; index < m_sectors.count(); index++) {
        // Backgrounds are dropped in all cells, but only new cells are marked here; a reused cell
        // is in the dirty list only if it was there before.
        m_sectors[index]->backgroundValid = false;
        if (!reusable(index % columns, index / columns)) mark(index);
    }
    m_resizing = false;
    return nullptr;
}

void CSectorMap::fillInto(CSector* sector, int32_t column, int32_t row, CSectorView* view, int32_t columns,
                          int32_t rows) {
    // A parent is listed before its children, so children of the same z-index lie above it. The
    // children are visited even when the parent misses the cell, because their areas may reach
    // further.
    if (rangeOf(view->sectorAreaRect(), columns, rows).contains(column, row))
        sector->layers.findOrInsert(view->sectorZIndex())->value.append(view);
    for (int32_t i = 0; i < view->sectorChildCount(); i++)
        if (CSectorView* child = view->sectorChild(i)) fillInto(sector, column, row, child, columns, rows);
}

void CSectorMap::fillSector(int32_t column, int32_t row, CSectorView* view) {
    CSector* s = sectorAt(column, row);
    // Views are appended without a search for earlier entries, so the cell should not list them
    // yet.
    if (s != nullptr && view != nullptr) fillInto(s, column, row, view, m_columns, m_rows);
}

void CSectorMap::invalidateRect(const CAreaRect& rect) {
    const CSectorRange r = getSectorRange(rect);
    for (int32_t row = r.firstRow; row <= r.lastRow; row++)
        for (int32_t c = r.firstColumn; c <= r.lastColumn; c++) {
            const int32_t index = c + row * m_columns;
            // The invalid background stands for the whole sector, so the dirty rectangle is left
            // as it is.
            m_sectors[index]->backgroundValid = false;
            mark(index);
        }
}

void CSectorMap::invalidateView(const CAreaRect& rect, CSectorView* view) {
    const CSectorRange r = getSectorRange(rect);
    for (int32_t row = r.firstRow; row <= r.lastRow; row++)
        for (int32_t c = r.firstColumn; c <= r.lastColumn; c++) {
            const int32_t index = c + row * m_columns;
            if (containsView(index, view)) m_sectors[index]->backgroundValid = false;
            // The rectangle is stored uncut, in window coordinates, so the same one goes to each
            // sector it touches.
            grow(m_sectors[index]->dirty, rect);
            mark(index);
        }
}

void CSectorMap::touch(int32_t index, CSectorView* view, const CAreaRect& rect) {
    if (containsView(index, view))
        m_sectors[index]->backgroundValid = false;
    else
        grow(m_sectors[index]->dirty, rect);
    mark(index);
}

// Works in three passes: mark the sectors of the old rectangle, list the view where it newly
// arrives, then remove it where it has left. Sectors reached only by the new rectangle are listed
// but not marked here.
void CSectorMap::updateView(CSectorView* view, const CAreaRect& oldRect, const CAreaRect& newRect) {
    if (view == nullptr) return;
    const CSectorRange before = getSectorRange(oldRect);
    const CSectorRange after = getSectorRange(newRect);
    for (int32_t row = before.firstRow; row <= before.lastRow; row++)
        for (int32_t c = before.firstColumn; c <= before.lastColumn; c++) {
            const int32_t index = c + row * m_columns;
            grow(m_sectors[index]->dirty, oldRect);
            mark(index);
        }
    // A move inside the same sectors needs no change to the lists.
    if (before == after) return;
    // The view is looked up under its present z-index only, so that must still be the one it was
    // listed under.
    const int32_t z = view->sectorZIndex();
    for (int32_t row = after.firstRow; row <= after.lastRow; row++)
        for (int32_t c = after.firstColumn; c <= after.lastColumn; c++) {
            // Sectors in both ranges keep the view's place in the list and so its stacking order;
            // in a new sector it goes to the end, on top of its layer.
            if (before.contains(c, row)) continue;
            CSector::ViewList& layer = m_sectors[c + row * m_columns]->layers.findOrInsert(z)->value;
            if (layer.indexOf(view) < 0) layer.append(view);
        }
    for (int32_t row = before.firstRow; row <= before.lastRow; row++)
        for (int32_t c = before.firstColumn; c <= before.lastColumn; c++) {
            if (after.contains(c, row)) continue;
            const int32_t index = c + row * m_columns;
            auto* layer = m_sectors[index]->layers.find(z);
            if (layer == nullptr) continue;
            // Has to come before the removal: containsView searches the lists, and once the view
            // is gone it would answer false, leaving a cached background that still shows the
            // view.
            touch(index, view, oldRect);
            layer->value.removeAt(layer->value.indexOf(view));
        }
}

void CSectorMap::removeView(CSectorView* view, const CAreaRect& rect) {
    if (view == nullptr) return;
    // The rectangle must be the one the view was last listed with; sectors outside it are not
    // searched.
    const CSectorRange r = getSectorRange(rect);
    const int32_t z = view->sectorZIndex();
    for (int32_t row = r.firstRow; row <= r.lastRow; row++)
        for (int32_t c = r.firstColumn; c <= r.lastColumn; c++) {
            const int32_t index = c + row * m_columns;
            auto* layer = m_sectors[index]->layers.find(z);
            if (layer == nullptr) continue;
            // As in updateView, the background test needs the view to be listed still.
            touch(index, view, rect);
            layer->value.removeAt(layer->value.indexOf(view));
        }
}

void CSectorMap::forgetView(CSectorView* view) {
    if (view == nullptr) return;
    // Searches each sector and layer and only compares the pointer. It calls nothing on the view,
    // so neither its rectangle nor its z-index has to be right any more.
    for (int32_t index = 0; index < m_sectors.count(); index++) {
        CSector* s = m_sectors[index];
        for (auto layer = s->layers.first(); layer; ++layer) {
            const int32_t at = layer.value().indexOf(view);
            if (at < 0) continue;
            layer.value().removeAt(at);
            s->backgroundValid = false;
            mark(index);
        }
        // The draw list holds plain pointers too, and one left there would outlive the view.
        const int32_t drawn = s->drawList.indexOf(view);
        if (drawn >= 0) s->drawList.removeAt(drawn);
    }
}

bool CSectorMap::containsView(int32_t sectorIndex, CSectorView* view) const {
    const CSector* s = sector(sectorIndex);
    if (s == nullptr || view == nullptr || view->sectorIsDynamic()) return false;
    // Walks from the bottom up. With static A, visible dynamic B and static C in that order, A
    // belongs to the background but C does not, since it must be painted over B.
    for (auto layer = s->layers.first(); layer; ++layer)
        for (CSectorView* listed : layer.value()) {
            if (listed == view) return view->sectorAreaVisible();
            if (listed->sectorIsDynamic() && listed->sectorAreaVisible()) return false;
        }
    return false;
}

// Layers from the highest z-index down, each from its last view to its first. Hidden views are
// passed over, and decorative ones unless hints are asked for and the view has one. The first view
// whose rectangle holds the point is hit; with hints, the hit becomes the nearest view up the
// parent chain (the hit itself included) that has a hint. A view with a redirect gives its target.
CSectorView* CSectorMap::getViewAt(double x, double y, bool hintMode) const {
    // Coordinates above -0.5 still round to pixel 0. Lower ones are refused here, because the
    // rounding would turn them into 0 as well and hit the first sector.
    if (!std::isfinite(x) || !std::isfinite(y) || x <= -0.5 || y <= -0.5) return nullptr;
    const int32_t px = roundedCoordinate(x), py = roundedCoordinate(y);
    const CSector* s = sectorAt(px >> kSectorShift, py >> kSectorShift);
    if (s == nullptr) return nullptr;
    for (auto layer = s->layers.last(); layer; --layer) {
        const CSector::ViewList& views = layer.value();
        for (int32_t i = views.count() - 1; i >= 0; i--) {
            CSectorView* view = views[i];
            if (!view->sectorAreaVisible()) continue;
            if (view->sectorIsDecorative() && !(hintMode && !view->sectorHint().isEmpty())) continue;
            const CAreaRect r = view->sectorAreaRect();
            // The right and bottom edges are exclusive, so a point on the border of two adjoining
            // views belongs to one of them only.
            if (!(r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height)) continue;
            if (hintMode) {
                while (view != nullptr && view->sectorHint().isEmpty())
                    view = view->sectorParent();
                // A hit without a hint anywhere up its chain ends the search; views beneath it are
                // not tried.
                if (view == nullptr) return nullptr;
            }
            // The redirect is asked of the view found after the walk to the hint, and the target's
            // own redirect is not followed.
            CSectorView* target = view->sectorRedirect();
            return target != nullptr ? target : view;
        }
    }
    return nullptr;
}

} // namespace mqd
