/*
 * Turns a child parameter's change report into a write to another object's attribute, adding a
 * fixed increment on the way. Target, attribute name and increment are looked up anew at each
 * report.
 */
#include "UI/Params/CUIParamConverter.h"

#include "Core/CError.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/ParamText.h"

namespace mqd {

CObject* CUIParamConverter::create(CObjectClassRecord* record) {
    auto* o = new CUIParamConverter();
    o->setClassRecord(record);
    return o;
}

CError* CUIParamConverter::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    isIgnoreNegative = getAttributeBool(CString("is-ignore-negative"));
    isInteger = getAttributeBool(CString("is-integer"));
    return nullptr;
}

CError* CUIParamConverter::onUIParamChanged(CUIParam* param, int32_t first, int32_t) {
    CObject* target = nullptr;
    if (CError* e = findObjectByAttr(target, CString("target"), true)) return MQD_ANNOTATE(e, fullName());
    const double v = param->getValue(first, -1)[0];
    const CString attribute(getAttributeString(CString("attr")));
    CError* e = nullptr;
    if (isInteger) {
        // The sum is made in 64 bits and then clamped, so a large value plus "incr" ends at the
        // 32-bit limit instead of wrapping.
        const int64_t sum = int64_t(roundHalfAway(v)) + getAttributeInt(CString("incr"));
        // Tested after the increment: value 0 with "incr" -1 gives -1, and the target keeps the
        // attribute value it had.
        if (isIgnoreNegative && sum < 0) return nullptr;
        const int32_t n = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : int32_t(sum);
        e = target->setAttr(attribute, n, true);
    } else {
        e = target->setAttr(attribute, v + getAttributeDouble(CString("incr")), true);
    }
    if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
