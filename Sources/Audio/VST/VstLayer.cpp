/*
 * Adds the creator tables once per process, however many instances are made; concurrent callers
 * wait until the first has finished.
 */
#include "Audio/VST/VstLayer.h"

#include <mutex>

#include "Audio/AudioLayer.h"
#include "Audio/VST/CAudioInterfaceVST.h"
#include "Core/CApplication.h"
#include "UI/Resources/GfxLayer.h"

namespace mqd {

void prepareVstLayer() {
    static std::once_flag once;
    std::call_once(once, [] {
        prepareAudioLayer();
        prepareGfxLayer();
        CApplication::addCreatorTable(vstCreatorRows());
    });
}

} // namespace mqd
