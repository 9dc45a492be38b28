/*
 * Fills a parameter binding from its attributes: create hands the new object its class record,
 * then init runs the base step and reads the name, index and flags.
 */
#include "Audio/Params/CAudioParamAllocDef.h"

#include "Core/CError.h"

namespace mqd {

CObject* CAudioParamAllocDef::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamAllocDef();
    o->setClassRecord(record);
    return o;
}

CError* CAudioParamAllocDef::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_paramName = getAttributeString("param-name");
    // Failing here leaves index, flags and both definition pointers as they were.
    if (m_paramName.isEmpty())
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioParamAllocDef_init_InvalidParamName Invalid parameter name specified.");
    m_index = getAttributeInt("index");
    m_allGroups = getAttributeBool("use-all-groups");
    m_allElements = getAttributeBool("use-all-elements");
    m_paramDef = nullptr;
    m_scopeDef = nullptr;
    return nullptr;
}

} // namespace mqd
