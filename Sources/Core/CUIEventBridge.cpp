/*
 * Hands attribute lists from posting threads to an owner on the thread that holds the message
 * target. Only the key travels in the message; the copy itself waits in the queue until
 * runQueuedEvent claims it. Two locks split the shared state: g_classMutex covers the class name
 * and its ownership flag, m_lock the queue and the next key. registerClass must have succeeded
 * before a bridge is constructed, because the constructor looks the class name up once.
 */
#include "Core/CUIEventBridge.h"

#include <cerrno>
#include <climits>
#include <mutex>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CObjectEventBridgeHandler.h"
#include "Platform/FpControl.h"

namespace mqd {

namespace {

std::mutex g_classMutex;
std::string g_className;
bool g_classRegistered = false;

} // namespace

int CUIEventBridge::registerClass(const CString& prefix, std::string& name) {
    CString full(prefix);
    full.appendText("Bridge");
    name = fileSystemPath(full); // UTF-8 of the name
    std::lock_guard<std::mutex> g(g_classMutex);
    const int rc = platform::registerTargetClass(name.c_str(), &CUIEventBridge::bridgeProc);
    // EEXIST passes as success. Any other code returns before the stored name and flag are
    // touched, although the caller's name is already filled in.
    if (rc != 0 && rc != EEXIST) return rc;
    // Registered again under the name this module registered itself: it stays the owner, and so
    // unregisters the class when it finishes.
    const bool ours = g_classRegistered && g_className == name;
    g_className = name;
    g_classRegistered = rc == 0 || ours;
    return 0;
}

void CUIEventBridge::unregisterClass() {
    std::lock_guard<std::mutex> g(g_classMutex);
    if (g_classRegistered) platform::unregisterTargetClass(g_className.c_str());
    g_classRegistered = false;
    g_className.clear();
}

bool CUIEventBridge::classRegistered() {
    std::lock_guard<std::mutex> g(g_classMutex);
    return g_classRegistered;
}

std::string CUIEventBridge::className() {
    std::lock_guard<std::mutex> g(g_classMutex);
    return g_className;
}

CUIEventBridge::CUIEventBridge(CObjectEventBridgeHandler* owner) : m_owner(owner) {
    // className() returns a copy made under the mutex, so the mutex is free again while the target
    // is created.
    const std::string name = className();
    m_creationError = name.empty() ? ENOENT : platform::createTarget(name.c_str(), this, m_target);
    if (m_creationError != 0) m_target = 0;
}

CUIEventBridge::~CUIEventBridge() {
    if (m_target != 0) {
        // Detaching comes before destroying: a message handled in between finds null user data in
        // bridgeProc instead of a half-destroyed bridge.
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
        // A key still queued (after the keys went round once) is passed over.
        key = m_nextKey;
        // With m_nextKey at INT32_MAX and key 0 still queued, one post takes INT32_MAX and sets
        // the next key to 0; the following post skips 0 and takes 1.
        while (m_queue.find(key) != nullptr)
            key = key == INT32_MAX ? 0 : key + 1;
        m_nextKey = key == INT32_MAX ? 0 : key + 1;
        // The copy enters the queue before its key is posted; the other way round, the target's
        // thread could look the key up too early and drop the event.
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
        // Claiming the copy and erasing its entry happen under one lock, so a key delivered a
        // second time finds nothing and the event runs at most once.
        copy = std::move(n->value);
        m_queue.erase(n);
    }
    if (copy == nullptr || m_owner == nullptr) return nullptr;
    if (CError* e = m_owner->handleEvent(*copy)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

int32_t CUIEventBridge::nextKey() {
    platform::LockGuard g(m_lock);
    return m_nextKey;
}

void CUIEventBridge::setNextKey(int32_t key) {
    platform::LockGuard g(m_lock);
    // Negative keys become 0, which keeps the search in postEvent within 0 to INT32_MAX.
    m_nextKey = key < 0 ? 0 : key;
}

intptr_t CUIEventBridge::bridgeProc(platform::TargetHandle target, uint32_t message, uintptr_t wparam,
                                    intptr_t lparam) {
    platform::FpGuard fp;
    if (message == kMsgRunEvent) {
        // The message loop has no caller to give an error to, so a failed event is logged and
        // deleted here.
        auto* bridge = static_cast<CUIEventBridge*>(platform::targetUserData(target));
        if (bridge)
            if (CError* e = bridge->runQueuedEvent(int32_t(lparam))) CError::logAndDelete(e);
        return 0;
    }
    return platform::defaultProc(target, message, wparam, lparam);
}

} // namespace mqd
