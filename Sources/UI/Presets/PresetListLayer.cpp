/*
 * Hands the creator table of the selector and the two dynamic lists to the application, under a
 * once flag that also covers concurrent first calls.
 */
#include "UI/Presets/PresetListLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "UI/Presets/CDynListPresets.h"
#include "UI/Presets/CDynListWhatsNew.h"
#include "UI/Presets/CQuickPresetSelector.h"

namespace mqd {

// A row may leave out its class initialiser, as CDynListWhatsNew does.
const CCreatorRow kPresetListCreators[] = {
    {CQuickPresetSelector::kTag, &CQuickPresetSelector::create, &CQuickPresetSelector::initClass},
    {CDynListPresets::kTag, &CDynListPresets::create, &CDynListPresets::initClass},
    {CDynListWhatsNew::kTag, &CDynListWhatsNew::create, nullptr},
    {nullptr, nullptr, nullptr},
};

void preparePresetListLayer() {
    static std::once_flag once;
    std::call_once(once, [] { CApplication::addCreatorTable(kPresetListCreators); });
}

} // namespace mqd
