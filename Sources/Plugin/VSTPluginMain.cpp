// The library's only export: the host hands its callback and gets the effect record of a new,
// fully set-up instance, or null.
#include "Plugin/VstLayer.h"

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback master) {
    return mqd::createVstEffect(master, nullptr);
}
