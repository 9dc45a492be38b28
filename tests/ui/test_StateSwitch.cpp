// State switches: the condition language compiled into groups and conditions, evaluation with
// rounded parameter values, states applied as parameters change (a view disabled while the
// side-chain mute is on), and targets replaced by run-time templates.
#include <gtest/gtest.h>

#include "ParamTestSupport.h"
#include "UI/Params/CStateSwitch.h"

namespace test_StateSwitch {

using namespace paramtest;

namespace {

// Each test gets its own parameter tree with the switch fixture loaded, and two switches out of
// it: one that disables a view and one that swaps colours and templates. Tests either compile
// condition text straight into a local state and evaluate it, or write a value to a fake bridge
// and look at what the switch did to the objects in the panel. Loading must succeed before
// anything else, since the raw pointers kept here lead into that tree.
class StateSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        t = std::make_unique<ParamTree>();
        const std::string path = std::string(MQD_UI_FIXTURES "/") + "params_switch.tree";
        ASSERT_EQ(errorText(CObject::loadTree(t->ui, CString(path.c_str()), true)), "");
        panel = t->ui->findChild(CString("panel"));
        ASSERT_NE(panel, nullptr);
        // The cast gives null both for a missing child and for one of another class, so the two
        // checks below cover either case.
        disabler = dynamic_cast<CStateSwitch*>(panel->findChild(CString("view-disabler")));
        colour = dynamic_cast<CStateSwitch*>(panel->findChild(CString("colour")));
        ASSERT_NE(disabler, nullptr);
        ASSERT_NE(colour, nullptr);
    }
    FakeBridge* bridge(const char* name) {
        return dynamic_cast<FakeBridge*>(t->ui->findChild(CString(name)));
    }
    // A missing bridge ends only this helper with a failure; the calling test goes on.
    void write(const char* name, double x, int32_t element = 0) {
        FakeBridge* b = bridge(name);
        ASSERT_NE(b, nullptr);
        CUIParamValue v;
        v[0] = x;
        // The value is stored before it is announced, so whatever reacts to the announcement reads
        // the new number. Callers check the outcome right after this returns, without pumping
        // messages.
        b->store(0, element, v);
        b->announce(0, element, 1, false);
    }
    // The object is looked up by name at each call because a template may have replaced it. A
    // missing one yields "?", which fails the comparison instead of dereferencing null.
    std::string attr(const char* object, const char* name) {
        CObject* o = panel->findChild(CString(object));
        return o != nullptr ? u8(o->getAttributeString(CString(name))) : "?";
    }
    int dynamicParams(CStateSwitch* s) {
        int n = 0;
        for (CObject* c : s->children())
            if (u8(c->getAttributeString(CString("name"))).rfind("ui-param-dynamic", 0) == 0) n++;
        return n;
    }

    std::unique_ptr<ParamTree> t;
    CObject* panel = nullptr;
    CStateSwitch* disabler = nullptr;
    CStateSwitch* colour = nullptr;
};

struct Compiled {
    std::string error; // part of the message, or empty
    std::vector<std::vector<std::string>> groups;
};

// "ref[element]!=values" for every condition, group by group.
Compiled compile(CStateSwitch* s, const char* text) {
    CStateSwitchData state;
    Compiled out;
    // A failure does not stop the walk below: the groups built up to that point are still turned
    // into text, and the strings outlive the local state.
    out.error = errorText(s->buildExpression(CString(text), state));
    for (const CStateSwitchCondGroup* g : state.groups) {
        std::vector<std::string> conditions;
        for (const CStateSwitchCondition* c : g->conditions) {
            std::string line =
                u8(c->reference) + "[" + std::to_string(c->element) + "]" + (c->negated ? "!=" : "=");
            for (int32_t i = 0; i < c->values.count(); i++)
                line += (i ? " " : "") + std::to_string(c->values[i]);
            conditions.push_back(line);
        }
        out.groups.push_back(conditions);
    }
    return out;
}

using Groups = std::vector<std::vector<std::string>>;

} // namespace

