// UI parameters: the value-text parser, attribute mode, addressing through the element offset and
// the current group, activity and its reports, the edit bracket, held reports, the group-change
// and param-change events, group copy and resets, over an in-memory bridge.
#include <gtest/gtest.h>

#include "ParamTestSupport.h"
#include "UI/Params/ParamText.h"

namespace test_UIParam {

using namespace paramtest;

namespace {

using Lines = std::vector<std::string>;

// Each test gets its own fixture object, so trees and bindings do not carry over between tests.
// The checks mostly work by driving a parameter or its fake bridge and comparing the log lines
// that result, so the order of calls inside a test matters as much as the values.
class UIParamTest : public ::testing::Test {
protected:
    void SetUp() override {
        t = std::make_unique<ParamTree>();
        // The name given here comes back in the tests: log lines such as "note owner" carry it,
        // and the path "ui.owner" finds this object when a bridge of the wrong class is needed.
        owner = t->make<ParamOwner>(t->ui, "test:param-owner", "owner");
    }
    // The log from here on.
    Lines take() {
        // Reading also empties the log, so each comparison covers just the lines since the
        // previous call. A bare take() throws away the lines of the setup steps; leaving one out
        // makes the next comparison fail on leftovers.
        Lines out = log();
        log().clear();
        return out;
    }
    // Attribute values are passed as text, so the handler under test does the number parsing
    // itself. The ASSERT leaves this helper alone: after a failed event the calling test still
    // runs on.
    void event(CObject* o, const char* name, Attrs attrs) {
        CAttrMap map;
        for (auto& a : attrs)
            map.setText(a.first, CString(a.second));
        ASSERT_EQ(errorText(o->runEvent(CString(name), map)), "");
    }
    static CUIParamValue value(double x) {
        CUIParamValue v;
        v[0] = x;
        return v;
    }

