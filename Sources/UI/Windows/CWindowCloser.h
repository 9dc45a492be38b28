// CWindowCloser ("ui:window-closer", the child "window-closer" of the window shared data): the
// consent phase of closing editor windows. A close request names the renderer to close (its
// target) and the root views of the windows that go with it; each is asked with
// "pre-close-window" ("queue-id", "window-closer") and answers by running "confirm-close-window"
// or "deny-close-window" ("queue-id", "window") here. When all have confirmed, the request is
// forgotten and the target receives "perform-close-window"; any denial drops the request at once.
// Requests are kept by queue id (1, 2, ... per closer); nothing is held across an event.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CSortedMap.h"

namespace mqd {

struct CWindowCloserData {
    CStringArray windows; // full names of the root views to ask, in order
    CArray<bool, 4> answered;
    CArray<bool, 4> confirmed;
    CString target; // receives "perform-close-window"
};

class CWindowCloser : public CObject {
public:
    static constexpr const char* kTag = "ui:window-closer";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    virtual CError* onConfirmCloseWindow(CAttrMap& attributes);
    virtual CError* onDenyCloseWindow(CAttrMap& attributes);

    int32_t createRequest(const CString& target);
    void addWindow(int32_t queueId, const CString& rootViewName);
    CError* startRequest(int32_t queueId);
    CError* performIfConfirmed(int32_t queueId);
    void setAnswer(int32_t queueId, const CString& window, bool confirmed);
    bool hasDenial(int32_t queueId);
    bool hasRequest(int32_t queueId) const { return m_requests.find(queueId) != nullptr; }
    int32_t requestCount() const { return m_requests.count(); }

    int32_t nextQueueId = 1;

private:
    CSortedMap<int32_t, CWindowCloserData> m_requests;
};

} // namespace mqd
