/*
 * Gives the application the audio side's creator tables and the function that selects a processor
 * level, all in one guarded step. Callers that arrive while the first call is still running wait
 * for it, so each one returns with everything added.
 */
#include "Audio/AudioLayer.h"

#include "Audio/Converters/ConverterCreators.h"
#include "Audio/Interface/CAudioInterfaceCreators.h"
#include "Audio/Params/CAudioParamCreators.h"
#include "Audio/Params/CAudioRegistryCreators.h"
#include "Audio/CZOFRAContextObject.h"
#include "Filters/AudioFilterCreators.h"
#include "Audio/Graph/GraphCreators.h"
#include "Audio/Processes/CompressorCreators.h"
#include "Audio/Processes/ModuleCreators.h"
#include "Core/CApplication.h"
#include "fft/FftEngine.h"

#include <mutex>

namespace mqd {

namespace {

// A row pairs a tag with its create function. The row of nulls ends the table, so new rows go
// before it.
const CCreatorRow kContextCreators[] = {
    {CZOFRAContextObject::kTag, &CZOFRAContextObject::create, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

void prepareAudioLayer() {
    static std::once_flag once;
    // Should a step throw, the flag stays unset and the next call starts again from the first
    // table.
    std::call_once(once, [] {
        CApplication::addCreatorTable(kContextCreators);
        CApplication::addCreatorTable(kAudioFilterCreators);
        CApplication::addCreatorTable(CAudioParamCreators::rows());
        CApplication::addCreatorTable(CAudioConverterCreators::rows());
        CApplication::addCreatorTable(CAudioRegistryCreators::rows());
        CApplication::addCreatorTable(CAudioGraphCreators::rows());
        CApplication::addCreatorTable(CAudioInterfaceCreators::rows());
        CApplication::addCreatorTable(CCompressorCreators::rows());
        CApplication::addCreatorTable(CModuleCreators::rows());
        CApplication::setProcessorLevelSelector(&selectProcessorLevel);
    });
}

} // namespace mqd