    std::unique_ptr<ParamTree> t;
    ParamOwner* owner = nullptr;
};

} // namespace

// The decimal separator may be a comma or a point, and digits may be missing on either side of it.
// An empty text and a lone minus count as zero, while exponents, a plus sign, spaces and units are
// refused.
TEST(UIParamText, ValueTextsAndDisplayNumbers) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"12,5", true, 12.5},
        {"-0.25", true, -0.25},
        {".5", true, 0.5},
        {"5.", true, 5.0},
        {"", true, 0.0},
        {"-", true, 0.0},
        {"1.2.3", false, 0},
        {"1e3", false, 0},
        {" 1", false, 0},
        {"+1", false, 0},
        {"1-", false, 0},
        {"12 dB", false, 0},
        // Both parts read in signed 64 bits: long texts are numbers up to what would overflow.
        {"4294967295", true, 4294967295.0},
        {"4294967296", true, 4294967296.0},
        {"0.12345678901", true, 0.12345678901},
        {"1.99999999999", true, 1.99999999999},
        {"1234567890123456789", true, 1234567890123456789.0},
        {"-9223372036854775807", true, -9223372036854775807.0},
        {"0.123456789012345678", true, 0.123456789012345678},
        {"9223372036854775808", false, 0},
        {"99999999999999999999999", false, 0},
        {"0.1234567890123456789", false, 0},
        {"1,00000000000000000000", false, 0},
    };
    for (const Case& c : cases) {
        // Starting from -1 proves that the parser writes its output in every case: a refused text
        // must leave 0.0 here, not the old content.
        double v = -1;
        EXPECT_EQ(parseValueText(CString(c.text), v), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(v, c.ok ? c.value : 0.0) << c.text;
    }
    double wide = 0;
    EXPECT_TRUE(parseValueText(CString(u"-3,25"), wide));
    EXPECT_DOUBLE_EQ(wide, -3.25);

    // Whole numbers follow stricter rules than value texts: empty and "-" fail here. The prefixes
    // "0x", "#" and "$" all mean hexadecimal, so "#10" is 16. The result must fit signed 32 bits:
    // "0x80000000" is 2147483648, one above the maximum, and is refused instead of wrapping to a
    // negative number.
    struct IntCase {
        const char* text;
        bool ok;
        int32_t value;
    } ints[] = {{"2", true, 2},
                {"0x1F", true, 31},
                {"#10", true, 16},
                {"$ff", true, 255},
                {"-3", true, -3},
                {"0", true, 0},
                {"007", true, 7},
                {"abc", false, 0},
                {"", false, 0},
                {"-", false, 0},
                {"0x", false, 0},
                {"1 ", false, 0},
                {"2147483647", true, INT32_MAX},
                {"-2147483648", true, INT32_MIN},
                {"2147483648", false, 0},
                {"0x80000000", false, 0},
                {"#123456789", false, 0}};
    for (const IntCase& c : ints) {
        int32_t v = -1;
        EXPECT_EQ(parseIntText(CString(c.text), v), c.ok) << c.text;
        // The number is compared only after a success; what a failed parse leaves in the output is
        // not fixed by this test, unlike for parseValueText.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // Ties move away from zero on both sides, so -2.5 gives -3, where adding a half and rounding
    // down would give -2. A number too large for 32 bits stops at INT32_MAX.
    EXPECT_EQ(roundHalfAway(2.5), 3);
    EXPECT_EQ(roundHalfAway(-2.5), -3);
    EXPECT_EQ(roundHalfAway(0.49), 0);
    EXPECT_EQ(roundHalfAway(1e300), INT32_MAX);
}

TEST_F(UIParamTest, AttributeModeParsesItsTextAndStoresFourDecimals) {
    CUIParam* p = t->param(owner, "p", {{"is-simple-attr", "true"}, {"simple-min-value", "-2"}});
    ASSERT_NE(p, nullptr);
    // Text that the value parser refuses reads as 0 instead of raising an error. The 12.5 comes
    // back whole although the range set up here is -2 to 0, so reading does not clamp, and the
    // normalized value equals the plain one.
    for (auto [text, number] : std::vector<std::pair<const char*, double>>{{"12,5", 12.5},
                                                                           {".5", 0.5},
                                                                           {"5.", 5},
                                                                           {"", 0},
                                                                           {"-", 0},
                                                                           {"1.2.3", 0},
                                                                           {"1e3", 0},
                                                                           {" 1", 0},
                                                                           {"+1", 0},
                                                                           {"12 dB", 0}}) {
        ASSERT_EQ(errorText(p->setAttribute(CString("shared-attribute-value"), CString(text), true)), "");
        EXPECT_DOUBLE_EQ(p->getValue(0)[0], number) << text;
        EXPECT_DOUBLE_EQ(p->getNormalizedValue(0)[0], number) << text;
    }
    // From here each value-changed report makes the owner log "note owner". The take() that
    // follows drops the lines produced by the loop above.
    owner->listenObject(p->fullName(), CString("value-changed"), CString("note"));
    take();
    // The number is stored as text with four decimals, which is why 0.5 reads back as "0.5000"
    // below.
    p->setValue(0, value(0.5));
    CString text;
    p->getValueText(0, text);
    EXPECT_EQ(u8(text), "0.5000");
    EXPECT_DOUBLE_EQ(p->getValue(0)[0], 0.5);
    EXPECT_EQ(p->getElementCount(), 1);
    EXPECT_EQ(p->getComponentCount(), 1);
    EXPECT_DOUBLE_EQ(p->getMinValue(0), -2.0);
    EXPECT_DOUBLE_EQ(p->getMaxValue(0), 0.0) << "no simple-max-value";
    // A count of 0 changes nothing; a reset stores "simple-def-value".
    p->setNormalizedValues(0, 0, nullptr, false);
    p->getValueText(0, text);
    EXPECT_EQ(u8(text), "0.5000");
    ASSERT_EQ(errorText(p->setAttribute(CString("simple-def-value"), CString("0.25"), true)), "");
    // The reset takes 0.25 from the attribute set just before. It also brings the one "changed"
    // line in the log: the earlier write had only queued its handler, so two value changes give
    // two notes but a single change report.
    p->resetToDefault(-1, true, false);
    EXPECT_DOUBLE_EQ(p->getValue(0)[0], 0.25);
    // Attribute mode reports every new text as a whole-parameter change.
    // Writes queue the attribute handler (run-now flag clear); the reset runs it at once.
    EXPECT_EQ(take(), (Lines{"note owner", "changed p 0,0", "note owner"}));
}

// Callers use local element numbers. The bridge sees the "element" offset plus the local number,
// together with the parameter's current group, and the fake bridge's log and asked list show the
// translated pair.
TEST_F(UIParamTest, BridgeAddressingGoesThroughOffsetAndCurrentGroup) {
    FakeBridge* b = t->bridge("b", 2);
    // Element 5 of group 1 is what the parameter calls element 2 once its group is 1, since 3 + 2
    // = 5. The bridge is made with two components, so the third one reads as zero below.
    b->store(1, 5, value(7.0));
    b->values[1][5][1] = 8.0;
    b->elementTexts[7] = "seven";
    CUIParam* p = t->param(owner, "p", {{"bridge", "ui.b"}, {"element", "3"}});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(take(), (Lines{"register p", "active p", "changed p 0,0"}));
    event(p, "group-change", {{"index", "1"}});
    EXPECT_EQ(take(), (Lines{"changed p 0,0"}));
    const CUIParamValue v = p->getValue(2);
    // The last entry of asked is the group and element the bridge was really queried with, so this
    // checks the translation itself and not just the value that came back.
    EXPECT_EQ(b->asked.back(), (std::pair<int32_t, int32_t>{1, 5}));
    EXPECT_DOUBLE_EQ(v[0], 7.0);
    EXPECT_DOUBLE_EQ(v[1], 8.0);
    EXPECT_DOUBLE_EQ(v[2], 0.0);
    CString text;
    p->getValueText(2, text);
    EXPECT_EQ(u8(text), "seven");
    EXPECT_EQ(b->lastTextMode, 0) << "a negative mode becomes the bridge's default";
    // An explicit group argument replaces the current group for this one read, while the element
    // offset still applies: local 2 becomes 5, now in group 4.
    p->getValue(2, 4);
    EXPECT_EQ(b->asked.back(), (std::pair<int32_t, int32_t>{4, 5}));
    // Writes are translated like reads: local element 2 goes out as 5, and the text for local
    // element 1 goes out as 4, both in group 1.
    p->setValue(2, value(1.5));
    p->setValueText(1, CString("x"));
    p->resetToDefault(-1, true, false);
    EXPECT_EQ(take(), (Lines{"b setValue 1 5 1.5", "b setValueText 1 4 0 x", "b reset 1 2 -1 1 0"}));
    // An index that is no number gives group -1, which reaches the bridge as it is.
    event(p, "group-change", {{"index", "abc"}});
    EXPECT_EQ(p->currentGroup(), -1);
    p->getValue(0);
    EXPECT_EQ(b->asked.back(), (std::pair<int32_t, int32_t>{-1, 3}));
}

TEST_F(UIParamTest, GroupChangeIndexTexts) {
    t->bridge("b");
    CUIParam* p = t->param(owner, "p", {{"bridge", "ui.b"}});
    take();
    // The rows run in order on one parameter, so each depends on the group left by the row before.
    // The second "2" is silent because the group is already 2. "abc" moves the group from -3 to -1
    // and is reported; the empty and the overflowing text also give -1, which by then is no
    // change. Reordering the rows changes the expected reports.
    struct Case {
        const char* index;
        int32_t group;
        bool reported;
    } cases[] = {{"2", 2, true},   {"2", 2, false},   {"0x1F", 31, true}, {"#10", 16, true},
                 {"-3", -3, true}, {"abc", -1, true}, {"", -1, false},    {"99999999999", -1, false}};
    for (const Case& c : cases) {
        event(p, "group-change", {{"index", c.index}});
        EXPECT_EQ(p->currentGroup(), c.group) << c.index;
        EXPECT_EQ(take(), c.reported ? Lines{"changed p 0,0"} : Lines{}) << c.index;
    }
}

TEST_F(UIParamTest, ParamChangeReportsInTheBridgesNumbering) {
    FakeBridge* b = t->bridge("b");
    CUIParam* p = t->param(owner, "p", {{"bridge", "ui.b"}, {"element", "2"}});
    take();
    // The offset of 2 is not subtracted from the report: element 4 of the bridge is reported as 4.
    // With the last argument true the same announcement is reported with a count of 0 instead of
    // 3. Group 9999 gets through although the parameter is in group 0, while group 1 does not.
    b->announce(0, 4, 3, false);
    b->announce(0, 4, 3, true);
    b->announce(1, 0, 1, false); // another group: ignored
    b->announce(9999, 0, 2, false);
    EXPECT_EQ(take(), (Lines{"changed p 4,3", "changed p 4,0", "changed p 0,2"}));
    ASSERT_EQ(errorText(p->setAttribute(CString("element"), CString("2"), true)), "");
    EXPECT_EQ(take(), Lines{}) << "the same offset again";
    // A single-group parameter follows changes of every group.
    FakeBridge* s = t->bridge("s", 1, true);
    t->param(owner, "q", {{"bridge", "ui.s"}});
    take();
    // The parameter is still in its initial group, yet the announcement for group 3 reaches it,
    // because its bridge was made as a single-group one.
    s->announce(3, 1, 1, false);
    EXPECT_EQ(take(), (Lines{"changed q 1,1"}));
}

TEST_F(UIParamTest, InactiveParametersReadZerosAndIgnoreWrites) {
    FakeBridge* b = t->bridge("b", 2);
    b->store(0, 0, value(3.0));
    CUIParam* p = t->param(owner, "p", {{"bridge", "ui.b"}});
    take();
    // A negative offset switches the parameter off while its bridge stays in place. The change
    // report comes before the "inactive" line.
    ASSERT_EQ(errorText(p->setAttribute(CString("element"), CString("-1"), true)), "");
    EXPECT_FALSE(p->isActive());
    EXPECT_EQ(take(), (Lines{"changed p 0,0", "inactive p"}));
    // The bridge still holds 3.0 at this place, so the zero shows that an inactive parameter does
    // not pass the read on.
    EXPECT_DOUBLE_EQ(p->getValue(0)[0], 0.0);
    // The old content shows that the text is really cleared: a call that returned early without
    // touching it would leave "old" behind.
    CString text("old");
    p->getValueText(0, text);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(p->getElementCount(), 0);
    EXPECT_EQ(p->getComponentCount(), 0);
    p->beginEdit(0, -1, nullptr);
    p->setValue(0, value(1));
    EXPECT_FALSE(p->isEditPending()) << "a write clears the pending edit even when it opens none";
    p->endEdit();
    EXPECT_EQ(take(), Lines{});

    // A definition of more than four components makes the parameter inactive.
    FakeBridge* wide = t->bridge("wide", 8);
    wide->store(0, 0, value(5.0));
    CUIParam* w = t->param(owner, "w", {{"bridge", "ui.wide"}});
    EXPECT_FALSE(w->isActive());
    EXPECT_DOUBLE_EQ(w->getValue(0)[0], 0.0);
    w->setValue(0, value(1));
    // There is no "wide setValue" line, so the write stopped at the inactive parameter, just as
    // the stored 5.0 did not come through on the read.
    EXPECT_EQ(take(), (Lines{"register w", "inactive w", "changed w 0,0"}));

    // A bridge that becomes defined later activates the parameter at the next read.
    FakeBridge* late = t->bridge("late", 0);
    CUIParam* l = t->param(owner, "l", {{"bridge", "ui.late"}});
    take();
    // Defining the bridge and storing the value both come before the read, so that one getValue
    // has to wake the parameter and already return 4.0. The log then holds the activation alone,
    // with no change report.
    late->define(1);
    late->store(0, 0, value(4.0));
    EXPECT_DOUBLE_EQ(l->getValue(0)[0], 4.0);
    EXPECT_EQ(take(), (Lines{"active l"}));
}

TEST_F(UIParamTest, BridgeLookupFailuresLeaveNoBridge) {
    std::string error;
    t->param(owner, "missing", {{"bridge", "ui.nothing"}}, &error);
    EXPECT_NE(error.find("refers to a non-existent object 'ui.nothing'"), std::string::npos) << error;
    CUIParam* p = t->param(owner, "p", {{"bridge", "ui.b1"}}, &error);
    EXPECT_NE(error.find("non-existent object 'ui.b1'"), std::string::npos) << error;
    t->bridge("b1");
    t->bridge("b2");
    // A fresh parameter is made once "ui.b1" exists, to show that the same path which failed above
    // now resolves and gives an active parameter.
    p = t->param(owner, "q", {{"bridge", "ui.b1"}});
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isActive());
    // Rebinding to a missing object: the error comes back and no stale bridge stays bound.
    const std::string e = errorText(p->setAttribute(CString("bridge"), CString("ui.gone"), true));
    EXPECT_NE(e.find("non-existent object 'ui.gone'"), std::string::npos) << e;
    EXPECT_EQ(p->getBridge(), nullptr);
    EXPECT_FALSE(p->isActive());
    // An object of another class gives the cast error, and again no bridge.
    const std::string c = errorText(p->setAttribute(CString("bridge"), CString("ui.owner"), true));
    EXPECT_NE(c.find("of incompatible type"), std::string::npos) << c;
    EXPECT_EQ(p->getBridge(), nullptr);
    // After two failed bindings the parameter must still accept a good path, so a failure clears
    // the bridge without spoiling the object.
    ASSERT_EQ(errorText(p->setAttribute(CString("bridge"), CString("ui.b2"), true)), "");
    EXPECT_EQ(u8(p->getBridge()->name()), "b2");
    // A parent without the handler interface refuses the parameter.
    t->param(t->ui, "orphan", {}, &error);
    EXPECT_NE(error.find("Parent object does not support ui-param."), std::string::npos) << error;
}

