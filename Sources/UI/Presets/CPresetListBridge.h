// CPresetListBridge: the bridge by which a view that shows stored preset lists follows a record of
// an application-data store. A write of the record (by any editor of the process) posts the event
// "shared-banks-update" to the owner, which then reads its lists again on its own thread.
#pragma once

#include "Core/CBridge.h"
#include "Core/CObject.h"

namespace mqd {

template <class T> class CPresetListBridge : public CApplicationDataBridge<T> {
public:
    // Called by the store with its lock held, on the writing thread: only posts.
    void notify(const void*) override {
        T* view = this->owner;
        if (view == nullptr) return;
        CAttrMap none;
        CObject::runEventBridged(view, view->fullName(), CString("shared-banks-update"), none);
    }
};

} // namespace mqd
