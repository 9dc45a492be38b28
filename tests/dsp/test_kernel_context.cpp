// The kernel context: buffer pool (take, release, reference counts, exhaustion), handles with
// offsets, issuing calls, notifications, record reuse and the workspace registry.

#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "fft/FftEngine.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRAKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dsp/ContextTestSupport.h"

using contexttest::CountingWorkspace;

namespace {

// The context is too large for a test's stack; each test gets a fresh one.
class ContextTest : public testing::Test {
protected:
    void SetUp() override { ctx = CZOFRAContext::create(); }
    void TearDown() override { CZOFRAContext::destroy(ctx); }
    double* samples(ZOFRABufferHandle h) { return ctx->bufferSamples(h); }
    CZOFRAContext* ctx = nullptr;
};

class LogCapture : public mqd::CDebugLogHook {
public:
    LogCapture() { mqd::setDebugLogHook(this); }
    ~LogCapture() override { mqd::setDebugLogHook(nullptr); }
    void onLogText(const mqd::CString& text) override { lines.emplace_back(text.narrowText()); }
    std::vector<std::string> lines;
};

TEST_F(ContextTest, SlotsAreTakenInOrderAndReusedLastInFirstOut) {
    EXPECT_EQ(ctx->freeSlotCount(), ZOFRA_SLOT_COUNT);
    ZOFRABufferHandle a = ctx->takeBuffer(64), b = ctx->takeBuffer(64), c = ctx->takeBuffer(64);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(ctx->slot(1).refCount, 1);
    ctx->releaseBuffer(b);
    ctx->releaseBuffer(a);
    EXPECT_EQ(ctx->takeBuffer(8), a);
    EXPECT_EQ(ctx->takeBuffer(8), b);
    EXPECT_EQ(ctx->takeBuffer(8), 3);
    EXPECT_EQ(ctx->freeSlotCount(), ZOFRA_SLOT_COUNT - 4);
    EXPECT_FALSE(ctx->hasFailed());
}

TEST_F(ContextTest, ReferenceCountsKeepASharedSlot) {
    ZOFRABufferHandle h = ctx->takeBuffer(16);
    ctx->addBufferRef(h);
    EXPECT_EQ(ctx->slot(h).refCount, 2);
    ctx->releaseBuffer(h);
    EXPECT_EQ(ctx->slot(h).refCount, 1);
    EXPECT_NE(ctx->firstFreeSlot(), h);
    ctx->releaseBuffer(h);
    EXPECT_EQ(ctx->firstFreeSlot(), h);
    // A further release of the now free slot is refused instead of corrupting the free list.
    ctx->releaseBuffer(h);
    EXPECT_TRUE(ctx->hasFailed());
    EXPECT_EQ(ctx->freeSlotCount(), ZOFRA_SLOT_COUNT);
}

TEST_F(ContextTest, GrowingReplacesDataShrinkingKeepsIt) {
    ZOFRABufferHandle h = ctx->takeBuffer(80);
    unsigned char* data = ctx->slot(h).data;
    std::memset(data, 0x5A, 80);
    ctx->releaseBuffer(h);
    ZOFRABufferHandle again = ctx->takeBuffer(40);
    EXPECT_EQ(again, h);
    EXPECT_EQ(ctx->slot(h).data, data);
    EXPECT_EQ(ctx->slot(h).capacity, 128);
    EXPECT_EQ(data[79], 0x5A);
    ctx->releaseBuffer(again);
    ctx->takeBuffer(800);
    EXPECT_EQ(ctx->slot(h).capacity, 1024);
    // A slot that has to grow grows to the power of two at or above the size asked for, not to
    // the largest size seen so far: small records stay small beside large blocks, and as sizes
    // only double, slots handed out in any order stop needing new memory after a few growths.
    ZOFRABufferHandle other = ctx->takeBuffer(120);
    EXPECT_EQ(ctx->slot(other).capacity, 128);
    ctx->releaseBuffer(other);
    EXPECT_EQ(ctx->takeBuffer(100), other);
    EXPECT_EQ(ctx->slot(other).capacity, 128);
    EXPECT_EQ(ctx->slot(ctx->takeBuffer(0)).capacity, 8);
}

// Every buffer and record starts on a 32-byte boundary, whatever its size and however often its
// slot grows (the allocator's blocks follow each other 16 bytes apart in alignment), and holds all
// of its capacity: the AVX forms' loads of four doubles never cross a cache line. Written whole
// and released, the data goes back whole (the sanitizers of the test build see any overrun).
TEST_F(ContextTest, BuffersAndRecordsStartOn32ByteBoundaries) {
    std::vector<ZOFRABufferHandle> held;
    for (int round = 0; round < 2; ++round)
        for (int32_t bytes : {0, 8, 40, 80, 512, 528, 4096, 4112, 40000}) {
            for (int k = 0; k < 5; ++k) {
                const ZOFRABufferHandle h = k % 2 ? ctx->takeRecord(bytes) : ctx->takeBuffer(bytes);
                const ZOFRABufferSlot& s = ctx->slot(h);
                ASSERT_NE(s.data, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(s.data) % 32, 0u) << bytes << " bytes, " << k;
                std::memset(s.data, 0xA5, size_t(s.capacity));
                held.push_back(h);
            }
            // Half of them back, so that the next sizes grow slots that had data.
            for (size_t i = 0; i < held.size(); i += 2)
                ctx->releaseBuffer(held[i]);
            std::vector<ZOFRABufferHandle> kept;
            for (size_t i = 1; i < held.size(); i += 2)
                kept.push_back(held[i]);
            held = kept;
        }
    for (ZOFRABufferHandle h : held)
        ctx->releaseBuffer(h);
}

// On a real-time thread a buffer of 512 frames (4096 bytes) takes its own size from the reserve,
// as the allocator gives a power of two, not the next quarter step's 5120 that the room to move it
// onto a 32-byte boundary would need; a smaller one takes that room within the pools.
TEST_F(ContextTest, ABufferOfAPowerOfTwoBytesTakesItsOwnSizeFromTheReserve) {
    mqd::CBlockAllocator::keepRealtimeReserve(uint64_t(32) << 20, uint64_t(1) << 20);
    mqd::CBlockAllocator::setRealtimeThread(true);
    // The first buffer also brings the context's own records their blocks: the second is measured.
    const ZOFRABufferHandle first = ctx->takeBuffer(4096);
    const uint64_t left = mqd::CBlockAllocator::realtimeReserveLeft();
    const ZOFRABufferHandle h = ctx->takeBuffer(4096);
    const uint64_t cut = left - mqd::CBlockAllocator::realtimeReserveLeft();
    const ZOFRABufferHandle small = ctx->takeBuffer(512);
    const uintptr_t smallAt = reinterpret_cast<uintptr_t>(ctx->slot(small).data);
    mqd::CBlockAllocator::setRealtimeThread(false);
    EXPECT_EQ(cut, 4096u + 16u);
    EXPECT_EQ(ctx->slot(h).capacity, 4096);
    EXPECT_EQ(smallAt % 32, 0u);
    std::memset(ctx->slot(h).data, 0x5A, 4096);
    ctx->releaseBuffer(first);
    ctx->releaseBuffer(h);
    ctx->releaseBuffer(small);
}

// Renewing a held buffer is releasing it and taking one of the new size: on two contexts brought
// to the same state, one renews and the other releases and takes, and the two must agree on the
// handle, the pool, the slots' records, the failure flag and the log.
TEST(ContextRenew, RenewingIsReleasingAndTakingABuffer) {
    // Brings a fresh context to a state and returns the handle to renew.
    using Setup = ZOFRABufferHandle (*)(CZOFRAContext*);
    struct Case {
        const char* name;
        Setup setup;
        int32_t bytes;
    };
    static unsigned char flags[2];
    const Case cases[] = {
        {"only holder",
         [](CZOFRAContext* c) {
             c->takeBuffer(64);
             return c->takeBuffer(64);
         },
         64},
        {"only holder, smaller", [](CZOFRAContext* c) { return c->takeBuffer(64); }, 8},
        {"only holder, beyond the largest size",
         [](CZOFRAContext* c) {
             const ZOFRABufferHandle h = c->takeBuffer(64);
             c->releaseBuffer(c->takeBuffer(32));
             return h;
         },
         512},
        {"slot too small after a larger one was taken",
         [](CZOFRAContext* c) {
             c->releaseBuffer(c->takeBuffer(1024));
             c->takeBuffer(8);
             return c->takeBuffer(16);
         },
         512},
        {"shared with another holder",
         [](CZOFRAContext* c) {
             const ZOFRABufferHandle h = c->takeBuffer(64);
             c->addBufferRef(h);
             return h;
         },
         64},
        {"no buffer", [](CZOFRAContext*) { return ZOFRA_NO_BUFFER; }, 64},
        {"handle with an offset", [](CZOFRAContext* c) { return ZOFRAHandleAdvance(c->takeBuffer(64), 3); },
         64},
        {"armed notice",
         [](CZOFRAContext* c) {
             const ZOFRABufferHandle h = c->takeBuffer(64);
             c->armNotify(h, &flags[0], &flags[1]);
             return h;
         },
         64},
        {"released handle",
         [](CZOFRAContext* c) {
             const ZOFRABufferHandle h = c->takeBuffer(64);
             c->releaseBuffer(h);
             return h;
         },
         64},
        {"spare of an exhausted pool",
         [](CZOFRAContext* c) {
             for (int i = 0; i < ZOFRA_SLOT_COUNT; ++i)
                 c->takeBuffer(64);
             return c->takeBuffer(64);
         },
         64},
    };
    struct Outcome {
        ZOFRABufferHandle handle;
        int32_t firstFree, freeCount, refCount, capacity, state, oldRefCount;
        bool sameData, failed, noticeFired;
        size_t logLines;
    };
    auto run = [&](const Case& k, bool renew) {
        CZOFRAContext* c = CZOFRAContext::create();
        LogCapture log;
        flags[0] = flags[1] = 0;
        const ZOFRABufferHandle old = k.setup(c);
        const int32_t oldSlot = ZOFRAHandleSlot(old);
        const bool hasOld = oldSlot < ZOFRA_SLOT_COUNT;
        const unsigned char* oldData = hasOld ? c->slot(oldSlot).data : nullptr;
        c->clearFailure();
        log.lines.clear();
        ZOFRABufferHandle h;
        if (renew) {
            h = c->renewBuffer(old, k.bytes);
        } else {
            if (old != ZOFRA_NO_BUFFER) c->releaseBuffer(old);
            h = c->takeBuffer(k.bytes);
        }
        const int32_t slot = ZOFRAHandleSlot(h);
        Outcome o{h,
                  c->firstFreeSlot(),
                  c->freeSlotCount(),
                  c->slot(slot).refCount,
                  c->slot(slot).capacity,
                  c->slot(slot).state,
                  hasOld ? c->slot(oldSlot).refCount : 0,
                  oldData != nullptr && c->slot(slot).data == oldData,
                  c->hasFailed(),
                  false,
                  log.lines.size()};
        // A notice armed by the old holder never reaches its flags through the new buffer.
        if (slot != ZOFRA_SPARE_SLOT) {
            const ZOFRABufferHandle in = c->takeBuffer(8);
            c->issueCall(&zofra::copy, 1, h, in);
            o.noticeFired = flags[0] != 0 || flags[1] != 0;
        }
        CZOFRAContext::destroy(c);
        return o;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Outcome a = run(k, true), b = run(k, false);
        EXPECT_EQ(a.handle, b.handle);
        EXPECT_EQ(a.firstFree, b.firstFree);
        EXPECT_EQ(a.freeCount, b.freeCount);
        EXPECT_EQ(a.refCount, b.refCount);
        EXPECT_EQ(a.capacity, b.capacity);
        EXPECT_EQ(a.state, b.state);
        EXPECT_EQ(a.oldRefCount, b.oldRefCount);
        EXPECT_EQ(a.sameData, b.sameData);
        EXPECT_EQ(a.failed, b.failed);
        EXPECT_EQ(a.noticeFired, b.noticeFired);
        EXPECT_FALSE(a.noticeFired);
        EXPECT_EQ(a.logLines, b.logLines);
    }
    // The steady case keeps the slot and its data: nothing is handed back or taken from the pool.
    CZOFRAContext* c = CZOFRAContext::create();
    c->takeBuffer(64);
    const ZOFRABufferHandle h = c->takeBuffer(64);
    unsigned char* data = c->slot(h).data;
    const int32_t freeCount = c->freeSlotCount();
    EXPECT_EQ(c->renewBuffer(h, 64), h);
    EXPECT_EQ(c->slot(h).data, data);
    EXPECT_EQ(c->slot(h).refCount, 1);
    EXPECT_EQ(c->freeSlotCount(), freeCount);
    CZOFRAContext::destroy(c);
}

// A record (held for the life of its owner) taken on a recycled slot of a large block gets data of
// its own size, and the large data goes back to the allocator; a slot near the record's size keeps
// its data, and so does a block taken on it.
TEST_F(ContextTest, RecordsKeepNoRoomOfBlocks) {
    ZOFRABufferHandle block = ctx->takeBuffer(16384);
    ASSERT_EQ(ctx->slot(block).capacity, 16384);
    ctx->releaseBuffer(block);
    ZOFRABufferHandle record = ctx->takeRecord(3152);
    EXPECT_EQ(record, block);
    EXPECT_EQ(ctx->slot(record).capacity, 4096);
    ctx->releaseBuffer(record);
    unsigned char* data = ctx->slot(record).data;
    EXPECT_EQ(ctx->takeRecord(1500), record); // 2048 of room: a quarter of the slot's data or more
    EXPECT_EQ(ctx->slot(record).data, data);
    ctx->releaseBuffer(record);
    EXPECT_EQ(ctx->takeBuffer(8), record);
    EXPECT_EQ(ctx->slot(record).data, data);
    EXPECT_FALSE(ctx->hasFailed());
}

TEST_F(ContextTest, HandleOffsetsAddressDoublesWithinTheSlot) {
    ZOFRABufferHandle h = ctx->takeBuffer(16 * 8);
    EXPECT_EQ(ZOFRAHandleSlot(h), h);
    EXPECT_EQ(ZOFRAHandleOffset(h), 0);
    ZOFRABufferHandle h5 = ZOFRAHandleAdvance(h, 5);
    EXPECT_EQ(h5, h + (5 << 15));
    EXPECT_EQ(ZOFRAHandleSlot(h5), h);
    EXPECT_EQ(ZOFRAHandleOffset(h5), 40);
    EXPECT_EQ(ZOFRAHandleOffset(ZOFRAHandleAdvance(h5, -2)), 24);
    EXPECT_EQ(ZOFRAHandleOffset(ZOFRAMakeHandle(7, -8)), -8);
    EXPECT_EQ(ZOFRAHandleSlot(ZOFRAMakeHandle(3999, 12345)), 3999);
    EXPECT_EQ(ctx->bufferData(h5), ctx->slot(h).data + 40);

    // A kernel on an offset handle starts at that double and touches nothing before it.
    ctx->issueCallWithConstant(&zofra::fill0, 16, 0.0, h);
    ctx->issueCallWithConstant(&zofra::fillc, 3, 2.5, h5);
    const double* d = samples(h);
    EXPECT_EQ(d[4], 0.0);
    EXPECT_EQ(d[5], 2.5);
    EXPECT_EQ(d[7], 2.5);
    EXPECT_EQ(d[8], 0.0);
}

TEST_F(ContextTest, IssuedCallsRunAtOnceAndReleaseTheirReferences) {
    ZOFRABufferHandle out = ctx->takeBuffer(8 * 8), a = ctx->takeBuffer(8 * 8), b = ctx->takeBuffer(8 * 8);
    ctx->issueCallWithConstant(&zofra::fillc, 8, 1.5, a);
    ctx->issueCallWithConstant(&zofra::fillc, 8, 2.0, b);
    ctx->issueCall(&zofra::add2, 8, out, a, b);
    EXPECT_EQ(samples(out)[7], 3.5);
    // The same slot twice in one call: two references taken and dropped, the holder keeps it.
    ctx->issueCall(&zofra::add2, 8, out, a, a);
    EXPECT_EQ(samples(out)[0], 3.0);
    EXPECT_EQ(ctx->slot(a).refCount, 1);
    // A form without a constant leaves the previous call's constant in the record.
    ctx->issueCall(&zofra::mulc, 8, out, b);
    EXPECT_EQ(samples(out)[0], 4.0); // 2.0 times the 2.0 of the fill above
    // The caller may release its handle right after the issue.
    ctx->issueCall(&zofra::copy, 8, out, a);
    ctx->releaseBuffer(a);
    EXPECT_EQ(ctx->firstFreeSlot(), a);
    // One record served every call.
    EXPECT_EQ(ctx->callRecordCount(), 1);
    EXPECT_FALSE(ctx->hasFailed());
    ctx->runQueue();
    ctx->runQueue();
}

TEST_F(ContextTest, RecordsFilledByTheCallerRunOnEnqueue) {
    ZOFRABufferHandle out = ctx->takeBuffer(4 * 8), a = ctx->takeBuffer(4 * 8);
    ctx->issueCallWithConstant(&zofra::fillc, 4, -1.0, a);
    ZOFRAKernelCall* call = ctx->acquireCall(&zofra::abs, 4);
    ctx->setCallArgument(call, 0, out);
    ctx->setCallArgument(call, 1, a);
    EXPECT_EQ(ctx->slot(a).refCount, 2);
    ctx->enqueueCall(call);
    EXPECT_EQ(samples(out)[3], 1.0);
    EXPECT_EQ(ctx->slot(a).refCount, 1);
}

TEST_F(ContextTest, ZeroCountStillRunsInitKernels) {
    ZOFRABufferHandle state = ctx->takeBuffer(sizeof(BrakkTRState));
    auto* s = reinterpret_cast<BrakkTRState*>(ctx->bufferData(state));
    s->frequency = 100.0;
    s->attackTime = 0.01;
    s->releaseTime = 0.1;
    s->slow = 0.0;
    ctx->issueCallWithConstant(&zofra::brakktri, 0, 48000.0, state);
    EXPECT_EQ(s->slow, 1.0);
    EXPECT_GT(s->attackCoef, 0.0);
}

TEST_F(ContextTest, NotifyFiresOnceAfterTheKernel) {
    ZOFRABufferHandle out = ctx->takeBuffer(8), in = ctx->takeBuffer(8);
    unsigned char f1 = 0, f2 = 0;
    ctx->armNotify(in, &f1, &f2);
    EXPECT_EQ(ctx->slot(in).state, ZOFRA_SLOT_NOTIFY);
    ctx->issueCall(&zofra::copy, 1, out, in); // the armed slot as an input
    EXPECT_EQ(f1, 1);
    EXPECT_EQ(f2, 1);
    EXPECT_EQ(ctx->slot(in).state, 0);
    f1 = f2 = 0;
    ctx->issueCall(&zofra::copy, 1, out, in);
    EXPECT_EQ(f1, 0);
    EXPECT_EQ(f2, 0);
    ctx->armNotify(out, &f1, &f2);
    ctx->disarmNotify(out);
    ctx->issueCall(&zofra::copy, 1, out, in);
    EXPECT_EQ(f1, 0);
    // A slot taken anew starts without the previous holder's notice.
    ctx->armNotify(in, &f1, &f2);
    ctx->releaseBuffer(in);
    ZOFRABufferHandle again = ctx->takeBuffer(8);
    EXPECT_EQ(again, in);
    EXPECT_EQ(ctx->slot(again).state, 0);
    ctx->issueCall(&zofra::copy, 1, out, again);
    EXPECT_EQ(f1, 0);
}

// Taking a buffer from an exhausted pool never indexes outside it: the caller gets a silent
// spare buffer, the failure flag is raised and one line goes to the debug log.
TEST_F(ContextTest, ExhaustedPoolFailsVisiblyAndSilently) {
    LogCapture log;
    std::vector<ZOFRABufferHandle> held;
    for (int i = 0; i < ZOFRA_SLOT_COUNT; ++i)
        held.push_back(ctx->takeBuffer(4 * 8));
    EXPECT_EQ(ctx->firstFreeSlot(), -1);
    EXPECT_FALSE(ctx->hasFailed());
    EXPECT_TRUE(log.lines.empty());

    ZOFRABufferHandle spare = ctx->takeBuffer(4 * 8);
    EXPECT_EQ(ZOFRAHandleSlot(spare), ZOFRA_SPARE_SLOT);
    EXPECT_TRUE(ctx->hasFailed());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("no free buffer slot"), std::string::npos);
    const double* sp = samples(spare);
    ASSERT_NE(sp, nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sp[i], 0.0);

