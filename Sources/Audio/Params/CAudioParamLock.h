// The lock record of one level of nested parameter operations. The level that entered the
// parameter's lock keeps the deferred calls; nested levels put theirs into that record, so the
// calls run once the outermost holder has left the lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Platform/Lock.h"

namespace mqd {

// Receives a deferred call once the parameter's lock is released (the host-exposed parameters
// tell the host of a new value this way).
class CAudioParamDeferredTarget {
public:
    virtual ~CAudioParamDeferredTarget();
    virtual void notifyDeferred(uint32_t index, double value) = 0;
};

struct CAudioParamDeferredCall {
    CAudioParamDeferredTarget* target;
    uint32_t index;
    double value;
};

class CAudioParamLock {
public:
    CAudioParamLock() = default;
    ~CAudioParamLock();
    CAudioParamLock(const CAudioParamLock&) = delete;
    CAudioParamLock& operator=(const CAudioParamLock&) = delete;

    // Enters `lock` unless the caller passed its own record (`slot`), in which case this level
    // only refers to the outermost record.
    void enter(platform::Lock& lock, CAudioParamLock* slot);
    // Adds a call to the outermost record.
    void defer(CAudioParamDeferredTarget* target, uint32_t index, double value);
    // Leaves the lock when this level entered it and runs the deferred calls in order; always
    // empties this record's list.
    void release();

    CAudioParamLock* outer = nullptr;
    platform::Lock* lock = nullptr;
    // Held in the record itself: the calls one change defers (a host's parameter change, a name
    // update) need no allocation, also when the host changes parameters on its audio thread.
    CArray<CAudioParamDeferredCall, 4> deferred;
};

} // namespace mqd
