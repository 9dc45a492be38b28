#include "Audio/Params/CAudioParamLock.h"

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
        outer = slot->outer ? slot->outer : slot;
        lock = nullptr;
    }
}

void CAudioParamLock::defer(CAudioParamDeferredTarget* target, uint32_t index, double value) {
    CAudioParamLock* holder = outer ? outer : this;
    if (holder->deferred == nullptr) holder->deferred = new CArray<CAudioParamDeferredCall, 2>();
    holder->deferred->append(CAudioParamDeferredCall{target, index, value});
}

void CAudioParamLock::release() {
    CArray<CAudioParamDeferredCall, 2>* calls = deferred;
    deferred = nullptr;
    if (lock) {
        platform::Lock* l = lock;
        lock = nullptr;
        l->unlock();
        if (calls)
            for (const CAudioParamDeferredCall& c : *calls)
                c.target->notifyDeferred(c.index, c.value);
    }
    delete calls;
}

} // namespace mqd
