// The library's only export: the host hands its callback and gets the effect record of a new,
// fully set-up instance, or null.
#include "Audio/VST/CAudioWrapperVST.h"
#include "Audio/VST/VstLayer.h"
#include "Core/Application.h"
#include "Core/CError.h"
#include "Platform/FpControl.h"

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback master) {
    if (!master || master(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    mqd::platform::FpGuard guard;
    mqd::prepareVstLayer();
    if (!mqd::appEnsureStarted()) return nullptr;
    auto* effect = new CAudioWrapperVST(master);
    if (mqd::CError* e = static_cast<mqd::CAudioWrapper*>(effect)->init()) {
        mqd::showErrorWindow(e);
        delete effect;
        return nullptr;
    }
    return effect->getAeffect();
}
