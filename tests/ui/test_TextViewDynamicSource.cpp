// A text view whose "text-source" names a dynamic list (as the what's-new window's list and the
// popup list do): its rows are the items of the list that "dynamic-list-parent-id" and
// "dynamic-list-parent-item" lead to (the root list for -1), they follow the list's
// "dynamic-list-updated", and a clicked row hands the item's own attributes with "list-id",
// "index" and "text" to the receiver named through "result-target-redirect-attr" - unless the row
// opens a sub-list, which then opens in a popup list beside it, marked by an arrow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextTestSupport.h"
#include "UI/Params/CDynList.h"

namespace test_TextViewDynamicSource {

using namespace texttest;

namespace {

std::string narrowText(const CString& s) {
    std::string out(size_t(s.utf8Length()), '\0');
    if (!out.empty()) s.encodeUtf8(reinterpret_cast<uint8_t*>(out.data()), int32_t(out.size()));
    return out;
}

// A dynamic list of the texts it is given; each item carries "item-number" = 10 x (index + 1).
class RowsList : public CDynListObject {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new RowsList();
        o->setClassRecord(record);
        return o;
    }
    void loadList(int32_t key, CStringArray& out) override {
        out.clear();
        if (key != 0) return;
        for (const std::string& r : rows)
            out.appendNew(CString(r.c_str()));
    }
    CError* getItemAttributes(int32_t, int32_t index, CAttrMap& out) override {
        out.setInt("item-number", 10 * (index + 1));
        return nullptr;
    }
    std::vector<std::string> rows;
};

// Keeps the attributes of the "popup-result" events that reach it.
class ResultKeeper : public CObject {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new ResultKeeper();
        o->setClassRecord(record);
        return o;
    }
    static void setup(CObjectClassRecord* r) {
        r->addBaseHandler();
        r->addEventHandler(CString("popup-result"), [](CObject* o, CAttrMap& a) -> CError* {
            auto* self = static_cast<ResultKeeper*>(o);
            self->results.push_back(
                std::to_string(a.getInt("list-id")) + " " + std::to_string(a.getInt("index")) + " " +
                narrowText(a.getString("text")) + " " + std::to_string(a.getInt("item-number")));
            return nullptr;
        });
    }
    std::vector<std::string> results;
};

TEST(TextViewDynamicSource, RowsFollowTheListAndAClickHandsTheItemOn) {
    static const CCreatorRow rows[] = {
        {"test:dyn-rows", &RowsList::create, nullptr},
        {"test:dyn-result-keeper", &ResultKeeper::create, &ResultKeeper::setup},
        {nullptr, nullptr, nullptr}};
    ASSERT_EQ(errorText(CObject::registerMissingCreators(rows)), "");
    TextTree tree;
    CView* main = tree.rootView({{"palette", "Text"}});
    ASSERT_NE(main, nullptr);
    auto* keeper = tree.make<ResultKeeper>(main, "test:dyn-result-keeper", "keeper");
    auto* list = tree.make<RowsList>(main, "test:dyn-rows", "rows");
    ASSERT_NE(keeper, nullptr);
    ASSERT_NE(list, nullptr);
    list->rows = {"alpha", "beta", "gamma"};
    ASSERT_EQ(errorText(main->setAttribute(CString("opener"), CString("ui.main.keeper"), true)), "");
    auto* view = tree.make<CTextView>(main, "ui:textview", "list",
                                      {{"font-name", "shared::font.block"},
                                       {"text-source", "ui.main.rows"},
                                       {"dynamic-list-parent-id", "-1"},
                                       {"is-paragraph-selectable", "true"},
                                       {"is-read-only", "true"},
                                       {"result-target", "^"},
                                       {"result-target-redirect-attr", "opener"}});
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(paragraphs(*view->wrapper), "alpha|beta|gamma");

    list->rows = {"one", "two"};
    ASSERT_EQ(errorText(list->notifyListUpdated()), "");
    EXPECT_EQ(paragraphs(*view->wrapper), "one|two");

    ASSERT_EQ(errorText(main->area->layout()), "");
    CAttrMap release;
    release.setDouble("x", 5.0);
    release.setDouble("y", view->wrapper->getParagraph(1).top + 2.0);
    ASSERT_EQ(errorText(view->onMouseRelease(release)), "");
    ASSERT_EQ(keeper->results.size(), 1u);
    EXPECT_EQ(keeper->results[0], "0 1 two 20");
}

