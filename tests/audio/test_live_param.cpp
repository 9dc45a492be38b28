// Live parameters in their collector: definition, the change path, listeners, queued changes and
// their merging, per-block dispatch, registries, remapping, defaults, texts, loading and saving.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Audio/Env/CAudioEnv.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamRegistryLink.h"
#include "Audio/Params/CAudioParamRemapDef.h"
#include "Audio/Params/CAudioParamScopeDef.h"
#include "Audio/Params/CAudioParamUndoCapture.h"
#include "Core/CBlockAllocator.h"
#include "Core/CBridge.h"
#include "ParamTreeFixture.h"

using namespace mqd;
using namespace mqdtest;

namespace {

// Records every change notice of one parameter.
struct Recorder : CBridge {
    struct Seen {
        int32_t group, start, count;
        bool truncate;
        std::vector<double> values;
        const void* sender;
    };
    std::vector<Seen> seen;
    CAudioParamDeferredTarget* deferTo = nullptr;
    void notify(const void* record) override {
        auto* n = static_cast<const CAudioParamChangeNotice*>(record);
        const CAudioParamChange& c = *n->change;
        Seen s{c.group, c.startElement, c.elementCount, c.truncate, {}, c.sender};
        for (int64_t i = 0; i < c.valueCount() && c.values; i++)
            s.values.push_back(c.values[i]);
        seen.push_back(s);
        if (deferTo) n->lock->defer(deferTo, 7, 0.5);
    }
};

struct Target : CAudioParamDeferredTarget {
    int calls = 0;
    void notifyDeferred(uint32_t index, double value) override {
        calls++;
        EXPECT_EQ(index, 7u);
        EXPECT_EQ(value, 0.5);
    }
};

struct FakeRegistry : CObject, CAudioParamRegistryLink {
    using CObject::operator new;
    using CObject::operator delete;
    CString regName;
    int32_t prefix = 0;
    bool enumerated = false;
    bool takes = true;
    std::vector<CAudioParam*> claimed;
    int startups = 0;
    int changes = 0;
    static std::vector<std::string>* order;
    const CString& registryName() const override { return regName; }
    int32_t hierarchyPrefixLength() const override { return prefix; }
    bool isEnumerated() const override { return enumerated; }
    bool claimParam(CAudioParam* p) override {
        if (order) order->push_back(str(regName));
        if (takes) claimed.push_back(p);
        return takes;
    }
    void applyStartupPreset() override { startups++; }
    void onParamChanged(CAudioParam*, const CAudioParamChange&, const CAudioParamChangeContext&) override {
        changes++;
    }
};
std::vector<std::string>* FakeRegistry::order = nullptr;

CObject* createFakeRegistry(CObjectClassRecord* record) {
    auto* o = new FakeRegistry();
    o->setClassRecord(record);
    return o;
}

struct UndoLog : CAudioParamUndoCapture {
    std::vector<std::string> lines;
    void captureBefore(const CString& n, int32_t g, const CAudioParamStorage& s, uint32_t flags) override {
        lines.push_back("before " + str(n) + " " + std::to_string(g) + " " +
                        std::to_string(s.elementCount(g)) + " " + std::to_string(flags));
    }
    void captureAfter(const CString& n, int32_t g, const CAudioParamStorage& s, uint32_t flags) override {
        lines.push_back("after " + str(n) + " " + std::to_string(g) + " " +
                        std::to_string(s.elementCount(g)) + " " + std::to_string(flags));
    }
};

std::vector<double> groupValues(const CAudioParamStorage& s, int32_t g) {
    const double* p = s.groupValues(g);
    return std::vector<double>(p, p + int64_t(s.elementCount(g)) * s.format().elementSize);
}

class LiveParam : public ParamTree {
protected:
    void SetUp() override {
        ParamTree::SetUp();
        if (!CObject::findCreator("test:registry")) {
            ASSERT_EQ(CObject::registerCreator("test:registry", createFakeRegistry, nullptr), nullptr);
        }
        ASSERT_EQ(message(makeChild(root, "audio:audio-env", "env", {{"viz-fps", "30.0"}}, &env)), "");
        ASSERT_EQ(message(makeChild(root, "audio:param-collector", "collector", {{"env", "env"}}, &coll)),
                  "");
    }

    const CAudioParamInfo& def(const char* name, Attrs attrs) {
        CAudioParamDef* d = nullptr;
        EXPECT_EQ(message(makeChild(audio, "audio:param", name, attrs, &d)), "") << name;
        return d->info();
    }
    // A defined numeric parameter (range 0..100, element size 1) with the given defaults.
    CAudioParam* numeric(const char* name, const char* defaults, Attrs extra = {}) {
        Attrs a = {{"element-size", "1"},
                   {"converter", "audio.paramcvt.real"},
                   {"min-values", "0"},
                   {"max-values", "100"},
                   {"def-values", defaults}};
        a.insert(a.end(), extra.begin(), extra.end());
        CAudioParam* p = coll->getParam(name);
        p->setInfo(def(name, a), nullptr, CAudioParamChangeContext{});
        return p;
    }
    CAudioParam* strings(const char* name, const char* defaults) {
        CAudioParam* p = coll->getParam(name);
        p->setInfo(def(name, {{"element-size", "1"},
                              {"data-type", "string"},
                              {"converter", "audio.paramcvt.text"},
                              {"def-values", defaults}}),
                   nullptr, CAudioParamChangeContext{});
        return p;
    }
    void set(CAudioParam* p, int32_t group, int32_t start, std::vector<double> v, bool truncate,
             CAudioParamChangeContext ctx = {}) {
        CAudioParamChange c;
        c.group = group;
        c.startElement = start;
        c.elementCount = int32_t(v.size());
        c.truncate = truncate;
        c.format = p->info().m_format;
        c.values = v.empty() ? nullptr : v.data();
        p->setValues(c, nullptr, ctx);
    }

    CAudioEnv* env = nullptr;
    CAudioParamCollector* coll = nullptr;
};

} // namespace

