// The editor's visualisation exchange against the recording fake of the audio side: registrations
// announced once, the silence count and its reset on the ninth silent tick, "stop-viz" freezing the
// counts while requests go on, "clear-client", records held back until their time (and dropped
// when they lie more than a second ahead or the queue is full), filters, skipped record kinds,
// export slot names and the release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeterTestSupport.h"

namespace test_VizExchange {

using namespace metertest;

namespace {

// A consumer that writes down what reaches it: "reset", or "<name> <time> c<channel>".
struct RecordingConsumer : CVizListener {
    void onVizReset() override { log.push_back("reset"); }
    void onVizRecord(const CString& name, const CAudioVizData& record) override {
        char text[64];
        std::snprintf(text, sizeof text, " %g c%d", record.time, int(int32_t(record.channel)));
        log.push_back(u8(name) + text);
    }
    std::vector<std::string> log;
};

CAudioVizDataMeter meterAt(double time, int32_t channel = 0, int32_t group = 0, int32_t slot = -1) {
    CAudioVizDataMeter m;
    m.time = time;
    m.channel = uint32_t(channel);
    m.group = uint32_t(group);
    m.exportSlot = slot;
    return m;
}

class VizExchangeTest : public MeterEditorTest {
protected:
    void SetUp() override {
        MeterEditorTest::SetUp();
        interface().clearSent();
    }
    int count(const char* name) const {
        int n = 0;
        for (const std::string& s : const_cast<VizExchangeTest*>(this)->interface().sentNames())
            n += s == name;
        return n;
    }
    void ticks(int n) {
        for (int i = 0; i < n; i++)
            ASSERT_EQ(errorText(exchange->onTimer()), "");
    }
};

TEST_F(VizExchangeTest, RegistrationsAreAnnouncedOnceAndReleaseSaysGoodbye) {
    EXPECT_EQ(exchange->timeoutTicks(), 8);
    EXPECT_EQ(exchange->getFrameRate(), 30.0);
    RecordingConsumer a;
    exchange->registerListener(&a, CString("m.one"), -1, -1, -1);
    exchange->registerListener(&a, CString("m.one"), -1, -1, -1);
    exchange->registerListener(&a, CString("m.two"), -1, -1, -1);
    EXPECT_EQ(count("listen-viz"), 2);
    PayloadReader first(interface().sent()[0]);
    EXPECT_EQ(first.i32(), -1);
    EXPECT_EQ(first.text(), "m.one");
    const int32_t id1 = first.i32();
    PayloadReader second(interface().sent()[1]);
    second.i32();
    EXPECT_EQ(second.text(), "m.two");
    EXPECT_NE(second.i32(), id1);

    // Unregistering what is not registered sends nothing.
    RecordingConsumer other;
    exchange->unregisterListener(&other, CString("m.one"));
    exchange->unregisterListener(&a, CString("m.three"));
    EXPECT_EQ(count("unlisten-viz"), 0);
    exchange->unregisterListener(&a, CString("m.two"));
    EXPECT_EQ(count("unlisten-viz"), 1);

    // Release: the client stops handing messages over, every entry is unlistened.
    interface().clearSent();
    CObject::destroyTree(exchange);
    exchange = nullptr;
    EXPECT_EQ(count("unlisten-viz"), 3); // "m.one" and the two meter listeners of the fixture
    const CAudioVizDataMeter r = meterAt(0.5);
    interface().injectVizData(1.0, {{"m.one", &r}});
    EXPECT_TRUE(a.log.empty());
}

TEST_F(VizExchangeTest, SilenceResetsOnTheNinthTickAndStopVizFreezesTheCount) {
    RecordingConsumer a;
    exchange->registerListener(&a, CString("m"), -1, -1, -1);
    // An idle entry is never reset by the count.
    ticks(20);
    EXPECT_TRUE(a.log.empty());
    EXPECT_EQ(count("request-viz-data"), 20);

    const CAudioVizDataMeter r = meterAt(1.0);
    interface().injectVizData(1.0, {{"m", &r}});
    ASSERT_EQ(a.log, std::vector<std::string>{"m 1 c0"});
    ticks(8);
    EXPECT_EQ(a.log.size(), 1u);
    ticks(1);
    EXPECT_EQ(a.log.back(), "reset");
    ticks(10);
    EXPECT_EQ(a.log.size(), 2u); // once only

    // Stopped: no count runs out however long the silence, while requests go on.
    interface().injectVizData(2.0, {{"m", &r}});
    ticks(5);
    interface().inject("stop-viz");
    interface().clearSent();
    ticks(30);
    EXPECT_EQ(a.log.size(), 3u);
    EXPECT_EQ(count("request-viz-data"), 30);
    // Started again, the count resumes where it stood: 4 more ticks reach the reset.
    interface().inject("start-viz");
    ticks(3);
    EXPECT_EQ(a.log.size(), 3u);
    ticks(1);
    EXPECT_EQ(a.log.back(), "reset");

    // "clear-client" resets every entry, idle or not.
    RecordingConsumer b;
    exchange->registerListener(&b, CString("n"), -1, -1, -1);
    interface().inject("clear-client");
    EXPECT_EQ(a.log.back(), "reset");
    EXPECT_EQ(b.log, std::vector<std::string>{"reset"});
}

TEST_F(VizExchangeTest, RecordsAheadWaitForTheirTimeInOrder) {
    RecordingConsumer a;
    exchange->registerListener(&a, CString("m"), -1, -1, -1);
    const CAudioVizDataMeter late1 = meterAt(1.5, 1), late2 = meterAt(1.5, 2), earlier = meterAt(1.2, 3),
                             now = meterAt(1.0, 4), tooFar = meterAt(2.5, 5), next = meterAt(2.0, 6);
    interface().injectVizData(1.0,
                              {{"m", &late1}, {"m", &now}, {"m", &late2}, {"m", &earlier}, {"m", &tooFar}});
    EXPECT_EQ(a.log, std::vector<std::string>{"m 1 c4"});
    EXPECT_EQ(exchange->pendingCount(), 3);
    // Held-back records come first, earliest time first, then in arrival order; the next packet's
    // own records after them.
    interface().injectVizData(2.0, {{"m", &next}});
    EXPECT_EQ(a.log, (std::vector<std::string>{"m 1 c4", "m 1.2 c3", "m 1.5 c1", "m 1.5 c2", "m 2 c6"}));
    interface().injectVizData(3.0, {});
    EXPECT_EQ(a.log.size(), 5u); // the record 1.5 s ahead was dropped

    // The queue holds at most kMaxPending records.
    std::vector<CAudioVizDataMeter> many(CVizExchange::kMaxPending + 10, meterAt(3.5));
    std::vector<std::pair<std::string, const CAudioVizData*>> packet;
    for (const CAudioVizDataMeter& m : many)
        packet.emplace_back("m", &m);
    interface().injectVizData(3.0, packet);
    EXPECT_EQ(exchange->pendingCount(), CVizExchange::kMaxPending);
    // "clear-client" discards what waits; "stop-viz" alone would not.
    interface().inject("stop-viz");
    EXPECT_EQ(exchange->pendingCount(), CVizExchange::kMaxPending);
    interface().inject("clear-client");
    EXPECT_EQ(exchange->pendingCount(), 0);
    a.log.clear();
    interface().injectVizData(4.0, {});
    EXPECT_TRUE(a.log.empty());
}

TEST_F(VizExchangeTest, FiltersAndUnknownKindsAndSlotNames) {
    RecordingConsumer own, slot3, channel2, group1;
    exchange->registerListener(&own, CString("m"), -1, -1, -1);
    exchange->registerListener(&slot3, CString("m"), 3, 1, -1);
    exchange->registerListener(&channel2, CString("m"), -1, -1, 2);
    exchange->registerListener(&group1, CString("m"), -1, 1, -1);
    const CAudioVizDataMeter slotRecord = meterAt(0.0, 0, 0, 3), anyChannel = meterAt(0.0, -1, 1),
                             channel1 = meterAt(0.0, 1, 0);
    interface().injectVizData(1.0,
                              {{"m", &slotRecord}, {"m", &anyChannel}, {"m", &channel1}, {"x", &channel1}});
    EXPECT_EQ(own.log, (std::vector<std::string>{"m 0 c-1", "m 0 c1"}));
    EXPECT_EQ(slot3.log, std::vector<std::string>{"m 0 c0"}); // whatever its group
    EXPECT_EQ(channel2.log, std::vector<std::string>{"m 0 c-1"});
    EXPECT_EQ(group1.log, std::vector<std::string>{"m 0 c-1"});

    // A record of a kind the editor does not know is skipped by its length; the next one is read.
    own.log.clear();
    const CAudioVizDataMeter after = meterAt(0.5, 7);
    interface().inject("viz-data", [&](CAudioInterfaceMessage& m) {
        m.putDouble(1.0);
        m.putInt(2);
        m.putString(CString("m"));
        m.putUInt(9);
        m.putUInt(5);
        m.putUInt(0x01020304u);
        const uint8_t last = 5;
        m.check(m.stream().write(&last, 1));
        CMemoryWriteBuffer body(CMemoryWriteBuffer::kDefaultBlockSize);
        m.check(after.write(body));
        m.putUInt(after.kind);
        m.putUInt(uint32_t(body.size()));
        m.check(body.writeTo(m.stream()));
        m.putInt(0);
    });
    EXPECT_EQ(own.log, std::vector<std::string>{"m 0.5 c7"});

    // Export slot names: read into the table, announced; a count of 0 empties it.
    auto* watcher = dynamic_cast<viewbase::Recorder*>(
        viewbase::ViewTree::add(editor->tree.ui, "test:recorder", "watcher"));
    ASSERT_NE(watcher, nullptr);
    watcher->listen(u8(exchange->fullName()).c_str(), "export-slot-names-changed");
    interface().injectExportSlotNames({{2, "3: Bus (1)"}, {5, "6: Lead (2)"}});
    ASSERT_EQ(exchange->exportSlotNames().count(), 2);
    EXPECT_EQ(u8(exchange->exportSlotNames().find(5)->value), "6: Lead (2)");
    interface().injectExportSlotNames({});
    EXPECT_EQ(exchange->exportSlotNames().count(), 0);
    EXPECT_EQ(watcher->notes.size(), 2u);
}

} // namespace

} // namespace test_VizExchange
