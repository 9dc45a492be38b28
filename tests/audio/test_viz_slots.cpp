// The process-wide export slot manager: claims, published records and their expiry, listener
// deltas, names and their encoding.
#include <gtest/gtest.h>

#include "Audio/Interface/CAudioVizData.h"
#include "Audio/Interface/CAudioVizSlotManager.h"
#include "Core/CMemoryWriteBuffer.h"
#include "ParamTestUtil.h"

namespace mqdtest {
namespace {

// Exercises the slot manager and its slots: a writer claims a slot, pushes timed records into
// per-item queues and releases it, while listeners leave counted changes for collection. Most
// tests use a local manager or a bare slot and so share no state; the last one works on the shared
// manager and destroys it before and after. Records made by meter carry a recognisable value1,
// which published reads back in queue order. The tests never delete a record they have pushed, as
// it then belongs to the slot.
CAudioVizData* meter(double v) {
    auto* m = new CAudioVizDataMeter();
    m->value1 = v;
    return m;
}

// Walks one item's queue from its oldest entry. The result is empty for a missing map, a missing
// item and an empty queue alike, so a test that must tell these apart looks into dataMap itself.
// Every record under the item must be a meter because of the cast.
std::vector<double> published(CAudioVizSlot& s, const char* item) {
    std::vector<double> out;
    if (s.dataMap == nullptr) return out;
    auto* q = s.dataMap->find(CString(item));
    if (q == nullptr) return out;
    for (CVizDataSlot* e = q->value.oldest; e; e = e->next)
        out.push_back(static_cast<CAudioVizDataMeter*>(e->record)->value1);
    return out;
}

TEST(VizSlots, ClaimAndRelease) {
    CAudioVizSlotManager m;
    CAudioVizSlot* s = m.claimSlot(5, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->free);
    EXPECT_EQ(s->writer, 1);
    EXPECT_EQ(m.claimSlot(5, 2), nullptr);
    // A claim is not repeatable, even by the writer that holds the slot. Index 48 is the first one
    // past the end.
    EXPECT_EQ(m.claimSlot(5, 1), nullptr);
    EXPECT_EQ(m.claimSlot(48, 1), nullptr);
    EXPECT_EQ(m.claimSlot(-1, 1), nullptr);
    s->pushData(CString("meter"), meter(1.0), 0.0, 1);
    m.addSlotListener(5, CString("meter"));
    s->release();
    EXPECT_TRUE(s->free);
    EXPECT_EQ(s->writer, -1);
    EXPECT_TRUE(published(*s, "meter").empty());
    // Listener deltas stay with the slot.
    ASSERT_NE(s->pendingDeltas, nullptr);
    EXPECT_EQ(s->pendingDeltas->find(CString("meter"))->value, 1);
    // Once released, the same slot object can go to a different writer.
    EXPECT_EQ(m.claimSlot(5, 2), s);
}

TEST(VizSlots, PurgeDropsRecordsOlderThanThreeQuartersOfASecond) {
    CAudioVizSlot s;
    s.pushData(CString("a"), meter(1), 9.2, 1);
    s.pushData(CString("a"), meter(2), 9.25, 1);
    s.pushData(CString("a"), meter(3), 9.3, 1);
    s.pushData(CString("b"), meter(4), 9.3, 1);
    s.pushData(CString("b"), meter(5), 9.0, 1);
    // The limit is 10.0 - 0.75 = 9.25. The record at 9.2 goes, and the one at exactly 9.25 stays.
    // These two limit values are exact in binary, so the boundary check does not depend on
    // rounding.
    s.purgeData(10.0);
    EXPECT_EQ(published(s, "a"), (std::vector<double>{2, 3}));
    // Only the oldest end is purged: an older entry behind a newer one stays.
    EXPECT_EQ(published(s, "b"), (std::vector<double>{4, 5}));
    s.purgeData(20.0);
    EXPECT_TRUE(published(s, "a").empty());
    // The emptied queue keeps its entry in the map.
    EXPECT_NE(s.dataMap->find(CString("a")), nullptr);
}

TEST(VizSlots, ListenerDeltasCancel) {
    CAudioVizSlotManager m;
    m.addSlotListener(3, CString("x"));
    m.addSlotListener(3, CString("x"));
    m.removeSlotListener(3, CString("x"));
    m.removeSlotListener(3, CString("x"));
    // Two additions and two removals sum to 0, and an entry that reaches 0 is taken out instead of
    // being kept as a zero.
    EXPECT_EQ(m.slot(3)->pendingDeltas->count(), 0);
    m.removeSlotListener(3, CString("y"));
    // A removal may come first and leaves -1; the addition that follows cancels it.
    EXPECT_EQ(m.slot(3)->pendingDeltas->find(CString("y"))->value, -1);
    m.addSlotListener(3, CString("y"));
    EXPECT_EQ(m.slot(3)->pendingDeltas->find(CString("y")), nullptr);
    m.addSlotListener(3, CString("z"));
    // Taking hands the map to the caller, who deletes it, and leaves the slot with none. Only z is
    // in it, since x and y have cancelled out.
    CAudioVizSlot::DeltaMap* taken = m.slot(3)->takePendingDeltas();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->count(), 1);
    EXPECT_EQ(m.slot(3)->pendingDeltas, nullptr);
    delete taken;
    // Slots outside 0..47 are ignored.
    m.addSlotListener(48, CString("x"));
    m.addSlotListener(-1, CString("x"));
}

TEST(VizSlots, NamesAndOwners) {
    CAudioVizSlotManager m;
    EXPECT_TRUE(m.setSlotName(2, CString("Two"), 1));
    EXPECT_EQ(m.namesVersion(), 1);
    // The return value and the version report a changed name, not a changed owner: the same name
    // from owner 4 gives false and version 1, yet the slot now belongs to 4.
    EXPECT_FALSE(m.setSlotName(2, CString("Two"), 4));
    EXPECT_EQ(m.namesVersion(), 1);
    EXPECT_EQ(m.slotOwner(2), 4);
    EXPECT_FALSE(m.setSlotName(60, CString("x"), 1));

    CSortedMap<int32_t, CString> names;
    names.set(2, CString("Mine"));
    names.set(40, CString("Forty"));
    // Owner 7 takes slot 2 over from owner 4. Two names change in one call, but the version rises
    // by just one, from 1 to 2.
    EXPECT_TRUE(m.assignSlotNames(names, 7));
    EXPECT_EQ(m.namesVersion(), 2);
    EXPECT_EQ(m.slotOwner(2), 7);
    EXPECT_FALSE(m.assignSlotNames(names, 7));
    Bytes encoded = writeBytes([&](COutputStream& s) { return m.encodeSlotNames(s); });
    // The layout is a count, then slot number, byte length and bytes for each name, in ascending
    // slot order: 4 + (8 + 4) + (8 + 5) = 29 bytes.
    Bytes expected;
    putInt(expected, 2);
    putInt(expected, 2);
    putInt(expected, 4);
    for (char c : std::string("Mine"))
        expected.push_back(uint8_t(c));
    putInt(expected, 40);
    putInt(expected, 5);
    for (char c : std::string("Forty"))
        expected.push_back(uint8_t(c));
    EXPECT_EQ(encoded, expected);
    // An empty map clears what the owner named.
    EXPECT_TRUE(m.assignSlotNames({}, 7));
    // Nothing is left to clear the second time, so no change is reported, and the encoding shrinks
    // to a zero count.
    EXPECT_FALSE(m.assignSlotNames({}, 7));
    EXPECT_EQ(writeBytes([&](COutputStream& s) { return m.encodeSlotNames(s); }), (Bytes{0, 0, 0, 0}));
}

TEST(VizSlots, InstanceNumbersAreNeverReused) {
    // Drops any shared manager left by an earlier test, since the numbers below are expected to
    // start at 1.
    CAudioVizSlotManager::destroyShared();
    int32_t a = 0, b = 0, c = 0;
    CAudioVizSlotManager* m1 = CAudioVizSlotManager::attachInstance(a);
    CAudioVizSlotManager* m2 = CAudioVizSlotManager::attachInstance(b);
    EXPECT_EQ(m1, m2);
    EXPECT_EQ(CAudioVizSlotManager::attachInstance(c), m1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    // The pointers m1 and m2 must not be used after this.
    CAudioVizSlotManager::destroyShared();
    EXPECT_EQ(CAudioVizSlotManager::shared(), nullptr);
}

} // namespace
} // namespace mqdtest
