/*
 * Defines the workspace base's virtual destructor out of line, as defaulted.
 */
#include "kernels/CZOFRAContextWorkspace.h"

CZOFRAContextWorkspace::~CZOFRAContextWorkspace() = default;
