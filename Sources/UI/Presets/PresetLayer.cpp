/*
 * Hands the preset manager's creator table to the application; the once flag makes concurrent
 * first calls wait until it is added.
 */
#include "UI/Presets/PresetLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "UI/Presets/CPresetManager.h"

namespace mqd {

const CCreatorRow kPresetCreators[] = {
    {CPresetManager::kTag, &CPresetManager::create, &CPresetManager::initClass},
    {nullptr, nullptr, nullptr},
};

void preparePresetLayer() {
    static std::once_flag once;
    std::call_once(once, [] { CApplication::addCreatorTable(kPresetCreators); });
}

} // namespace mqd
