// Ordered map on a red-black tree.
//
// The map record is the tree's only sentinel: every missing child link of every node points to
// the record's head links, and the head is black. An empty map's root is the head itself. Nodes
// come one by one from the small-block allocator and never move while they are in the map, so
// pointers to nodes stay valid until the node itself is erased.
//
// Keys are ordered by CMapKeyTraits<K>::compare (-1, 0, 1). Keys with a compare(const K&) member
// (CString: unsigned code units across 8-bit and 16-bit texts, case-sensitive) use it; numbers
// and pointers use their natural order (doubles exactly). A new node's value is
// value-initialised (zero, null, empty). Values that own objects use std::unique_ptr or a type
// whose destructor releases them: erasing a node destroys its value, then its key, then frees the
// node. CSortedSet<K> is the map without values.
//
// No operation locks; owners used by several threads guard the map themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "Core/CBlockAllocator.h"

namespace mqd {

// Links of a tree node; the map's head (sentinel) has the same layout.
struct CMapNodeBase {
    CMapNodeBase* left;
    CMapNodeBase* right;
    CMapNodeBase* parent;
    int32_t color; // 1 red, 0 black
};

// The tree logic that does not depend on key and value types.
class CSortedMapBase {
public:
    static constexpr int32_t kBlack = 0;
    static constexpr int32_t kRed = 1;

    int32_t count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    // Checks the red-black rules, the parent links and the count. Returns the black height of
    // the tree (>= 1), or -1 when a rule is broken. For tests and diagnostics.
    int32_t checkInvariants() const;

protected:
    CSortedMapBase();
    CSortedMapBase(const CSortedMapBase&) = delete;
    CSortedMapBase& operator=(const CSortedMapBase&) = delete;
    ~CSortedMapBase() = default;

    CMapNodeBase* sentinel() { return &m_head; }
    const CMapNodeBase* sentinel() const { return &m_head; }
    bool isSentinel(const CMapNodeBase* node) const { return node == &m_head; }

    // Links a fresh red node as the left or right child of parent (null parent: as the root),
    // rebalances and counts it.
    void linkNode(CMapNodeBase* parent, bool asLeft, CMapNodeBase* node);
    // Unlinks a node and rebalances; the node is not released and the count is lowered.
    void unlinkNode(CMapNodeBase* z);
    void insertFixup(CMapNodeBase* x);
    void eraseFixup(CMapNodeBase* x);
    // One of a node's two child links; the rebalancing is written once and mirrored by swapping them.
    using Link = CMapNodeBase* CMapNodeBase::*;
    void rotate(CMapNodeBase* a, Link toSide, Link fromSide);
    // Replaces the link that holds `from` (in its parent, or the root) by `to`.
    void replaceLink(CMapNodeBase* from, CMapNodeBase* to);

    CMapNodeBase* firstNode() const;
    CMapNodeBase* lastNode() const;
    // In-order successor / predecessor; null at the end.
    CMapNodeBase* nextNode(const CMapNodeBase* node) const;
    CMapNodeBase* prevNode(const CMapNodeBase* node) const;
    CMapNodeBase* leftmost(CMapNodeBase* node) const;
    CMapNodeBase* rightmost(CMapNodeBase* node) const;
    CMapNodeBase* outermost(CMapNodeBase* node, Link side) const;
    CMapNodeBase* stepNode(const CMapNodeBase* node, Link ahead, Link back) const;

    // Resets to the empty state (root = head, count 0) without releasing anything.
    void resetEmpty();
    // Takes over the other map's nodes (this map must be empty); the other becomes empty.
    void adoptTree(CSortedMapBase& other);

