// Registry and preset messages, preset and bank requests, and registry work on two threads.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "HangGuard.h"
#include "InterfaceFixture.h"

namespace mqdtest {
namespace {

// The registries exist before the editor listens, and listening itself delivers two updates. Each
// test therefore starts with both lists already recorded, and tests that count later updates clear
// the listener first.
class RegistryMessages : public InterfaceTree {
protected:
    void SetUp() override {
        InterfaceTree::SetUp();
        makeRegistries(factoryBank(3));
        ed = &openEditor();
        // The call fills id, which is 0 before and 1 after. Later messages name the listener by
        // this id, not by its address.
        ed->client->listenRegistry(CString("plugin.reg"), &listener, id);
    }
    Editor* ed = nullptr;
    RegistryListenerMock listener;
    int32_t id = 0;
};

TEST_F(RegistryMessages, ListeningToTheMasterGivesBothLists) {
    EXPECT_EQ(id, 1);
    EXPECT_EQ(listener.listens, 1);
    ASSERT_EQ(listener.updates.size(), 2u);
    EXPECT_FALSE(listener.updates[0].factory);
    EXPECT_EQ(listener.updates[0].id, "97d2");
    EXPECT_EQ(listener.updates[0].current, 0);
    // Each name is the registry id, a colon and the program's own name, so "97d2" and "P0" give
    // "97d2:P0". Preset activation checks the same prefix.
    EXPECT_EQ(listener.updates[0].names, (std::vector<std::string>{"97d2:P0", "97d2:P1", "97d2:P2"}));
    EXPECT_TRUE(listener.updates[1].factory);
    // In an update, -1 means that no program of the list is current. The factory list has programs
    // but none of them is selected.
    EXPECT_EQ(listener.updates[1].current, -1);
    EXPECT_EQ(listener.updates[1].names.size(), 3u);
    // The same id again creates and sends nothing.
    ed->names();
    // Sent raw because the test has to choose the id itself: it repeats one that is already in
    // use.
    EXPECT_TRUE(sendRaw(*ed, MessageBytes("listen-registry").text("plugin.reg").u32(uint32_t(id)).b));
    // names() hands over the message names received since its last call and empties its list, so
    // the call before the send keeps the start-up messages out of this check.
    EXPECT_TRUE(ed->names().empty());
    EXPECT_EQ(base->registryListenerCount(), 1);
}

TEST_F(RegistryMessages, NonMasterAndMissingRegistries) {
    RegistryListenerMock plain, missing;
    int32_t plainId = 0, missingId = 0;
    ed->client->listenRegistry(CString("plugin.reg-filter"), &plain, plainId);
    // Only a master registry sends a second, factory list. This one sends a single update, with no
    // names and no current program.
    ASSERT_EQ(plain.updates.size(), 1u);
    EXPECT_FALSE(plain.updates[0].factory);
    EXPECT_EQ(plain.updates[0].current, -1);
    EXPECT_TRUE(plain.updates[0].names.empty());
    ed->client->listenRegistry(CString("plugin.no-such-registry"), &missing, missingId);
    EXPECT_TRUE(missing.updates.empty());
    // The listener without a registry counts too: the fixture's, plain and missing make three. It
    // keeps its id until it is unregistered.
    EXPECT_EQ(base->registryListenerCount(), 3);
    // Every message for a listener without registry fails with the lookup error.
    EXPECT_FALSE(sendRaw(*ed, MessageBytes("update-shadow-preset").u32(uint32_t(missingId)).b));
    // Ids rise by one per listener of this client: 1 for the fixture's, 2 for plain, 3 for
    // missing. Id 3 has a listener but no registry behind it.
    EXPECT_NE(ed->connector->lastSendError.find("No param registry object '3' found."), std::string::npos);
    // No listener was ever registered as 65537, and the lookup reports it with the same words as a
    // listener that lacks its registry.
    EXPECT_FALSE(sendRaw(*ed, MessageBytes("set-current-program").u32(65537).u32(1).b));
    EXPECT_NE(ed->connector->lastSendError.find("No param registry object '65537' found."),
              std::string::npos);
    ed->client->unlistenRegistry(missingId);
    EXPECT_EQ(base->registryListenerCount(), 2);
}

TEST_F(RegistryMessages, ProgramSwitchesOnlyForValidIndexes) {
    listener.updates.clear();
    // Three programs make 0 to 2 valid, so 3 is the first index past the end. 0 is in the list
    // because it is already current: choosing it again sends no update.
    for (int32_t bad : {0, -1, 3, 1000})
        ed->client->setCurrentProgram(id, bad);
    EXPECT_TRUE(listener.updates.empty());
    ed->client->setCurrentProgram(id, 2);
    ASSERT_EQ(listener.updates.size(), 1u);
    EXPECT_EQ(listener.updates[0].current, 2);
    // The gain starts at 10 and program 2 holds 30, so the switch has applied the program's values
    // and not just moved the index.
    EXPECT_EQ(value("plugin.m.gain"), 30.0);
}

TEST_F(RegistryMessages, RenameOfAnotherProgram) {
    listener.updates.clear();
    // Program 0 is current, so this renames a stored program that is not loaded. The name is
    // passed without prefix and comes back as "97d2:Warm".
    ed->client->renamePreset(id, 2, CString("Warm"));
    ASSERT_EQ(listener.updates.size(), 1u);
    EXPECT_EQ(listener.updates[0].names[2], "97d2:Warm");
    // Renaming makes no undo step, and the preset-name parameter, which belongs to the loaded
    // program, keeps its text.
    EXPECT_EQ(base->stepCount(), 0);
    EXPECT_NE(text("plugin.m.preset-name"), "Warm");
}

TEST_F(RegistryMessages, FactoryPresetActivationIsOneUndoStep) {
    ed->client->activateFactoryPreset(id, 1);
    EXPECT_EQ(value("plugin.m.gain"), 20.0);
    // Label 0 is the fixed "Undo history start", so one step makes two labels and the step's own
    // label is at index 1.
    ASSERT_EQ(ed->client->undoHistoryLabels().count(), 2);
    EXPECT_EQ(str(*ed->client->undoHistoryLabels()[1]), "ROM preset activate");
}

TEST_F(RegistryMessages, ShadowExchange) {
    const int changesBefore = wrapper.stateChanges;
    ed->client->exchangeShadowPreset(id);
    // A/B changes the saved state: the instance hears of it.
    EXPECT_EQ(wrapper.stateChanges, changesBefore + 1);
    // Both sides start with the same values, so the first exchange shows no difference in the
    // gain.
    EXPECT_EQ(value("plugin.m.gain"), 10.0);
    set("plugin.m.gain", 64.0);
    // The 64 was set on the second side. This exchange puts it away and brings back 10, and the
    // next one returns 64.
    ed->client->exchangeShadowPreset(id);
    EXPECT_EQ(value("plugin.m.gain"), 10.0);
    ed->client->exchangeShadowPreset(id);
    EXPECT_EQ(value("plugin.m.gain"), 64.0);
    // Copies the current 64 over the other side, which held 10. After the gain is set to 1, the
    // exchange gives 64; without the copy it would give 10.
    ed->client->updateShadowPreset(id);
    set("plugin.m.gain", 1.0);
    ed->client->exchangeShadowPreset(id);
    EXPECT_EQ(value("plugin.m.gain"), 64.0);
}

TEST_F(RegistryMessages, PresetActivationChecksNameAndGroup) {
    // The part before the colon must equal the registry id "97d2". A different prefix and a name
    // with no colon are both refused.
    std::unique_ptr<CAudioPreset> good(preset("97d2:Bright", {{"gain", 81}}));
    std::unique_ptr<CAudioPreset> foreign(preset("abcd:Other", {{"gain", 82}}));
    std::unique_ptr<CAudioPreset> bare(preset("NoColon", {{"gain", 83}}));
    EXPECT_FALSE(ed->client->activatePreset(id, *foreign, -1));
    EXPECT_NE(ed->connector->lastSendError.find("Incompatible preset."), std::string::npos);
    EXPECT_FALSE(ed->client->activatePreset(id, *bare, -1));
    // The last argument is the channel group. The tree has 8 groups, 0 to 7, so 8 is the first
    // invalid one, and -1 selects no single group.
    EXPECT_FALSE(ed->client->activatePreset(id, *good, 8));
    EXPECT_FALSE(ed->client->activatePreset(id, *good, 1 << 30));
    // None of the four refused presets, with gains 81 to 83, left a trace: the check comes before
    // values are applied.
    EXPECT_EQ(value("plugin.m.gain"), 10.0);
    EXPECT_TRUE(ed->client->activatePreset(id, *good, -1));
    EXPECT_EQ(value("plugin.m.gain"), 81.0);
    EXPECT_EQ(str(*ed->client->undoHistoryLabels().last()), "Master preset activate");
}

TEST_F(RegistryMessages, DefaultPresetAndMasterReset) {
    std::unique_ptr<CAudioPreset> defaults(preset("97d2:Mine", {{"gain", 66}}));
    // Changes the defaults alone. The current gain stays 10 until activateDefaultPreset copies the
    // defaults into the values, which is also the call that records the step.
    ed->client->setDefaultPreset(id, *defaults);
    EXPECT_EQ(defaultValue("plugin.m.gain"), 66.0);
    EXPECT_EQ(value("plugin.m.gain"), 10.0);
    ed->client->activateDefaultPreset(id);
    EXPECT_EQ(value("plugin.m.gain"), 66.0);
    EXPECT_EQ(str(*ed->client->undoHistoryLabels().last()), "Master reset");
}

TEST_F(RegistryMessages, PresetRequests) {
    set("plugin.m.gain", 45.0);
    // The second argument is a request number that comes back unchanged with the reply, even with
    // all bits set. Index -1 without the factory flag asks for the current program, here P0.
    ed->client->requestPreset(id, 0xFFFFFFFFu, false, -1, -1);
    ASSERT_EQ(listener.presets.size(), 1u);
    EXPECT_EQ(listener.presets[0], std::make_pair(0xFFFFFFFFu, std::string("97d2:P0")));
    // The stored program took the current values.
    const CByteBuffer* stored = master->programBank()->preset(0)->entry(CString("gain"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, entryBytes("audio.m.gain", {{45.0}}));
    // Factory with index -1 fails: no reply.
    ed->client->requestPreset(id, 1, true, -1, -1);
    EXPECT_EQ(listener.presets.size(), 1u);
    ed->client->requestPreset(id, 0, true, 2, -1);
    EXPECT_EQ(listener.presets.back(), std::make_pair(0u, std::string("97d2:P2")));
    // An invalid channel group gets no reply either.
    ed->client->requestPreset(id, 5, false, -1, 99);
    EXPECT_EQ(listener.presets.size(), 2u);
    ed->client->requestBank(id, 7, true);
    ed->client->requestBank(id, 8, false);
    // Each pair holds the request number and the number of presets. Both the factory bank and the
    // program bank have three.
    EXPECT_EQ(listener.banks, (std::vector<std::pair<uint32_t, int32_t>>{{7, 3}, {8, 3}}));
}

TEST_F(RegistryMessages, NonMasterPresetOfOneGroup) {
    RegistryListenerMock plain;
    int32_t plainId = 0;
    ed->client->listenRegistry(CString("plugin.reg-filter"), &plain, plainId);
    set("plugin.m.filter-params.freq", 77.0, 2);
    plain.presets.clear();
    // Factory flag and index 9 do not stop a non-master registry from answering. It sends the
    // values of group 2 under an empty name, as it has no programs.
    ed->client->requestPreset(plainId, 3, true, 9, 2);
    ASSERT_EQ(plain.presets.size(), 1u);
    EXPECT_EQ(plain.presets[0].second, "");
    EXPECT_GE(plain.lastPresetEntries, 1);
    // There is no bank to send for a non-master registry, so the request goes unanswered.
    ed->client->requestBank(plainId, 4, false);
    EXPECT_TRUE(plain.banks.empty());
}

TEST_F(RegistryMessages, RepliesForGoneListenersAndOddKinds) {
    // Feeds bytes to the client as if the base had sent them. On this thread they are handled
    // before the call returns, so the checks need no pump.
    auto deliver = [&](const Bytes& bytes) {
        CByteBuffer b(bytes.data(), int32_t(bytes.size()));
        ed->connector->queueBaseData(b);
    };
    std::unique_ptr<CAudioPreset> pr(preset("97d2:Kind", {{"gain", 1}}));
    // After the message name come the listener id, the request number 11 and a 7; the preset
    // record follows. The 7 does not keep the preset from reaching the listener.
    Bytes reply = MessageBytes("registry-data").u32(uint32_t(id)).u32(11).u32(7).b;
    Bytes record = presetRecord(*pr);
    reply.insert(reply.end(), record.begin(), record.end());
    deliver(reply);
    ASSERT_EQ(listener.presets.size(), 1u);
    EXPECT_EQ(listener.presets[0], std::make_pair(11u, std::string("97d2:Kind")));
    // For an id the client no longer holds nothing is read, so a truncated body is harmless.
    listener.updates.clear();
    deliver(MessageBytes("update-registry").u32(99).b);
    deliver(MessageBytes("registry-data").u32(99).u32(1).u32(1).b);
    EXPECT_TRUE(listener.updates.empty());
    EXPECT_EQ(listener.presets.size(), 1u);
}

// Registration and registry changes on two threads must not wait on each other in a cycle: the
// editor's thread registers, unregisters and switches programs while a host thread switches
// programs, exchanges the A/B state and renames.
TEST_F(RegistryMessages, RegistrationAndRegistryChangesOnTwoThreads) {
    // Started before the second thread and disarmed only after the join, so a join that never
    // returns is covered too.
    hangguard::Watchdog watchdog("the registry threads ending (a deadlock)");
    std::atomic<bool> stop{false};
    std::thread host([&] {
        int i = 0;
        while (!stop) {
            // The host calls the master registry directly, while the loop below goes through
            // client messages. The two paths take their locks from opposite ends.
            master->setCurrentProgram(i % 3, this);
            master->exchangeShadowPreset();
            master->renamePreset((i + 1) % 3, CString(("Host " + std::to_string(i)).c_str()), this);
            i++;
        }
    });
    for (int i = 0; i < 200; i++) {
        RegistryListenerMock l;
        int32_t lid = 0;
        ed->client->listenRegistry(CString("plugin.reg"), &l, lid);
        ed->client->setCurrentProgram(lid, (i + 2) % 3);
        ed->client->updateShadowPreset(lid);
        // The listener is local to this pass, so it must be unregistered before it goes out of
        // scope. Updates still queued for its id are then dropped by the client.
        ed->client->unlistenRegistry(lid);
        platform::pump();
    }
    stop = true;
    host.join();
    watchdog.disarm();
    // Handles what the host thread queued after the last pump of the loop. Only the fixture's
    // listener may be left then.
    platform::pump();
    EXPECT_EQ(base->registryListenerCount(), 1);
}

} // namespace
} // namespace mqdtest
