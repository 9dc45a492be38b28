// Message transport, connectors, the interface base and client objects, channel counts and the
// sample rate.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "HangGuard.h"
#include "InterfaceFixture.h"
#include "core/ObjectTestSupport.h"

namespace mqdtest {
namespace {

using LogLines = objtest::LogCapture;

// Counts events the client fires for its listeners.
struct EventCounter : CObject {
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new EventCounter();
        // The object keeps the record it was created from; creators registered through a table
        // have to set it themselves.
        o->setClassRecord(record);
        return o;
    }
    static void setup(CObjectClassRecord* r) {
        r->addBaseHandler();
        r->addEventHandler(CString("count"), eventListThunk<EventCounter, &EventCounter::onCount>);
    }
    CError* onCount(CAttrMap& list) {
        // One handler serves several events, so the name of the event that fired is read from the
        // attribute list, not taken from the handler's own name "count".
        events.push_back(str(list.getString("event-name")));
        return nullptr;
    }
    std::vector<std::string> events;
};

using Transport = InterfaceTree;

TEST_F(Transport, ClientInitAsksForTheConfigurationAndIsAnsweredWithinItsSends) {
    // Set before the editor opens, because the rate is asked for during client initialization. A
    // client without an answer would stay at 44100.
    env->m_sampleRate = 48000.0;
    Editor& ed = openEditor();
    EXPECT_EQ(ed.client->clientIndex(), 0);
    // The answers were queued and handled while the requests were sent.
    EXPECT_EQ(ed.names(), (std::vector<std::string>{"update-internal-channel-count", "update-group-count",
                                                    "update-io-channel-counts", "update-sample-rate",
                                                    "update-undo-history"}));
    // Nothing is left waiting although no pump ran: on the editor's own thread a send also handles
    // the answers it causes.
    EXPECT_EQ(ed.connector->queuedCount(), 0);
    EXPECT_EQ(ed.client->internalChannelCount(), 32);
    EXPECT_EQ(ed.client->groupCount(), 8);
    EXPECT_EQ(ed.client->inputChannelCount(), 4);
    EXPECT_EQ(ed.client->outputChannelCount(), 2);
    EXPECT_EQ(ed.client->sidechainChannelCount(), 2);
    EXPECT_EQ(ed.client->sampleRate(), 48000.0);
    EXPECT_EQ(ed.client->sampleRateSerial(), 1);
    EXPECT_EQ(ed.client->undoHistoryPos(), 0);
    ASSERT_EQ(ed.client->undoHistoryLabels().count(), 1);
    EXPECT_EQ(str(*ed.client->undoHistoryLabels()[0]), "Undo history start");
    // Without group names the client names groups by number.
    CString t;
    EXPECT_EQ(str(ed.client->getGroupName(t, 0)), "1");
    // The names count from 1 while indexes count from 0, so index 2 is shown as "3".
    EXPECT_EQ(str(ed.client->getGroupName(t, 2)), "3");
}

TEST_F(Transport, ClientIndexesRiseAndAreNeverGivenTwice) {
    Editor& a = openEditor();
    Editor& b = openEditor();
    EXPECT_EQ(a.client->clientIndex(), 0);
    EXPECT_EQ(b.client->clientIndex(), 1);
    a.close();
    Editor& c = openEditor();
    // The closed editor's 0 is not reused, although only two clients remain. Otherwise a late
    // message meant for the old editor could reach a new one.
    EXPECT_EQ(c.client->clientIndex(), 2);
    EXPECT_EQ(connector->clients.count(), 2);
    // A message for the closed editor's index is dropped.
    base->sendStartViz(0);
    EXPECT_EQ(b.viz.starts + c.viz.starts, 0);
}

TEST_F(Transport, BroadcastGivesEveryClientTheSameBytes) {
    // Elements of a braced list are evaluated from left to right, so the array position equals the
    // client index. The addressed send to 1 below relies on that.
    Editor* eds[] = {&openEditor(), &openEditor(), &openEditor()};
    for (Editor* e : eds)
        e->names();
    base->sendClearClient();
    // Client index -1 addresses every client; an index from 0 up addresses one.
    base->sendUndoHistory(-1);
    const Bytes clear = MessageBytes("clear-client").b;
    // The layout is position, number of labels, then each label: position 0 and one label for a
    // history without steps.
    Bytes history = MessageBytes("update-undo-history").u32(0).u32(1).text("Undo history start").b;
    for (Editor* e : eds) {
        const auto& r = e->connector->received;
        ASSERT_GE(r.size(), 2u);
        // Compared from the end, so the answers received while the editors opened do not matter.
        EXPECT_EQ(r[r.size() - 2], clear);
        EXPECT_EQ(r[r.size() - 1], history);
        EXPECT_EQ(e->viz.clears, 1);
    }
    // Addressed messages reach their client only.
    base->sendStartViz(1);
    EXPECT_EQ(eds[0]->viz.starts, 0);
    EXPECT_EQ(eds[1]->viz.starts, 1);
    EXPECT_EQ(eds[2]->viz.starts, 0);
}

TEST_F(Transport, BroadcastWithoutClientsDoesNothing) {
    base->sendClearClient();
    EXPECT_EQ(connector->clients.count(), 0);
}

TEST_F(Transport, MessagesFromAnotherThreadArriveInOneDrain) {
    Editor& ed = openEditor();
    const int before = ed.connector->drains;
    std::thread audio([&] {
        for (int i = 0; i < 10; i++)
            base->sendStartViz(-1);
    });
    audio.join();
    // Sending from a foreign thread only queues. The client's handlers run on this thread, and not
    // before the pump.
    EXPECT_EQ(ed.viz.starts, 0);
    EXPECT_EQ(ed.connector->queuedCount(), 10);
    EXPECT_EQ(ed.connector->drains, before);
    platform::pump();
    EXPECT_EQ(ed.viz.starts, 10);
    EXPECT_EQ(ed.connector->queuedCount(), 0);
    // One event per message ran; the first took all ten, the rest found no queue.
    EXPECT_EQ(ed.connector->drains, before + 10);
}

TEST_F(Transport, AFailingQueuedMessageIsLoggedAndTheBatchGoesOn) {
    Editor& ed = openEditor();
    LogLines log;
    std::thread audio([&] {
        CByteBuffer a(MessageBytes("start-viz").b.data(), int32_t(MessageBytes("start-viz").b.size()));
        ed.connector->queueBaseData(a);
        // The bad message sits between two good ones. Start shows that the batch began, and stop
        // that the failure did not end it.
        Bytes bad = MessageBytes("no-such-message").b;
        CByteBuffer b(bad.data(), int32_t(bad.size()));
        ed.connector->queueBaseData(b);
        base->sendStopViz(-1);
    });
    audio.join();
    platform::pump();
    EXPECT_EQ(ed.viz.starts, 1);
    EXPECT_EQ(ed.viz.stops, 1);
    EXPECT_TRUE(log.contains("Unknown event 'no-such-message'"));
}

TEST_F(Transport, UnknownOrShortClientMessagesFailTheSend) {
    Editor& ed = openEditor();
    EXPECT_FALSE(sendRaw(ed, MessageBytes("no-such-message").b));
    EXPECT_NE(ed.connector->lastSendError.find("Unknown event 'no-such-message'"), std::string::npos);
    // The name is known, but the client index that should follow is missing, so reading the
    // arguments fails instead of the lookup.
    EXPECT_FALSE(sendRaw(ed, MessageBytes("request-group-count").b));
    EXPECT_NE(ed.connector->lastSendError.find("Premature end"), std::string::npos);
    Bytes longName;
    // A name length of 70000 with no bytes after it. The length is checked before the text is
    // read, hence "too long" and not "Premature end".
    putInt(longName, 70000);
    EXPECT_FALSE(sendRaw(ed, longName));
    EXPECT_NE(ed.connector->lastSendError.find("too long"), std::string::npos);
}

TEST_F(Transport, RequestsAnswerTheIndexTheyCarry) {
    Editor& a = openEditor();
    Editor& b = openEditor();
    a.names();
    b.names();
    // Sent through the connector of a but carrying index 1, so b gets the answer. The base goes by
    // the index in the message and not by the sender.
    EXPECT_TRUE(sendRaw(a, MessageBytes("request-group-count").u32(1).b));
    EXPECT_TRUE(a.names().empty());
    EXPECT_EQ(b.names(), std::vector<std::string>{"update-group-count"});
}

TEST_F(Transport, SampleRateSerialDropsStaleUpdates) {
    Editor& ed = openEditor();
    // The table ends with a row of null pointers. The creator must be registered before makeChild
    // asks for the type by name.
    static const CCreatorRow rows[] = {{"test:event-counter", &EventCounter::create, &EventCounter::setup},
                                       {nullptr, nullptr, nullptr}};
    ASSERT_EQ(CObject::registerMissingCreators(rows), nullptr);
    EventCounter* counter = nullptr;
    ASSERT_EQ(makeChild(ed.ui, "test:event-counter", "counter", {}, &counter), nullptr);
    // Both client events are routed to the counter's one "count" event, so events holds them in
    // the order they fired.
    counter->listenObject(ed.client->fullName(), CString("update-sample-rate"), CString("count"));
    counter->listenObject(ed.client->fullName(), CString("update-io-channel-counts"), CString("count"));
    auto deliver = [&](const Bytes& bytes) {
        CByteBuffer b(bytes.data(), int32_t(bytes.size()));
        ed.connector->queueBaseData(b);
    };
    // Builds the update by hand: the serial, then the 64 bits of the double as two words, the low
    // one first.
    auto rate = [](uint32_t serial, double hz) {
        MessageBytes m("update-sample-rate");
        m.u32(serial);
        uint64_t bits;
        std::memcpy(&bits, &hz, 8);
        m.u32(uint32_t(bits)).u32(uint32_t(bits >> 32));
        return m.b;
    };
    deliver(rate(5, 96000.0));
    EXPECT_EQ(ed.client->sampleRate(), 96000.0);
    // The client holds serial 5, so 4 is older and ignored. This keeps a late message from
    // restoring an outdated rate.
    deliver(rate(4, 22050.0));
    EXPECT_EQ(ed.client->sampleRate(), 96000.0);
    // An equal serial is accepted; only a lower one counts as stale.
    deliver(rate(5, 88200.0));
    EXPECT_EQ(ed.client->sampleRate(), 88200.0);
    // Two events for three messages: the dropped update fires none.
    EXPECT_EQ(counter->events, (std::vector<std::string>{"update-sample-rate", "update-sample-rate"}));
    // Counts cut short after two values change none of the three.
    deliver(MessageBytes("update-io-channel-counts").u32(7).u32(7).b);
    // The client reads all three counts before it stores them. Storing each as it is read would
    // leave 7 inputs beside the old sidechain count.
    EXPECT_EQ(ed.client->inputChannelCount(), 4);
    EXPECT_EQ(ed.client->outputChannelCount(), 2);
    deliver(MessageBytes("update-io-channel-counts").u32(6).u32(5).u32(1).b);
    EXPECT_EQ(ed.client->inputChannelCount(), 6);
    EXPECT_EQ(ed.client->sidechainChannelCount(), 1);
    // Only the complete message adds an event, the third in all; the truncated one told nobody.
    EXPECT_EQ(counter->events.size(), 3u);
    // The base's serial rises with every update it sends, whoever it goes to.
    base->sendSampleRate(-1);
    // Opening the editor took serial 1 and this send took 2. The hand-made serial 5 changed the
    // client's number but not the base's.
    EXPECT_EQ(base->sampleRateSerial(), 2);
}

TEST_F(Transport, ImportChannelLabelsReachesTheInstance) {
    Editor& ed = openEditor();
    ed.names();
    // Events return an error object, so nullptr means success. The request goes one way: the
    // instance is called and no message comes back.
    EXPECT_EQ(ed.client->runEvent(CString("import-channel-labels")), nullptr);
    EXPECT_EQ(wrapper.imports, 1);
    EXPECT_TRUE(ed.names().empty());
}

class TransportDetached : public InterfaceTree {
protected:
    void SetUp() override {
        // Has to precede the base SetUp, which would otherwise attach the wrapper; the test
        // attaches it later by itself.
        attach = false;
        InterfaceTree::SetUp();
    }
};

TEST_F(TransportDetached, MessagesBeforeTheBaseIsAttachedFail) {
    env->m_sampleRate = 48000.0;
    Editor& ed = openEditor();
    // The requests made while opening were refused, so the client still has its own starting
    // values, 44100 and 2 groups, and not the 48000 of the environment.
    EXPECT_EQ(ed.client->sampleRate(), 44100.0);
    EXPECT_EQ(ed.client->groupCount(), 2);
    EXPECT_FALSE(sendRaw(ed, MessageBytes("request-sample-rate").u32(0).b));
    EXPECT_NE(ed.connector->lastSendError.find("No base object defined."), std::string::npos);
    base->attachWrapper(&wrapper);
    // The same bytes that failed now succeed. The test asks again by hand, since the requests
    // refused earlier were not kept.
    EXPECT_TRUE(sendRaw(ed, MessageBytes("request-sample-rate").u32(0).b));
    EXPECT_EQ(ed.client->sampleRate(), 48000.0);
}

TEST_F(Transport, ReleasedBaseDetachesEverything) {
    Editor& ed = openEditor();
    makeRegistries();
    ParamListenerMock listener;
    const int32_t id = ed.client->listenParam(CString("plugin.m.gain"), &listener);
    EXPECT_EQ(id, 1);
    const size_t updates = listener.events.size();
    // The connector and the editor outlive the base. From here on parameter changes no longer
    // reach the listener, and sends fail with the same error as before attaching.
    base->release();
    set("plugin.m.gain", 42.0);
    EXPECT_EQ(listener.events.size(), updates);
    EXPECT_FALSE(sendRaw(ed, MessageBytes("request-group-count").u32(0).b));
    EXPECT_NE(ed.connector->lastSendError.find("No base object defined."), std::string::npos);
}

TEST_F(Transport, QueuedMessagesForAReleasedClientAreDiscarded) {
    Editor& ed = openEditor();
    LogLines log;
    std::thread audio([&] { base->sendStartViz(-1); });
    audio.join();
    // The message is still queued at this point. Processor and client are taken away before the
    // pump, so the drain finds nobody to deliver to.
    ed.client->setVizProcessor(nullptr);
    ed.connector->setClient(nullptr);
    platform::pump();
    EXPECT_EQ(ed.viz.starts, 0);
    // The queue is emptied even without a client, so old messages cannot pile up or reach a client
    // set later.
    EXPECT_EQ(ed.connector->queuedCount(), 0);
}

} // namespace
} // namespace mqdtest

