/*
 * Keeps at most one timer per pointer the caller holds: null means there is none, and that alone
 * decides whether a call creates a timer or re-times it.
 */
#include "UI/Views/UpdateTimer.h"

#include "Core/CAttrValue.h"
#include "Core/CError.h"

namespace mqd {

CError* setUpdateTimerFps(CObject& owner, CObject*& timer, int32_t fps) {
    if (fps < 1) {
        if (timer != nullptr) {
            // Done first, while the timer can still give its name.
            owner.unlistenObject(timer->fullName(), CString("tick"));
            timer->notifyReleaseChildBridged();
            timer = nullptr;
        }
        return nullptr;
    }
    if (timer != nullptr) {
        if (CError* e = timer->setAttributeInt(CString("fps"), fps, true))
            return MQD_ANNOTATE(e, owner.fullName());
        return nullptr;
    }
    CAttrMap initial;
    initial.setInt("fps", fps);
    CObject* made = nullptr;
    CError* e = owner.createChild(made, owner.getAttributeString(CString("timer-tag")),
                                  CString("update-timer"), true, &initial);
    // The caller's pointer is still null here, so a later call tries again.
    if (e != nullptr) return MQD_ANNOTATE(e, owner.fullName());
    timer = made;
    owner.listenObject(timer->fullName(), CString("tick"), CString("update-timer"));
    return nullptr;
}

} // namespace mqd
