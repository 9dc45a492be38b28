// Attribute values: parsing, the conversion table and its caching, map copies; attribute setters,
// text expansion and bindings on objects.
#include <gtest/gtest.h>

#include <cmath>

#include "ObjectTestSupport.h"

namespace test_CAttrValue {

using namespace objtest;

namespace {

// Uses setFromText, which picks a type from the text, where the setText used further down on a
// value stores the text as it is.
CAttrValue fromText(const char* text) {
    CAttrValue v;
    v.setFromText(CString(text));
    return v;
}

} // namespace

// Each row is parsed into a fresh value, and both the chosen type and the integer reading are
// checked.
TEST(CAttrValue, ParsingTable) {
    struct Row {
        const char* text;
        CAttrValue::Type type;
        // For rows that are not integers this is what asInt() converts to: 1 for "true", 0 for
        // text that is no integer, such as "1.5".
        int32_t intValue;
    };
    // Leading zeros do not mean octal, so "012" is 12. "#", "$" and "0x" introduce hex digits:
    // "#FF0000" is 255 * 65536 = 16711680 and "-0x10" is -16. A prefix without digits stays text,
    // and the words for bools are case-sensitive, so "True" is text as well.
    const Row rows[] = {
        {"12", CAttrValue::kTypeInt, 12},
        {"012", CAttrValue::kTypeInt, 12},
        {"0", CAttrValue::kTypeInt, 0},
        {"-7", CAttrValue::kTypeInt, -7},
        {"#FF0000", CAttrValue::kTypeInt, 16711680},
        {"$10", CAttrValue::kTypeInt, 16},
        {"-0x10", CAttrValue::kTypeInt, -16},
        {"0X1f", CAttrValue::kTypeInt, 31},
        {"0x", CAttrValue::kTypeText, 0},
        {"#", CAttrValue::kTypeText, 0},
        {"1.5", CAttrValue::kTypeText, 0},
        {"True", CAttrValue::kTypeText, 0},
        {"true", CAttrValue::kTypeBool, 1},
        {"false", CAttrValue::kTypeBool, 0},
        {"", CAttrValue::kTypeEmpty, 0},
        {"abc", CAttrValue::kTypeText, 0},
    };
    for (const Row& r : rows) {
        CAttrValue v = fromText(r.text);
        EXPECT_EQ(v.valueType(), r.type) << r.text;
        EXPECT_EQ(v.asInt(), r.intValue) << r.text;
    }
}

// The getters are called one after another on the same value, so a form kept by an earlier
// conversion must not change a later one.
TEST(CAttrValue, ConversionTable) {
    struct Row {
        const char* text;
        bool b;
        int32_t i;
        double d;
        const char* s;
    };
    // Text that parses to an integer loses its spelling: "007" reads back as "7" and "0x1F" as
    // "31". Text that stays text keeps it, so "1,5" reads back unchanged even though asDouble()
    // takes the comma as a decimal point. Exponents are not understood, so "1e5" gives 0.0.
    const Row rows[] = {
        {"true", true, 1, 0.0, "true"}, // a bool does not convert to double
        {"false", false, 0, 0.0, "false"},
        {"12", true, 12, 12.0, "12"},
        {"0", false, 0, 0.0, "0"},
        {"007", true, 7, 7.0, "7"},
        {"0x1F", true, 31, 31.0, "31"},
        {"1.5", false, 0, 1.5, "1.5"}, // integer conversion fails
        {"1,5", false, 0, 1.5, "1,5"},
        {"-", false, 0, 0.0, "-"}, // "-" alone reads as zero
        {"-3,25", false, 0, -3.25, "-3,25"},
        {"1e5", false, 0, 0.0, "1e5"},
        {"", false, 0, 0.0, ""},
        {"abc", false, 0, 0.0, "abc"},
    };
    for (const Row& r : rows) {
        CAttrValue v = fromText(r.text);
        EXPECT_EQ(v.asBool(), r.b) << r.text;
        EXPECT_EQ(v.asInt(), r.i) << r.text;
        // Exact comparison works because the expected numbers, such as 1.5 and -3.25, have exact
        // binary forms.
        EXPECT_EQ(v.asDouble(), r.d) << r.text;
        EXPECT_EQ(u8(v.asString()), r.s) << r.text;
    }
    // Text "1" and "0" as bools.
    CAttrValue one;
    // Parsing would turn "1" into an integer; setText keeps it as text, so here asBool() has to
    // convert from the text itself.
    one.setText(CString("1"));
    EXPECT_TRUE(one.asBool());

    CAttrValue d;
    d.setDouble(2.5);
    // Halves round away from zero: 2.5 gives 3 and, below, -2.5 gives -3. Truncation would give 2
    // and -2, and so would rounding halves to even.
    EXPECT_EQ(d.asInt(), 3);
    // The text form of a double has four decimals.
    EXPECT_EQ(u8(d.asString()), "2.5000");
    // A double has no bool form, so even a nonzero one reads as false.
    EXPECT_FALSE(d.asBool());
    // The same value is used again on purpose: an integer form left from 2.5 would make the next
    // asInt() return 3.
    d.setDouble(-2.5);
    EXPECT_EQ(d.asInt(), -3);
    d.setDouble(1e12);
    EXPECT_EQ(d.asInt(), INT32_MAX); // beyond 32 bits: saturated

    int anchor = 0;
    CAttrValue p;
    // A pointer converts to nothing else: each other getter falls back to its default of false, 0,
    // 0.0 or empty text, although the address is not null.
    p.setPointer(&anchor);
    EXPECT_EQ(p.asPointer(), &anchor);
    EXPECT_FALSE(p.asBool());
    EXPECT_EQ(p.asInt(), 0);
    EXPECT_EQ(p.asDouble(), 0.0);
    EXPECT_EQ(u8(p.asString()), "");
    // The reverse holds too: a number is not taken for an address.
    EXPECT_EQ(fromText("12").asPointer(), nullptr);
}

TEST(CAttrValue, FormsAreCachedOnceAndFailuresAreNot) {
    CAttrValue v = fromText("abc");
    EXPECT_FALSE(v.asBool());
    // The clear flag is what tells a failed conversion from a stored false, since asBool() returns
    // false for both.
    EXPECT_EQ(v.flags & CAttrValue::kFlagBool, 0u);
    EXPECT_FALSE(v.asBool());

    CAttrValue n = fromText("42");
    // Held by reference so that the address can be compared below. It points at the text cached in
    // n, so it must not be read after setInt() has dropped that text.
    const CString& t = n.asString();
    EXPECT_EQ(u8(t), "42");
    EXPECT_NE(n.flags & CAttrValue::kFlagText, 0u);
    EXPECT_EQ(&n.asString(), &t); // the cached text itself
    n.setInt(5);                  // a change drops every other form
    // The mask leaves out bits that do not describe a form, such as the queue state. Afterwards
    // the integer is the single form left, so the next asString() has to build "5" and cannot
    // return the old "42".
    EXPECT_EQ(n.flags & CAttrValue::kFormFlags, uint32_t(CAttrValue::kFlagInt));
    EXPECT_EQ(u8(n.asString()), "5");
}

TEST(CAttrValue, MapCopiesHaveOwnTextsAndNoQueueState) {
    CAttrMap m;
    m.setText("a", CString("hello"));
    m.setText("b", CString("12"));
    m.setDouble("c", 0.25);
    // Set by hand to imitate a value that waits in a handler queue. The copy is in no queue, so
    // neither these bits nor the link to the next pending value may come along.
    m.get("a").flags |= CAttrValue::kFlagQueued | CAttrValue::kFlagHandlerKnown;
    (void)m.get("b").asString(); // a cached text of a non-text value is not copied
    CAttrMap copy(m);
    // Checked before the loop because get() adds a key that is missing, which would hide a short
    // copy.
    ASSERT_EQ(copy.count(), 3);
    EXPECT_EQ(copy.checkInvariants(), m.checkInvariants());
    for (auto it = m.first(); it; ++it) {
        CAttrValue& c = copy.get(it.key());
        EXPECT_TRUE(c.sameValue(it.value())) << u8(it.key());
        EXPECT_EQ(c.flags & (CAttrValue::kFlagQueued | CAttrValue::kFlagHandlerKnown), 0u);
        EXPECT_EQ(c.pendingNext, nullptr);
    }
    // Two separate text objects: each map can change or drop its own without touching the other's.
    EXPECT_NE(copy.get("a").text, m.get("a").text);
    EXPECT_EQ(copy.get("b").text, nullptr);
}

// --- Attributes on objects ------------------------------------------------------------------------

struct Attrs : ::testing::Test {
    Root root;
    CObject* parent = nullptr;
    CObject* obj = nullptr;
    // The event log and the shared root outlive a single test, so both are reset before the
    // objects are made.
    void SetUp() override {
        events().clear();
        CObject::setSharedRoot(nullptr);
        parent = root.add(root.get(), "test:node", "parent");
        obj = root.add(parent, "test:node", "obj");
    }
    // Sets an attribute and reads it back as text, so one comparison covers success and failure. A
    // failure gives "error: " and the message instead of the stored value, and passing true runs
    // the handler at once.
    std::string set(CObject* o, const char* name, const char* text) {
        std::string e = errorText(o->setAttribute(CString(name), CString(text), true));
        return e.empty() ? u8(o->getAttributeString(CString(name))) : "error: " + e;
    }
};

// The rows run in order on the same object and their results stay on it. The row that sets
// "inherited" on obj therefore has to come after r4 and r5, which need obj to have no such
// attribute of its own.
TEST_F(Attrs, ExpansionTable) {
    set(obj, "a", "x");
    set(obj, "b", "y");
    set(parent, "color", "5");
    set(parent, "inherited", "from-parent");
    set(parent, "path", "^");
    set(obj, "ptr", "");
    // The address of the fixture serves as some pointer that is not null; what matters is that the
    // attribute exists and has no text form.
    ASSERT_EQ(obj->setAttributePointer(CString("ptr"), this, false), nullptr);
    struct Row {
        const char* name;
        const char* text;
        const char* want;
    };
    // Expansion works from the last "{" to the left, which is why inner expressions are finished
    // first. In r8 "{path?x}" becomes "^", leaving "{/^ color}", which reads 5 from the parent. In
    // r14 "{b}" becomes "y", then the "{" before it has no "}" and the work stops, so "{a}" is
    // never reached. "@" looks at the object alone, without inheriting, and a path without a name
    // asks for the attribute being set.
    const Row rows[] = {
        {"r1", "{a}{b}", "xy"},
        {"r2", "{c?none}", "none"},
        {"r3", "{a}b{c", "{a}b{c"}, // the last "{" is not closed: nothing is expanded
        {"r4", "{inherited}", "from-parent"},
        {"r5", "{@inherited?own-only}", "own-only"},
        {"r6", "{/^ inherited}", "from-parent"},
        {"r7", "{/^?Panel}", "Panel"}, // the parent has no r7
        {"inherited", "{/^?Panel}", "from-parent"},
        {"r8", "{/{path?x} color}", "5"}, // the inner expression gives the path "^"
        {"r9", "{/nowhere x?dflt}", "dflt"},
        {"r10", "{ptr?dflt}", ""}, // exists without a text form: empty, not the default
        {"r11", "pre-{a}-post", "pre-x-post"},
        {"r12", "{@a}", "x"},
        {"r13", "{a}}", "x}"},         // a "}" without its "{" stays
        {"r14", "}{a}{{b}", "}{a}{y"}, // expansion stops at the last unclosed "{"
        {"r15", "{c?{b}}", "y"},       // an inner result as the fallback
        {"r16", "{a{b}", "{ay"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(set(obj, r.name, r.text), r.want) << r.text;
}

TEST_F(Attrs, ExpansionIsCappedAndALongResultFailsTheSetter) {
    // With the limit of 65536 this is 32768 characters, so two of them fill the limit exactly and
    // one more character exceeds it.
    const std::string half(size_t(CObject::kMaxExpandedLength / 2), 'h');
    set(obj, "half", half.c_str());
    // Exactly at the limit is still accepted.
    EXPECT_EQ(set(obj, "full", "{half}{half}").size(), size_t(CObject::kMaxExpandedLength));
    set(obj, "kept", "before");
    const std::string text = set(obj, "kept", "{half}{half}!");
    // The message names the attribute being set and the limit, not the attribute whose text was
    // inserted.
    EXPECT_NE(text.find("Expanding attribute 'kept' gives a text longer than 65536 characters."),
              std::string::npos)
        << text.substr(0, 200);
    EXPECT_EQ(u8(obj->getAttributeString(CString("kept"))), "before"); // unchanged

    // Nesting that would copy a long inner result into key after key is refused as well.
    std::string nested;
    // Builds "{x?{x?...{half}...}}" ten levels deep. The final text would be just 32768
    // characters, so a check of the result's length alone would let it pass; what grows is the
    // copying, up to ten times 32768 characters.
    for (int i = 0; i < 10; i++)
        nested += "{x?";
    nested += "{half}";
    nested += std::string(10, '}');
    // rfind with position 0 matches at the start alone, so this asks whether the result begins
    // with "error: ".
    EXPECT_EQ(set(obj, "nested", nested.c_str()).rfind("error: ", 0), 0u);
}

TEST_F(Attrs, EmptyExpressionInheritsTheAttributeBeingSetWithItsType) {
    set(parent, "color", "5");
    // "{}" names nothing, so the name being set, "color", is looked up. obj has none yet, and the
    // parent's 5 is found.
    EXPECT_EQ(set(obj, "color", "{}"), "5");
    EXPECT_EQ(obj->findAttribute(CString("color"))->valueType(), CAttrValue::kTypeInt);
    EXPECT_EQ(obj->getAttributeInt(CString("color")), 5);
}

TEST_F(Attrs, InsertedTextIsNotExpandedAgain) {
    // A value that itself reads like an expression cannot make the expansion loop.
    obj->attributes().get("a").setText(CString("{a}"));
    // Stored straight into the map, because setAttribute would expand the braces while storing
    // them. If inserted text were scanned again, "{b}" would double on each pass and "{a}" would
    // bring itself back forever.
    obj->attributes().get("b").setText(CString("{b}{b}"));
    EXPECT_EQ(set(obj, "r", "{a}"), "{a}");
    EXPECT_EQ(set(obj, "s", "{b}{a}"), "{b}{b}{a}");
}

TEST_F(Attrs, HandlersRunNowOrQueueAndTypedSettersKeepTheirType) {
    // The last argument decides when the handler runs: true means during the call, false means at
    // the next flushPendingAttributes(). The type of the value picks the overload and with it the
    // stored type.
    ASSERT_EQ(obj->setAttr(CString("level"), int32_t(4), true), nullptr);
    ASSERT_EQ(obj->setAttr(CString("level"), 0.5, false), nullptr);
    // Only the first setter has run its handler; the second has already replaced the value and its
    // type but is still waiting.
    std::vector<std::string> want = {"attr level=4 on parent.obj"};
    EXPECT_EQ(events(), want);
    EXPECT_EQ(obj->findAttribute(CString("level"))->valueType(), CAttrValue::kTypeDouble);
    ASSERT_EQ(obj->flushPendingAttributes(), nullptr);
    // back() on an empty vector is undefined, so the test must stop here if the flush ran nothing.
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events().back(), "attr level=0.5000 on parent.obj");
    EXPECT_EQ(obj->setAttr(CString(), int32_t(1), true), nullptr); // empty name: nothing
    std::string e = errorText(obj->setAttribute(CString("fail"), CString("1"), true));
    EXPECT_NE(e.find("Handler refused."), std::string::npos);
    // The error also carries the full name of the object whose handler failed.
    EXPECT_NE(e.find("// parent.obj"), std::string::npos);
}

TEST_F(Attrs, BooleanSetterRunsTheHandlerAtOnceOrQueuesIt) {
    ASSERT_EQ(obj->setAttr(CString("level"), true, true), nullptr);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events().back(), "attr level=true on parent.obj");
    EXPECT_EQ(obj->findAttribute(CString("level"))->valueType(), CAttrValue::kTypeBool);
    EXPECT_TRUE(obj->getAttributeBool(CString("level")));

    // The value changes at once even though its handler waits, so a reader sees false before the
    // flush.
    ASSERT_EQ(obj->setAttr(CString("level"), false, false), nullptr);
    EXPECT_EQ(events().size(), 1u); // queued, not run
    EXPECT_FALSE(obj->getAttributeBool(CString("level")));
    ASSERT_EQ(obj->flushPendingAttributes(), nullptr);
    EXPECT_EQ(events().back(), "attr level=false on parent.obj");

    // A failing handler's error comes back; a watcher bound to the value follows it.
    EXPECT_NE(errorText(obj->setAttr(CString("fail"), true, true)).find("Handler refused."),
              std::string::npos);
    CObject* label = root.add(parent, "test:node", "label");
    // obj has no "flag" yet, so the bound value starts empty. The binding is made all the same and
    // delivers the value once the flag is set.
    EXPECT_EQ(set(label, "level", "{*obj flag}"), "");
    ASSERT_EQ(obj->setAttr(CString("flag"), true, true), nullptr);
    EXPECT_TRUE(label->getAttributeBool(CString("level")));
}

TEST_F(Attrs, BindingFollowsTheWatchedAttributeUntilEitherSideIsReleased) {
    CObject* label = root.add(parent, "test:node", "label");
    set(label, "text", "hi");
    EXPECT_EQ(set(obj, "level", "{*label text}"), "hi");
    // Both ends record the binding: the source lists its watchers and the watcher lists what it
    // watches. Either end can then undo it when it is released.
    EXPECT_EQ(label->watchers().count(), 1);
    EXPECT_TRUE(obj->watched().contains(label));
    // Drops the entry that binding "level" itself logged, so that just the update is compared.
    events().clear();
    set(label, "text", "ho");
    EXPECT_EQ(u8(obj->getAttributeString(CString("level"))), "ho");
    std::vector<std::string> want = {"attr level=ho on parent.obj"}; // the watcher's handler ran
    EXPECT_EQ(events(), want);

    // release() ends the bindings but does not free the object, which is why obj can still be
    // asked for its attributes below.
    obj->release();
    EXPECT_EQ(label->watchers().count(), 0);
    EXPECT_EQ(obj->watched().count(), 0);
    set(label, "text", "later");
    // The last value delivered stays; unbinding does not clear it.
    EXPECT_EQ(u8(obj->getAttributeString(CString("level"))), "ho");

    // The other way round: releasing the watched object unbinds too.
    EXPECT_EQ(set(obj, "b", "{*/parent.label text}"), "later");
    // The source is the end that goes this time, and the watcher's own list has to lose the entry.
    label->release();
    EXPECT_EQ(obj->watched().count(), 0);
}

// Four expressions that must not bind: a read-only source, the object itself, a name that is not
// found, and a path without an attribute name. Each leaves an empty value and no error.
TEST_F(Attrs, BindingsToNothingThemselvesOrReadOnlyObjectsBindNothing) {
    CObject* ro = root.add(parent, "test:node", "ro");
    set(ro, "text", "x");
    ro->setReadOnly(true);
    EXPECT_EQ(set(obj, "r1", "{*ro text}"), "");
    EXPECT_EQ(set(obj, "r2", "{*/parent.obj a}"), "");
    EXPECT_EQ(set(obj, "r3", "{*nobody text}"), "");
    EXPECT_EQ(set(obj, "r4", "{*onlyoneword}"), "");
    // One check covers all four, since a binding made by any of them would still be listed here.
    EXPECT_EQ(obj->watched().count(), 0);
    // "scheme" binds but starts empty.
    CObject* style = root.add(parent, "test:node", "style");
    set(style, "scheme", "dark");
    EXPECT_EQ(set(obj, "scheme", "{*style scheme}"), "");
    EXPECT_TRUE(obj->watched().contains(style));
}

TEST_F(Attrs, ABindingCycleEnds) {
    CObject* a = root.add(parent, "test:node", "ca");
    CObject* b = root.add(parent, "test:node", "cb");
    CObject* c = root.add(parent, "test:node", "cc");
    set(a, "x", "0");
    set(b, "y", "{*ca x}");
    set(c, "z", "{*cb y}");
    set(a, "x", "{*cc z}"); // a -> b -> c -> a
    // Without this closing link there would be no cycle and the rest would prove nothing.
    ASSERT_TRUE(a->watched().contains(c));
    // A plain value does not remove the attribute's own binding: a still follows c, as the "8" set
    // on b shows further down.
    ASSERT_EQ(set(a, "x", "7"), "7");
    EXPECT_EQ(b->getAttributeInt(CString("y")), 7);
    EXPECT_EQ(c->getAttributeInt(CString("z")), 7);
    // Starts in the middle of the ring: 8 goes from b to c and from there to a, whose link leads
    // back to b.
    ASSERT_EQ(set(b, "y", "8"), "8");
    EXPECT_EQ(a->getAttributeInt(CString("x")), 8);
    EXPECT_EQ(c->getAttributeInt(CString("z")), 8);
}

namespace {

// A watcher that destroys another object when a bound value reaches it.
class Destroyer : public CObject {
public:
    // Matches what registerCreator expects; the class record has to be handed on to the new
    // object.
    static CObject* create(CObjectClassRecord* record) {
        Destroyer* o = new Destroyer();
        o->setClassRecord(record);
        return o;
    }
    CError* assignAttribute(CObject* source, const CString& name, const CAttrValue& value) override {
        if (victim) {
            // Cleared before the destruction, so an assignment that arrives during or after it
            // does not destroy the same object twice.
            CObject* v = victim;
            victim = nullptr;
            CObject::destroyTree(v);
        }
        return CObject::assignAttribute(source, name, value);
    }
    // Null means there is nothing to destroy; it is used up by the first assignment.
    CObject* victim = nullptr;
};

} // namespace

TEST_F(Attrs, AWatcherDestroyedWhileWatchersAreToldIsSkipped) {
    // The creator stays registered for the whole process, so a repeated run in the same process
    // must not register it again.
    if (!CObject::findCreator(CString("test:destroyer")))
        delete CObject::registerCreator(CString("test:destroyer"), &Destroyer::create, nullptr);
    CObject* src = root.add(parent, "test:node", "src");
    set(src, "text", "a");
    // Watchers are told in address order; try the victim on both sides of the destroyer.
    for (int round = 0; round < 2; round++) {
        CObject* first = root.add(parent, round == 0 ? "test:destroyer" : "test:node", "w");
        CObject* second = root.add(parent, round == 0 ? "test:node" : "test:destroyer", "w");
        // The two objects share a name and differ in class, so the creation order decides which
        // one is the destroyer.
        Destroyer* d = dynamic_cast<Destroyer*>(round == 0 ? first : second);
        CObject* victim = round == 0 ? second : first;
        set(d, "copy", "{*/parent.src text}");
        set(victim, "copy", "{*/parent.src text}");
        // Armed only after both bindings exist, so that nothing done while binding can set it off.
        d->victim = victim;
        EXPECT_EQ(set(src, "text", round == 0 ? "b" : "c"), round == 0 ? "b" : "c");
        EXPECT_EQ(u8(d->getAttributeString(CString("copy"))), round == 0 ? "b" : "c");
        // The victim has taken itself off the source's list, and the destroyer, told in the same
        // pass, is still on it.
        EXPECT_EQ(src->watchers().count(), 1);
        // Leaves the source without watchers, so the next round starts from the same state.
        CObject::destroyTree(d);
        EXPECT_EQ(src->watchers().count(), 0);
    }
}

TEST_F(Attrs, RootVariablesArePointerAttributesOfTheRoot) {
    int anchor = 0;
    // Set through obj but stored on the root, so any object of the tree, here the parent, reads
    // the same pointer.
    ASSERT_EQ(obj->setRootVariable(CString("PluginRootPtrVar"), &anchor), nullptr);
    EXPECT_EQ(root->getAttributePointer(CString("PluginRootPtrVar")), &anchor);
    EXPECT_EQ(parent->getRootVariable(CString("PluginRootPtrVar")), &anchor);
    EXPECT_EQ(obj->getRootVariable(CString("missing")), nullptr);
    set(root.get(), "text-var", "abc");
    // An attribute that exists but holds text gives null, just like a missing one.
    EXPECT_EQ(obj->getRootVariable(CString("text-var")), nullptr);
}

} // namespace test_CAttrValue
