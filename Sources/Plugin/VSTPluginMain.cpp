// The library's only export: the host hands its callback and gets the effect record of a new,
// fully set-up instance, or null.
#include "Plugin/VstLayer.h"

// Host thread, never the audio thread: starts the application once, builds the instance; may
// allocate, lock and read files.
VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback master) {
    return mqd::createVstEffect(master, nullptr);
}
