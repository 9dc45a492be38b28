// Creator rows of the routing, coding, rate-change, noise, bypass and latency modules.
#pragma once

#include "Core/CObject.h"

namespace mqd {

struct CModuleCreators {
    static const CCreatorRow* rows();
    static CError* registerAll();
};

} // namespace mqd