TEST_F(UIParamTest, NestedEditBracketsMakeOneBridgeEdit) {
    FakeBridge* b = t->bridge("b");
    CUIParam* p = t->param(owner, "p", {{"bridge", "ui.b"}});
    CGroupList extra;
    extra.append(2);
    extra.append(5);
    take();
    // This only records the range and the extra groups; the bridge hears of the edit with the
    // first write. The record becomes "beginEdit 0 1 3 +2 +5": group 0, element 1, count 3, then
    // the extra groups.
    p->beginEdit(1, 3, &extra);
    p->beginEdit(0, -1, nullptr); // inner bracket: records nothing
    p->setValue(0, value(1));
    p->setValue(0, value(2));
    // This closes the inner bracket only, so the next write still belongs to the open bridge edit
    // and no second beginEdit appears in the log.
    p->endEdit();
    p->setValue(0, value(3));
    p->endEdit();
    p->endEdit(); // one too many: ignored
    // The surplus endEdit must not push the depth below zero, otherwise the next beginEdit would
    // not count as an outermost one and its range would not be recorded.
    EXPECT_EQ(p->editDepth(), 0);
    p->beginEdit(0, -1, nullptr);
    p->setValue(0, value(4));
    p->endEdit();
    EXPECT_EQ(take(),
              (Lines{"b beginEdit 0 1 3 +2 +5", "b setValue 0 0 1", "b setValue 0 0 2", "b setValue 0 0 3",
                     "b endEdit", "b beginEdit 0 0 -1", "b setValue 0 0 4", "b endEdit"}));
    // A bracket without writes opens nothing and keeps its pending record for the next write.
    p->beginEdit(1, 7, nullptr);
    p->endEdit();
    EXPECT_TRUE(p->isEditPending());
    p->setValue(0, value(5));
    EXPECT_EQ(take(), (Lines{"b beginEdit 0 1 7", "b setValue 0 0 5"}));
    (void)b;
}

