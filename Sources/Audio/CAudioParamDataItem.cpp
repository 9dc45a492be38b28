/*
 * Holds the class's destructor, defined out of line with default behaviour.
 */
#include "Audio/CAudioParamDataItem.h"

namespace mqd {

CAudioParamDataItem::~CAudioParamDataItem() = default;

} // namespace mqd