    // No kernel writes the spare; a call that reads it leaves silence in its output.
    ctx->issueCallWithConstant(&zofra::fillc, 4, 9.0, spare);
    EXPECT_EQ(sp[0], 0.0);
    ctx->issueCallWithConstant(&zofra::fillc, 4, 9.0, held[0]);
    ctx->issueCall(&zofra::copy, 4, held[0], spare);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(samples(held[0])[i], 0.0);
    // References on the spare change nothing; the failure is logged once per episode.
    ctx->addBufferRef(spare);
    ctx->releaseBuffer(spare);
    ctx->releaseBuffer(spare);
    EXPECT_EQ(log.lines.size(), 1u);

    // Once a slot is free again the pool works as before.
    ctx->clearFailure();
    ctx->releaseBuffer(held[10]);
    EXPECT_EQ(ctx->takeBuffer(8), held[10]);
    EXPECT_FALSE(ctx->hasFailed());
}

TEST_F(ContextTest, InvalidHandlesAreRefusedWithoutTouchingMemory) {
    ZOFRABufferHandle out = ctx->takeBuffer(4 * 8);
    ctx->issueCallWithConstant(&zofra::fillc, 4, 7.0, out);
    ctx->issueCall(&zofra::copy, 4, out, ZOFRA_NO_BUFFER);
    EXPECT_TRUE(ctx->hasFailed());
    EXPECT_EQ(samples(out)[0], 0.0); // silence instead of the result
    ctx->clearFailure();
    ctx->issueCall(&zofra::copy, 4, out, ZOFRAMakeHandle(4050, 0));
    EXPECT_TRUE(ctx->hasFailed());
    ctx->clearFailure();
    ZOFRABufferHandle freed = ctx->takeBuffer(8);
    ctx->releaseBuffer(freed);
    ctx->issueCall(&zofra::copy, 1, out, freed); // a slot nobody holds
    EXPECT_TRUE(ctx->hasFailed());
    EXPECT_EQ(ctx->slot(out).refCount, 1);
    EXPECT_EQ(ctx->freeSlotCount(), ZOFRA_SLOT_COUNT - 1);
}

