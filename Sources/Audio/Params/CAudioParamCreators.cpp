#include "Audio/Params/CAudioParamCreators.h"

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamRemapDef.h"
#include "Audio/Params/CAudioParamScopeDef.h"
#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterPreset.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace mqd {

namespace {

const CCreatorRow kRows[] = {
    {"audio:cvt-bw", &CAudioParamConverterBW::create, nullptr},
    {"audio:cvt-gain", &CAudioParamConverterGain::create, nullptr},
    {"audio:cvt-percent", &CAudioParamConverterPercent::create, nullptr},
    {"audio:cvt-real", &CAudioParamConverterReal::create, nullptr},
    {"audio:cvt-freq", &CAudioParamConverterFreq::create, nullptr},
    {"audio:cvt-time", &CAudioParamConverterTime::create, nullptr},
    {"audio:cvt-enum", &CAudioParamConverterEnum::create, &CAudioParamConverterEnum::initClass},
    {"audio:cvt-preset", &CAudioParamConverterPreset::create, nullptr},
    {"audio:cvt-text", &CAudioParamConverterText::create, nullptr},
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
