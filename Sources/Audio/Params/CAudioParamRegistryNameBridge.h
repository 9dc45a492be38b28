// The bridge a registry attaches to the collector under its preset-name parameter: an edit of
// that parameter made by anyone but the registry renames the current program. The rename is
// filed and deferred until the parameter's lock is released (see CAudioParamRegistry.h).
#pragma once

#include <cstdint>

#include "Audio/Params/CAudioParamLock.h"
#include "Core/CBridge.h"

namespace mqd {

class CAudioParamRegistry;

// Follows the preset-name parameter: an edit of it (not made by the registry) renames the
// current program.
class CAudioParamRegistryNameBridge : public COwnedBridge<CAudioParamRegistry>,
                                      public CAudioParamDeferredTarget {
public:
    void notify(const void* record) override;
    void notifyDeferred(uint32_t index, double value) override;
};

} // namespace mqd