TEST_F(LiveParam, CollectorAndEnvironmentSetUp) {
    EXPECT_EQ(coll->environment(), env);
    EXPECT_EQ(env->m_sampleRate, 44100.0);
    EXPECT_EQ(env->m_blockSize, 512);
    EXPECT_EQ(env->m_latency, 0);
    EXPECT_EQ(env->m_runningTime, 0.0);
    EXPECT_EQ(env->m_vizFrameRate, 30.0);
    EXPECT_EQ(message(makeChild(root, "audio:param-collector", "c1", {})),
              "Object name attribute 'env' cannot be empty.");
    std::string missing = message(makeChild(root, "audio:param-collector", "c2", {{"env", "nothing"}}));
    EXPECT_EQ(missing.rfind("Name attribute 'env' refers to a non-existent object 'nothing'", 0), 0u)
        << missing;
    std::string wrong = message(makeChild(root, "audio:param-collector", "c3", {{"env", "audio"}}));
    EXPECT_NE(wrong.find("of incompatible type."), std::string::npos) << wrong;
    int32_t a = CAudioEnv::nextNoiseSeed();
    EXPECT_EQ(CAudioEnv::nextNoiseSeed(), a + 1);
}

TEST_F(LiveParam, DefinitionAndRedefinition) {
    CAudioParam* p = coll->getParam("x.gain");
    EXPECT_EQ(coll->getParam("x.gain"), p);
    EXPECT_FALSE(p->info().m_defined);
    EXPECT_EQ(str(p->name()), "x.gain");
    const CAudioParamInfo& info = def("gain", {{"element-size", "1"},
                                               {"converter", "audio.paramcvt.real"},
                                               {"min-values", "0"},
                                               {"max-values", "100"},
                                               {"def-values", "0,1;5,6,7"}});
    p->setInfo(info, nullptr, {});
    EXPECT_TRUE(p->info().m_defined);
    EXPECT_EQ(p->info().m_format.defCounter, 1u);
    EXPECT_EQ(p->values().groupCount(), 2);
    EXPECT_EQ(groupValues(p->values(), 0), (std::vector<double>{0, 1}));
    EXPECT_EQ(groupValues(p->values(), 1), (std::vector<double>{5, 6, 7}));
    EXPECT_EQ(groupValues(p->defaults(), 1), (std::vector<double>{5, 6, 7}));
    set(p, 0, 0, {9}, false);
    // Same name, size and type: nothing changes.
    p->setInfo(info, nullptr, {});
    EXPECT_EQ(p->info().m_format.defCounter, 1u);
    EXPECT_EQ(p->values().value(0, 0), 9.0);
    // Another definition raises the counter by one and rewrites the defaults.
    const CAudioParamInfo& pair = def("gain2", {{"element-size", "2"},
                                                {"converter", "audio.paramcvt.real"},
                                                {"converter2", "audio.paramcvt.real"},
                                                {"min-values", "0 0"},
                                                {"max-values", "9 9"},
                                                {"def-values", "1 2"}});
    p->setInfo(pair, nullptr, {});
    EXPECT_EQ(p->info().m_format.defCounter, 2u);
    EXPECT_EQ(p->values().groupCount(), 1);
    EXPECT_EQ(groupValues(p->values(), 0), (std::vector<double>{1, 2}));
    // A change made for the older definition has no effect.
    std::vector<double> v = {3};
    CAudioParamChange stale;
    stale.elementCount = 1;
    stale.format = info.m_format;
    stale.format.defCounter = 1;
    stale.values = v.data();
    p->setValues(stale, nullptr, {});
    EXPECT_EQ(groupValues(p->values(), 0), (std::vector<double>{1, 2}));
}

TEST_F(LiveParam, GapFillAndDeferredCalls) {
    CAudioParam* p = numeric("a.level", "4,5");
    Recorder rec;
    CBridge::attach(&rec, coll, p->bridgeKey());
    set(p, 0, 5, {9}, false);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].start, 2);
    EXPECT_EQ(rec.seen[0].count, 4);
    EXPECT_EQ(rec.seen[0].values, (std::vector<double>{4, 4, 4, 9})); // element 0 beyond the row's end
    EXPECT_EQ(groupValues(p->values(), 0), (std::vector<double>{4, 5, 4, 4, 4, 9}));

    Target target;
    rec.deferTo = &target;
    CAudioParamLock outer;
    outer.enter(p->lock(), nullptr);
    set(p, 0, 0, {1}, false); // locks itself: its own record holds the call
    EXPECT_EQ(target.calls, 1);
    CAudioParamChange c;
    std::vector<double> one = {2};
    c.elementCount = 1;
    c.format = p->info().m_format;
    c.values = one.data();
    p->setValues(c, &outer, {});
    EXPECT_EQ(target.calls, 1); // nested: waits for the outermost holder
    outer.release();
    EXPECT_EQ(target.calls, 2);
    CBridge::attach(&rec, nullptr, 0);
}

TEST_F(LiveParam, EnumeratingRegistry) {
    FakeRegistry* reg = nullptr;
    ASSERT_EQ(makeChild(root, "test:registry", "reg", {}, &reg), nullptr);
    CAudioParam* p = numeric("m.mode", "0", {{"param-registry", "reg"}});
    EXPECT_EQ(p->enumeratingRegistry(), static_cast<CAudioParamRegistryLink*>(reg));
    set(p, 0, 0, {1}, false);
    EXPECT_GE(reg->changes, 2); // the definition's defaults and the change
    CAudioParam* q = coll->getParam("m.pair");
    q->setInfo(def("pair", {{"element-size", "2"},
                            {"converter", "audio.paramcvt.real"},
                            {"converter2", "audio.paramcvt.real"},
                            {"min-values", "0 0"},
                            {"max-values", "1 1"},
                            {"def-values", "0 0"},
                            {"param-registry", "reg"}}),
               nullptr, {});
    EXPECT_EQ(q->enumeratingRegistry(), nullptr);
}

