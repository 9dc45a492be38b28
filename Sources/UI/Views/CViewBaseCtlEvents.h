// CViewBaseCtlEvents: the control-event part of every view.
//
// It receives the named pointer, key and focus events that the editor window raises on views and
// gives every view its default reaction: the pointer events run the view's commands of the same
// name (with the event's attributes where the event has them), "mouse-enter" and "mouse-exit" also
// switch the view's "hover" state; the key, focus, wheel and extra-button events do nothing.
// Controls override these handlers. It also keeps the four flags with which a view takes part in
// the window's input routing.
#pragma once

#include "UI/Views/CViewBaseState.h"

namespace mqd {

class CViewBaseCtlEvents : public CViewBaseState {
public:
    CViewBaseCtlEvents() = default;
    ~CViewBaseCtlEvents() override;

    // CViewBaseState::initClass, then "is-click-through" and the control events.
    static void initClass(CObjectClassRecord* record);

    // The state part's set-up, then the four flags from their attributes.
    CError* init() override;

    // --- Handlers, in their slot order ------------------------------------------------------
    virtual CError* attrIsClickThrough(CAttrValue& value);
    virtual CError* onBlur();
    virtual CError* onFocus(CAttrMap& attributes);
    virtual CError* onKeyPress(CAttrMap& attributes);
    virtual CError* onKeyRelease(CAttrMap& attributes);
    virtual CError* onMouseCancel();
    virtual CError* onMouseCancelR();
    virtual CError* onMouseEnter();
    virtual CError* onMouseExit();
    virtual CError* onMouseTopExit();
    virtual CError* onMouseMove(CAttrMap& attributes);
    virtual CError* onMousePress(CAttrMap& attributes);
    virtual CError* onMousePressR(CAttrMap& attributes);
    virtual CError* onMouseRelease(CAttrMap& attributes);
    virtual CError* onMouseReleaseR(CAttrMap& attributes);
    virtual CError* onMouseWheel(CAttrMap& attributes);
    virtual CError* onMouseXButtonPress(CAttrMap& attributes);
    virtual CError* onMouseXButtonRelease(CAttrMap& attributes);

    // A press on a click-through view goes to the nearest ancestor that is not.
    bool isClickThrough = true;
    bool isFocusable = false;
    bool isIntercepting = false;
    bool isInterceptingAllowChilds = false;
};

} // namespace mqd
