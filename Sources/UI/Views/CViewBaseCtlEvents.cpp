/*
 * Connects named input events to virtual handler methods and supplies their default behaviour.
 * initClass enters one free function per event in the class record; that function casts the
 * object, calls the handler and adds the object's full name to an error that comes back. Handlers
 * with a default reaction pass the event to runCommand of the state part, which runs the commands
 * kept under that name. A handler returns nullptr on success, and its first error ends it with the
 * later steps undone.
 */
#include "UI/Views/CViewBaseCtlEvents.h"

#include "Core/CError.h"
#include "Core/CObjectClassRecord.h"

namespace mqd {

namespace {

using V = CViewBaseCtlEvents;

// The method is a template argument, so each instance is an ordinary function whose address the
// class record can hold. The call through the member pointer is virtual, so an override in a
// control is reached through the same entry. The cast is unchecked: o has to be a
// CViewBaseCtlEvents.
template <CError* (V::*Method)()> CError* plainThunk(CObject* o) {
    if (CError* e = (static_cast<V*>(o)->*Method)()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

template <CError* (V::*Method)(CAttrMap&)> CError* listThunk(CObject* o, CAttrMap& a) {
    if (CError* e = (static_cast<V*>(o)->*Method)(a)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

CError* clickThroughThunk(CObject* o, CAttrValue& value) {
    if (CError* e = static_cast<V*>(o)->attrIsClickThrough(value)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

} // namespace

CViewBaseCtlEvents::~CViewBaseCtlEvents() = default;

void CViewBaseCtlEvents::initClass(CObjectClassRecord* r) {
    CViewBaseState::initClass(r);
    // Of the four flags only this one gets a handler here; the other three take their values in
    // init.
    r->addAttributeHandler(CString("is-click-through"), &clickThroughThunk);
    // The thunk has to fit the method: plainThunk for handlers without arguments, listThunk for
    // those that take the attribute map. A mismatch does not compile.
    r->addEventHandler(CString("blur"), &plainThunk<&V::onBlur>);
    r->addEventHandler(CString("focus"), &listThunk<&V::onFocus>);
    r->addEventHandler(CString("key-press"), &listThunk<&V::onKeyPress>);
    r->addEventHandler(CString("key-release"), &listThunk<&V::onKeyRelease>);
    r->addEventHandler(CString("mouse-cancel"), &plainThunk<&V::onMouseCancel>);
    r->addEventHandler(CString("mouse-cancel-r"), &plainThunk<&V::onMouseCancelR>);
    r->addEventHandler(CString("mouse-enter"), &plainThunk<&V::onMouseEnter>);
    r->addEventHandler(CString("mouse-exit"), &plainThunk<&V::onMouseExit>);
    r->addEventHandler(CString("mouse-top-exit"), &plainThunk<&V::onMouseTopExit>);
    r->addEventHandler(CString("mouse-move"), &listThunk<&V::onMouseMove>);
    r->addEventHandler(CString("mouse-press"), &listThunk<&V::onMousePress>);
    r->addEventHandler(CString("mouse-press-r"), &listThunk<&V::onMousePressR>);
    r->addEventHandler(CString("mouse-release"), &listThunk<&V::onMouseRelease>);
    r->addEventHandler(CString("mouse-release-r"), &listThunk<&V::onMouseReleaseR>);
    r->addEventHandler(CString("mouse-wheel"), &listThunk<&V::onMouseWheel>);
    r->addEventHandler(CString("mouse-xbutton-press"), &listThunk<&V::onMouseXButtonPress>);
    r->addEventHandler(CString("mouse-xbutton-release"), &listThunk<&V::onMouseXButtonRelease>);
}

CError* CViewBaseCtlEvents::init() {
    if (CError* e = CViewBaseState::init()) return MQD_ANNOTATE(e, fullName());
    // The attributes replace the member initialisers, so the true that isClickThrough starts with
    // holds only until this point.
    isClickThrough = getAttributeBool(CString("is-click-through"));
    isFocusable = getAttributeBool(CString("is-focusable"));
    isIntercepting = getAttributeBool(CString("is-intercepting"));
    isInterceptingAllowChilds = getAttributeBool(CString("is-intercepting-allow-childs"));
    return nullptr;
}

CError* CViewBaseCtlEvents::attrIsClickThrough(CAttrValue& value) {
    isClickThrough = value.asBool();
    return nullptr;
}

// Null means success, so an event without a default reaction ends quietly unless a control
// overrides its handler.
CError* CViewBaseCtlEvents::onBlur() {
    return nullptr;
}
CError* CViewBaseCtlEvents::onFocus(CAttrMap&) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onKeyPress(CAttrMap&) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onKeyRelease(CAttrMap&) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseTopExit() {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseWheel(CAttrMap&) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseXButtonPress(CAttrMap&) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseXButtonRelease(CAttrMap&) {
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseCancel() {
    // The event carries no attributes, so a command that names forwarded parameters gets none from
    // it.
    if (CError* e = runCommand(CString("mouse-cancel"), nullptr)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseCancelR() {
    if (CError* e = runCommand(CString("mouse-cancel-r"), nullptr)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Commands run before the state changes, so a command with condition-state-unset "hover" can still
// pass here. If a command fails, the view does not enter "hover".
CError* CViewBaseCtlEvents::onMouseEnter() {
    if (CError* e = runCommand(CString("mouse-enter"), nullptr)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = setStates(CString("hover"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// "hover" is still active while the commands run, and stays active if one of them fails.
CError* CViewBaseCtlEvents::onMouseExit() {
    if (CError* e = runCommand(CString("mouse-exit"), nullptr)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = unsetStates(CString("hover"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// The map goes on by pointer, and a command copies from it just the attributes it names for
// forwarding.
CError* CViewBaseCtlEvents::onMouseMove(CAttrMap& a) {
    if (CError* e = runCommand(CString("mouse-move"), &a)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBaseCtlEvents::onMousePress(CAttrMap& a) {
    if (CError* e = runCommand(CString("mouse-press"), &a)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBaseCtlEvents::onMousePressR(CAttrMap& a) {
    if (CError* e = runCommand(CString("mouse-press-r"), &a)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseRelease(CAttrMap& a) {
    if (CError* e = runCommand(CString("mouse-release"), &a)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBaseCtlEvents::onMouseReleaseR(CAttrMap& a) {
    if (CError* e = runCommand(CString("mouse-release-r"), &a)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