// Every entry that takes a handle refuses one that names no held slot: "no buffer", the indexes
// past the spare that a handle's slot bits can still name, a slot freed again and one never used.
// Those that change a slot raise the failure flag; nothing is counted or written anywhere.
TEST_F(ContextTest, EveryEntryRefusesHandlesOfNoHeldSlot) {
    const ZOFRABufferHandle out = ctx->takeBuffer(4 * 8);
    const ZOFRABufferHandle freed = ctx->takeBuffer(8);
    ctx->releaseBuffer(freed);
    const ZOFRABufferHandle invalid[] = {ZOFRA_NO_BUFFER,
                                         ZOFRAMakeHandle(ZOFRA_SPARE_SLOT + 1, 0),
                                         ZOFRAMakeHandle(0xFFF, 64),
                                         ZOFRAMakeHandle(0xFFF, -8),
                                         freed,
                                         ZOFRAHandleAdvance(freed, 2),
                                         ZOFRAMakeHandle(ZOFRA_SLOT_COUNT - 1, 0)};
    struct Entry {
        const char* name;
        bool fails;
        bool runsCall; // the refused handle is an argument: the call leaves silence in `out`
        void (*use)(CZOFRAContext* ctx, ZOFRABufferHandle out, ZOFRABufferHandle h);
    };
    static unsigned char flag = 0;
    const Entry entries[] = {
        {"addBufferRef", true, false,
         [](CZOFRAContext* c, ZOFRABufferHandle, ZOFRABufferHandle h) { c->addBufferRef(h); }},
        {"releaseBuffer", true, false,
         [](CZOFRAContext* c, ZOFRABufferHandle, ZOFRABufferHandle h) { c->releaseBuffer(h); }},
        {"armNotify", true, false,
         [](CZOFRAContext* c, ZOFRABufferHandle, ZOFRABufferHandle h) { c->armNotify(h, &flag, &flag); }},
        {"disarmNotify", false, false,
         [](CZOFRAContext* c, ZOFRABufferHandle, ZOFRABufferHandle h) { c->disarmNotify(h); }},
        {"issueCall", true, true,
         [](CZOFRAContext* c, ZOFRABufferHandle o, ZOFRABufferHandle h) {
             c->issueCall(&zofra::copy, 4, o, h);
         }},
        {"setCallArgument", true, true,
         [](CZOFRAContext* c, ZOFRABufferHandle o, ZOFRABufferHandle h) {
             ZOFRAKernelCall* call = c->acquireCall(&zofra::copy, 4);
             c->setCallArgument(call, 0, o);
             c->setCallArgument(call, 1, h);
             c->enqueueCall(call);
         }},
    };
    for (const ZOFRABufferHandle h : invalid) {
        SCOPED_TRACE(testing::Message() << "handle " << h);
        EXPECT_EQ(ctx->bufferData(h), nullptr);
        EXPECT_FALSE(ctx->holdsData(h));
        for (const Entry& e : entries) {
            SCOPED_TRACE(e.name);
            ctx->issueCallWithConstant(&zofra::fillc, 4, 7.0, out);
            ctx->clearFailure();
            e.use(ctx, out, h);
            EXPECT_EQ(ctx->hasFailed(), e.fails);
            EXPECT_EQ(samples(out)[0], e.runsCall ? 0.0 : 7.0);
            EXPECT_EQ(ctx->slot(out).refCount, 1);
            EXPECT_EQ(ctx->slot(out).state, 0);
            EXPECT_EQ(ctx->freeSlotCount(), ZOFRA_SLOT_COUNT - 1);
            EXPECT_EQ(ctx->firstFreeSlot(), freed);
        }
    }
    EXPECT_EQ(flag, 0);
    // The records past the spare stay as the zero memory they started in.
    for (int32_t i = ZOFRA_SPARE_SLOT + 1; i <= 0xFFF; ++i) {
        EXPECT_EQ(ctx->slot(i).held, 0) << i;
        EXPECT_EQ(ctx->slot(i).refCount, 0) << i;
    }
}

