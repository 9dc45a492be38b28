// Host-exposed parameters and the controller table.
#include <gtest/gtest.h>

#include "Audio/Params/CAudioCCTable.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioExtParamHostBridge.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "RegistryFixture.h"

using namespace mqd;
using namespace mqdtest;

namespace {

// Records what the entries report to the host, in order, so that missing, repeated and echoed
// notifications show up in the number of calls.
struct HostLog : CAudioExtParamHostBridge {
    std::vector<std::pair<int32_t, double>> calls;
    void notifyHostParam(int32_t index, double value) override { calls.push_back({index, value}); }
};

// Counts the changes of one parameter.
struct ChangeCounter : CBridge {
    int count = 0;
    void notify(const void*) override { count++; }
};

class ExtParam : public RegistryTree {
protected:
    // The base fixture has to run first, as it supplies the tree used here. The parameters are
    // created below the audio branch, and the remap from "plugin" to "audio" then defines their
    // plugin counterparts, through which the entries reach them.
    void SetUp() override {
        RegistryTree::SetUp();
        CObject* m = audio->findChild("m");
        ASSERT_EQ(message(makeChild(m, "audio:param", "level",
                                    {{"element-size", "1"},
                                     {"converter", "audio.paramcvt.percent"},
                                     {"min-values", "0"},
                                     {"max-values", "100"},
                                     {"def-values", "20"}})),
                  "");
        ASSERT_EQ(message(makeChild(m, "audio:param", "pair",
                                    {{"element-size", "2"},
                                     {"converter", "audio.paramcvt.percent"},
                                     {"converter2", "audio.paramcvt.percent"},
                                     {"min-values", "0 0"},
                                     {"max-values", "100 100"},
                                     {"def-values", "10 90"}})),
                  "");
        assignAll();
        CArray<CAudioParamRemapPair*, 4, true> pairs;
        pairs.append(new CAudioParamRemapPair{CString("plugin"), CString("audio")});
        defineByRemap(p("plugin.m.level"), pairs, nullptr, {});
        defineByRemap(p("plugin.m.pair"), pairs, nullptr, {});
        ASSERT_EQ(message(makeChild(plugin, "audio:ext-param-list", "ext-param-list", {}, &list)), "");
    }
    // Creates an entry and connects it to the recording host. The host index is the entry's place
    // in the list, so it is taken after the entry has been added. On failure the result is null,
    // and EXPECT is used because ASSERT cannot return from a function with a result.
    CAudioExtParam* entry(const char* name, const char* extName, const char* param, const char* group = "0",
                          const char* element = "0") {
        CAudioExtParam* e = nullptr;
        EXPECT_EQ(message(makeChild(list, "audio:ext-param", name,
                                    {{"param-collector", "plugin.param-collector"},
                                     {"ext-name", extName},
                                     {"param-name", param},
                                     {"group", group},
                                     {"element-index", element}},
                                    &e)),
                  "");
        if (e) e->setHost(&host, list->count() - 1);
        return e;
    }
    // Changes whole elements the way an editor would, with the fixture as sender so that the entry
    // does not take the change for its own. The size of v must be a multiple of the element size:
    // six values for "pair" make three elements.
    void setValues(const char* name, int32_t group, int32_t start, std::vector<double> v) {
        CAudioParam* q = p(name);
        CAudioParamChange c;
        c.group = group;
        c.startElement = start;
        c.elementCount = int32_t(v.size()) / q->info().m_format.elementSize;
        c.format = q->info().m_format;
        c.values = v.data();
        c.sender = this;
        q->setValues(c, nullptr, {});
    }

    CAudioExtParamList* list = nullptr;
    HostLog host;
};

} // namespace

TEST_F(ExtParam, NamesAndListOrder) {
    // Seven characters are the longest name accepted; the eight of "Eight888" are refused, and an
    // empty name gets the same message.
    EXPECT_NE(entry("a", "Seven77", "plugin.m.level"), nullptr);
    // Failing entries go to another list: a failed init fails the whole instance.
    CAudioExtParamList* failing = nullptr;
    ASSERT_EQ(message(makeChild(plugin, "audio:ext-param-list", "failing", {}, &failing)), "");
    const struct {
        const char* ext;
        const char* error;
    } bad[] = {{"Eight888", "Externalized parameter name 'Eight888' is too long"},
               {"", "Externalized parameter name '' is too long"}};
    for (const auto& b : bad) {
        std::string m = message(makeChild(failing, "audio:ext-param", "bad",
                                          {{"param-collector", "plugin.param-collector"},
                                           {"ext-name", b.ext},
                                           {"param-name", "plugin.m.level"}}));
        EXPECT_EQ(m, b.error);
    }
    std::string m = message(makeChild(failing, "audio:ext-param", "nocoll", {{"ext-name", "X"}}));
    EXPECT_EQ(m, "Object name attribute 'param-collector' cannot be empty.");
    // This child sits between the two entries and must not shift them: "b" still gets index 1, and
    // asking for index 2 gives null.
    ASSERT_EQ(message(makeChild(list, "core:object", "other", {})), "");
    CAudioExtParam* b = entry("b", "Gain", "plugin.m.gain");
    // Other children have no host index.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->entry(1), b);
    EXPECT_EQ(list->entry(2), nullptr);
    EXPECT_EQ(str(b->externalName()), "Gain");
}

