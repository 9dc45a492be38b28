/*
 * Ties three object type names to the functions that create their definitions. registerAll passes
 * the table to CObject, and rows hands out the same table without a count, so the all-null row
 * marks its end.
 */
#include "Audio/Graph/GraphCreators.h"

#include "Audio/Graph/CAudioProcessBypassStateDef.h"
#include "Audio/Graph/CAudioProcessDef.h"
#include "Audio/Graph/CAudioProcessLinkDef.h"
#include "Core/CObject.h"

namespace mqd {

namespace {

const CCreatorRow kRows[] = {
    {"audio:process-def", &CAudioProcessDef::create, nullptr},
    {"audio:process-link", &CAudioProcessLinkDef::create, nullptr},
    {"audio:process-bypass-state", &CAudioProcessBypassStateDef::create, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

const CCreatorRow* CAudioGraphCreators::rows() {
    return kRows;
}

CError* CAudioGraphCreators::registerAll() {
    return CObject::registerMissingCreators(kRows);
}

} // namespace mqd