// The spare is valid at any offset: a reference on it changes nothing and raises no failure.
TEST_F(ContextTest, SpareHandlesStayValidAtEveryOffset) {
    for (int i = 0; i < ZOFRA_SLOT_COUNT; ++i)
        ctx->takeBuffer(8);
    const ZOFRABufferHandle spare = ctx->takeBuffer(4 * 8);
    ASSERT_EQ(ZOFRAHandleSlot(spare), ZOFRA_SPARE_SLOT);
    ctx->clearFailure();
    for (const ZOFRABufferHandle h : {spare, ZOFRAHandleAdvance(spare, 1), ZOFRAHandleAdvance(spare, 3)}) {
        ctx->addBufferRef(h);
        ctx->releaseBuffer(h);
        ctx->releaseBuffer(h);
        EXPECT_NE(ctx->bufferData(h), nullptr);
        EXPECT_FALSE(ctx->holdsData(h)); // no kernel runs on it
    }
    EXPECT_FALSE(ctx->hasFailed());
    EXPECT_EQ(ctx->firstFreeSlot(), -1);
    EXPECT_EQ(ctx->slot(ZOFRA_SPARE_SLOT).refCount, 0);
}

TEST(ContextLifetime, DestroysEveryWorkspaceOnce) {
    int destroyed[2] = {0, 0};
    CZOFRAContext* ctx = CZOFRAContext::create();
    ctx->workspaces.set(65535, new CountingWorkspace(&destroyed[0]));
    ctx->workspaces.set(57311, new CountingWorkspace(&destroyed[1]));
    ZOFRABufferHandle h = ctx->takeBuffer(1000);
    (void)h;
    ctx->runQueue();
    CZOFRAContext::destroy(ctx);
    EXPECT_EQ(destroyed[0], 1);
    EXPECT_EQ(destroyed[1], 1);
}

} // namespace

