// Undo history: limits, dropping redo steps, merging, replay of recorded values (numeric and
// string), and the routing-preset compatibility test.
#include <gtest/gtest.h>

#include "Audio/Params/CAudioPresetRouting.h"
#include "RegistryFixture.h"

using namespace mqd;
using namespace mqdtest;

namespace {

// Changes parameters with an undo record attached, hands that record to the history, then moves
// the history position and checks which values come back. A change collects its before and after
// values in the record named by its context, so the parameters must be set before addUndoPoint
// turns the record into a step. Position 0 is the state before the oldest kept step, and position
// n the state after n of them. The last test stands apart: it builds preset entries by hand and
// asks whether they suit given routing flags.
class RegistryUndo : public RegistryTree {
protected:
    void SetUp() override {
        RegistryTree::SetUp();
        assignAll();
    }
    // One step that sets the parameter's group 0 element 0 to v.
    void step(const char* title, const char* param, double v, bool mergeable = false, int32_t mergeId = -1) {
        // Allocated here and never deleted by the test, because addUndoPoint below is given the
        // record. The default merge id of -1 goes with records that are not mergeable.
        auto* rec = new CAudioParamUndoData(CString(title), mergeable, mergeId);
        CAudioParamChangeContext ctx;
        ctx.undo = rec;
        set(param, v, 0, 0, ctx);
        undo->addUndoPoint(rec, nullptr);
    }
    // Flattens the history into one list that a single comparison can check: the step titles from
    // oldest to newest, then the position as "@n". Two steps with the first one current give {"A",
    // "B", "@1"}.
    std::vector<std::string> titles() {
        CStringArray t;
        int32_t pos = 0;
        undo->getHistory(t, pos);
        std::vector<std::string> out;
        // Entry 0 of the list is not a step's title, so it is skipped. An empty history therefore
        // yields just "@0".
        for (int32_t i = 1; i < t.count(); i++)
            out.push_back(str(*t[i]));
        out.push_back("@" + std::to_string(pos));
        return out;
    }
};

} // namespace

// Four is the floor as well as the fallback: "2" and "0" are raised to it, an absent or
// non-numeric attribute gives it, and "7" is taken as written.
TEST_F(RegistryUndo, StepLimitFromAttribute) {
    const struct {
        const char* attr;
        int32_t limit;
    } cases[] = {{"2", 4}, {"0", 4}, {nullptr, 4}, {"x", 4}, {"7", 7}};
    // Gives each child its own name, u0 to u4, since they are all made under the same plugin node.
    int k = 0;
    for (const auto& c : cases) {
        Attrs a;
        if (c.attr) a.push_back({"undo-count-max", c.attr});
        CountingUndo* u = nullptr;
        std::string name = "u" + std::to_string(k++);
        ASSERT_EQ(message(makeChild(plugin, "test:param-undo", name.c_str(), a, &u)), "");
        EXPECT_EQ(u->maxSteps(), c.limit) << (c.attr ? c.attr : "absent");
    }
    EXPECT_EQ(undo->maxSteps(), 32);
}

TEST_F(RegistryUndo, EmptyRecordAddsNothing) {
    // No parameter was set through this record, so it holds no change. It must neither become a
    // step nor notify.
    undo->addUndoPoint(new CAudioParamUndoData(CString("Nothing"), false, -1), nullptr);
    EXPECT_EQ(undo->stepCount(), 0);
    EXPECT_EQ(undo->notifications, 0);
    EXPECT_EQ(titles(), (std::vector<std::string>{"@0"}));
}

