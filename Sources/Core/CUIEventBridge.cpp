#include "Core/CUIEventBridge.h"

#include <cerrno>
#include <mutex>

#include "Core/CError.h"
#include "Core/CObjectEventBridgeHandler.h"
#include "Platform/FpControl.h"

namespace mqd {

const char* const CUIEventBridge::kTargetClassName = "MqdUIEventBridge";

CUIEventBridge::CUIEventBridge(CObjectEventBridgeHandler* owner) : m_owner(owner) {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!platform::isTargetClassRegistered(kTargetClassName))
            platform::registerTargetClass(kTargetClassName, &CUIEventBridge::targetProc);
    });
    if (platform::createTarget(kTargetClassName, this, m_target) != 0) m_target = 0;
}

CUIEventBridge::~CUIEventBridge() {
    if (m_target != 0) {
        platform::setTargetUserData(m_target, nullptr);
        platform::destroyTarget(m_target);
        m_target = 0;
    }
    platform::LockGuard g(m_lock);
    m_queue.clear();
}

int32_t CUIEventBridge::queuedCount() {
    platform::LockGuard g(m_lock);
    return m_queue.count();
}

CError* CUIEventBridge::postEvent(const CAttrMap& attributes) {
    int32_t key;
    {
        platform::LockGuard g(m_lock);
        key = int32_t(m_nextKey++);
        m_queue.findOrInsert(key)->value.reset(new CAttrMap(attributes));
    }
    const int rc = m_target ? platform::post(m_target, kMsgRunEvent, 0, intptr_t(key)) : EBADF;
    if (rc != 0) {
        // The copy would never run; it leaves the queue at once.
        {
            platform::LockGuard g(m_lock);
            m_queue.eraseKey(key);
        }
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_CUIEventBridge_postEvent_PostError Unable to post an event to its thread (error %1).",
            CString::fromInt(rc));
    }
    return nullptr;
}

CError* CUIEventBridge::runQueuedEvent(int32_t key) {
    std::unique_ptr<CAttrMap> copy;
    {
        platform::LockGuard g(m_lock);
        auto* n = m_queue.find(key);
        if (n == nullptr) return nullptr;
        copy = std::move(n->value);
        m_queue.erase(n);
    }
    if (copy == nullptr || m_owner == nullptr) return nullptr;
    if (CError* e = m_owner->handleEvent(*copy)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

intptr_t CUIEventBridge::targetProc(platform::TargetHandle target, uint32_t message, uintptr_t wparam,
                                    intptr_t lparam) {
    platform::FpGuard fp;
    if (message == kMsgRunEvent) {
        auto* bridge = static_cast<CUIEventBridge*>(platform::targetUserData(target));
        if (bridge)
            if (CError* e = bridge->runQueuedEvent(int32_t(lparam))) CError::logAndDelete(e);
        return 0;
    }
    return platform::defaultProc(target, message, wparam, lparam);
}

} // namespace mqd
