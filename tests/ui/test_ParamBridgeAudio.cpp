// The audio parameter bridge against a real interface base: binding and the local copy, reads
// from it, writes and their echo, undo records with their labels, resets, and release; and UI
// parameters on a bridge, end to end: a write goes out as "change-param" and its echo comes
// back to the owner.
#include "ParamBridgeSupport.h"

namespace test_ParamBridgeAudio {

using namespace mqdtest;

TEST_F(BridgeTest, DefinitionAndValuesArriveAndReadsComeFromTheCopy) {
    set("plugin.m.gain", 33.0, 1);
    CParamBridgeAudio* b = bridge("gain-bridge", "plugin.m.gain");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->isDefined());
    EXPECT_NE(b->listenerId(), -1);
    EXPECT_EQ(b->getComponentCount(), 1);
    CUIParamValue v;
    b->getValues(1, 0, v);
    EXPECT_DOUBLE_EQ(v[0], 33.0);
    b->getValues(7, 0, v);
    EXPECT_DOUBLE_EQ(v[0], 10.0) << "a group the copy does not hold reads the default row";
    EXPECT_DOUBLE_EQ(b->getDefaultValue(0, 0), 10.0);
    EXPECT_DOUBLE_EQ(b->getDefaultNormalized(0, 0), 0.1);
    EXPECT_DOUBLE_EQ(b->getMaxValue(0), 100.0);
    EXPECT_EQ(b->getElementCount(1), 1);
    EXPECT_EQ(b->getElementCount(-1), 0);
    CString text;
    b->getValueText(1, 0, 5, text, 0);
    EXPECT_TRUE(text.isEmpty()) << "a component beyond the count";
    // Rebinding: the old listener goes, the bridge reads as undefined until the new definition.
    const int32_t before = base->paramListenerCount();
    ASSERT_EQ(message(b->setAttribute(CString("param"), CString("plugin.m.nothing"), true)), "");
    EXPECT_FALSE(b->isDefined());
    EXPECT_DOUBLE_EQ(b->getDefaultNormalized(0, 0), 0.5);
    EXPECT_EQ(base->paramListenerCount(), before);
    ASSERT_EQ(message(b->setAttribute(CString("param"), CString(""), true)), "");
    EXPECT_EQ(b->listenerId(), -1);
    EXPECT_EQ(base->paramListenerCount(), before - 1);
    // An undefined bridge sends nothing.
    ed->names();
    b->setValue(0, 0, units(1.0));
    b->beginEdit(0, false, -1, nullptr);
    EXPECT_EQ(b->pendingUndoId(), -1);
    EXPECT_TRUE(ed->names().empty());
}

TEST_F(BridgeTest, AWriteBeyondTheGroupsEndFillsTheGapWithDefaults) {
    set("plugin.m.gain", 40.0, 0, 2); // group 0 holds three elements
    CParamBridgeAudio* b = bridge("gain-bridge", "plugin.m.gain");
    EXPECT_EQ(b->getElementCount(0), 3);
    ed->names();
    b->setValue(0, 5, units(55.0));
    EXPECT_EQ(ed->names(), std::vector<std::string>{"update-param"}) << "one change, echoed once";
    EXPECT_EQ(b->getElementCount(0), 6);
    for (int32_t e : {3, 4})
        EXPECT_DOUBLE_EQ(value("plugin.m.gain", 0, e), 10.0) << e;
    EXPECT_DOUBLE_EQ(value("plugin.m.gain", 0, 5), 55.0);
    EXPECT_TRUE(b->isChanged());
    // A change made for another definition is dropped without a report.
    CAudioParamChange change;
    change.format = b->getParamInfo().m_format;
    change.format.defCounter += 1;
    double x = 1.0;
    change.values = &x;
    change.elementCount = 1;
    b->onParamUpdate(change);
    CUIParamValue v;
    b->getValues(0, 0, v);
    EXPECT_NE(v[0], 1.0);
}