TEST_F(UIParamTest, HeldReportsFlushAsRuns) {
    FakeBridge* b = t->bridge("b");
    CUIParam* p = t->param(owner, "p", {{"bridge", "ui.b"}});
    take();
    // While holding, announcements are collected instead of reported. The flush joins neighbours
    // and sorts the runs by element: 9, 5, 6, 7 becomes 5 with count 3, then 9 with count 1.
    p->holdUpdates();
    for (int32_t e : {9, 5, 6, 7})
        b->announce(0, e, 1, false);
    b->announce(0, 0, 0, true); // replacing: adds nothing
    EXPECT_EQ(take(), Lines{});
    ASSERT_EQ(errorText(p->flushHeldUpdates()), "");
    EXPECT_EQ(take(), (Lines{"changed p 5,3", "changed p 9,1"}));
    // The first flush also ended the holding, so this one has nothing to do and holdUpdates must
    // be called again before the next block.
    ASSERT_EQ(errorText(p->flushHeldUpdates()), "");
    EXPECT_EQ(take(), Lines{}) << "not holding";
    p->holdUpdates();
    b->announce(0, 2, 1, false);
    // The group change calls for a report of the whole parameter, and that swallows the single
    // element held before it: one "0,0" line comes out, not two.
    event(p, "group-change", {{"index", "1"}});
    ASSERT_EQ(errorText(p->flushHeldUpdates()), "");
    EXPECT_EQ(take(), (Lines{"changed p 0,0"}));
    // A huge run is held as a change of the whole parameter, not element by element.
    p->holdUpdates();
    // The announcement uses group 1 because the event above moved the parameter there; for group 0
    // it would be ignored.
    b->announce(1, 0, 2000000000, false);
    ASSERT_EQ(errorText(p->flushHeldUpdates()), "");
    EXPECT_EQ(take(), (Lines{"changed p 0,0"}));
}

