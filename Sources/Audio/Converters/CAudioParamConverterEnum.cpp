/*
 * Converts whole-numbered values to state names and to normalised positions, and back from typed
 * integers. The "state-names" attribute fills two lists in step, full names and short host names,
 * and valueToText picks an entry by the value's distance from the component's minimum. Text input
 * goes through the integer parser alone, so a state name is not looked up.
 */
#include "Audio/Converters/CAudioParamConverterEnum.h"

#include "Audio/Params/CAudioParamText.h"

namespace mqd {

CObject* CAudioParamConverterEnum::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamConverterEnum();
    o->setClassRecord(record);
    return o;
}

double CAudioParamConverterEnum::textToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                                             bool* ok) const {
    int32_t v = 0;
    bool parsed = CAudioParamText::parseInteger(text, &v);
    if (ok) *ok = parsed;
    return parsed ? clampTo(info, c, double(v)) : 0.0;
}

// Unlike textToValue, does not clamp: the component's info is ignored.
double CAudioParamConverterEnum::defTextToValue(const CAudioParamInfo&, int32_t, const CString& text,
                                                bool* ok) const {
    int32_t v = 0;
    bool parsed = CAudioParamText::parseInteger(text, &v);
    if (ok) *ok = parsed;
    return parsed ? double(v) : 0.0;
}

int64_t CAudioParamConverterEnum::indexOf(const CAudioParamInfo& info, int32_t c, double value) {
    // With a minimum of 1, the value 3 gives index 2. Widening the first operand makes the
    // subtraction 64-bit.
    return int64_t(CAudioParamText::roundToInt(value)) - CAudioParamText::roundToInt(minOf(info, c));
}

CString CAudioParamConverterEnum::nameText(int64_t index, int32_t form) const {
    // The check comes before the index is narrowed to 32 bits below. Testing m_names alone serves
    // both lists, as each name adds one host name.
    if (index < 0 || index >= m_names.count()) return CString("Reserve");
    const CStringArray& list = form == kFormHost ? m_hostNames : m_names;
    const CString* s = list.valueAt(int32_t(index), nullptr);
    return s ? *s : CString();
}

CString CAudioParamConverterEnum::valueToText(const CAudioParamInfo& info, int32_t c, double value,
                                              const CAudioParamData*, int32_t form) const {
    int64_t index = indexOf(info, c, value);
    // Must come before nameText, which would answer "Reserve" for every index of an empty list.
    if (m_names.count() == 0) return CAudioParamText::fixed(double(index), 0);
    return nameText(index, form);
}

double CAudioParamConverterEnum::normalizedToValue(const CAudioParamInfo& info, int32_t c, double x) const {
    double lo = minOf(info, c);
    // Snaps to a whole value: in a range of 0 to 3, x = 0.4 gives 1.2 and so 1.
    return double(CAudioParamText::roundToInt(lo + x * (maxOf(info, c) - lo)));
}

double CAudioParamConverterEnum::valueToNormalized(const CAudioParamInfo& info, int32_t c,
                                                   double value) const {
    const double lo = minOf(info, c), span = maxOf(info, c) - lo;
    // A range of one value has one position.
    return span != 0.0 ? (value - lo) / span : 0.0;
}

void CAudioParamConverterEnum::onStateNames(const CString& text) {
    m_names.clear();
    text.split(m_names, ';', true);
    m_hostNames.clear();
    CStringArray pieces;
    for (CString* name : m_names) {
        name->split(pieces, '|', true);
        // "Low Pass|LP" is stored as "Low Pass" with host name "LP"; a plain "Band Pass" gets the
        // host name "Band Pa".
        if (pieces.count() >= 2) {
            *name = *pieces[0];
            m_hostNames.appendNew(pieces[1]->substring(0, kHostNameLength));
        } else {
            m_hostNames.appendNew(name->substring(0, kHostNameLength));
        }
    }
}

} // namespace mqd

namespace mqd {

void CAudioParamConverterEnum::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(
        "state-names", attrThunk<CAudioParamConverterEnum, &CAudioParamConverterEnum::attrStateNames>);
}

CError* CAudioParamConverterEnum::attrStateNames(CAttrValue& value) {
    onStateNames(value.asString());
    return nullptr;
}

} // namespace mqd