// "|" separates groups and "&" conditions, and empty pieces are dropped, so "&&ui.a=1" is one
// condition. An empty reference, as in "=1", means the default bridge. The two ways to negate do
// not cancel out: "ui.a!=!1" is still one "!=". An index that is not a number counts as 0, while
// an unclosed bracket stays part of the name. "ui.a=0x10 #A $ff -1" gives 16, 10, 255 and -1.
TEST_F(StateSwitchTest, ConditionsCompile) {
    struct Case {
        const char* text;
        const char* error;
        Groups groups;
    } cases[] = {
        {"ui.a==0", "", {{"ui.a[0]=0"}}},
        {"ui.a=1||ui.b=2", "", {{"ui.a[0]=1"}, {"ui.b[0]=2"}}},
        {"&&ui.a=1", "", {{"ui.a[0]=1"}}},
        {"=1", "", {{"ui.mode-bridge[0]=1"}}},
        {"ui.a=b=c", "Invalid 'if' attribute syntax.", {{}}},
        {"|", "Condition group list cannot be empty: '|'", {}},
        {"||", "Condition group list cannot be empty", {}},
        {"ui.a=1|&", "Condition list cannot be empty: '&'", {{"ui.a[0]=1"}, {}}},
        {" ", "Value list cannot be empty: ' '", {{}}},
        {"ui.a!=1", "", {{"ui.a[0]!=1"}}},
        {"ui.a=!1", "", {{"ui.a[0]!=1"}}},
        {"ui.a!=!1", "", {{"ui.a[0]!=1"}}},
        {"ui.a=1 !2", "The '!' sign is only allowed before the list of values: '1 !2'", {{}}},
        {"ui.a=1\t2", "Invalid integer value '1\t2'", {{}}},
        {"ui.a=1  2", "", {{"ui.a[0]=1 2"}}},
        {"ui.a=0x10 #A $ff -1", "", {{"ui.a[0]=16 10 255 -1"}}},
        {"ui.a=99999999999", "Invalid integer value '99999999999'", {{}}},
        {"ui.a[2]=1", "", {{"ui.a[2]=1"}}},
        {"ui.a[x]=1", "", {{"ui.a[0]=1"}}},
        {"ui.a[1]b=1", "", {{"ui.a[1]=1"}}},
        {"ui.a[1=1", "Unable to find object 'ui.a[1'", {{"ui.a[1[0]=1"}}},
        {"a=", "Invalid integer value 'a'", {{}}},
        {"ui.panel=1", "Incompatible type of object 'ui.panel'", {{"ui.panel[0]=1"}}},
    };
    for (const Case& c : cases) {
        Compiled got = compile(colour, c.text);
        if (*c.error == 0)
            EXPECT_EQ(got.error, "") << c.text;
        else
            EXPECT_NE(got.error.find(c.error), std::string::npos) << c.text << ": " << got.error;
        // Groups and conditions made before a failure stay; the failing condition is left as
        // far as it was built.
        if (*c.error == 0 || c.groups.empty()) {
            // Groups are compared for the valid texts and for failing ones that expect no group at
            // all, such as "|".
            EXPECT_EQ(got.groups, c.groups) << c.text;
        }
    }
    // This switch has no default bridge. The texts " " and "a=" gave value errors on the other
    // switch but report the bridge here, so the bridge is resolved before the values are parsed.
    EXPECT_NE(compile(disabler, "1").error.find("Default bridge name is not set."), std::string::npos);
    EXPECT_NE(compile(disabler, " ").error.find("Default bridge name is not set."), std::string::npos);
    EXPECT_NE(compile(disabler, "a=").error.find("Default bridge name is not set."), std::string::npos);
    // Conditions on one bridge share one dynamic UI parameter.
    EXPECT_EQ(dynamicParams(colour), 3) << "the mode bridge, a and b";
}

// 2.5 becomes 3 and -2.5 becomes -3, which neither rounding to even nor rounding half up would
// give for both. 2.49 falls to 2 and -3.5 goes to -4, both outside the list.
TEST_F(StateSwitchTest, ValuesAreRoundedHalfAwayFromZero) {
    CStateSwitchData state;
    ASSERT_EQ(errorText(colour->buildExpression(CString("ui.a=3 -3"), state)), "");
    struct Case {
        double value;
        bool holds;
    } cases[] = {{2.5, true}, {-2.5, true}, {2.49, false}, {3.4, true}, {-3.5, false}};
    for (const Case& c : cases) {
        write("a", c.value);
        EXPECT_EQ(colour->evaluate(state), c.holds) << c.value;
    }
    // A condition whose bridge has no registered parameter is skipped: the group holds.
    CStateSwitchData loose;
    ASSERT_EQ(errorText(colour->buildExpression(CString(".^.^.a=7"), loose)), "");
    // The loop left "a" at -3.5, which does not round to 7, so the result comes from skipping the
    // condition and not from a match.
    EXPECT_TRUE(colour->evaluate(loose));
}

TEST_F(StateSwitchTest, TheSwitchDisablesItsTargetWhileTheMuteIsOn) {
    CObject* button = panel->findChild(CString("button"));
    auto disabled = [button] { return button->getAttributeBool(CString("is-disabled")); };
    EXPECT_FALSE(disabled()) << "the default state at set-up";
    write("sidechain-mute-bridge", 1.0);
    EXPECT_TRUE(disabled());
    // 0.4 rounds to 0, so the mute counts as off although the value is not zero.
    write("sidechain-mute-bridge", 0.4);
    EXPECT_FALSE(disabled());
    EXPECT_EQ(dynamicParams(disabler), 1);
}

TEST_F(StateSwitchTest, StateTagsReplaceTheTargets) {
    // Mode 0 at set-up: the "0" state with its template.
    EXPECT_EQ(attr("button", "color"), "Button");
    EXPECT_EQ(attr("slot", "look"), "big");
    // Kept only to compare identity while mode 0 lasts; mode 2 puts another object in this place,
    // so the pointer must not be used after that.
    CObject* big = panel->findChild(CString("slot"));
    write("mode-bridge", 0.0);
    EXPECT_EQ(panel->findChild(CString("slot")), big) << "the same tag does not recreate";
    write("mode-bridge", 2.0);
    EXPECT_EQ(attr("button", "color"), "Custom2");
    EXPECT_EQ(attr("slot", "look"), "small");
    EXPECT_EQ(u8(colour->currentTag()), "test:small-panel");
    // A missing template fails before the target is destroyed.
    const std::string e = errorText(colour->applyStateTag(CString("test:nothing")));
    EXPECT_NE(e.find("Run-time template 'test:nothing' does not exist."), std::string::npos) << e;
    EXPECT_EQ(attr("slot", "look"), "small");
    EXPECT_EQ(colour->targets()[0], panel->findChild(CString("slot")));
    EXPECT_EQ(u8(colour->currentTag()), "test:small-panel");
}

} // namespace test_StateSwitch
