/*
 * Reads a required parameter name and two optional flags from attributes. Each flag is stored with
 * whether it was given, so that an absent attribute can be told from an explicit false.
 */
#include "Audio/Params/CAudioParamScopeDef.h"

#include "Core/CError.h"

namespace mqd {

CObject* CAudioParamScopeDef::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamScopeDef();
    o->setClassRecord(record);
    return o;
}

CError* CAudioParamScopeDef::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_paramName = getAttributeString("param-name");
    if (m_paramName.isEmpty())
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioParamScopeDef_init_InvalidParamName Invalid parameter name specified.");
    const CString group = getAttributeString("is-group0");
    // "0", or other text that is neither "1" nor "true", counts as given and false.
    m_groupGiven = !group.isEmpty();
    m_allGroups = group.equals("1") || group.equals("true");
    const CString element = getAttributeString("is-element0");
    m_elementGiven = !element.isEmpty();
    m_allElements = element.equals("1") || element.equals("true");
    return nullptr;
}

} // namespace mqd
