// Min/max ranges (from attributes or from two UI parameters, announced only on a change) and UI
// value converters (a parameter value set as an integer or real attribute of another object).
#include <gtest/gtest.h>

#include "ParamTestSupport.h"
#include "UI/Params/CMinMax.h"
#include "UI/Params/CUIParamConverter.h"

namespace test_MinMaxConverter {

using namespace paramtest;

namespace {

using Lines = std::vector<std::string>;

// Fixture for both classes under test. The owner "watch" writes a line to the shared log for each
// event or attribute set that these tests look for, so the tests compare log lines. Objects belong
// to the tree in t, and owner is a plain pointer that is valid only while that tree lives.
class RangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        t = std::make_unique<ParamTree>();
        owner = t->make<ParamOwner>(t->ui, "test:param-owner", "watch");
    }
    // Copies the log and then empties it, so an expectation sees just the lines since the previous
    // call. Tests also call it with the result dropped, to discard lines from their own set-up.
    Lines take() {
        Lines out = log();
        log().clear();
        return out;
    }
    // Stores before announcing, because listeners read the bridge back while they are being told
    // of the change. Only group 0 is written, one element at a time.
    void write(FakeBridge* b, double x, int32_t element = 0) {
        CUIParamValue v;
        v[0] = x;
        b->store(0, element, v);
        b->announce(0, element, 1, false);
    }

    std::unique_ptr<ParamTree> t;
    ParamOwner* owner = nullptr;
};

} // namespace

TEST_F(RangeTest, AttributesFireOnlyOnAChange) {
    // Listening by path starts before the range exists; otherwise the events sent while it is
    // being created would be missed.
    owner->listenObject(CString("ui.meter-min-max-in"), CString("min-max-update"), CString("note"));
    owner->listenObject(CString("ui.meter-min-max-in"), CString("min-max-ready"), CString("note"));
    take();
    auto* range = t->make<CMinMax>(t->ui, CMinMax::kTag, "meter-min-max-in", {{"min", "-36"}, {"max", "36"}});
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(take(), (Lines{"note watch", "note watch", "note watch"})) << "two updates, then ready";
    EXPECT_DOUBLE_EQ(range->min, -36);
    EXPECT_DOUBLE_EQ(range->max, 36);
    EXPECT_DOUBLE_EQ(range->scalePower, 0.0) << "absent scale-power is 0";
    EXPECT_FALSE(range->isLog);
    ASSERT_EQ(errorText(range->setAttribute(CString("min"), CString("-36"), true)), "");
    // Near 36 neighbouring doubles lie about 7.1e-15 apart, so this sum rounds back to exactly
    // -36. It sets the held value again, this time as a number instead of text, and must stay as
    // silent as the line before.
    ASSERT_EQ(errorText(range->setAttr(CString("min"), -36.0 + 2.2e-16, true)), "");
    EXPECT_EQ(take(), Lines{});
    ASSERT_EQ(errorText(range->setAttr(CString("min"), -35.0, true)), "");
    EXPECT_EQ(take(), (Lines{"note watch"}));
}

TEST_F(RangeTest, ParametersGiveTheRangeWhileBothAreActive) {
    FakeBridge* lo = t->bridge("lo");
    // Zero components leave this bridge undefined, so the parameter bound to it stays inactive
    // until define(1) below.
    FakeBridge* hi = t->bridge("hi", 0);
    // The range comes from the parameter's display text, not its number: 0.25 shows "-12" and
    // gives -12, and 0.5 shows "2.5k" and gives 2500.
    lo->texts = {{0.25, "-12"}};
    hi->texts = {{0.5, "2.5k"}};
    write(lo, 0.25);
    // The attributes 1 and 2 lose their say once the parameters are attached, even while one of
    // those is inactive: the range is then 0 to 0, not 1 to 2.
    auto* range = t->make<CMinMax>(t->ui, CMinMax::kTag, "range", {{"min", "1"}, {"max", "2"}});
    t->param(range, "ui-param-min", {{"bridge", "ui.lo"}});
    t->param(range, "ui-param-max", {{"bridge", "ui.hi"}});
    EXPECT_DOUBLE_EQ(range->min, 0.0) << "one parameter inactive: 0 to 0";
    EXPECT_DOUBLE_EQ(range->max, 0.0);
    hi->define(1);
    write(hi, 0.5);
    EXPECT_DOUBLE_EQ(range->min, -12.0);
    EXPECT_DOUBLE_EQ(range->max, 2500.0);
    // Any element's change reads element 0 of both again.
    lo->texts[0.75] = "-6";
    CUIParamValue v;
    v[0] = 0.75;
    // Stored without an announcement, so the range still holds -12 here. Only the announcement for
    // element 3 can bring in the -6, and the 0.1 written there has no text of its own.
    lo->store(0, 0, v);
    write(lo, 0.1, 3);
    EXPECT_DOUBLE_EQ(range->min, -6.0);
}

