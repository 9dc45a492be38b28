/*
 * Collects the consent of several windows before one target is closed. The caller creates a
 * request, adds the windows and then starts it; each window is asked by an event and may answer
 * during that event or later. An answer is recorded by queue id and root view name, and every
 * confirmation checks whether the request is now complete. Since an event can remove the request,
 * the map is searched again by id instead of keeping a pointer across the call.
 */
#include "UI/Windows/CWindowCloser.h"

#include "Core/CError.h"
#include "UI/Layout/CViewBasePlacement.h"

namespace mqd {

namespace {

CError* confirmEntry(CObject* o, CAttrMap& a) {
    if (CError* e = static_cast<CWindowCloser*>(o)->onConfirmCloseWindow(a))
        return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

CError* denyEntry(CObject* o, CAttrMap& a) {
    if (CError* e = static_cast<CWindowCloser*>(o)->onDenyCloseWindow(a))
        return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

} // namespace

CObject* CWindowCloser::create(CObjectClassRecord* record) {
    auto* o = new CWindowCloser();
    o->setClassRecord(record);
    return o;
}

void CWindowCloser::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addEventHandler(CString("confirm-close-window"), &confirmEntry);
    record->addEventHandler(CString("deny-close-window"), &denyEntry);
}

int32_t CWindowCloser::createRequest(const CString& target) {
    int32_t id = nextQueueId++;
    m_requests.findOrInsert(id)->value.target = target;
    return id;
}

void CWindowCloser::addWindow(int32_t queueId, const CString& rootViewName) {
    auto* n = m_requests.find(queueId);
    if (n == nullptr) return;
    n->value.windows.appendNew(rootViewName);
    // The three arrays grow together, so one index stands for the same window in each.
    n->value.answered.append(false);
    n->value.confirmed.append(false);
}

CError* CWindowCloser::startRequest(int32_t queueId) {
    for (int32_t i = 0;; i++) {
        // Looked up again after every question: an answer may have performed or dropped it.
        auto* n = m_requests.find(queueId);
        if (n == nullptr) return nullptr;
        if (i >= n->value.windows.count()) break;
        // Copied because the request, and the name with it, may be erased while the window is
        // being asked.
        CString name = *n->value.windows[i];
        CViewBasePlacement* view = nullptr;
        if (CError* e = findObjectChecked(view, name)) return MQD_ANNOTATE(e, fullName());
        CAttrMap attributes;
        attributes.setInt("queue-id", queueId);
        attributes.get("window-closer").setText(fullName());
        if (CError* e = view->runEvent(CString("pre-close-window"), attributes)) {
            // A window that cannot be asked cancels the whole request.
            CError::logAndDelete(e);
            m_requests.eraseKey(queueId);
            return nullptr;
        }
    }
    // Needed for a request without windows, which is performed at once. If the last answer already
    // performed the request during the loop, the id is no longer found and nothing runs twice.
    if (CError* e = performIfConfirmed(queueId)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CWindowCloser::performIfConfirmed(int32_t queueId) {
    auto* n = m_requests.find(queueId);
    if (n == nullptr) return nullptr;
    // With windows A and B, A's confirmation returns here because B has not answered; B's
    // confirmation then gets through.
    for (int32_t i = 0; i < n->value.windows.count(); i++)
        if (!n->value.answered[i] || !n->value.confirmed[i]) return nullptr;
    CObject* target = nullptr;
    // A target that cannot be found returns the error with the request still stored.
    if (CError* e = findObjectChecked(target, n->value.target)) return MQD_ANNOTATE(e, fullName());
    // Forgotten before the target tears itself down, so late answers find nothing.
    m_requests.eraseKey(queueId);
    if (CError* e = target->runEvent(CString("perform-close-window"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CWindowCloser::setAnswer(int32_t queueId, const CString& window, bool confirmed) {
    auto* n = m_requests.find(queueId);
    if (n == nullptr) return;
    // A name that is not listed changes nothing, and a repeated answer replaces the earlier one.
    for (int32_t i = 0; i < n->value.windows.count(); i++) {
        if (*n->value.windows[i] == window) {
            n->value.answered[i] = true;
            n->value.confirmed[i] = confirmed;
            return;
        }
    }
}

bool CWindowCloser::hasDenial(int32_t queueId) {
    auto* n = m_requests.find(queueId);
    if (n == nullptr) return false;
    // confirmed also starts out false, so only together with answered does it mean a denial.
    for (int32_t i = 0; i < n->value.windows.count(); i++)
        if (n->value.answered[i] && !n->value.confirmed[i]) return true;
    return false;
}

CError* CWindowCloser::onConfirmCloseWindow(CAttrMap& attributes) {
    int32_t id = attributes.getInt("queue-id");
    // For a request already performed or dropped, both calls find no entry and the late answer has
    // no effect.
    setAnswer(id, attributes.getString("window"), true);
    return performIfConfirmed(id);
}

CError* CWindowCloser::onDenyCloseWindow(CAttrMap& attributes) {
    int32_t id = attributes.getInt("queue-id");
    setAnswer(id, attributes.getString("window"), false);
    // Any denial from a listed window drops the request at once, whatever the others answer.
    if (hasDenial(id)) m_requests.eraseKey(id);
    return nullptr;
}

} // namespace mqd
