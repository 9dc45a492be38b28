// The visualisation collector: listeners switch a meter's enable parameter at the next block, a
// producer delivers while enabled, the editor fetches with "request-viz-data", records expire,
// and instances share records through the export slots.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "HangGuard.h"
#include "InterfaceFixture.h"

namespace mqdtest {
namespace {

// Stands in for a meter module: at each block it follows its item's enable parameter (as its
// bypass state would) and, while enabled, delivers one reading per block.
struct FakeMeter {
    CAudioVizCollector* collector;
    CAudioParamCollector* params;
    CAudioVizItem* item;
    std::string name;
    int32_t group = 0;
    double level = 0.0;
    int delivered = 0;

    FakeMeter(CAudioVizCollector* c, CAudioParamCollector* p, const char* n, int32_t g = 0)
        : collector(c), params(p), item(c->registerVizItem(CString(n))), name(n), group(g) {}
    double enable() {
        CAudioParam* q = params->getParam(CString((name + "-enable").c_str()));
        platform::LockGuard guard(q->lock());
        return q->info().m_defined ? q->values().value(0, 0) : 0.0;
    }
    void block(double time) {
        if (enable() < 0.5) return;
        auto* m = new CAudioVizDataMeter();
        m->group = uint32_t(group);
        m->channel = 1;
        m->time = time;
        m->value1 = level;
        collector->deliverData(item, m);
        delivered++;
        level += 1.0;
    }
};

class Collector : public InterfaceTree {
protected:
    // One host processing call: listener changes first, then the producers, then time moves on.
    void block(std::initializer_list<FakeMeter*> meters, CAudioVizCollector* c = nullptr,
               CAudioEnv* e = nullptr) {
        c = c ? c : viz;
        e = e ? e : env;
        c->processBlock();
        for (FakeMeter* m : meters)
            m->block(e->m_runningTime);
        e->m_runningTime += 512.0 / 44100.0;
    }
    double enable(const char* item) {
        CAudioParam* q = coll->getParam(CString((std::string(item) + "-enable").c_str()));
        platform::LockGuard guard(q->lock());
        return q->info().m_defined ? q->values().value(0, 0) : -1.0;
    }
};

TEST_F(Collector, ListeningEnablesAtTheNextBlockAndTheLastUnlistenDisables) {
    Editor& a = openEditor();
    Editor& b = openEditor();
    FakeMeter meter(viz, coll, "modGRMeter");
    block({&meter});
    EXPECT_EQ(enable("modGRMeter"), -1.0);
    const int32_t la = a.client->listenViz(-1, CString("modGRMeter"));
    // The listening thread defines the flag (off), so that the audio thread switches a parameter
    // that exists; it goes on with the next block.
    EXPECT_EQ(enable("modGRMeter"), 0.0);
    block({&meter});
    EXPECT_EQ(enable("modGRMeter"), 1.0);
    EXPECT_EQ(meter.delivered, 1);
    const int32_t lb = b.client->listenViz(-1, CString("modGRMeter"));
    block({&meter});
    a.client->unlistenViz(la);
    block({&meter});
    EXPECT_EQ(enable("modGRMeter"), 1.0);
    b.client->unlistenViz(lb);
    EXPECT_EQ(enable("modGRMeter"), 1.0);
    block({&meter});
    EXPECT_EQ(enable("modGRMeter"), 0.0);
    const int delivered = meter.delivered;
    block({&meter});
    EXPECT_EQ(meter.delivered, delivered);
    EXPECT_EQ(delivered, 3);
}

TEST_F(Collector, ListenersThatCancelBeforeTheBlockChangeNothing) {
    CAudioVizItem* item = viz->registerVizItem(CString("modMeterOut"));
    EXPECT_EQ(viz->registerVizItem(CString("modMeterOut")), item);
    viz->addListener(item);
    viz->removeListener(item);
    viz->processBlock();
    EXPECT_EQ(enable("modMeterOut"), 0.0); // defined by the listening thread, never switched on
    viz->removeListener(item);
    viz->processBlock();
    EXPECT_EQ(item->listenerCount, 0);
    EXPECT_EQ(enable("modMeterOut"), 0.0);
    viz->addListener(item);
    viz->processBlock();
    EXPECT_EQ(item->listenerCount, 1);
    EXPECT_EQ(enable("modMeterOut"), 1.0);
}

TEST_F(Collector, EditorFetchesWhatWasCollected) {
    Editor& ed = openEditor();
    FakeMeter meter(viz, coll, "modGRMeter");
    ed.client->listenViz(-1, CString("modGRMeter"));
    for (int i = 0; i < 3; i++)
        block({&meter});
    ed.names();
    ed.client->requestVizData();
    EXPECT_EQ(ed.names(), std::vector<std::string>{"viz-data"});
    ASSERT_EQ(ed.viz.records.size(), 3u);
    EXPECT_EQ(ed.viz.lastTime, env->m_runningTime);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(ed.viz.records[size_t(i)].item, "modGRMeter");
        EXPECT_EQ(ed.viz.records[size_t(i)].value1, double(i));
        EXPECT_EQ(ed.viz.records[size_t(i)].slot, -1);
    }
    // Nothing new: the running time and the end mark, 12 bytes after the name.
    ed.client->requestVizData();
    const Bytes& last = ed.connector->received.back();
    EXPECT_EQ(last.size(), 4u + 8u + 12u);
    EXPECT_EQ(ed.viz.records.size(), 3u);
}

TEST_F(Collector, EachReplyTakesWhatEitherClientHasNotFetched) {
    Editor& a = openEditor();
    Editor& b = openEditor();
    FakeMeter meter(viz, coll, "modGRMeter");
    a.client->listenViz(-1, CString("modGRMeter"));
    block({&meter});
    block({&meter});
    a.client->requestVizData();
    block({&meter});
    b.client->requestVizData();
    EXPECT_EQ(a.viz.records.size(), 2u);
    ASSERT_EQ(b.viz.records.size(), 1u);
    EXPECT_EQ(b.viz.records[0].value1, 2.0);
}

TEST_F(Collector, QueueKeepsTheNewest1024AndDropsForeignGroups) {
    Editor& ed = openEditor();
    CAudioVizItem* item = viz->registerVizItem(CString("modSCMeter"));
    for (int i = 0; i < 1030; i++) {
        auto* m = new CAudioVizDataMeter();
        m->value1 = i;
        viz->deliverData(item, m);
    }
    auto* foreign = new CAudioVizDataMeter();
    foreign->group = 8;
    viz->deliverData(item, foreign);
    EXPECT_EQ(viz->queuedCount(CString("modSCMeter")), 1024);
    ed.client->requestVizData();
    ASSERT_EQ(ed.viz.records.size(), 1024u);
    EXPECT_EQ(ed.viz.records.front().value1, 6.0);
    EXPECT_EQ(ed.viz.records.back().value1, 1029.0);
}

TEST_F(Collector, ClearDropsQueuedRecords) {
    Editor& ed = openEditor();
    CAudioVizItem* item = viz->registerVizItem(CString("modSCMeter"));
    viz->deliverData(item, new CAudioVizDataMeter());
    viz->clearVizData();
    ed.client->requestVizData();
    EXPECT_TRUE(ed.viz.records.empty());
}

TEST_F(Collector, ListenersOfSlotsOutsideTheModelAreRejected) {
    Editor& ed = openEditor();
    ed.client->listenViz(48, CString("modGRMeter"));
    ed.client->listenViz(-2, CString("modGRMeter"));
    ed.client->listenViz(0x7FFFFFFF, CString("modGRMeter"));
    EXPECT_EQ(base->vizListenerCount(), 0);
    // With export off, names carry a count of 0.
    ed.client->requestExportSlotNames();
    EXPECT_EQ(ed.viz.nameMessages, 1);
    EXPECT_TRUE(ed.viz.names.empty());
}

// --- Export slots between instances ---------------------------------------------------------------

// One more plug-in instance in the same process, exporting through "plugin.modMain.export-slot".
struct Instance {
    CObject* node = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* coll = nullptr;
    CAudioVizCollector* viz = nullptr;
};

class Export : public Collector {
protected:
    void SetUp() override {
        CAudioVizSlotManager::destroyShared();
        Collector::SetUp();
        CObject* vx = nullptr;
        ASSERT_EQ(makeChild(audio, "core:object", "vx", {}, &vx), nullptr);
        ASSERT_EQ(message(makeChild(vx, "audio:param", "export-slot", numericDef("0", {}))), "");
        ASSERT_EQ(message(makeChild(vx, "audio:param", "instance-name", stringDef("Unnamed instance"))), "");
        CObject* io = nullptr;
        ASSERT_EQ(makeChild(vx, "core:object", "io-params", {}, &io), nullptr);
        ASSERT_EQ(message(makeChild(io, "audio:param", "group-names", stringDef("G"))), "");
        a = makeInstance("inst-a");
        b = makeInstance("inst-b");
    }
    void TearDown() override {
        Collector::TearDown();
        CAudioVizSlotManager::destroyShared();
    }
    Instance makeInstance(const char* name) {
        Instance i;
        EXPECT_EQ(makeChild(root, "core:object", name, {}, &i.node), nullptr);
        EXPECT_EQ(message(makeChild(i.node, "audio:audio-env", "env", {}, &i.env)), "");
        EXPECT_EQ(message(makeChild(i.node, "audio:param-collector", "param-collector", {{"env", "^env"}},
                                    &i.coll)),
                  "");
        CArray<CAudioParamRemapPair*, 4, true> pairs;
        pairs.append(new CAudioParamRemapPair{CString("plugin.modMain"), CString("audio.vx")});
        for (const char* n : {"plugin.modMain.export-slot", "plugin.modMain.instance-name",
                              "plugin.modMain.io-params.group-names"})
            EXPECT_TRUE(defineByRemap(i.coll->getParam(CString(n)), pairs, nullptr, {})) << n;
        EXPECT_EQ(message(makeChild(i.node, "audio:viz-collector", "viz-collector",
                                    {{"env", "^env"},
                                     {"param-collector", "^param-collector"},
                                     {"export-slot-param", "plugin.modMain.export-slot"}},
                                    &i.viz)),
                  "");
        return i;
    }
    void setSlot(Instance& i, int32_t group, double v) {
        CAudioParam* q = i.coll->getParam(CString("plugin.modMain.export-slot"));
        CAudioParamChange c;
        c.group = group;
        c.elementCount = 1;
        c.format = q->values().format();
        c.values = &v;
        q->setValues(c, nullptr, {});
    }
    void setText(Instance& i, const char* param, int32_t element, const char* text) {
        i.coll->getParam(CString(param))->setText(0, element, CString(text), this, nullptr, nullptr);
    }
    // Fetches what an instance's collector has for an editor of it, as "viz-data" would carry it.
    VizProcessorMock fetch(Instance& i) {
        VizProcessorMock out;
        CMemoryWriteBuffer buf;
        EXPECT_EQ(message(i.viz->encodeVizData(buf)), "");
        CByteBuffer bytes;
        buf.takeData(bytes, true);
        CMemoryReader r(bytes.data(), bytes.size());
        EXPECT_EQ(message(out.onVizData(r)), "");
        return out;
    }
    Instance a, b;
};

TEST_F(Export, InstanceNumbersAndSlotChoice) {
    EXPECT_EQ(viz->slotManager(), nullptr);
    EXPECT_EQ(a.viz->instanceNumber(), 1);
    EXPECT_EQ(b.viz->instanceNumber(), 2);
    struct Case {
        double value;
        int32_t slot;
    } cases[] = {{0.0, -1},
                 {1.0, 0},
                 {2.5, 2},
                 {48.0, 47},
                 {48.6, -1},
                 {-3.0, -1},
                 {std::numeric_limits<double>::quiet_NaN(), -1}};
    for (const Case& c : cases) {
        setSlot(a, 1, c.value);
        a.viz->processBlock();
        EXPECT_EQ(a.viz->exportSlotOfGroup(1), c.slot) << c.value;
        EXPECT_EQ(a.viz->isGroupBound(1), c.slot != -1) << c.value;
    }
}

TEST_F(Export, ATakenSlotLeavesTheGroupUnbound) {
    setSlot(a, 0, 5.0);
    a.viz->processBlock();
    setSlot(b, 0, 5.0);
    b.viz->processBlock();
    EXPECT_TRUE(a.viz->isGroupBound(0));
    EXPECT_FALSE(b.viz->isGroupBound(0));
    // Freed by the first, the slot still stays unbound for the second until its number changes.
    setSlot(a, 0, 0.0);
    a.viz->processBlock();
    b.viz->processBlock();
    EXPECT_FALSE(b.viz->isGroupBound(0));
    // The name is that of the last instance that published names.
    EXPECT_NE(str(a.viz->slotManager()->slotName(4)), "");
    EXPECT_EQ(a.viz->slotManager()->slotOwner(4), 2);
}

TEST_F(Export, RecordsTravelToAListeningInstanceAndExpire) {
    setText(a, "plugin.modMain.instance-name", 0, "Bass");
    setText(a, "plugin.modMain.io-params.group-names", 2, "Kick");
    setSlot(a, 2, 4.0);
    FakeMeter meterA(a.viz, a.coll, "modGRMeter", 2);
    block({&meterA}, a.viz, a.env);
    EXPECT_TRUE(a.viz->isGroupBound(2));
    EXPECT_EQ(str(a.viz->slotManager()->slotName(3)), "4: Bass (Kick)");
    EXPECT_EQ(meterA.delivered, 0);
    // An editor of instance b listens to the item in slot 3: a's meter switches on.
    b.viz->addSlotItemListener(3, CString("modGRMeter"));
    block({&meterA}, a.viz, a.env);
    EXPECT_EQ(meterA.item->exportListenerTotal, 1);
    EXPECT_EQ(meterA.delivered, 1);
    block({&meterA}, a.viz, a.env);
    VizProcessorMock seen = fetch(b);
    ASSERT_EQ(seen.records.size(), 2u);
    // Export records come newest first, with their slot and time 0.
    EXPECT_EQ(seen.records[0].value1, 1.0);
    EXPECT_EQ(seen.records[1].value1, 0.0);
    EXPECT_EQ(seen.records[0].slot, 3);
    EXPECT_EQ(seen.records[0].time, 0.0);
    // a's own queue kept them as local records.
    VizProcessorMock own = fetch(a);
    ASSERT_EQ(own.records.size(), 2u);
    EXPECT_EQ(own.records[0].slot, -1);
    // Read entries are gone for b; unread ones expire after 0.75 s of a's running time.
    EXPECT_TRUE(fetch(b).records.empty());
    block({&meterA}, a.viz, a.env);
    a.env->m_runningTime += 0.8;
    a.viz->processBlock();
    EXPECT_TRUE(fetch(b).records.empty());
    // The last listener leaving switches a's meter off.
    b.viz->removeSlotItemListener(3, CString("modGRMeter"));
    a.viz->processBlock();
    EXPECT_EQ(meterA.item->listenerCount, 0);
    EXPECT_EQ(meterA.enable(), 0.0);
}

TEST_F(Export, NamesReachEditorsOnTheFirstRequestAndOnChange) {
    // An interface base over instance a's collector, with its own connector and editor.
    TestBaseConnector* connA = nullptr;
    CAudioInterfaceBase* baseA = nullptr;
    ASSERT_EQ(message(makeChild(a.node, "test:base-connector", "base-connector", {}, &connA)), "");
    ASSERT_EQ(message(makeChild(a.node, "audio:interface-base", "interface-base",
                                {{"base-connector", "^base-connector"},
                                 {"param-collector", "^param-collector"},
                                 {"viz-collector", "^viz-collector"}},
                                &baseA)),
              "");
    MockWrapper wrapperA;
    wrapperA.env = a.env;
    baseA->attachWrapper(&wrapperA);
    Editor ed(root, "");
    ASSERT_EQ(ed.initError, "");
    ed.connector->base = nullptr;
    // Re-link the editor to instance a's connector.
    connector->clients.remove(ed.connector->clientIndex());
    ed.connector->base = connA;
    connA->clients.add(ed.connector);
    ed.names();
    ed.client->requestVizData();
    EXPECT_EQ(ed.names(), (std::vector<std::string>{"export-slot-names", "viz-data"}));
    EXPECT_TRUE(ed.viz.names.empty());
    setSlot(a, 0, 1.0);
    setText(a, "plugin.modMain.instance-name", 0, "Lead");
    EXPECT_EQ(ed.viz.names, (std::vector<std::pair<uint32_t, std::string>>{{0, "1: Lead (G)"}}));
    ed.client->requestExportSlotNames();
    EXPECT_EQ(ed.viz.names.size(), 1u);
    ed.close();
}

// The instance name and the group names changed on two threads at once: each change rebuilds the
// slot names from both, so neither may wait for the other's lock while holding its own.
TEST_F(Export, NameChangesOnTwoThreads) {
    setSlot(a, 0, 2.0);
    a.viz->processBlock();
    hangguard::Watchdog watchdog("the name changes on two threads ending (a deadlock)");
    std::thread other([&] {
        for (int i = 0; i < 2000; i++)
            setText(a, "plugin.modMain.io-params.group-names", 0, i % 2 ? "Odd" : "Even");
    });
    for (int i = 0; i < 2000; i++)
        setText(a, "plugin.modMain.instance-name", 0, i % 2 ? "One" : "Two");
    other.join();
    watchdog.disarm();
    // A rebuild that could not take a lock is done by the next encoding.
    fetch(a);
    EXPECT_EQ(str(a.viz->slotManager()->slotName(1)), "2: One (Odd)");
}

// --- The writer's audio thread and locks other threads hold ----------------------------------------

// Runs `call` on a thread marked as one that processes audio.
void onAudioThread(const std::function<void()>& call) {
    std::thread audio([&] {
        CBlockAllocator::setRealtimeThread(true);
        call();
        CBlockAllocator::setRealtimeThread(false);
    });
    audio.join();
}

// Another thread takes a lock and keeps it until `call`, on an audio thread, has returned; true when
// the call returned while the lock was still held. A call that waited for the lock would never
// return: the hang guard's watchdog ends the test then.
bool returnsWhileHeld(const std::function<void()>& take, const std::function<void()>& give,
                      const std::function<void()>& call) {
    hangguard::Watchdog watchdog("an audio-thread call while another thread holds a lock");
    std::mutex m;
    std::condition_variable cv;
    bool held = false, returned = false;
    std::atomic<bool> given{false};
    std::thread holder([&] {
        take();
        {
            std::lock_guard<std::mutex> guard(m);
            held = true;
        }
        cv.notify_all();
        {
            std::unique_lock<std::mutex> wait(m);
            cv.wait(wait, [&] { return returned; });
        }
        given = true;
        give();
    });
    {
        std::unique_lock<std::mutex> wait(m);
        cv.wait(wait, [&] { return held; });
    }
    bool beforeGiven = false;
    onAudioThread([&] {
        call();
        beforeGiven = !given.load();
    });
    {
        std::lock_guard<std::mutex> guard(m);
        returned = true;
    }
    cv.notify_all();
    holder.join();
    return beforeGiven;
}

bool returnsWhileHeld(CLock& lock, const std::function<void()>& call) {
    return returnsWhileHeld([&] { lock.enter(); }, [&] { lock.leave(); }, call);
}

bool returnsWhileHeld(platform::Lock& lock, const std::function<void()>& call) {
    return returnsWhileHeld([&] { lock.lock(); }, [&] { lock.unlock(); }, call);
}

// Instance a exports group 0; editors of instance b listen to its slots. Each lock the writer's
// audio thread shares with other threads is held by another thread while a block or a delivery
// runs there: the call returns without waiting, and the work it left is done by a later call once
// the lock is free.
class ExportBusyLocksThreads : public Export {
protected:
    void SetUp() override {
        CBlockAllocator::keepRealtimeReserve(uint64_t(16) << 20, uint64_t(1) << 20);
        Export::SetUp();
    }
    // One processing call of a, as the wrapper makes it: the collector's step, then the
    // parameter changes go to the audio side.
    void processA() {
        a.viz->processBlock();
        a.coll->dispatchChanges(a.env->m_runningTime);
    }
    void audioBlock() {
        onAudioThread([&] { processA(); });
    }
    bool blockWhileHeld(CLock& lock) {
        return returnsWhileHeld(lock, [&] { processA(); });
    }
    CAudioVizSlot* slot(int32_t index) { return a.viz->slotManager()->slot(index); }
    // The meter's flag, with what a's audio thread switched taken into the parameter first (as a
    // host or editor thread of a would).
    double enable(FakeMeter& meter) {
        a.coll->flushAudioThreadChanges();
        return meter.enable();
    }
    // The values of a's meter records published in a slot, oldest first.
    std::vector<double> published(int32_t index, const char* item) {
        std::vector<double> out;
        CAudioVizSlot* s = slot(index);
        CLockGuard guard(s->dataLock);
        auto* q = s->dataMap ? s->dataMap->find(CString(item)) : nullptr;
        for (CVizDataSlot* e = q ? q->value.oldest : nullptr; e; e = e->next)
            out.push_back(static_cast<CAudioVizDataMeter*>(e->record)->value1);
        return out;
    }
    void deliver(CAudioVizItem* item, double value) {
        auto* m = new CAudioVizDataMeter();
        m->value1 = value;
        a.viz->deliverData(item, m);
    }
};

TEST_F(ExportBusyLocksThreads, SlotChangesWaitForTheParameterAndBothSlots) {
    FakeMeter meter(a.viz, a.coll, "modGRMeter", 0);
    a.viz->defineEnableParams(); // as the start of processing of an instance that exports
    CAudioParam* slotParam = a.coll->getParam(CString("plugin.modMain.export-slot"));
    setSlot(a, 0, 3.0);
    EXPECT_TRUE(returnsWhileHeld(slotParam->lock(), [&] { processA(); }));
    EXPECT_FALSE(a.viz->isGroupBound(0));
    audioBlock();
    EXPECT_EQ(a.viz->exportSlotOfGroup(0), 2);
    ASSERT_TRUE(a.viz->isGroupBound(0));
    b.viz->addSlotItemListener(2, CString("modGRMeter"));
    audioBlock();
    EXPECT_EQ(meter.item->exportListeners[0], 1);

    // Slot 3 to slot 5 while another thread holds slot 3: the group stays as it was.
    b.viz->addSlotItemListener(4, CString("modGRMeter"));
    setSlot(a, 0, 5.0);
    EXPECT_TRUE(blockWhileHeld(slot(2)->dataLock));
    EXPECT_EQ(a.viz->exportSlotOfGroup(0), 2);
    EXPECT_EQ(slot(2)->writer, a.viz->instanceNumber());
    EXPECT_EQ(meter.item->exportListeners[0], 1);
    // Slot 3 is given back with its listener, slot 5 is held: the claim is left for later.
    EXPECT_TRUE(blockWhileHeld(slot(4)->dataLock));
    EXPECT_TRUE(slot(2)->free);
    EXPECT_FALSE(a.viz->isGroupBound(0));
    EXPECT_EQ(meter.item->exportListeners[0], 0);
    EXPECT_EQ(enable(meter), 0.0);
    EXPECT_TRUE(slot(4)->free);
    // The number has not changed since, yet the next block claims slot 5 and takes its listener.
    audioBlock();
    EXPECT_TRUE(a.viz->isGroupBound(0));
    EXPECT_EQ(slot(4)->writer, a.viz->instanceNumber());
    EXPECT_EQ(meter.item->exportListeners[0], 1);
    EXPECT_EQ(meter.item->exportListenerTotal, 1);
    EXPECT_EQ(enable(meter), 1.0);
}

TEST_F(ExportBusyLocksThreads,
       ListenerDeltasWaitForTheListenLockAndTheItemsAndLeaveTheEnableParameterToTheHost) {
    FakeMeter meter(a.viz, a.coll, "modGRMeter", 0);
    setSlot(a, 0, 3.0);
    audioBlock();
    ASSERT_TRUE(a.viz->isGroupBound(0));

    // The slot's listen lock: the delta stays in the slot.
    b.viz->addSlotItemListener(2, CString("modGRMeter"));
    EXPECT_TRUE(blockWhileHeld(slot(2)->listenLock));
    EXPECT_EQ(meter.item->exportListenerTotal, 0);
    // The delta is applied; the enable parameter is still to be defined (no editor of a listens).
    // The audio thread neither defines it nor takes its lock: the flag waits for a host call to
    // define it (the wrapper's, when the collector asks) and for the definition to reach the
    // audio side.
    CAudioParam* enableParam = a.coll->getParam(CString("modGRMeter-enable"));
    EXPECT_TRUE(returnsWhileHeld(enableParam->lock(), [&] { processA(); }));
    EXPECT_EQ(meter.item->exportListeners[0], 1);
    EXPECT_FALSE(enableParam->info().m_defined);
    EXPECT_TRUE(a.viz->wantsEnableParams());
    audioBlock(); // nothing holds the lock now: still not defined there
    EXPECT_FALSE(enableParam->info().m_defined);
    EXPECT_EQ(enable(meter), 0.0);
    a.viz->defineEnableParams();
    EXPECT_FALSE(a.viz->wantsEnableParams());
    EXPECT_TRUE(enableParam->info().m_defined);
    audioBlock(); // the definition is dispatched
    audioBlock(); // the waiting flag is set
    EXPECT_EQ(enable(meter), 1.0);

    // The items' lock, for a name a has no item of yet: its deltas are carried to a later block.
    b.viz->addSlotItemListener(2, CString("modLimiterMeter"));
    b.viz->addSlotItemListener(2, CString("modLimiterMeter"));
    EXPECT_TRUE(blockWhileHeld(a.viz->itemLock()));
    // Still carried when the group moves to slot 4: they are dropped with the slot (never
    // applied, nothing to take back), and slot 3 keeps its counts for its next writer.
    b.viz->removeSlotItemListener(2, CString("modLimiterMeter"));
    setSlot(a, 0, 4.0);
    EXPECT_TRUE(blockWhileHeld(a.viz->itemLock()));
    EXPECT_EQ(a.viz->exportSlotOfGroup(0), 3);
    EXPECT_EQ(meter.item->listenerCount, 0);
    CAudioVizItem* limiter = a.viz->registerVizItem(CString("modLimiterMeter"));
    audioBlock();
    EXPECT_EQ(limiter->listenerCount, 0);
    EXPECT_EQ(enable(meter), 0.0);
    // Back on slot 3: its two listeners, less the one that left meanwhile.
    setSlot(a, 0, 3.0);
    audioBlock();
    EXPECT_EQ(limiter->exportListeners[0], 1);
    EXPECT_EQ(limiter->listenerCount, 1);
    EXPECT_EQ(meter.item->exportListeners[0], 1);
    EXPECT_EQ(enable(meter), 1.0);
}

TEST_F(ExportBusyLocksThreads, ABusySlotDropsTheRecordAndPurgesLater) {
    FakeMeter meter(a.viz, a.coll, "modGRMeter", 0);
    setSlot(a, 0, 3.0);
    b.viz->addSlotItemListener(2, CString("modGRMeter"));
    audioBlock();
    ASSERT_EQ(meter.item->exportListeners[0], 1);

    EXPECT_TRUE(returnsWhileHeld(slot(2)->dataLock, [&] { deliver(meter.item, 1.0); }));
    onAudioThread([&] { deliver(meter.item, 2.0); });
    EXPECT_EQ(published(2, "modGRMeter"), std::vector<double>{2.0});
    // Records the slot did not take still reach a's own editors.
    EXPECT_EQ(a.viz->queuedCount(CString("modGRMeter")), 2);

    a.env->m_runningTime += 0.8;
    EXPECT_TRUE(blockWhileHeld(slot(2)->dataLock));
    EXPECT_EQ(published(2, "modGRMeter"), std::vector<double>{2.0});
    audioBlock();
    EXPECT_TRUE(published(2, "modGRMeter").empty());
}

// An editor that opens shows several meters at once. Switching a meter on builds its parts in that
// processing call, so on the audio thread the collector switches on one a block, each at the next;
// switching off (which builds nothing) takes them all at once.
TEST_F(ExportBusyLocksThreads, MetersSwitchOnOneABlockOnTheAudioThreadAndOffTogether) {
    FakeMeter in(a.viz, a.coll, "modMeterIn"), out(a.viz, a.coll, "modMeterOut"),
        gr(a.viz, a.coll, "modGRMeter");
    FakeMeter* meters[] = {&in, &out, &gr};
    const auto switchedOn = [&] {
        int n = 0;
        for (FakeMeter* m : meters)
            n += enable(*m) > 0.5 ? 1 : 0;
        return n;
    };
    for (FakeMeter* m : meters)
        a.viz->addListener(m->item);
    std::vector<int> perBlock;
    for (int b = 0; b < 6; b++) {
        audioBlock();
        perBlock.push_back(switchedOn());
    }
    // The first block sends the flags' definitions to the audio side; from the next, one a block.
    EXPECT_EQ(perBlock, (std::vector<int>{0, 1, 2, 3, 3, 3}));
    for (FakeMeter* m : meters)
        a.viz->removeListener(m->item);
    audioBlock();
    EXPECT_EQ(switchedOn(), 0);
    // Off the audio thread (a host that processes on a thread of its own) nothing waits.
    for (FakeMeter* m : meters)
        a.viz->addListener(m->item);
    processA();
    EXPECT_EQ(switchedOn(), 3);
}

// Where the wrapper builds and links ahead (processBlock(true)), a meter switched on from the audio
// thread is named for the build of its parts, then for its re-wiring, each taken at the end of a
// block that ran from the plan, and its flag goes with the block after the re-wiring: one meter is
// named at a time, every meter waiting is built before any is linked, and no block both takes a
// name and switches a flag on (the re-wiring is the last block's). A name waits for a block that
// ran from the plan, kAheadWaitBlocks blocks at most. Off is not held back; a meter switched off
// while it waits, or after its re-wiring and before its flag, is named afresh the next time.
TEST_F(ExportBusyLocksThreads, WithBuildsAheadAMeterIsBuiltThenLinkedAtTheEndOfPlannedBlocks) {
    FakeMeter in(a.viz, a.coll, "modMeterIn"), out(a.viz, a.coll, "modMeterOut"),
        gr(a.viz, a.coll, "modGRMeter");
    FakeMeter* meters[] = {&in, &out, &gr};
    struct Block {
        char step; // what the block's end took: 'b' a build, 'l' a re-wiring, '-' nothing
        int meter; // of which meter (-1: none)
        int on;    // how many are switched on after it
        bool operator==(const Block& o) const { return step == o.step && meter == o.meter && on == o.on; }
    };
    const auto indexOf = [&](const void* p) {
        for (int i = 0; i < 3; i++)
            if (p && p == a.coll->getParam(CString((meters[i]->name + "-enable").c_str()))) return i;
        return -1;
    };
    const auto runBlock = [&](bool planned) {
        Block b{'-', -1, 0};
        onAudioThread([&] {
            a.viz->processBlock(true);
            a.coll->dispatchChanges(a.env->m_runningTime);
            CAudioParamChange change;
            if (const void* p = a.viz->takeBuildAhead(planned)) {
                b = Block{'b', indexOf(p), 0};
            } else if (const void* q = a.viz->takeLinkAhead(planned, change)) {
                b = Block{'l', indexOf(q), 0};
                EXPECT_EQ(change.elementCount, 1);
                EXPECT_EQ(change.values[0], 1.0) << "the flag's change";
            }
            EXPECT_EQ(a.viz->takeBuildAhead(planned), nullptr) << "taken once";
            EXPECT_EQ(a.viz->takeLinkAhead(planned, change), nullptr) << "taken once";
        });
        for (FakeMeter* m : meters)
            b.on += enable(*m) > 0.5 ? 1 : 0;
        return b;
    };
    const auto run = [&](std::initializer_list<bool> planned) {
        std::vector<Block> seen;
        for (bool p : planned)
            seen.push_back(runBlock(p));
        return seen;
    };
    using Seen = std::vector<Block>;
    for (FakeMeter* m : meters)
        a.viz->addListener(m->item);
    // The first block sends the flags' definitions to the audio side; a block that walked the
    // graph (false) takes no name.
    const Seen opened{{'-', -1, 0}, {'b', 0, 0}, {'-', -1, 0}, {'b', 1, 0}, {'b', 2, 0},
                      {'l', 2, 0},  {'l', 1, 1}, {'l', 0, 2},  {'-', -1, 3}};
    EXPECT_EQ(run({true, true, false, true, true, true, true, true, true}), opened);
    for (FakeMeter* m : meters)
        a.viz->removeListener(m->item);
    EXPECT_EQ(run({true}), (Seen{{'-', -1, 0}}));

    // Named again (the parts may have gone with a rebuilt chain); a name that finds no planned
    // block is taken after kAheadWaitBlocks blocks.
    a.viz->addListener(in.item);
    std::vector<Block> waited;
    for (int i = 0; i < CAudioVizCollector::kAheadWaitBlocks; i++)
        waited.push_back(runBlock(false));
    EXPECT_EQ(waited, Seen(size_t(CAudioVizCollector::kAheadWaitBlocks), Block{'-', -1, 0}));
    EXPECT_EQ(run({false, true, true}), (Seen{{'b', 0, 0}, {'l', 0, 0}, {'-', -1, 1}}));

    // Off while it waits for its re-wiring, and off after it and before its flag: the flag stays
    // off, and the next switch-on starts from the build again.
    a.viz->addListener(out.item);
    EXPECT_EQ(run({true}), (Seen{{'b', 1, 1}}));
    a.viz->removeListener(out.item);
    EXPECT_EQ(run({true}), (Seen{{'-', -1, 1}}));
    a.viz->addListener(out.item);
    EXPECT_EQ(run({true, true}), (Seen{{'b', 1, 1}, {'l', 1, 1}}));
    a.viz->removeListener(out.item);
    EXPECT_EQ(run({true, true}), (Seen{{'-', -1, 1}, {'-', -1, 1}}));
    EXPECT_EQ(enable(out), 0.0);
    a.viz->addListener(out.item);
    EXPECT_EQ(run({true, true, true}), (Seen{{'b', 1, 1}, {'l', 1, 1}, {'-', -1, 2}}));
}

} // namespace
} // namespace mqdtest
