// Dynamic lists: the defaults of the interface and its item-state cache, the value list shown as
// a dynamic list (separators and numbers), binding a control's list by attribute, and the colour
// swatch.
#include <gtest/gtest.h>

#include "ParamTestSupport.h"
#include "UI/Params/CColorSwatch.h"
#include "UI/Params/CDynListValueList.h"

namespace test_DynList {

namespace {

using namespace mqd;
using paramtest::errorText;
using paramtest::u8;
using Strings = std::vector<std::string>;

Strings texts(const CStringArray& a) {
    Strings out;
    for (const CString* s : a)
        out.push_back(u8(*s));
    return out;
}

// A list that overrides only loadList: "item<i>" for each of `count` items, item 1 flagged not
// available and every item carrying the value `i / 2` (so 0, 0, 1, 1, ...); counts its loads.
class CountingList : public CDynListObject {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new CountingList();
        o->setClassRecord(record);
        return o;
    }
    // The states and values are stored under the key being loaded, so each key has its own cache
    // entry. The load counter is what lets the tests tell a cached answer from a fresh load.
    void loadList(int32_t key, CStringArray& out) override {
        loads++;
        for (int32_t i = 0; i < count; i++) {
            out.appendNew(CString(("item" + std::to_string(i)).c_str()));
            if (i == 1) setItemState(key, i, 1);
            setItemValue(key, i, i / 2);
        }
    }
    int32_t count = 4;
    int loads = 0;
};

// Each test gets a new tree and an owner named "watch". When an event it listens to arrives, the
// owner logs the note text and its own name, hence the "note watch" expected below.
class DynLists : public ::testing::Test {
protected:
    void SetUp() override {
        t = std::make_unique<paramtest::ParamTree>();
        static const CCreatorRow rows[] = {{"test:counting-list", &CountingList::create, nullptr},
                                           {nullptr, nullptr, nullptr}};
        if (CError* e = CObject::registerMissingCreators(rows)) ADD_FAILURE() << errorText(e);
        owner = t->make<paramtest::ParamOwner>(t->ui, "test:param-owner", "watch");
    }
    // Creates a value list under "ui" with the given separator and fills it through setValues, the
    // same call that later tests use to replace the items and trigger an update.
    CValueList* valueList(const char* name, const Strings& items, const char* separator = "|") {
        auto* l = t->make<CValueList>(t->ui, CValueList::kTag, name, {{"separator-char", separator}});
        CStringArray a;
        for (const std::string& s : items)
            a.appendNew(CString(s.c_str()));
        EXPECT_EQ(errorText(l->setValues(a)), "");
        return l;
    }
    std::unique_ptr<paramtest::ParamTree> t;
    paramtest::ParamOwner* owner = nullptr;
};

} // namespace

