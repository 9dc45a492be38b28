#include "Plugin/VstLayer.h"

#include <mutex>

#include "Audio/AudioLayer.h"
#include "Plugin/CAudioInterfaceVST.h"
#include "Plugin/CAudioWrapperVST.h"
#include "Core/Application.h"
#include "Core/CError.h"
#include "Platform/FpControl.h"
#include "Core/CApplication.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Meters/MeterLayer.h"
#include "UI/Params/ParamLayer.h"
#include "UI/Presets/PresetListLayer.h"
#include "UI/Presets/PresetLayer.h"
#include "Gfx/GfxLayer.h"
#include "UI/Surface/SurfaceLayer.h"
#include "UI/Text/TextLayer.h"
#include "UI/Views/ViewLayer.h"
#include "UI/Windows/WindowLayer.h"

namespace mqd {

void prepareVstLayer() {
    static std::once_flag once;
    std::call_once(once, [] {
        prepareAudioLayer();
        prepareGfxLayer();
        // The editor's tree: views, controls, the window layer (renderers, shared data, closer,
        // opener), the UI parameters with their objects (bridges, lists, selectors, switches,
        // style), the text views, the level meters with the visualisation exchange and the control
        // surface.
        prepareViewLayer();
        prepareControlLayer();
        preparePresetListLayer();
        prepareSurfaceLayer();
        prepareMeterLayer();
        preparePresetLayer();
        prepareWindowLayer();
        prepareParamLayer();
        prepareTextLayer();
        CApplication::addCreatorTable(vstCreatorRows());
    });
}

AEffect* createVstEffect(audioMasterCallback master, CError* (*afterStartup)()) {
    if (!master || master(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
    platform::FpGuard guard;
    prepareVstLayer();
    if (!appEnsureStarted()) return nullptr;
    if (afterStartup) {
        if (CError* e = afterStartup()) {
            showErrorWindow(e);
            return nullptr;
        }
    }
    auto* effect = new CAudioWrapperVST(master);
    if (CError* e = static_cast<CAudioWrapper*>(effect)->init()) {
        showErrorWindow(e);
        delete effect;
        return nullptr;
    }
    return effect->getAeffect();
}

} // namespace mqd