TEST_F(ExtParam, HostSetsAndChangesReportedBack) {
    CAudioExtParam* e = entry("a", "Level", "plugin.m.level");
    // Nothing has been set yet, so this is the default of 20 percent.
    EXPECT_DOUBLE_EQ(e->currentValue(), 0.2);
    ChangeCounter counter;
    CBridge::attach(&counter, coll, p("plugin.m.level")->bridgeKey());
    e->setNormalized(0.75);
    // Repeating the same value is no change, so the counter stays at 1.
    e->setNormalized(0.75);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(value("plugin.m.level"), 0.75); // percent values are held as fractions
    EXPECT_TRUE(host.calls.empty());          // the host's own change does not come back
    // The editor's change is reported once with the value read back.
    set("plugin.m.level", 0.4);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].first, 0);
    EXPECT_DOUBLE_EQ(host.calls[0].second, 0.4);
    // Another group or other elements: untouched.
    set("plugin.m.level", 0.1, 1);
    // The entry stands for element 0 of group 0. The set above goes to group 1 and this one to
    // element 1, so neither reaches the host.
    setValues("plugin.m.level", 0, 1, {0.3});
    EXPECT_EQ(host.calls.size(), 1u);
    EXPECT_DOUBLE_EQ(e->currentValue(), 0.4);
    // Two changes under one lock: one call with the last value.
    {
        CAudioParam* q = p("plugin.m.level");
        CAudioParamLock own;
        // Passing this lock to setValues holds the notifications back until release, which then
        // sends one for both changes.
        own.enter(q->lock(), nullptr);
        for (double v : {0.5, 0.6}) {
            CAudioParamChange c;
            c.elementCount = 1;
            c.format = q->info().m_format;
            // Points at the loop variable, so the data must be consumed before the next round.
            c.values = &v;
            q->setValues(c, &own, {});
        }
        EXPECT_EQ(host.calls.size(), 1u); // nothing while the lock is held
        own.release();
    }
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_DOUBLE_EQ(host.calls[1].second, 0.6);
    // A change addressed to all groups always re-reads the element.
    double all = 0.9;
    CAudioParamChange c;
    c.group = CAudioParamChange::kAllGroups;
    c.elementCount = 1;
    c.truncate = true;
    c.format = p("plugin.m.level")->info().m_format;
    c.values = &all;
    p("plugin.m.level")->setValues(c, nullptr, {});
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_DOUBLE_EQ(host.calls[2].second, 0.9);
    // Detaches the counter, a local of this test, before it goes out of scope while the fixture's
    // collector lives on.
    CBridge::attach(&counter, nullptr, 0);
}

// The entry addresses element 3 while the group holds one element. The host's set grows the group
// to four: element 0 keeps 0.55, elements 1 and 2 get the default 0.2 and element 3 gets the new
// value.
TEST_F(ExtParam, HostSetBeyondTheGroupFillsDefaults) {
    CAudioExtParam* e = entry("a", "Lvl3", "plugin.m.level", "0", "3");
    ASSERT_EQ(p("plugin.m.level")->values().elementCount(0), 1);
    set("plugin.m.level", 0.55);
    e->setNormalized(0.5);
    const CAudioParamStorage& s = p("plugin.m.level")->values();
    ASSERT_EQ(s.elementCount(0), 4);
    EXPECT_EQ(std::vector<double>(s.groupValues(0), s.groupValues(0) + 4),
              (std::vector<double>{0.55, 0.2, 0.2, 0.5}));
}