TEST_F(DynLists, DefaultsAndItemStateCache) {
    auto* list = t->make<CountingList>(t->ui, "test:counting-list", "list");
    CAttrMap extra;
    extra.setText("x", CString("1"));
    EXPECT_EQ(list->getCurrentItem(0), -1);
    // By default the key -1 leads to list 0, whatever the item. The keys 0 and 7 give -1, meaning
    // there is no list below them.
    EXPECT_EQ(list->getSubListKey(-1, 5), 0);
    EXPECT_EQ(list->getSubListKey(0, 1), -1);
    EXPECT_EQ(list->getSubListKey(7, 0), -1);
    EXPECT_EQ(errorText(list->getItemAttributes(0, 0, extra)), "");
    EXPECT_TRUE(extra.isEmpty());

    // A query about a key without a cache entry loads it once; later ones use the cache.
    EXPECT_EQ(list->getItemState(0, 1), 1);
    EXPECT_EQ(list->getItemState(0, 0), 0);
    EXPECT_EQ(list->getItemState(0, 9), 0); // beyond the items
    EXPECT_EQ(list->getItemValue(0, 3), 1);
    EXPECT_EQ(list->getItemValue(0, 9), -1);
    // The values are 0, 0, 1, 1, so items 2 and 3 both match and the search returns the first.
    EXPECT_EQ(list->findItemByValue(0, 1), 2); // the lower of two
    EXPECT_EQ(list->findItemByValue(0, 5), -1);
    // Seven queries have been answered from one load. Asking for item 9, or for a value no item
    // has, does not load the list again.
    EXPECT_EQ(list->loads, 1);

    // getList returns only the new texts and records the states again.
    CStringArray out;
    out.appendNew(CString("old"));
    list->count = 2;
    // The array still holds "old", which must not survive. The third argument can be read back
    // through requestFlag.
    list->getList(0, out, true);
    EXPECT_EQ(texts(out), (Strings{"item0", "item1"}));
    EXPECT_TRUE(list->requestFlag());
    // Item 3 had the value 1 when the list held four items. With two items loaded its old value
    // must be gone, not left over in the cache.
    EXPECT_EQ(list->getItemValue(0, 3), -1);

    // The update empties the cache and is announced; the next query reloads.
    owner->listenObject(list->fullName(), CString("dynamic-list-updated"), CString("note"));
    paramtest::log().clear();
    EXPECT_EQ(errorText(list->notifyListUpdated()), "");
    EXPECT_EQ(paramtest::log(), (Strings{"note watch"}));
    EXPECT_FALSE(list->hasCacheEntry(0));
    // Read after the update, so the difference of one below belongs to the query alone.
    const int before = list->loads;
    EXPECT_EQ(list->getItemState(0, 1), 1);
    EXPECT_EQ(list->loads, before + 1);
}

