/*
 * Keeps a queue of popup requests, at most one per pair of opener name and popup tag, and creates
 * each popup as a child of its opener. requestPopup fills in the request and runs onUpdateTimer at
 * once, so one with nothing to wait for is tried before the call returns; later passes come from
 * the timer child's tick. onUpdateTimer hands ready requests to createPopup and ends with
 * updateTimer, which creates or releases the timer to match the queue. Event handlers run inside
 * createPopup and may change the queue, so no index is trusted across that call.
 */
#include "UI/Windows/CWindowOpener.h"

#include "Core/CError.h"
#include "UI/Windows/CUIWindowBase.h"
#include "UI/Views/CView.h"
#include "UI/Layout/CViewBasePlacement.h"
#include "UI/Views/UIClock.h"

namespace mqd {

namespace {

CError* updateTimerEntry(CObject* o) {
    if (CError* e = static_cast<CWindowOpener*>(o)->onUpdateTimer()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

} // namespace

CWindowOpener::~CWindowOpener() = default;

CObject* CWindowOpener::create(CObjectClassRecord* record) {
    auto* o = new CWindowOpener();
    o->setClassRecord(record);
    return o;
}

void CWindowOpener::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addEventHandler(CString("update-timer"), &updateTimerEntry);
}

CError* CWindowOpener::requestPopup(const CString& openerName, const CString& popupTag,
                                    const CString& popupName, const CAttrMap& attributes,
                                    const CString& waitForName, bool showErrors) {
    CWindowOpenerData* request = nullptr;
    // A second request for the same opener and tag overwrites the first in place, so pressing a
    // toggle twice does not queue two popups.
    for (CWindowOpenerData* r : m_requests)
        if (r->openerName == openerName && r->popupTag == popupTag) request = r;
    if (request == nullptr) request = m_requests.appendNew();
    request->openerName = openerName;
    request->popupTag = popupTag;
    request->popupName = popupName;
    request->attributes = attributes;
    request->showErrors = showErrors;
    request->waitForName = waitForName;
    // A renewed request starts its wait afresh: the timeout counts from the latest call.
    request->requestTime = uiClock();
    request->waitTimeout = getAttributeDouble(CString("wait-timeout"));
    if (CError* e = onUpdateTimer()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowOpener::onUpdateTimer() {
    const double now = uiClock();
    for (int32_t i = 0; i < m_requests.count();) {
        CWindowOpenerData* r = m_requests[i];
        bool waiting = !r->waitForName.isEmpty() && findObject(r->waitForName) != nullptr;
        if (!waiting) {
            if (CError* e = createPopup(*r)) return MQD_ANNOTATE(e, fullName());
        } else if (!(now - r->requestTime > r->waitTimeout)) {
            // Still within its time. With a timeout of 0.5, a request made at 10.0 is kept at 10.5
            // and dropped at the first later pass, without a popup.
            i++;
            continue;
        }
        // Served or timed out; handlers may have changed the queue meanwhile.
        int32_t at = m_requests.indexOf(r);
        if (at >= 0) m_requests.removeAt(at);
        // The next request has moved into the freed slot, so the index is not advanced.
        i = at >= 0 ? at : i;
    }
    if (CError* e = updateTimer()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowOpener::createPopup(CWindowOpenerData& request) {
    auto* opener = dynamic_cast<CViewBasePlacement*>(findObject(request.openerName));
    // An opener that has gone is no error: the null result lets onUpdateTimer drop the request.
    if (opener == nullptr) return nullptr;
    CString openerName = opener->fullName();
    CObject* popup = nullptr;
    // The request's attributes are applied after the template's, so what the toggle gives (its
    // "window-alignment", say) wins over the template's defaults. The copy outlives the set-up even
    // when a handler renews this request meanwhile.
    const CAttrMap attributes(request.attributes);
    if (CError* e =
            opener->createChild(popup, request.popupTag, request.popupName, false, &attributes, nullptr)) {
        if (!request.showErrors) return MQD_ANNOTATE(e, fullName());
        // Shown to the user in the opening view's error popup instead of returned.
        if (auto* view = dynamic_cast<CView*>(opener))
            if (view->showErrorPopup(e, CString(), true)) return nullptr;
        // Reached when the opener is no view or could not show the error; the error then ends
        // here, in the log.
        CError::logAndDelete(e);
        return nullptr;
    }
    bool isPopup = popup->getAttributeBool(CString("is-popup-window"));
    // The window hears "popup-changed" before the opener hears "popup-created", so the shared
    // popup record is already set when the opener's handler runs.
    if (isPopup) {
        const CString& windowName = CUIWindowBase::rootViewOf(opener)->getAttributeString(CString("window"));
        CObject* window = windowName.isEmpty() ? nullptr : findObject(windowName);
        if (dynamic_cast<CUIWindowBase*>(window) != nullptr) {
            CAttrMap changed;
            changed.get("opener").setText(openerName);
            changed.get("popup").setText(popup->fullName());
            if (CError* e = window->runEvent(CString("popup-changed"), changed))
                return MQD_ANNOTATE(e, fullName());
        }
    }
    CAttrMap created;
    created.setInt("is-popup", isPopup ? 1 : 0);
    created.get("window").setText(popup->getAttributeString(CString("window")));
    if (CError* e = opener->runEvent(CString("popup-created"), created)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowOpener::updateTimer() {
    if (m_requests.count() == 0 && updateTimerObject != nullptr) {
        unlistenObject(updateTimerObject->fullName(), CString("tick"));
        CObject* timer = updateTimerObject;
        // Cleared before the release, so that a nested call sees no timer rather than one that is
        // going away.
        updateTimerObject = nullptr;
        timer->notifyReleaseChildBridged();
        return nullptr;
    }
    if (m_requests.count() > 0 && updateTimerObject == nullptr) {
        CAttrMap attributes;
        attributes.setInt("fps", int32_t(getAttributeDouble(CString("update-fps"))));
        CObject* timer = nullptr;
        if (CError* e = createChild(timer, getAttributeString(CString("timer-tag")), CString("update-timer"),
                                    false, nullptr, &attributes))
            return MQD_ANNOTATE(e, fullName());
        updateTimerObject = timer;
        // The tick arrives as this object's own "update-timer" event, the name initClass
        // registers.
        listenObject(timer->fullName(), CString("tick"), CString("update-timer"));
    }
    return nullptr;
}

} // namespace mqd