TEST_F(LiveParam, ListenerMatchingRules) {
    struct Case {
        int32_t group, start, count;
        bool truncate, singleGroup, singleElement;
        int32_t lg, le;
        bool match;
    } cases[] = {
        {1, 0, 1, false, false, false, 2, -1, false}, // another group
        {0, 0, 1, false, true, false, 2, -1, true},   // single-group change of group 0
        {9999, 0, 1, false, false, false, 2, 3, true},
        {1, 0, 1, false, false, false, -1, -1, true},
        {1, 3, 1, true, false, false, 1, 5, true}, // truncating: every element from the start on
        {1, 3, 1, false, false, false, 1, 5, false},
        {1, 3, 3, false, false, false, 1, 5, true},
        {1, 3, 1, false, false, false, 1, 2, false},
        {1, 0, 1, false, false, true, 1, 4, true}, // single-element change at 0
    };
    for (const Case& c : cases) {
        CAudioParamChange ch;
        ch.group = c.group;
        ch.startElement = c.start;
        ch.elementCount = c.count;
        ch.truncate = c.truncate;
        ch.format.singleGroup = c.singleGroup;
        ch.format.singleElement = c.singleElement;
        EXPECT_EQ(CAudioQueuedParamChange::matches(ch, c.lg, c.le), c.match)
            << c.group << "/" << c.start << " -> " << c.lg << "/" << c.le;
    }
}

TEST_F(LiveParam, PendingChangesMerge) {
    CAudioParam* p = numeric("q.p", "0,0,0,0,0,0");
    set(p, 1, 0, {0, 0, 0, 0, 0, 0}, true);
    coll->dispatchChanges(0.0); // take the definition's changes
    ASSERT_EQ(coll->pendingCount(), 0);
    set(p, 1, 0, {1, 1}, false);
    set(p, 1, 2, {2, 2}, false);
    EXPECT_EQ(coll->pendingCount(), 1); // elements 0-3 in one change
    coll->dispatchChanges(0.0);
    set(p, 1, 0, {1, 1}, false);
    set(p, 1, 3, {3, 3}, false);
    EXPECT_EQ(coll->pendingCount(), 2); // a gap at element 2
    set(p, 1, 0, {7}, true);            // truncating at or before: replaces the queued change
    EXPECT_EQ(coll->pendingCount(), 2);
    set(p, 2, 0, {7}, true); // another group
    EXPECT_EQ(coll->pendingCount(), 3);
    set(p, 9999, 0, {5}, true);
    set(p, 1, 0, {8}, false); // a change for all groups in between: no merge
    EXPECT_EQ(coll->pendingCount(), 5);
    coll->dispatchChanges(0.0);

    env->m_processing = 1; // while processing every step stays separate
    set(p, 0, 0, {1, 1}, false);
    set(p, 0, 1, {2, 2}, false);
    EXPECT_EQ(coll->pendingCount(), 2);
    env->m_processing = 0;
    coll->dispatchChanges(0.0);
}

TEST_F(LiveParam, QueuedChangeMergeShapes) {
    CAudioParam* p = numeric("q.shapes", "0");
    auto merged = [&](std::vector<std::tuple<int, std::vector<double>, bool>> changes) {
        CAudioParamChangeQueue q;
        for (auto& [start, v, trunc] : changes) {
            CAudioParamChange c;
            c.group = 0;
            c.startElement = start;
            c.elementCount = int32_t(v.size());
            c.truncate = trunc;
            c.format = p->info().m_format;
            c.values = v.data();
            if (!q.tryMerge(p, c, 0.0)) q.append(p, c, 0.0);
        }
        std::string out;
        for (auto* n = q.head(); n; n = n->next) {
            const CAudioParamChange& c = n->change->m_change;
            out += "[" + std::to_string(c.startElement) + (c.truncate ? "t" : "") + ":";
            for (int i = 0; i < c.elementCount; i++)
                out += " " + std::to_string(int(c.values[i]));
            out += "]";
        }
        return out;
    };
    EXPECT_EQ(merged({{0, {1, 1}, false}, {2, {2, 2}, false}}), "[0: 1 1 2 2]");
    EXPECT_EQ(merged({{0, {1, 1}, false}, {3, {2, 2}, false}}), "[0: 1 1][3: 2 2]");
    EXPECT_EQ(merged({{0, {1, 1, 1, 1}, false}, {1, {2}, false}}), "[0: 1 2 1 1]");
    EXPECT_EQ(merged({{0, {1, 1, 1, 1}, false}, {1, {2}, true}}), "[0t: 1 2]");
    EXPECT_EQ(merged({{2, {1, 1, 1}, false}, {0, {2, 2, 2}, false}}), "[0: 2 2 2 1 1]");
    EXPECT_EQ(merged({{2, {1}, false}, {0, {2, 2, 2, 2}, false}}), "[0: 2 2 2 2]");
    EXPECT_EQ(merged({{3, {1}, false}, {0, {2, 2}, false}}), "[3: 1][0: 2 2]");
    EXPECT_EQ(merged({{2, {1, 1}, true}, {0, {2}, true}}), "[0t: 2]");
    // A record has room for the values it was made with; merges past that move them to a block of
    // their own, and again past that block, keeping every value.
    auto twos = [](int n) {
        std::string t;
        for (int i = 0; i < n; i++)
            t += " 2";
        return t;
    };
    EXPECT_EQ(merged({{0, {1}, false},
                      {1, std::vector<double>(17, 2.0), false},
                      {18, {3, 3}, false},
                      {20, {4}, false}}),
              "[0: 1" + twos(17) + " 3 3 4]");
    EXPECT_EQ(merged({{5, {1}, false}, {0, std::vector<double>(20, 2.0), true}, {1, {3}, false}}),
              "[0t: 2 3" + twos(18) + "]");
}