TEST_F(DynLists, ValueListItemsCarryNumbersAfterTheSeparator) {
    struct Case {
        const char* separator;
        Strings items;
        Strings shown;
        std::vector<int32_t> values;
    } cases[] = {
        {"|", {"Off|0", "Low|#10", "High|-2", "Plain"}, {"Off", "Low", "High", "Plain"}, {0, 16, -2, 3}},
        {"|", {"a|b|7"}, {"a|b"}, {7}},
        {"|", {"x|", "y|0x", "z|9q"}, {"x", "y", "z"}, {0, 1, 2}},
        {"", {"a|3", "b"}, {"a|3", "b"}, {0, 1}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "vl" + std::to_string(n++);
        CValueList* plain = valueList(name.c_str(), c.items, c.separator);
        auto* dyn = t->make<CDynListValueList>(t->ui, CDynListValueList::kTag, (name + "dyn").c_str(),
                                               {{"value-list", plain->fullName().narrowText()}});
        ASSERT_NE(dyn, nullptr);
        CStringArray out;
        // The list is asked under key 3 and answers with its items all the same, and the values
        // are then read under that same key.
        dyn->getList(3, out, false);
        EXPECT_EQ(texts(out), c.shown) << name;
        for (size_t i = 0; i < c.values.size(); i++)
            EXPECT_EQ(dyn->getItemValue(3, int32_t(i)), c.values[i]) << name << " item " << i;
    }
    CValueList* plain = valueList("dup", {"a|5", "b|16", "c|16"});
    auto* dyn =
        t->make<CDynListValueList>(t->ui, CDynListValueList::kTag, "dupdyn", {{"value-list", "ui.dup"}});
    // "b" and "c" both carry 16, and the first of them, item 1, is returned.
    EXPECT_EQ(dyn->findItemByValue(0, 16), 1);
    EXPECT_EQ(dyn->findItemByValue(0, 4), -1);

    // New items in the value list empty the cache and are announced once.
    owner->listenObject(dyn->fullName(), CString("dynamic-list-updated"), CString("note"));
    paramtest::log().clear();
    CStringArray next;
    next.appendNew(CString("q|4"));
    // The owner listens to the dynamic list and not to the value list, so the note shows that the
    // change was passed on. Value 4 was not found before, and finding it at item 0 proves that the
    // old entry was dropped.
    EXPECT_EQ(errorText(plain->setValues(next)), "");
    EXPECT_EQ(paramtest::log(), (Strings{"note watch"}));
    EXPECT_EQ(dyn->findItemByValue(0, 4), 0);
}

// Binding accepts two kinds of list. A value list gets a CDynListValueList around it, created as a
// child of the control, while a dynamic list is used as it is. A blank attribute that is not
// required leaves the target empty without an error, and a required name that leads nowhere is an
// error naming both the list and the control.
TEST_F(DynLists, BindByAttributeWrapsValueListsAndTakesDynamicListsDirectly) {
    valueList("plain", {"A", "B"});
    auto* counting = t->make<CountingList>(t->ui, "test:counting-list", "counting");
    struct Case {
        const char* attribute;
        bool required;
        bool resolves;
        bool wrapped;
        bool error;
    } cases[] = {
        {"ui.plain", false, true, true, false},
        {"ui.counting", false, true, false, false},
        {"", false, false, false, false},
        {"ui.nothing", true, false, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "control" + std::to_string(n++);
        // Every case has its own control, because a wrapper made for an earlier case would still
        // be found as its child.
        auto* control = t->make<paramtest::ParamOwner>(t->ui, "test:param-owner", name.c_str(),
                                                       {{"item-list", c.attribute}});
        CTargetListened<CDynListObject*> target;
        paramtest::log().clear();
        CError* e =
            CDynListValueList::bindByAttr(control, target, CString("item-list"), CString("note"), c.required);
        const std::string error = errorText(e);
        EXPECT_EQ(!error.empty(), c.error) << error;
        if (c.error) {
            EXPECT_NE(error.find("refers to invalid dynamic/value list 'ui.nothing' (in 'ui." + name + "')"),
                      std::string::npos)
                << error;
        }
        CDynListObject* list = target.resolve();
        EXPECT_EQ(list != nullptr, c.resolves) << name;
        EXPECT_EQ(control->findChild(CString("dynlist-value-list")) != nullptr, c.wrapped) << name;
        if (c.resolves) {
            // The target is the counting list itself exactly when no wrapper was made.
            EXPECT_EQ(list == counting, !c.wrapped);
            // The update event follows the list's announcements.
            paramtest::log().clear();
            // The log holds a single line with this control's name, so binding also made the
            // control listen to the list it resolved to.
            EXPECT_EQ(errorText(list->notifyListUpdated()), "");
            EXPECT_EQ(paramtest::log(), (Strings{"note " + name})) << name;
        }
    }
}

TEST_F(DynLists, ColourSwatchTakesIndexedColoursFromItsChildren) {
    CObject* swatch = nullptr;
    ASSERT_EQ(errorText(t->ui->addChild(swatch, CString(CColorSwatch::kTag), CString("swatch"), false)), "");
    auto color = [&](const char* name, viewbase::Attrs attrs) {
        t->make<CObject>(swatch, "core:object", name, attrs);
    };
    // Two children claim index 2, and the later one wins. "c" lacks the is-color mark and "d" has
    // it set to false, so both are skipped. "e" has no index and lands on 0, and the negative
    // index of "f" is kept as it is.
    color("a", {{"is-color", "true"}, {"index", "2"}, {"color", "Custom3"}});
    color("b", {{"is-color", "true"}, {"index", "2"}, {"color", "Later"}});
    color("c", {{"index", "4"}, {"color", "NotAColour"}});
    color("d", {{"is-color", "false"}, {"index", "5"}, {"color", "Off"}});
    color("e", {{"is-color", "true"}, {"color", "NoIndex"}});
    color("f", {{"is-color", "true"}, {"index", "-3"}, {"color", "Negative"}});
    // The swatch is started by hand, step by step, once its six children are in place.
    ASSERT_EQ(errorText(swatch->init()), "");
    ASSERT_EQ(errorText(swatch->runPendingAttributes()), "");
    ASSERT_EQ(errorText(swatch->initChilds()), "");
    auto* s = dynamic_cast<CColorSwatch*>(swatch);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(u8(s->getColor(2)), "Later");
    EXPECT_EQ(u8(s->getColor(4)), "");
    EXPECT_EQ(u8(s->getColor(5)), "");
    EXPECT_EQ(u8(s->getColor(0)), "NoIndex");
    EXPECT_EQ(u8(s->getColor(-3)), "Negative");
    // The three entries are 2, 0 and -3; the repeated index replaced its entry and did not add
    // another.
    EXPECT_EQ(s->colors.count(), 3);
}

} // namespace test_DynList
