// What the preset lists add to the application before its first start: the creators of the
// quick preset selector ("ui:quick-preset-selector") and the preset menu list ("ui:dynlist-presets") and the
// what's-new list ("ui:dynlist-whats-new"). The editor's start-up function calls it once; tests call it the
// same way.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

// The creator rows of the preset lists.
extern const CCreatorRow kPresetListCreators[];

// Adds the preset lists' creator table to the application's start-up. Only the first call does
// anything.
void preparePresetListLayer();

} // namespace mqd
