/*
 * Holds a parameter change together with its own copies of the values and items, so that it can
 * wait after the sender's arrays are gone. create() places record and values in one block, and
 * merge() folds a later change into the queued one when their element runs overlap or touch. Both
 * finish with sync(), which points the public change at the current buffers.
 */
#include "Audio/Params/CAudioQueuedParamChange.h"

#include <cmath>
#include <cstring>

#include "Core/CBlockAllocator.h"

namespace mqd {

static_assert(sizeof(CAudioQueuedParamChange) % alignof(double) == 0,
              "the values behind the record are aligned");

// The values lie directly behind the record in the same block, which is why the capacity has to be
// passed to new. The delete that also takes the capacity runs if the constructor throws.
void* CAudioQueuedParamChange::operator new(std::size_t size, int32_t capacity) {
    return CBlockAllocator::allocate(size + sizeof(double) * size_t(capacity));
}

void CAudioQueuedParamChange::operator delete(void* block, int32_t) noexcept {
    CBlockAllocator::free(block);
}

void CAudioQueuedParamChange::operator delete(void* block) noexcept {
    CBlockAllocator::free(block);
}

CAudioQueuedParamChange::CAudioQueuedParamChange(int32_t capacity)
    : m_values(inlineValues()), m_valueCapacity(capacity) {}

CAudioQueuedParamChange::~CAudioQueuedParamChange() {
    // Only a buffer that resizeValues() allocated separately is freed here; the inline values go
    // with the record's own block.
    if (m_values != inlineValues()) CBlockAllocator::free(m_values);
}

// Shrinking keeps the buffer and its capacity. Growing past the capacity moves the values to
// another block, so m_change.values is stale until sync() runs.
void CAudioQueuedParamChange::resizeValues(int32_t count) {
    if (count < 0) count = 0;
    if (count > m_valueCapacity) {
        auto* grown = static_cast<double*>(CBlockAllocator::allocate(sizeof(double) * uint64_t(count)));
        if (m_valueCount > 0) std::memcpy(grown, m_values, sizeof(double) * size_t(m_valueCount));
        if (m_values != inlineValues()) CBlockAllocator::free(m_values);
        m_values = grown;
        m_valueCapacity = count;
    }
    // Values a resize adds are zero, as an array's resize leaves them.
    for (int32_t i = m_valueCount; i < count; i++)
        m_values[i] = 0.0;
    m_valueCount = count;
}

void CAudioQueuedParamChange::sync() {
    m_change.values = m_valueCount > 0 ? m_values : nullptr;
    m_change.data = &m_data;
}

void CAudioQueuedParamChange::writeValues(int32_t at, const CAudioParamChange& from, int32_t fromElement,
                                          int32_t n) {
    const int32_t es = m_change.format.elementSize;
    if (n <= 0 || es <= 0 || from.values == nullptr) return;
    // String and raw records carry one item id per element; only numeric values have components.
    const bool items = m_change.format.holdsItems();
    const int32_t stride = items ? 1 : es;
    // For numbers with element size 2, writing 2 elements at element 3 needs 10 values and fills
    // indexes 6 to 9.
    const int64_t need = int64_t(at + n) * es;
    if (m_valueCount < need) resizeValues(int32_t(need));
    for (int64_t e = 0; e < n; e++) {
        for (int32_t c = 0; c < stride; c++) {
            double v = from.values[(int64_t(fromElement) + e) * stride + c];
            // The item is copied into this record's own store and the new id is kept, since the
            // sender's id means nothing there. Without a source store the id becomes 0.
            if (items) v = double(from.data ? m_data.copyItem(*from.data, paramItemId(v)) : 0);
            m_values[int32_t((int64_t(at) + e) * es + c)] = v;
        }
    }
}

// Has to run before the range is overwritten or cut, because the ids to erase are read from those
// value slots.
void CAudioQueuedParamChange::dropItems(int32_t from, int32_t to) {
    if (!m_change.format.holdsItems()) return;
    const int32_t es = m_change.format.elementSize;
    for (int32_t e = from; e < to; e++)
        if (int64_t(e) * es < m_valueCount) m_data.eraseItem(paramItemId(m_values[e * es]));
}

CAudioQueuedParamChange* CAudioQueuedParamChange::create(CAudioParam* param, const CAudioParamChange& change,
                                                         double time) {
    // Room for the values the change carries (numbers: every component; items: one id each).
    const int64_t need = change.elementCount > 0 && change.format.elementSize > 0
                             ? int64_t(change.elementCount) * change.format.elementSize
                             : 0;
    auto* q = new (int32_t(need > 1 ? need : 1)) CAudioQueuedParamChange(int32_t(need > 1 ? need : 1));
    q->m_time = time;
    q->m_param = param;
    // This also copies the sender's pointers, which sync() replaces below. It has to come before
    // writeValues(), which takes the element size and the kind of value from m_change.
    q->m_change = change;
    if (change.elementCount > 0 && change.format.elementSize > 0)
        q->writeValues(0, change, 0, change.elementCount);
    q->sync();
    return q;
}

void CAudioQueuedParamChange::destroy() {
    delete this;
}

// Each refusal comes before the first modification, so false leaves the queued change as it was.
// On success the queued time stays.
bool CAudioQueuedParamChange::merge(const CAudioParamChange& n) {
    CAudioParamChange& q = m_change;
    if (q.format != n.format || q.format.elementSize <= 0) return false;
    if (n.elementCount < 0 || (n.elementCount > 0 && n.values == nullptr)) return false;
    const int32_t es = q.format.elementSize;
    const int64_t v = q.startElement;
    const int64_t b = q.elementCount;
    const int64_t u = n.startElement;
    const int64_t cnt = n.elementCount;
    if (u > v) {
        if (u > v + b) return false; // a gap between the two runs
        // Positions are now relative to the queued start. With elements 2 to 5 queued and 4 to 6
        // arriving, w is 2 and c is 5: two queued elements are replaced and the run grows to 2 to
        // 6.
        const int32_t w = int32_t(u - v);
        const int32_t c = int32_t(w + cnt);
        dropItems(w, int32_t(b < c ? b : c));
        if (n.truncate && c < b) dropItems(c, int32_t(b));
        writeValues(w, n, 0, int32_t(cnt));
        if (c > b) q.elementCount = c;
        if (n.truncate) {
            q.elementCount = c;
            q.truncate = true;
        }
        resizeValues(q.elementCount * es);
    } else if (n.truncate) {
        // The new run starts at or before the queued one and cuts off what follows it, so each
        // queued element is either overwritten or cut.
        dropItems(0, int32_t(b));
        resizeValues(0);
        q.startElement = n.startElement;
        q.elementCount = n.elementCount;
        q.truncate = true;
        writeValues(0, n, 0, int32_t(cnt));
    } else {
        if (v > u + cnt) return false;
        // The end of the queued run, counted from the new start. If it lies beyond cnt, a tail of
        // the queued values survives.
        const int64_t c = v - u + b;
        if (c > cnt) {
            // The new values, then the queued elements from the first one they do not cover.
            const int32_t keepFrom = int32_t(cnt - (v - u));
            // With elements 2 to 5 queued and 1 to 3 arriving, keepFrom is 2: the first two queued
            // elements go, and 4 and 5 follow the three new ones. The tail is set aside because
            // the new values are written into the same buffer; its item ids stay valid in m_data.
            dropItems(0, keepFrom);
            CArray<double, 16> rest;
            for (int64_t i = int64_t(keepFrom) * es; i < b * es; i++)
                rest.append(m_values[int32_t(i)]);
            resizeValues(0);
            writeValues(0, n, 0, int32_t(cnt));
            resizeValues(int32_t(c * es));
            for (int32_t i = 0; i < rest.count(); i++)
                m_values[int32_t(cnt * es) + i] = rest[i];
            q.elementCount = int32_t(c);
        } else {
            dropItems(0, int32_t(b));
            resizeValues(0);
            writeValues(0, n, 0, int32_t(cnt));
            q.elementCount = int32_t(cnt);
        }
        q.startElement = int32_t(u);
    }
    sync();
    return true;
}

} // namespace mqd