TEST_F(LiveParam, DispatchDeliversAndFolds) {
    CAudioParam* p = numeric("d.p", "1,2");
    coll->dispatchChanges(0.0);
    coll->dispatchChanges(0.0);
    const uint32_t serial = coll->blockSerial();
    coll->dispatchChanges(0.01); // nothing pending, nothing due: nothing changes
    EXPECT_EQ(coll->blockSerial(), serial);

    CAudioParamChangeQueue procQueue;
    CAudioParamStorage procValues;
    uint8_t changed = 0;
    CAudioParamListenerNode* node = p->addListener(&procQueue, &procValues, &changed, 0, -1);
    EXPECT_EQ(procQueue.count(), 1); // the definition's change is still due
    EXPECT_EQ(changed, 1);
    procQueue.release();
    changed = 0;
    set(p, 0, 1, {7}, false);
    coll->dispatchChanges(0.5);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(procQueue.count(), 1);
    EXPECT_DOUBLE_EQ(procQueue.head()->change->m_time, 0.5);
    EXPECT_EQ(p->dueList().count(), 1);
    // Folded into the audio-side values at the next dispatch, pending changes or not (a block
    // that delivers a program's changes does not also fold the last delivery's), and without
    // counting as a block that delivered changes.
    const uint32_t delivered = coll->blockSerial();
    coll->dispatchChanges(0.55);
    EXPECT_EQ(p->dueList().count(), 0);
    EXPECT_EQ(groupValues(p->audioValues(), 0), (std::vector<double>{1, 7}));
    EXPECT_EQ(coll->blockSerial(), delivered);

    // A new listener while a change is due gets the audio-side values first, then the due change.
    set(p, 0, 0, {3}, false);
    coll->dispatchChanges(0.7);
    CAudioParamChangeQueue late;
    CAudioParamStorage lateValues;
    uint8_t lateChanged = 0;
    p->addListener(&late, &lateValues, &lateChanged, -1, -1);
    ASSERT_EQ(late.count(), 2);
    EXPECT_EQ(late.head()->change->m_time, -1.0);
    EXPECT_EQ(late.head()->next->change->m_time, 0.7);
    EXPECT_TRUE(lateValues.isSet());
    EXPECT_EQ(lateChanged, 1);
    // A process's binding takes the audio-side values into its storage at once: only the due
    // change is queued, the group written is marked, and folding the queue ends where folding
    // the records of the queued form ends.
    CAudioParamChangeQueue applied;
    CAudioParamStorage appliedValues;
    uint8_t appliedChanged = 0;
    int32_t groups = 0;
    p->addListenerApplied(&applied, &appliedValues, &appliedChanged, -1, -1, groups);
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(applied.head()->change->m_time, 0.7);
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(appliedChanged, 1);
    EXPECT_EQ(appliedValues.groupValues(0)[1], 7.0);
    for (auto* n = late.head(); n; n = n->next)
        lateValues.applyChange(n->change->m_change);
    appliedValues.applyChange(applied.head()->change->m_change);
    EXPECT_EQ(appliedValues.groupValues(0)[0], 3.0);
    EXPECT_EQ(appliedValues.groupValues(0)[0], lateValues.groupValues(0)[0]);
    EXPECT_EQ(appliedValues.groupValues(0)[1], lateValues.groupValues(0)[1]);
    applied.release();

    // Immediate changes go straight to the listeners and are folded at the next dispatch even
    // when no deferred change is pending.
    procQueue.release();
    CAudioParamChangeContext now;
    now.immediate = 1;
    now.time = 2.0;
    for (int i = 0; i < 100; i++)
        set(p, 0, 0, {double(i)}, false, now);
    EXPECT_EQ(procQueue.count(), 100);
    EXPECT_EQ(p->dueList().count(), 101);
    coll->dispatchChanges(2.5);
    EXPECT_EQ(p->dueList().count(), 0);
    EXPECT_EQ(p->audioValues().value(0, 0), 99.0);
    p->removeListener(node);
    procQueue.release();
    late.release();
}

// A parameter is listed once for the fold however many changes reach it in a block, and again in
// every later block that changes it; the fold applies each change once.
TEST_F(LiveParam, EachChangedParameterIsFoldedOncePerBlock) {
    CAudioParam* p = numeric("t.p", "0,0,0,0,0,0");
    CAudioParam* q = numeric("t.q", "0");
    coll->dispatchChanges(0.0);
    set(p, 0, 3, {1}, false);
    set(p, 0, 0, {2, 2}, false);
    set(q, 0, 0, {5}, false);
    coll->dispatchChanges(0.1);
    EXPECT_EQ(coll->touchedCount(), 2);
    EXPECT_EQ(p->dueList().count(), 2);
    for (int block = 0; block < 3; block++) {
        set(p, 0, 5, {double(10 + block)}, false);
        coll->dispatchChanges(0.2 + 0.1 * block);
        EXPECT_EQ(coll->touchedCount(), 1) << "block " << block;
        EXPECT_EQ(p->dueList().count(), 1) << "block " << block;
    }
    set(q, 0, 0, {6}, false);
    coll->dispatchChanges(0.6);
    EXPECT_EQ(p->dueList().count(), 0);
    EXPECT_EQ(groupValues(p->audioValues(), 0), (std::vector<double>{2, 2, 0, 1, 0, 12}));
    EXPECT_EQ(groupValues(q->audioValues(), 0), (std::vector<double>{5}));
}

