// Undo messages: pending records, host edits, the history and moving in it.
#include "InterfaceFixture.h"

namespace mqdtest {
namespace {

class Undo : public InterfaceTree {
protected:
    void SetUp() override {
        InterfaceTree::SetUp();
        makeRegistries();
        wrapper.mapped.insert(p("plugin.m.gain"));
        wrapper.mapped.insert(p("plugin.m.drive"));
        ed = &openEditor();
        gainId = ed->client->listenParam(CString("plugin.m.gain"), &gain);
        driveId = ed->client->listenParam(CString("plugin.m.drive"), &drive);
    }
    void change(int32_t id, const char* name, double v, uint32_t undoId, int32_t group = 0,
                int32_t element = 0) {
        std::vector<double> values{v};
        ed->client->changeParam(id, changeOf(name, values, group, element), undoId);
    }
    std::vector<std::string> labels(Editor& e) {
        std::vector<std::string> out;
        for (const CString* l : e.client->undoHistoryLabels())
            out.push_back(str(*l));
        return out;
    }
    Editor* ed = nullptr;
    ParamListenerMock gain, drive;
    int32_t gainId = 0, driveId = 0;
};

TEST_F(Undo, UndoIdsCountOnTheirOwn) {
    Editor& second = openEditor();
    EXPECT_EQ(second.client->createUndoData(CString("a"), false, 0), 65537u);
    EXPECT_EQ(second.client->createUndoData(CString("b"), false, 0), 65538u);
    EXPECT_EQ(ed->client->createUndoData(CString("c"), false, 0), 1u);
    EXPECT_EQ(base->pendingUndoCount(), 3);
}

TEST_F(Undo, HostEditsOpenOncePerElementAndCloseOnSubmit) {
    const uint32_t u = ed->client->createUndoData(CString("Gain"), false, 0);
    for (int i = 0; i < 3; i++) {
        change(gainId, "plugin.m.gain", 60.0 + i, u, 1, 2);
        change(gainId, "plugin.m.gain", 70.0 + i, u, 1, 3);
    }
    change(driveId, "plugin.m.drive", 5.0, u);
    EXPECT_EQ(wrapper.begins, 3);
    EXPECT_EQ(wrapper.ends, 0);
    ed->names();
    ed->client->submitUndoData(u, CString());
    EXPECT_EQ(wrapper.log, (std::vector<std::string>{"begin plugin.m.gain 1 2", "begin plugin.m.gain 1 3",
                                                     "begin plugin.m.drive 0 0", "end plugin.m.drive 0 0",
                                                     "end plugin.m.gain 1 2", "end plugin.m.gain 1 3"}));
    EXPECT_TRUE(wrapper.open.empty());
    // One step, labelled as created, and every client told.
    EXPECT_EQ(ed->names(), std::vector<std::string>{"update-undo-history"});
    EXPECT_EQ(labels(*ed), (std::vector<std::string>{"Undo history start", "Gain"}));
    EXPECT_EQ(ed->client->undoHistoryPos(), 1);
    // Changes under no record open no edit.
    change(gainId, "plugin.m.gain", 1.0, CAudioInterfaceClient::kNoUndo);
    EXPECT_EQ(wrapper.begins, 3);
}

TEST_F(Undo, EditsOfEveryGroupOpenTheHostMappedGroups) {
    const uint32_t u = ed->client->createUndoData(CString("All"), false, 0);
    std::vector<double> v{12.0};
    CAudioParamChange c = changeOf("plugin.m.gain", v);
    c.group = CAudioParamChange::kAllGroups;
    c.truncate = true;
    ed->client->changeParam(gainId, c, u);
    EXPECT_EQ(wrapper.log, (std::vector<std::string>{"begin plugin.m.gain 0 0", "begin plugin.m.gain 1 0"}));
    ed->client->removeUndoData(u);
    EXPECT_TRUE(wrapper.open.empty());
    EXPECT_EQ(wrapper.ends, 2);
}

// A record keeps an edit only for the elements a host parameter maps, and none once it is
// submitted: a thousand edits of long runs (a copied group), each change sent twice, leave nothing
// in the history, and every edit the host heard of begin has ended.
TEST_F(Undo, HostEditsKeepOnlyMappedElementsAndNoneOnceSubmitted) {
    const struct {
        int32_t group;
        int32_t edits; // the host maps elements 0 to 3 of groups 0 and 1
    } cases[] = {{1, 4}, {5, 0}, {CAudioParamChange::kAllGroups, 8}};
    auto editCount = [](const CAudioParamUndoData* record) {
        int32_t n = 0;
        for (auto it = record->params().first(); it; ++it)
            n += it.value()->hostEdits.count();
        return n;
    };
    std::vector<double> run(64);
    int32_t begun = 0;
    for (int round = 0; round < 1000; round++) {
        const auto& c = cases[round % 3];
        const uint32_t u = ed->client->createUndoData(CString("Run"), false, 0);
        std::fill(run.begin(), run.end(), double(round));
        CAudioParamChange change = changeOf("plugin.m.gain", run, c.group);
        change.truncate = true;
        for (int twice = 0; twice < 2; twice++)
            ed->client->changeParam(gainId, change, u);
        const CAudioParamUndoData* pending = base->pendingUndo(int32_t(u));
        ASSERT_NE(pending, nullptr);
        ASSERT_EQ(editCount(pending), c.edits) << round;
        begun += c.edits;
        ed->client->submitUndoData(u, CString());
        int32_t kept = 0;
        for (const CAudioParamUndoData* step : base->history()->steps)
            kept += editCount(step);
        ASSERT_EQ(kept, 0) << round;
    }
    EXPECT_EQ(base->stepCount(), 32);
    EXPECT_EQ(wrapper.begins, begun);
    EXPECT_EQ(wrapper.ends, begun);
    EXPECT_TRUE(wrapper.open.empty());
}

TEST_F(Undo, ReplacingOrRemovingARecordClosesItsEdits) {
    const uint32_t u = ed->client->createUndoData(CString("First"), false, 0);
    change(gainId, "plugin.m.gain", 33.0, u);
    EXPECT_EQ(wrapper.begins, 1);
    // The same id again: the old record is replaced and its edit closed.
    EXPECT_TRUE(sendRaw(*ed, MessageBytes("create-undo-data").u32(u).text("Again").u32(0).u32(0).b));
    EXPECT_EQ(wrapper.ends, 1);
    change(gainId, "plugin.m.gain", 34.0, u);
    ed->names();
    ed->client->removeUndoData(u);
    EXPECT_EQ(wrapper.begins, 2);
    EXPECT_EQ(wrapper.ends, 2);
    EXPECT_TRUE(wrapper.open.empty());
    // The values stay; the history does not change and nothing is sent.
    EXPECT_EQ(value("plugin.m.gain"), 34.0);
    EXPECT_EQ(base->stepCount(), 0);
    EXPECT_TRUE(ed->names().empty());
}

TEST_F(Undo, ReleasingTheBaseClosesEditsOfPendingRecords) {
    const uint32_t u = ed->client->createUndoData(CString("Open"), false, 0);
    change(gainId, "plugin.m.gain", 33.0, u);
    change(driveId, "plugin.m.drive", 3.0, u);
    EXPECT_EQ(wrapper.open.size(), 2u);
    base->release();
    EXPECT_TRUE(wrapper.open.empty());
    EXPECT_EQ(wrapper.begins, wrapper.ends);
}

TEST_F(Undo, RecordsWithoutChangesMakeNoStep) {
    ed->names();
    const uint32_t u = ed->client->createUndoData(CString("Nothing"), false, 0);
    ed->client->submitUndoData(u, CString("Still nothing"));
    EXPECT_EQ(base->stepCount(), 0);
    EXPECT_TRUE(ed->names().empty());
    // A submit for an id without a record does nothing.
    ed->client->submitUndoData(u, CString());
    EXPECT_TRUE(ed->names().empty());
}

TEST_F(Undo, SubmitLabelReplacesTheCreationLabel) {
    uint32_t u = ed->client->createUndoData(CString("Created"), false, 0);
    change(gainId, "plugin.m.gain", 1.0, u);
    ed->client->submitUndoData(u, CString("Submitted"));
    u = ed->client->createUndoData(CString("Kept"), false, 0);
    change(gainId, "plugin.m.gain", 2.0, u);
    ed->client->submitUndoData(u, CString());
    EXPECT_EQ(labels(*ed), (std::vector<std::string>{"Undo history start", "Submitted", "Kept"}));
}

TEST_F(Undo, MergedRecordsMakeOneStep) {
    Editor& other = openEditor();
    other.names();
    uint32_t u = ed->client->createUndoData(CString("Drag"), true, 7);
    change(gainId, "plugin.m.gain", 1.0, u);
    ed->client->submitUndoData(u, CString());
    EXPECT_EQ(other.names(), std::vector<std::string>{"update-undo-history"});
    u = ed->client->createUndoData(CString("Drag more"), true, 7);
    change(gainId, "plugin.m.gain", 2.0, u);
    ed->client->submitUndoData(u, CString());
    EXPECT_TRUE(other.names().empty());
    EXPECT_EQ(base->stepCount(), 1);
    EXPECT_EQ(labels(other), (std::vector<std::string>{"Undo history start", "Drag"}));
    // Undoing the merged step brings back the value before the first record.
    ed->client->setUndoHistoryPos(0);
    EXPECT_EQ(value("plugin.m.gain"), 10.0);
}

TEST_F(Undo, HistoryKeepsAtMostItsMaximum) {
    for (int i = 0; i < 33; i++) {
        const uint32_t u =
            ed->client->createUndoData(CString(("Step " + std::to_string(i)).c_str()), false, 0);
        change(gainId, "plugin.m.gain", double(i), u);
        ed->client->submitUndoData(u, CString());
    }
    EXPECT_EQ(ed->client->undoHistoryPos(), 32);
    const auto l = labels(*ed);
    ASSERT_EQ(l.size(), 33u);
    EXPECT_EQ(l[1], "Step 1");
    EXPECT_EQ(l[32], "Step 32");
}

TEST_F(Undo, MovingInTheHistory) {
    for (int i = 1; i <= 3; i++) {
        const uint32_t u =
            ed->client->createUndoData(CString(("Step " + std::to_string(i)).c_str()), false, 0);
        change(gainId, "plugin.m.gain", 10.0 * i + 5, u);
        ed->client->submitUndoData(u, CString());
    }
    Editor& other = openEditor();
    other.names();
    ed->names();
    const int changesBefore = wrapper.stateChanges;
    for (uint32_t bad : {0xFFFFFFFFu, 4u, 3u}) {
        ed->client->setUndoHistoryPos(bad);
        EXPECT_TRUE(other.names().empty()) << bad;
    }
    EXPECT_EQ(wrapper.stateChanges, changesBefore) << "a move to nowhere changed nothing";
    ed->client->setUndoHistoryPos(1);
    // A step undone changes what the instance saves: the instance hears of it.
    EXPECT_EQ(wrapper.stateChanges, changesBefore + 1);
    EXPECT_EQ(value("plugin.m.gain"), 15.0);
    EXPECT_EQ(gain.values.back(), std::vector<double>{15.0});
    EXPECT_EQ(other.names(), std::vector<std::string>{"update-undo-history"});
    EXPECT_EQ(other.client->undoHistoryPos(), 1);
    // A new step after moving back drops the steps after the position.
    const uint32_t u = ed->client->createUndoData(CString("Branch"), false, 0);
    change(gainId, "plugin.m.gain", 99.0, u);
    ed->client->submitUndoData(u, CString());
    EXPECT_EQ(labels(other), (std::vector<std::string>{"Undo history start", "Step 1", "Branch"}));
}

// A reset under a record is captured and opens the host edits of what it changes, as a change
// does, closed when the record is submitted; a reset of values already at their defaults records
// nothing, opens nothing and leaves the history as it was.
TEST_F(Undo, ResetsUnderARecordAreCapturedAndOpenTheHostEditsOfWhatTheyChange) {
    change(gainId, "plugin.m.gain", 44.0, CAudioInterfaceClient::kNoUndo);
    const uint32_t u = ed->client->createUndoData(CString("Reset"), false, 0);
    ed->client->resetParam(gainId, 0, -1, u, false);
    EXPECT_EQ(wrapper.log, std::vector<std::string>{"begin plugin.m.gain 0 0"});
    ed->client->submitUndoData(u, CString());
    EXPECT_EQ(wrapper.log, (std::vector<std::string>{"begin plugin.m.gain 0 0", "end plugin.m.gain 0 0"}));
    EXPECT_EQ(value("plugin.m.gain"), 10.0);
    EXPECT_EQ(labels(*ed), (std::vector<std::string>{"Undo history start", "Reset"}));

    wrapper.log.clear();
    for (const int32_t element : {-1, 0}) {
        const uint32_t again = ed->client->createUndoData(CString("Again"), false, 0);
        ed->client->resetParam(gainId, 0, element, again, false);
        ed->client->submitUndoData(again, CString());
    }
    EXPECT_TRUE(wrapper.log.empty());
    EXPECT_EQ(labels(*ed), (std::vector<std::string>{"Undo history start", "Reset"}));
    EXPECT_EQ(ed->client->undoHistoryPos(), 1);

    ed->client->setUndoHistoryPos(0);
    EXPECT_EQ(value("plugin.m.gain"), 44.0);
}

} // namespace
} // namespace mqdtest
