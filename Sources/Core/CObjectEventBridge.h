// The queue of events to one thread.
//
// postEvent may be called from any thread: it stores a copy of the event's attribute list and
// returns at once; the copy is handed to the bridge's owner later, on the owning thread, one at a
// time and in posting order. Its one implementation is CUIEventBridge.
#pragma once

#include "Core/CAttrValue.h"
#include "Core/CCheckedObject.h"

namespace mqd {

class CError;

class CObjectEventBridge : public CCheckedObject {
public:
    ~CObjectEventBridge() override;
    virtual CError* postEvent(const CAttrMap& attributes) = 0;
};

} // namespace mqd
