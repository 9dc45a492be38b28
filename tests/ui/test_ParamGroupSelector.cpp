// The parameter group selector: item texts to group indices, validation against the list of
// active groups, the write-back to its UI parameter without a second "group-change", and the
// group parameter's value selecting a group.
#include <gtest/gtest.h>

#include "ParamTestSupport.h"
#include "UI/Params/CParamGroupSelector.h"

namespace test_ParamGroupSelector {

using namespace paramtest;

// The number after the last semicolon counts from one and the result from zero, so "x;12" gives 11
// and "a;b;3" gives 2. An item without a semicolon is group 0. Unreadable or too large numbers
// count as 0 and so give -1, and INT32_MIN stays as it is because subtracting one would overflow.
TEST(GroupSelectorItems, IndexAfterTheLastSemicolon) {
    struct Case {
        const char* item;
        int32_t index;
    } cases[] = {{"Main", 0},
                 {"A;1", 0},
                 {"x;12", 11},
                 {"x;0x10", 15},
                 {"x;#A", 9},
                 {"a;b;3", 2},
                 {"x;0", -1},
                 {"x;", -1},
                 {"x;abc", -1},
                 {"a;0x1F", 30},
                 {"", 0},
                 {";5", 4},
                 {"x;-2", -3},
                 {"x;99999999999", -1},
                 {"x;0x123456789", -1},
                 {"x;-2147483648", INT32_MIN}};
    for (const Case& c : cases)
        EXPECT_EQ(parseIndexAfterSemicolon(CString(c.item)), c.index) << c.item;
}

namespace {

class GroupSelectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        t = std::make_unique<ParamTree>();
        const std::string path = std::string(MQD_UI_FIXTURES "/") + "params_groupsel.tree";
        ASSERT_EQ(errorText(CObject::loadTree(t->ui, CString(path.c_str()), true)), "");
        sel = dynamic_cast<CParamGroupSelector*>(t->ui->findChild(CString("groupsel")));
        ASSERT_NE(sel, nullptr);
        list = dynamic_cast<CValueList*>(sel->findChild(CString("active-groups-list")));
        bridge = dynamic_cast<FakeBridge*>(t->ui->findChild(CString("groupsel-bridge")));
        ASSERT_NE(list, nullptr);
        ASSERT_NE(bridge, nullptr);
        CObject* follower = t->ui->findChild(CString("follower"));
        // The follower adds "note follower" to the log for each "group-change", which lets a test
        // count announcements. The log is cleared afterwards so that lines from loading the tree
        // do not count.
        follower->listenObject(sel->fullName(), CString("group-change"), CString("note"));
        log().clear();
    }
    // Replaces the list of active groups. A failed ASSERT leaves this helper but not the calling
    // test.
    void items(std::initializer_list<const char*> texts) {
        CStringArray a;
        for (const char* s : texts)
            a.appendNew(CString(s));
        ASSERT_EQ(errorText(list->setValues(a)), "");
    }
    // Empties the log as it returns it, so each expectation sees just the lines added since the
    // previous call.
    std::vector<std::string> take() {
        std::vector<std::string> out = log();
        log().clear();
        return out;
    }

    std::unique_ptr<ParamTree> t;
    CParamGroupSelector* sel = nullptr;
    CValueList* list = nullptr;
    FakeBridge* bridge = nullptr;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(GroupSelectorTest, SelectionIsValidatedAndAnnouncedOnce) {
    EXPECT_TRUE(sel->isUIParamsActive());
    items({"L;1", "R;2"});
    EXPECT_EQ(take(), Lines{}) << "group 0 is valid";
    ASSERT_EQ(errorText(sel->selectGroup(1)), "");
    EXPECT_EQ(sel->getGroupIndex(), 1);
    // The write-back reaches the parameter, whose echo selects again inside the selection: one
    // "group-change" per change.
    EXPECT_EQ(take(), (Lines{"groupsel-bridge setValue 0 0 1", "note follower"}));
    // The active groups are 0 and 1, so 5 falls back to 0, and the parameter receives that 0
    // instead of the requested 5.
    ASSERT_EQ(errorText(sel->selectGroup(5)), "");
    EXPECT_EQ(sel->getGroupIndex(), 0) << "an inactive group selects the first item's";
    EXPECT_EQ(sel->requestedGroupIndex(), 5);
    EXPECT_EQ(take(), (Lines{"groupsel-bridge setValue 0 0 0", "note follower"}));
    // Group 0 is already selected, so neither a write-back nor an announcement follows.
    ASSERT_EQ(errorText(sel->selectGroup(0)), "");
    EXPECT_EQ(take(), Lines{});

    // Group 0 not active: the first active group; unreadable items are skipped; an empty list
    // selects 0; a negative index is not validated.
    items({"A;x", "A;2", "B;3"});
    // "A;x" parses to -1 and drops out, which leaves groups 1 and 2. The last request was 0, so
    // the first of them, 1, is taken.
    EXPECT_EQ(sel->getGroupIndex(), 1) << "the list change validated the request again";
    ASSERT_EQ(errorText(sel->selectGroup(2)), "");
    EXPECT_EQ(sel->getGroupIndex(), 2);
    items({});
    EXPECT_EQ(sel->getGroupIndex(), 0);
    ASSERT_EQ(errorText(sel->selectGroup(-1)), "");
    EXPECT_EQ(sel->getGroupIndex(), -1);
}

TEST_F(GroupSelectorTest, TheGroupParameterSelects) {
    // Groups 0 to 4 are all active, so validation cannot change the results of the cases below.
    items({"a;1", "b;2", "c;3", "d;4", "e;5"});
    struct Case {
        double value;
        int32_t group;
    } cases[] = {{1.5, 2}, {2.49, 2}, {-0.5, -1}, {3.0, 3}};
    for (const Case& c : cases) {
        CUIParamValue v;
        v[0] = c.value;
        // Storing comes before announcing, so the new value is in place when the selector hears of
        // the change.
        bridge->store(0, 0, v);
        bridge->announce(0, 0, 1, false);
        EXPECT_EQ(sel->getGroupIndex(), c.group) << c.value;
    }
    // "group-index" selects too.
    ASSERT_EQ(errorText(sel->setAttribute(CString("group-index"), CString("4"), true)), "");
    EXPECT_EQ(sel->getGroupIndex(), 4);
}

} // namespace test_ParamGroupSelector
