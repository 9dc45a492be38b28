/*
 * Holds the class's destructor, defined out of line with default behaviour.
 */
#include "Audio/CAudioParamRegistryLink.h"

namespace mqd {

CAudioParamRegistryLink::~CAudioParamRegistryLink() = default;

} // namespace mqd
