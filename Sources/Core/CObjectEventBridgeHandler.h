// An object that receives the events queued for its thread: the owner of a CUIEventBridge.
#pragma once

#include "Core/CObject.h"

namespace mqd {

class CObjectEventBridgeHandler : public CObject {
public:
    // Runs one event that another thread (or this one) posted; called on the owning thread only.
    virtual CError* handleEvent(CAttrMap& attributes) = 0;
};

} // namespace mqd
