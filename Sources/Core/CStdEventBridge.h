// CStdEventBridge ("ui:ui-event-bridge"): the object that owns a thread. It records the thread that
// creates it and makes a CUIEventBridge on that thread; every object below it without a closer
// thread owner belongs to that thread, so events for them posted from anywhere run here, from this
// thread's message loop.
#pragma once

#include "Core/CObjectEventBridgeHandler.h"

namespace mqd {

class CUIEventBridge;

class CStdEventBridge : public CObjectEventBridgeHandler {
public:
    CStdEventBridge();
    ~CStdEventBridge() override;

    // Creator of "ui:ui-event-bridge".
    static CObject* create(CObjectClassRecord* record);

    // Fails when the bridge's target could not be made: events for this thread would never run.
    CError* init() override;

    // Runs a posted event on its listener: finds "listener" from here, checks "listener-id" and
    // runs "listener-proc" on it with the list. Events for objects that are gone (or whose name a
    // new object took) are dropped.
    CError* handleEvent(CAttrMap& attributes) override;

    CUIEventBridge* uiEventBridge() const { return m_uiEventBridge; }

private:
    CUIEventBridge* m_uiEventBridge = nullptr;
};

} // namespace mqd
