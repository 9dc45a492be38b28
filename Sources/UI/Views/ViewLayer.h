// What the view base adds to the application before its first start: the creators of plain views
// ("ui:view", "ui:knob-multichange-item"), of the views' child objects ("ui:view-color-slot",
// "ui:view-command" with its "ui:param-data", "ui:view-state") and of the editor's dynamic palette
// ("ui:dynamic-palette"). The editor's start-up function calls it once; tests call it the same way.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

// The creator rows of the view base.
extern const CCreatorRow kViewCreators[];

// Adds the view base's creator table to the application's start-up. Only the first call does
// anything.
void prepareViewLayer();

} // namespace mqd
