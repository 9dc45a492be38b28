// Parameter messages: listening, updates, changes and resets through the interface.
#include "InterfaceFixture.h"

namespace mqdtest {
namespace {

// Checks the path of parameter messages between editor clients and the shared base. A client
// registers a listener under an id, the base answers with the definition and the values by group,
// and later changes or resets travel from client to base to parameter and back to the listeners.
// The tests look at three places: the events a mock listener recorded, the value held by the
// parameter, and the counters of the base, connector and wrapper. A second fixture at the end runs
// the same tree with attach switched off.
class Params : public InterfaceTree {
protected:
    void SetUp() override {
        InterfaceTree::SetUp();
        makeRegistries();
    }
};

// The client index sits above the low 16 bits and the count within a client starts at 1. For the
// third editor, index 2, the first id is 2 * 65536 + 1 = 131073 and the next is 131074.
TEST_F(Params, ListenerIdsCarryTheClientIndex) {
    openEditor();
    openEditor();
    Editor& third = openEditor();
    ParamListenerMock a, b;
    EXPECT_EQ(third.client->listenParam(CString("plugin.m.gain"), &a), 131073);
    EXPECT_EQ(third.client->listenParam(CString("plugin.m.drive"), &b), 131074);
    // Replies for them go to index 2 only.
    EXPECT_EQ(a.events, (std::vector<std::string>{"info", "update 9999", "update 0"}));
    EXPECT_EQ(editors[0]->client->paramListeners().count(), 0);
}

TEST_F(Params, RegistrationSendsTheDefinitionThenEveryGroup) {
    set("plugin.m.gain", 11.0, 0);
    set("plugin.m.gain", 33.0, 2);
    Editor& ed = openEditor();
    // names() returns the messages received since its previous call, so this call drops those from
    // opening the editor and the next one shows the registration alone.
    ed.names();
    ParamListenerMock l;
    const int32_t id = ed.client->listenParam(CString("plugin.m.gain"), &l);
    EXPECT_EQ(ed.names(), (std::vector<std::string>{"update-param-info", "update-param", "update-param",
                                                    "update-param"}));
    // There are four update events but only three update-param messages, so the messages and the
    // events can't be matched one to one.
    EXPECT_EQ(l.events,
              (std::vector<std::string>{"info", "update 9999", "update 0", "update 1", "update 2"}));
    EXPECT_TRUE(l.info.m_defined);
    // The mock keeps one entry per update in order of arrival: index 0 belongs to 9999, index 1 to
    // group 0 and index 3 to group 2.
    EXPECT_EQ(l.values[1], std::vector<double>{11.0});
    // Group 1 was filled with its default when group 2 was written.
    EXPECT_EQ(l.values[3], std::vector<double>{33.0});
    // A second registration under the same id makes nothing.
    EXPECT_TRUE(sendRaw(ed, MessageBytes("listen-param").text("plugin.m.gain").u32(uint32_t(id)).b));
    // The repeated message is accepted without an error but gets no reply, and the base still
    // counts one listener.
    EXPECT_TRUE(ed.names().empty());
    EXPECT_EQ(base->paramListenerCount(), 1);
}

// Listening to a parameter that isn't defined yet is allowed: the client gets one info with
// m_defined false and no values. The registration stays, and defining the parameter later brings a
// second info and the 9999 update without another request.
TEST_F(Params, UndefinedParameterGetsItsDefinitionWhenDefined) {
    Editor& ed = openEditor();
    ParamListenerMock l;
    ed.client->listenParam(CString("plugin.late.gain"), &l);
    EXPECT_EQ(l.events, std::vector<std::string>{"info"});
    EXPECT_FALSE(l.info.m_defined);
    CArray<CAudioParamRemapPair*, 4, true> pairs;
    pairs.append(new CAudioParamRemapPair{CString("plugin.late"), CString("audio.m")});
    ASSERT_TRUE(defineByRemap(coll->getParam("plugin.late.gain"), pairs, nullptr, {}));
    EXPECT_EQ(l.events, (std::vector<std::string>{"info", "info", "update 9999"}));
    EXPECT_TRUE(l.info.m_defined);
}

// The sender gets no special treatment: its own listener is updated through the base just as the
// other client's is.
TEST_F(Params, ChangesReachEveryListeningClient) {
    Editor& a = openEditor();
    Editor& b = openEditor();
    ParamListenerMock la, lb;
    const int32_t ida = a.client->listenParam(CString("plugin.m.drive"), &la);
    b.client->listenParam(CString("plugin.m.drive"), &lb);
    std::vector<double> v{42.0};
    a.client->changeParam(ida, changeOf("plugin.m.drive", v), CAudioInterfaceClient::kNoUndo);
    EXPECT_EQ(value("plugin.m.drive"), 42.0);
    EXPECT_EQ(la.values.back(), std::vector<double>{42.0});
    EXPECT_EQ(lb.values.back(), std::vector<double>{42.0});
    // The change is queued for the audio side.
    EXPECT_GE(coll->pendingCount(), 1);
    // A change made by the host reaches the clients too.
    set("plugin.m.drive", 7.0);
    EXPECT_EQ(la.values.back(), std::vector<double>{7.0});
    EXPECT_EQ(lb.values.back(), std::vector<double>{7.0});
}

// Each case spoils one property of a change that would otherwise fit, so a failure names the check
// that let it through. A dropped change must leave the value at 20 and cause no event for the
// listener.
TEST_F(Params, ChangesThatDoNotFitAreDropped) {
    Editor& ed = openEditor();
    ParamListenerMock l;
    const int32_t id = ed.client->listenParam(CString("plugin.m.drive"), &l);
    const size_t before = l.events.size();
    std::vector<double> v{42.0, 42.0}; // room for the case with two components
    struct Case {
        const char* what;
        std::function<void(CAudioParamChange&)> edit;
        int32_t listener;
    } cases[] = {
        {"unknown listener", [](CAudioParamChange&) {}, id + 5},
        {"other definition counter", [](CAudioParamChange& c) { c.format.defCounter++; }, id},
        {"other element size", [](CAudioParamChange& c) { c.format.elementSize = 2; }, id},
        {"other data type", [](CAudioParamChange& c) { c.format.dataType = CAudioParamFormat::kString; }, id},
        {"group beyond every channel group", [](CAudioParamChange& c) { c.group = 5000; }, id},
        {"start far beyond the elements", [](CAudioParamChange& c) { c.startElement = 1 << 20; }, id},
    };
    for (const Case& c : cases) {
        CAudioParamChange change = changeOf("plugin.m.drive", v);
        // The vector holds two values, so the count is set back to one element here; otherwise the
        // cases would differ from a fitting change in more than their own edit.
        change.elementCount = 1;
        c.edit(change);
        ed.client->changeParam(c.listener, change, CAudioInterfaceClient::kNoUndo);
        EXPECT_EQ(value("plugin.m.drive"), 20.0) << c.what;
        EXPECT_EQ(l.events.size(), before) << c.what;
    }
    // Catches a change that is refused only after storage has grown: the case with group 5000 must
    // not have added groups.
    EXPECT_EQ(p("plugin.m.drive")->values().groupCount(), 1);
}

// The reset comes first, while the name is still "Flat", to show that it leaves the name alone;
// the change after it turns the name to "User".
TEST_F(Params, StorableChangesTurnThePresetNameToUserAndResetsDoNot) {
    // The filter registry links its preset name to the parameters it claims.
    Editor& ed = openEditor();
    ParamListenerMock l;
    const char* freq = "plugin.m.filter-params.freq";
    const int32_t id = ed.client->listenParam(CString(freq), &l);
    ed.client->resetParam(id, 0, 0, CAudioInterfaceClient::kNoUndo, false);
    EXPECT_EQ(text("plugin.m.filter-params.filter-name"), "Flat");
    std::vector<double> v{55.0};
    ed.client->changeParam(id, changeOf(freq, v), CAudioInterfaceClient::kNoUndo);
    EXPECT_EQ(value(freq), 55.0);
    EXPECT_EQ(text("plugin.m.filter-params.filter-name"), "User");
}

// The instance hears of every editor change of what it saves (stored or persistent parameters,
// changes and resets alike), and of no other change: the host is to mark its project modified for
// a change that no host parameter carries.
TEST_F(Params, ChangesOfSavedStateAreNotedToTheInstance) {
    Editor& ed = openEditor();
    struct Case {
        const char* param;
        bool saved;
    } cases[] = {{"plugin.m.drive", true},
                 {"plugin.m.filter-params.freq", true},
                 {"plugin.m.persist", true},
                 {"plugin.m.volatile", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        ParamListenerMock l;
        const int32_t id = ed.client->listenParam(CString(c.param), &l);
        // The wrapper's counter runs on through all cases, so each one compares with its own
        // start: for a saved parameter it reads before + 1 after the change and before + 2 after
        // the reset, for "plugin.m.volatile" it stays at before.
        const int before = wrapper.stateChanges;
        std::vector<double> v{3.0};
        ed.client->changeParam(id, changeOf(c.param, v), CAudioInterfaceClient::kNoUndo);
        // Makes sure the change really arrived. For the parameter that is not saved, an unchanged
        // counter would otherwise prove nothing.
        ASSERT_EQ(value(c.param), 3.0);
        EXPECT_EQ(wrapper.stateChanges, before + (c.saved ? 1 : 0));
        ed.client->resetParam(id, -1, -1, CAudioInterfaceClient::kNoUndo, false);
        EXPECT_EQ(wrapper.stateChanges, before + (c.saved ? 2 : 0));
    }
    // A change that does not fit changes nothing and is no news.
    ParamListenerMock l;
    const int32_t id = ed.client->listenParam(CString("plugin.m.drive"), &l);
    const int before = wrapper.stateChanges;
    std::vector<double> v{1.0};
    CAudioParamChange change = changeOf("plugin.m.drive", v);
    change.group = 5000;
    ed.client->changeParam(id, change, CAudioInterfaceClient::kNoUndo);
    EXPECT_EQ(wrapper.stateChanges, before);
}

TEST_F(Params, ResetsByGroupAndElement) {
    Editor& ed = openEditor();
    ParamListenerMock l;
    const int32_t id = ed.client->listenParam(CString("plugin.m.gain"), &l);
    // Gives the groups 50, 51 and 52, all different from the default 10, so that each group shows
    // whether it was reset.
    auto fill = [&] {
        for (int g = 0; g < 3; g++)
            set("plugin.m.gain", 50.0 + g, g);
    };
    fill();
    // A group of -1 addresses all groups: the three values go back to 10.
    ed.client->resetParam(id, -1, -1, CAudioInterfaceClient::kNoUndo, false);
    for (int g = 0; g < 3; g++)
        EXPECT_EQ(value("plugin.m.gain", g), 10.0) << g;
    fill();
    // With a real group index only that group is reset; its neighbours keep 50 and 52.
    ed.client->resetParam(id, 1, -1, CAudioInterfaceClient::kNoUndo, false);
    EXPECT_EQ(value("plugin.m.gain", 0), 50.0);
    EXPECT_EQ(value("plugin.m.gain", 1), 10.0);
    EXPECT_EQ(value("plugin.m.gain", 2), 52.0);
    // A group at or beyond the group count, and elements far out, change nothing and fill nothing.
    ed.client->resetParam(id, 3, 0, CAudioInterfaceClient::kNoUndo, false);
    // 0x7FFFFFF0 is only 15 below the largest int32_t, so adding a modest count to it would
    // overflow. The group and element counts checked below would show storage that had grown
    // towards such an index.
    ed.client->resetParam(id, 0, 0x7FFFFFF0, CAudioInterfaceClient::kNoUndo, false);
    ed.client->resetParam(id, 0x7FFFFFF0, -1, CAudioInterfaceClient::kNoUndo, false);
    EXPECT_EQ(p("plugin.m.gain")->values().groupCount(), 3);
    EXPECT_EQ(p("plugin.m.gain")->values().elementCount(0), 1);
    EXPECT_EQ(value("plugin.m.gain", 0), 50.0);
}

TEST_F(Params, UnlistenStopsUpdatesAndUnknownIdsSendNothing) {
    Editor& ed = openEditor();
    ParamListenerMock l;
    const int32_t id = ed.client->listenParam(CString("plugin.m.drive"), &l);
    ed.names();
    ed.client->unlistenParam(id + 1);
    EXPECT_TRUE(ed.names().empty());
    // Taken before the unlisten, so the comparison covers both steps: neither the unlisten nor the
    // later change to 9 makes the base send anything.
    const int sentBefore = connector->sent;
    ed.client->unlistenParam(id);
    EXPECT_EQ(base->paramListenerCount(), 0);
    set("plugin.m.drive", 9.0);
    EXPECT_EQ(connector->sent, sentBefore);
    // An update for an id the client no longer holds is ignored.
    Bytes late = MessageBytes("update-param").u32(uint32_t(id)).b;
    CByteBuffer bytes(late.data(), int32_t(late.size()));
    // Plays a message that reaches the client after it has given up the id. The parameter is 9 by
    // now, so the last recorded value of 20 shows that no update got through.
    ed.connector->queueBaseData(bytes);
    EXPECT_EQ(l.values.back(), std::vector<double>{20.0});
}

TEST_F(Params, GroupNamesFollowTheParameter) {
    Editor& ed = openEditor("plugin.m.group-names");
    // Before values: the default row's texts; the group-names listener took id 1.
    EXPECT_EQ(ed.client->paramListeners().first().key(), 1);
    CString t;
    EXPECT_EQ(str(ed.client->getGroupName(t, 0)), "x");
    p("plugin.m.group-names")->setText(0, 2, CString("Drums"), this, nullptr, nullptr);
    // The new text reaches the client through its own listener. Group 7 has no text of its own and
    // falls back to the default row's "x".
    EXPECT_EQ(str(ed.client->getGroupName(t, 2)), "Drums");
    EXPECT_EQ(str(ed.client->getGroupName(t, 7)), "x");
}

// Registers listeners of all three kinds, so that closing the editor has to clear each of the
// base's lists. The close is called in the body, while the mocks still exist.
TEST_F(Params, ReleaseWithdrawsEveryListenerInIdOrder) {
    Editor& ed = openEditor();
    ParamListenerMock l1, l2, l3;
    RegistryListenerMock r;
    ed.client->listenParam(CString("plugin.m.gain"), &l1);
    ed.client->listenParam(CString("plugin.m.drive"), &l2);
    ed.client->listenParam(CString("plugin.m.both"), &l3);
    int32_t rid = 0;
    ed.client->listenRegistry(CString("plugin.reg"), &r, rid);
    ed.client->listenViz(-1, CString("modGRMeter"));
    ed.client->listenViz(-1, CString("modMeterOut"));
    EXPECT_EQ(base->paramListenerCount(), 3);
    EXPECT_EQ(base->registryListenerCount(), 1);
    EXPECT_EQ(base->vizListenerCount(), 2);
    ed.close();
    EXPECT_EQ(base->paramListenerCount(), 0);
    EXPECT_EQ(base->registryListenerCount(), 0);
    EXPECT_EQ(base->vizListenerCount(), 0);
}

class ParamsDetached : public InterfaceTree {
protected:
    void SetUp() override {
        // Has to be set before the base set-up runs, or it comes too late to affect it.
        attach = false;
        InterfaceTree::SetUp();
    }
};

// The second editor has index 1, so its ids run from 65537 to 65536 + 65535 = 131071. One more
// would be 131072, which already belongs to index 2, so the client answers -1 and registers
// nothing. The same name and listener get a new id on each call.
TEST_F(ParamsDetached, IdsNeverSpillIntoTheClientIndex) {
    openEditor();
    Editor& ed = openEditor();
    ParamListenerMock l;
    int32_t last = 0;
    for (int i = 0; i < CAudioInterfaceClient::kMaxIdCount; i++)
        last = ed.client->listenParam(CString("p"), &l);
    EXPECT_EQ(last, (1 << 16) + 0xFFFF);
    EXPECT_EQ(ed.client->listenParam(CString("p"), &l), -1);
    EXPECT_EQ(ed.client->paramListeners().count(), CAudioInterfaceClient::kMaxIdCount);
}

TEST_F(ParamsDetached, BaseInitChecksItsLinks) {
    CAudioInterfaceBase* other = nullptr;
    // The viz-collector link resolves to an existing object of the wrong type, which is a
    // different failure from a missing one. The message gives the attribute, the reference as
    // written and the path it resolved to.
    EXPECT_EQ(message(makeChild(plugin, "audio:interface-base", "other",
                                {{"base-connector", "^base-connector"},
                                 {"param-collector", "^param-collector"},
                                 {"viz-collector", "^param-collector"}},
                                &other)),
              "Name attribute 'viz-collector' refers to object '^param-collector' ('plugin.param-collector') "
              "of incompatible type.");
    // The failed build still hands back the object, with the two links that did fit already set.
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->baseConnector(), connector);
    EXPECT_EQ(other->collector(), coll);
}

} // namespace
} // namespace mqdtest
