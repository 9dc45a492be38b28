/*
 * Keeps a constant table that pairs class tags with creator functions, and hands it to the object
 * tree for registration.
 */
#include "Audio/Params/CAudioRegistryCreators.h"

#include "Audio/Params/CAudioCCTable.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace mqd {

namespace {

// The row of nulls ends the table: registerMissingCreators gets a pointer and no count, so new
// rows go before it.
const CCreatorRow kRows[] = {
    {"audio:param-registry", &CAudioParamRegistry::create, nullptr},
    {"audio:ext-param", &CAudioExtParam::create, nullptr},
    {"audio:ext-param-list", &CAudioExtParamList::create, nullptr},
    {"audio:cctable", &CAudioCCTable::create, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

const CCreatorRow* CAudioRegistryCreators::rows() {
    return kRows;
}

CError* CAudioRegistryCreators::registerAll() {
    return CObject::registerMissingCreators(kRows);
}

} // namespace mqd
