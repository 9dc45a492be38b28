// CWindowOpener ("ui:window-opener", the child "window-opener" of the window shared data):
// creates popups as children of the views that ask for them. A request may name a window that
// must be gone first (the previous popup of the same toggle, still closing); such a request waits,
// polled by an update timer child ("timer-tag", "update-fps") that exists only while requests
// wait, until the name is free or "wait-timeout" seconds of UI time have passed. When the new
// child is a popup window, the opening view's window hears "popup-changed"; the opening view
// always hears "popup-created".
#pragma once

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CObject.h"
#include "UI/Windows/CWindowSharedData.h"

namespace mqd {

struct CWindowOpenerData {
    CString openerName;
    CString popupTag;
    CString popupName;
    CAttrMap attributes;
    bool showErrors = false;
    CString waitForName;
    double requestTime = 0.0;
    double waitTimeout = 0.0;
};

class CWindowOpener : public CObject, public CPopupOpener {
public:
    static constexpr const char* kTag = "ui:window-opener";

    ~CWindowOpener() override;
    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    // Queues (or renews, for the same opener view and tag) a request and serves the queue at once.
    CError* requestPopup(const CString& openerName, const CString& popupTag, const CString& popupName,
                         const CAttrMap& attributes, const CString& waitForName, bool showErrors);
    // What the window shared data's openPopup calls.
    CError* requestOpen(const CString& ownerPath, const CString& templateTag, const CString& popupName,
                        const CAttrMap& attributes, const CString& waitPath, bool isErrorShown) override {
        return requestPopup(ownerPath, templateTag, popupName, attributes, waitPath, isErrorShown);
    }
    virtual CError* onUpdateTimer();
    CError* createPopup(CWindowOpenerData& request);
    CError* updateTimer();

    int32_t requestCount() const { return m_requests.count(); }
    CObject* updateTimerObject = nullptr;

private:
    CArray<CWindowOpenerData*, 4, true> m_requests;
};

} // namespace mqd
