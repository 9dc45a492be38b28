/*
 * Copies the error window's message to the system clipboard when its event runs, through a plain
 * function that the class record can hold.
 */
#include "UI/Controls/CWinErrorMessage.h"

#include "Core/CError.h"
#include "Core/CSystem.h"

namespace mqd {

namespace {

CError* onCopyToClipboardEntry(CObject* o) {
    // The cast is unchecked: it relies on this entry being registered only in
    // CWinErrorMessage::initClass, for objects of that class.
    if (CError* e = static_cast<CWinErrorMessage*>(o)->onCopyToClipboard())
        return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

} // namespace

CObject* CWinErrorMessage::create(CObjectClassRecord* record) {
    auto* v = new CWinErrorMessage();
    v->setClassRecord(record);
    return v;
}

void CWinErrorMessage::initClass(CObjectClassRecord* r) {
    CView::initClass(r);
    r->addEventHandler(CString("copy-to-clipboard"), &onCopyToClipboardEntry);
}

CError* CWinErrorMessage::onCopyToClipboard() {
    // A copy: the attribute's text may be replaced while the clipboard takes it.
    const CString text(getAttributeString(CString("title-message")));
    CSystem::setClipboardText(text);
    return nullptr;
}

} // namespace mqd
