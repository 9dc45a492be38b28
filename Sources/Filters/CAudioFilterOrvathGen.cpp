#include "Filters/CAudioFilterOrvathGen.h"

#include "Filters/CAudioFilterRBJGen.h"
#include "Filters/FilterDesignMath.h"

namespace mqd {

CObject* CAudioFilterOrvathGen::create(CObjectClassRecord* record) {
    auto* object = new CAudioFilterOrvathGen();
    object->setClassRecord(record);
    return object;
}

CError* CAudioFilterOrvathGen::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    type = getAttributeInt(CString("type"));
    if (type < 0 || type >= ORVATH_TYPE_COUNT)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioFilterOrvathGen_init_InvalidType Invalid filter type '%1' specified.",
                         getAttributeString(CString("type")));
    return nullptr;
}

void CAudioFilterOrvathGen::generate(ZOFRAFilterDesign* design, double sampleRate, const double* params,
                                     int32_t paramCount, const CAudioFilterParamNames& paramNames,
                                     CZOFRAContext* context, const double*) const {
    double freq, gain, bw;
    if (!findBiquadParams(paramNames, params, paramCount, sampleRate, freq, gain, bw)) return;
    BiquadDesign d;
    designOrvath(type, sampleRate, freq, gain, bw, d);
    double coefficients[5];
    // Gains of 0 or below, a frequency of 0 and similar values make the design divide by zero or
    // take the root of a negative number; such a section must never reach a filter state.
    if (!normaliseBiquad(d, coefficients)) return;
    appendBiquadSection(design, context, BIQUAD_SHAPE_COMMON, coefficients);
}

} // namespace mqd
