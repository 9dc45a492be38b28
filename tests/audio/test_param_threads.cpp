// Two threads on one collector, as in a running plug-in: the editor thread changes parameters
// and commits batches while the audio thread dispatches block by block, consumes its listener
// queue and makes immediate changes of its own. Meant to run clean under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Audio/Env/CAudioEnv.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamRegistryLink.h"
#include "Core/CBlockAllocator.h"
#include "Core/Sanitizers.h"
#include "ParamTreeFixture.h"
#include "../HangGuard.h"

using namespace mqd;
using namespace mqdtest;

namespace {

// A registry that, once armed, holds the thread offering it a new parameter (with the
// collector's lock taken) until the test lets it go.
struct HoldingRegistry : CObject, CAudioParamRegistryLink {
    using CObject::operator new;
    using CObject::operator delete;
    CString regName = "holding";
    std::atomic<bool> armed{false}, holding{false}, release{false};
    const CString& registryName() const override { return regName; }
    int32_t hierarchyPrefixLength() const override { return 0; }
    bool isEnumerated() const override { return false; }
    bool claimParam(CAudioParam*) override {
        if (!armed.load()) return false;
        holding.store(true);
        while (!release.load())
            std::this_thread::yield();
        return false;
    }
    void applyStartupPreset() override {}
    void onParamChanged(CAudioParam*, const CAudioParamChange&, const CAudioParamChangeContext&) override {}
};

CObject* createHoldingRegistry(CObjectClassRecord* record) {
    auto* o = new HoldingRegistry();
    o->setClassRecord(record);
    return o;
}

class ParamThreads : public ParamTree {
protected:
    void SetUp() override {
#if MQD_TSAN
        // ThreadSanitizer cannot follow the allocator's lock-free pools (their double-word
        // exchange); with plain heap blocks it checks this code rather than the pools.
        CBlockAllocator::setPooling(false);
#endif
        ParamTree::SetUp();
        ASSERT_EQ(message(makeChild(root, "audio:audio-env", "env", {}, &env)), "");
        ASSERT_EQ(message(makeChild(root, "audio:param-collector", "collector", {{"env", "env"}}, &coll)),
                  "");
        CAudioParamDef* def = nullptr;
        ASSERT_EQ(message(makeChild(audio, "audio:param", "p",
                                    {{"element-size", "1"},
                                     {"converter", "audio.paramcvt.real"},
                                     {"min-values", "0"},
                                     {"max-values", "1000000"},
                                     {"def-values", "0,0,0,0"}},
                                    &def)),
                  "");
        for (int i = 0; i < kParams; i++) {
            params[i] = coll->getParam(CString::fromInt(i));
            params[i]->setInfo(def->info(), nullptr, {});
        }
        coll->dispatchChanges(0.0);
    }

    static void set(CAudioParam* p, int32_t group, int32_t start, double value,
                    const CAudioParamChangeContext& ctx) {
        CAudioParamChange c;
        c.group = group;
        c.startElement = start;
        c.elementCount = 1;
        c.format = p->info().m_format;
        c.values = &value;
        p->setValues(c, nullptr, ctx);
    }

    static constexpr int kParams = 4;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* coll = nullptr;
    CAudioParam* params[kParams] = {};
};

} // namespace

TEST_F(ParamThreads, EditorCommitsWhileAudioDispatches) {
    constexpr int kRounds = 1500;
    CAudioParamChangeQueue listenerQueue;
    uint8_t changed = 0;
    for (CAudioParam* p : params)
        p->addListener(&listenerQueue, nullptr, &changed, -1, -1);
    std::atomic<bool> done{false};
    std::atomic<int64_t> received{0};

    std::thread audio([&] {
        // Marked as a thread that processes audio: the queues it gives back keep their changes
        // for the editor's thread to drop.
        CBlockAllocator::setRealtimeThread(true);
        double time = 0.0;
        int block = 0;
        while (!done.load(std::memory_order_acquire)) {
            coll->dispatchChanges(time);
            // The process consumes its queue.
            while (CAudioQueuedParamChange* q = listenerQueue.takeFirst()) {
                received.fetch_add(1, std::memory_order_relaxed);
                q->release();
            }
            // Host-driven values on the audio thread: element 3 of every parameter, group 1.
            CAudioParamChangeContext now;
            now.immediate = 1;
            now.time = time;
            set(params[block % kParams], 1, 3, double(block), now);
            time += 64.0 / 48000.0;
            block++;
            if ((block & 7) == 0) std::this_thread::yield();
        }
        CBlockAllocator::setRealtimeThread(false);
    });

    for (int round = 0; round < kRounds; round++) {
        if (round % 100 == 50) {
            platform::LockGuard guard(env->m_lock);
            env->m_processing = env->m_processing ? 0 : 1;
        }
        auto* batch = new CAudioParamChangeQueue();
        CAudioParamChangeContext ctx;
        ctx.batch = batch;
        for (int i = 0; i < kParams; i++)
            set(params[i], 0, (round + i) % 3, double(round * 10 + i), ctx);
        coll->commitChanges(batch);
        if (batch) {
            batch->release();
            delete batch;
        }
        set(params[round % kParams], 0, 1, double(round), CAudioParamChangeContext{});
    }
    done.store(true, std::memory_order_release);
    audio.join();

    // Quiet: one more change so that the last dispatch folds everything that is due.
    set(params[0], 2, 0, 1.0, CAudioParamChangeContext{});
    coll->dispatchChanges(100.0);
    set(params[0], 2, 0, 2.0, CAudioParamChangeContext{});
    coll->dispatchChanges(101.0);
    for (CAudioParam* p : params)
        for (int e = 0; e < 3; e++)
            EXPECT_EQ(p->audioValues().value(0, e), p->values().value(0, e)) << e;
    EXPECT_GT(received.load(), 0);
    listenerQueue.release();
}

// The audio thread binding a part's parameters finds those that exist without the collector's
// lock, which another thread holds while it makes a parameter (here the editor binding a name
// for the first time, held inside the registries' offer). Were the lookup to take the lock, the
// two threads would wait on each other and the watchdog would end the test.
TEST_F(ParamThreads, AnExistingParameterIsFoundWhileAnotherThreadMakesOne) {
    if (!CObject::findCreator("test:holding-registry"))
        ASSERT_EQ(CObject::registerCreator("test:holding-registry", createHoldingRegistry, nullptr), nullptr);
    HoldingRegistry* registry = nullptr;
    ASSERT_EQ(message(makeChild(root, "test:holding-registry", "holding", {}, &registry)), "");
    coll->addRegistry(registry);
    coll->assignRegistries();
    coll->addRemap("remapped.name", "0");
    registry->armed.store(true);
    hangguard::Watchdog watchdog("a lookup of an existing parameter beside a thread making one");
    std::thread editor([&] { coll->getParam("first.seen.on.the.editor"); });
    ASSERT_TRUE(hangguard::waitUntil("the editor thread holding the collector's lock",
                                     [&] { return registry->holding.load(); }));
    EXPECT_EQ(coll->getParam("1"), params[1]);
    EXPECT_EQ(coll->findSharedParam("2", 1, true), params[2]);
    EXPECT_EQ(coll->findSharedParam(CString("3"), true), params[3]);
    EXPECT_EQ(coll->findSharedParam("remapped.name", 13, false), params[0]);
    EXPECT_EQ(coll->getParamRemapped("remapped.name"), params[0]);
    registry->release.store(true);
    editor.join();
    watchdog.disarm();
    coll->removeRegistry(registry);
    EXPECT_NE(coll->getParam("first.seen.on.the.editor"), nullptr);
}
