/*
 * Supplies a filter generator whose generate leaves the design as it finds it, with no section
 * appended and no latency added.
 */
#include "Filters/CAudioFilterBypassGen.h"

namespace mqd {

CObject* CAudioFilterBypassGen::create(CObjectClassRecord* record) {
    auto* object = new CAudioFilterBypassGen();
    object->setClassRecord(record);
    return object;
}

void CAudioFilterBypassGen::generate(ZOFRAFilterDesign*, double, const double*, int32_t,
                                     const CAudioFilterParamNames&, CZOFRAContext*, const double*) const {}

} // namespace mqd
