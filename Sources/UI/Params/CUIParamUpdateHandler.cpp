/*
 * Routes the reports of child UI parameters to the object that owns them. In direct mode each
 * report is passed straight to one of the owner's virtual operations. In registered mode a
 * parameter is first tied to the registration whose path it matches, and activity reports and
 * value changes then pass through checkUIParamActivity, which refreshes the common active flag and
 * the view's disabled state. Paths have to be registered before the children report, since a
 * parameter arriving earlier takes the direct route and is not tied to an id.
 */
#include "UI/Params/CUIParamUpdateHandler.h"

#include "Core/CError.h"
#include "Core/CObject.h"
#include "UI/Params/CParamBridge.h"
#include "UI/Params/CUIParam.h"
#include "UI/Views/CView.h"

namespace mqd {

namespace {

// Narrows a copy, so the caller's text keeps its form. The temporary lives until the trace call
// using its narrowText pointer has ended.
CString narrowCopy(const CString& text) {
    CString copy(text);
    copy.toNarrow();
    return copy;
}

} // namespace

CUIParamUpdateHandler::~CUIParamUpdateHandler() {
    m_registrations.clear();
}

void CUIParamUpdateHandler::onRegisterUIParam(CUIParam*) {}
void CUIParamUpdateHandler::onUIParamActive(CUIParam*) {}
void CUIParamUpdateHandler::onUIParamInactive(CUIParam*) {}
CError* CUIParamUpdateHandler::onUIParamChanged(CUIParam*, int32_t, int32_t) {
    return nullptr;
}
CError* CUIParamUpdateHandler::onRegisteredUIParamChanged(const CUIParamChangeInfo&) {
    return nullptr;
}

CError* CUIParamUpdateHandler::onUIParamActivityChecked() {
    return nullptr;
}

// A cast across to the other base of the same object; null when the owner is not a CObject, which
// performRegisterUIParam reports as an error.
CObject* CUIParamUpdateHandler::ownerObject() {
    return dynamic_cast<CObject*>(this);
}

int32_t CUIParamUpdateHandler::registerUIParam(const CString& path, int32_t counted) {
    m_registeredMode = true;
    const int32_t id = m_nextRegistrationId;
    Registration& r = m_registrations.findOrInsert(id)->value;
    r.counted = counted != 0;
    r.path = path;
    if (m_logEnabled) writeTraceLine("registerUIParam %i %s", id, narrowCopy(path).narrowText());
    m_nextRegistrationId++;
    return id;
}

CUIParam* CUIParamUpdateHandler::registeredUIParam(int32_t id) const {
    const auto* n = m_registrations.find(id);
    return n != nullptr ? n->value.param : nullptr;
}

CError* CUIParamUpdateHandler::performRegisterUIParam(CUIParam* param) {
    if (!m_registeredMode) {
        onRegisterUIParam(param);
        return nullptr;
    }
    CObject* owner = ownerObject();
    if (owner == nullptr)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CUIParamUpdateHandler_registerUIParam_NotObject Not an object.");
    // Paths are expanded against the owner at each registration. The first match takes the
    // parameter and ends the search, so two ids whose paths expand to the same name do not both
    // get it.
    for (auto it = m_registrations.first(); it; ++it) {
        if (owner->expandPath(it.value().path) != param->fullName()) continue;
        it.value().param = param;
        if (m_logEnabled)
            writeTraceLine("performRegisterUIParam %i %s %p", it.key(),
                           narrowCopy(it.value().path).narrowText(), static_cast<void*>(param));
        if (CError* e = checkUIParamActivity()) return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    }
    if (m_logEnabled)
        writeTraceLine("performRegisterUIParam NOT HANDLED %s", narrowCopy(param->fullName()).narrowText());
    return nullptr;
}

CError* CUIParamUpdateHandler::checkUIParamActivity() {
    m_active = true;
    for (auto it = m_registrations.first(); it; ++it) {
        const Registration& r = it.value();
        if (!r.counted) continue;
        // A bound parameter counts by its own activity, an unbound one only by m_unboundAllowed.
        // Registrations that are not counted never hold the owner back.
        if (r.param != nullptr ? !r.param->isActive() : !m_unboundAllowed) {
            m_active = false;
            break;
        }
    }
    // The owner's hook runs after m_active is settled but before the view's disabled state is set.
    if (CError* e = onUIParamActivityChecked()) return MQD_ANNOTATE(e, CString::emptyString);
    // With both switches off, "is-disabled" is left alone, so other code may govern it.
    if (!m_disableWhenUnbound && !m_disableWhenInactive) return nullptr;
    // Worked out apart from m_active because the switches can part the two: with
    // m_disableWhenInactive off, a bound but inactive parameter makes m_active false while the
    // view stays enabled.
    bool disable = false;
    for (auto it = m_registrations.first(); it; ++it) {
        const Registration& r = it.value();
        if (!r.counted) continue;
        if (r.param == nullptr) {
            if (m_unboundAllowed) continue;
            if (m_disableWhenUnbound) {
                disable = true;
                break;
            }
        } else if (m_disableWhenInactive && !r.param->isActive()) {
            if (m_logEnabled) {
                CParamBridge* bridge = r.param->getBridge();
                writeTraceLine("param %s is inactive",
                               narrowCopy(bridge != nullptr ? bridge->fullName() : CString()).narrowText());
            }
            disable = true;
            break;
        }
    }
    if (m_logEnabled)
        writeTraceLine("checkUIParamActivity active=%i disable=%i", int(m_active), int(disable));
    // An owner that is not a view only keeps the flag. The attribute is written for false too,
    // which enables the view again once the parameters are back.
    if (auto* view = dynamic_cast<CView*>(this)) {
        if (CError* e = view->setAttr(CString("is-disabled"), disable, true))
            return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

CError* CUIParamUpdateHandler::uiParamActivated(CUIParam* param) {
    if (!m_registeredMode) {
        onUIParamActive(param);
        return nullptr;
    }
    if (CError* e = checkUIParamActivity()) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CUIParamUpdateHandler::uiParamDeactivated(CUIParam* param) {
    if (!m_registeredMode) {
        onUIParamInactive(param);
        return nullptr;
    }
    if (CError* e = checkUIParamActivity()) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CUIParamUpdateHandler::handleUIParam(CUIParam* param, int32_t first, int32_t count) {
    if (!m_registeredMode) {
        if (CError* e = onUIParamChanged(param, first, count)) return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    }
    // Activity is checked anew before each value report, so the decision below does not rest on an
    // old flag; while inactive, the change is dropped and not kept for later.
    if (CError* e = checkUIParamActivity()) return MQD_ANNOTATE(e, CString::emptyString);
    if (m_logEnabled) writeTraceLine("handleUIParam active=%i", int(m_active));
    if (!m_active) return nullptr;
    for (auto it = m_registrations.first(); it; ++it) {
        if (it.value().param != param) continue;
        CUIParamChangeInfo info{first, count, param, it.key()};
        if (CError* e = onRegisteredUIParamChanged(info)) return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    }
    return nullptr;
}

} // namespace mqd