TEST_F(ExtParam, ElementsOfSeveralComponentsAreAddressedByIndexTimesSize) {
    // Element 2 of a two-component parameter starts at value index 2 * 2 = 4. It does not exist
    // yet, so the default row "10 90" supplies the current value.
    CAudioExtParam* e = entry("a", "Pair2", "plugin.m.pair", "0", "2");
    EXPECT_DOUBLE_EQ(e->currentValue(), 0.1); // default row, component 0
    // The host set fills element 1 from the default row and keeps component 1 of element 2 at its default.
    e->setNormalized(0.3);
    const CAudioParamStorage& s = p("plugin.m.pair")->values();
    ASSERT_EQ(s.elementCount(0), 3);
    EXPECT_EQ(std::vector<double>(s.groupValues(0), s.groupValues(0) + 6),
              (std::vector<double>{0.1, 0.9, 0.1, 0.9, 0.3, 0.9}));
    // An editor change is read back from element 2's first component (index 4), not from index 2.
    setValues("plugin.m.pair", 0, 0, {0.01, 0.02, 0.03, 0.04, 0.05, 0.06});
    // One call in all, which also shows that the host's own set of 0.3 was not reported back.
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_DOUBLE_EQ(host.calls[0].second, 0.05);
    // Unreadable text gives the default 0.1, not the current 0.05.
    EXPECT_DOUBLE_EQ(e->textToNormalized("nonsense"), 0.1);
}

TEST_F(ExtParam, LabelsAndTexts) {
    CAudioExtParam* e = entry("a", "Level", "plugin.m.level");
    EXPECT_EQ(str(e->getLabel()), "%");
    EXPECT_DOUBLE_EQ(e->textToNormalized("25"), 0.25);
    EXPECT_DOUBLE_EQ(e->textToNormalized("garbage"), 0.2); // the element's default
    e->setNormalized(0.25);
    EXPECT_EQ(str(e->getDisplayText()), str(e->normalizedToText(0.25)));
    // Checks that the text starts with "25", leaving decimals and unit open.
    EXPECT_EQ(str(e->getDisplayText()).rfind("25", 0), 0u) << str(e->getDisplayText());
    // An entry may name a parameter that has no definition. Its texts are empty and parsing gives
    // a fixed 0.5. Setting it has no effect: the parameter stays undefined and the value stays 0.
    CAudioExtParam* u = entry("u", "Undef", "plugin.m.nothing");
    EXPECT_EQ(str(u->getLabel()), "");
    EXPECT_EQ(str(u->getDisplayText()), "");
    EXPECT_EQ(u->textToNormalized("1"), 0.5);
    u->setNormalized(0.9);
    EXPECT_FALSE(p("plugin.m.nothing")->info().m_defined);
    EXPECT_EQ(u->currentValue(), 0.0);
}

TEST_F(ExtParam, ControllerTableLoading) {
    CAudioCCTable* t = nullptr;
    ASSERT_EQ(message(makeChild(plugin, "audio:cctable", "cctable", {}, &t)), "");
    for (int32_t c = 0; c < CAudioCCTable::kSlotCount; c++)
        EXPECT_EQ(t->slot(c), nullptr);
    // Appends one mapping: the controller number, the path length and then the path bytes without
    // a terminator.
    auto mapping = [](Bytes& b, uint32_t controller, const char* path) {
        putInt(b, controller);
        putInt(b, uint32_t(std::strlen(path)));
        b.insert(b.end(), path, path + std::strlen(path));
    };
    Bytes rec;
    // The record announces six mappings but five follow. Loading must stop at the end of the data
    // and keep those already read.
    putInt(rec, 6);
    mapping(rec, 7, "plugin.m.first");
    mapping(rec, 200, "plugin.m.far");          // no slot: skipped
    mapping(rec, 128, "plugin.m.edge");         // no slot: skipped
    mapping(rec, 7, "plugin.m.second");         // replaces the first mapping
    mapping(rec, 127, "plugin.interface-base"); // an object, but no parameter
    // The sixth mapping is missing: the load keeps what it read.
    t->load(rec.data(), int32_t(rec.size()));
    EXPECT_EQ(str(t->slotPath(7)), "plugin.m.second");
    // The path is kept even though it names no parameter, while slot gives null for it. Number 128
    // is just past the last slot, so both lookups come back empty.
    EXPECT_EQ(str(t->slotPath(127)), "plugin.interface-base");
    EXPECT_EQ(t->slot(127), nullptr);
    EXPECT_EQ(t->slot(128), nullptr);
    EXPECT_EQ(str(t->slotPath(128)), "");
    // Two bytes are too short for the leading count. The load still clears the table first, so the
    // mapping of controller 7 is gone.
    rec.resize(2);
    t->load(rec.data(), int32_t(rec.size()));
    EXPECT_EQ(str(t->slotPath(7)), "");
}
