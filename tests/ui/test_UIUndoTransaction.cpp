// UI undo transactions against a real interface base: one labelled step for the changes of
// several parameters, the label from the changed parameters and their groups (group names in
// text order), records dropped when nothing changed, and bridges that forget the record after a
// commit.
#include "ParamBridgeSupport.h"
#include "UI/Params/CUIUndoTransaction.h"

namespace test_UIUndoTransaction {

using namespace mqdtest;

namespace {

class TransactionTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        release = bridge("release-bridge", "plugin.m.release");
        out = bridge("outgain-bridge", "plugin.m.outgain");
        knob = owner("surface");
        transaction.init(ed->client);
    }
    CParamBridgeAudio* release = nullptr;
    CParamBridgeAudio* out = nullptr;
    BridgeOwner* knob = nullptr;
    CUIUndoTransaction transaction;
};

} // namespace

TEST_F(TransactionTest, NothingChangedDropsTheRecord) {
    const int32_t open = base->pendingUndoCount();
    const size_t steps = labels().size();
    transaction.submit(CString("Points moved"));
    EXPECT_EQ(base->pendingUndoCount(), open) << "one dropped, the next opened";
    EXPECT_EQ(labels().size(), steps);
    // A parameter listed twice counts once; one without a bridge is never listed; a listed
    // parameter that did not change adds no name.
    CUIParam* a = uiParam(knob, "a", "ui.release-bridge");
    CUIParam* simple = nullptr;
    ASSERT_EQ(message(makeChild(knob, CUIParam::kTag, "simple", {{"is-simple-attr", "true"}}, &simple)), "");
    CUIParam* b = uiParam(knob, "b", "ui.outgain-bridge");
    transaction.addUIParam(a);
    transaction.addUIParam(a);
    transaction.addUIParam(simple);
    transaction.addUIParam(b);
    EXPECT_EQ(transaction.paramCount(), 2);
    a->setValue(0, units(12.0));
    transaction.submit(CString());
    EXPECT_EQ(labels().back(), "Release change (1)");
}

TEST_F(TransactionTest, LabelsNameTheChangedParametersAndGroups) {
    struct Step {
        std::vector<std::pair<const char*, int32_t>> changes; // bridge, group of the UI parameter
        const char* name;
        const char* label;
    } steps[] = {
        {{{"ui.release-bridge", 0}, {"ui.release-bridge", 1}}, "", "Release change (1)"},
        {{{"ui.release-bridge", 0},
          {"ui.outgain-bridge", 0},
          {"ui.release-bridge", 1},
          {"ui.outgain-bridge", 1}},
         "Points moved",
         "Points moved (1) (2)"},
        {{{"ui.outgain-bridge", 1},
          {"ui.release-bridge", 1},
          {"ui.outgain-bridge", 0},
          {"ui.release-bridge", 0}},
         "",
         "Output gain change (1) (2)"},
        // The first group lists one name: that name alone, whatever the others and the given name.
        {{{"ui.release-bridge", 0}, {"ui.outgain-bridge", 1}}, "Points moved", "Release change (1)"},
    };
    int n = 0;
    double x = 20.0;
    for (const Step& s : steps) {
        std::vector<CUIParam*> params;
        for (auto [path, group] : s.changes)
            params.push_back(uiParam(knob, ("p" + std::to_string(n++)).c_str(), path, group));
        for (CUIParam* p : params)
            transaction.addUIParam(p);
        for (CUIParam* p : params)
            p->setValue(0, units(x += 1.0));
        transaction.submit(CString(s.name));
        EXPECT_EQ(labels().back(), s.label);
    }
}

TEST_F(TransactionTest, TwelveGroupsFollowTheOrderOfTheirNames) {
    for (int32_t g = 0; g < 12; g++) {
        transaction.addUIParam(uiParam(knob, ("r" + std::to_string(g)).c_str(), "ui.release-bridge", g));
        transaction.addUIParam(uiParam(knob, ("o" + std::to_string(g)).c_str(), "ui.outgain-bridge", g));
    }
    release->setValue(0, 0, units(33.0));
    out->setValue(0, 0, units(-3.0));
    transaction.submit(CString());

    EXPECT_EQ(labels().back(), "Release change (1) (10) (11) (12) (2) (3) (4) (5) (6) (7) (8) (9)");
    // After the commit the bridges carry no record: a change leaves no step.
    const size_t steps = labels().size();
    EXPECT_EQ(release->pendingUndoId(), -1);
    release->setValue(0, 0, units(34.0));
    EXPECT_EQ(labels().size(), steps);
}

TEST_F(TransactionTest, RestartDropsTheChangesStep) {
    CUIParam* a = uiParam(knob, "a", "ui.release-bridge");
    transaction.addUIParam(a);
    a->setValue(0, units(44.0));
    const size_t steps = labels().size();
    transaction.restart();
    EXPECT_EQ(labels().size(), steps);
    EXPECT_DOUBLE_EQ(value("plugin.m.release"), 44.0) << "the change stays in effect";
    EXPECT_EQ(transaction.paramCount(), 0);
    EXPECT_NE(transaction.undoId(), -1);
    // The control's release drops the open record and opens none.
    transaction.addUIParam(a);
    const int32_t open = base->pendingUndoCount();
    transaction.release();
    EXPECT_EQ(base->pendingUndoCount(), open - 1);
    EXPECT_EQ(transaction.undoId(), -1);
    EXPECT_EQ(release->pendingUndoId(), -1);
    transaction.submit(CString());
    EXPECT_EQ(transaction.undoId(), -1) << "nothing opens after the release";
}

} // namespace test_UIUndoTransaction
