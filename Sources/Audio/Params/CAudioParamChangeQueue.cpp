/*
 * Keeps references to queued changes in the order they were appended, each list node owning one
 * reference. Nodes move between this list and a free list, both threaded through the same `next`
 * field, and their memory is given back only by the destructor. Nothing here locks, so a queue
 * must be used by one thread at a time.
 */
#include "Audio/Params/CAudioParamChangeQueue.h"

#include <cmath>

#include "Core/CBlockAllocator.h"

namespace mqd {

void* CAudioParamChangeQueue::operator new(std::size_t size) {
    return CBlockAllocator::allocate(size);
}

void CAudioParamChangeQueue::operator delete(void* block) noexcept {
    CBlockAllocator::free(block);
}

// The references go first, because the nodes holding them lie inside the blocks freed next.
CAudioParamChangeQueue::~CAudioParamChangeQueue() {
    release();
    for (int32_t i = 0; i < m_blockCount; i++)
        CBlockAllocator::free(m_blocks[i]);
}

bool CAudioParamChangeQueue::addBlock(int64_t count) {
    // Refusing here keeps the int32_t capacity from overflowing and leaves the queue unchanged.
    if (m_blockCount >= kMaxBlocks || count <= 0 || count > int64_t(INT32_MAX) - m_capacity) return false;
    Node* block = static_cast<Node*>(CBlockAllocator::allocate(sizeof(Node) * size_t(count)));
    m_blocks[m_blockCount++] = block;
    m_capacity += int32_t(count);
    for (int64_t i = 0; i < count; i++) {
        block[i].change = nullptr;
        block[i].next = m_free;
        m_free = &block[i];
    }
    return true;
}

CAudioParamChangeQueue::Node* CAudioParamChangeQueue::takeNode() {
    // Growing from nothing adds blocks of 1, 2, 4 nodes, so the capacity runs 1, 3, 7.
    if (m_free == nullptr && !addBlock(int64_t(m_capacity) + 1)) return nullptr;
    Node* node = m_free;
    m_free = node->next;
    node->next = nullptr;
    return node;
}

bool CAudioParamChangeQueue::appendRefGrowing(CAudioQueuedParamChange* change) {
    if (!addBlock(int64_t(m_capacity) + 1)) return false;
    // The free list now has a node, so appendRef cannot come back here.
    return appendRef(change);
}

CAudioQueuedParamChange* CAudioParamChangeQueue::append(CAudioParam* param, const CAudioParamChange& change,
                                                        double time) {
    Node* node = takeNode();
    if (node == nullptr) return nullptr;
    CAudioQueuedParamChange* q = CAudioQueuedParamChange::create(param, change, time);
    // The node takes over the reference that create returned, hence no addRef.
    node->change = q;
    linkAtTail(node);
    return q;
}

bool CAudioParamChangeQueue::tryMerge(CAudioParam* param, const CAudioParamChange& change, double time) {
    if (change.group == CAudioParamChange::kAllGroups) return false;
    CAudioQueuedParamChange* candidate = nullptr;
    for (Node* n = m_head; n; n = n->next) {
        CAudioQueuedParamChange* q = n->change;
        if (q->m_param != param) continue;
        if (q->m_change.group == CAudioParamChange::kAllGroups) {
            // A merge would put the new value ahead of this all-groups change, which would then
            // override it. With group 2 and then all groups queued at time 0, another group 2
            // change at 0 finds no candidate and returns false.
            if (candidate && !(candidate->m_time > q->m_time)) candidate = nullptr;
        } else if (q->m_change.group == change.group &&
                   std::fabs(q->m_time - time) <= 2.220446049250313e-16) {
            candidate = q;
        }
    }
    return candidate ? candidate->merge(change) : false;
}

void CAudioParamChangeQueue::release() {
    while (m_head) {
        Node* n = m_head;
        m_head = n->next;
        n->change->release();
        n->change = nullptr;
        n->next = m_free;
        m_free = n;
    }
    // linkAtTail tests m_tail, so a stale one would link new changes behind a free node.
    m_tail = nullptr;
}

CAudioQueuedParamChange* CAudioParamChangeQueue::takeFirst() {
    return takeAfter(nullptr);
}

int32_t CAudioParamChangeQueue::count() const {
    int32_t k = 0;
    for (Node* n = m_head; n; n = n->next)
        k++;
    return k;
}

} // namespace mqd
