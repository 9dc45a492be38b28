// A list of references to queued changes, with a pool of list nodes that grows in blocks (taking a
// node from an empty pool doubles it) and is reused: the collector's pending queue, a parameter's due list,
// the change queue of each listening process and the batches of presets and undo steps.
#pragma once

#include <cstdint>

#include "Audio/Params/CAudioQueuedParamChange.h"

namespace mqd {

class CAudioParamChangeQueue {
public:
    struct Node {
        CAudioQueuedParamChange* change;
        Node* next;
    };
    static constexpr int32_t kMaxBlocks = 24;

    CAudioParamChangeQueue() = default;
    ~CAudioParamChangeQueue();
    CAudioParamChangeQueue(const CAudioParamChangeQueue&) = delete;
    CAudioParamChangeQueue& operator=(const CAudioParamChangeQueue&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    // Copies the change into a new queued change and appends it; returns it (null only when the
    // node pool is exhausted, in which case nothing was queued).
    CAudioQueuedParamChange* append(CAudioParam* param, const CAudioParamChange& change, double time);
    // Appends one more reference to an existing queued change. Inline: a program switch delivers
    // hundreds of changes to the lists of their parameters and listeners in one block.
    bool appendRef(CAudioQueuedParamChange* change) {
        Node* node = m_free;
        if (node == nullptr) return appendRefGrowing(change);
        m_free = node->next;
        node->next = nullptr;
        change->addRef();
        node->change = change;
        linkAtTail(node);
        return true;
    }
    // Merges the change into the last fitting queued change of the same parameter and group.
    bool tryMerge(CAudioParam* param, const CAudioParamChange& change, double time);
    // Drops every reference and returns the nodes to the pool.
    void release();

    bool isEmpty() const { return m_head == nullptr; }
    Node* head() const { return m_head; }
    int32_t count() const;
    // Nodes in all blocks, in use or free.
    int32_t capacity() const { return m_capacity; }
    // Makes room for `nodes` references in all (one more block where there is less).
    void reserve(int32_t nodes) {
        if (nodes > m_capacity) addBlock(int64_t(nodes) - m_capacity);
    }
    // Removes the first node and returns its reference (the caller now owns it), or null.
    CAudioQueuedParamChange* takeFirst();
    // Removes the node after `prev` (the first node when `prev` is null) and returns its reference
    // (the caller now owns it), or null when there is none. Inline: a listening process takes
    // every due change this way.
    CAudioQueuedParamChange* takeAfter(Node* prev) {
        Node* n = prev ? prev->next : m_head;
        if (n == nullptr) return nullptr;
        (prev ? prev->next : m_head) = n->next;
        if (m_tail == n) m_tail = prev;
        CAudioQueuedParamChange* c = n->change;
        n->change = nullptr;
        n->next = m_free;
        m_free = n;
        return c;
    }

private:
    Node* takeNode();
    // appendRef when the free list is empty: a new block first.
    bool appendRefGrowing(CAudioQueuedParamChange* change);
    // One more block of `count` nodes on the free list; false at the limit.
    bool addBlock(int64_t count);
    // Appends a node (its next link already null) as the new last one.
    void linkAtTail(Node* node) {
        if (m_tail)
            m_tail->next = node;
        else
            m_head = node;
        m_tail = node;
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    Node* m_free = nullptr;
    Node* m_blocks[kMaxBlocks] = {};
    int32_t m_blockCount = 0;
    int32_t m_capacity = 0; // nodes in all blocks
};

} // namespace mqd