TEST_F(UIParamTest, CopyToGroupAndDisplayNumbers) {
    FakeBridge* b = t->bridge("b");
    for (int32_t e = 0; e < 3; e++)
        b->store(0, e, value(e));
    CUIParam* p = t->param(owner, "p", {{"bridge", "ui.b"}, {"element", "1"}});
    take();
    // Copying onto the parameter's own group does nothing, so the log starts with the copy to
    // group 2. That copy covers the bridge's elements from 0 with a count of 3, regardless of the
    // offset of 1, and is wrapped in one edit.
    p->copyToGroup(0);
    p->copyToGroup(2);
    EXPECT_EQ(take(), (Lines{"b beginEdit 2 0 -1", "b setNormalizedValues 2 0 3 replace", "b endEdit"}));
    // A single-group parameter has no other group: no write of itself onto itself, no undo step.
    FakeBridge* single = t->bridge("single", 1, true);
    for (int32_t e = 0; e < 3; e++)
        single->store(0, e, value(e));
    CUIParam* names = t->param(owner, "names", {{"bridge", "ui.single"}});
    take();
    names->copyToGroup(2);
    EXPECT_EQ(take(), Lines{});
    // The display number is read from the text the bridge gives for a value, not from the value
    // itself. A trailing "k" in either case multiplies by 1000, so "2,5K" is 2500; "k" without
    // digits and a text with a unit such as "12 dB" give 0.
    b->texts = {{0.1, "2.5k"}, {0.2, "2,5K"}, {0.3, "k"}, {0.4, "-3"}, {0.5, "12 dB"}};
    for (auto [x, n] :
         std::vector<std::pair<double, double>>{{0.1, 2500}, {0.2, 2500}, {0.3, 0}, {0.4, -3}, {0.5, 0}})
        EXPECT_DOUBLE_EQ(p->getDisplayNumber(x, 0), n) << x;
}

