/*
 * Turns an outside edit of a registry's preset-name parameter into a filed program rename, drained
 * at once or after the parameter's lock is released.
 */
#include "Audio/Params/CAudioParamRegistryNameBridge.h"

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamRegistry.h"

namespace mqd {

void CAudioParamRegistryNameBridge::notify(const void* record) {
    CAudioParamRegistry* r = owner;
    const auto* notice = static_cast<const CAudioParamChangeNotice*>(record);
    if (r == nullptr || notice == nullptr || notice->sender == r || notice->change == nullptr ||
        notice->change->group != 0 || r->m_presetNameParam == nullptr)
        return;
    // Runs inside the change with the parameter's lock held: read the text now, rename later.
    CAudioParam* p = r->m_presetNameParam;
    if (!p->info().m_defined) return;
    CString full(r->m_id);
    full.appendText(":");
    full.append(p->getText(0, 0));
    r->fileRename(full);
    // With a lock at hand the bridge queues itself and notifyDeferred drains the filed name later;
    // without one no call would follow, so it drains now.
    if (notice->lock)
        notice->lock->defer(this, 0, 0.0);
    else
        r->drainRenames();
}

void CAudioParamRegistryNameBridge::notifyDeferred(uint32_t, double) {
    if (owner) owner->drainRenames();
}

} // namespace mqd