// The blocks after a delivery of many changes (a program switch) fold a share of them each, whole
// parameters at a time, so no single block carries the whole fold; the values come out as one fold
// would leave them, and a parameter already folded that an immediate change reaches is folded again.
TEST_F(LiveParam, ManyDeliveredChangesAreFoldedOverTheFollowingBlocks) {
    std::vector<CAudioParam*> params;
    for (int i = 0; i < 120; i++)
        params.push_back(numeric(("f.p" + std::to_string(i)).c_str(), "0"));
    for (int block = 0; block < 8; block++)
        coll->dispatchChanges(0.0); // the definitions' changes, folded over the blocks
    ASSERT_EQ(coll->touchedCount(), 0);
    for (int i = 0; i < 120; i++)
        set(params[size_t(i)], 0, 0, {double(i + 1)}, false);
    coll->dispatchChanges(0.1);
    ASSERT_EQ(coll->touchedCount(), 120);
    const uint32_t serial = coll->blockSerial();

    coll->dispatchChanges(0.2);
    const int32_t left = coll->touchedCount();
    EXPECT_GT(left, 0) << "one block folded every change";
    EXPECT_LT(left, 120) << "the block folded nothing";
    CAudioParam* folded = nullptr;
    int32_t due = 0;
    for (CAudioParam* p : params) {
        due += p->dueList().count();
        if (p->dueList().count() == 0 && folded == nullptr) folded = p;
    }
    EXPECT_EQ(due, left); // one change each: the parameters still listed are those still due
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(coll->blockSerial(), serial);

    CAudioParamChangeContext now;
    now.immediate = 1;
    set(folded, 0, 0, {99}, false, now);
    EXPECT_EQ(coll->touchedCount(), left + 1);
    coll->dispatchChanges(0.3); // immediate changes since the last dispatch: everything is folded
    EXPECT_EQ(coll->touchedCount(), 0);
    for (int i = 0; i < 120; i++) {
        CAudioParam* p = params[size_t(i)];
        EXPECT_EQ(p->dueList().count(), 0) << i;
        EXPECT_EQ(groupValues(p->audioValues(), 0), (std::vector<double>{p == folded ? 99.0 : double(i + 1)}))
            << i;
    }

    // Without immediate changes the share of each block empties the list within a few blocks.
    for (int i = 0; i < 120; i++)
        set(params[size_t(i)], 0, 0, {double(200 + i)}, false);
    coll->dispatchChanges(0.4);
    int blocks = 0;
    while (coll->touchedCount() > 0 && blocks < 120) {
        coll->dispatchChanges(0.5 + 0.1 * blocks);
        blocks++;
    }
    EXPECT_GT(blocks, 1);
    EXPECT_LT(blocks, 120);
    for (int i = 0; i < 120; i++)
        EXPECT_EQ(groupValues(params[size_t(i)]->audioValues(), 0), (std::vector<double>{double(200 + i)}))
            << i;
}

TEST_F(LiveParam, BatchesCommitTogether) {
    CAudioParam* a = numeric("b.a", "0");
    CAudioParam* b = numeric("b.b", "0");
    coll->dispatchChanges(0.0);
    auto* batch = new CAudioParamChangeQueue();
    CAudioParamChangeContext ctx;
    ctx.batch = batch;
    set(a, 0, 0, {1}, false, ctx);
    set(b, 0, 0, {2}, false, ctx);
    EXPECT_EQ(coll->pendingCount(), 0);
    coll->commitChanges(batch);
    EXPECT_EQ(batch, nullptr); // adopted as the pending queue
    EXPECT_EQ(coll->pendingCount(), 2);
    auto* second = new CAudioParamChangeQueue();
    ctx.batch = second;
    set(a, 0, 0, {5}, false, ctx);
    coll->commitChanges(second);
    ASSERT_NE(second, nullptr);
    delete second; // merged into the pending change of a
    EXPECT_EQ(coll->pendingCount(), 2);
    coll->dispatchChanges(1.0);
    set(b, 0, 0, {2}, false); // something pending, so that the due changes are folded
    coll->dispatchChanges(1.1);
    EXPECT_EQ(a->audioValues().value(0, 0), 5.0);
    EXPECT_EQ(b->audioValues().value(0, 0), 2.0);
}

