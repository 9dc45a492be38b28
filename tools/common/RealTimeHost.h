// The host callback of a program that plays a plug-in in real time and tells it nothing else: it
// answers the host's version (2.4) and the real-time process level, and 0 to every other call.
#pragma once

#include "Plugin/sdk/AEffect.h"

namespace mqdtools {

inline VstIntPtr realTimeHostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetCurrentProcessLevel:
        return 2; // real time
    default:
        return 0;
    }
}

} // namespace mqdtools