namespace mqdtest {
namespace {

// A listener that answers a host change (negative values) with a change of its own.
struct EchoListener : ParamListenerMock {
    CAudioInterfaceClient* client = nullptr;
    int32_t id = 0;
    int echoes = 0;
    void onParamUpdate(const CAudioParamChange& c) override {
        ParamListenerMock::onParamUpdate(c);
        // Answers only a single negative value in group 0. The answer is positive, so its own
        // update stops here: -5 is answered with 5, and 5 with nothing. Without this sign test the
        // exchange would never end.
        if (c.group != 0 || c.elementCount != 1 || c.values == nullptr || c.values[0] >= 0.0) return;
        double v = -c.values[0];
        // The copy keeps the position of the change; only the value and the truncate flag are
        // replaced. The new value lives on this stack frame, so it is valid just for the call.
        CAudioParamChange answer = c;
        answer.truncate = false;
        answer.values = &v;
        client->changeParam(id, answer, CAudioInterfaceClient::kNoUndo);
        echoes++;
    }
};

// Host automation on one thread while the editor answers updates with changes of its own: the
// host holds the parameter's lock while it queues the update, and the editor must not drain its
// queue (and run handlers that want that lock) while it holds the lock the host waits for.
TEST_F(Transport, HostAutomationAndEditorAnswersOnTwoThreads) {
    makeRegistries();
    Editor& ed = openEditor();
    EchoListener echo;
    echo.client = ed.client;
    // Client and id are both in place before the host thread starts, as every answer needs them.
    echo.id = ed.client->listenParam(CString("plugin.m.drive"), &echo);
    hangguard::Watchdog watchdog("the automation and editor threads ending (a deadlock)");
    std::atomic<bool> hostDone{false};
    std::thread host([&] {
        // Sends -1 down to -2000, all negative, so each update that arrives calls for an answer.
        for (int i = 0; i < 2000; i++)
            set("plugin.m.drive", -1.0 - i);
        hostDone = true;
    });
    while (!hostDone) {
        // Gives the editor thread a second way to drain its queue: inside a send, besides the
        // pump. Both have to work while the host holds the parameter's lock.
        ed.client->requestExportSlotNames();
        platform::pump();
    }
    host.join();
    // The last host values may still be queued after the join, and their answers are sent only
    // while they are handled.
    platform::pump();
    watchdog.disarm();
    EXPECT_GT(echo.echoes, 0);
    // The host's last value is -2000, so a positive result means that the editor's answer was
    // applied after it.
    EXPECT_GT(value("plugin.m.drive"), 0.0);
}

} // namespace
} // namespace mqdtest
