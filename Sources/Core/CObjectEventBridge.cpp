/*
 * Gives the abstract bridge class its destructor, defined out of line.
 */
#include "Core/CObjectEventBridge.h"

namespace mqd {

CObjectEventBridge::~CObjectEventBridge() = default;

} // namespace mqd
