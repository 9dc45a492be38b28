// Where a host-exposed parameter reports changes the host did not make itself: the plug-in
// wrapper implements it and passes the value to the host as automation.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace mqd {

class CAudioExtParamHostBridge : public CCheckedObject {
public:
    ~CAudioExtParamHostBridge() override = default;
    virtual void notifyHostParam(int32_t hostIndex, double normalized) = 0;
};

} // namespace mqd
