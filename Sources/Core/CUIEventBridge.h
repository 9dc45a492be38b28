// The UI event bridge: the queue of events to the thread that made it.
//
// It owns a hidden message target on its thread, of the bridge class that start-up registers
// under the module prefix followed by "Bridge" (registerClass). postEvent (any thread) stores a copy of the
// event's attribute list under the next key and posts the key to the target; when the thread pumps
// its message loop, the target's procedure takes the copy out and hands it to the owner's
// handleEvent. Copies are handed over one at a time, in posting order; the lock is never held
// while the owner runs an event, so events may post further events. Destroying the bridge drops
// the copies that have not run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Core/CAttrValue.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CSortedMap.h"
#include "Platform/Lock.h"
#include "Platform/MessageLoop.h"

namespace mqd {

class CObjectEventBridgeHandler;

class CUIEventBridge : public CObjectEventBridge {
public:
    // Message that carries the key of a queued event.
    static constexpr uint32_t kMsgRunEvent = 0x1400;

    // Registers the bridge class "<prefix>Bridge" (UTF-8 in `name`) with the bridge procedure and
    // makes new bridges use it; returns 0 or the message loop's error code. A class of that name
    // that exists already is used but never unregistered here.
    static int registerClass(const CString& prefix, std::string& name);
    // Unregisters the class when registerClass registered it; new bridges then have no class.
    static void unregisterClass();
    // Whether this module registered the class (rather than finding it registered by another).
    static bool classRegistered();
    // The class new bridges are made of (empty before registerClass).
    static std::string className();
    // The procedure of bridge targets: runs the queued event whose key kMsgRunEvent carries.
    static intptr_t bridgeProc(platform::TargetHandle target, uint32_t message, uintptr_t wparam,
                               intptr_t lparam);

    // Makes the hidden target on the calling thread. When it cannot be made (no class registered,
    // or the message loop refuses), creationError() tells why and every post fails.
    explicit CUIEventBridge(CObjectEventBridgeHandler* owner);
    ~CUIEventBridge() override;
    CUIEventBridge(const CUIEventBridge&) = delete;
    CUIEventBridge& operator=(const CUIEventBridge&) = delete;

    CError* postEvent(const CAttrMap& attributes) override;
    // Runs the queued event of that key (absent: nothing); on the target's thread.
    CError* runQueuedEvent(int32_t key);

    platform::TargetHandle target() const { return m_target; }
    // 0, or the error code of the failed creation of the target (ENOENT: no class registered).
    int creationError() const { return m_creationError; }
    int32_t queuedCount();
    // Sequence keys run from 0 to INT32_MAX and start again at 0, passing over keys whose events
    // are still queued. The next key to try (tests set it near the end).
    int32_t nextKey();
    void setNextKey(int32_t key);

private:
    CObjectEventBridgeHandler* m_owner;
    platform::TargetHandle m_target = 0;
    platform::Lock m_lock;
    CSortedMap<int32_t, std::unique_ptr<CAttrMap>> m_queue;
    int32_t m_nextKey = 0;
    int m_creationError = 0;
};

} // namespace mqd
