/*
 * Checks the sorted map and set as red-black trees: key order, links and colours, the identity of
 * nodes, and when values are destroyed. Long runs are mirrored in a std::map and compared at the
 * end, with checkInvariants() called along the way; it gives a positive number for a valid tree
 * and 1 for an empty one. Missing children point at a sentinel belonging to the map, while root()
 * of an empty map is null. The recursive helpers therefore take the sentinel as an argument, and
 * the tests read it from the left link of the first entry, which has no left child.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace test_sorted_map {

using mqd::CMapNodeBase;
using mqd::CSortedMap;
using mqd::CSortedSet;
using mqd::CString;

namespace {

// Collects the keys by forward iteration. The key type is taken from the map's node with const and
// reference stripped, so the result is a vector of plain values for any key type.
template <typename Map>
std::vector<typename std::remove_cvref_t<decltype(std::declval<typename Map::Node>().key)>>
keysOf(const Map& m) {
    std::vector<std::remove_cvref_t<decltype(std::declval<typename Map::Node>().key)>> keys;
    for (auto& node : m)
        keys.push_back(node.key);
    return keys;
}

// The map holds exactly the reference's keys and values, in order.
void expectSameAs(const CSortedMap<int32_t, int32_t>& m, const std::map<int32_t, int32_t>& reference) {
    // The tree is checked before it is walked. A failed ASSERT leaves only this helper, not the
    // test that called it.
    ASSERT_GT(m.checkInvariants(), 0);
    ASSERT_EQ(size_t(m.count()), reference.size());
    auto it = m.first();
    for (auto& [k, v] : reference) {
        ASSERT_FALSE(it.atEnd());
        EXPECT_EQ(it.key(), k);
        EXPECT_EQ(it.value(), v);
        ++it;
    }
    // Catches an iterator that runs on after the last key of the reference.
    EXPECT_TRUE(it.atEnd());
}

// Walks from last() through prev(), so it follows the backward links on its own instead of
// reversing a forward walk.
template <typename Map>
std::vector<typename std::remove_cvref_t<decltype(std::declval<typename Map::Node>().key)>>
keysBackwards(const Map& m) {
    std::vector<std::remove_cvref_t<decltype(std::declval<typename Map::Node>().key)>> keys;
    for (auto it = m.last(); it; m.prev(it))
        keys.push_back(it.key());
    return keys;
}

} // namespace

TEST(SortedMap, TextKeysCompareByUnsignedCodeUnitsAcrossWidths) {
    CSortedMap<CString, int> m;
    m.findOrInsert(CString("a"))->value = 1;
    // Preset to true so that the call has to write false when it finds the 8-bit "a" for the
    // 16-bit one.
    bool inserted = true;
    auto* wideA = m.findOrInsert(CString(u"a"), &inserted);
    EXPECT_FALSE(inserted);
    EXPECT_EQ(wideA->value, 1);
    m.findOrInsert(CString("ab"))->value = 2;
    m.findOrInsert(CString("B"))->value = 3;
    m.findOrInsert(CString("\xE9"))->value = 4;
    EXPECT_EQ(m.count(), 4);
    auto* e = m.find(CString(u"\u00e9"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, 4);
    EXPECT_FALSE(e->key.isWide()) << "the node keeps the width of the key it was made with";
    // "B" < "a" < "ab" < 0xE9 (unsigned, so above every ASCII character)
    std::vector<int> order;
    // The values were given in insertion order, so listing them in key order shows how the keys
    // sort.
    for (auto& n : m)
        order.push_back(n.value);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2, 4}));
    EXPECT_EQ(m.findText("ab")->value, 2);
    EXPECT_EQ(m.findText("Ab"), nullptr);
    auto* q = m.findOrInsertText("q", &inserted);
    EXPECT_TRUE(inserted);
    // The value of a new node starts at 0, not uninitialised.
    EXPECT_EQ(q->value, 0);
    EXPECT_EQ(m.checkInvariants() > 0, true);
}

// 1 becomes the black root and 2 its red right child. Adding 3 puts a red node below a red one
// with no red sibling to recolour, so a rotation lifts 2 to the root. In the color field 0 is
// black and 1 is red.
TEST(SortedMap, ThreeAscendingInsertsMakeABlackRootWithRedChildren) {
    CSortedMap<int32_t, int> m;
    for (int k : {1, 2, 3})
        m.findOrInsert(k);
    auto* root = m.root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->key, 2);
    EXPECT_EQ(root->color, 0);
    EXPECT_EQ(static_cast<decltype(root)>(root->left)->key, 1);
    EXPECT_EQ(root->left->color, 1);
    EXPECT_EQ(static_cast<decltype(root)>(root->right)->key, 3);
    EXPECT_EQ(root->right->color, 1);
    EXPECT_EQ(root->parent, nullptr);
}

TEST(SortedMap, EmptyMapIterationAndSignedIntOrder) {
    CSortedMap<int32_t, int> m;
    EXPECT_TRUE(m.first().atEnd());
    EXPECT_TRUE(m.last().atEnd());
    EXPECT_EQ(m.find(3), nullptr);
    EXPECT_FALSE(m.eraseKey(3));
    // An empty map gives 1, so results of 0 or below are free to mean a broken tree.
    EXPECT_EQ(m.checkInvariants(), 1);
    for (int k : {5, -3, 0, 100, -100})
        m.findOrInsert(k);
    EXPECT_EQ(keysOf(m), (std::vector<int32_t>{-100, -3, 0, 5, 100}));
    EXPECT_EQ(keysBackwards(m), (std::vector<int32_t>{100, 5, 0, -3, -100}));
    // lowerBound() gives the first key not below its argument: 1 is absent and leads to 5, while
    // 101 lies above every key and gives null.
    EXPECT_EQ(m.lowerBound(1)->key, 5);
    EXPECT_EQ(m.lowerBound(101), nullptr);
}

TEST(SortedMap, RandomInsertsAndErasesKeepTheRedBlackRules) {
    std::mt19937 rng(99);
    CSortedMap<int32_t, int32_t> m;
    std::map<int32_t, int32_t> reference;
    for (int step = 0; step < 20000; step++) {
        // Keys fall in -1000..999, so 20000 steps meet the same key many times: inserts often
        // overwrite, and erases hit both present and absent keys.
        const int32_t key = int32_t(rng() % 2000) - 1000;
        if (rng() % 3 != 0) {
            m.findOrInsert(key)->value = step;
            reference[key] = step;
        } else {
            // Erasing an absent key must return false, as the reference's erase count of 0 says.
            EXPECT_EQ(m.eraseKey(key), reference.erase(key) == 1);
        }
        if (step % 500 == 0) {
            ASSERT_GT(m.checkInvariants(), 0) << step;
        }
    }
    expectSameAs(m, reference);
    // Erase everything in a scrambled order.
    std::vector<int32_t> keys;
    for (auto& [k, v] : reference)
        keys.push_back(k);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int32_t k : keys) {
        m.erase(m.find(k));
        // The full check walks the tree, so it runs only at multiples of 97, which include the
        // final count of 0.
        if (m.count() % 97 == 0) {
            ASSERT_GT(m.checkInvariants(), 0);
        }
    }
    EXPECT_EQ(m.count(), 0);
    EXPECT_EQ(m.root(), nullptr);
    EXPECT_EQ(m.checkInvariants(), 1);
}

// Keys read back from a stored map come in order: those above the last key are linked after it,
// others (and keys met again) go the usual way; the tree stays a valid red-black tree.
TEST(SortedMap, AscendingInsertsLinkAfterTheLastAndOthersStillFindTheirPlace) {
    std::mt19937 rng(7);
    CSortedMap<int32_t, int32_t> m;
    std::map<int32_t, int32_t> reference;
    // The highest key handed out so far. It rises by 1 to 3, which leaves gaps; one draw in eight
    // takes a key from 0..next instead, which may be present already or fall into a gap.
    int32_t next = 0;
    for (int step = 0; step < 5000; step++) {
        // Mostly the next key up; now and then one already there or one below.
        const int32_t key = rng() % 8 != 0 ? (next += 1 + int32_t(rng() % 3)) : int32_t(rng() % (next + 1));
        bool inserted = false;
        m.findOrInsertAscending(key, &inserted)->value = step;
        // The reference has to be asked before the next line adds the key to it, or each key would
        // look present.
        EXPECT_EQ(inserted, reference.count(key) == 0) << key;
        reference[key] = step;
        if (step % 250 == 0) ASSERT_GT(m.checkInvariants(), 0) << step;
    }
    expectSameAs(m, reference);
}

TEST(SortedMap, ErasingANodeWithTwoChildrenKeepsOtherNodesInPlace) {
    CSortedMap<int32_t, int> m;
    for (int k = 1; k <= 15; k++)
        m.findOrInsert(k)->value = k * 10;
    // Node addresses are recorded before the erase, so the loop at the end can tell a relinked
    // node from one whose key and value were copied into another.
    std::vector<decltype(m.find(1))> nodes;
    for (int k = 1; k <= 15; k++)
        nodes.push_back(m.find(k));
    auto* root = m.root();
    ASSERT_NE(root->left, nullptr);
    const int32_t rootKey = root->key;
    // Must be fetched before the erase, since the root's links are gone with it afterwards.
    auto* successor = m.next(root);
    m.erase(root);
    EXPECT_GT(m.checkInvariants(), 0);
    EXPECT_EQ(m.root(), successor) << "the in-order successor takes the erased node's place";
    for (int k = 1; k <= 15; k++) {
        if (k == rootKey) continue;
        // Keys start at 1 and the vector at 0, so key k is at k - 1.
        EXPECT_EQ(m.find(k), nodes[size_t(k - 1)]);
        EXPECT_EQ(nodes[size_t(k - 1)]->value, k * 10);
    }
}

TEST(SortedMap, OtherKeyTypesAndTheSetForm) {
    CSortedMap<double, int> d;
    // 2.5000000000000004 is the next double above 2.5, so the keys must be compared exactly, with
    // no tolerance.
    for (double k : {2.5, -1.0, 0.0, 1e300, 2.5000000000000004})
        d.findOrInsert(k);
    EXPECT_EQ(keysOf(d), (std::vector<double>{-1.0, 0.0, 2.5, 2.5000000000000004, 1e300}));

    CSortedMap<int64_t, int> big;
    // The low 32 bits of both 2^40 and -2^40 are zero, so a comparison cut to 32 bits would take
    // them for one key.
    big.findOrInsert(int64_t(1) << 40);
    big.findOrInsert(-(int64_t(1) << 40));
    big.findOrInsert(7);
    EXPECT_EQ(keysOf(big), (std::vector<int64_t>{-(int64_t(1) << 40), 7, int64_t(1) << 40}));

    // Addresses within one array rise with the index, which makes the expected order certain
    // wherever the array lies.
    int objects[3];
    CSortedMap<const void*, int> p;
    p.findOrInsert(&objects[2]);
    p.findOrInsert(&objects[0]);
    p.findOrInsert(&objects[1]);
    EXPECT_EQ(keysOf(p), (std::vector<const void*>{&objects[0], &objects[1], &objects[2]}));

    CSortedSet<int32_t> set;
    EXPECT_TRUE(set.insert(4));
    EXPECT_TRUE(set.insert(2));
    EXPECT_FALSE(set.insert(4));
    EXPECT_TRUE(set.contains(2));
    EXPECT_FALSE(set.contains(3));
    EXPECT_EQ(set.count(), 2);
}

namespace {
// Where Owned's destructor records its id. It is used without a null check, so it must be set
// before the first Owned dies and stay set until the last one is gone.
std::vector<int>* g_destroyed = nullptr;
struct Owned {
    explicit Owned(int v) : id(v) {}
    virtual ~Owned() { g_destroyed->push_back(id); }
    int id;
};

// Lists both subtrees before their parent, the order in which the map is expected to release its
// nodes. The cast is needed because the links are typed as the base, which has no key.
void postOrder(const CMapNodeBase* n, const CMapNodeBase* sentinel, std::vector<int>& out) {
    if (n == sentinel) return;
    postOrder(n->left, sentinel, out);
    postOrder(n->right, sentinel, out);
    out.push_back(static_cast<const CSortedMap<int32_t, std::unique_ptr<Owned>>::Node*>(n)->key);
}
} // namespace

TEST(SortedMap, ReleaseDestroysOwnedValuesInPostOrder) {
    std::vector<int> destroyed;
    g_destroyed = &destroyed;
    std::vector<int> expected;
    {
        // The inner scope ends the map's life before the comparison below, while g_destroyed is
        // still set.
        CSortedMap<int32_t, std::unique_ptr<Owned>> m;
        for (int k : {8, 3, 12, 1, 5, 10, 14, 4, 6})
            m.findOrInsert(k)->value = std::make_unique<Owned>(k);
        m.erase(m.find(12)); // erasing one node destroys its value at once
        EXPECT_EQ(destroyed, (std::vector<int>{12}));
        destroyed.clear();
        // Must run while the map is alive. Nine keys less the erased 12 leave eight.
        postOrder(m.root(), m.firstEntry()->left, expected);
        ASSERT_EQ(expected.size(), 8u);
    }
    EXPECT_EQ(destroyed, expected);
    g_destroyed = nullptr;
}

namespace {
// Compares two trees node by node in colour, key and position. Each map has its own sentinel, so
// both are passed; a node reached on one side while the other side has ended means the shapes
// differ.
bool sameShape(const CMapNodeBase* a, const CMapNodeBase* sa, const CMapNodeBase* b, const CMapNodeBase* sb) {
    if (a == sa || b == sb) return a == sa && b == sb;
    using Node = CSortedMap<CString, CString>::Node;
    return a->color == b->color && static_cast<const Node*>(a)->key == static_cast<const Node*>(b)->key &&
           sameShape(a->left, sa, b->left, sb) && sameShape(a->right, sa, b->right, sb);
}
} // namespace

TEST(SortedMap, CopiesKeepShapeAndColoursAndOwnTheirTexts) {
    CSortedMap<CString, CString> m;
    // 7919 shares no factor with 1000, so the 40 keys are distinct and arrive scrambled: 0, 919,
    // 838 and so on.
    for (int i = 0; i < 40; i++)
        m.findOrInsert(CString::fromInt(i * 7919 % 1000))->value = CString::fromInt(i);
    CSortedMap<CString, CString> copy(m);
    EXPECT_EQ(copy.count(), m.count());
    EXPECT_GT(copy.checkInvariants(), 0);
    EXPECT_TRUE(sameShape(m.root(), m.firstEntry()->left, copy.root(), copy.firstEntry()->left));
    // Key "0" was stored with the value "0", and the copy must still read that after the original
    // changes.
    m.find(CString("0"))->value.assignText("changed");
    EXPECT_TRUE(copy.find(CString("0"))->value.equals("0"));

    // A moved map points its leaves at its own sentinel and keeps working.
    CSortedMap<CString, CString> moved(std::move(copy));
    EXPECT_EQ(copy.count(), 0);
    EXPECT_EQ(copy.checkInvariants(), 1);
    EXPECT_GT(moved.checkInvariants(), 0);
    // One insert and one erase leave 40 entries, which the count below compares with the original
    // map.
    moved.findOrInsert(CString("new"));
    moved.eraseKey(CString("0"));
    EXPECT_GT(moved.checkInvariants(), 0);
    EXPECT_EQ(moved.count(), m.count());
    copy = moved; // assignment copies too
    EXPECT_TRUE(sameShape(moved.root(), moved.firstEntry()->left, copy.root(), copy.firstEntry()->left));
}

} // namespace test_sorted_map