TEST_F(RegistryUndo, FullHistoryDropsOldestAndNewStepDropsRedo) {
    undo->setMaxSteps(4);
    for (int i = 1; i <= 5; i++)
        step(("S" + std::to_string(i)).c_str(), "plugin.m.gain", i);
    EXPECT_EQ(titles(), (std::vector<std::string>{"S2", "S3", "S4", "S5", "@4"}));
    // One notification for each added step; dropping S1 to make room for S5 does not send another.
    EXPECT_EQ(undo->notifications, 5);
    // Raised so that S6 is added without pushing out S2. The steps already kept are not affected.
    undo->setMaxSteps(32);
    step("S6", "plugin.m.gain", 6);
    EXPECT_EQ(titles(), (std::vector<std::string>{"S2", "S3", "S4", "S5", "S6", "@5"}));
    // S1 is gone, so positions count from S2: position 3 is the state after S4, where the gain is
    // 4.
    undo->setHistoryPos(3, true);
    EXPECT_EQ(value("plugin.m.gain"), 4.0);
    // Added at position 3, so S5 and S6, which could still have been redone, are discarded and S7
    // becomes the fourth step.
    step("S7", "plugin.m.gain", 7);
    EXPECT_EQ(titles(), (std::vector<std::string>{"S2", "S3", "S4", "S7", "@4"}));
}

TEST_F(RegistryUndo, MovingThroughTheHistoryReplaysValues) {
    step("A", "plugin.m.gain", 1);
    step("B", "plugin.m.drive", 2);
    step("C", "plugin.m.gain", 3);
    const int n = undo->notifications;
    undo->setHistoryPos(3, true); // current: nothing, not even a notification
    undo->setHistoryPos(4, true); // beyond the end: ignored
    undo->setHistoryPos(-1, true);
    EXPECT_EQ(undo->notifications, n);
    undo->setHistoryPos(0, true);
    EXPECT_EQ(value("plugin.m.gain"), 10.0);
    EXPECT_EQ(value("plugin.m.drive"), 20.0);
    // Going back over three steps in one call notifies once, not once per step.
    EXPECT_EQ(undo->notifications, n + 1);
    // Redoes A and B but not C, so the gain stops at 1 rather than 3. With false as the second
    // argument the values still move, but no notification is sent.
    undo->setHistoryPos(2, false);
    EXPECT_EQ(value("plugin.m.gain"), 1.0);
    EXPECT_EQ(value("plugin.m.drive"), 2.0);
    EXPECT_EQ(undo->notifications, n + 1);
    // A replay reaches the audio side as one batch and records nothing.
    EXPECT_EQ(undo->stepCount(), 3);
}

TEST_F(RegistryUndo, MergingRules) {
    // Same merge id, both mergeable, same parameters and groups: one step.
    step("Drag", "plugin.m.gain", 11, true, 5);
    step("Drag 2", "plugin.m.gain", 12, true, 5);
    step("Drag 3", "plugin.m.gain", 13, true, 5);
    // The merged step keeps the title of the first record.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Drag", "@1"}));
    // Undoing the merged step goes back to the value before the first drag, 10, and not to 11 or
    // 12. Redoing it goes straight to the last, 13.
    undo->setHistoryPos(0, true);
    EXPECT_EQ(value("plugin.m.gain"), 10.0);
    undo->setHistoryPos(1, true);
    EXPECT_EQ(value("plugin.m.gain"), 13.0);
    // Another merge id, another parameter set, or a non-mergeable record: new steps.
    step("Other id", "plugin.m.gain", 14, true, 6);
    step("Other param", "plugin.m.drive", 15, true, 6);
    auto* two = new CAudioParamUndoData(CString("Two params"), true, 6);
    CAudioParamChangeContext ctx;
    ctx.undo = two;
    set("plugin.m.drive", 16, 0, 0, ctx);
    set("plugin.m.gain", 16, 0, 0, ctx);
    undo->addUndoPoint(two, nullptr);
    step("Plain", "plugin.m.gain", 17, false, 6);
    // The merged drag, then "Other id", "Other param", "Two params" and "Plain", each for a
    // different reason.
    EXPECT_EQ(undo->stepCount(), 5);
    // A group whose element count changed is a new step too.
    step("One", "plugin.m.persist", 1, true, 7);
    // Writes the same element again, so the group keeps its size and this merges into "One",
    // making six steps.
    step("Grown", "plugin.m.persist", 2, true, 7);
    auto* grow = new CAudioParamUndoData(CString("Grow"), true, 7);
    // The context still points at the record already given to the history, so it must be
    // redirected before the next change.
    ctx.undo = grow;
    set("plugin.m.persist", 3, 0, 1, ctx);
    undo->addUndoPoint(grow, nullptr);
    // "Grow" shares id 7 and the parameter with the step before it, but writes element 1, which
    // makes the group longer. That alone keeps it separate.
    EXPECT_EQ(undo->stepCount(), 7);
}

