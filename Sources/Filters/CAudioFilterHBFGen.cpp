#include "Filters/CAudioFilterHBFGen.h"

#include "Filters/FilterNumberText.h"
#include "kernels/CZOFRAFilterWorkspace.h"
#include "kernels/ZOFRAHalfBandKernels.h"

namespace mqd {

CObject* CAudioFilterHBFGen::create(CObjectClassRecord* record) {
    auto* object = new CAudioFilterHBFGen();
    object->setClassRecord(record);
    return object;
}

CError* CAudioFilterHBFGen::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    if (readFilterNumberList(getAttributeString(CString("a")), a, 0.0, true) == 0)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioFilterHBFGen_init_NoCoeffsA Not enough 'a' coefficients defined.");
    if (readFilterNumberList(getAttributeString(CString("b")), b, 0.0, true) == 0)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioFilterHBFGen_init_NoCoeffsB Not enough 'b' coefficients defined.");
    if (a.count() != b.count())
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioFilterHBFGen_init_CoeffsCountError Coefficient count should "
                         "match in 'a' and 'b' coefficient lists.");
    // There are kernels for 1 to 8 coefficients per chain only, and the kind ids above 8 belong to
    // other generators: a longer list would run another filter's kernels on a too small state.
    if (a.count() > ZOFRA_HALFBAND_MAX_ORDER)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioFilterHBFGen_init_TooManyCoeffs At most %1 coefficients per list are "
                         "supported.",
                         CString::fromInt(ZOFRA_HALFBAND_MAX_ORDER));
    return nullptr;
}

void CAudioFilterHBFGen::generate(ZOFRAFilterDesign* design, double, const double*, int32_t,
                                  const CAudioFilterParamNames&, CZOFRAContext* context,
                                  const double*) const {
    const int32_t k = a.count();
    // Only reachable for an object whose init did not succeed; such a section could not run.
    if (k < 1 || k > ZOFRA_HALFBAND_MAX_ORDER || b.count() != k) return;
    const ZOFRAFilterKernelSet kernels = {zofra::flthbfInit(k), zofra::flthbfInit(k), zofra::flthbfProcess(k),
                                          ZOFRAHalfBandStateSize(k)};
    ZOFRAFilterSection* section =
        ZOFRAAppendFilterSection(design, context, ZOFRA_FILTER_KIND_HALFBAND_FIRST + k - 1, kernels);
    for (double c : a)
        section->a.append(c);
    for (double c : b)
        section->b.append(c);
}

} // namespace mqd
