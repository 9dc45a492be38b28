/*
 * Ties the tags of the UI parameter objects to the functions that create them and set up their
 * classes, and hands that table to the application. Creating objects by tag depends on the
 * hand-over having happened, so it belongs before the first start.
 */
#include "UI/Params/ParamLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "UI/Params/CMinMax.h"
#include "UI/Params/CParamBridgeAudio.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Params/CPluginControl.h"
#include "UI/Params/CStateSwitch.h"
#include "UI/Params/CStyle.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/CUIParamConverter.h"
#include "UI/Params/CValueListAudio.h"

namespace mqd {

// A null third entry marks a tag without class set-up of its own. The all-null row must stay last,
// since the table is passed on without a count.
const CCreatorRow kParamCreators[] = {
    {CParamBridgeAudio::kTag, &CParamBridgeAudio::create, &CParamBridgeAudio::initClass},
    {CUIParam::kTag, &CUIParam::create, &CUIParam::initClass},
    {CParamGroupSelector::kTag, &CParamGroupSelector::create, &CParamGroupSelector::initClass},
    {CStateSwitch::kTag, &CStateSwitch::create, nullptr},
    // The states of a switch are plain records.
    {"ui:state-data", &CObject::create, nullptr},
    {CMinMax::kTag, &CMinMax::create, &CMinMax::initClass},
    {CUIParamConverter::kTag, &CUIParamConverter::create, nullptr},
    {CStyle::kTag, &CStyle::create, &CStyle::initClass},
    {CPluginControl::kTag, &CPluginControl::create, &CPluginControl::initClass},
    {CValueListAudio::kTag, &CValueListAudio::create, &CValueListAudio::initClass},
    {nullptr, nullptr, nullptr},
};

void prepareParamLayer() {
    // Callers arriving at the same time wait here until the first has added the table.
    static std::once_flag once;
    std::call_once(once, [] { CApplication::addCreatorTable(kParamCreators); });
}

} // namespace mqd
