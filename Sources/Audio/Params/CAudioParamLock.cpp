/*
 * A record enters a lock or refers to the outermost record, gathers deferred calls there, and on
 * release runs them in order with the lock already left.
 */
#include "Audio/Params/CAudioParamLock.h"

#include <utility>

namespace mqd {

CAudioParamDeferredTarget::~CAudioParamDeferredTarget() = default;

CAudioParamLock::~CAudioParamLock() {
    release();
}

void CAudioParamLock::enter(platform::Lock& l, CAudioParamLock* slot) {
    if (slot == nullptr) {
        outer = nullptr;
        lock = &l;
        l.lock();
    } else {
        // Chains collapse to one step: a slot that is itself nested passes on its own outer
        // record, so defer() finds the holder directly.
        outer = slot->outer ? slot->outer : slot;
        lock = nullptr;
    }
}

void CAudioParamLock::defer(CAudioParamDeferredTarget* target, uint32_t index, double value) {
    CAudioParamLock* holder = outer ? outer : this;
    holder->deferred.append(CAudioParamDeferredCall{target, index, value});
}

void CAudioParamLock::release() {
    CArray<CAudioParamDeferredCall, 4> calls(std::move(deferred));
    if (lock) {
        platform::Lock* l = lock;
        lock = nullptr;
        l->unlock();
        for (const CAudioParamDeferredCall& c : calls)
            c.target->notifyDeferred(c.index, c.value);
    }
}

} // namespace mqd