// A list tree: the root (key 0) holds alpha, beta and gamma, and beta opens the sub-list 5 (five-a,
// five-b, the second not available). Items carry "item-number" = 10 x (index + 1) + the key.
class TreeList : public CDynListObject {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new TreeList();
        o->setClassRecord(record);
        return o;
    }
    int32_t getSubListKey(int32_t parentKey, int32_t parentIndex) override {
        if (parentKey == -1) return 0;
        return parentKey == 0 && parentIndex == 1 ? 5 : -1;
    }
    void loadList(int32_t key, CStringArray& out) override {
        const std::vector<std::string> rows = key == 0   ? std::vector<std::string>{"alpha", "beta", "gamma"}
                                              : key == 5 ? std::vector<std::string>{"five-a", "five-b"}
                                                         : std::vector<std::string>{};
        for (const std::string& r : rows)
            out.appendNew(CString(r.c_str()));
        if (key == 5) setItemState(key, 1, 1);
    }
    CError* getItemAttributes(int32_t key, int32_t index, CAttrMap& out) override {
        out.setInt("item-number", 10 * (index + 1) + key);
        return nullptr;
    }
};

class SubLists : public ::testing::Test {
protected:
    void SetUp() override {
        static const CCreatorRow rows[] = {
            {"test:dyn-tree", &TreeList::create, nullptr},
            {"test:dyn-result-keeper", &ResultKeeper::create, &ResultKeeper::setup},
            {nullptr, nullptr, nullptr}};
        ASSERT_EQ(errorText(CObject::registerMissingCreators(rows)), "");
        main = tree.rootView({{"palette", "Text"}, {"width", "200"}, {"height", "90"}});
        ASSERT_NE(main, nullptr);
        keeper = tree.make<ResultKeeper>(main, "test:dyn-result-keeper", "keeper");
        ASSERT_NE(tree.make<TreeList>(main, "test:dyn-tree", "tree"), nullptr);
        ASSERT_EQ(errorText(main->setAttribute(CString("opener"), CString("ui.main.keeper"), true)), "");
    }
    // A list view of the tree on the list below the item `parentItem` of the list `parentId`.
    CTextView* listView(const char* name, const char* parentId, const char* parentItem) {
        return tree.make<CTextView>(main, "ui:textview", name,
                                    {{"placement", "full"},
                                     {"width", "full"},
                                     {"height", "full"},
                                     {"inner-border", "L6 R6"},
                                     {"font-name", "shared::font.block"},
                                     {"text-source", "ui.main.tree"},
                                     {"dynamic-list-parent-id", parentId},
                                     {"dynamic-list-parent-item", parentItem},
                                     {"text-alignment", "left"},
                                     {"text-color", "/Ink"},
                                     {"paragraph-hover-color", "/Hover"},
                                     {"paragraph-select-color", "/Select"},
                                     {"paragraph-select-text-color", "/SelectInk"},
                                     {"disabled-paragraph-opacity", "0.4"},
                                     {"is-paragraph-selectable", "true"},
                                     {"is-paragraph-hoverable", "true"},
                                     {"is-read-only", "true"},
                                     {"is-selected-paragraph-click-cancels", "true"},
                                     {"selected-paragraph", "-1"},
                                     {"result-target", "^"},
                                     {"result-target-redirect-attr", "opener"}});
    }
    // The pointer over a row, then the left button released there.
    static void clickRow(CTextView* view, int32_t row) {
        CAttrMap at;
        at.setDouble("x", 5.0);
        at.setDouble("y", view->wrapper->getParagraph(row).top + 2.0);
        ASSERT_EQ(errorText(view->onMouseMove(at)), "");
        ASSERT_EQ(errorText(view->onMouseRelease(at)), "");
    }
    static std::string text(CAttrMap& a, const char* name) {
        auto* v = a.find(CString(name));
        return v != nullptr ? narrowText(v->value.asString()) : "<none>";
    }

    TextTree tree;
    CView* main = nullptr;
    ResultKeeper* keeper = nullptr;
};

