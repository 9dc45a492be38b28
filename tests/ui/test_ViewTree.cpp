// A small window from an XML fixture (tests/ui/fixtures/view_tree.xml): laid out, painted into its
// 128 x 128 sectors and compared with golden pictures (tests/ui/golden, look at them); hovering a
// panel switches its state and repaints only the sectors it covers; its menu panel opens a popup.
// Every run writes its pictures to ui-golden/ in the working folder; MQD_UPDATE_GOLDEN=1 writes
// them over the checked-in ones instead of comparing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "ViewBaseSupport.h"

namespace test_ViewTree {

using namespace viewbase;

namespace {

class FixtureTree : public ::testing::Test {
protected:
    void SetUp() override {
        registerPanel();
        ASSERT_EQ(errorText(CObject::loadTree(tree.ui, CString(MQD_UI_FIXTURES "/view_tree.tree"), true)),
                  "");
        main = dynamic_cast<CView*>(tree.root->findObject(CString("ui.main")));
        ASSERT_NE(main, nullptr);
    }
    PanelView* panel(const char* path) {
        return dynamic_cast<PanelView*>(tree.root->findObject(CString(path)));
    }
    // The sectors a view's visible rectangle lies in.
    std::set<int32_t> sectorsOf(CView* v) {
        std::set<int32_t> out;
        CSectorMap* map = main->windowSectorMap();
        const CSectorRange r = map->getSectorRange(v->area->clipRect);
        for (int32_t row = r.firstRow; row <= r.lastRow; row++)
            for (int32_t c = r.firstColumn; c <= r.lastColumn; c++)
                out.insert(c + row * map->columns());
        return out;
    }

    ViewTree tree;
    CView* main = nullptr;
};

TEST_F(FixtureTree, PaintedIntoItsSectors) {
    MiniRenderer r(main);
    const std::vector<int32_t> first = r.frame();
    EXPECT_EQ(first.size(), 12u); // 384 x 256: (384 >> 7) + 1 = 4 columns, 3 rows
    checkGolden(r, 384, 256, "view-tree");
    // Nothing changed: nothing is painted.
    EXPECT_TRUE(r.frame().empty());

    // Colours in their places: the header in "Accent" with its "AccentText" bar missing from the
    // palette (the default grey), the translucent panel over its parent, the disabled panel grey.
    PanelView* header = panel("ui.main.header");
    ASSERT_NE(header, nullptr);
    const CAreaRect h = header->area->clipRect;
    if (std::getenv("MQD_DEBUG_TREE")) {
        for (auto& [k, v] : r.drawCalls)
            printf("draw %s %d\n", k.c_str(), v);
        printf("header %g %g %g %g paints %d\n", h.x, h.y, h.width, h.height, header->paints);
    }
    EXPECT_EQ(r.pixel(int(h.x) + 2, int(h.y) + 20), (std::vector<int>{200, 120, 20}));
    EXPECT_EQ(r.pixel(int(h.x) + 20, int(h.y) + 8), (std::vector<int>{128, 128, 128}));
    PanelView* off = panel("ui.main.body.off");
    const CAreaRect o = off->area->clipRect;
    EXPECT_EQ(r.pixel(int(o.x) + 2, int(o.y) + 20), (std::vector<int>{100, 100, 100}));
    PanelView* second = panel("ui.main.body.side.second");
    const CAreaRect s = second->area->clipRect;
    const std::vector<int> half = r.pixel(int(s.x) + 2, int(s.y) + 20);
    EXPECT_NEAR(half[0], 120, 1); // "Accent" 200 at opacity 0.5 over the side panel's 40
    EXPECT_NEAR(half[1], 82, 1);
}

TEST_F(FixtureTree, HoverRepaintsOnlyTheViewsSectors) {
    MiniRenderer r(main);
    r.frame();
    const uint64_t before = mqdpng::hashOf(r.rgb());
    PanelView* first = panel("ui.main.body.side.first");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(errorText(first->runEvent(CString("mouse-enter"))), "");
    EXPECT_TRUE(first->isStateActive(CString("hover")));
    r.drawCalls.clear();
    const std::vector<int32_t> painted = r.frame();
    EXPECT_EQ(std::set<int32_t>(painted.begin(), painted.end()), sectorsOf(first));
    const CAreaRect f = first->area->clipRect;
    EXPECT_EQ(r.pixel(int(f.x) + 2, int(f.y) + 50), (std::vector<int>{70, 90, 130}));   // Panel_Hover
    EXPECT_EQ(r.pixel(int(f.x) + 20, int(f.y) + 8), (std::vector<int>{255, 220, 120})); // PanelText_Hover
    checkGolden(r, 384, 256, "view-tree-hover");
    // The panel was drawn once in each of its sectors, and nothing was drawn elsewhere.
    EXPECT_EQ(size_t(r.drawCalls["ui.main.body.side.first"]), sectorsOf(first).size());
    ASSERT_EQ(errorText(first->runEvent(CString("mouse-exit"))), "");
    r.frame();
    EXPECT_EQ(mqdpng::hashOf(r.rgb()), before);
}

TEST_F(FixtureTree, HitTestsFindTheViews) {
    MiniRenderer r(main);
    r.frame();
    CSectorMap* map = main->windowSectorMap();
    struct Case {
        const char* view;
        const char* hit;
    };
    for (Case c :
         {Case{"ui.main.header", "ui.main.header"},
          Case{"ui.main.body.side.first", "ui.main.body.side.first"},
          Case{"ui.main.body.off", "ui.main.body.menu"}, Case{"ui.main.body.menu", "ui.main.body.menu"}}) {
        auto* v = dynamic_cast<CView*>(tree.root->findObject(CString(c.view)));
        ASSERT_NE(v, nullptr) << c.view;
        const CAreaRect a = v->area->clipRect;
        auto* hit = dynamic_cast<CView*>(map->getViewAt(a.x + a.width / 2, a.y + a.height / 2, false));
        ASSERT_NE(hit, nullptr) << c.view;
        EXPECT_EQ(u8(hit->fullName()), c.hit);
    }
    // A view that leaves the tree leaves every sector.
    PanelView* first = panel("ui.main.body.side.first");
    const CAreaRect a = first->area->clipRect;
    CObject::destroyTree(first);
    auto* hit = dynamic_cast<CView*>(map->getViewAt(a.x + a.width / 2, a.y + a.height / 2, false));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(u8(hit->fullName()), "ui.main.body.side");
    r.frame();
}

TEST_F(FixtureTree, MenuPanelOpensAPopup) {
    MiniRenderer r(main);
    r.frame();
    PanelView* menu = panel("ui.main.body.menu");
    ASSERT_NE(menu, nullptr);
    CAttrMap release;
    release.setInt("x", 10);
    ASSERT_EQ(errorText(menu->runEvent(CString("mouse-release"), release)), "");
    ASSERT_EQ(tree.opener->requests.size(), 1u);
    TestOpener::Request& q = tree.opener->requests[0];
    EXPECT_EQ(q.name, "popup-1");
    EXPECT_EQ(q.tag, "test:menu");
    EXPECT_EQ(u8(q.attributes.getString("title")), "Menu");
    EXPECT_DOUBLE_EQ(q.attributes.getDouble("popup-width"), menu->area->totalRect.width);
    EXPECT_DOUBLE_EQ(q.attributes.getDouble("window-y"),
                     menu->area->totalRect.y + menu->area->totalRect.height);
}

} // namespace

} // namespace test_ViewTree
