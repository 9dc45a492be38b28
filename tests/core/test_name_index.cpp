#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/CBlockAllocator.h"
#include "Core/CNameIndex.h"
#include "Core/CString.h"
#include "Core/Sanitizers.h"

namespace test_name_index {

using mqd::CNameIndex;
using mqd::CString;

// Adds and removes qualified names (long common heads, so many share their first words) in a
// random order and checks every name against a plain map after each step: removal must move the
// entries that probed past the freed slot, or they are lost, and the table grows several times.
TEST(NameIndex, FollowsAMapThroughAddsRemovesAndGrowth) {
    std::vector<std::unique_ptr<CString>> names;
    for (int i = 0; i < 600; i++) {
        const std::string n = "Brakkeltron.Main.Compressor.Stage" + std::to_string(i % 7) + ".Band" +
                              std::to_string(i / 7) + (i % 3 ? ".release" : ".attack");
        names.push_back(std::make_unique<CString>(n.c_str()));
    }
    CNameIndex<int> index;
    std::map<int, bool> held;
    std::mt19937 rng(7);
    for (int step = 0; step < 4000; step++) {
        const int k = int(rng() % names.size());
        const uint64_t h = CNameIndex<int>::hashOf(*names[k]);
        if (held[k]) {
            index.remove(*names[k], h);
            held[k] = false;
        } else {
            index.insert(names[k].get(), h, k);
            held[k] = true;
        }
        if (step % 97 != 0 && step < 3990) continue;
        int count = 0;
        for (int i = 0; i < int(names.size()); i++) {
            const int* v = index.find(*names[i], CNameIndex<int>::hashOf(*names[i]));
            if (held[i]) {
                ASSERT_NE(v, nullptr) << "lost " << names[i]->narrowText() << " at step " << step;
                EXPECT_EQ(*v, i);
                count++;
            } else {
                EXPECT_EQ(v, nullptr) << names[i]->narrowText();
            }
        }
        EXPECT_EQ(index.count(), count);
    }
    index.clear();
    EXPECT_EQ(index.count(), 0);
    EXPECT_EQ(index.find(*names[0], CNameIndex<int>::hashOf(*names[0])), nullptr);
}

// An 8-bit and a 16-bit text with the same units are one name, as CString compares them; texts
// that differ only past the first eight bytes, or in length, are not.
TEST(NameIndex, NamesAreFoundAcrossWidthsAndNotByTheirHeads) {
    const CString narrow("fx.compressor.release");
    const CString wide(u"fx.compressor.release");
    ASSERT_TRUE(wide.isWide());
    EXPECT_EQ(CNameIndex<int>::hashOf(narrow), CNameIndex<int>::hashOf(wide));
    CNameIndex<int> index;
    index.insert(&narrow, CNameIndex<int>::hashOf(narrow), 1);
    const int* v = index.find(wide, CNameIndex<int>::hashOf(wide));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, 1);
    for (const char16_t* other : {u"fx.compressor.releasf", u"fx.compressor.releas",
                                  u"fx.compressor.release2", u"fx.compressor.rel\u0165ase"}) {
        const CString o(other);
        EXPECT_EQ(index.find(o, CNameIndex<int>::hashOf(o)), nullptr);
    }
    const CString empty;
    EXPECT_EQ(index.find(empty, CNameIndex<int>::hashOf(empty)), nullptr);
    index.insert(&empty, CNameIndex<int>::hashOf(empty), 2);
    ASSERT_NE(index.find(empty, CNameIndex<int>::hashOf(empty)), nullptr);
    index.remove(wide, CNameIndex<int>::hashOf(wide));
    EXPECT_EQ(index.find(narrow, CNameIndex<int>::hashOf(narrow)), nullptr);
    EXPECT_EQ(index.count(), 1);
}

// Lookups on two threads while a third inserts: the audio thread finds the parameters that exist
// while another thread adds names (the collector keeps inserts to one thread at a time). Every
// name published before a lookup began is found with its value, through the table's growth from
// 128 to 4096 entries; a name being added is either not found yet or found whole. Without the
// publication by the key written last, and the tables kept until the index goes, a lookup reads
// a slot half written or a table already freed (ThreadSanitizer and AddressSanitizer show both).
TEST(NameIndexThreads, LookupsBesideOneInsertingThreadFindEveryPublishedName) {
    // ThreadSanitizer cannot follow the allocator's lock-free pools (their double-word exchange);
    // with plain heap blocks it checks the index rather than the pools.
    struct PlainHeap {
        bool pooling = mqd::CBlockAllocator::pooling();
        PlainHeap() { mqd::CBlockAllocator::setPooling(!MQD_TSAN && pooling); }
        ~PlainHeap() { mqd::CBlockAllocator::setPooling(pooling); }
    } plainHeap;
    constexpr int kNames = 3000;
    std::vector<std::unique_ptr<CString>> names;
    std::vector<uint64_t> hashes;
    for (int i = 0; i < kNames; i++) {
        const std::string n =
            "plugin.modMain.modBrakkeltron.stage" + std::to_string(i % 13) + ".param" + std::to_string(i);
        names.push_back(std::make_unique<CString>(n.c_str()));
        hashes.push_back(CNameIndex<int>::hashOf(*names.back()));
    }
    CNameIndex<int> index;
    std::atomic<int> published{0};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, missed{0};
    auto reader = [&](unsigned seed) {
        std::mt19937 rng(seed);
        while (!done.load(std::memory_order_acquire)) {
            const int n = published.load(std::memory_order_acquire);
            const int k = int(rng() % kNames);
            const int* v = index.find(*names[k], hashes[k]);
            if (k < n && v == nullptr) missed++;
            if (v != nullptr && *v != k) wrong++;
        }
    };
    std::thread a(reader, 1u), b(reader, 2u);
    for (int i = 0; i < kNames; i++) {
        index.insert(names[i].get(), hashes[i], i);
        published.store(i + 1, std::memory_order_release);
    }
    done.store(true, std::memory_order_release);
    a.join();
    b.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(index.count(), kNames);
    for (int i = 0; i < kNames; i++) {
        const int* v = index.find(*names[i], hashes[i]);
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(*v, i);
    }
}

} // namespace test_name_index
