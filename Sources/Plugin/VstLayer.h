// Start-up of the VST binding: every layer's creator tables (audio, drawing resources and the
// binding's connectors) are added before the lazy application start-up.
#pragma once

#include "Plugin/sdk/AEffect.h"

namespace mqd {

class CError;

void prepareVstLayer();

// The body of VSTPluginMain: asks the host's version (no effect for a host answering 0), starts
// the application under the floating-point guard, runs `afterStartup` when given (a test library
// adds its own graph to the shared tree there) and returns the record of a new, set-up instance,
// or null (a failed set-up is shown in the error window).
AEffect* createVstEffect(audioMasterCallback master, CError* (*afterStartup)());

} // namespace mqd