namespace {

// Steps of a recorded plan that note what they find: a single step that asks to run with the next
// step of the other kind, reading its argument 1, and that next step.
const char kTestPairKind = 0;
struct NextStep : CZOFRAPlanStep {
    void runPlanStep(const ZOFRAKernelCall&) override { order.push_back('P'); }
    const void* planStepKind() const override { return &kTestPairKind; }
    std::string order;
};
struct MovingStep : CZOFRAPlanStep {
    explicit MovingStep(std::string& o, const double* w) : order(o), watched(w) {}
    void runPlanStep(const ZOFRAKernelCall& call) override {
        order.push_back('S');
        input = reinterpret_cast<const double*>(call.argData[1])[0];
        seen = *watched;
    }
    bool movesTo(const CZOFRAPlanStep& next) const override { return next.planStepKind() == &kTestPairKind; }
    uint32_t planStepInputs() const override { return 0x2u; }
    std::string& order;
    const double* watched;
    double input = 0.0, seen = 0.0;
};

} // namespace

// A step that asks to move down to the next step where the kernel calls between write none of its
// input, and stays where one of them writes it; the plan then runs it as its place says.
TEST_F(ContextTest, PlanStepsMoveToTheNextStepPastCallsThatLeaveTheirInput) {
    ZOFRABufferHandle in = ctx->takeBuffer(8 * 8), other = ctx->takeBuffer(8 * 8);
    for (const bool writesInput : {false, true}) {
        SCOPED_TRACE(testing::Message() << "a call writes the input: " << writesInput);
        NextStep next;
        MovingStep step(next.order, samples(other));
        ctx->issueCallWithConstant(&zofra::fillc, 8, 1.0, in);
        ctx->issueCallWithConstant(&zofra::fillc, 8, 1.0, other);
        ctx->startPlan();
        ctx->notePlanStep(&step, 8, {ctx->bufferData(in)});
        ctx->issueCallWithConstant(&zofra::fillc, 8, 2.0, other);
        if (writesInput) ctx->issueCallWithConstant(&zofra::fillc, 8, 3.0, in);
        ctx->notePlanStep(&next, 8, {});
        ASSERT_TRUE(ctx->finishPlan());
        // The plan's block from the values before it.
        samples(in)[0] = 1.0;
        samples(other)[0] = 1.0;
        next.order.clear();
        ctx->runPlan();
        EXPECT_EQ(next.order, "SP");
        // Moved, the step runs after the write of the other buffer; kept, before it.
        EXPECT_EQ(step.seen, writesInput ? 1.0 : 2.0);
        EXPECT_EQ(step.input, 1.0);
    }
    ctx->releaseBuffer(in);
    ctx->releaseBuffer(other);
}

