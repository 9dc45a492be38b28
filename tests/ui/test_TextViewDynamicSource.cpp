// A text view whose "text-source" names a dynamic list (as the what's-new window's list and the
// popup list do): its rows are the items of the list's root key, they follow the list's
// "dynamic-list-updated", and a clicked row hands the item's own attributes with "list-id",
// "index" and "text" to the receiver named through "result-target-redirect-attr".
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
            self->results.push_back(std::to_string(a.getInt("list-id")) + " " + std::to_string(a.getInt("index")) +
                                    " " + narrowText(a.getString("text")) + " " + std::to_string(a.getInt("item-number")));
            return nullptr;
        });
    }
    std::vector<std::string> results;
};

TEST(TextViewDynamicSource, RowsFollowTheListAndAClickHandsTheItemOn) {
    static const CCreatorRow rows[] = {{"test:dyn-rows", &RowsList::create, nullptr},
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

} // namespace

} // namespace test_TextViewDynamicSource
