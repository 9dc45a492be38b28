// CViewState ("ui:view-state"): a child of a view that declares one of its states: "state-name",
// "state-attrs" (the attributes the state sets, separated by blanks), "duration",
// "morph-duration" and the value of each listed attribute. It registers with its parent view when
// its children are done and unregisters when it leaves the view.
#pragma once

#include "Core/CObject.h"

namespace mqd {

class CViewBaseState;

class CViewState : public CObject {
public:
    static constexpr const char* kTag = "ui:view-state";

    static CObject* create(CObjectClassRecord* record);

    CError* initChilds() override;
    void detachFromParent() override;

    CString stateName;
    CViewBaseState* ownerView = nullptr;
};

} // namespace mqd
