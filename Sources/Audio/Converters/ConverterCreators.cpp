/*
 * Connects the tags of the value converters to the functions that create them. One constant table
 * serves both callers that want to walk the rows and the registration call, which hands the same
 * table to the object registry.
 */
#include "Audio/Converters/ConverterCreators.h"

#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterPreset.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "Core/CObject.h"

namespace mqd {

namespace {

// The row of nulls must stay last, because the table is passed as a bare pointer with no count.
// The third column is a class setup function, which the enumeration converter alone supplies; a
// new converter needs its row above the end.
const CCreatorRow kConverterRows[] = {
    {"audio:cvt-bw", &CAudioParamConverterBW::create, nullptr},
    {"audio:cvt-gain", &CAudioParamConverterGain::create, nullptr},
    {"audio:cvt-percent", &CAudioParamConverterPercent::create, nullptr},
    {"audio:cvt-real", &CAudioParamConverterReal::create, nullptr},
    {"audio:cvt-freq", &CAudioParamConverterFreq::create, nullptr},
    {"audio:cvt-time", &CAudioParamConverterTime::create, nullptr},
    {"audio:cvt-enum", &CAudioParamConverterEnum::create, &CAudioParamConverterEnum::initClass},
    {"audio:cvt-preset", &CAudioParamConverterPreset::create, nullptr},
    {"audio:cvt-text", &CAudioParamConverterText::create, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

const CCreatorRow* CAudioConverterCreators::rows() {
    return kConverterRows;
}

CError* CAudioConverterCreators::registerAll() {
    return CObject::registerMissingCreators(kConverterRows);
}

} // namespace mqd