    CMapNodeBase m_head;
    CMapNodeBase* m_root;
    int32_t m_count;
};

template <typename K> struct CMapKeyTraits {
    static int compare(const K& a, const K& b) {
        if constexpr (requires { a.compare(b); }) {
            int c = a.compare(b);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        } else if constexpr (std::is_pointer_v<K>) {
            std::less<K> less;
            return less(a, b) ? -1 : (less(b, a) ? 1 : 0);
        } else {
            return a < b ? -1 : (b < a ? 1 : 0);
        }
    }
    // Lookup by a plain 8-bit text, for keys that can compare with one (CString).
    static int compareText(const K& a, const char* text) requires requires(const K& k, const char* t) {
        k.compareText(t);
    }
    {
        int c = a.compareText(text);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
};

// Value of the set form.
struct CMapNoValue {};

template <typename K, typename V, typename Traits = CMapKeyTraits<K>>
class CSortedMap : public CSortedMapBase {
public:
    struct Node : CMapNodeBase {
        K key;
        V value;
    };

    // {current node, map}; a null node is the end.
    class Iterator {
    public:
        Iterator() = default;
        Iterator(Node* node, const CSortedMap* map) : m_node(node), m_map(map) {}
        Node* node() const { return m_node; }
        bool atEnd() const { return m_node == nullptr; }
        explicit operator bool() const { return m_node != nullptr; }
        const K& key() const { return m_node->key; }
        V& value() const { return m_node->value; }
        Node& operator*() const { return *m_node; }
        Node* operator->() const { return m_node; }
        Iterator& operator++() {
            m_node = static_cast<Node*>(m_map->nextNode(m_node));
            return *this;
        }
        Iterator& operator--() {
            m_node = static_cast<Node*>(m_map->prevNode(m_node));
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_node == other.m_node; }
        bool operator!=(const Iterator& other) const { return m_node != other.m_node; }

    private:
        Node* m_node = nullptr;
        const CSortedMap* m_map = nullptr;
    };

    CSortedMap() = default;
    ~CSortedMap() { clear(); }

    // Deep copies: the same shape, colours, keys and copied values.
    CSortedMap(const CSortedMap& other) : CSortedMapBase() { copyFrom(other); }
    CSortedMap& operator=(const CSortedMap& other) {
        if (this != &other) copyFrom(other);
        return *this;
    }
    CSortedMap(CSortedMap&& other) noexcept : CSortedMapBase() { takeFrom(other); }
    CSortedMap& operator=(CSortedMap&& other) noexcept {
        if (this != &other) {
            clear();
            takeFrom(other);
        }
        return *this;
    }

    // The root node, or null when the map is empty.
    Node* root() const { return isEmpty() ? nullptr : static_cast<Node*>(m_root); }

    // The node with an equal key, or null.
    Node* find(const K& key) const {
        const CMapNodeBase* n = m_root;
        while (!isSentinel(n)) {
            int c = Traits::compare(static_cast<const Node*>(n)->key, key);
            if (c == 0) return static_cast<Node*>(const_cast<CMapNodeBase*>(n));
            n = c > 0 ? n->left : n->right;
        }
        return nullptr;
    }
    Node* findText(const char* text) const {
        const CMapNodeBase* n = m_root;
        while (!isSentinel(n)) {
            int c = Traits::compareText(static_cast<const Node*>(n)->key, text);
            if (c == 0) return static_cast<Node*>(const_cast<CMapNodeBase*>(n));
            n = c > 0 ? n->left : n->right;
        }
        return nullptr;
    }
    bool contains(const K& key) const { return find(key) != nullptr; }

    // The node with an equal key, or a new node holding a copy of the key and a
    // value-initialised value. `inserted` tells which.
    Node* findOrInsert(const K& key, bool* inserted = nullptr) {
        return findOrInsertWith(
            key, [](const K& k, const Node* n) { return Traits::compare(n->key, k); },
            [&](void* where) {
                return new (where) Node{{}, key, V()};
            },
            inserted);
    }
    // findOrInsert for keys that come mostly in ascending order (a stored map read back): a key
    // above the last one is linked after it without a search from the root.
    Node* findOrInsertAscending(const K& key, bool* inserted = nullptr) {
        CMapNodeBase* last = lastNode();
        if (last == nullptr || Traits::compare(static_cast<const Node*>(last)->key, key) >= 0)
            return findOrInsert(key, inserted);
        Node* node = new (CBlockAllocator::allocate(sizeof(Node))) Node{{}, key, V()};
        linkNode(last, false, node);
        if (inserted) *inserted = true;
        return node;
    }
    // The same with a plain 8-bit text key (CString keys).
    Node* findOrInsertText(const char* text, bool* inserted = nullptr) {
        return findOrInsertWith(
            text, [](const char* t, const Node* n) { return Traits::compareText(n->key, t); },
            [&](void* where) {
                return new (where) Node{{}, K(text), V()};
            },
            inserted);
    }
    // Stores the value under the key, replacing an existing value. Returns the node.
    Node* set(const K& key, const V& value) {
        Node* n = findOrInsert(key);
        n->value = value;
        return n;
    }
    // Set form: true when the key was not there before.
    bool insert(const K& key) {
        bool inserted = false;
        findOrInsert(key, &inserted);
        return inserted;
    }

    // Unlinks the node, rebalances and releases it. Other nodes do not move.
    void erase(Node* node) {
        if (node == nullptr) return;
        unlinkNode(node);
        freeNode(node);
    }
    // Erases the node with an equal key; false when there is none.
    bool eraseKey(const K& key) {
        Node* n = find(key);
        if (n == nullptr) return false;
        erase(n);
        return true;
    }

    // Releases every node (post-order) and leaves the map empty.
    void clear() {
        if (!isEmpty() || !isSentinel(m_root)) eraseSubtree(static_cast<Node*>(m_root));
        resetEmpty();
    }

    // Releases a node's subtree: left subtree, right subtree, then the node. The links into the
    // subtree are left as they are; callers that keep the map use clear() or erase().
    void eraseSubtree(Node* node) {
        if (node == nullptr || isSentinel(node)) return;
        if (!isSentinel(node->left)) eraseSubtree(static_cast<Node*>(node->left));
        if (!isSentinel(node->right)) eraseSubtree(static_cast<Node*>(node->right));
        freeNode(node);
    }

    // Destroys the value, then the key, then releases the node's memory.
    static void freeNode(Node* node) {
        node->~Node();
        CBlockAllocator::free(node);
    }

    // Makes this map a copy of the other: nodes copied one by one keeping shape and colours.
    void copyFrom(const CSortedMap& other) {
        if (this == &other) return;
        clear();
        if (other.isEmpty()) return;
        m_root = copySubtree(static_cast<const Node*>(other.m_root), other, nullptr);
        m_count = other.m_count;
    }

    // Copies the subtree of `node` (a node of `from`) and returns the copy's top, linked below
    // `parent` (null for a root). Missing children become this map's sentinel.
    Node* copySubtree(const Node* node, const CSortedMap& from, CMapNodeBase* parent) {
        Node* copy = new (CBlockAllocator::allocate(sizeof(Node))) Node{{}, node->key, node->value};
        copy->color = node->color;
        copy->parent = parent;
        copy->left = from.isSentinel(node->left)
                         ? sentinel()
                         : copySubtree(static_cast<const Node*>(node->left), from, copy);
        copy->right = from.isSentinel(node->right)
                          ? sentinel()
                          : copySubtree(static_cast<const Node*>(node->right), from, copy);
        return copy;
    }

    Iterator first() const { return Iterator(static_cast<Node*>(firstNode()), this); }
    Iterator last() const { return Iterator(static_cast<Node*>(lastNode()), this); }
    // Moves the iterator to the in-order successor / predecessor.
    void next(Iterator& it) const { ++it; }
    void prev(Iterator& it) const { --it; }
    Node* next(const Node* node) const { return static_cast<Node*>(nextNode(node)); }
    Node* prev(const Node* node) const { return static_cast<Node*>(prevNode(node)); }
    Node* firstEntry() const { return static_cast<Node*>(firstNode()); }
    Node* lastEntry() const { return static_cast<Node*>(lastNode()); }

    // Range-for support in ascending key order.
    Iterator begin() const { return first(); }
    Iterator end() const { return Iterator(nullptr, this); }

    // The first node whose key is not below the key, or null.
    Node* lowerBound(const K& key) const {
        const CMapNodeBase* n = m_root;
        const CMapNodeBase* best = nullptr;
        while (!isSentinel(n)) {
            if (Traits::compare(static_cast<const Node*>(n)->key, key) >= 0) {
                best = n;
                n = n->left;
            } else {
                n = n->right;
            }
        }
        return static_cast<Node*>(const_cast<CMapNodeBase*>(best));
    }

private:
    template <typename Key, typename Cmp, typename Make>
    Node* findOrInsertWith(const Key& key, Cmp cmp, Make make, bool* inserted) {
        CMapNodeBase* parent = nullptr;
        bool asLeft = false;
        CMapNodeBase* n = m_root;
        while (!isSentinel(n)) {
            int c = cmp(key, static_cast<const Node*>(n));
            if (c == 0) {
                if (inserted) *inserted = false;
                return static_cast<Node*>(n);
            }
            parent = n;
            asLeft = c > 0;
            n = asLeft ? n->left : n->right;
        }
        Node* node = make(CBlockAllocator::allocate(sizeof(Node)));
        linkNode(parent, asLeft, node);
        if (inserted) *inserted = true;
        return node;
    }

    void takeFrom(CSortedMap& other) { adoptTree(other); }
};

// Ordered set: a map without values.
template <typename K, typename Traits = CMapKeyTraits<K>>
using CSortedSet = CSortedMap<K, CMapNoValue, Traits>;

} // namespace mqd