TEST_F(RegistryUndo, SeveralChangesKeepFirstBeforeAndLastAfter) {
    auto* rec = new CAudioParamUndoData(CString("Many"), false, -1);
    CAudioParamChangeContext ctx;
    ctx.undo = rec;
    set("plugin.m.gain", 1, 0, 0, ctx);
    set("plugin.m.gain", 2, 0, 0, ctx);
    set("plugin.m.gain", 3, 0, 0, ctx);
    undo->addUndoPoint(rec, nullptr);
    undo->setHistoryPos(0, true);
    EXPECT_EQ(value("plugin.m.gain"), 10.0);
    // Redo lands on the last value, 3; the 1 and 2 in between are not kept as states of their own.
    undo->setHistoryPos(1, true);
    EXPECT_EQ(value("plugin.m.gain"), 3.0);
}

TEST_F(RegistryUndo, AddedGroupIsRemovedByUndo) {
    CAudioParam* g = p("plugin.m.gain");
    // Group 1 must not exist yet, otherwise the record below would not start from a count of 0.
    ASSERT_EQ(g->values().groupCount(), 1);
    step("Group 3", "plugin.m.gain", 9, false, -1);
    auto* rec = new CAudioParamUndoData(CString("New group"), false, -1);
    CAudioParamChangeContext ctx;
    ctx.undo = rec;
    set("plugin.m.gain", 4, 1, 0, ctx);
    // Looked at before addUndoPoint, while the record is still in the test's hands.
    const auto& entries = rec->params().find(CString("plugin.m.gain"))->value->entries;
    ASSERT_EQ(entries.count(), 1);
    EXPECT_EQ(entries[0]->beforeCount, 0);
    EXPECT_EQ(entries[0]->afterCount, 1);
    undo->addUndoPoint(rec, nullptr);
    undo->setHistoryPos(1, true);
    // A before count of 0 means undo empties the group instead of writing some default into it.
    // Group 0 keeps the 9 from the earlier step.
    EXPECT_EQ(g->values().elementCount(1), 0);
    EXPECT_EQ(value("plugin.m.gain"), 9.0);
    undo->setHistoryPos(2, true);
    EXPECT_EQ(value("plugin.m.gain", 1), 4.0);
}

TEST_F(RegistryUndo, ResetOfEveryGroupIsUndoneWithItsDefaultRow) {
    CAudioParam* g = p("plugin.m.gain");
    set("plugin.m.gain", 9, 0);
    set("plugin.m.gain", 4, 1);
    set("plugin.m.gain", 6, 2);
    const double before = g->values().defaultValue(0);
    auto defaultRow = [&] {
        // The row is copied out under the parameter's lock, so the result can be compared after
        // later replays have changed the original.
        platform::LockGuard l(g->lock());
        const auto& row = g->values().defaultRow();
        return std::vector<double>(row.begin(), row.end());
    };
    const std::vector<double> rowBefore = defaultRow();

    auto* rec = new CAudioParamUndoData(CString("Reset all"), false, -1);
    CAudioParamChangeContext ctx;
    ctx.undo = rec;
    double v = 55;
    CAudioParamChange all;
    // Together with truncate this replaces the whole content: groups 1 and 2 disappear, group 0
    // holds 55, and the default row becomes 55 too. Undo has to restore all of these.
    all.group = CAudioParamChange::kAllGroups;
    all.elementCount = 1;
    all.truncate = true;
    all.format = g->info().m_format;
    all.values = &v;
    g->setValues(all, nullptr, ctx);
    undo->addUndoPoint(rec, nullptr);
    ASSERT_EQ(g->values().groupCount(), 1);
    EXPECT_EQ(value("plugin.m.gain"), 55.0);
    EXPECT_EQ(defaultRow(), std::vector<double>{55.0});

    undo->setHistoryPos(0, true);
    EXPECT_EQ(value("plugin.m.gain", 0), 9.0);
    EXPECT_EQ(value("plugin.m.gain", 1), 4.0);
    EXPECT_EQ(value("plugin.m.gain", 2), 6.0);
    EXPECT_EQ(defaultRow(), rowBefore);
    EXPECT_EQ(g->values().defaultValue(0), before);

    undo->setHistoryPos(1, true);
    EXPECT_EQ(value("plugin.m.gain", 0), 55.0);
    EXPECT_EQ(g->values().elementCount(1), 0);
    EXPECT_EQ(defaultRow(), std::vector<double>{55.0});
}

