/*
 * Keeps a two-way A/B state and shows it on the button, on its two labels and on an optional copy
 * button elsewhere in the tree. A mouse release flips the state through setABState with notify on,
 * which writes the parameter and runs "on-ab" on the plugin control. A parameter report or a copy
 * button that becomes ready takes the same path with notify off, so nothing is sent back. init
 * binds the outside objects, and initChilds then finds the labels and applies the first look.
 */
#include "UI/Controls/CButtonAB.h"

#include "Core/CError.h"
#include "UI/Params/CPluginControl.h"
#include "UI/Params/CUIParam.h"

namespace mqd {

CObject* CButtonAB::create(CObjectClassRecord* record) {
    auto* v = new CButtonAB();
    v->setClassRecord(record);
    return v;
}

void CButtonAB::initClass(CObjectClassRecord* record) {
    CView::initClass(record);
    record->addEventHandler(CString("copy-button-ready"),
                            &namedEventThunk<CButtonAB, &CButtonAB::onCopyButtonReady>);
}

CButtonAB::~CButtonAB() = default;

CError* CButtonAB::init() {
    if (CError* e = CButton::init()) return MQD_ANNOTATE(e, fullName());
    m_unboundAllowed = true;
    abStateParamId = registerUIParam(CString(".ui-param-ab-state"), 1);
    copyButton.bind(this, CString("copy-button-path"), true);
    // The copy button may not exist yet. Its "view-ready" is then awaited under the name
    // "copy-button-ready", and onCopyButtonReady brings it up to date. An empty path means there
    // is no copy.
    if (copyButton.resolve() == nullptr) {
        const CString& path = getAttributeString(CString("copy-button-path"));
        if (!path.isEmpty())
            listenObject(expandPath(path), CString("view-ready"), CString("copy-button-ready"));
    }
    if (CError* e = findObjectChecked(pluginControl, CString("ui.plugin-control")))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CButtonAB::initChilds() {
    if (CError* e = CView::initChilds()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(labelsView, CString(".labels"))) return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(labelA, CString(".labels.a"))) return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(labelB, CString(".labels.b"))) return MQD_ANNOTATE(e, fullName());
    // Has to follow the label lookups, since applyLook skips the titles without them. The state
    // does not change here, so this call just applies the look.
    if (CError* e = setABState(isA, false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Both parameters must be active for the button to stay enabled; an unregistered state parameter
// does not count against it.
bool CButtonAB::countedParamsActive() {
    if (!CButton::countedParamsActive()) return false;
    CUIParam* p = registeredUIParam(abStateParamId);
    return p == nullptr || p->isActive();
}

CError* CButtonAB::applyLook() {
    // Resolved at each call because the copy button can appear later; while it is absent, the
    // button updates itself alone.
    CButton* copy = copyButton.resolve();
    if (isA) {
        if (CError* e = unsetStates(CString("b-state"), false)) return MQD_ANNOTATE(e, fullName());
        if (copy != nullptr)
            if (CError* e = copy->unsetStates(CString("b-state"), false)) return MQD_ANNOTATE(e, fullName());
    } else {
        if (CError* e = setStates(CString("b-state"), false)) return MQD_ANNOTATE(e, fullName());
        if (copy != nullptr)
            if (CError* e = copy->setStates(CString("b-state"), false)) return MQD_ANNOTATE(e, fullName());
    }
    if (labelA != nullptr && labelB != nullptr) {
        // The letter of the current state is the one wrapped in tags: in state A the titles are
        // "[B]A[/B]" and "B".
        if (CError* e = labelA->setAttribute(CString("title"), CString(isA ? "[B]A[/B]" : "A"), true))
            return MQD_ANNOTATE(e, fullName());
        if (CError* e = labelB->setAttribute(CString("title"), CString(isA ? "B" : "[B]B[/B]"), true))
            return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CButtonAB::setABState(bool newIsA, bool notify) {
    CError* exchange = nullptr;
    if (newIsA != isA) {
        // Stored before the parameter is written, so a report of that write finds the state
        // unchanged and stops there.
        isA = newIsA;
        if (notify) {
            if (isRegisteredMode() && isUIParamsActive())
                if (CUIParam* p = registeredUIParam(abStateParamId)) {
                    CUIParamValue v;
                    // A is stored as 0 and B as 1, matching the reading in
                    // onRegisteredUIParamChanged.
                    v[0] = isA ? 0.0 : 1.0;
                    p->setValue(0, v, -1);
                }
            if (pluginControl != nullptr) exchange = pluginControl->runEvent(CString("on-ab"));
        }
    }
    // The look follows the state whatever the exchange answered; its error comes afterwards.
    CError* look = applyLook();
    if (exchange != nullptr) {
        // One error can be returned, and the exchange's takes precedence; the look's error is
        // logged and deleted here because nobody else would own it.
        if (look != nullptr) CError::logAndDelete(look);
        return MQD_ANNOTATE(exchange, fullName());
    }
    if (look != nullptr) return MQD_ANNOTATE(look, fullName());
    return nullptr;
}

CError* CButtonAB::onMouseRelease(CAttrMap& a) {
    // The flip precedes the base handler, so the "mouse-release" commands already find the new
    // state.
    if (CError* e = setABState(!isA, true)) return MQD_ANNOTATE(e, fullName());
    return CButton::onMouseRelease(a);
}

CError* CButtonAB::onCopyButtonReady() {
    // The state stays as it is; the call repeats the look so that the late copy button receives
    // it.
    return setABState(isA, false);
}

CError* CButtonAB::setPushedLook(bool pushedLook) {
    // The look can be requested before initChilds has found the labels.
    if (labelsView == nullptr) return nullptr;
    if (CError* e =
            labelsView->setAttribute(CString("inner-border"), CString(pushedLook ? "LT1" : "BR1"), true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CButtonAB::onRegisteredUIParamChanged(const CUIParamChangeInfo& info) {
    if (CError* e = CButton::onRegisteredUIParamChanged(info)) return MQD_ANNOTATE(e, fullName());
    if (info.registrationId != abStateParamId || info.param == nullptr) return nullptr;
    const double v = info.param->getValue(0, -1)[0];
    // Any value that does not round to 0 means B: 0.2 gives A, 1 gives B. notify is false because
    // the parameter already holds the value.
    return setABState(roundNearest(v) == 0.0, false);
}

} // namespace mqd
