/*
 * Ties the tags of the routing and other general modules to their create functions, in the same
 * form as the compressor's table. Callers can read the rows through rows() or have the missing
 * ones registered through registerAll(); both use the same static array.
 */
#include "Audio/Processes/ModuleCreators.h"

#include "Audio/Processes/CModBypass.h"
#include "Audio/Processes/CModDenorm.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModMeter.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Audio/Processes/CModResampler.h"
#include "Audio/Processes/CModResample2.h"
#include "Audio/Processes/CModRouter.h"
#include "Audio/Processes/CModSidechain.h"
#include "Audio/Processes/CModSidechainMute.h"

namespace mqd {

namespace {

// The definition template has to suit the class it wraps: the router and the side-chain modules
// derive from CModPlainBase and use CModPlainDef, while others go through CAudioModuleDef or a
// definition named in their own header. The empty row ends the table, since no length is passed
// along with it.
const CCreatorRow kRows[] = {
    {"audio:modRouter", &CModPlainDef<CModRouter>::create, nullptr},
    {"audio:modMSCoder", &CModPlainDef<CModMSCoder>::create, nullptr},
    {"audio:modSidechain", &CModPlainDef<CModSidechain>::create, nullptr},
    {"audio:modSidechainMute", &CModPlainDef<CModSidechainMute>::create, nullptr},
    {"audio:modNode", &CModPlainDef<CModNode>::create, nullptr},
    {"audio:modOutput", &CModPlainDef<CModOutput>::create, nullptr},
    {"audio:modDecimator", &CModPlainDef<CModDecimator>::create, nullptr},
    {"audio:modInterpolator", &CModPlainDef<CModInterpolator>::create, nullptr},
    {"audio:modDenorm", &CAudioModuleDef<CModDenorm>::create, nullptr},
    {"audio:modBypass", &CAudioModuleDef<CModBypass>::create, nullptr},
    {"audio:modMeter", &CAudioModuleDef<CModMeter>::create, nullptr},
    {"audio:modFilterFIR", &CAudioModuleDef<CModFilterFIR>::create, nullptr},
    {"audio:modLatencyUniformer", &CModLatencyUniformerDef::create, nullptr},
    {"audio:modProcessSwitch", &CModProcessSwitchDef::create, nullptr},
    {"audio:modResampler", &CModPlainDef<CModResampler>::create, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

const CCreatorRow* CModuleCreators::rows() {
    return kRows;
}

CError* CModuleCreators::registerAll() {
    return CObject::registerMissingCreators(kRows);
}

} // namespace mqd
