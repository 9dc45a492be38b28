/*
 * Checks the growing array templates through their public calls: capacity growth, inline versus
 * heap storage, element access, copying and moving, and deletion of owned elements. Plain arrays
 * are checked by their contents. Owning arrays hold Tracked records whose destructors write their
 * ids to a log, so the tests can compare the exact order of deletions. The fixture connects that
 * log through a global pointer for the length of one test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CArray.h"
#include "Core/CString.h"

namespace test_array {

using mqd::CArray;
using mqd::CString;
using mqd::CStringArray;

namespace {

// Records the order in which tracked records are destroyed.
std::vector<int>* g_log = nullptr;

// The id tells records apart in the log: a default-made record has 0, and a copy adds 100, so a
// copy of record 1 shows up as 101 and cannot pass for the original.
struct Tracked {
    Tracked() = default;
    explicit Tracked(int v) : id(v) {}
    Tracked(const Tracked& o) : id(o.id + 100) {}
    ~Tracked() {
        // Records destroyed while no fixture is active leave no entry.
        if (g_log) g_log->push_back(id);
    }
    int id = 0;
};

using TrackedArray = CArray<Tracked*, 4, true>;

class ArrayDeletion : public ::testing::Test {
protected:
    void SetUp() override { g_log = &log; }
    // Unhooks the pointer before the fixture, and the vector inside it, is destroyed.
    void TearDown() override { g_log = nullptr; }
    std::vector<int> log;
};

} // namespace

TEST(Array, CapacityGrowsByTwicePlusOneAndLeavesInlineStorageBeyondN) {
    CArray<void*> a;
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.data(), nullptr);
    // A full array of capacity c grows to 2c + 1: the first append gives 1, the second 3, the
    // fourth 7, the eighth 15 and the sixteenth 31.
    const int32_t expectedCapacity[] = {1, 3, 3, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15, 15, 31};
    const bool expectedInline[] = {true, true, true, false};
    for (int i = 0; i < 16; i++) {
        a.append(reinterpret_cast<void*>(uintptr_t(i + 1)));
        EXPECT_EQ(a.count(), i + 1);
        EXPECT_EQ(a.capacity(), expectedCapacity[i]) << i;
        if (i < 4) {
            EXPECT_EQ(a.isInline(), expectedInline[i]) << i;
        }
    }
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(a[i], reinterpret_cast<void*>(uintptr_t(i + 1)));
}

TEST(Array, ResizeGrowsWithZerosAndShrinkingKeepsTheBlock) {
    CArray<void*> a;
    a.resize(10);
    EXPECT_EQ(a.count(), 10);
    // Capacity follows the growth steps 1, 3, 7, 15 rather than the exact request, so ten elements
    // get 15.
    EXPECT_EQ(a.capacity(), 15);
    for (void* p : a)
        EXPECT_EQ(p, nullptr);
    void* block = a.data();
    a.resize(2);
    EXPECT_EQ(a.count(), 2);
    EXPECT_EQ(a.capacity(), 15);
    EXPECT_EQ(a.data(), block);
    EXPECT_FALSE(a.isInline());

    CArray<int32_t, 8> ints; // eight inline
    ints.resize(7);
    EXPECT_TRUE(ints.isInline());
    // The eighth element would fit the eight inline places, but growing from 7 goes to 15, which
    // exceeds them, so the array moves to the heap.
    ints.append(1);
    EXPECT_EQ(ints.capacity(), 15);
    EXPECT_FALSE(ints.isInline());
}

TEST(Array, InsertRemoveAndCheckedAccess) {
    CArray<int> a;
    for (int v : {10, 20, 30, 40, 50})
        a.append(v);
    a.removeAt(1);
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{10, 30, 40, 50}));
    a.insertAt(0, 5);
    // An index equal to the count is valid for insertion and appends, whereas removal and access
    // refuse it.
    a.insertAt(a.count(), 60);
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{5, 10, 30, 40, 50, 60}));
    EXPECT_EQ(std::vector<int>(a.rbegin(), a.rend()), (std::vector<int>{60, 50, 40, 30, 10, 5}));
    // Indexes outside the array are refused, never read or written.
    a.removeAt(-1);
    a.removeAt(6);
    EXPECT_EQ(a.count(), 6);
    EXPECT_EQ(a.ptrAt(6), nullptr);
    EXPECT_EQ(a.ptrAt(-1), nullptr);
    EXPECT_EQ(a.valueAt(99, -7), -7);
    EXPECT_EQ(a.detachAt(17), 0);
    EXPECT_EQ(a.indexOf(40), 3);
    EXPECT_EQ(a.indexOf(41), -1);
    // Appending an element of the array itself while it grows.
    CArray<int> b;
    b.append(7);
    // The argument refers into the array's own storage, and this append grows the capacity from 1
    // to 3, so the value must survive the growth.
    b.append(b[0]);
    b.append(b[1]);
    EXPECT_EQ(b[2], 7);
}

TEST(Array, PlainArraysCopyAndMove) {
    for (int n : {3, 20}) { // inline and heap
        CArray<int> a;
        for (int i = 0; i < n; i++)
            a.append(i * i);
        CArray<int> copy(a);
        // Writing to the source after copying shows that the copy has storage of its own: its
        // first element stays 0.
        a[0] = 99;
        EXPECT_EQ(copy.count(), n);
        EXPECT_EQ(copy[0], 0);
        EXPECT_EQ(copy[n - 1], (n - 1) * (n - 1));
        CArray<int> moved(std::move(copy));
        EXPECT_EQ(moved.count(), n);
        EXPECT_EQ(copy.count(), 0);
        EXPECT_EQ(moved[n - 1], (n - 1) * (n - 1));
        moved.append(5); // the moved array keeps working
        EXPECT_EQ(moved[n], 5);
    }
}

TEST_F(ArrayDeletion, OwnedElementsAreDeletedLastFirst) {
    {
        TrackedArray a;
        a.appendNew(1);
        a.appendNew(2);
        a.appendNew(3);
    }
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));

    log.clear();
    TrackedArray b;
    for (int i = 1; i <= 6; i++)
        b.appendNew(i);
    b.removeAt(1); // deletes 2, the later ones move down
    // Exactly one entry means that moving the later pointers down destroyed no record.
    EXPECT_EQ(log, (std::vector<int>{2}));
    EXPECT_EQ(b[1]->id, 3);
    b.resize(2); // deletes the surplus from the last one down
    // The array held 1, 3, 4, 5, 6, so cutting it to two elements deletes 6, 5 and 4.
    EXPECT_EQ(log, (std::vector<int>{2, 6, 5, 4}));
    b.resize(4); // new zeroed records
    EXPECT_NE(b[3], nullptr);
    EXPECT_EQ(b[3]->id, 0);
    b.resizeWithNulls(6);
    EXPECT_EQ(b[5], nullptr);
    // Detaching removes the entry without deleting its record, so the caller must delete it.
    Tracked* kept = b.detachAt(0);
    EXPECT_EQ(kept->id, 1);
    delete kept;
    // Drops the entry written by deleting the detached record, leaving only what clear() does.
    log.clear();
    b.clear(); // null entries are skipped
    // The array is now 3, 0, 0, null, null. Deleting from the end logs the two zeroed records
    // before 3.
    EXPECT_EQ(log, (std::vector<int>{0, 0, 3}));
    EXPECT_EQ(b.count(), 0);
}

TEST_F(ArrayDeletion, CopyFromDeletesOwnThenCopiesInOrder) {
    TrackedArray source;
    source.appendNew(1);
    source.appendNew(2);
    TrackedArray target;
    for (int i = 11; i <= 15; i++)
        target.appendNew(i);
    const int32_t capacity = target.capacity();
    target.copyFrom(source);
    // The log holds the target's old records alone, so copying destroyed neither source records
    // nor temporaries.
    EXPECT_EQ(log, (std::vector<int>{15, 14, 13, 12, 11}));
    ASSERT_EQ(target.count(), 2);
    EXPECT_EQ(target[0]->id, 101); // copies, not the same records
    EXPECT_EQ(target[1]->id, 102);
    EXPECT_EQ(target.capacity(), capacity);
}

TEST(Array, StringListsCopyDeeply) {
    CStringArray a;
    a.appendNew("alpha");
    a.appendNew(CString(u"\u20acuro"));
    CStringArray b;
    for (int i = 0; i < 5; i++)
        b.appendNew("x");
    b.copyStrings(a);
    ASSERT_EQ(b.count(), 2);
    // The elements are pointers, so differing values show that each list owns a separate string.
    EXPECT_NE(b[0], a[0]);
    EXPECT_TRUE(b[0]->equals("alpha"));
    EXPECT_TRUE(b[1]->isWide());
    EXPECT_EQ(b[1]->compare(*a[1]), 0);
}

} // namespace test_array