// A queue the audio thread gives back in a block that delivers new changes keeps the last
// delivery's changes: the host thread that queues the next ones drops them, so a program switch at
// every block frees the last one's hundreds of records there and not in a processing call. The next
// block without changes drops them on the audio thread, so nothing stays held once the host stops;
// a queue given back by any other thread is emptied at once.
TEST_F(LiveParam, ChangesTheAudioThreadGivesBackAreFreedWhereTheNextAreQueued) {
    struct AudioThread {
        AudioThread() { CBlockAllocator::setRealtimeThread(true); }
        ~AudioThread() { CBlockAllocator::setRealtimeThread(false); }
    };
    struct Case {
        const char* name;
        bool audio;    // the blocks run on the audio thread
        bool hostNext; // what follows: the host's next change, or a block without changes
    };
    const Case cases[] = {{"audio thread, then the host's next change", true, true},
                          {"audio thread, then a block without changes", true, false},
                          {"another thread", false, true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAudioParam* p = numeric(("g.p" + std::to_string(round++)).c_str(), "0");
        coll->dispatchChanges(0.0);
        coll->dispatchChanges(0.0);
        std::optional<AudioThread> on;
        const auto block = [&](double time) {
            if (c.audio) on.emplace();
            coll->dispatchChanges(time);
            on.reset();
        };
        set(p, 0, 0, {5}, false);
        block(0.1); // delivers the change
        ASSERT_EQ(p->dueList().count(), 1);
        CAudioQueuedParamChange* change = p->dueList().head()->change;
        change->addRef(); // the test's own, so the record outlives the queue's
        set(p, 0, 0, {6}, false);
        block(0.2); // delivers the next and gives the first delivery's queue back
        // The test's reference and, from the audio thread, the queue's.
        EXPECT_EQ(change->refCount(), c.audio ? 2 : 1);
        if (c.hostNext)
            set(p, 0, 0, {7}, false);
        else
            block(0.3);
        EXPECT_EQ(change->refCount(), 1);
        change->release();
        block(0.4);
        block(0.5);
        EXPECT_EQ(p->audioValues().value(0, 0), c.hostNext ? 7.0 : 6.0);
    }
}

TEST_F(LiveParam, ManyListenersGrowThePool) {
    CAudioParam* p = numeric("l.p", "0");
    CAudioParamChangeQueue q;
    std::vector<uint8_t> flags(600, 0);
    for (int i = 0; i < 600; i++)
        p->addListener(&q, nullptr, &flags[i], -1, -1);
    set(p, 0, 0, {1}, false);
    coll->dispatchChanges(0.0);
    int count = 0;
    for (uint8_t f : flags)
        count += f;
    EXPECT_EQ(count, 600);
    q.release();
}

TEST_F(LiveParam, RegistriesAndRemapping) {
    std::vector<std::string> order;
    FakeRegistry::order = &order;
    FakeRegistry *plainA, *plainB, *enumAB;
    ASSERT_EQ(makeChild(root, "test:registry", "ra", {}, &plainA), nullptr);
    ASSERT_EQ(makeChild(root, "test:registry", "rb", {}, &plainB), nullptr);
    ASSERT_EQ(makeChild(root, "test:registry", "re", {}, &enumAB), nullptr);
    plainA->regName = "ra", plainA->prefix = 1;
    plainB->regName = "rb", plainB->prefix = 1;
    enumAB->regName = "re", enumAB->prefix = 3, enumAB->enumerated = true;
    coll->addRegistry(enumAB);
    coll->addRegistry(plainA);
    coll->addRegistry(plainB);
    ASSERT_EQ(coll->registryList().count(), 3);
    EXPECT_EQ(coll->registryList()[0], plainA);
    EXPECT_EQ(coll->registryList()[1], plainB);
    EXPECT_EQ(coll->findRegistry("re"), enumAB);
    EXPECT_EQ(coll->findRegistry("zz"), nullptr);
    coll->getParam("a.b.early");
    EXPECT_TRUE(order.empty()); // not before the registries are assigned
    coll->assignRegistries();
    EXPECT_EQ(order, (std::vector<std::string>{"re"}));
    EXPECT_EQ(enumAB->startups, 1);
    coll->assignRegistries();
    EXPECT_EQ(enumAB->startups, 1);
    order.clear();
    enumAB->takes = false;
    coll->getParam("a.b.c");
    EXPECT_EQ(order, (std::vector<std::string>{"re", "ra", "rb"}));
    order.clear();
    coll->getParam("a.b.c");
    EXPECT_TRUE(order.empty());
    coll->removeRegistry(plainA);
    EXPECT_EQ(coll->registryList()[0], plainB);
    coll->removeRegistry(plainA); // never mind
    FakeRegistry::order = nullptr;

    coll->addRemap("x", "y");
    coll->addRemap("y", "z");
    coll->addRemap("s", "s");
    EXPECT_EQ(coll->getParamRemapped("x"), coll->getParam("z"));
    EXPECT_TRUE(coll->isRemapped("x"));
    EXPECT_FALSE(coll->isRemapped("s"));
    EXPECT_FALSE(coll->isRemapped("z"));
    coll->addRemap("c1", "c2");
    coll->addRemap("c2", "c1");
    CAudioParam* cyc = coll->getParamRemapped("c1"); // a cycle ends
    EXPECT_TRUE(cyc == coll->getParam("c1") || cyc == coll->getParam("c2"));

    // What a process binds: its own value unless the name is shared or remapped.
    EXPECT_EQ(coll->findSharedParam("own.value", false), nullptr);
    EXPECT_EQ(coll->findSharedParam("s", false), nullptr); // remapped to itself
    EXPECT_EQ(coll->findSharedParam("own.value", true), coll->getParam("own.value"));
    EXPECT_EQ(coll->findSharedParam("x", false), coll->getParam("z"));
    // A remapping registered by processes goes with the last of them, and may come again.
    coll->retainRemap("p.gain", "shared.gain");
    coll->retainRemap("p.gain", "shared.gain");
    EXPECT_EQ(coll->remapUses("p.gain"), 2);
    EXPECT_EQ(coll->remapUses("x"), 0); // registered, not retained
    coll->releaseRemap("x");            // a remapping no process retained stays
    EXPECT_TRUE(coll->isRemapped("x"));
    coll->releaseRemap("p.gain");
    EXPECT_EQ(coll->remapUses("p.gain"), 1);
    EXPECT_EQ(coll->findSharedParam("p.gain", false), coll->getParam("shared.gain"));
    coll->releaseRemap("p.gain");
    EXPECT_FALSE(coll->isRemapped("p.gain"));
    EXPECT_EQ(coll->findSharedParam("p.gain", false), nullptr);
    EXPECT_EQ(coll->getParamRemapped("x"), coll->getParam("z")); // the others stay
    coll->retainRemap("p.gain", "other.gain");
    EXPECT_EQ(coll->findSharedParam("p.gain", false), coll->getParam("other.gain"));
    // A name given by its characters (a process builds its names on the stack) binds the same,
    // along chains and cycles too.
    for (const char* n : {"x", "y", "z", "s", "own.value", "c1", "c2", "p.gain", "first.seen"})
        for (bool shared : {false, true})
            EXPECT_EQ(coll->findSharedParam(n, int32_t(std::strlen(n)), shared),
                      coll->findSharedParam(CString(n), shared))
                << n << (shared ? " shared" : "");
}

TEST_F(LiveParam, ResetsAndTexts) {
    CAudioParam* p = numeric("r.p", "1,2;5,6");
    set(p, 1, 0, {9, 9, 9, 9}, true);
    set(p, 3, 0, {9}, true);
    p->resetElement(-1, -1, true, nullptr, {});
    EXPECT_EQ(groupValues(p->values(), 0), (std::vector<double>{1, 2}));
    EXPECT_EQ(p->values().elementCount(1), 0);
    EXPECT_EQ(p->values().elementCount(3), 0);
    EXPECT_EQ(p->values().value(1, 1), 2.0); // an empty group reads the default row

    Recorder rec;
    CBridge::attach(&rec, coll, p->bridgeKey());
    p->resetElement(9999, 5, true, nullptr, {}); // element count differs from the default row
    EXPECT_TRUE(rec.seen.empty());
    p->resetElement(9999, 2, true, nullptr, {});
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].values, (std::vector<double>{1, 2, 1}));
    rec.seen.clear();

    CAudioParam* q = numeric("r.q", "1,2;5,6,7,8,9");
    CBridge::attach(&rec, coll, q->bridgeKey());
    set(q, 1, 0, {0, 0}, true);
    rec.seen.clear();
    q->resetToDefaults(1, 4, nullptr, {}, false);
    ASSERT_EQ(rec.seen.size(), 3u);
    EXPECT_EQ(rec.seen[0].start, 2);
    EXPECT_EQ(rec.seen[0].values, (std::vector<double>{1})); // the default row: element 0 beyond its end
    EXPECT_EQ(rec.seen[1].start, 3);
    EXPECT_EQ(rec.seen[2].start, 4);
    EXPECT_EQ(rec.seen[2].values, (std::vector<double>{9})); // the defaults of group 1
    q->resetToDefaults(-1, -1, nullptr, {}, false);
    EXPECT_EQ(groupValues(q->values(), 1), (std::vector<double>{5, 6, 7, 8, 9}));
    CBridge::attach(&rec, nullptr, 0);

    CAudioParam* title = strings("r.title", "Unnamed");
    EXPECT_EQ(str(title->getText(0, 0)), "Unnamed");
    EXPECT_EQ(str(title->getText(4, 3)), "Unnamed"); // from the default row
    title->setText(0, 0, u"Caf\u00e9", nullptr, nullptr, nullptr);
    EXPECT_EQ(title->getText(0, 0), CString(u"Caf\u00e9"));
    EXPECT_EQ(str(p->getText(0, 0)), ""); // not a string parameter
}

