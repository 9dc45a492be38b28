/*
 * Ties the compressor modules' tags to the functions that create them. One static table serves
 * both rows(), which exposes it, and registerAll(), which passes it to the object registry.
 */
#include "Audio/Processes/CompressorCreators.h"

#include "Audio/Processes/CModAbs.h"
#include "Audio/Processes/CModBrakkAtk.h"
#include "Audio/Processes/CModBrakkEnv.h"
#include "Audio/Processes/CModBrakkRls.h"
#include "Audio/Processes/CModBrakkTR.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModGain.h"
#include "Audio/Processes/CModLeveler.h"
#include "Audio/Processes/CModMix.h"
#include "Audio/Processes/CModMult.h"
#include "Audio/Processes/CModSignalMix.h"
#include "Audio/Processes/CModTubeAmp.h"
#include "Core/CObject.h"

namespace mqd {

namespace {

// The table is handed over as a bare pointer without a length, so the empty last row must stay
// last and new modules go above it.
const CCreatorRow kRows[] = {
    {"audio:modBrakkAtk", &CModBrakkAtkDef::create, nullptr},
    {"audio:modBrakkEnv", &CModBrakkEnvDef::create, nullptr},
    {"audio:modBrakkRls", &CModBrakkRlsDef::create, nullptr},
    {"audio:modBrakkTR", &CModBrakkTRDef::create, nullptr},
    {"audio:modAbs", &CModAbsDef::create, nullptr},
    {"audio:modGain", &CModGainDef::create, nullptr},
    {"audio:modFilterIIR", &CModFilterIIRDef::create, nullptr},
    {"audio:modLeveler", &CModLevelerDef::create, nullptr},
    {"audio:modMix", &CModMixDef::create, nullptr},
    {"audio:modSignalMix", &CModSignalMixDef::create, nullptr},
    {"audio:modMult", &CModMultDef::create, nullptr},
    {"audio:modTubeAmp", &CModTubeAmpDef::create, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

// The table has static storage, so the returned pointer stays valid after the call.
const CCreatorRow* CCompressorCreators::rows() {
    return kRows;
}

CError* CCompressorCreators::registerAll() {
    return CObject::registerMissingCreators(kRows);
}

} // namespace mqd
