// What the preset views add to the application before its first start: the creator of the preset
// manager window ("ui:preset-manager"). The editor's start-up function calls it once; tests call
// it the same way.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

// The creator rows of the preset views.
extern const CCreatorRow kPresetCreators[];

// Adds the preset views' creator table to the application's start-up. Only the first call does
// anything.
void preparePresetLayer();

} // namespace mqd
