// The process base on plain processes: table bounds, sums of many sources, tags, resynchronised
// sources, sub-blocks cut at parameter changes, the bypass line's delay changes and reset.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Graph/CAudioRecordPool.h"
#include "GraphTestSupport.h"

namespace test_graph_base {

using namespace mqd;
using namespace mqdtest;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Log : CDebugLogHook {
    int count = 0;
    void onLogText(const CString&) override { count++; }
};

class Base : public GraphTree {
protected:
    void TearDown() override {
        for (TestSource* s : sources) {
            s->disconnectLinks();
            delete s;
        }
        sources.clear();
        delete plainSink;
        plainSink = nullptr;
        GraphTree::TearDown();
    }
    TestSource* addSource(int32_t tag, double ahead = 0.0) {
        auto* s = new TestSource();
        s->setup(zofra, {tag});
        s->m_runningTime = ahead;
        sources.push_back(s);
        return s;
    }
    // Pushes n frames of `in` from every source, then runs the sink.
    void push(const std::vector<std::vector<double>>& in, size_t offset, int32_t n) {
        for (size_t i = 0; i < sources.size(); i++)
            sources[i]->push({in[i]}, offset, n);
        plainSink->process();
    }
    std::vector<TestSource*> sources;
    TestSink* plainSink = nullptr;
};

TEST_F(Base, FixedTablesRefuseTheExcess) {
    Log log;
    setDebugLogHook(&log);
    TestSource* s = addSource(0);
    std::vector<TestSink*> sinks;
    for (int i = 0; i < 17; i++) {
        sinks.push_back(new TestSink());
        sinks.back()->setup(zofra, 1, 1);
        s->addLink(sinks.back(), 0, 0);
    }
    EXPECT_EQ(s->m_outLinks.count(), 16);
    EXPECT_EQ(log.count, 1);

    TestSink hub;
    hub.setup(zofra, 1, 1);
    std::vector<TestSink*> peers;
    for (int i = 0; i < 65; i++) {
        peers.push_back(new TestSink());
        peers.back()->setup(zofra, 1, 1);
        hub.attachPortLink(0, peers.back(), 0);
    }
    EXPECT_EQ(hub.m_input->m_peers.count(), 64);
    EXPECT_EQ(log.count, 2);

    // A ring holds 15 unread blocks; the 16th is refused and takes no reference.
    CAudioBufferQueue q(zofra, 44100.0);
    ASSERT_TRUE(q.addRing(0, 0, 0));
    const ZOFRABufferHandle h = zofra->newBuffer(64);
    for (int i = 0; i < 15; i++)
        EXPECT_TRUE(q.push(0, h, 8));
    EXPECT_FALSE(q.push(0, h, 8));
    EXPECT_EQ(zofra->slot(ZOFRAHandleSlot(h)).refCount, 16);
    EXPECT_FALSE(q.addRing(32, 0, 0));
    setDebugLogHook(nullptr);
    q.drop();
    EXPECT_EQ(zofra->slot(ZOFRAHandleSlot(h)).refCount, 1);
    zofra->releaseBuffer(h);
    s->disconnectLinks();
    hub.disconnectLinks();
    for (TestSink* p : sinks)
        delete p;
    for (TestSink* p : peers)
        delete p;
}

// A producer's 32 channels leave on its two ports (keys 0..31); a link from either port fills the
// destination port's table with that port's 16 channels, numbered 0..15, each with its own data:
// the table holds a port's channels and no more (it is sized so, one table in every port record of
// every instance: 800 bytes a record instead of 1248 for room that no link can fill).
TEST_F(Base, APortTableHoldsTheSixteenChannelsOfASourcePort) {
    EXPECT_LE(sizeof(CAudioPortRecord), size_t(800));
    TestSource* s = addSource(0);
    s->setup(zofra, std::vector<int32_t>(32, 0));
    TestSink low, high;
    low.setup(zofra, 16, 64);
    high.setup(zofra, 16, 64);
    s->addLink(&low, 0, 0);
    s->addLink(&high, 0, 1);
    std::vector<std::vector<double>> in;
    for (int c = 0; c < 32; c++)
        in.push_back(ramp(64, 1.0 + c));
    s->push(in, 0, 64);
    low.process();
    high.process();
    for (TestSink* sink : {&low, &high}) {
        ASSERT_NE(sink->m_input, nullptr);
        ASSERT_EQ(sink->m_input->m_channelCount, kAudioChannelsPerPort);
        for (int32_t k = 0; k < kAudioChannelsPerPort; k++)
            EXPECT_EQ(sink->m_input->m_channels[k].key, k);
    }
    for (size_t c = 0; c < 16; c++) {
        EXPECT_EQ(low.out[c], in[c]) << c;
        EXPECT_EQ(high.out[c], in[c + 16]) << c;
    }
    s->disconnectLinks();
}

// The instance's wiring records: what goes back to the pool is what the next taker gets, and a
// queue given back hands its rings to the next queues.
TEST_F(Base, RecordPoolHandsBackWhatWasGiven) {
    CAudioRecordPool* pool = CAudioRecordPool::of(zofra);
    EXPECT_EQ(CAudioRecordPool::of(zofra), pool);
    int32_t counter = 0;
    CAudioPortLink* a = pool->takeLink(0, 0.0, &counter);
    CAudioPortLink* b = pool->takeLink(1, 0.5, &counter);
    CAudioBufferQueue* q = a->pushQueue(48000.0);
    ASSERT_TRUE(q->addRing(3, 1, 7));
    ASSERT_TRUE(q->addRing(4, 1, 7));
    // A block still queued when the link goes: the ring comes back empty all the same.
    const ZOFRABufferHandle block = zofra->newBuffer(64 * 8);
    ASSERT_TRUE(q->push(3, block, 64));
    zofra->releaseBuffer(block);
    const CAudioBufferRing* ringOf4 = q->ringFor(4);
    const int32_t linksInUse = pool->linksInUse(), ringsInUse = pool->ringsInUse();
    pool->giveLink(a);
    EXPECT_EQ(pool->linksInUse(), linksInUse - 1);
    EXPECT_EQ(pool->ringsInUse(), ringsInUse - 2);
    CAudioPortLink* again = pool->takeLink(2, 0.0, &counter);
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->m_sourcePort, 2);
    EXPECT_EQ(again->m_active, 1);
    EXPECT_EQ(again->firstQueue(), nullptr);
    CAudioBufferQueue* q2 = again->pushQueue(44100.0);
    EXPECT_EQ(q2, q);
    EXPECT_EQ(q2->ringCount(), 0);
    EXPECT_EQ(q2->sampleRate(), 44100.0);
    ASSERT_TRUE(q2->addRing(0, 2, 5));
    EXPECT_EQ(q2->ringFor(3), nullptr);
    // Every entry of a ring taken again carries the new channel and holds nothing.
    const CAudioBufferRing* ring = q2->ringFor(0);
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isEmpty());
    for (const CAudioBufferEntry& e : ring->entries) {
        EXPECT_EQ(e.key, 0);
        EXPECT_EQ(e.tag, 2);
        EXPECT_EQ(e.latency, 5);
        EXPECT_EQ(e.handle, ZOFRA_NO_BUFFER);
        EXPECT_EQ(e.frames, 0);
    }
    // A waiting ring that last carried the key is taken first.
    ASSERT_TRUE(q2->addRing(4, 1, 7));
    EXPECT_EQ(q2->ringFor(4), ringOf4);
    EXPECT_EQ(pool->ringsWaiting(), 0);
    pool->giveLink(again);
    pool->giveLink(b);
}