TEST_F(BridgeTest, EditsAndResetsMakeLabelledUndoSteps) {
    CParamBridgeAudio* release = bridge("release-bridge", "plugin.m.release");
    CParamBridgeAudio* out = bridge("outgain-bridge", "plugin.m.outgain");
    CGroupList groups;
    groups.append(0);
    groups.append(2);
    release->beginEdit(0, false, -1, &groups);
    release->setValue(0, 0, units(20.0));
    release->setValue(2, 0, units(30.0));
    release->endEdit();
    set("plugin.m.outgain", -20.0, 1);
    out->reset(-1, -1, -1, true, false);
    set("plugin.m.outgain", -20.0, 1);
    out->reset(1, -1, -1, true, false);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Undo history start", "Release change (1, 3)",
                                                  "Output gain reset", "Output gain reset (2)"}));
    EXPECT_EQ(release->pendingUndoId(), -1);
    // A reset that joins the open record submits it; the record is forgotten then.
    release->beginEdit(1, false, -1, nullptr);
    release->setValue(1, 0, units(50.0));
    release->reset(1, 0, -1, true, false);
    EXPECT_EQ(release->pendingUndoId(), -1);
    EXPECT_EQ(labels().back(), "Release change (2)");
    // beginEdit twice drops the first record; release drops a pending one.
    const int32_t pending = base->pendingUndoCount();
    release->beginEdit(0, false, -1, nullptr);
    release->beginEdit(0, false, -1, nullptr);
    EXPECT_EQ(base->pendingUndoCount(), pending + 1);
    release->setUndoId(-1);
    EXPECT_EQ(base->pendingUndoCount(), pending + 1) << "forgetting an id sends nothing";
    out->beginEdit(0, false, -1, nullptr);
    EXPECT_EQ(base->pendingUndoCount(), pending + 2);
    CObject::destroyTree(out);
    EXPECT_EQ(base->pendingUndoCount(), pending + 1);
}

TEST_F(BridgeTest, TheResetEventReadsItsAttributes) {
    set("plugin.m.gain", 70.0, 1);
    CParamBridgeAudio* b = bridge("gain-bridge", "plugin.m.gain");
    CAttrMap none;
    ASSERT_EQ(message(b->runEvent(CString("reset"), none)), "");
    EXPECT_DOUBLE_EQ(value("plugin.m.gain", 1), 70.0) << "group 0 was reset";
    CAttrMap one;
    one.setText("group", CString("1"));
    one.setText("element", CString("0"));
    one.setText("undo-id", CString("x"));
    one.setText("do-create-undo", CString("true"));
    ASSERT_EQ(message(b->runEvent(CString("reset"), one)), "");
    EXPECT_DOUBLE_EQ(value("plugin.m.gain", 1), 10.0);
    EXPECT_EQ(labels().back(), " reset (2)") << "the gain has no visual name";
}

TEST_F(BridgeTest, UIParameterWritesGoOutAndTheirEchoComesBack) {
    CParamBridgeAudio* b = bridge("outgain-bridge", "plugin.m.outgain");
    ASSERT_NE(b, nullptr);
    BridgeOwner* owner = nullptr;
    ASSERT_EQ(message(makeChild(ed->ui, "test:bridge-owner", "knob", {}, &owner)), "");
    CUIParam* p = nullptr;
    ASSERT_EQ(message(makeChild(owner, CUIParam::kTag, "ui-param", {{"bridge", "ui.outgain-bridge"}}, &p)),
              "");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isActive());
    ownerLog().clear();
    // Nested brackets: one record, every change in it, one step.
    p->beginEdit(0, -1, nullptr);
    p->beginEdit(0, -1, nullptr);
    p->setValue(0, units(-6.0));
    p->endEdit();
    p->setValue(0, units(-7.0));
    p->endEdit();
    EXPECT_DOUBLE_EQ(value("plugin.m.outgain"), -7.0);
    EXPECT_DOUBLE_EQ(p->getValue(0)[0], -7.0);
    EXPECT_EQ(ownerLog(), (std::vector<std::string>{"ui-param 0,1", "ui-param 0,1"}));
    EXPECT_EQ(labels().back(), "Output gain change (1)");
    EXPECT_EQ(labels().size(), 2u);
}

// The editor's tree of the scenario, loaded beside the interface client: definitions and values
// arrive, a knob's write goes out, its echo reaches the knob, and the state switch disables its
// button while the side-chain mute is on.
TEST_F(BridgeTest, ScenarioOfBridgesUIParameterAndStateSwitch) {
    const std::string path = std::string(MQD_UI_FIXTURES "/") + "params_scenario.tree";
    ASSERT_EQ(message(CObject::loadTree(ed->ui, CString(path.c_str()), true)), "");
    auto* gain = dynamic_cast<CParamBridgeAudio*>(ed->ui->findChild(CString("outgain-bridge")));
    auto* param = dynamic_cast<CUIParam*>(ed->ui->findObject(CString("ui.knob.ui-param")));
    CObject* button = ed->ui->findObject(CString("ui.panel.button"));
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(param, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(gain->isDefined());
    EXPECT_TRUE(param->isActive());
    EXPECT_FALSE(button->getAttributeBool(CString("is-disabled")));
    ownerLog().clear();
    param->setValue(0, units(-9.0));
    EXPECT_DOUBLE_EQ(value("plugin.m.outgain"), -9.0);
    EXPECT_EQ(ownerLog(), std::vector<std::string>{"ui-param 0,1"});
    set("plugin.m.scmute", 1.0);
    EXPECT_TRUE(button->getAttributeBool(CString("is-disabled")));
    set("plugin.m.scmute", 0.0);
    EXPECT_FALSE(button->getAttributeBool(CString("is-disabled")));
}

} // namespace test_ParamBridgeAudio
