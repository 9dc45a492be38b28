// The release rule of records built from arrays and maps: last element first with the count
// lowered before each, null elements skipped, maps in post-order with values before keys.
#include "Core/CRecordRelease.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CSortedMap.h"

namespace test_CRecordRelease {

using namespace mqd;

namespace {

struct Record {
    int id;
};

std::vector<std::string> g_log;

struct Logged {
    int id = 0;
    ~Logged() {
        if (id != 0) g_log.push_back("value " + std::to_string(id));
    }
};

} // namespace

TEST(RecordRelease, OwnedArrayLastFirstCountLoweredNullSkipped) {
    CArray<Record*, 2> array;
    for (int i = 0; i < 6; i++)
        array.append(i == 2 || i == 4 ? nullptr : new Record{i});
    ASSERT_FALSE(array.isInline());
    std::vector<std::pair<int, int32_t>> seen; // id, count when released
    releaseOwnedArray(array, [&](Record* r) {
        seen.emplace_back(r->id, array.count());
        delete r;
    });
    EXPECT_EQ(seen, (std::vector<std::pair<int, int32_t>>{{5, 5}, {3, 3}, {1, 1}, {0, 0}}));
    EXPECT_EQ(array.count(), 0);
    EXPECT_EQ(array.capacity(), 0); // the heap block is gone too

    CArray<Record*, 4> blocks;
    blocks.append(new Record{1});
    blocks.append(nullptr);
    releaseCHeapBlockArray(blocks); // the sanitizers report a leak or a double release
    EXPECT_EQ(blocks.count(), 0);
}

TEST(RecordRelease, MapsReleaseInPostOrderValuesFirst) {
    g_log.clear();
    {
        CSortedMap<int32_t, Logged> map;
        for (int k : {1, 2, 3})
            map.findOrInsert(k)->value.id = k;
        ASSERT_EQ(map.root()->key, 2);
    }
    EXPECT_EQ(g_log, (std::vector<std::string>{"value 1", "value 3", "value 2"}));

    g_log.clear();
    { CSortedMap<int32_t, Logged> empty; }
    EXPECT_TRUE(g_log.empty());
}

} // namespace test_CRecordRelease
