/*
 * Builds a parameter's information record from the attributes of its tree object. After the base
 * class has initialised, fill() works through the attributes in a fixed order, because later steps
 * use earlier results: the element size sets how many converters and bounds are needed, and
 * numeric bounds and defaults are read through the converters. The first error ends the work and
 * is passed up with the object's full name.
 */
#include "Audio/Params/CAudioParamDef.h"

#include "Core/CError.h"

namespace mqd {

CObject* CAudioParamDef::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamDef();
    o->setClassRecord(record);
    return o;
}

CError* CAudioParamDef::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = fill()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CAudioParamDef::fill() {
    CAudioParamInfo& info = m_info;
    const int32_t es = getAttributeInt("element-size");
    if (es < 1)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioParamDef_init_InvalidElementSize Invalid element size %1 specified.",
                         getAttributeString("element-size"));
    info.m_format.elementSize = es;
    // A type text that matches none of the names below, an empty one included, makes the parameter
    // numeric.
    const CString& type = getAttributeString("data-type");
    if (type.equals("string") || type.equals("str") || type.equals("1"))
        info.m_format.dataType = CAudioParamFormat::kString;
    else if (type.equals("raw"))
        info.m_format.dataType = CAudioParamFormat::kRaw;
    else
        info.m_format.dataType = CAudioParamFormat::kNumeric;
    if (info.m_format.holdsItems() && es > 1)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioParamDef_init_ElementSizeStr Invalid element size %1 for non-float "
                         "data specified.",
                         CString::fromInt(es));
    info.m_format.singleGroup = getAttributeBool("is-single-group");
    info.m_format.singleElement = getAttributeBool("is-single-element");
    info.m_persistent = getAttributeBool("is-persistent");
    // A persistent parameter is not storable, whatever its attribute says, and either property
    // makes it global in the next line.
    info.m_storable = info.m_persistent ? false : getAttributeBool("is-storable");
    info.m_global = (info.m_persistent || info.m_storable) ? true : getAttributeBool("is-global");
    info.m_discrete = getAttributeBool("is-discrete");
    info.m_undoDisabled = getAttributeBool("is-undo-disabled");
    info.m_visualName = getAttributeString("visual-name");
    info.m_name = fullName();
    info.m_registryName = getAttributeString("param-registry");
    info.m_converterNames.appendNew(getAttributeString("converter"));
    // The first name has no number: an element size of 3 reads converter, converter2 and
    // converter3, which become list entries 0, 1 and 2.
    for (int32_t k = 2; k <= es; k++) {
        CString attr("converter");
        attr.append(CString::fromInt(k));
        info.m_converterNames.appendNew(getAttributeString(attr));
    }
    // Has to come before the bounds and the defaults, which look up the converter of each
    // component.
    if (CError* e = info.parseConverterNames()) return MQD_ANNOTATE(e, fullName());
    if (CError* e =
            info.convertMinMaxValues(getAttributeString("min-values"), getAttributeString("max-values")))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = info.parseDefValues(getAttributeString("def-values"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