// A process that hands what reaches each of its ports on to the peers of that port, as a
// container hands its input to its children, and runs the peers after each block.
class TestHub : public CAudioProcessBase {
public:
    void setup(CZOFRAContext* context) {
        m_context = context;
        findOrCreatePort(0);
    }
    void process() override {
        if (!getInputFrameCount()) return;
        for (;;) {
            m_runningTime += m_blockFrames / m_sampleRate;
            const bool usedUp = advanceBuffers();
            for (TestSink* p : peers)
                p->process();
            if (usedUp) return;
            if (!getInputFrameCount()) return;
        }
    }
    std::vector<TestSink*> peers;
};

// Every port's blocks reach that port's peers, on the fast path (one source per channel) and
// off it (a summed channel); a peer attached or detached while blocks flow gets exactly the
// blocks from then on or up to then, and every reference taken is given back.
TEST_F(Base, HubHandsEveryPortOnToItsOwnPeers) {
    for (const bool summed : {false, true}) {
        SCOPED_TRACE(summed ? "summed" : "one source each");
        TearDown();
        SetUp();
        TestHub hub;
        hub.setup(zofra);
        // Port 0: one source, or two summed; port 1: one source of two channels.
        TestSource* a = addSource(0);
        a->addLink(&hub, 0, 0);
        if (summed) addSource(0)->addLink(&hub, 0, 0);
        auto* b = new TestSource();
        b->setup(zofra, {0, 0});
        sources.push_back(b);
        b->addLink(&hub, 1, 0);
        std::vector<TestSink*> sinks;
        auto addPeer = [&](int32_t port, int32_t channels) {
            auto* p = new TestSink();
            p->setup(zofra, channels, 256);
            p->m_runningTime = double(hub.m_runningTime);
            hub.attachPortLink(port, p, 0);
            hub.peers.push_back(p);
            sinks.push_back(p);
            return p;
        };
        TestSink* p0 = addPeer(0, 1);
        TestSink* p1 = addPeer(1, 2);
        std::vector<std::vector<double>> in0{ramp(256, 1.0)}, in0b{ramp(256, 50.0)},
            in1{ramp(256, 100.0), ramp(256, 1000.0)};
        const int32_t freeBefore = zofra->freeSlotCount();
        TestSink* late = nullptr;
        for (int32_t block = 0; block < 8; block++) {
            if (block == 3) late = addPeer(1, 2);
            if (block == 5) hub.detachPortLink(0, p0, 0);
            const size_t at = size_t(block) * 32;
            a->push({in0[0]}, at, 32);
            if (summed) sources[1]->push({in0b[0]}, at, 32);
            b->push(in1, at, 32);
            hub.process();
            EXPECT_EQ(hub.m_fastPathValid, summed ? 0 : 1);
            EXPECT_EQ(zofra->freeSlotCount(), freeBefore) << block;
        }
        // Port 0's peer: the blocks up to its detachment.
        ASSERT_EQ(p0->written[0], 5u * 32);
        for (size_t f = 0; f < p0->written[0]; f++)
            ASSERT_EQ(p0->out[0][f], in0[0][f] + (summed ? in0b[0][f] : 0.0)) << f;
        // Port 1's peers: both channels, the late one from its attachment on.
        for (const auto& [peer, from] : {std::pair{p1, size_t(0)}, std::pair{late, size_t(3 * 32)}}) {
            for (size_t c = 0; c < 2; c++) {
                ASSERT_EQ(peer->written[c], 256 - from);
                for (size_t f = 0; f < peer->written[c]; f++)
                    ASSERT_EQ(peer->out[c][f], in1[c][from + f]) << c << " " << f;
            }
        }
        for (TestSource* s : sources)
            s->disconnectLinks(); // before the hub they feed goes
        hub.disconnectLinks();
        for (TestSink* p : sinks)
            delete p;
    }
}

