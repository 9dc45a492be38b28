// CUIParamUpdateHandler: the second base of every object that owns UI parameters (controls,
// meters, selectors, state switches, value lists, ranges, converters). A UI parameter finds it by
// casting its parent and reports to it: registration, activity changes and value changes, each
// change as a run of elements (a count of 0 = the whole parameter).
//
// Direct mode (default): every report goes to the owner's virtual operation with the parameter.
// Registered mode (entered by the first registerUIParam, made in the owner's init before its
// children exist): the owner names the child parameters it expects by path and gets ids; the
// handler matches registering parameters to the paths, keeps one activity over all of them,
// disables the owner's view while one it depends on is missing or inactive, and reports value
// changes with the registration id, only while active.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

class CError;
class CObject;
class CUIParam;

struct CUIParamChangeInfo {
    int32_t first = 0;
    int32_t count = 0;
    CUIParam* param = nullptr;
    int32_t registrationId = -1;
};

class CUIParamUpdateHandler : public CCheckedObject {
public:
    struct Registration {
        bool counted = false;
        CString path;
        CUIParam* param = nullptr;
    };

    CUIParamUpdateHandler() = default;
    ~CUIParamUpdateHandler() override;

    // --- Overridable reports, in slot order ---------------------------------------------------
    virtual void onRegisterUIParam(CUIParam* param);
    virtual void onUIParamActive(CUIParam* param);
    virtual void onUIParamInactive(CUIParam* param);
    virtual CError* onUIParamChanged(CUIParam* param, int32_t first, int32_t count);
    virtual CError* onRegisteredUIParamChanged(const CUIParamChangeInfo& info);

    // --- Called by the owner and by its UI parameters ----------------------------------------
    int32_t registerUIParam(const CString& path, int32_t counted);
    CError* performRegisterUIParam(CUIParam* param);
    CError* checkUIParamActivity();
    CError* uiParamActivated(CUIParam* param);
    CError* uiParamDeactivated(CUIParam* param);
    CError* handleUIParam(CUIParam* param, int32_t first, int32_t count);

    // The parameter registered under an id, or null.
    CUIParam* registeredUIParam(int32_t id) const;

    bool isUIParamsActive() const { return m_active; }
    bool isRegisteredMode() const { return m_registeredMode; }

    bool m_logEnabled = false;
    bool m_disableWhenUnbound = true;
    bool m_disableWhenInactive = true;
    bool m_unboundAllowed = false;

private:
    CObject* ownerObject();

    bool m_active = false;
    bool m_registeredMode = false;
    int32_t m_nextRegistrationId = 0;
    CSortedMap<int32_t, Registration> m_registrations;
};

} // namespace mqd
