/*
 * Registers a command with its parent view at init and withdraws it on detach. Both steps read
 * "on-event" afresh, so the name must stay unchanged in between for the removal to match.
 */
#include "UI/Views/CViewCommand.h"

#include "Core/CError.h"
#include "UI/Views/CView.h"

namespace mqd {

CObject* CViewCommand::create(CObjectClassRecord* record) {
    auto* o = new CViewCommand();
    o->setClassRecord(record);
    return o;
}

CError* CViewCommand::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    ownerView = dynamic_cast<CView*>(parent());
    if (ownerView == nullptr)
        return MQD_ERROR(fullName(), "@mqdstr_CViewCommand_init_InvalidParent Parent object is not a view.");
    ownerView->addViewCommand(getAttributeString(CString("on-event")), this);
    return nullptr;
}

void CViewCommand::detachFromParent() {
    // ownerView is null when init failed or a detach already ran, so removal is skipped then.
    if (ownerView != nullptr) ownerView->removeViewCommand(getAttributeString(CString("on-event")), this);
    ownerView = nullptr;
    CObject::detachFromParent();
}

} // namespace mqd
