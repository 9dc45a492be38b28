// "audio:fltgen-bypass": a generator that appends nothing, so the module runs no filter.
#pragma once

#include "Filters/CAudioFilterGen.h"

namespace mqd {

class CAudioFilterBypassGen : public CAudioFilterGen {
public:
    static CObject* create(CObjectClassRecord* record);

    void generate(ZOFRAFilterDesign* design, double sampleRate, const double* params, int32_t paramCount,
                  const CAudioFilterParamNames& paramNames, CZOFRAContext* context,
                  const double* pointsData) const override;
    // Nothing, at every rate.
    bool designFollowsRate() const override { return false; }
};

} // namespace mqd
