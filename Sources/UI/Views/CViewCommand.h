// CViewCommand ("ui:view-command"): a declarative action of a view, registered with its parent
// view under the event name of its "on-event". When the view runs the commands of that event
// (CViewBaseState::runCommand), each command, unless its state condition fails, does in this
// order: send "run-event" to the objects of "run-event-target" (parameters from the
// "ui:param-data" children of "run-event-params", plus "run-event-forward-params" copied from the
// incoming event), switch the states of "set-state", "unset-state", "toggle-state" on the view of
// "state-target", set "set-attr" to "set-attr-value", invert "toggle-attr", and reset the shared
// setting of "reset-shared-attr". Its attributes are read at every run.
#pragma once

#include "Core/CObject.h"

namespace mqd {

class CView;

class CViewCommand : public CObject {
public:
    static constexpr const char* kTag = "ui:view-command";

    static CObject* create(CObjectClassRecord* record);

    CError* init() override;
    void detachFromParent() override;

    CView* ownerView = nullptr;
};

} // namespace mqd