TEST_F(RegistryUndo, StringValuesSurviveWithTheirOwnItems) {
    CAudioParam* name = p("plugin.m.preset-name");
    auto* rec = new CAudioParamUndoData(CString("Rename"), false, -1);
    name->setText(0, 0, "First", this, rec, nullptr);
    name->setText(0, 0, "Second", this, rec, nullptr);
    undo->addUndoPoint(rec, nullptr);
    // Items of the parameter are replaced meanwhile; the step keeps its own copies.
    name->setText(0, 0, "Third", this, nullptr, nullptr);
    undo->setHistoryPos(0, true);
    EXPECT_EQ(text("plugin.m.preset-name"), "Default");
    undo->setHistoryPos(1, true);
    EXPECT_EQ(text("plugin.m.preset-name"), "Second");
    // A deep copy of the history replays the same texts.
    std::unique_ptr<CAudioParamUndoHistory> copy(undo->history()->clone());
    // Ownership passes to the undo object, so the unique_ptr must let go of the copy first.
    undo->setHistory(copy.release());
    // Moving to the current position does nothing, so this also shows that the copy kept position
    // 1. Had it started at 0, the text would have stayed "Second".
    undo->setHistoryPos(0, true);
    EXPECT_EQ(text("plugin.m.preset-name"), "Default");
}

// Steps of whole groups (a copied group, a long list of names) hold at most the history's cost
// limit together, whatever the step limit allows: a thousand steps later the oldest have gone
// first, the newest applied step stays even where it alone is over the limit, and the steps left
// still undo to the values before them. Each step writes a run of elements over a run as long: its
// values before and after count, and for texts the items of both.
TEST_F(RegistryUndo, LargeStepsStayWithinTheCostLimit) {
    EXPECT_EQ(undo->maxCost(), CAudioParamUndo::kMaxCost);
    constexpr int32_t kRun = 50;
    constexpr int kRounds = 1000;
    const struct {
        const char* param;
        int64_t costPerElement;
        // For the gain a step costs 2 * 50 * 1 = 100. A limit of 400 keeps four steps, while 399
        // keeps only three. In the last case the limit is one less than a single step, and that
        // step is still kept.
        int64_t limitInSteps, limitExtra; // the limit: that many steps' cost, plus the extra
        int32_t kept;
    } cases[] = {{"plugin.m.gain", 1, 4, 0, 4},
                 {"plugin.m.group-names", 1 + CAudioParamStorage::kItemCost, 4, 0, 4},
                 {"plugin.m.gain", 1, 4, -1, 3},
                 {"plugin.m.group-names", 1 + CAudioParamStorage::kItemCost, 1, -1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.param) + " kept " + std::to_string(c.kept));
        // Drops the steps of the previous case, so that the step count starts from 0 again.
        undo->setHistory(nullptr);
        const int64_t stepCost = 2 * kRun * c.costPerElement;
        undo->setMaxCost(c.limitInSteps * stepCost + c.limitExtra);
        CAudioParam* q = p(c.param);
        const bool texts = q->info().m_format.holdsItems();
        std::vector<double> run(kRun);
        auto write = [&](int round, CAudioParamUndoData* rec) {
            CAudioParamData data;
            // For texts every element holds the index of the one string added to data; for numbers
            // it holds the round itself. The cost is still counted for each element, as the check
            // on the record's cost shows.
            std::fill(run.begin(), run.end(),
                      texts ? double(data.addString(CString(std::to_string(round).c_str()))) : double(round));
            CAudioParamChange change;
            change.group = 0;
            change.elementCount = kRun;
            change.truncate = true;
            change.format = q->info().m_format;
            change.values = run.data();
            change.data = &data;
            change.sender = this;
            CAudioParamChangeContext ctx;
            ctx.undo = rec;
            q->setValues(change, nullptr, ctx);
        };
        // Reads both kinds of parameter as text so they share the same expectations. The int cast
        // gives "995" rather than "995.000000".
        auto at = [&](int32_t element) {
            return texts ? text(c.param, 0, element) : std::to_string(int(value(c.param, 0, element)));
        };
        // Fills the group with a full run first, unrecorded, so that the step of round 0 also has
        // 50 values before it and costs as much as the later ones.
        write(-1, nullptr);
        for (int round = 0; round < kRounds; round++) {
            auto* rec = new CAudioParamUndoData(CString(("R" + std::to_string(round)).c_str()), false, -1);
            write(round, rec);
            ASSERT_EQ(rec->cost(), stepCost) << round;
            undo->addUndoPoint(rec, nullptr);
            ASSERT_EQ(undo->stepCount(), round < c.kept ? round + 1 : c.kept) << round;
            // The larger of the two is needed for the last case, where the one step kept is itself
            // over the limit.
            ASSERT_LE(undo->historyCost(), std::max(undo->maxCost(), stepCost)) << round;
        }
        std::vector<std::string> expected;
        for (int round = kRounds - c.kept; round < kRounds; round++)
            expected.push_back("R" + std::to_string(round));
        expected.push_back("@" + std::to_string(c.kept));
        EXPECT_EQ(titles(), expected);
        undo->setHistoryPos(0, true);
        EXPECT_EQ(q->values().elementCount(0), kRun);
        // With four steps kept, R996 to R999, undoing them all gives the value written by round
        // 995, whose own step is long gone. The first and last elements are both checked, to cover
        // the whole run.
        EXPECT_EQ(at(0), std::to_string(kRounds - c.kept - 1));
        EXPECT_EQ(at(kRun - 1), std::to_string(kRounds - c.kept - 1));
        undo->setHistoryPos(c.kept, true);
        EXPECT_EQ(at(kRun - 1), std::to_string(kRounds - 1));
    }
}

