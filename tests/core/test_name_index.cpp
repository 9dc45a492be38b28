#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/CNameIndex.h"
#include "Core/CString.h"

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

} // namespace test_name_index