// A link's head table holds the head entries of its first queue's rings wherever a block is
// read: as the link advances, when a ring joins the queue it reads, when it moves on to its next
// queue, when a queue record comes back from the pool at the same address with other rings,
// and after a reset.
TEST_F(Base, HeadTableFollowsTheRingsOfTheFirstQueue) {
    CAudioRecordPool* pool = CAudioRecordPool::of(zofra);
    int32_t counter = 0;
    CAudioPortLink* link = pool->takeLink(0, 0.0, &counter);
    std::vector<ZOFRABufferHandle> pushed; // by key, the last block pushed
    auto push = [&](CAudioBufferQueue* q, std::initializer_list<int32_t> keys, int32_t frames) {
        for (int32_t key : keys) {
            const ZOFRABufferHandle h = zofra->newBuffer(frames * 8);
            ASSERT_TRUE(q->push(key, h, frames));
            zofra->releaseBuffer(h);
            pushed.resize(32, ZOFRA_NO_BUFFER);
            pushed[size_t(key)] = h;
        }
    };
    // Reads, and compares the table with the rings' heads: cell by cell, and the block each
    // cell shows with the last one pushed on its key when the ring holds one.
    auto read = [&](const char* step, int32_t frames) {
        SCOPED_TRACE(step);
        EXPECT_EQ(std::abs(link->read()), frames);
        CAudioBufferQueue* q = link->firstQueue();
        ASSERT_NE(q, nullptr);
        int32_t c = 0;
        for (CAudioBufferRing* r = q->firstRing(); r; r = r->next, c++) {
            ASSERT_LT(c, link->m_headCount);
            EXPECT_EQ(link->m_heads[c], r->headEntry()) << c;
            if (!r->isEmpty()) EXPECT_EQ(link->m_heads[c]->handle, pushed[size_t(r->headEntry()->key)]) << c;
        }
        EXPECT_EQ(link->m_headCount, c);
    };
    auto advance = [&](int32_t frames, bool switches) {
        bool switched = false;
        link->advance(frames, switched);
        EXPECT_EQ(switched, switches);
    };

    CAudioBufferQueue* first = link->pushQueue(44100.0);
    ASSERT_TRUE(first->addRing(0, 0, 0));
    ASSERT_TRUE(first->addRing(1, 0, 0));
    push(first, {0, 1}, 16);
    read("first block", 16);
    for (int32_t block = 0; block < 20; block++) { // past the end of the rings' circles
        advance(16, false);
        push(first, {0, 1}, 16);
        read("steady", 16);
    }
    advance(16, false);
    ASSERT_TRUE(first->addRing(2, 0, 0));
    push(first, {0, 1, 2}, 8);
    read("ring added", 8);

    CAudioBufferQueue* next = link->pushQueue(44100.0);
    ASSERT_NE(next, first);
    ASSERT_TRUE(next->addRing(5, 0, 0));
    push(next, {5}, 12);
    advance(8, true);
    read("next queue", 12);

    // The producer's next queue after this one is drained: the pool hands back the same record.
    advance(12, false);
    CAudioBufferQueue* again = link->pushQueue(44100.0);
    ASSERT_EQ(again, next);
    ASSERT_TRUE(again->addRing(7, 0, 0));
    push(again, {7}, 4);
    read("same record, other ring", 4);
    advance(4, false);
    push(again, {7}, 4);
    read("same record, next block", 4);

    push(again, {7}, 4);
    link->resetQueues();
    push(again, {7}, 6);
    read("after a reset", 6);
    EXPECT_EQ(link->m_heads[0]->frames, 6);
    pool->giveLink(link);
}