TEST_F(SubLists, ARowThatOwnsASubListOpensItBesideTheRowAndHandsNothingOn) {
    CTextView* view = listView("list", "-1", "0");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(errorText(main->area->layout()), "");
    EXPECT_EQ(paragraphs(*view->wrapper), "alpha|beta|gamma");
    EXPECT_EQ(view->sourceListKey, 0);

    // beta opens sub-list 5: a popup list on the tree's list below item 1 of list 0, at the right,
    // level with the row; its choice goes to the first list's opener. No "popup-result".
    clickRow(view, 1);
    EXPECT_EQ(view->wrapper->selectedParagraph, 1);
    EXPECT_TRUE(keeper->results.empty());
    ASSERT_EQ(tree.opener->requests.size(), 1u);
    const TestOpener::Request& request = tree.opener->requests[0];
    EXPECT_EQ(request.tag, "ui:window-app-popup-list");
    EXPECT_EQ(request.owner, "ui.main.list");
    CAttrMap a(request.attributes);
    EXPECT_EQ(text(a, "popup-dynamic-list-parent-id"), "0");
    EXPECT_EQ(text(a, "popup-dynamic-list-parent-item"), "1");
    EXPECT_EQ(text(a, "window-alignment"), "right");
    EXPECT_EQ(text(a, "is-popup-window"), "0");
    EXPECT_EQ(text(a, "original-opener"), "{original-opener}");
    EXPECT_EQ(text(a, "popup-result-target-redirect-attr"), "original-opener");
    EXPECT_EQ(text(a, "popup-inner-border"), "LR6");
    EXPECT_EQ(text(a, "popup-text-alignment"), "left");
    EXPECT_DOUBLE_EQ(a.getDouble("window-y") - a.getDouble("window-x"),
                     view->area->totalRect.y + view->area->totalRect.height +
                         view->wrapper->getParagraph(1).top - (view->area->totalRect.x - 5.0));

    // A click on beta again keeps the list open (it owns a sub-list); one on gamma hands the row
    // on with the key of its list, and a second click on gamma closes the list.
    const int closesBefore = windowEvents()[kClose];
    clickRow(view, 1);
    EXPECT_EQ(windowEvents()[kClose], closesBefore);
    clickRow(view, 2);
    ASSERT_EQ(keeper->results.size(), 1u);
    EXPECT_EQ(keeper->results[0], "0 2 gamma 30");
    EXPECT_EQ(tree.opener->requests.size(), 1u) << "a row without a sub-list opens nothing";
    clickRow(view, 2);
    EXPECT_EQ(windowEvents()[kClose], closesBefore + 1);
}

TEST_F(SubLists, AViewOnAParentItemShowsItsSubListAndHandsOnItsKey) {
    CTextView* view = listView("sub", "0", "1");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(errorText(main->area->layout()), "");
    EXPECT_EQ(view->sourceListKey, 5);
    EXPECT_EQ(paragraphs(*view->wrapper), "five-a|five-b");
    EXPECT_FALSE(view->wrapper->isParagraphDisabled(0));
    EXPECT_TRUE(view->wrapper->isParagraphDisabled(1)) << "an item that is not available is disabled";
    clickRow(view, 0);
    ASSERT_EQ(keeper->results.size(), 1u);
    EXPECT_EQ(keeper->results[0], "5 0 five-a 15");
    EXPECT_TRUE(tree.opener->requests.empty());
    // Item 1 of a list that has no such item leads nowhere: no rows.
    CTextView* none = listView("none", "5", "0");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->sourceListKey, -1);
    EXPECT_EQ(paragraphs(*none->wrapper), "");
}

// The arrows beside the rows that open a sub-list, in the hover colour, also on a selected row.
TEST_F(SubLists, ArrowsMarkTheRowsThatOpenASubList) {
    CTextView* view = listView("list", "-1", "0");
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->subListArrow, nullptr) << "the image set has the arrow";
    MiniRenderer r(main);
    r.frame();
    view->wrapper->setSelectedParagraph(1);
    r.frame();
    checkGolden(r, 200, 90, "text-sublist");
}

} // namespace

} // namespace test_TextViewDynamicSource
