#include "Core/CBridge.h"

#include <thread>

#include "Core/CBridgeBase.h"

namespace mqd {

CBridge::~CBridge() {
    platform::LockGuard g(m_lock);
    leaveBaseLocked();
}

void CBridge::leaveBaseLocked() {
    while (m_base != nullptr) {
        CBridgeBase* base = m_base;
        {
            platform::LockGuard pool(CBridgeBase::poolLock(base));
            if (CBridgeBase::isAliveLocked(base)) {
                base->removeBridge(this, m_key);
                m_base = nullptr;
                return;
            }
        }
        // The base is being destroyed on another thread and will clear m_base under this lock:
        // let it, so that it never touches this bridge after the bridge is gone.
        m_lock.unlock();
        std::this_thread::yield();
        m_lock.lock();
    }
}

void CBridge::attach(CBridge* bridge, CBridgeBase* base, int64_t key) {
    if (bridge == nullptr) return;
    platform::LockGuard g(bridge->m_lock);
    bridge->leaveBaseLocked();
    if (base == nullptr) return;
    platform::LockGuard pool(CBridgeBase::poolLock(base));
    if (!CBridgeBase::isAliveLocked(base)) return; // a base that is not alive files the bridge nowhere
    const int64_t filed = base->resolveKey(key);
    bridge->m_key = filed;
    bridge->m_base = base;
    base->fileBridge(bridge, filed);
}

CBridgeBase* CBridge::base() {
    platform::LockGuard g(m_lock);
    return m_base;
}

int64_t CBridge::key() {
    platform::LockGuard g(m_lock);
    return m_key;
}

} // namespace mqd
