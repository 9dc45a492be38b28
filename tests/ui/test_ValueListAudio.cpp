// Audio value lists: the modes, scale labels through the checked number format, enumerated
// values with their "Reserve" rules, the readiness of the bound parameters, the counts of the
// interface client (a real one beside an interface base) and the routing labels.
#include <gtest/gtest.h>

#include "ParamBridgeSupport.h"
#include "ParamTestSupport.h"
#include "UI/Params/CValueListAudio.h"

namespace test_ValueListAudio {

using namespace mqdtest;

namespace {

using Strings = std::vector<std::string>;

// Copies the list into plain UTF-8 strings, so that a whole list can be compared with its expected
// items in one check.
Strings texts(const mqd::CStringArray& a) {
    Strings out;
    for (const mqd::CString* s : a)
        out.push_back(paramtest::u8(*s));
    return out;
}

// --- Lists that need no interface client ---------------------------------------------------------------

class ValueListModes : public ::testing::Test {
protected:
    // A fresh tree for each test; the owner is the listener through which changes() counts events.
    void SetUp() override {
        t = std::make_unique<paramtest::ParamTree>();
        owner = t->make<paramtest::ParamOwner>(t->ui, "test:param-owner", "watch");
    }
    // Makes a value list below the "ui" object. With an error string given, a refused set-up is
    // handed back as text for the test to look at.
    mqd::CValueListAudio* list(const char* name, viewbase::Attrs attrs, std::string* error = nullptr) {
        return t->make<mqd::CValueListAudio>(t->ui, mqd::CValueListAudio::kTag, name, attrs, error);
    }
    // Runs f and returns how many "values-changed" events of the list the owner noted meanwhile.
    // The log is cleared after listening starts, so earlier notes don't count. It may be called
    // again for the same list: the expected counts stay 0 and 1 although the owner is told to
    // listen each time.
    int changes(mqd::CObject* l, const std::function<void()>& f) {
        owner->listenObject(l->fullName(), mqd::CString("values-changed"), mqd::CString("note"));
        paramtest::log().clear();
        f();
        return int(paramtest::log().size());
    }
    std::unique_ptr<paramtest::ParamTree> t;
    paramtest::ParamOwner* owner = nullptr;
};

} // namespace

using namespace mqd;
using paramtest::errorText;
using paramtest::FakeBridge;

TEST_F(ValueListModes, ModesAreCheckedAndScaleLabelsFormatted) {
    std::string error;
    list("bad", {{"mode", "Manual"}}, &error);
    EXPECT_NE(error.find("Invalid value list mode specified: Manual"), std::string::npos) << error;
    // Labels stand at even steps from minimum to maximum, both included: seven labels over 0 to 60
    // are 60 / 6 = 10 apart. A single label stands in the middle, at 30, and a count of 0 gives an
    // empty list. A format must hold exactly one number conversion; a refused one doesn't fail the
    // list, its labels are written plainly instead.
    struct Case {
        const char* format;
        const char* count;
        Strings items;
    } cases[] = {
        {"%1.0f", "7", {"0", "10", "20", "30", "40", "50", "60"}},
        {"%1.0f", "1", {"30"}},
        {"%1.0f", "0", {}},
        {"%.1f dB", "2", {"0.0 dB", "60.0 dB"}},
        {"%s%n", "2", {"0", "60"}},  // refused: "%g"
        {"%f%f", "2", {"0", "60"}},  // two conversions: refused
        {"100%%", "2", {"0", "60"}}, // no conversion: refused
        {"%5.1f%%", "1", {" 30.0%"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a numbered name, as the lists of all cases live side by side below the
        // same parent.
        auto* l = list(("scale" + std::to_string(n++)).c_str(), {{"mode", "audio-min-max"},
                                                                 {"format", c.format},
                                                                 {"min-value", "0"},
                                                                 {"max-value", "60"},
                                                                 {"value-count", c.count},
                                                                 {"format-id", "none"}});
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(texts(l->values()), c.items) << c.format << " " << c.count;
    }
    auto* l = list(
        "scale", {{"mode", "audio-min-max"}, {"format", "%1.0f"}, {"max-value", "60"}, {"value-count", "3"}});
    // Setting the count it already has must not announce a change.
    EXPECT_EQ(changes(l,
                      [&] {
                          EXPECT_EQ(errorText(l->setAttribute(CString("value-count"), CString("3"), true)),
                                    "");
                      }),
              0);
    // A count that differs rebuilds the labels and announces it once, not once per label.
    EXPECT_EQ(changes(l,
                      [&] {
                          EXPECT_EQ(errorText(l->setAttribute(CString("value-count"), CString("2"), true)),
                                    "");
                      }),
              1);
}

// Scale labels of a parameter of whole values stand at values it takes: one per value when it has
// no more values than labels, else the values nearest the even steps, "Reserve" once. With a
// separator each item carries its value's place on the travel, in millionths.
TEST_F(ValueListModes, ScaleLabelsOfWholeValuesStandAtTheirValues) {
    // One bridge serves all the cases. Its range and texts are changed before each new list is
    // made, and each list reads them during its set-up.
    FakeBridge* b = t->bridge("steps-bridge");
    b->discrete = true;
    b->lo = 0;
    // The texts are keyed by the place on the travel, 0 to 1, hence 3 / 19.0 for the value 3. In
    // the last case the even steps are 19 / 6 apart: 3.17 goes to 3, 9.5 to 10 and 15.83 to 16.
    // The place of 3 is 3 / 19 = 0.1578947, written as 157895. The values 16 and 19 are "Reserve"
    // again after 13, so they add no item.
    struct Case {
        double hi;
        std::map<double, std::string> texts;
        Strings items, full;
    } cases[] = {
        {1, {{0.0, "Off"}, {1.0, "On"}}, {"Off", "On"}, {"Off;0", "On;1000000"}},
        {4,
         {{0.0, "Auto"}, {0.25, "1x"}, {0.5, "2x"}, {0.75, "4x"}, {1.0, "8x"}},
         {"Auto", "1x", "2x", "4x", "8x"},
         {"Auto;0", "1x;250000", "2x;500000", "4x;750000", "8x;1000000"}},
        // Twenty values, the last eight "Reserve": the values 0, 3, 6, 10, 13, 16, 19.
        {19,
         {{0.0, "A;a"},
          {3 / 19.0, "B"},
          {6 / 19.0, "C"},
          {10 / 19.0, "D"},
          {13 / 19.0, "Reserve"},
          {16 / 19.0, "Reserve"},
          {1.0, "Reserve"}},
         {"A", "B", "C", "D", "Reserve"},
         {"A;a;0", "B;157895", "C;315789", "D;526316", "Reserve;684211"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        b->hi = c.hi;
        // With the scale equal to the maximum, the keys of the texts run from 0 to 1 whatever the
        // range is.
        b->scale = c.hi;
        b->texts = c.texts;
        auto* l = list(("steps" + std::to_string(n++)).c_str(), {{"mode", "audio-min-max"},
                                                                 {"value-count", "7"},
                                                                 {"format-id", "knob-circle"},
                                                                 {"separator-char", ";"},
                                                                 {"bridge", "ui.steps-bridge"}});
        ASSERT_NE(l, nullptr);
        // The second texts are the full items with their places; the shown values are checked
        // apart from them below.
        EXPECT_EQ(texts(l->secondTexts()), c.full) << c.hi;
        // Shown up to the last separator: a long;short pair stays whole for the label to choose.
        Strings shown = c.items;
        // The full item is "A;a;0". Only the part after the last separator is the place, so "A;a"
        // remains.
        if (c.hi == 19) shown[0] = "A;a";
        EXPECT_EQ(texts(l->values()), shown) << c.hi;
    }
    // Without a separator the items are the texts alone; a continuous parameter keeps its seven
    // even steps, their places carried as well.
    b->hi = 1;
    b->scale = 1;
    b->texts = {{0.0, "Off"}, {1.0, "On"}};
    // The parameter has two values and seven labels are asked for: it still gives two items.
    auto* plain = list("plain", {{"mode", "audio-min-max"},
                                 {"value-count", "7"},
                                 {"format-id", "knob-circle"},
                                 {"bridge", "ui.steps-bridge"}});
    EXPECT_EQ(texts(plain->secondTexts()), (Strings{"Off", "On"}));
    // From here the same parameter is continuous, so a label may stand between its end values.
    b->discrete = false;
    auto* even = list("even", {{"mode", "audio-min-max"},
                               {"value-count", "3"},
                               {"format-id", "knob-circle"},
                               {"separator-char", ";"},
                               {"bridge", "ui.steps-bridge"}});
    // The bridge has no text for 0.5, so the number itself is shown between "Off" and "On".
    EXPECT_EQ(texts(even->values()), (Strings{"Off", "0.5", "On"}));
    EXPECT_EQ(texts(even->secondTexts()), (Strings{"Off;0", "0.5;500000", "On;1000000"}));
}

// The same bridge is given new texts or elements between the lists, so the order of the steps
// counts: each list is checked against what the bridge held when that list was made.
TEST_F(ValueListModes, EnumeratedValuesAndTheirReserveRules) {
    FakeBridge* b = t->bridge("mode-bridge");
    b->lo = 0;
    b->hi = 3;
    // With a scale of 1 the texts are keyed by the values themselves, 0 to 3, and not by fractions
    // of the range.
    b->scale = 1.0;
    b->texts = {{0.0, "Off"}, {1.0, "Low"}, {2.0, "Reserve"}, {3.0, "High"}};
    auto* hide = list(
        "hide", {{"mode", "audio-enum-value"}, {"bridge", "ui.mode-bridge"}, {"is-hide-reserve", "true"}});
    // "High" is missing as well: hiding ends the list at the first "Reserve" instead of leaving
    // out that one entry.
    EXPECT_EQ(texts(hide->values()), (Strings{"Off", "Low"}));
    auto* all = list("all", {{"mode", "audio-enum-value"}, {"bridge", "ui.mode-bridge"}});
    EXPECT_EQ(texts(all->values()), (Strings{"Off", "Low", "Reserve", "High"}));
    // No texts of its own ("Reserve" at the minimum): numbers, carried after the separator.
    b->texts = {{0.0, "Reserve"}};
    auto* plain = list("plain", {{"mode", "audio-enum-value"},
                                 {"bridge", "ui.mode-bridge"},
                                 {"add-empty-value", "true"},
                                 {"separator-char", ";"}});
    // The empty entry takes the place of the minimum, so 0 isn't listed and the numbers begin at
    // 1.
    EXPECT_EQ(texts(plain->values()), (Strings{"---", "1", "2", "3"}));
    // The empty entry carries no number after a separator, unlike the others.
    EXPECT_EQ(texts(plain->secondTexts()), (Strings{"---", "1;1", "2;2", "3;3"}));
    auto* numbers = list("numbers", {{"mode", "audio-enum-value"}, {"bridge", "ui.mode-bridge"}});
    // Without the empty entry the minimum is listed too.
    EXPECT_EQ(texts(numbers->values()), (Strings{"0", "1", "2", "3"}));
    // Index mode: the elements' texts; a single value lists nothing.
    for (int32_t e = 0; e < 4; e++) {
        // Element e holds the number 10 + e. The texts below are keyed by that number and not by
        // the element's index, so "c" belongs to element 2.
        CUIParamValue v;
        v[0] = 10 + e;
        b->store(0, e, v);
    }
    b->elementTexts = {{10, "a"}, {11, "b"}, {12, "c"}, {13, "d"}};
    auto* one = list("one", {{"mode", "audio-enum-value"},
                             {"bridge", "ui.mode-bridge"},
                             {"is-enum-index-mode", "true"},
                             {"enum-min-index", "2"},
                             {"enum-max-index", "2"}});
    // The range from 2 to 2 has one element, "c", and still gives an empty list.
    EXPECT_EQ(texts(one->values()), Strings{});
    auto* index = list("index", {{"mode", "audio-enum-value"},
                                 {"bridge", "ui.mode-bridge"},
                                 {"is-enum-index-mode", "true"},
                                 {"enum-min-index", "0"},
                                 {"enum-max-index", "3"}});
    // Both ends of the index range are included.
    EXPECT_EQ(texts(index->values()), (Strings{"a", "b", "c", "d"}));
    auto* elements = list("elements", {{"mode", "audio-param-values"}, {"bridge", "ui.mode-bridge"}});
    // This mode reaches the same texts without index limits being given.
    EXPECT_EQ(texts(elements->values()), (Strings{"a", "b", "c", "d"}));
    EXPECT_EQ(b->lastTextMode, 1);
    // A maximum of 8388608 lists nothing.
    b->hi = 8388608;
    auto* huge = list("huge", {{"mode", "audio-enum-value"}, {"bridge", "ui.mode-bridge"}});
    EXPECT_EQ(texts(huge->values()), Strings{});
}

TEST_F(ValueListModes, AnInactiveParameterEmptiesTheList) {
    // Two kinds of list follow: one that shows the name of the current group, and one that shows
    // the elements of a bound parameter and empties when the parameter goes inactive.
    FakeBridge* names = t->bridge("group-names-bridge");
    CUIParamValue v;
    v[0] = 5;
    names->store(1, 0, v);
    names->elementTexts = {{5, "Drums"}};
    t->make<CObject>(t->ui, "ui:param-group-selector", "groupsel");
    auto* current = list("current", {{"mode", "audio-curgroup"}, {"group-selector", "ui.groupsel"}});
    ASSERT_NE(current, nullptr);
    // The list starts at group 0, before any group change has reached it.
    EXPECT_EQ(current->currentGroup(), 0);
    CAttrMap change;
    // An index that isn't a number must not fail the event; the list then shows "?" in place of a
    // name.
    change.setText("index", CString("abc"));
    ASSERT_EQ(errorText(current->runEvent(CString("group-change"), change)), "");
    EXPECT_EQ(texts(current->values()), Strings{"?"});
    FakeBridge* values = t->bridge("values");
    auto* elements = list("elements", {{"mode", "audio-param-values"}, {"bridge", "ui.values"}});
    values->store(0, 0, v);
    // The list was made before the element had its value, so the bridge has to announce the change
    // for the list to read it.
    values->announce(0, 0, 1, false);
    // This bridge was given no texts, so the number stands for itself.
    EXPECT_EQ(texts(elements->values()), Strings{"5"});
    // The list keeps its bound parameter as a child of this name. Changing that child is how the
    // test makes the parameter inactive behind the list's back.
    auto* p = dynamic_cast<CUIParam*>(elements->findChild(CString("ui-param-value")));
    ASSERT_NE(p, nullptr);
    // Element -1 doesn't exist, which makes the parameter inactive. The result of isActive() is
    // dropped: the call is there for what it does to the parameter, inside the counted span. The
    // list must tell its listeners once that it is now empty.
    EXPECT_EQ(changes(elements,
                      [&] {
                          EXPECT_EQ(errorText(p->setAttribute(CString("element"), CString("-1"), true)), "");
                          p->isActive();
                      }),
              1);
    EXPECT_EQ(texts(elements->values()), Strings{});
    // Readiness follows the parameter: an empty list of an inactive parameter isn't ready.
    EXPECT_FALSE(elements->isReady());
    // Back on element 0 the list fills again from the stored value, without a new announcement by
    // the bridge, and again tells of it once.
    EXPECT_EQ(changes(elements,
                      [&] {
                          EXPECT_EQ(errorText(p->setAttribute(CString("element"), CString("0"), true)), "");
                          p->isActive();
                      }),
              1);
    EXPECT_EQ(texts(elements->values()), Strings{"5"});
}

// --- Lists on the interface client ------------------------------------------------------------------------

class ClientLists : public BridgeTest {
protected:
    void SetUp() override {
        // The base set-up comes first: the editor that the helpers below work on is the base
        // fixture's.
        BridgeTest::SetUp();
        paramtest::registerParamClasses();
    }
    // Sends a message the way the audio side does: its name followed by 32-bit numbers, queued as
    // raw bytes at the connector. The tests read the lists directly afterwards.
    void counts(const char* message, std::initializer_list<uint32_t> values) {
        MessageBytes m(message);
        for (uint32_t v : values)
            m.u32(v);
        CByteBuffer bytes(m.b.data(), int32_t(m.b.size()));
        ed->connector->queueBaseData(bytes);
    }
    // A bridge of the tree's names whose elements hold the given numbers (and texts for them).
    FakeBridge* fake(const char* name, std::vector<double> elements,
                     std::map<int32_t, std::string> textsOf = {}) {
        FakeBridge* b = nullptr;
        // Each bridge value has a single component, so only v[0] is filled below.
        EXPECT_EQ(message(makeChild(ed->ui, "test:bridge", name, {{"components", "1"}}, &b)), "");
        for (size_t e = 0; e < elements.size(); e++) {
            CUIParamValue v;
            v[0] = elements[e];
            b->store(0, int32_t(e), v);
        }
        // Keyed by the number an element holds, not by its index: group 0 holds 100, and its name
        // is found under 100.
        b->elementTexts = textsOf;
        return b;
    }
    CValueListAudio* list(const char* name, Attrs attrs) {
        CValueListAudio* l = nullptr;
        EXPECT_EQ(message(makeChild(ed->ui, CValueListAudio::kTag, name, attrs, &l)), "");
        return l;
    }
    // The routing of the tests: inputs L, R, Key; L and R feed channel 0, Key channel 1; both
    // channels in group 0 unless said otherwise.
    void routing(std::vector<double> feeds = {1, 1, 2}, std::vector<double> groups = {0, 0}) {
        counts("update-io-channel-counts", {uint32_t(feeds.size()), 2, 0});
        // Four names whatever the number of inputs, so a shorter routing leaves the last ones
        // without an input.
        fake("in-channel-names-bridge", {0, 1, 2, 3}, {{0, "L"}, {1, "R"}, {2, "Key"}, {3, "In4"}});
        // Groups 1 and 2 have empty names, which the labels show as "?".
        fake("group-names-bridge", {100, 101, 102}, {{100, "Main"}, {101, ""}, {102, ""}});
        fake("grouping-bridge", groups);
        fake("in-routing-bridge", feeds);
    }
};

TEST_F(ClientLists, CountsOfTheAudioSide) {
    counts("update-internal-channel-count", {3});
    auto* channels = list("channels", {{"mode", "audio-channels"}});
    // Internal channels have no names of their own here and are lettered from A.
    EXPECT_EQ(texts(channels->values()), (Strings{"A", "B", "C"}));
    counts("update-internal-channel-count", {0});
    // The list that already exists follows each new count; it isn't made anew.
    EXPECT_EQ(texts(channels->values()), Strings{});
    counts("update-internal-channel-count", {0x7FFFFFFF});
    EXPECT_EQ(channels->count(), CValueListAudio::kMaxItems) << "a count from the audio side is bounded";
    counts("update-io-channel-counts", {4, 2, 2});
    fake("in-channel-names-bridge", {0, 1, 2, 3}, {{0, "L"}, {1, "R"}, {2, ""}, {3, "SC"}});
    auto* ins = list("ins", {{"mode", "audio-ins"}});
    // An input with an empty name shows "?", and the last two inputs are put in parentheses
    // whether they have a name or not.
    EXPECT_EQ(texts(ins->values()), (Strings{"L", "R", "(?)", "(SC)"}));
    auto* outs = list("outs", {{"mode", "audio-outs"}});
    // No bridge with output names was made, so the outputs are numbered from 1.
    EXPECT_EQ(texts(outs->values()), (Strings{"OUT1", "OUT2"}));
    counts("update-group-count", {2});
    fake("group-names-bridge", {100, 101}, {{100, "Main"}, {101, ""}});
    auto* groups = list("groups", {{"mode", "audio-groups"}});
    EXPECT_EQ(texts(groups->values()), (Strings{"Main", "?"}));
    // A client lost later gives empty lists.
    CObject::destroyTree(ed->client);
    // The pointer is cleared at once, as the object it named is gone.
    ed->client = nullptr;
    // Without a client the update still succeeds; it empties the list rather than failing or
    // keeping the old items.
    ASSERT_EQ(message(outs->runEvent(CString("update-values"))), "");
    EXPECT_EQ(texts(outs->values()), Strings{});
}

TEST_F(ClientLists, RoutingLabels) {
    routing();
    // In "full" each channel has one label: its inputs, joined by "+" in parentheses when there
    // are several, then its letter as superscript. Group items are the name and a number counted
    // from 1, so group 0 gives "Main;1", while "active-group-per-channel" gives the group counted
    // from 0, one item per channel.
    struct Case {
        const char* mode;
        Strings items;
    } cases[] = {
        {"full", {"(L+R)[SUP]A[/SUP]", "Key[SUP]B[/SUP]"}}, {"active-channels", {"A", "B"}},
        {"active-channel-names", {"L", "R", "Key"}},        {"active-groups", {"Main;1"}},
        {"active-groups-with-channels", {"Main;1"}},        {"active-group-per-channel", {"0", "0"}},
    };
    // The selector is made before the lists, which refer to it by its path.
    ASSERT_EQ(message(makeChild(ed->ui, "ui:param-group-selector", "groupsel", {})), "");
    int n = 0;
    for (const Case& c : cases) {
        auto* l = list(("labels" + std::to_string(n++)).c_str(), {{"mode", "audio-routing-labels"},
                                                                  {"routing-label-mode", c.mode},
                                                                  {"group-selector", "ui.groupsel"}});
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(texts(l->values()), c.items) << c.mode;
    }
    // A side-chain source adds its inputs.
    fake("sidechain-bridge", {1, -1});
    // A new list, made after the bridge exists, so that its set-up finds the source.
    auto* sc = list("sc", {{"mode", "audio-routing-labels"},
                           {"routing-label-mode", "full"},
                           {"group-selector", "ui.groupsel"}});
    EXPECT_EQ(texts(sc->values()), (Strings{"(L+R):sc(Key)[SUP]A[/SUP]", "Key[SUP]B[/SUP]"}));
}

TEST_F(ClientLists, MidSideGroupsAndMuting) {
    // L feeds channel 0 and R channel 1. Channels 2 and 3 have groups but no inputs, which lets
    // the test tell a mere group entry from a channel in use.
    routing({1, 2}, {0, 0, 2, 0});
    fake("ms-pairs-bridge", {1, 1});
    ASSERT_EQ(message(makeChild(ed->ui, "ui:param-group-selector", "groupsel", {})), "");
    auto* full = list("full", {{"mode", "audio-routing-labels"},
                               {"routing-label-mode", "full"},
                               {"group-selector", "ui.groupsel"}});
    // As a pair, both channels are made from both inputs: the first is labelled as the middle, the
    // second as the side.
    EXPECT_EQ(texts(full->values()), (Strings{"m(L & R)[SUP]A[/SUP]", "s(L & R)[SUP]B[/SUP]"}));
    auto* names = list("names", {{"mode", "audio-routing-labels"},
                                 {"routing-label-mode", "active-channel-names"},
                                 {"group-selector", "ui.groupsel"}});
    // With the pair on, this mode lists no names at all.
    EXPECT_EQ(texts(names->values()), Strings{});
    // Groups: channels 0, 1 in group 0, channel 2 (no inputs) in group 2.
    auto* groups = list("groups", {{"mode", "audio-routing-labels"},
                                   {"routing-label-mode", "active-groups"},
                                   {"group-selector", "ui.groupsel"},
                                   {"routing-label-disable-current", "true"}});
    // The current group, 0, stays in the list and is marked. Group 2 has an empty name and the
    // number 2 + 1, hence "?;3".
    EXPECT_EQ(texts(groups->values()), (Strings{"[N/A]Main;1", "?;3"}));
    auto* withChannels = list("with", {{"mode", "audio-routing-labels"},
                                       {"routing-label-mode", "active-groups-with-channels"},
                                       {"group-selector", "ui.groupsel"}});
    // Group 2 drops out here, as its only channel has no inputs.
    EXPECT_EQ(texts(withChannels->values()), (Strings{"Main;1"}));
    // Muting: exactly 0.5 mutes, 0.49 does not.
    fake("sidechain-mute-bridge", {0.5, 0.49, 0, 0});
    auto* perChannel = list("per", {{"mode", "audio-routing-labels"},
                                    {"routing-label-mode", "active-group-per-channel"},
                                    {"group-selector", "ui.groupsel"}});
    // Channel 0 is muted and gives -1. Channel 1 at 0.49 keeps its group 0. Channels 2 and 3
    // aren't muted but have no inputs, so they give -1 as well, although channel 3 is in group 0.
    EXPECT_EQ(texts(perChannel->values()), (Strings{"-1", "0", "-1", "-1"}));
}

} // namespace test_ValueListAudio