TEST_F(LiveParam, LinkedNamesBecomeUser) {
    CAudioParam* edited = numeric("n.edited", "0", {{"is-storable", "true"}});
    CAudioParam* presetName = strings("n.preset", "Factory");
    edited->addLinked(presetName);
    edited->addLinked(presetName); // no duplicates
    Recorder rec;
    CBridge::attach(&rec, coll, presetName->bridgeKey());
    edited->setLinkedNamesToUser(0, nullptr);
    EXPECT_EQ(str(presetName->getText(0, 0)), "User");
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].sender, edited);
    edited->setLinkedNamesToUser(0, nullptr);
    EXPECT_EQ(rec.seen.size(), 1u); // already "User": no change, no notice
    edited->removeLinked(presetName);
    CBridge::attach(&rec, nullptr, 0);
}

TEST_F(LiveParam, SaveAndLoadValues) {
    CAudioParam* p = numeric("s.p", "1,2;3");
    set(p, 1, 0, {50, 60, 70}, true);
    CByteBuffer blob;
    p->saveValues(blob, nullptr, -1, 4);
    CMemoryReader r(blob.data(), blob.size());
    CString storedName;
    ASSERT_EQ(r.readString(storedName), nullptr);
    EXPECT_EQ(str(storedName), str(p->info().m_name).substr(4));
    CByteBuffer noName;
    p->saveValues(noName, nullptr, -1, 1000);
    EXPECT_EQ(noName.data()[0], 0);

    CAudioParam* q = numeric("s.q", "0");
    UndoLog undo;
    CAudioParamChangeContext ctx;
    ctx.undo = &undo;
    ASSERT_EQ(message(q->loadValues(blob.data(), blob.size(), nullptr, false, ctx, -1, -1, false)), "");
    EXPECT_EQ(groupValues(q->values(), 1), (std::vector<double>{50, 60, 70}));
    EXPECT_EQ(undo.lines, (std::vector<std::string>{"before s.q 0 1 0", "before s.q 1 0 1", "after s.q 0 2 0",
                                                    "after s.q 1 3 0"}));

    // A whole-storage load that fails part-way leaves the parameter as it was.
    CByteBuffer cut(blob.data(), blob.size() - 3);
    set(q, 0, 0, {42}, true);
    EXPECT_NE(message(q->loadValues(cut.data(), cut.size(), nullptr, false, {}, -1, -1, false)), "");
    EXPECT_EQ(groupValues(q->values(), 0), (std::vector<double>{42}));
    EXPECT_EQ(q->values().groupCount(), 2);

    // One element from the first stored element; an empty stored storage resets instead.
    ASSERT_EQ(q->loadValues(blob.data(), blob.size(), nullptr, false, {}, 1, 4, false), nullptr);
    EXPECT_EQ(q->values().value(1, 4), 1.0);
    CAudioParam* e = numeric("s.e", "7");
    set(e, 0, 0, {}, true);
    CByteBuffer empty;
    e->saveValues(empty, nullptr, -1, 0);
    set(q, 2, 0, {33}, true);
    ASSERT_EQ(q->loadValues(empty.data(), empty.size(), nullptr, false, {}, 2, -1, true), nullptr);
    EXPECT_EQ(q->values().elementCount(2), 0);
    // Values out of the definition's bounds are clamped on load.
    set(p, 0, 0, {500}, false);
    p->saveValues(blob, nullptr, 0, 0);
    ASSERT_EQ(q->loadValues(blob.data(), blob.size(), nullptr, false, {}, 0, -1, true), nullptr);
    EXPECT_EQ(q->values().value(0, 0), 100.0);
    // Into the defaults storage.
    ASSERT_EQ(q->loadValues(blob.data(), blob.size(), nullptr, true, {}, -1, -1, false), nullptr);
    EXPECT_EQ(q->defaults().value(0, 0), 100.0);
}