// A producer that publishes its channels on a link whose only queue is read to its end gets that
// queue back, set up with the channels it gives at the rate it gives: the rings in the order a new
// queue would have them, a ring kept for a key that stays, the rest given back to or taken from the
// pool. The link reads it as a new queue (the first read tells a change). A block still unread, or
// a key a queue refuses, gives a new queue as before.
TEST_F(Base, ADrainedQueueIsSetUpAgainInPlace) {
    CAudioRecordPool* pool = CAudioRecordPool::of(zofra);
    int32_t counter = 0;
    CAudioPortLink* link = pool->takeLink(0, 0.0, &counter);
    const CAudioChannelInfo stereo[] = {{0, 0, 0}, {1, 0, 0}};
    std::vector<int32_t> keys = {0, 1}; // those the producer writes
    auto block = [&](CAudioBufferQueue* q, int32_t frames) {
        for (int32_t key : keys) {
            const ZOFRABufferHandle h = zofra->newBuffer(frames * 8);
            ASSERT_TRUE(q->push(key, h, frames));
            zofra->releaseBuffer(h);
        }
    };
    // Reads one block as a consumer does and checks whether the link told a new queue.
    auto readBlock = [&](const char* step, int32_t frames, bool told) {
        SCOPED_TRACE(step);
        const int32_t available = link->read();
        EXPECT_EQ(available < 0, told);
        EXPECT_EQ(std::abs(available), frames);
        ASSERT_EQ(link->m_headCount, link->firstQueue()->ringCount());
        for (int32_t c = 0; c < link->m_headCount; c++)
            EXPECT_EQ(link->m_heads[c]->frames, frames) << c;
        bool switched = false;
        link->advance(frames, switched);
    };
    // A block written and read.
    auto pass = [&](CAudioBufferQueue* q, const char* step, int32_t frames, bool told) {
        block(q, frames);
        readBlock(step, frames, told);
    };

    CAudioBufferQueue* q = link->pushQueueWith(48000.0, stereo, 2);
    pass(q, "first queue", 16, true);
    pass(q, "steady", 16, false);

    // A block still unread: a new queue behind it.
    block(q, 4);
    CAudioBufferQueue* behind = link->pushQueueWith(48000.0, stereo, 2);
    EXPECT_NE(behind, q);
    readBlock("the unread block", 4, false);
    pass(behind, "the queue behind", 4, true);

    struct Case {
        const char* name;
        double rate;
        std::vector<CAudioChannelInfo> channels;
        std::vector<CAudioChannelInfo> rings; // what a new queue would hold
    };
    const Case cases[] = {
        {"the same channels", 48000.0, {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}},
        {"a repeated key", 48000.0, {{0, 0, 0}, {1, 0, 0}, {0, 3, 7}}, {{0, 0, 0}, {1, 0, 0}}},
        {"another rate", 96000.0, {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}},
        {"another tag and latency", 96000.0, {{0, 2, 0}, {1, 1, 64}}, {{0, 2, 0}, {1, 1, 64}}},
        {"only another latency", 96000.0, {{0, 2, 0}, {1, 1, 32}}, {{0, 2, 0}, {1, 1, 32}}},
        {"one channel more", 96000.0, {{0, 2, 0}, {1, 1, 32}, {2, 0, 0}}, {{0, 2, 0}, {1, 1, 32}, {2, 0, 0}}},
        {"one channel fewer", 96000.0, {{0, 2, 0}, {1, 1, 32}}, {{0, 2, 0}, {1, 1, 32}}},
        {"fewer channels", 48000.0, {{1, 0, 0}}, {{1, 0, 0}}},
        {"more, in another order",
         48000.0,
         {{9, 0, 0}, {1, 0, 5}, {4, 1, 0}},
         {{9, 0, 0}, {1, 0, 5}, {4, 1, 0}}},
        {"other keys", 48000.0, {{2, 0, 0}, {3, 0, 0}}, {{2, 0, 0}, {3, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CAudioBufferRing* keptFor[kAudioMaxChannels] = {};
        for (const CAudioChannelInfo& k : c.channels)
            keptFor[k.key] = behind->ringFor(k.key);
        const int32_t ringsBefore = pool->ringsInUse() - behind->ringCount();
        ASSERT_EQ(link->pushQueueWith(c.rate, c.channels.data(), int32_t(c.channels.size())), behind);
        EXPECT_DOUBLE_EQ(behind->sampleRate(), c.rate);
        ASSERT_EQ(behind->ringCount(), int32_t(c.rings.size()));
        EXPECT_EQ(pool->ringsInUse(), ringsBefore + behind->ringCount());
        const CAudioBufferRing* ring = behind->firstRing();
        for (const CAudioChannelInfo& want : c.rings) {
            ASSERT_NE(ring, nullptr);
            EXPECT_EQ(behind->ringFor(want.key), ring);
            if (keptFor[want.key]) EXPECT_EQ(ring, keptFor[want.key]) << want.key;
            EXPECT_TRUE(ring->isEmpty());
            for (const CAudioBufferEntry& e : ring->entries) {
                EXPECT_EQ(e.key, want.key);
                EXPECT_EQ(e.tag, want.tag);
                EXPECT_EQ(e.latency, want.latency);
                EXPECT_EQ(e.handle, ZOFRA_NO_BUFFER);
            }
            ring = ring->next;
        }
        EXPECT_EQ(ring, nullptr);
        EXPECT_EQ(behind->ringFor(5), nullptr);
        keys.clear();
        for (const CAudioChannelInfo& r : c.rings)
            keys.push_back(r.key);
        pass(behind, "published again", 8, true);
        pass(behind, "next block", 8, false);
    }

    // A key no queue takes: the queue is traded through the pool as before, and the key refused.
    const CAudioChannelInfo refused[] = {{0, 0, 0}, {40, 0, 0}};
    CAudioBufferQueue* next = link->pushQueueWith(48000.0, refused, 2);
    ASSERT_EQ(link->firstQueue(), next);
    ASSERT_EQ(next->ringCount(), 1);
    EXPECT_EQ(next->firstRing()->entries[0].key, 0);
    pool->giveLink(link);
}

TEST_F(Base, ManySourcesAreSummedPlainOrWeighted) {
    for (bool weighted : {false, true}) {
        for (int count : {2, 3, 4, 5, 7}) {
            TearDown();
            SetUp();
            CAudioProcessDef* d = nullptr;
            ASSERT_EQ(message(makeChild(audio, "audio:process-def", "w",
                                        {{"is-weighted-input", weighted ? "true" : "false"}}, &d)),
                      "");
            plainSink = new TestSink();
            plainSink->setup(zofra, 1, 64);
            plainSink->m_definition = d;
            std::vector<std::vector<double>> in;
            for (int i = 0; i < count; i++) {
                addSource(0)->addLink(plainSink, 0, 0);
                in.push_back(ramp(64, 1.0 + i));
            }
            push(in, 0, 64);
            ASSERT_EQ(plainSink->written[0], 64u);
            for (size_t f = 0; f < 64; f++) {
                double sum = 0.0;
                for (int i = 0; i < count; i++)
                    sum += in[size_t(i)][f];
                ASSERT_NEAR(plainSink->out[0][f], weighted ? sum / count : sum, 1e-12) << count << " " << f;
            }
        }
    }
}

TEST_F(Base, OnlySourcesWithTheFirstTagAreSummed) {
    plainSink = new TestSink();
    plainSink->setup(zofra, 1, 32);
    addSource(0)->addLink(plainSink, 0, 0);
    addSource(1)->addLink(plainSink, 0, 0);
    addSource(0)->addLink(plainSink, 0, 0);
    std::vector<std::vector<double>> in{ramp(32), ramp(32, 10.0), ramp(32, 100.0)};
    push(in, 0, 32);
    for (size_t f = 0; f < 32; f++)
        ASSERT_DOUBLE_EQ(plainSink->out[0][f], in[0][f] + in[2][f]);
}

TEST_F(Base, SourceAheadGetsALeadIn) {
    const struct {
        double aheadFrames;
        size_t leadIn;
    } cases[] = {{2.5, 3}, {2.4, 2}, {-3.0, 0}, {1e-18, 0}};
    for (auto c : cases) {
        TearDown();
        SetUp();
        plainSink = new TestSink();
        plainSink->setup(zofra, 1, 64);
        addSource(0, c.aheadFrames / 44100.0)->addLink(plainSink, 0, 0);
        EXPECT_EQ(plainSink->m_resyncRequests, c.aheadFrames > 1e-10 || c.aheadFrames < -1e-10 ? 1 : 0);
        std::vector<std::vector<double>> in{ramp(32)};
        push(in, 0, 32);
        ASSERT_EQ(plainSink->written[0], 32 + c.leadIn) << c.aheadFrames;
        for (size_t f = 0; f < c.leadIn; f++)
            EXPECT_EQ(plainSink->out[0][f], in[0][0]);
        for (size_t f = 0; f < 32; f++)
            ASSERT_EQ(plainSink->out[0][c.leadIn + f], in[0][f]);
    }
}

TEST_F(Base, DelayLinesFollowTheLatenciesOfTheSources) {
    // A: channel 0 without latency; B: channels 0 and 1, with a latency that changes while blocks
    // flow. Where B declares 64 frames, A's channel 0 is delayed to meet it by a line on A's link;
    // where both declare the same, no line is left, and it comes back when they part again.
    const size_t n = 64 * 8;
    plainSink = new TestSink();
    plainSink->setup(zofra, 2, n);
    TestSource* a = addSource(0);
    auto* b = new TestSource();
    b->setup(zofra, {0, 0});
    sources.push_back(b);
    b->setLatency(64);
    a->addLink(plainSink, 0, 0);
    b->addLink(plainSink, 0, 0);
    const std::vector<double> x = ramp(n), y = ramp(n, 0.25), z = ramp(n, 3.0);
    const struct {
        int32_t latency; // B's, from this block on
        int32_t lines;   // the sink's delay lines once the block is read
    } steps[] = {{64, 1}, {64, 1}, {0, 0}, {0, 0}, {64, 1}, {64, 1}, {0, 0}, {64, 1}};
    size_t offset = 0;
    for (const auto& st : steps) {
        if (b->m_outChannels[0].latency != st.latency) b->setLatency(st.latency);
        a->push({x}, offset, 64);
        b->push({y, z}, offset, 64);
        plainSink->process();
        offset += 64;
        EXPECT_EQ(plainSink->m_bypassLines.count(), st.lines) << offset;
        EXPECT_EQ(plainSink->m_maxInputLatency, st.latency) << offset;
        ASSERT_EQ(plainSink->m_input->m_links.count(), 2) << offset;
        CAudioPortLink* la = plainSink->m_input->m_links[0]; // A's, linked first
        ASSERT_EQ(la->m_headCount, 1) << offset;
        // The line sits on A's channel 0 alone, and the link's mask says which slots exist.
        EXPECT_EQ(la->slot(0) != nullptr, st.lines == 1) << offset;
        EXPECT_EQ(la->m_slotMask, st.lines == 1 ? 1u : 0u) << offset;
        // The slot table goes with the link's last slot.
        EXPECT_EQ(la->m_slots != nullptr, st.lines == 1) << offset;
        for (int32_t ch = 1; ch < kAudioChannelsPerPort; ch++)
            ASSERT_EQ(la->slot(ch), nullptr) << offset << " " << ch;
    }
    // While the latencies first part, A's samples come 64 frames late into the sum with B's.
    ASSERT_EQ(plainSink->written[0], 64u * std::size(steps));
    for (size_t i = 0; i < 64; i++)
        ASSERT_DOUBLE_EQ(plainSink->out[0][i], x[0] + y[i]) << i;
    for (size_t i = 64; i < 128; i++)
        ASSERT_DOUBLE_EQ(plainSink->out[0][i], x[i - 64] + y[i]) << i;
    for (size_t i = 0; i < 128; i++)
        ASSERT_DOUBLE_EQ(plainSink->out[1][i], z[i]) << i;
}

TEST_F(Base, ParameterChangeCutsTheSubBlock) {
    const struct {
        double offsetFrames;
        int32_t first;
    } cases[] = {{100.0, 100}, {1.4, 1}, {0.0, 128}};
    for (auto c : cases) {
        TearDown();
        SetUp();
        load("graph_basic");
        const size_t n = 512;
        std::vector<std::vector<double>> in{ramp(n)};
        build("graphs.params", {0}, n);
        run(in, 128);
        sink->blocks.clear();
        setParam("plugin.modMain.smooth.gain", 2.0, 0, c.offsetFrames / 44100.0);
        runBlock(in, 0, 128);
        ASSERT_FALSE(sink->blocks.empty());
        EXPECT_EQ(sink->blocks[0], c.first) << c.offsetFrames;
        int32_t total = 0;
        for (int32_t b : sink->blocks)
            total += b;
        EXPECT_EQ(total, 128);
    }
}

TEST_F(Base, TimeShiftAppliesChangesWithTheDelayedSignal) {
    load("graph_basic");
    const size_t n = 1024;
    std::vector<std::vector<double>> in{ramp(n)};
    build("graphs.timeshift", {0}, n);
    const std::vector<std::vector<double>> first{ramp(256, 3.0)};
    run(first, 128);
    sink->setup(zofra, 1, n);
    setParam("plugin.modMain.g.gain", 2.0);
    run(in, 128);
    // The change is stamped at the block start; g's input lags by 64 frames, and so does the
    // change: the delayed tail of the earlier input keeps the old gain, the new input gets the new.
    for (size_t i = 0; i < 64; i++)
        ASSERT_EQ(sink->out[0][i], first[0][192 + i]) << i;
    for (size_t i = 64; i < n; i++)
        ASSERT_EQ(sink->out[0][i], 2.0 * in[0][i - 64]) << i;
    auto* g = dynamic_cast<CAudioProcess*>(main)->entry(CString("g"))->process;
    EXPECT_DOUBLE_EQ(g->m_timeShift, 64.0 / 44100.0);
}

TEST_F(Base, BypassLineDelayChangesCrossFade) {
    CAudioBypassLine line(zofra);
    line.setDelay(1);
    line.requestDelay(64);
    EXPECT_EQ(line.slotCount(), 1);
    EXPECT_EQ(line.delay(), 64);
    const int32_t n = 2400;
    const ZOFRABufferHandle in = zofra->newBuffer(n * 8);
    const ZOFRABufferHandle out = zofra->newBuffer(n * 8);
    double* x = zofra->bufferSamples(in);
    for (int32_t i = 0; i < n; i++)
        x[i] = std::sin(0.05 * i) + 0.01 * i;
    line.captureLastValue(in, 1000);
    line.process(in, out, 1000);
    const double* y = zofra->bufferSamples(out);
    for (int32_t i = 0; i < 64; i++)
        ASSERT_EQ(y[i], x[0]);
    for (int32_t i = 64; i < 1000; i++)
        ASSERT_EQ(y[i], x[i - 64]);
    // 64 -> 128 while running: 512 frames of raised cosine from the old delay to the new one; two
    // further requests during the fade keep only the last, which starts when the first fade ends.
    line.requestDelay(128);
    EXPECT_TRUE(line.isCrossFading());
    line.requestDelay(300);
    line.requestDelay(200);
    EXPECT_EQ(line.requestedDelay(), 200);
    line.process(ZOFRAHandleAdvance(in, 1000), ZOFRAHandleAdvance(out, 1000), 1400);
    y = zofra->bufferSamples(out);
    for (int32_t m = 0; m < 512; m++) {
        const int32_t i = 1000 + m;
        const double c = 0.5 * std::cos(m * kPi / 512);
        ASSERT_NEAR(y[i], (0.5 - c) * x[i - 128] + (0.5 + c) * x[i - 64], 1e-9) << m;
    }
    for (int32_t m = 0; m < 512; m++) {
        const int32_t i = 1512 + m;
        const double c = 0.5 * std::cos(m * kPi / 512);
        ASSERT_NEAR(y[i], (0.5 - c) * x[i - 200] + (0.5 + c) * x[i - 128], 1e-9) << m;
    }
    for (int32_t i = 2024; i < n; i++)
        ASSERT_EQ(y[i], x[i - 200]);
    // A delay of 900 frames needs two slots.
    line.requestDelay(900);
    line.process(in, out, 600);
    EXPECT_EQ(line.slotCount(), 2);
    line.reset();
    EXPECT_TRUE(line.isFresh());
    EXPECT_FALSE(line.isCrossFading());
    EXPECT_EQ(line.delay(), 900);
    zofra->releaseBuffer(in);
    zofra->releaseBuffer(out);
}

TEST_F(Base, DroppedPortDisappearsAndResetLeavesOneEmptyQueue) {
    plainSink = new TestSink();
    plainSink->setup(zofra, 1, 256);
    TestSource* a = addSource(0);
    TestSource* b = addSource(0);
    a->addLink(plainSink, 0, 0);
    b->addLink(plainSink, 1, 0);
    std::vector<std::vector<double>> in{ramp(64), ramp(64)};
    push(in, 0, 32);
    EXPECT_NE(plainSink->findPort(1), nullptr);
    b->removeLink(plainSink, 1, 0);
    push(in, 32, 32);
    EXPECT_EQ(plainSink->findPort(1), nullptr);
    ASSERT_NE(plainSink->findPort(0), nullptr);

    // Queued data is dropped by reset; the next data reads as new.
    sources[0]->push({in[0]}, 0, 16);
    plainSink->reset();
    CAudioPortLink* link = plainSink->m_input->m_links[0];
    EXPECT_EQ(link->m_queues.count(), 1);
    EXPECT_TRUE(link->firstQueue()->isDrained());
    sources[0]->push({in[0]}, 16, 16);
    EXPECT_LT(link->read(), 0);
}

} // namespace

} // namespace test_graph_base
