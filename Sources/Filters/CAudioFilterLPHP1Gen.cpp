/*
 * Turns a configured type and a run-time frequency into one first-order filter section. The type
 * is read and checked once in init; generate then looks up the frequency, computes the
 * coefficients and appends the section. Both early returns come before the append, so a refused
 * design leaves the list of sections as it was.
 */
#include "Filters/CAudioFilterLPHP1Gen.h"

#include "Filters/FilterDesignMath.h"
#include "kernels/CZOFRAFilterWorkspace.h"
#include "kernels/ZOFRAOnePoleKernels.h"

namespace mqd {

CObject* CAudioFilterLPHP1Gen::create(CObjectClassRecord* record) {
    auto* object = new CAudioFilterLPHP1Gen();
    object->setClassRecord(record);
    return object;
}

CError* CAudioFilterLPHP1Gen::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    type = getAttributeInt(CString("type"));
    // generate uses the type as an index into two three-entry tables without checking it again, so
    // this range must match their length.
    if (type < 0 || type > 2)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioFilterLPHP1Gen_init_InvalidType Invalid filter type '%1' specified.",
                         getAttributeString(CString("type")));
    return nullptr;
}

void CAudioFilterLPHP1Gen::generate(ZOFRAFilterDesign* design, double sampleRate, const double* params,
                                    int32_t paramCount, const CAudioFilterParamNames& paramNames,
                                    CZOFRAContext* context, const double*) const {
    double freq;
    if (!findParam(paramNames, params, paramCount, "freq", freq)) return;
    double a[2], b[1];
    // At 0 Hz the normalised high-pass needs an infinite gain; such a section is not appended.
    if (!designOnePole(type, sampleRate, freq, a, b)) return;
    // Both tables are indexed by type and must keep the same order: type 1 takes the HIGHPASS1
    // kind together with flthp1. The first two kernels and the state size are shared by the three
    // types.
    static const int32_t kinds[3] = {ZOFRA_FILTER_KIND_LOWPASS1, ZOFRA_FILTER_KIND_HIGHPASS1,
                                     ZOFRA_FILTER_KIND_HIGHPASS1_GAIN};
    static const ZOFRAKernelDescriptor* const processKernels[3] = {&zofra::fltlp1, &zofra::flthp1,
                                                                   &zofra::flthp1g};
    const ZOFRAFilterKernelSet kernels = {&zofra::fltlphp1i, &zofra::fltlphp1u, processKernels[type],
                                          ZOFRA_ONEPOLE_STATE_SIZE};
    ZOFRAFilterSection* section = ZOFRAAppendFilterSection(design, context, kinds[type], kernels);
    // Two values go into the first list and one into the second, matching the sizes of the arrays
    // that designOnePole fills.
    section->a.append(a[0]);
    section->a.append(a[1]);
    section->b.append(b[0]);
}

} // namespace mqd