// --- Registered mode -------------------------------------------------------------------------------------

TEST_F(UIParamTest, RegisteredOwnersDependOnTheirParameters) {
    CView* main = t->rootView();
    FakeBridge* b = t->bridge("b");
    // The view names the parameters it needs by path, here two children that do not exist yet. The
    // place in this list is the index that appears in its "registered" log lines.
    auto* view = t->make<ParamView>(main, "test:param-view", "scroller",
                                    {{"registrations", ".ui-param-offset .ui-param-ratio"}});
    ASSERT_NE(view, nullptr);
    CUIParam* offset = t->param(view, "ui-param-offset", {{"bridge", "ui.b"}});
    take();
    EXPECT_FALSE(view->isUIParamsActive());
    EXPECT_TRUE(view->getAttributeBool(CString("is-disabled"))) << "a missing parameter disables the view";
    b->announce(0, 0, 1, false);
    EXPECT_EQ(take(), Lines{}) << "no value reports while inactive";
    CUIParam* ratio = t->param(view, "ui-param-ratio", {{"bridge", "ui.b"}});
    EXPECT_TRUE(view->isUIParamsActive());
    EXPECT_FALSE(view->getAttributeBool(CString("is-disabled")));
    take();
    // Both parameters sit on the same bridge, so one announcement gives two reports, and they come
    // in registration order.
    b->announce(0, 3, 2, false);
    EXPECT_EQ(take(), (Lines{"registered 0 ui-param-offset 3,2", "registered 1 ui-param-ratio 3,2"}));
    // An inactive parameter disables the view; active again, it is enabled.
    ASSERT_EQ(errorText(ratio->setAttribute(CString("element"), CString("-1"), true)), "");
    EXPECT_FALSE(ratio->isActive());
    // The check is asked for explicitly after the parameter went inactive. On the way back to
    // active below, the view is enabled again without such a call.
    ASSERT_EQ(errorText(view->checkUIParamActivity()), "");
    EXPECT_TRUE(view->getAttributeBool(CString("is-disabled")));
    ASSERT_EQ(errorText(ratio->setAttribute(CString("element"), CString("0"), true)), "");
    EXPECT_TRUE(ratio->isActive());
    EXPECT_FALSE(view->getAttributeBool(CString("is-disabled")));
    (void)offset;

    // Unbound allowed: a missing child counts neither way.
    auto* ab = t->make<ParamView>(
        main, "test:param-view", "ab",
        {{"registrations", ".ui-param-activity .ui-param-ab-state"}, {"unbound-allowed", "true"}});
    t->param(ab, "ui-param-activity", {{"bridge", "ui.b"}});
    // The second path has no child, yet the view counts as active, because with "unbound-allowed"
    // only the parameters that are present decide.
    EXPECT_TRUE(ab->isUIParamsActive());
    EXPECT_FALSE(ab->getAttributeBool(CString("is-disabled")));
    // Keep enabled while unbound: inactive, but the view stays enabled.
    auto* sb = t->make<ParamView>(main, "test:param-view", "sb",
                                  {{"registrations", ".a .a"}, {"keep-enabled-unbound", "true"}});
    EXPECT_FALSE(sb->getAttributeBool(CString("is-disabled")));
    FakeBridge* c = t->bridge("c");
    t->param(sb, "a", {{"bridge", "ui.c"}});
    take();
    // The first registration is bound, but the view as a whole is inactive while the second is
    // not, so even the bound parameter's change goes unreported.
    c->announce(0, 1, 1, false);
    EXPECT_EQ(take(), Lines{}) << "the second registration of the same path stays unbound";
    EXPECT_EQ(sb->registeredUIParam(0), sb->findChild(CString("a")));
    EXPECT_EQ(sb->registeredUIParam(1), nullptr);
}

