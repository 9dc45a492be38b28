// What the control surface adds to the application before its first start: the creators of the
// surface ("ui:control-surface"), its layers ("ui:control-surface-layer") and the point definitions
// a layer reads from its children ("ui:cs-point"). The editor's start-up function calls it once;
// tests call it the same way.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

// The creator rows of the control surface.
extern const CCreatorRow kSurfaceCreators[];

// Adds the surface's creator table to the application's start-up. Only the first call does anything.
void prepareSurfaceLayer();

} // namespace mqd
