// The sector map of a window, driven through small fake views: sector ranges, the dirty list,
// the views listed per sector by z-index, background membership, hit tests and resizing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Core/CError.h"
#include "Core/CString.h"
#include "UI/Views/CSectorMap.h"
#include "Gfx/CLinearBitmapDC.h"

namespace test_sector_map {

using namespace mqd;

namespace {

// A view whose answers come straight from public fields. A test can therefore flip a flag or move
// the rectangle between two calls to the map, and the next question the map asks gets the new
// value.
class FakeView : public CSectorView {
public:
    FakeView(double x, double y, double w, double h, int32_t z = 0) : rect{x, y, w, h}, z(z) {}

    int32_t sectorZIndex() const override { return z; }
    bool sectorAreaVisible() const override { return visible; }
    CAreaRect sectorAreaRect() const override { return rect; }
    bool sectorIsDynamic() const override { return dynamic; }
    bool sectorIsDecorative() const override { return decorative; }
    const CString& sectorHint() const override { return hint; }
    CSectorView* sectorParent() const override { return parent; }
    CSectorView* sectorRedirect() override { return redirect; }
    int32_t sectorChildCount() const override { return int32_t(children.size()); }
    // The index is not checked, so callers must stay below sectorChildCount().
    CSectorView* sectorChild(int32_t index) const override { return children[size_t(index)]; }

    // Links parent and child in both directions and returns the child, so a test can create and
    // attach a view in one expression. Ownership stays with the test: nothing here deletes
    // children, which is why the tests end with explicit deletes.
    FakeView* add(FakeView* child) {
        child->parent = this;
        children.push_back(child);
        return child;
    }

