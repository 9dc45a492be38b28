/*
 * Holds the class's destructor, defined out of line with default behaviour.
 */
#include "Audio/CAudioParamUndoCapture.h"

namespace mqd {

CAudioParamUndoCapture::~CAudioParamUndoCapture() = default;

} // namespace mqd
