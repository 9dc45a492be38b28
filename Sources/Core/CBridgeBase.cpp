#include "Core/CBridgeBase.h"

#include "Core/CArray.h"
#include "Core/CBridge.h"
#include "Core/CPermanent.h"

namespace mqd {

namespace {

// The registry of live bases: 64 slots, each a lock and the set of live bases whose address falls
// into it.
struct LivePool {
    platform::Lock locks[CBridgeBase::kPoolSlots];
    CSortedSet<const CBridgeBase*> live[CBridgeBase::kPoolSlots];
};

LivePool& livePool() {
    static CPermanent<LivePool> pool;
    return *pool;
}

} // namespace

int32_t CBridgeBase::slotOf(const CBridgeBase* base) {
    const uint64_t a = reinterpret_cast<uintptr_t>(base);
    return int32_t(((a >> 4) ^ (a >> 12) ^ (a >> 20) ^ (a >> 28)) & 63);
}

platform::Lock& CBridgeBase::poolLock(const CBridgeBase* base) {
    return livePool().locks[slotOf(base)];
}

bool CBridgeBase::isAliveLocked(const CBridgeBase* base) {
    return livePool().live[slotOf(base)].contains(base);
}

bool CBridgeBase::isAlive(const CBridgeBase* base) {
    if (base == nullptr) return false;
    platform::LockGuard g(poolLock(base));
    return isAliveLocked(base);
}

CBridgeBase::CBridgeBase() {
    platform::LockGuard g(poolLock(this));
    livePool().live[slotOf(this)].insert(this);
}

CBridgeBase::~CBridgeBase() {
    {
        platform::LockGuard g(poolLock(this));
        livePool().live[slotOf(this)].eraseKey(this);
    }
    // From here on no bridge calls into this base; the ones still filed are cut loose. A bridge
    // that is being destroyed or moved on another thread meanwhile waits until this happened.
    {
        platform::LockGuard g(m_lock);
        for (auto k = m_bridges.first(); k; ++k) {
            for (auto b = k.value().first(); b; ++b) {
                CBridge* bridge = b.key();
                platform::LockGuard bg(bridge->m_lock);
                if (bridge->m_base == this) bridge->m_base = nullptr;
            }
        }
        m_bridges.clear();
    }
}

int64_t CBridgeBase::resolveKey(int64_t key) {
    return key;
}

void CBridgeBase::fileBridge(CBridge* bridge, int64_t key) {
    platform::LockGuard g(m_lock);
    m_bridges.findOrInsert(key)->value.insert(bridge);
}

void CBridgeBase::removeBridge(CBridge* bridge, int64_t key) {
    platform::LockGuard g(m_lock);
    auto* set = m_bridges.find(key);
    if (set == nullptr) return;
    set->value.eraseKey(bridge);
    if (set->value.isEmpty()) m_bridges.erase(set);
}

void CBridgeBase::notifyBridges(const void* record) {
    const int64_t key = record ? static_cast<const CBridgeNotification*>(record)->key : 0;
    platform::LockGuard g(m_lock);
    auto* set = m_bridges.find(key);
    if (set == nullptr) return;
    // A notify may attach, detach or destroy bridges of this key: walk a snapshot and call only
    // the bridges that are still filed here when their turn comes.
    CArray<CBridge*, 8> snapshot;
    for (auto b = set->value.first(); b; ++b)
        snapshot.append(b.key());
    for (CBridge* bridge : snapshot) {
        auto* now = m_bridges.find(key);
        if (now == nullptr) break;
        if (!now->value.contains(bridge)) continue;
        bridge->notify(record);
    }
}

int32_t CBridgeBase::bridgeCount(int64_t key) {
    platform::LockGuard g(m_lock);
    auto* set = m_bridges.find(key);
    return set ? set->value.count() : 0;
}

int32_t CBridgeBase::keyCount() {
    platform::LockGuard g(m_lock);
    return m_bridges.count();
}

} // namespace mqd