// Two calls of a kernel that has a form for two calls (the envelope stages of two channel groups)
// that follow each other in a recorded plan stand in it as one entry where their memory is apart,
// and stay two where the second reads what the first writes or a call comes between them; block
// after block, the plan's outputs and records have the bits of the calls run one after the other.
TEST_F(ContextTest, APlanRunsTwoCallsOfAKernelTogetherWhereTheyAreApart) {
    constexpr int32_t n = 64;
    const struct {
        const char* what;
        bool chained, between;
        int32_t entries;
    } cases[] = {{"two calls apart", false, false, 1},
                 {"the second reading the first's output", true, false, 2},
                 {"a call between them", false, true, 3}};
    selectProcessorLevel();
    for (const int32_t level : {0, 5}) {
        if (level == 5 && fftProcessorLevel() != 5) continue;
        // The compressor's block passes of each processor level (the AVX set runs the groups' loops
        // together).
        ZOFRABrakkBlocksUseLevel(level);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << c.what);
            // Per group: outputs of its two stages, its three inputs, its two records; the plan's set
            // and a set run in turn beside it.
            ZOFRABufferHandle out[2][2][2], in[2][3], rec[2][2][2];
            for (int g = 0; g < 2; ++g) {
                for (int k = 0; k < 3; ++k)
                    in[g][k] = ctx->takeBuffer(n * 8);
                for (int f = 0; f < 2; ++f)
                    for (int k = 0; k < 2; ++k) {
                        out[f][g][k] = ctx->takeBuffer(n * 8);
                        rec[f][g][k] = ctx->takeRecord(int32_t(sizeof(BrakkEnvState)));
                        auto* s = reinterpret_cast<BrakkEnvState*>(ctx->bufferData(rec[f][g][k]));
                        s->frequency = 300.0 - 100.0 * k + 20.0 * g;
                        s->gain = 0.5 + 0.5 * k;
                        s->releaseTime = 0.01 + 0.02 * g;
                        ctx->issueCallWithConstant(&zofra::brakkenvi, 0, 48000.0, rec[f][g][k]);
                    }
            }
            ZOFRABufferHandle spare = ctx->takeBuffer(n * 8);
            auto calls = [&](int f, bool record) {
                if (record) ctx->startPlan();
                for (int g = 0; g < 2; ++g) {
                    const ZOFRABufferHandle second = c.chained && g == 1 ? out[f][0][0] : in[g][1];
                    ctx->issueCall(&zofra::brakkenvx2, n, out[f][g][0], rec[f][g][0], in[g][0], out[f][g][1],
                                   rec[f][g][1], second, in[g][2]);
                    if (c.between && g == 0) ctx->issueCallWithConstant(&zofra::fillc, n, 0.5, spare);
                }
                if (record) {
                    ASSERT_TRUE(ctx->finishPlan());
                    EXPECT_EQ(ctx->m_planCallCount, c.entries);
                }
            };
            for (int block = 0; block < 6; ++block) {
                for (int g = 0; g < 2; ++g)
                    for (int k = 0; k < 3; ++k)
                        for (int32_t i = 0; i < n; ++i)
                            samples(in[g][k])[i] =
                                block == 3 ? 0.25
                                           : 0.5 + 0.4 * std::sin(0.01 * (block * n + i) * (1 + g + k));
                if (block < 2) {
                    calls(0, block == 1);
                } else {
                    ctx->runPlan();
                }
                calls(1, false);
                for (int g = 0; g < 2; ++g)
                    for (int k = 0; k < 2; ++k) {
                        EXPECT_EQ(
                            std::memcmp(samples(out[0][g][k]), samples(out[1][g][k]), n * sizeof(double)), 0)
                            << "block " << block << ", group " << g << ", stage " << k;
                        EXPECT_EQ(std::memcmp(ctx->bufferData(rec[0][g][k]), ctx->bufferData(rec[1][g][k]),
                                              sizeof(BrakkEnvState)),
                                  0);
                    }
            }
            for (int g = 0; g < 2; ++g) {
                for (int k = 0; k < 3; ++k)
                    ctx->releaseBuffer(in[g][k]);
                for (int f = 0; f < 2; ++f)
                    for (int k = 0; k < 2; ++k) {
                        ctx->releaseBuffer(out[f][g][k]);
                        ctx->releaseBuffer(rec[f][g][k]);
                    }
            }
            ctx->releaseBuffer(spare);
        }
    }
    ZOFRABrakkBlocksUseLevel(-1);
}

// The kernels a plan calls once a channel (the products, the absolute values, the weighted mixes
// and the anti-denormal noise) join as entries of two or three calls where their calls follow each
// other, whatever memory the calls share (their form runs them in turn): here each call but the
// first of its kernel reads what the one before it wrote, one noise call runs in place, and a call
// between two calls of a kernel keeps them apart. Block after block, at both processor levels, the
// plan's outputs and noise records have the bits of the calls run in their issued order.
TEST_F(ContextTest, APlanJoinsThePerChannelKernelsCallsAndRunsThemInTurn) {
    constexpr int32_t n = 64;
    selectProcessorLevel();
    for (const int32_t level : {0, 5}) {
        if (level == 5 && fftProcessorLevel() != 5) continue;
        ZOFRABrakkBlocksUseLevel(level);
        for (const bool between : {false, true}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", a call between: " << between);
            ZOFRABufferHandle in[3], weight = ctx->takeBuffer(n * 8), spare = ctx->takeBuffer(n * 8);
            for (ZOFRABufferHandle& h : in)
                h = ctx->takeBuffer(n * 8);
            // [set][k]: the plan's set and a set run in turn beside it.
            ZOFRABufferHandle mix[2][3], noise[2][2], level1[2][2], product[2][2], rec[2][3];
            for (int f = 0; f < 2; ++f) {
                for (int k = 0; k < 3; ++k) {
                    mix[f][k] = ctx->takeBuffer(n * 8);
                    rec[f][k] = ctx->takeRecord(int32_t(sizeof(ZOFRANoiseState)));
                    reinterpret_cast<ZOFRANoiseState*>(ctx->bufferData(rec[f][k]))->seed = 1000u + 77u * k;
                }
                for (int k = 0; k < 2; ++k) {
                    noise[f][k] = ctx->takeBuffer(n * 8);
                    level1[f][k] = ctx->takeBuffer(n * 8);
                    product[f][k] = ctx->takeBuffer(n * 8);
                }
            }
            auto calls = [&](int f, bool record) {
                if (record) ctx->startPlan();
                ctx->issueCall(&zofra::mixb, n, mix[f][0], in[0], in[1], weight);
                ctx->issueCall(&zofra::mixb, n, mix[f][1], mix[f][0], in[2], weight);
                ctx->issueCall(&zofra::mixb, n, mix[f][2], in[2], mix[f][1], weight);
                ctx->issueCall(&zofra::denorm, n, noise[f][0], rec[f][0], mix[f][0]);
                ctx->issueCall(&zofra::denorm, n, noise[f][1], rec[f][1], noise[f][0]);
                ctx->issueCall(&zofra::denorm, n, noise[f][1], rec[f][2], noise[f][1]); // in place
                ctx->issueCall(&zofra::abs, n, level1[f][0], noise[f][1]);
                if (between) ctx->issueCallWithConstant(&zofra::fillc, n, 0.5, spare);
                ctx->issueCall(&zofra::abs, n, level1[f][1], level1[f][0]);
                ctx->issueCall(&zofra::mul2, n, product[f][0], level1[f][1], mix[f][2]);
                ctx->issueCall(&zofra::mul2, n, product[f][1], product[f][0], noise[f][0]);
                if (record) {
                    ASSERT_TRUE(ctx->finishPlan());
                    // mixb x3, denorm x3, abs x2 (or apart), mul2 x2.
                    EXPECT_EQ(ctx->m_planCallCount, between ? 6 : 4);
                }
            };
            for (int block = 0; block < 5; ++block) {
                for (int k = 0; k < 3; ++k)
                    for (int32_t i = 0; i < n; ++i)
                        samples(in[k])[i] =
                            block == 3 ? 0.0 : 0.6 * std::sin(0.013 * (block * n + i) * (1 + k));
                for (int32_t i = 0; i < n; ++i)
                    samples(weight)[i] = 0.5 + 0.5 * std::cos(0.002 * (block * n + i));
                if (block < 2) {
                    calls(0, block == 1);
                } else {
                    ctx->runPlan();
                }
                calls(1, false);
                const ZOFRABufferHandle* outs[] = {mix[0], noise[0], level1[0], product[0]};
                const ZOFRABufferHandle* turns[] = {mix[1], noise[1], level1[1], product[1]};
                for (int b = 0; b < 4; ++b)
                    for (int k = 0; k < (b == 0 ? 3 : 2); ++k)
                        EXPECT_EQ(std::memcmp(samples(outs[b][k]), samples(turns[b][k]), n * sizeof(double)),
                                  0)
                            << "block " << block << ", buffer " << b << ", " << k;
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(std::memcmp(ctx->bufferData(rec[0][k]), ctx->bufferData(rec[1][k]),
                                          sizeof(ZOFRANoiseState)),
                              0)
                        << "block " << block << ", record " << k;
            }
            for (ZOFRABufferHandle h : {in[0], in[1], in[2], weight, spare})
                ctx->releaseBuffer(h);
            for (int f = 0; f < 2; ++f) {
                for (int k = 0; k < 3; ++k) {
                    ctx->releaseBuffer(mix[f][k]);
                    ctx->releaseBuffer(rec[f][k]);
                }
                for (int k = 0; k < 2; ++k) {
                    ctx->releaseBuffer(noise[f][k]);
                    ctx->releaseBuffer(level1[f][k]);
                    ctx->releaseBuffer(product[f][k]);
                }
            }
        }
    }
    ZOFRABrakkBlocksUseLevel(-1);
}