// In a load scope (a preset applied to every group), a group's load of the stored form the last one
// read takes what that read instead of reading it again: every group gets the values a fresh read
// gives, strings included (each group its own copy), a form in between is read as itself, and a
// damaged form still fails. After the scope, and in another one, loads read as before.
TEST_F(LiveParam, GroupLoadsOfOneStoredFormInAScopeGiveWhatAFreshReadGives) {
    CAudioParam* source = numeric("f.src", "0");
    CByteBuffer high, low;
    set(source, 0, 0, {70, 500}, true); // 500 is clamped on load
    source->saveValues(high, nullptr, 0, 0);
    set(source, 0, 0, {20, 30}, true); // a form of the same size
    source->saveValues(low, nullptr, 0, 0);
    CAudioParam* q = numeric("f.q", "0");
    CAudioParam* name = strings("f.name", "Factory");
    name->setText(0, 0, u"Warm", nullptr, nullptr, nullptr);
    CByteBuffer warm;
    name->saveValues(warm, nullptr, 0, 0);
    CAudioParam* t = strings("f.t", "x");
    struct Step {
        const CByteBuffer* form;
        int32_t group;
        std::vector<double> values;
    };
    const Step steps[] = {{&high, 0, {70, 100}}, {&high, 1, {70, 100}}, {&high, 2, {70, 100}},
                          {&low, 1, {20, 30}},   {&high, 3, {70, 100}}, {&low, 0, {20, 30}}};
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        CAudioParamLoadScope scope;
        CAudioParamChangeContext ctx;
        ctx.loads = &scope;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.group);
            ASSERT_EQ(q->loadValues(step.form->data(), step.form->size(), nullptr, false, ctx, step.group, -1,
                                    true),
                      nullptr);
            EXPECT_EQ(groupValues(q->values(), step.group), step.values);
        }
        EXPECT_EQ(groupValues(q->values(), 2), (std::vector<double>{70, 100}));
        CByteBuffer cut(high.data(), high.size() - 3);
        EXPECT_NE(message(q->loadValues(cut.data(), cut.size(), nullptr, false, ctx, 2, -1, true)), "");
        EXPECT_EQ(groupValues(q->values(), 2), (std::vector<double>{70, 100}));
        for (int32_t g : {0, 1})
            ASSERT_EQ(t->loadValues(warm.data(), warm.size(), nullptr, false, ctx, g, -1, true), nullptr);
        t->setText(0, 0, u"Edited", nullptr, nullptr, nullptr);
        EXPECT_EQ(t->getText(0, 0), CString(u"Edited"));
        EXPECT_EQ(t->getText(1, 0), CString(u"Warm"));
        ASSERT_EQ(t->loadValues(warm.data(), warm.size(), nullptr, false, ctx, 2, -1, true), nullptr);
        EXPECT_EQ(t->getText(2, 0), CString(u"Warm"));
    }
    // Outside a scope.
    ASSERT_EQ(q->loadValues(low.data(), low.size(), nullptr, false, {}, 2, -1, true), nullptr);
    EXPECT_EQ(groupValues(q->values(), 2), (std::vector<double>{20, 30}));
}

TEST_F(LiveParam, AllocRemapScopeDefinitions) {
    CAudioParamAllocDef* alloc = nullptr;
    ASSERT_EQ(makeChild(audio, "audio:param-alloc", "a1",
                        {{"param-name", "gain"}, {"index", "x3"}, {"use-all-groups", "true"}}, &alloc),
              nullptr);
    EXPECT_EQ(alloc->m_index, 0);
    EXPECT_TRUE(alloc->m_allGroups);
    EXPECT_FALSE(alloc->m_allElements);
    EXPECT_EQ(message(makeChild(audio, "audio:param-alloc", "a2", {{"index", "1"}})),
              "Invalid parameter name specified.");

    CAudioParamScopeDef* scope = nullptr;
    ASSERT_EQ(makeChild(audio, "audio:param-scope", "s1",
                        {{"param-name", "count"}, {"is-element0", "true"}, {"is-group0", "yes"}}, &scope),
              nullptr);
    EXPECT_TRUE(scope->m_elementGiven);
    EXPECT_TRUE(scope->m_allElements);
    EXPECT_TRUE(scope->m_groupGiven);
    EXPECT_FALSE(scope->m_allGroups);
    EXPECT_EQ(message(makeChild(audio, "audio:param-scope", "s2", {})), "Invalid parameter name specified.");

    CAudioParamRemapDef* remap = nullptr;
    ASSERT_EQ(
        makeChild(audio, "audio:param-remap", "m1", {{"orig", "routing"}, {"new", "^io.in-routing"}}, &remap),
        nullptr);
    ASSERT_EQ(remap->pairCount(), 1);
    EXPECT_EQ(str(remap->pair(0).replacement), "^io.in-routing");
    EXPECT_EQ(message(makeChild(audio, "audio:param-remap", "m2", {{"orig", "only"}})),
              "No remappings defined.");
}

// A change the audio thread makes (the host's offline state, a latency change) reaches the audio
// side at once, as an immediate change, and the parameter's own values, its bridges and its
// registry only when a host or editor thread flushes, in the order made and without reaching
// the audio side a second time.
TEST_F(LiveParam, AChangeTheAudioThreadMakesReachesItsOwnValuesAtTheFlush) {
    CAudioParam* p = numeric("host.offline", "0");
    coll->dispatchChanges(0.0);
    coll->dispatchChanges(0.1);
    CAudioParamChangeQueue q;
    uint8_t changed = 0;
    p->addListener(&q, nullptr, &changed, -1, -1);
    const int32_t queued = q.count();
    changed = 0;
    Recorder rec;
    CBridge::attach(&rec, coll, p->bridgeKey());
    auto fromAudio = [&](double v, double time) {
        CAudioParamChange c;
        c.group = 0;
        c.elementCount = 1;
        c.truncate = true;
        c.format = p->info().m_format;
        c.values = &v;
        coll->changeFromAudioThread(p, c, time);
    };
    fromAudio(1.0, 0.5);
    fromAudio(3.0, 0.6);
    EXPECT_EQ(q.count(), queued + 2);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(coll->hasAudioThreadChanges());
    EXPECT_EQ(p->values().value(0, 0), 0.0);
    EXPECT_TRUE(rec.seen.empty());
    coll->dispatchChanges(1.0);
    EXPECT_EQ(p->audioValues().value(0, 0), 3.0);

    coll->flushAudioThreadChanges();
    EXPECT_FALSE(coll->hasAudioThreadChanges());
    EXPECT_EQ(p->values().value(0, 0), 3.0);
    ASSERT_EQ(rec.seen.size(), 2u);
    EXPECT_EQ(rec.seen[0].values, std::vector<double>{1.0});
    EXPECT_EQ(rec.seen[1].values, std::vector<double>{3.0});
    coll->dispatchChanges(2.0);
    EXPECT_EQ(q.count(), queued + 2); // nothing delivered again
    EXPECT_EQ(p->audioValues().value(0, 0), 3.0);
    CBridge::attach(&rec, nullptr, 0);
    q.release();
}
