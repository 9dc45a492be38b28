/*
 * Defines the virtual destructor through which stores delete their items.
 */
#include "Audio/Params/CAudioParamDataItem.h"

namespace mqd {

CAudioParamDataItem::~CAudioParamDataItem() = default;

} // namespace mqd