TEST(RoutingPreset, Compatibility) {
    // Builds the bytes of one preset entry: a name string followed by the saved storage, whose
    // group 0 holds the given values. The write calls return nullptr on success.
    auto entry = [](std::vector<double> v) {
        CAudioParamFormat f;
        f.elementSize = 1;
        CAudioParamStorage s;
        s.setFormat(f);
        CAudioParamChange c;
        c.elementCount = int32_t(v.size());
        c.truncate = true;
        c.format = f;
        c.values = v.data();
        s.applyChange(c);
        CMemoryWriteBuffer buf(64);
        EXPECT_EQ(buf.writeString(CString("audio.r")), nullptr);
        EXPECT_EQ(s.save(buf, -1), nullptr);
        CByteBuffer out;
        buf.takeData(out, true);
        return out;
    };
    CAudioPreset plain;
    plain.setEntry("sidechain", entry({0, 1, 2, 3}));
    // Values of 0.4 and -0.4 still pass as zero with both flags off, while the 0.5 in the ms
    // preset below does not.
    plain.setEntry("ms-pairs", entry({0, 0.4, -0.4}));
    plain.setEntry("sidechain-mute", entry({0, 0}));
    CAudioPreset swapped;
    // Channels out of their natural order need the sc flag; the ms flag does not make up for it.
    swapped.setEntry("sidechain", entry({1, 0}));
    CAudioPreset ms;
    ms.setEntry("ms-pairs", entry({0, 0.5}));
    CAudioPreset damaged;
    // A single byte is too short to be a full entry. Such an entry does not make the preset
    // incompatible.
    damaged.setEntry("ms-pairs", CByteBuffer("\x01", 1));
    const struct {
        const CAudioPreset* preset;
        bool ms, sc, compatible;
    } cases[] = {
        {&plain, false, false, true}, {&swapped, true, false, false}, {&swapped, false, true, true},
        {&ms, false, true, false},    {&ms, true, false, true},       {&damaged, false, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAudioPresetRouting::isCompatible(*c.preset, c.ms, c.sc), c.compatible);
}
