/*
 * Lists the creators of the parameter registry classes by tag. The same table is available through
 * rows(), for callers that add it to the application's start-up, and through registerAll(), which
 * registers it with CObject directly and returns its error.
 */
#include "Audio/CAudioRegistryCreators.h"

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace mqd {

namespace {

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
