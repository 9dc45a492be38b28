// The UI event bridge: the queue of events to the thread that made it.
//
// It owns a hidden message target on its thread. postEvent (any thread) stores a copy of the
// event's attribute list under the next key and posts the key to the target; when the thread pumps
// its message loop, the target's procedure takes the copy out and hands it to the owner's
// handleEvent. Copies are handed over one at a time, in posting order; the lock is never held
// while the owner runs an event, so events may post further events. Destroying the bridge drops
// the copies that have not run.
#pragma once

#include <cstdint>
#include <memory>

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
    // Name of the message-target class of the bridges.
    static const char* const kTargetClassName;

    // Makes the hidden target on the calling thread. When it cannot be made, every post fails.
    explicit CUIEventBridge(CObjectEventBridgeHandler* owner);
    ~CUIEventBridge() override;
    CUIEventBridge(const CUIEventBridge&) = delete;
    CUIEventBridge& operator=(const CUIEventBridge&) = delete;

    CError* postEvent(const CAttrMap& attributes) override;
    // Runs the queued event of that key (absent: nothing); on the target's thread.
    CError* runQueuedEvent(int32_t key);

    platform::TargetHandle target() const { return m_target; }
    int32_t queuedCount();

private:
    static intptr_t targetProc(platform::TargetHandle target, uint32_t message, uintptr_t wparam,
                               intptr_t lparam);

    CObjectEventBridgeHandler* m_owner;
    platform::TargetHandle m_target = 0;
    platform::Lock m_lock;
    CSortedMap<int32_t, std::unique_ptr<CAttrMap>> m_queue;
    uint32_t m_nextKey = 0;
};

} // namespace mqd
