#include "Audio/Processes/CompressorCreators.h"

#include "Audio/Processes/CModBrakkAtk.h"
#include "Audio/Processes/CModBrakkEnv.h"
#include "Audio/Processes/CModBrakkRls.h"
#include "Audio/Processes/CModBrakkTR.h"
#include "Core/CObject.h"

namespace mqd {

namespace {

const CCreatorRow kRows[] = {
    {"audio:modBrakkAtk", &CModBrakkAtkDef::create, nullptr},
    {"audio:modBrakkEnv", &CModBrakkEnvDef::create, nullptr},
    {"audio:modBrakkRls", &CModBrakkRlsDef::create, nullptr},
    {"audio:modBrakkTR", &CModBrakkTRDef::create, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

const CCreatorRow* CCompressorCreators::rows() {
    return kRows;
}

CError* CCompressorCreators::registerAll() {
    return CObject::registerMissingCreators(kRows);
}

} // namespace mqd
