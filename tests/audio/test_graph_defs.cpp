// The definitions of the graph: link definitions, bypass-state ranges and tests, the process
// attributes of the definition base, its sorting of parameter children and the resolution of
// parameter names written in definitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/Graph/CAudioProcessBypassStateDef.h"
#include "Audio/Graph/CAudioProcessLinkDef.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "GraphTestSupport.h"

using namespace mqd;
using namespace mqdtest;

namespace {

// Adds nothing to GraphTree. TEST_F needs a class to derive from, and its name becomes the suite's
// name.
class Defs : public GraphTree {};

TEST_F(Defs, LinkDefinitions) {
    // In the rows that expect an error, the fields after it are fillers, because the loop goes on
    // to the next case before reading them.
    const struct {
        Attrs attrs;
        std::string error; // start of the message, "" for success
        std::string src;
        // The number after the slash. A name without a slash gives port 0, but a slash with
        // nothing behind it, as in "a/", is an error.
        int32_t srcPort;
        std::string dst;
        int32_t dstPort;
        // -1 stands for no state, which is also what an empty attribute gives. Hexadecimal is
        // accepted: "0x10" gives 16.
        int32_t state;
        // Pieces that are no number or are negative are dropped without an error, so "2 word -1
        // 51" leaves {2, 51}. A single negative state-id, in contrast, makes the whole definition
        // fail.
        std::vector<int32_t> bypass;
    } cases[] = {
        {{{"src", "a"}, {"dst", "modBrakkEnvMix/1"}}, "", "a", 0, "modBrakkEnvMix", 1, -1, {}},
        {{{"src", "*"}, {"dst", "*/1"}}, "", "*", 0, "*", 1, -1, {}},
        {{{"src", "a/"}, {"dst", "b"}},
         "Invalid port in the 'src' attribute value 'a/'",
         "",
         0,
         "",
         0,
         0,
         {}},
        {{{"src", "/1"}, {"dst", "b"}},
         "Invalid process in the 'src' attribute value '/1'",
         "",
         0,
         "",
         0,
         0,
         {}},
        {{{"src", "a/-1"}, {"dst", "b"}}, "Invalid port in the 'src'", "", 0, "", 0, 0, {}},
        {{{"src", "a"}, {"dst", "b/x"}},
         "Invalid port in the 'dst' attribute value 'b/x'",
         "",
         0,
         "",
         0,
         0,
         {}},
        {{{"src", "a"}, {"dst", "/2"}}, "Invalid process in the 'dst'", "", 0, "", 0, 0, {}},
        {{{"dst", "b"}}, "No 'src' attribute defined.", "", 0, "", 0, 0, {}},
        {{}, "No 'src' attribute defined.", "", 0, "", 0, 0, {}},
        {{{"src", "a"}}, "No 'dst' attribute defined.", "", 0, "", 0, 0, {}},
        {{{"src", "a"}, {"dst", "b"}, {"state-id", ""}}, "", "a", 0, "b", 0, -1, {}},
        {{{"src", "a"}, {"dst", "b"}, {"state-id", "0x10"}}, "", "a", 0, "b", 0, 16, {}},
        {{{"src", "a"}, {"dst", "b"}, {"state-id", "-2"}},
         "Invalid state identifier '-2' specified.",
         "",
         0,
         "",
         0,
         0,
         {}},
        {{{"src", "a"}, {"dst", "b"}, {"bypass-state-id", "2 word -1 51"}}, "", "a", 0, "b", 0, -1, {2, 51}},
        {{{"src", "a"}, {"dst", "b"}, {"bypass-state-id", "-1"}}, "", "a", 0, "b", 0, -1, {}},
    };
    // Goes up for failing cases too, so every case makes its child under a different name.
    int i = 0;
    for (const auto& c : cases) {
        CAudioProcessLinkDef* link = nullptr;
        const std::string msg = message(
            makeChild(audio, "audio:process-link", ("link" + std::to_string(i++)).c_str(), c.attrs, &link));
        // rfind with position 0 can match only at the very start of the message, so the result is
        // 0 for a message that begins with the expected text and npos otherwise. The rest of the
        // message is free to differ.
        if (!c.error.empty()) {
            EXPECT_EQ(msg.rfind(c.error, 0), 0u) << msg;
            continue;
        }
        // An ASSERT, since link is still null if no definition was made and the lines below
        // dereference it.
        ASSERT_EQ(msg, "");
        EXPECT_EQ(str(link->m_srcName), c.src);
        EXPECT_EQ(link->m_srcPort, c.srcPort);
        EXPECT_EQ(str(link->m_dstName), c.dst);
        EXPECT_EQ(link->m_dstPort, c.dstPort);
        EXPECT_EQ(link->m_stateId, c.state);
        EXPECT_EQ(std::vector<int32_t>(link->m_bypassStateIds.begin(), link->m_bypassStateIds.end()),
                  c.bypass);
    }
}

TEST_F(Defs, Ranges) {
    const struct {
        // A square bracket includes its bound, a round one excludes it, and * leaves that side
        // open. A comma inside a number is read as a decimal point, so "0,5" is a half.
        const char* text;
        bool valid;
        // The bounds are kept as whole numbers of steps: "[1;3]" with step 0.01 gives 100 and 300,
        // while "[0;10;1]" gives 0 and 10.
        int32_t low, high;
        // The optional third piece of the text, 0.01 if it is left out. A step of 0 makes the
        // range invalid.
        double step;
        // Values are expected to be rounded to the nearest step before they meet the bounds. With
        // "[1;3]", 3.004 becomes 300 steps and is inside, 3.006 becomes 301 and is outside.
        std::vector<std::pair<double, bool>> values;
    } cases[] = {
        {"[1;3]", true, 100, 300, 0.01, {{3.004, true}, {3.006, false}, {1.0, true}, {0.994, false}}},
        {"(*;0.5]", true, 0, 50, 0.01, {{0.504, true}, {0.506, false}, {-1000.0, true}}},
        {"[0;10;1]", true, 0, 10, 1.0, {{10.4, true}, {10.6, false}}},
        {"(1;3)", true, 100, 300, 0.01, {{1.0, false}, {2.0, true}, {3.0, false}}},
        {"[0,5;*]", true, 50, 0, 0.01, {{0.5, true}, {1e9, true}, {0.49, false}}},
        {"[1;]", false, 0, 0, 0, {}},
        {"[3;1]", false, 0, 0, 0, {}},
        {"[1;2", false, 0, 0, 0, {}},
        {"{1;2}", false, 0, 0, 0, {}},
        {"[a;2]", false, 0, 0, 0, {}},
        {"[1;2;3;4]", false, 0, 0, 0, {}},
        {"[1;2;0]", false, 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        CAudioBypassRange r;
        EXPECT_EQ(r.parse(CString(c.text)), c.valid) << c.text;
        EXPECT_EQ(r.valid, c.valid) << c.text;
        if (!c.valid) continue;
        // An open side has no bound to compare, so the 0 in its table row means nothing.
        if (!r.noLow) {
            EXPECT_EQ(r.low, c.low) << c.text;
        }
        if (!r.noHigh) {
            EXPECT_EQ(r.high, c.high) << c.text;
        }
        EXPECT_DOUBLE_EQ(r.step, c.step) << c.text;
        for (auto [v, in] : c.values)
            EXPECT_EQ(r.contains(v), in) << c.text << " " << v;
    }
}

TEST_F(Defs, BypassStateDefinitionsAndTheirTests) {
    CAudioProcessBypassStateDef* d = nullptr;
    EXPECT_EQ(message(makeChild(audio, "audio:process-bypass-state", "s0", {{"value", "1"}}, &d)),
              "Invalid parameter name specified.");
    EXPECT_EQ(
        message(makeChild(audio, "audio:process-bypass-state", "s1", {{"param", "p"}, {"range", "[1;"}}, &d)),
        "Invalid 'range' attribute value '[1;' specified.");
    // The second condition has a range of its own, checked like the first; here its bounds are in
    // descending order.
    EXPECT_EQ(message(makeChild(audio, "audio:process-bypass-state", "s2",
                                {{"param", "p"}, {"and-param", "q"}, {"and-range", "[2;1]"}}, &d)),
              "Invalid 'and-range' attribute value '[2;1]' specified.");
    ASSERT_EQ(
        message(makeChild(audio, "audio:process-bypass-state", "s3", {{"param", "p"}, {"value", "1"}}, &d)),
        "");
    EXPECT_EQ(d->m_id, 0);

    // A binding holding one value for group 1.
    CAudioParamDef* pd = nullptr;
    // The definition above names "p", not "pv". The test joins the two by hand below, so only the
    // value layout and format of this parameter matter.
    ASSERT_EQ(message(makeChild(audio, "audio:param", "pv",
                                {{"element-size", "1"},
                                 {"converter", "audio.paramcvt.real"},
                                 {"min-values", "-10"},
                                 {"max-values", "10"},
                                 {"def-values", "0"}},
                                &pd)),
              "");
    CAudioBypassState state;
    state.group = 1;
    state.definition = d;
    // Has to come before the first change, as this gives the storage the parameter's layout.
    state.first.storage.setup(pd->info(), -1, -1);
    // Returns whether the state took the change. c.values points at the argument v, which is gone
    // once the lambda returns.
    auto set = [&](double v, int32_t group) {
        CAudioParamChange c;
        c.group = group;
        c.elementCount = 1;
        c.format = pd->info().m_format;
        c.values = &v;
        return state.applyChange(c, false);
    };
    // The value 1 is matched with a tolerance: 0.9 and 1.1 still hold, 0.85 and 1.2 do not.
    const struct {
        double v;
        bool holds;
    } values[] = {{0.9, true}, {1.1, true}, {0.95, true}, {0.85, false}, {1.2, false}};
    for (auto c : values) {
        ASSERT_TRUE(set(c.v, 1));
        EXPECT_EQ(state.holds(0), c.holds) << c.v;
        // The flag is flipped with no new change applied, so holds must read it from the
        // definition on each call. It is put back for the next value.
        d->m_isInverted = true;
        EXPECT_EQ(state.holds(0), !c.holds) << c.v;
        d->m_isInverted = false;
    }
    // Changes of another group are not taken, unless they address every group.
    ASSERT_TRUE(set(1.0, 1));
    EXPECT_FALSE(set(0.0, 2));
    EXPECT_TRUE(state.holds(0));
    EXPECT_FALSE(set(0.0, 0));
    // With this flag the state takes changes of group 0 although its own group is still 1.
    d->m_isGroup0 = true;
    EXPECT_TRUE(set(0.0, 0));
    // Cleared again so that the next change can be taken only for addressing every group.
    d->m_isGroup0 = false;
    EXPECT_TRUE(set(5.0, CAudioParamChange::kAllGroups));
}

TEST_F(Defs, QualifiedParameterNames) {
    // A plain name is appended to the process path. Each leading ^ first drops one last piece of
    // that path: "^^x" in plugin.modMain.modBrakkeltron leaves plugin and gives plugin.x. A
    // leading slash ignores the process. Dropping more pieces than there are, as "^^^x" does in
    // plugin.modMain, leaves the bare name without a dot.
    const struct {
        const char* name;
        const char* process;
        const char* want;
    } cases[] = {
        {"attack", "plugin.modMain.modBrakkeltron", "plugin.modMain.modBrakkeltron.attack"},
        {"^filter-params.sc-band-count", "plugin.modMain.modBrakkeltron.modSCFilter",
         "plugin.modMain.modBrakkeltron.filter-params.sc-band-count"},
        {"^x", "plugin.modMain.modBrakkeltron", "plugin.modMain.x"},
        {"^^x", "plugin.modMain.modBrakkeltron", "plugin.x"},
        {".x", "plugin.modMain", "plugin.modMain.x"},
        {"/plugin.modMain.meter-rmstime", "plugin.modMain.modBrakkeltron", "plugin.modMain.meter-rmstime"},
        {"/", "plugin", ""},
        {"^", "plugin.modMain", "plugin"},
        {"^^^x", "plugin.modMain", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(CAudioProcessDefBase::qualifyParamName(CString(c.name), CString(c.process))), c.want)
            << c.name << " in " << c.process;
}

TEST_F(Defs, DefinitionBaseAttributesAndChildren) {
    CAudioProcessDef* d = nullptr;
    EXPECT_EQ(message(makeChild(audio, "audio:process-def", "bad", {{"stack-index-shift", "-1"}}, &d)),
              "Invalid stack index shift value '-1' specified.");
    // No attributes at all, so the checks below pin the defaults.
    ASSERT_EQ(message(makeChild(audio, "audio:process-def", "plain", {}, &d)), "");
    EXPECT_FALSE(d->m_isStacked);
    EXPECT_FALSE(d->m_isMultiband);
    EXPECT_FALSE(d->m_isTerminalWhole);
    EXPECT_FALSE(d->m_isSmoothUpdate);
    EXPECT_EQ(d->m_bypassStateId, -1); // no bypass state unless the attribute names one
    EXPECT_EQ(d->m_stackIndexShift, 0);

    // Children: two allocations with one index (the later one wins), a smooth list with an empty
    // piece, an own parameter inside a "core:object" group and one directly below.
    load("graph_defs");
    auto* m = def<CAudioProcessDefBase>("defgraphs.mod");
    ASSERT_NE(m, nullptr);
    // Entries are looked up by index, so the repeated index takes up one entry, not two.
    ASSERT_EQ(m->m_allocs.count(), 2);
    EXPECT_EQ(str(m->m_allocs.find(0)->value->m_paramName), "b");
    // The empty piece adds no index, not even a 0.
    EXPECT_EQ(std::vector<int32_t>(m->m_smoothIndexes.begin(), m->m_smoothIndexes.end()),
              (std::vector<int32_t>{0, 1}));
    // A suffix is the path below the definition with its leading dot, so the parameter inside the
    // group carries the group's name as well. The order is checked too.
    std::vector<std::string> suffixes;
    for (const auto* own : m->m_ownParams)
        suffixes.push_back(str(own->suffix));
    EXPECT_EQ(suffixes, (std::vector<std::string>{".mode-params.m", ".b"}));
    // Loading must also have linked the allocation to the definitions its name refers to, not just
    // stored the name.
    EXPECT_NE(m->m_allocs.find(0)->value->m_paramDef, nullptr);
    EXPECT_NE(m->m_allocs.find(0)->value->m_scopeDef, nullptr);
    EXPECT_EQ(m->m_stackIndexShift, 2);
}

} // namespace