TEST_F(UIParamTest, SharedAttributesBindBeforeAnyBridge) {
    std::string error;
    t->param(owner, "lost", {{"shared-attribute", "ui.nothing"}}, &error);
    EXPECT_NE(error.find("Invalid parameter shared attribute 'ui.nothing'."), std::string::npos) << error;
    t->bridge("b");
    // This object exists but is not a shared attribute. It must be refused with the same message
    // as a path that leads nowhere.
    t->make<CObject>(t->ui, "core:object", "plain");
    t->param(owner, "wrong", {{"shared-attribute", "ui.plain"}}, &error);
    EXPECT_NE(error.find("Invalid parameter shared attribute 'ui.plain'."), std::string::npos) << error;
    // A shared attribute makes the parameter active at once; its "bridge" is not looked up.
    t->make<CObject>(
        t->ui, "core:shared-attribute", "drag-precision",
        {{"attribute", "drag-precision"}, {"def-value", "0.25"}, {"data-name", "ui-param-test-unused"}});
    take();
    // Both sources are given on purpose and "ui.b" is a valid bridge, so the null bridge below
    // shows that the shared attribute takes precedence and not that the lookup failed.
    CUIParam* p = t->param(owner, "shared", {{"shared-attribute", "ui.drag-precision"}, {"bridge", "ui.b"}});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getBridge(), nullptr);
    EXPECT_TRUE(p->isActive());
    EXPECT_EQ(p->getElementCount(), 1);
    EXPECT_EQ(take(), (Lines{"register shared", "active shared", "changed shared 0,0"}));
}

} // namespace test_UIParam