TEST_F(RangeTest, ConverterSetsTheTargetsAttribute) {
    FakeBridge* b = t->bridge("show");
    // Integers round halves away from zero, so 0.5 gives 1 and -0.5 gives -1. The negative test
    // looks at the final integer: -0.6 becomes -1 and is dropped, -0.4 becomes 0 and is set, and
    // -0.6 with an "incr" of 1 ends at 0 and is set. A real target ignores that flag, as -0.5
    // shows.
    struct Case {
        bool integer, ignoreNegative;
        const char* incr;
        double value;
        const char* set; // nullptr: nothing set
    } cases[] = {
        {true, false, "0", 0.5, "1"},          {true, false, "0", -0.5, "-1"},
        {true, false, "0", 1.49, "1"},         {true, false, "2", -1.2, "1"},
        {true, true, "0", -0.4, "0"},          {true, true, "0", -0.6, nullptr},
        {true, true, "1", -0.6, "0"},          {false, true, "0", -0.5, "-0.5000"},
        {false, false, "0.25", 1.0, "1.2500"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "conv" + std::to_string(n++);
        auto* conv = t->make<CUIParamConverter>(t->ui, CUIParamConverter::kTag, name.c_str(),
                                                {{"target", "ui.watch"},
                                                 {"attr", "show-all"},
                                                 {"is-integer", c.integer ? "true" : "false"},
                                                 {"is-ignore-negative", c.ignoreNegative ? "true" : "false"},
                                                 {"incr", c.incr}});
        t->param(conv, "p", {{"bridge", "ui.show"}});
        // Drops whatever creating and binding the converter logged, leaving only the effect of the
        // write.
        take();
        write(b, c.value);
        Lines got = take();
        // Every converter made so far follows the bridge; this one's line is the last.
        const std::string mine = c.set != nullptr ? "show-all " + std::string(c.set) + " on watch" : "";
        if (c.set != nullptr) {
            ASSERT_FALSE(got.empty()) << c.value;
            EXPECT_EQ(got.back(), mine) << c.value;
            if (c.integer) {
                EXPECT_EQ(owner->getAttributeInt(CString("show-all")), std::stoi(c.set));
            }
        }
        // The cases share one bridge, so this converter goes before the next case writes to it.
        CObject::destroyTree(conv);
    }
}

TEST_F(RangeTest, ConverterReadsTheChangedElementAndRepeats) {
    FakeBridge* b = t->bridge("show");
    auto* conv =
        t->make<CUIParamConverter>(t->ui, CUIParamConverter::kTag, "conv",
                                   {{"target", "^watch"}, {"attr", "show-all"}, {"is-integer", "true"}});
    t->param(conv, "p", {{"bridge", "ui.show"}});
    // Leaves 7 in element 0, so a converter that read that element instead of the changed one
    // would log 7 below.
    write(b, 7, 0);
    take();
    write(b, 3, 3);
    // The same value again must log a second line: unlike the range, the converter does not
    // compare with what it set before.
    write(b, 3, 3);
    EXPECT_EQ(take(), (Lines{"show-all 3 on watch", "show-all 3 on watch"}));
    // A missing target fails on every change; an empty "attr" sets nothing.
    ASSERT_EQ(errorText(conv->setAttribute(CString("attr"), CString(""), true)), "");
    write(b, 4, 0);
    EXPECT_EQ(take(), Lines{});
    ASSERT_EQ(errorText(conv->setAttribute(CString("target"), CString("ui.none"), true)), "");
    CUIParam* p = dynamic_cast<CUIParam*>(conv->findChild(CString("p")));
    // Calls the handler directly, since the error text is its return value and a write through the
    // bridge would not hand it to the test.
    const std::string e = errorText(conv->onUIParamChanged(p, 0, 1));
    EXPECT_NE(e.find("refers to a non-existent object 'ui.none'"), std::string::npos) << e;
}

} // namespace test_MinMaxConverter
