/*
 * Fans one attribute out to several objects: setting "value" on the doubler runs a handler that
 * writes the same text to one named attribute of each target. init() reads the target paths and
 * the attribute name once and stores them; the handler works from those fields, so nothing is
 * forwarded until init() has filled them.
 */
#include "Core/CAttrDoubler.h"

#include "Core/CError.h"

namespace mqd {

CObject* CAttrDoubler::create(CObjectClassRecord* record) {
    CAttrDoubler* o = new CAttrDoubler();
    o->setClassRecord(record);
    return o;
}

void CAttrDoubler::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(CString("value"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CAttrDoubler*>(o)->value(v)) return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
}

CError* CAttrDoubler::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    getAttributeString(CString("target")).split(m_targetPaths, ' ', true);
    if (m_targetPaths.isEmpty())
        return MQD_ERROR(fullName(), "@mqdstr_CAttrDoubler_init_NoTargets No target objects specified.");
    // Targets must exist before the doubler is initialised; a path to an object made later fails
    // here.
    for (const CString* path : m_targetPaths) {
        if (findObject(*path) == nullptr)
            return MQD_ERROR(fullName(),
                             "@mqdstr_CAttrDoubler_init_TargetNotFound Target object '%1' not found.", *path);
    }
    m_targetAttributeName = getAttributeString(CString("attr"));
    return nullptr;
}

CError* CAttrDoubler::value(CAttrValue&) {
    for (const CString* path : m_targetPaths) {
        // Looked up anew: a target destroyed since init is never touched.
        CObject* target = findObject(*path);
        // A lost target does not stop the others. A failing setAttribute does end the loop, and
        // targets already set keep the new value.
        if (target == nullptr) {
            CString shown(*path);
            shown.toNarrow();
            writeTraceLineFor(fullName(), "Attribute doubler target not found: %s", shown.narrowText());
            continue;
        }
        const CString text(getAttributeString(CString("value")));
        if (CError* e = target->setAttribute(m_targetAttributeName, text, true))
            return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

} // namespace mqd
