/*
 * Defines the destructor out of line; its defaulted body destroys just the members and bases.
 */
#include "Audio/Params/CAudioParamUndoCapture.h"

namespace mqd {

CAudioParamUndoCapture::~CAudioParamUndoCapture() = default;

} // namespace mqd
