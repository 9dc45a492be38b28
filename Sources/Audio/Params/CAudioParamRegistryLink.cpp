/*
 * Gives the interface's destructor, and with it the vtable, one home.
 */
#include "Audio/Params/CAudioParamRegistryLink.h"

namespace mqd {

CAudioParamRegistryLink::~CAudioParamRegistryLink() = default;

} // namespace mqd
