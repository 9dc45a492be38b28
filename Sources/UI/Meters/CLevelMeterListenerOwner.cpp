/*
 * Turns the view's attributes into the settings its level-meter listeners share, and folds a list
 * of values into one number by the chosen rule. initListeners settles the combo mode and the
 * optional routing list before it touches a listener, so an error return leaves none of them
 * attached.
 */
#include "UI/Meters/CLevelMeterListenerOwner.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CValueList.h"
#include "UI/Meters/CLevelMeterListener.h"

namespace mqd {

// For the values 3 and 4 sum gives 7, avg 3.5 and rms sqrt(25 / 2), about 3.54. With n = 0 max and
// min return their starting bounds, -1e8 and 1e8, and the other modes return 0.
double CLevelMeterListenerOwner::combine(const double* values, int32_t n) const {
    double r = 0.0;
    switch (comboMode) {
    case kMax:
        r = -1e8;
        for (int32_t i = 0; i < n; i++)
            r = std::max(r, values[i]);
        return r;
    case kMin:
        r = 1e8;
        for (int32_t i = 0; i < n; i++)
            r = std::min(r, values[i]);
        return r;
    case kAvg:
        for (int32_t i = 0; i < n; i++)
            r += values[i];
        return n > 0 ? r / n : 0.0;
    case kRms:
        for (int32_t i = 0; i < n; i++)
            r += values[i] * values[i];
        return n > 0 ? std::sqrt(r / n) : 0.0;
    default:
        for (int32_t i = 0; i < n; i++)
            r += values[i];
        return r;
    }
}

CError* CLevelMeterListenerOwner::initListeners(CObject* view) {
    isLayoutChanged = true;
    static const char* const kModes[] = {"sum", "max", "min", "avg", "rms"};
    const CString& mode = view->getAttributeString(CString("combo-mode"));
    int32_t found = -1;
    for (int32_t i = 0; i < 5 && found < 0; i++)
        if (mode == CString(kModes[i])) found = i;
    if (found < 0)
        return MQD_ERROR(view->fullName(),
                         "@mqdstr_CLevelMeterBase_init_InvalidComboMode Invalid combo mode.");
    comboMode = found;
    CValueList* channels = nullptr;
    // Both conditions must hold, otherwise channels stays null and every listener is attached
    // without a routing list.
    if (view->getAttributeBool(CString("use-channel-routing")) &&
        !view->getAttributeString(CString("audio-channels-list")).isEmpty()) {
        if (CError* e = view->findObjectByAttr(channels, CString("audio-channels-list"), false))
            return MQD_ANNOTATE(e, view->fullName());
    }
    for (int32_t i = 0; i < view->childCount(); i++) {
        auto* listener = dynamic_cast<CLevelMeterListener*>(view->child(i));
        if (listener == nullptr) continue;
        // Taken before the append, so the index equals the listener's position in the array.
        const int32_t index = listeners.count();
        listeners.append(listener);
        listener->attachToOwner(index, channels);
    }
    return nullptr;
}

} // namespace mqd
