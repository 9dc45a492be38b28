/*
 * Keeps a list and three buttons in step with a client's undo history. Clicks and popup results
 * only send a wanted position to the client; the children change when the "history-change" handler
 * runs. That handler writes labels and position into the children first, and the disabled states
 * are then worked out from what the children hold, so no second copy is kept here. The children
 * must be found before the client is resolved, since the handler returns early without them.
 */
#include "UI/Controls/CHistory.h"

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Core/CError.h"
#include "Core/CValueList.h"

namespace mqd {

namespace {

// Turns a member function into a plain function that can be registered as an event handler. The
// handlers are virtual, and a call through a member pointer still reaches an override in a derived
// class.
template <CError* (CHistory::*Handler)()> CError* entry(CObject* o) {
    if (CError* e = (static_cast<CHistory*>(o)->*Handler)()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

} // namespace

CObject* CHistory::create(CObjectClassRecord* record) {
    auto* v = new CHistory();
    v->setClassRecord(record);
    return v;
}

void CHistory::initClass(CObjectClassRecord* r) {
    CView::initClass(r);
    r->addEventHandler(CString("history-change"), &entry<&CHistory::onHistoryChange>);
    r->addEventHandler(CString("redo-clicked"), &entry<&CHistory::onRedoClicked>);
    r->addEventHandler(CString("undo-clicked"), &entry<&CHistory::onUndoClicked>);
}

CError* CHistory::initChilds() {
    if (CError* e = CView::initChilds()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(redoButton, CString(".button-redo")))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(selectButton, CString(".button-select")))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(undoButton, CString(".button-undo")))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(historyList, CString(".history-list")))
        return MQD_ANNOTATE(e, fullName());
    // Finding the client runs "history-change" at once, so the list and buttons are filled now.
    interfaceClient.bind(this, CString("interface-client"), true, CString("history-change"));
    interfaceClient.listen(CString("undo-history-changed"), CString("history-change"));
    interfaceClient.resolve();
    return nullptr;
}

CError* CHistory::onHistoryChange() {
    CAudioInterfaceClient* client = interfaceClient.get();
    // The undo and redo buttons are not tested here because updateButtons makes that test itself.
    if (client == nullptr || historyList == nullptr || selectButton == nullptr) return nullptr;
    if (CError* e = historyList->setValues(client->undoHistoryLabels())) return MQD_ANNOTATE(e, fullName());
    if (CError* e = selectButton->setAttributeInt(CString("selected-item"), client->undoHistoryPos(), true))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = updateButtons()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CHistory::updateButtons() {
    if (historyList == nullptr || selectButton == nullptr || undoButton == nullptr || redoButton == nullptr)
        return nullptr;
    const int32_t count = historyList->count();
    const int32_t selected = selectButton->getAttributeInt(CString("selected-item"));
    if (count == 0 || selected == -1) {
        if (CError* e = redoButton->setAttributeInt(CString("is-disabled"), 1, true))
            return MQD_ANNOTATE(e, fullName());
        if (CError* e = undoButton->setAttributeInt(CString("is-disabled"), 1, true))
            return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    // With five labels, position 4 disables redo and position 0 disables undo; with a single label
    // both are disabled.
    if (CError* e = redoButton->setAttributeInt(CString("is-disabled"), selected == count - 1 ? 1 : 0, true))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = undoButton->setAttributeInt(CString("is-disabled"), selected == 0 ? 1 : 0, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CHistory::moveBy(int32_t delta) {
    CAudioInterfaceClient* client = interfaceClient.get();
    if (client == nullptr || selectButton == nullptr) return;
    const int32_t selected = selectButton->getAttributeInt(CString("selected-item"));
    // The start is the position shown by the button, so two undo clicks at position 3 both ask for
    // 2 if "selected-item" has not changed in between. Adding in 64 bits keeps the sum from
    // overflowing int32.
    client->setUndoHistoryPos(uint32_t(int64_t(selected) + delta));
}

CError* CHistory::onRedoClicked() {
    moveBy(1);
    return nullptr;
}

CError* CHistory::onUndoClicked() {
    moveBy(-1);
    return nullptr;
}

// "index" is an absolute position in the history, so it is sent as it stands, without regard to
// the selected item.
CError* CHistory::onPopupResult(CAttrMap& a) {
    if (CAudioInterfaceClient* client = interfaceClient.get())
        client->setUndoHistoryPos(uint32_t(a.getInt("index")));
    return nullptr;
}

} // namespace mqd
