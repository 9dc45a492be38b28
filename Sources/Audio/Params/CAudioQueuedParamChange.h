// A time-stamped copy of a parameter change on its way to the audio side, shared by reference
// count between the pending queue, a parameter's due list and the queues of the listening
// processes. The count is atomic: references are dropped on the editor's and the audio thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamData.h"
#include "Core/CArray.h"

namespace mqd {

class CAudioParam;

class CAudioQueuedParamChange {
public:
    // A copy of the change with one reference; string and raw items are copied into the copy's
    // own item set. Never null.
    static CAudioQueuedParamChange* create(CAudioParam* param, const CAudioParamChange& change, double time);

    void addRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one deletes the change. Inline: the audio thread drops one for
    // every change a listening process takes from its queue.
    void release() {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
    }
    int32_t refCount() const { return m_refs.load(std::memory_order_relaxed); }

    // Folds a later change of the same parameter and group into this one when their formats agree
    // and their element runs touch or overlap. Returns whether it did.
    bool merge(const CAudioParamChange& change);

    // Whether a listener filtering group and element (-1: all) receives the change. Inline: the
    // audio thread asks it for every listener of every change it delivers.
    static bool matches(const CAudioParamChange& c, int32_t group, int32_t element) {
        if (c.group == CAudioParamChange::kAllGroups) return true;
        if (!(c.group == group || group == -1 || (c.format.singleGroup && c.group == 0))) return false;
        if (element == -1 || (c.format.singleElement && c.startElement == 0)) return true;
        return element >= c.startElement &&
               (c.truncate || int64_t(element) < int64_t(c.startElement) + c.elementCount);
    }

    double m_time = 0.0;
    CAudioParam* m_param = nullptr;
    CAudioParamChange m_change; // values and data point into this object

    static void operator delete(void* block) noexcept;

private:
    // A record with room for `capacity` values right behind it, in the same block.
    static void* operator new(std::size_t size, int32_t capacity);
    static void operator delete(void* block, int32_t capacity) noexcept;
    explicit CAudioQueuedParamChange(int32_t capacity);
    ~CAudioQueuedParamChange();
    // Deletes the change once its last reference is gone.
    void destroy();
    void sync();
    // Copies n values of a change (item ids become ids of this object's items) to element `at`.
    void writeValues(int32_t at, const CAudioParamChange& from, int32_t fromElement, int32_t n);
    void dropItems(int32_t from, int32_t to);
    // The values: `count` of them at m_values, first in the room behind the record (as many as the
    // change it was made from holds), in a block of their own once a merge takes more (merges
    // run off the audio thread only).
    void resizeValues(int32_t count);
    double* inlineValues() { return reinterpret_cast<double*>(this + 1); }

    double* m_values;
    int32_t m_valueCount = 0;
    int32_t m_valueCapacity;
    CAudioParamData m_data;
    std::atomic<int32_t> m_refs{1};
};

} // namespace mqd
