// Base of the filter generators: objects of the shared tree that turn a module's parameter values
// (frequency, gain, bandwidth, length ...) into filter sections.
//
// A generator reads its attributes once, in init, and reports bad configuration there. generate
// never fails and never changes the generator, so one generator object serves the filter modules
// of every plug-in instance. It runs on the audio thread whenever a module's filter parameters
// change: it only appends sections to the design and only adds to its latency.
#pragma once

#include "Core/CObject.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "kernels/ZOFRAFilterDesign.h"

#include <cstdint>

class CZOFRAContext;

namespace mqd {

// Parameter name -> position in the parameter values.
using CAudioFilterParamNames = CSortedMap<CString, int32_t>;

class CAudioFilterGen : public CObject {
public:
    // Appends this generator's sections for the sample rate and parameter values. context may be
    // null (the sections then carry no kernel set); pointsData, the values of a module's
    // array-valued parameters, may be null.
    virtual void generate(ZOFRAFilterDesign* design, double sampleRate, const double* params,
                          int32_t paramCount, const CAudioFilterParamNames& paramNames,
                          CZOFRAContext* context, const double* pointsData) const = 0;
    // Whether the sections generate appends can differ between two sample rates for the same
    // parameter values (a module then makes its design again when only its rate changes).
    virtual bool designFollowsRate() const { return true; }

    // The value of a named parameter: present only when the name is in the map and its position
    // lies inside the parameter values.
    static bool findParam(const CAudioFilterParamNames& paramNames, const double* params, int32_t paramCount,
                          const char* name, double& value);
};

} // namespace mqd
