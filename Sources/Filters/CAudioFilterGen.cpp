/*
 * Resolves a parameter in two steps, name to position and position to value, and writes the
 * caller's variable only when both succeed.
 */
#include "Filters/CAudioFilterGen.h"

namespace mqd {

bool CAudioFilterGen::findParam(const CAudioFilterParamNames& paramNames, const double* params,
                                int32_t paramCount, const char* name, double& value) {
    const auto* node = paramNames.findText(name);
    if (node == nullptr || node->value < 0 || node->value >= paramCount || params == nullptr) return false;
    value = params[node->value];
    return true;
}

} // namespace mqd