// A call of a kernel with forms for calls together comes up to the earlier call (or pair) of the
// same kernel in a recorded plan, with the calls between that it needs, where the order of nothing
// that moves against anything it passes matters: the tube stages of two and three channel groups,
// the second group's input made between. It stays where a call it needs writes what the earlier
// call reads, or where a call between does not say what memory it touches. Block after block, the
// plan's outputs, inputs and records have the bits of the calls run in their issued order.
TEST_F(ContextTest, APlanBringsACallUpToTheEarlierCallsOfItsKernelPastCallsItDoesNotMeet) {
    constexpr int32_t n = 64;
    enum Op {
        Prep0,
        Prep1,
        Tube0,
        Tube1,
        Tube2,
        Tube1OverInput0,
        MakeIn1,
        MakeIn2,
        ReadOut0,
        ChainIn1,
        FillIn1
    };
    const struct {
        const char* what;
        std::vector<Op> script;
        int32_t entries;
    } cases[] = {
        {"the second group's input made between, a reader of the first's output between",
         {Prep0, Tube0, MakeIn1, ReadOut0, Tube1},
         6},
        {"a call the second needs writes what the first reads", {Prep0, Prep1, Tube0, Tube1OverInput0}, 7},
        {"the second needs a chain of calls between", {Prep0, Tube0, ChainIn1, Tube1}, 6},
        {"a call between does not say what it touches", {Prep0, Tube0, FillIn1, Tube1}, 6},
        {"three groups", {Prep0, Prep1, Tube0, Tube1, MakeIn2, Tube2}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // [form][group][channel]: form 0 the plan's set, form 1 the calls run in turn beside it.
        ZOFRABufferHandle x[3], in[2][3][2], out[2][3][2], rec[2][3][2], p[2];
        for (int g = 0; g < 3; ++g)
            x[g] = ctx->takeBuffer(n * 8);
        for (int f = 0; f < 2; ++f) {
            p[f] = ctx->takeBuffer(n * 8);
            std::memset(samples(p[f]), 0, n * sizeof(double));
            for (int g = 0; g < 3; ++g)
                for (int k = 0; k < 2; ++k) {
                    in[f][g][k] = ctx->takeBuffer(n * 8);
                    out[f][g][k] = ctx->takeBuffer(n * 8);
                    std::memset(samples(in[f][g][k]), 0, n * sizeof(double));
                    std::memset(samples(out[f][g][k]), 0, n * sizeof(double));
                    rec[f][g][k] = ctx->takeRecord(int32_t(sizeof(ZOFRATubeState)));
                    auto* s = reinterpret_cast<ZOFRATubeState*>(ctx->bufferData(rec[f][g][k]));
                    *s = ZOFRATubeState{};
                    s->cutoff = 20.0 + 10.0 * g;
                    s->bias = 0.1 * (k + 1);
                    s->curvature = 0.3 + 0.2 * g;
                    s->drive = 1.5 + k;
                    s->level = 0.8;
                    ctx->issueCallWithConstant(&zofra::tubeampi, 0, 48000.0, rec[f][g][k]);
                }
        }
        auto tube = [&](int f, int g, ZOFRABufferHandle first) {
            ctx->issueCall(&zofra::tubeampx2, n, out[f][g][0], rec[f][g][0], first, out[f][g][1],
                           rec[f][g][1], in[f][g][1]);
        };
        auto mulc = [&](ZOFRABufferHandle to, ZOFRABufferHandle from, double k) {
            ctx->issueCallWithConstant(&zofra::mulc, n, k, to, from);
        };
        auto calls = [&](int f, bool record) {
            if (record) ctx->startPlan();
            for (const Op op : c.script)
                switch (op) {
                case Prep0:
                case Prep1:
                    mulc(in[f][op == Prep1][0], x[op == Prep1], 0.9);
                    mulc(in[f][op == Prep1][1], x[op == Prep1], 0.7);
                    break;
                case Tube0:
                case Tube1:
                case Tube2:
                    tube(f, op - Tube0, in[f][op - Tube0][0]);
                    break;
                case Tube1OverInput0: // the first channel's input rewritten for the second group
                    mulc(in[f][0][0], x[1], 0.8);
                    tube(f, 1, in[f][0][0]);
                    break;
                case MakeIn1:
                case MakeIn2:
                    mulc(in[f][op == MakeIn2 ? 2 : 1][0], x[op == MakeIn2 ? 2 : 1], 0.8);
                    mulc(in[f][op == MakeIn2 ? 2 : 1][1], x[op == MakeIn2 ? 2 : 1], 0.6);
                    break;
                case ReadOut0:
                    mulc(p[f], out[f][0][0], 1.0);
                    break;
                case ChainIn1: // the first channel's input through a scratch buffer
                    mulc(p[f], x[1], 2.0);
                    mulc(in[f][1][0], p[f], 0.5);
                    mulc(in[f][1][1], x[1], 0.3);
                    break;
                case FillIn1: // a kernel that does not say what it touches
                    ctx->issueCallWithConstant(&zofra::fillc, n, 0.25, in[f][1][0]);
                    mulc(in[f][1][1], x[1], 0.3);
                    break;
                }
            if (record) {
                ASSERT_TRUE(ctx->finishPlan());
                EXPECT_EQ(ctx->m_planCallCount, c.entries);
            }
        };
        for (int block = 0; block < 6; ++block) {
            for (int g = 0; g < 3; ++g)
                for (int32_t i = 0; i < n; ++i)
                    samples(x[g])[i] = 0.6 * std::sin(0.013 * (block * n + i) * (1 + g)) + 0.01 * block;
            if (block < 2)
                calls(0, block == 1);
            else
                ctx->runPlan();
            calls(1, false);
            for (int g = 0; g < 3; ++g)
                for (int k = 0; k < 2; ++k) {
                    EXPECT_EQ(std::memcmp(samples(out[0][g][k]), samples(out[1][g][k]), n * sizeof(double)),
                              0)
                        << "block " << block << ", group " << g << ", channel " << k;
                    EXPECT_EQ(std::memcmp(samples(in[0][g][k]), samples(in[1][g][k]), n * sizeof(double)), 0)
                        << "block " << block << ", group " << g << ", channel " << k;
                    EXPECT_EQ(std::memcmp(ctx->bufferData(rec[0][g][k]), ctx->bufferData(rec[1][g][k]),
                                          sizeof(ZOFRATubeState)),
                              0)
                        << "block " << block << ", group " << g << ", channel " << k;
                }
            EXPECT_EQ(std::memcmp(samples(p[0]), samples(p[1]), n * sizeof(double)), 0) << "block " << block;
        }
        for (int g = 0; g < 3; ++g)
            ctx->releaseBuffer(x[g]);
        for (int f = 0; f < 2; ++f) {
            ctx->releaseBuffer(p[f]);
            for (int g = 0; g < 3; ++g)
                for (int k = 0; k < 2; ++k) {
                    ctx->releaseBuffer(in[f][g][k]);
                    ctx->releaseBuffer(out[f][g][k]);
                    ctx->releaseBuffer(rec[f][g][k]);
                }
        }
    }
}

// A recording is a plan only where the plan can make the block again: the calls as they were
// issued, on the data they named. A call issued through a record its caller fills is not kept, a
// record taken is one the block starts afresh (the blocks after it would not start it again), and
// a slot given data while the block records (a slot first used, or one that grows: a call of the
// block may have named its old data, which goes back to the allocator) changes what the calls
// name; each refuses the recording.
TEST_F(ContextTest, ARecordingIsAPlanOnlyWhereItsCallsCanRunAgain) {
    ZOFRABufferHandle a = ctx->takeBuffer(8 * 8), b = ctx->takeBuffer(8 * 8);
    ctx->releaseBuffer(b);
    const struct {
        const char* what;
        void (*block)(CZOFRAContext* c, ZOFRABufferHandle a);
        bool planned;
    } cases[] = {
        {"calls issued as they run, on held slots",
         [](CZOFRAContext* c, ZOFRABufferHandle a) {
             c->issueCallWithConstant(&zofra::fillc, 8, 1.0, a);
             const ZOFRABufferHandle t = c->takeBuffer(8 * 8); // the slot released before: its data
             c->issueCall(&zofra::abs, 8, t, a);
             c->releaseBuffer(t);
         },
         true},
        {"a call through a record its caller fills",
         [](CZOFRAContext* c, ZOFRABufferHandle a) {
             ZOFRAKernelCall* call = c->acquireCall(&zofra::abs, 8);
             c->setCallArgument(call, 0, a);
             c->setCallArgument(call, 1, a);
             c->enqueueCall(call);
         },
         false},
        {"a record taken, in a slot whose data fits it",
         [](CZOFRAContext* c, ZOFRABufferHandle a) {
             const ZOFRABufferHandle r = c->takeRecord(8 * 8);
             c->issueCallWithConstant(&zofra::fillc, 8, 0.0, r);
             c->issueCall(&zofra::abs, 8, a, r);
             c->releaseBuffer(r);
         },
         false},
        {"a slot that grows",
         [](CZOFRAContext* c, ZOFRABufferHandle a) {
             const ZOFRABufferHandle t = c->takeBuffer(64 * 8);
             c->issueCall(&zofra::fill0, 64, t);
             c->issueCall(&zofra::abs, 8, a, t);
             c->releaseBuffer(t);
         },
         false},
        {"a slot first used",
         [](CZOFRAContext* c, ZOFRABufferHandle a) {
             ZOFRABufferHandle held[3];
             for (ZOFRABufferHandle& h : held)
                 h = c->takeBuffer(8 * 8);
             c->issueCall(&zofra::abs, 8, held[2], a);
             for (ZOFRABufferHandle h : held)
                 c->releaseBuffer(h);
         },
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ctx->startPlan();
        k.block(ctx, a);
        EXPECT_EQ(ctx->finishPlan(), k.planned);
    }
    ctx->releaseBuffer(a);
}

// The process's scratch areas for the plans' joined calls: each reserve makes one more, up to one a
// processor; a take hands out a free area, none twice, until none is left; an area given back is
// taken again.
TEST(ScratchAreas, AreMadeUpToOneAProcessorAndTakenByOneRunAtATime) {
    const unsigned processors = std::thread::hardware_concurrency();
    const int32_t most = processors == 0 ? 4 : std::min<int32_t>(int32_t(processors), 64);
    for (int32_t i = 0; i < most + 3; ++i)
        ZOFRAScratchReserve();
    ASSERT_EQ(ZOFRAScratchAreas(), most);
    std::vector<int32_t> taken;
    std::set<double*> areas;
    for (int32_t i = 0; i < most; ++i) {
        const int32_t index = ZOFRAScratchTake();
        ASSERT_GE(index, 0) << "take " << i;
        taken.push_back(index);
        double* area = ZOFRAScratchArea(index);
        ASSERT_NE(area, nullptr);
        area[0] = area[ZOFRA_JOINED_SCRATCH_DOUBLES - 1] = double(i);
        areas.insert(area);
    }
    EXPECT_EQ(int32_t(areas.size()), most);
    EXPECT_EQ(ZOFRAScratchTake(), -1);
    ZOFRAScratchGive(taken[most / 2]);
    EXPECT_EQ(ZOFRAScratchTake(), taken[most / 2]);
    for (const int32_t index : taken)
        ZOFRAScratchGive(index);
    for (int32_t i = 0; i < most; ++i)
        EXPECT_GE(ZOFRAScratchTake(), 0);
    for (const int32_t index : taken)
        ZOFRAScratchGive(index);
}

// Threads that take and give areas at once never hold one area together: each writes its mark over
// its area and finds it unchanged before it gives the area back.
TEST(ScratchAreas, ThreadsTakingAtOnceNeverShareAnArea) {
    for (int32_t i = 0; i < 4; ++i)
        ZOFRAScratchReserve();
    std::atomic<int32_t> shared{0}, none{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                const int32_t index = ZOFRAScratchTake();
                if (index < 0) {
                    none++;
                    continue;
                }
                double* area = ZOFRAScratchArea(index);
                for (int k = 0; k < 8; ++k)
                    area[k * 64] = double(t * 100000 + i);
                for (int k = 0; k < 8; ++k)
                    if (area[k * 64] != double(t * 100000 + i)) shared++;
                ZOFRAScratchGive(index);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_LT(none.load(), 6 * 20000);
}
