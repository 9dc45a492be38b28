/*
 * Ties object tags to the create functions that build their objects. One constant table serves
 * both uses: rows() hands it out for reading, and registerAll() passes it to the object tree.
 */
#include "Audio/Params/CAudioParamCreators.h"

#include "Audio/Env/CAudioEnv.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamRemapDef.h"
#include "Audio/Params/CAudioParamScopeDef.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace mqd {

namespace {

// The row of nulls must stay last, since no count is passed along with the table.
const CCreatorRow kRows[] = {
    {"audio:param", &CAudioParamDef::create, nullptr},
    {"audio:param-collector", &CAudioParamCollector::create, nullptr},
    {"audio:param-alloc", &CAudioParamAllocDef::create, nullptr},
    {"audio:param-remap", &CAudioParamRemapDef::create, nullptr},
    {"audio:param-scope", &CAudioParamScopeDef::create, nullptr},
    {"audio:audio-env", &CAudioEnv::create, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

const CCreatorRow* CAudioParamCreators::rows() {
    return kRows;
}

CError* CAudioParamCreators::registerAll() {
    return CObject::registerMissingCreators(kRows);
}

} // namespace mqd