    // In window coordinates, not relative to the parent: the hit test below places a label at
    // 60,60 inside a parent at 50,50 and finds it at 65,65.
    CAreaRect rect;
    int32_t z;
    bool visible = true;
    bool dynamic = false;
    bool decorative = false;
    CString hint;
    FakeView* parent = nullptr;
    FakeView* redirect = nullptr;
    std::vector<CSectorView*> children;
};

// Gives an empty string when takeText finds no text to take, so the tests assert success by
// comparing with "".
std::string errorText(CError* e) {
    CString text;
    if (!CError::takeText(e, text, true)) return {};
    return std::string(text.narrowText(), size_t(text.length()));
}

// Keeps the list's own order, so comparisons check the order of the entries as well as which cells
// are dirty.
std::vector<int32_t> dirtyOf(CSectorMap& map) {
    return std::vector<int32_t>(map.dirtyList().begin(), map.dirtyList().end());
}

// The views of one z-index in one cell, in list order. A layer that does not exist and an empty
// one both give an empty vector. The column and row must lie inside the grid, because the sector
// is dereferenced unchecked.
std::vector<CSectorView*> listed(const CSectorMap& map, int32_t column, int32_t row, int32_t z) {
    auto* layer = map.sectorAt(column, row)->layers.find(z);
    if (layer == nullptr) return {};
    return std::vector<CSectorView*>(layer->value.begin(), layer->value.end());
}

} // namespace

TEST(SectorMap, RangesOfRectangles) {
    CSectorMap map;
    FakeView root(0, 0, 600, 300);
    ASSERT_EQ(errorText(map.resize(&root, 600, 300)), "");
    EXPECT_EQ(map.columns(), 5); // (600 >> 7) + 1
    EXPECT_EQ(map.rows(), 3);
    struct Case {
        CAreaRect rect;
        CSectorRange expected;
    } cases[] = {
        {{100, 10, 100, 20}, {0, 1, 0, 0}},     // round(199) >> 7 = 1
        {{-50, 0, 100, 10}, {0, 0, 0, 0}},      // starts at column 0
        {{0, 0, 0.000009, 50}, {0, -1, 0, -1}}, // narrower than 1e-5: nothing
        {{127.4, 0, 1.2, 1}, {0, 1, 0, 0}},     // last: round(127.4 - 1 + 1.2) = 128
        {{5000, 5000, 10, 10}, {4, 4, 2, 2}},   // beyond the grid: the last column and row
        {{NAN, 0, 10, 10}, {0, -1, 0, -1}},     {{0, 0, 10, NAN}, {0, -1, 0, -1}},
        {{0, 0, INFINITY, 10}, {0, 4, 0, 0}},
    };
    // Ranges are inclusive at both ends, and a last index of -1 marks an empty one. In the first
    // case x runs from 100 to 100 - 1 + 100 = 199, so the columns are 100 >> 7 = 0 to 199 >> 7 =
    // 1.
    for (const Case& c : cases) {
        const CSectorRange r = map.getSectorRange(c.rect);
        EXPECT_EQ(r, c.expected) << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height
                                 << " -> " << r.firstColumn << ".." << r.lastColumn << ", " << r.firstRow
                                 << ".." << r.lastRow;
    }
    // Before the first resize there are no cells, so even a rectangle at the origin has an empty
    // range.
    CSectorMap empty;
    EXPECT_TRUE(empty.getSectorRange(CAreaRect{0, 0, 10, 10}).isEmpty());
}

TEST(SectorMap, ResizeBuildsTilesAndListsTheViewTree) {
    CSectorMap map;
    FakeView root(0, 0, 256, 128);
    // Spans x 10 to 209 and y 10 to 59, which is columns 0 and 1 of row 0.
    FakeView* a = root.add(new FakeView(10, 10, 200, 50, 2));
    FakeView* b = a->add(new FakeView(130, 20, 10, 10, 1));
    ASSERT_EQ(errorText(map.resize(&root, 256, 128)), "");
    EXPECT_EQ(map.columns(), 3); // a width of exactly 256 gives 3 columns
    EXPECT_EQ(map.rows(), 2);
    EXPECT_FALSE(map.isResizing());
    for (int32_t i = 0; i < map.sectorCount(); i++) {
        EXPECT_EQ(map.sector(i)->tile.width(), 128);
        EXPECT_EQ(map.sector(i)->tile.stride(), 512);
        EXPECT_EQ(map.sector(i)->background.width(), 128);
    }
    // New cells start out dirty, queued by index: row by row, three to a row.
    EXPECT_EQ(dirtyOf(map), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(listed(map, 0, 0, 2), (std::vector<CSectorView*>{a}));
    EXPECT_EQ(listed(map, 1, 0, 2), (std::vector<CSectorView*>{a}));
    // The child is listed under its own z-index 1, not under its parent's 2.
    EXPECT_EQ(listed(map, 1, 0, 1), (std::vector<CSectorView*>{b}));
    EXPECT_EQ(listed(map, 0, 0, 1), (std::vector<CSectorView*>{}));
    EXPECT_EQ(listed(map, 1, 0, 0), (std::vector<CSectorView*>{&root}));
    EXPECT_EQ(listed(map, 2, 1, 0), (std::vector<CSectorView*>{})); // round(127) >> 7: row 0 only
    // The same counts again change nothing.
    map.dirtyList().clear();
    // 300 >> 7 is 2 and 200 >> 7 is 1, so the grid stays at 3 by 2.
    ASSERT_EQ(errorText(map.resize(&root, 300, 200)), "");
    EXPECT_TRUE(map.dirtyList().isEmpty());
    delete b;
    delete a;
}

TEST(SectorMap, GrowingRebuildsTheOldEdgeCells) {
    CSectorMap map;
    FakeView root(0, 0, 200, 200);
    FakeView* far = root.add(new FakeView(300, 10, 50, 50, 1)); // wholly right of the grid
    ASSERT_EQ(errorText(map.resize(&root, 200, 200)), "");
    ASSERT_EQ(map.columns(), 2);
    ASSERT_EQ(map.rows(), 2);
    // The view starts at column 300 >> 7 = 2, which a two-column grid lacks, so it is clamped into
    // the last column. That is why the old edge cells cannot simply be kept when the grid grows.
    EXPECT_EQ(listed(map, 1, 0, 1), (std::vector<CSectorView*>{far}));
    CSector* inner = map.sectorAt(0, 0);
    // Set by hand so that the check after the resize can see it cleared.
    map.sectorAt(0, 0)->backgroundValid = true;
    map.dirtyList().clear();
    // Queues cell 0 before the resize, to show that a reused cell neither loses its entry nor
    // gains a second one.
    map.invalidateRect(CAreaRect{0, 0, 10, 10});
    ASSERT_EQ(errorText(map.resize(&root, 400, 300)), "");
    ASSERT_EQ(map.columns(), 4);
    ASSERT_EQ(map.rows(), 3);
    EXPECT_EQ(map.sectorAt(0, 0), inner); // reused, its dirty entry kept
    EXPECT_FALSE(inner->backgroundValid);
    EXPECT_EQ(listed(map, 1, 0, 1), (std::vector<CSectorView*>{}));
    // With four columns the view gets its true place: x 300 to 349 is column 2 alone.
    EXPECT_EQ(listed(map, 2, 0, 1), (std::vector<CSectorView*>{far}));
    EXPECT_EQ(listed(map, 3, 0, 1), (std::vector<CSectorView*>{}));
    const std::vector<int32_t> dirty = dirtyOf(map);
    EXPECT_EQ(dirty.front(), 0);
    EXPECT_EQ(dirty.size(), size_t(12)); // the reused cell once, every rebuilt one once
    delete far;
}

TEST(SectorMap, AFailedResizeKeepsTheOldGrid) {
    CSectorMap map;
    FakeView root(0, 0, 300, 300);
    ASSERT_EQ(errorText(map.resize(&root, 300, 300)), "");
    CSector* corner = map.sectorAt(2, 2);
    // Lets a few surfaces succeed first, so the failure comes while the new grid is partly built.
    CLinearBitmapDC::failSurfacesAfter(3);
    const std::string text = errorText(map.resize(&root, 700, 500));
    EXPECT_NE(text.find("Unable to create a pixel surface"), std::string::npos) << text;
    EXPECT_NE(text.find("Sources/UI/Views/CSectorMap"), std::string::npos) << text;
    EXPECT_FALSE(map.isResizing());
    EXPECT_EQ(map.columns(), 3);
    EXPECT_EQ(map.rows(), 3);
    EXPECT_EQ(map.sectorAt(2, 2), corner);
    for (int32_t i = 0; i < map.sectorCount(); i++)
        EXPECT_NE(map.sector(i), nullptr);
    // The failure switch is static and outlives this map, so it is turned off again; the same
    // resize then succeeds with (700 >> 7) + 1 = 6 columns.
    CLinearBitmapDC::failSurfacesAfter(-1);
    ASSERT_EQ(errorText(map.resize(&root, 700, 500)), "");
    EXPECT_EQ(map.columns(), 6);

    // An oversized width is refused with an error, and the six columns stay.
    const std::string big = errorText(map.resize(&root, 16385, 100));
    EXPECT_NE(big.find("too large"), std::string::npos) << big;
    EXPECT_EQ(map.columns(), 6);
}

TEST(SectorMap, InvalidationKeepsOneDirtyEntryAndGrowsTheDirtyRectangle) {
    CSectorMap map;
    FakeView root(0, 0, 300, 300);
    FakeView* dyn = root.add(new FakeView(10, 10, 20, 20));
    dyn->dynamic = true;
    ASSERT_EQ(errorText(map.resize(&root, 300, 300)), "");
    // The resize left the new cells queued; emptying the list makes the entries below come from
    // the invalidations alone.
    map.dirtyList().clear();
    map.sectorAt(0, 0)->backgroundValid = true;
    map.invalidateView(CAreaRect{10, 10, 20, 20}, dyn);
    map.invalidateView(CAreaRect{50, 5, 10, 10}, dyn);
    EXPECT_EQ(dirtyOf(map), (std::vector<int32_t>{0}));
    // The union of both rectangles: x from 10 to 60 and y from 5 to 30, hence 50 by 25.
    const CAreaRect d = map.sectorAt(0, 0)->dirty;
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.y, 5);
    EXPECT_EQ(d.width, 50);
    EXPECT_EQ(d.height, 25);
    EXPECT_TRUE(map.sectorAt(0, 0)->backgroundValid); // a dynamic view is no background member
    // A height below 1e-5 gives an empty range, so nothing is queued.
    map.invalidateRect(CAreaRect{100, 100, 100, 1e-6});
    EXPECT_EQ(dirtyOf(map), (std::vector<int32_t>{0}));
    map.invalidateRect(CAreaRect{100, 100, 100, 100});
    // The rectangle ends at 199 on both axes, so it touches columns and rows 0 and 1. With three
    // columns the second row starts at index 3, and cell 0 is not queued twice.
    EXPECT_EQ(dirtyOf(map), (std::vector<int32_t>{0, 1, 3, 4}));
    EXPECT_FALSE(map.sectorAt(1, 1)->backgroundValid);
    delete dyn;
}

TEST(SectorMap, BackgroundMembership) {
    CSectorMap map;
    FakeView root(0, 0, 100, 100, 0);
    FakeView* low = root.add(new FakeView(0, 0, 50, 50, 1));
    FakeView* moving = root.add(new FakeView(0, 0, 50, 50, 2));
    FakeView* high = root.add(new FakeView(0, 0, 50, 50, 3));
    moving->dynamic = true;
    ASSERT_EQ(errorText(map.resize(&root, 100, 100)), "");
    EXPECT_TRUE(map.containsView(0, &root));
    EXPECT_TRUE(map.containsView(0, low));
    EXPECT_FALSE(map.containsView(0, moving));
    EXPECT_FALSE(map.containsView(0, high)); // a visible dynamic view comes before it
    // Only the field changes and the map is not told, so membership must be worked out from the
    // views' current state at each call.
    moving->visible = false;
    EXPECT_TRUE(map.containsView(0, high));
    high->visible = false;
    EXPECT_FALSE(map.containsView(0, high));
    // A 100 by 100 window has a single cell, so index 7 is outside the grid and the answer is
    // false.
    EXPECT_FALSE(map.containsView(7, low));
    FakeView stranger(0, 0, 1, 1);
    EXPECT_FALSE(map.containsView(0, &stranger));
    delete high;
    delete moving;
    delete low;
}

TEST(SectorMap, MovingAndRemovingViews) {
    CSectorMap map;
    FakeView root(0, 0, 400, 200);
    FakeView* v = root.add(new FakeView(10, 10, 20, 20, 5));
    ASSERT_EQ(errorText(map.resize(&root, 400, 200)), "");
    map.dirtyList().clear();
    map.sectorAt(0, 0)->backgroundValid = true;
    // Saved before the field is overwritten, because the map needs the old rectangle to find the
    // cells that list the view.
    const CAreaRect oldRect = v->rect;
    v->rect = CAreaRect{140, 10, 20, 20};
    map.updateView(v, oldRect, v->rect);
    EXPECT_EQ(listed(map, 0, 0, 5), (std::vector<CSectorView*>{}));
    EXPECT_EQ(listed(map, 1, 0, 5), (std::vector<CSectorView*>{v}));
    EXPECT_FALSE(map.sectorAt(0, 0)->backgroundValid); // it was a background member there
    // Only the cell the view left is queued; updateView does not queue cell 1, where it arrived.
    EXPECT_EQ(dirtyOf(map), (std::vector<int32_t>{0}));
    // Same range: only the old place is redrawn.
    map.dirtyList().clear();
    // x 150 to 169 is still column 1, so the view must stay listed there exactly once.
    map.updateView(v, v->rect, CAreaRect{150, 10, 20, 20});
    EXPECT_EQ(dirtyOf(map), (std::vector<int32_t>{1}));
    EXPECT_EQ(listed(map, 1, 0, 5).size(), 1u);
    map.dirtyList().clear();
    map.removeView(v, v->rect);
    EXPECT_EQ(listed(map, 1, 0, 5), (std::vector<CSectorView*>{}));
    EXPECT_EQ(dirtyOf(map), (std::vector<int32_t>{1}));
    map.removeView(v, v->rect); // no longer listed: nothing breaks
    delete v;
}

TEST(SectorMap, HitTestsByZIndexAndInsertionOrder) {
    CSectorMap map;
    FakeView root(0, 0, 300, 300, 0);
    FakeView* first = root.add(new FakeView(10, 10, 100, 100, 1));
    FakeView* second = root.add(new FakeView(50, 50, 100, 100, 1));
    FakeView* top = root.add(new FakeView(90, 90, 20, 20, 4));
    FakeView* deco = root.add(new FakeView(0, 200, 50, 50, 9));
    // A child with a higher z-index than its parent and no hint of its own, for the ancestor
    // search.
    FakeView* label = second->add(new FakeView(60, 60, 10, 10, 2));
    FakeView* target = root.add(new FakeView(250, 250, 10, 10, 0));
    deco->decorative = true;
    second->hint = CString("second");
    ASSERT_EQ(errorText(map.resize(&root, 300, 300)), "");
    struct Case {
        double x, y;
        bool hints;
        CSectorView* expected;
    } cases[] = {
        {20, 20, false, first},    {60, 80, false, second}, // same z-index: the later one
        {100, 100, false, top},                             // a higher z-index wins
        {110, 100, false, second},                          // right edge excluded
        {65, 65, false, label},    {65, 65, true, second},  // the nearest ancestor with a hint
        {20, 20, true, nullptr},                            // no hint up the chain
        {10, 220, false, &root},                            // decorative: passed over
        {-1, 5, false, nullptr},   {5, -0.5, false, nullptr}, {400, 5, false, nullptr},
    };
    // The point 5, -0.5 guards against rounding a small negative coordinate into row 0, and x =
    // 400 falls in column 3 of a grid that ends at column 2.
    for (const Case& c : cases)
        EXPECT_EQ(map.getViewAt(c.x, c.y, c.hints), c.expected)
            << c.x << "," << c.y << (c.hints ? " hints" : "");
    deco->hint = CString("decoration");
    // With a hint of its own, a decorative view is found when hints are asked for.
    EXPECT_EQ(map.getViewAt(10, 220, true), deco);
    top->redirect = target;
    // The redirect replaces the view that was hit, even though the point lies outside the target's
    // rectangle.
    EXPECT_EQ(map.getViewAt(100, 100, false), target);
    top->visible = false;
    // A hidden view is skipped, and of the two views with z-index 1 under the point the later one
    // wins again.
    EXPECT_EQ(map.getViewAt(100, 100, false), second);
    for (FakeView* v : {first, second, top, deco, label, target})
        delete v;
}

} // namespace test_sector_map
