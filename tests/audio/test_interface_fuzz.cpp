// Damaged and random messages in both directions and random record streams: handled or refused
// with an error, never a crash (the sanitizer build checks every access).
#include <random>

#include "InterfaceFixture.h"

namespace mqdtest {
namespace {

// Throws randomly damaged input at both ends of the editor interface. The corpus of well-formed
// messages comes either from clientCorpus, built by hand with live ids, or from what a connected
// editor has received; damage() alters copies of it, and the result goes raw to the base or
// through the connector's queue to the client. The last test needs neither end and reads damaged
// visualisation records straight from memory. The generators have fixed seeds, so a failure comes
// back on the next run with the same build.
class Fuzz : public InterfaceTree {
protected:
    void SetUp() override {
        InterfaceTree::SetUp();
        makeRegistries(factoryBank(2));
    }
    // These are members and not locals of a test body, so they still exist while the fixture is
    // torn down, after the body's own variables are gone.
    ParamListenerMock paramListener;
    RegistryListenerMock registryListener;
    // Valid client messages of every kind, as a starting point for damage.
    std::vector<Bytes> clientCorpus(int32_t paramId, int32_t registryId, uint32_t undoId) {
        // The change and preset records are written by the real serialisers, so the undamaged
        // messages carry payloads in the current format.
        std::vector<double> v{3.0};
        CAudioParamChange change = changeOf("plugin.m.gain", v);
        Bytes changeRecord = writeBytes([&](COutputStream& s) { return change.write(s); });
        std::unique_ptr<CAudioPreset> pr(preset("97d2:Fuzz", {{"gain", 5}}));
        Bytes presetBytes = presetRecord(*pr);
        // Takes the message by value and appends a serialised record to its bytes, for the kinds
        // whose payload is more than plain words and texts.
        auto with = [](MessageBytes m, const Bytes& tail) {
            m.b.insert(m.b.end(), tail.begin(), tail.end());
            return m.b;
        };
        const uint32_t pid = uint32_t(paramId), rid = uint32_t(registryId);
        // The ids 99, 77 and 5 are chosen here and shared by a listen message and its unlisten
        // message. As the test draws at random, an unlisten may meet a registered id or an unknown
        // one.
        return {
            MessageBytes("listen-param").text("plugin.m.drive").u32(99).b,
            MessageBytes("unlisten-param").u32(99).b,
            with(MessageBytes("change-param").u32(pid).u32(undoId), changeRecord),
            MessageBytes("reset-param").u32(pid).u32(0).u32(0).u32(undoId).u32(1).b,
            MessageBytes("create-undo-data").u32(undoId).text("Fuzz").u32(1).u32(3).b,
            MessageBytes("remove-undo-data").u32(undoId).b,
            MessageBytes("submit-undo-data").u32(undoId).text("").b,
            MessageBytes("request-undo-history").u32(0).b,
            MessageBytes("set-undo-history-pos").u32(0).b,
            MessageBytes("listen-registry").text("plugin.reg").u32(77).b,
            MessageBytes("unlisten-registry").u32(77).b,
            MessageBytes("set-current-program").u32(rid).u32(1).b,
            MessageBytes("rename-preset").u32(rid).u32(1).text("Name").b,
            MessageBytes("activate-factory-preset").u32(rid).u32(1).b,
            with(MessageBytes("activate-preset").u32(rid).u32(0xFFFFFFFF), presetBytes),
            MessageBytes("request-preset").u32(rid).u32(1).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).b,
            MessageBytes("request-bank").u32(rid).u32(2).u32(1).b,
            with(MessageBytes("set-default-preset").u32(rid), presetBytes),
            MessageBytes("activate-default-preset").u32(rid).b,
            MessageBytes("exchange-shadow-preset").u32(rid).b,
            MessageBytes("update-shadow-preset").u32(rid).b,
            MessageBytes("listen-viz").u32(0xFFFFFFFF).text("modGRMeter").u32(5).b,
            MessageBytes("unlisten-viz").u32(5).b,
            MessageBytes("request-viz-data").u32(0).b,
            MessageBytes("request-export-slot-names").u32(0).b,
            MessageBytes("request-internal-channel-count").u32(0).b,
            MessageBytes("request-group-count").u32(0).b,
            MessageBytes("request-io-channel-counts").u32(0).b,
            MessageBytes("request-sample-rate").u32(0).b,
            MessageBytes("import-channel-labels").b,
        };
    }
};

// Damages a message: flipped bytes, a cut, random bytes appended, a length word made huge.
Bytes damage(Bytes b, std::mt19937& rng) {
    // The range has one value more than there are damaging cases: 5 lands in default and changes
    // nothing, so a message can come back intact.
    std::uniform_int_distribution<int> what(0, 5);
    // Gives an index below n, and 0 for n = 0 to avoid a modulo by zero. That 0 is no valid index
    // into an empty message, hence the empty checks where a single byte is changed.
    auto pick = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
    const int rounds = 1 + int(rng() % 3);
    for (int r = 0; r < rounds; r++) {
        switch (what(rng)) {
        case 0:
            if (!b.empty()) b[pick(b.size())] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:
            // The new length runs from 0 to the full size inclusive. A message cut to nothing
            // stays in play for the remaining rounds.
            b.resize(pick(b.size() + 1));
            break;
        case 2:
            for (int i = 0, n = int(rng() % 16); i < n; i++)
                b.push_back(uint8_t(rng()));
            break;
        case 3:
            // Overwrite a 4-byte field after the name with an extreme value.
            if (b.size() >= 8) {
                // Leaves the first four bytes alone and keeps the whole field inside the message:
                // with 8 bytes, pick(1) is 0 and bytes 4 to 7 are written; in general the highest
                // start is size - 4.
                const size_t at = 4 + pick(b.size() - 7);
                const uint32_t extremes[] = {0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 9999, 65535, 0};
                uint32_t v = extremes[rng() % 6];
                // Writes the low byte first, so 9999 (0x270F) becomes 0F 27 00 00.
                for (int i = 0; i < 4; i++)
                    b[at + size_t(i)] = uint8_t(v >> (8 * i));
            }
            break;
        case 4:
            if (!b.empty()) b[pick(b.size())] = uint8_t(rng());
            break;
        default:
            break;
        }
    }
    return b;
}

TEST_F(Fuzz, RandomClientMessagesNeverCrashTheBase) {
    Editor& ed = openEditor("plugin.m.group-names");
    const int32_t pid = ed.client->listenParam(CString("plugin.m.gain"), &paramListener);
    int32_t rid = 0;
    ed.client->listenRegistry(CString("plugin.reg"), &registryListener, rid);
    // Creates undo data under a real id, so the undo messages in the corpus can refer to something
    // that exists and not only to unknown ids.
    const uint32_t undoId = ed.client->createUndoData(CString("Open"), false, 0);
    const std::vector<Bytes> corpus = clientCorpus(pid, rid, undoId);
    std::mt19937 rng(12345);
    for (int i = 0; i < 3000; i++) {
        const Bytes& seed = corpus[rng() % corpus.size()];
        // Every tenth message, 300 of the 3000, goes out undamaged, so the state of the base keeps
        // changing between the damaged ones.
        sendRaw(ed, i % 10 == 0 ? seed : damage(seed, rng));
        if (i % 50 == 0) viz->processBlock();
    }
    // Entirely random bytes too.
    for (int i = 0; i < 500; i++) {
        Bytes b(rng() % 64);
        for (uint8_t& x : b)
            x = uint8_t(rng());
        sendRaw(ed, b);
    }
    // Whatever was opened under pending records is closed with the base.
    base->release();
    EXPECT_EQ(wrapper.begins, wrapper.ends);
}

TEST_F(Fuzz, RandomBaseMessagesNeverCrashTheClient) {
    Editor& ed = openEditor("plugin.m.group-names");
    const int32_t pid = ed.client->listenParam(CString("plugin.m.gain"), &paramListener);
    int32_t rid = 0;
    ed.client->listenRegistry(CString("plugin.reg"), &registryListener, rid);
    ed.client->listenViz(-1, CString("modGRMeter"));
    // Everything the base has sent so far, plus a viz reply with records of every kind.
    for (int i = 0; i < 3; i++) {
        // Meter and spectrum data are delivered before requestVizData asks for them. The spectrum
        // gets one bin, so that its list is not empty.
        auto* m = new CAudioVizDataMeter();
        viz->deliverData(viz->registerVizItem(CString("modGRMeter")), m);
        auto* s = new CAudioVizDataSpectrum();
        s->bins.append(1.0);
        viz->deliverData(viz->registerVizItem(CString("spectrum")), s);
    }
    ed.client->requestVizData();
    ed.client->requestPreset(rid, 1, false, -1, -1);
    ed.client->requestBank(rid, 2, true);
    set("plugin.m.gain", 12.0);
    // A copy, so the corpus stays the same whatever the connector records during the loop.
    std::vector<Bytes> corpus = ed.connector->received;
    // An assertion and not an expectation: with an empty corpus the modulo below would divide by
    // zero.
    ASSERT_GT(corpus.size(), 8u);
    std::mt19937 rng(777);
    for (int i = 0; i < 3000; i++) {
        Bytes b = damage(corpus[rng() % corpus.size()], rng);
        CByteBuffer bytes(b.data(), int32_t(b.size()));
        ed.connector->queueBaseData(bytes);
    }
    // Whether a message was handled or refused, it must have left the queue.
    EXPECT_EQ(ed.connector->queuedCount(), 0);
    EXPECT_GE(pid, 1);
}

TEST(FuzzRecords, RandomRecordStreamsNeverCrash) {
    std::mt19937 rng(99);
    CAudioVizDataMeter meter;
    Bytes good;
    putInt(good, 0);
    putInt(good, 40);
    Bytes body = writeBytes([&](COutputStream& s) { return meter.write(s); });
    good.insert(good.end(), body.begin(), body.end());
    int read = 0;
    for (int i = 0; i < 5000; i++) {
        Bytes b = damage(good, rng);
        if (i % 3 == 0) b[0] = uint8_t(rng() % 6);
        CMemoryReader r(b.data(), int32_t(b.size()));
        CAudioVizData* out = nullptr;
        // Both out and the error may be null after the call; delete accepts null, so neither needs
        // a check.
        CError* e = CAudioVizData::createFromStream(r, out);
        if (e == nullptr && out) read++;
        delete e;
        delete out;
        // Holds for failed reads too: a damaged length must not move the reader past the end of
        // its data.
        EXPECT_LE(r.position(), int32_t(b.size()));
    }
    // Without one success the test would also pass with a reader that refuses everything.
    EXPECT_GT(read, 0);
}

} // namespace
} // namespace mqdtest
