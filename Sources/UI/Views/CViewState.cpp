/*
 * Ties a state object to the view above it: initChilds checks the parent and the name before it
 * registers, and detachFromParent takes the registration back by the stored view and name.
 */
#include "UI/Views/CViewState.h"

#include "Core/CError.h"
#include "UI/Views/CView.h"

namespace mqd {

CObject* CViewState::create(CObjectClassRecord* record) {
    auto* o = new CViewState();
    o->setClassRecord(record);
    return o;
}

CError* CViewState::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    auto* view = dynamic_cast<CView*>(parent());
    if (view == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CViewState_initChilds_InvalidParent Parent object is not a view.");
    ownerView = view;
    stateName = getAttributeString(CString("state-name"));
    if (stateName.isEmpty())
        return MQD_ERROR(fullName(), "@mqdstr_CViewState_initChilds_NoStateName State name is empty.");
    if (CError* e = view->registerViewState(stateName, this)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CViewState::detachFromParent() {
    // Null when initChilds found no parent view; clearing it afterwards keeps a second detach from
    // unregistering again.
    if (ownerView != nullptr) ownerView->unregisterViewState(stateName);
    ownerView = nullptr;
    CObject::detachFromParent();
}

} // namespace mqd
