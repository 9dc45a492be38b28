/*
 * Two routes write the same min and max: the attribute handlers, which each set one bound, and
 * updateFromParams, which sets both from the registered child parameters. Either route compares
 * with the stored numbers, stores, and then fires "min-max-update", so a listener reads the new
 * range and a repeated value stays silent. Activity reports and value changes of the children end
 * in updateFromParams, which does nothing until both have registered. From then on the next report
 * replaces whatever the attributes had set.
 */
#include "UI/Params/CMinMax.h"

#include <cfloat>
#include <cmath>

#include "Core/CError.h"
#include "UI/Params/CUIParam.h"

namespace mqd {

namespace {

// Numeric attribute values within the double epsilon of the stored one count as unchanged.
bool same(double a, double b) {
    // The tolerance is absolute. Near 100 neighbouring doubles lie about 1.4e-14 apart, far more
    // than the epsilon of about 2.2e-16, so there it amounts to plain equality. A NaN on either
    // side fails the comparison and counts as a change.
    return std::fabs(a - b) <= DBL_EPSILON;
}

} // namespace

CObject* CMinMax::create(CObjectClassRecord* record) {
    auto* o = new CMinMax();
    o->setClassRecord(record);
    return o;
}

void CMinMax::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(CString("min"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CMinMax*>(o)->attrMin(v)) return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
    record->addAttributeHandler(CString("max"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CMinMax*>(o)->attrMax(v)) return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
}

CError* CMinMax::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    // These two are read once here; initClass registers handlers for "min" and "max" only.
    isLog = getAttributeBool(CString("is-log"));
    scalePower = getAttributeDouble(CString("scale-power"));
    return nullptr;
}

CError* CMinMax::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = fireEvent(CString("min-max-ready"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CMinMax::attrMin(CAttrValue& value) {
    const double x = value.asDouble();
    if (same(x, min)) return nullptr;
    min = x;
    if (CError* e = fireEvent(CString("min-max-update"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CMinMax::attrMax(CAttrValue& value) {
    const double x = value.asDouble();
    if (same(x, max)) return nullptr;
    max = x;
    if (CError* e = fireEvent(CString("min-max-update"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CMinMax::onRegisterUIParam(CUIParam* param) {
    const CString& name = param->name();
    if (name == "ui-param-min")
        minParam = param;
    else if (name == "ui-param-max")
        maxParam = param;
}

void CMinMax::setActivity(CUIParam* param, bool active) {
    // A parameter that is neither of the two leaves both flags alone, but the range is still read
    // again below.
    if (param == minParam)
        minActive = active;
    else if (param == maxParam)
        maxActive = active;
    // An activity report never fails because of the range.
    if (CError* e = updateFromParams()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

void CMinMax::onUIParamActive(CUIParam* param) {
    setActivity(param, true);
}

void CMinMax::onUIParamInactive(CUIParam* param) {
    setActivity(param, false);
}

CError* CMinMax::onUIParamChanged(CUIParam*, int32_t, int32_t) {
    if (CError* e = updateFromParams()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CMinMax::updateFromParams() {
    if (minParam == nullptr || maxParam == nullptr) return nullptr;
    double newMin = 0.0;
    double newMax = 0.0;
    // Both bounds are settled before either is stored, so views get one event for the pair. With
    // 20 to 100 stored, an inactive maximum leaves both new numbers at 0, and a single event
    // announces 0 to 0.
    if (minActive && maxActive) {
        newMin = minParam->getDisplayNumber(minParam->getNormalizedValue(0)[0], 0);
        newMax = maxParam->getDisplayNumber(maxParam->getNormalizedValue(0)[0], 0);
    }
    if (same(newMin, min) && same(newMax, max)) return nullptr;
    min = newMin;
    max = newMax;
    if (CError* e = fireEvent(CString("min-max-update"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
