// What the window layer adds to the application before its first start: the window and bridge
// classes (registered at start-up under the module prefix) and the creators of the window
// layer's tree classes ("ui:global-settings", "ui:window-shared-data"). The editor's start-up
// function calls it once before starting the application; tests call it the same way.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

// Only the first call does anything.
void prepareWindowLayer();
// The creator rows of the window layer's classes.
const CCreatorRow* windowLayerCreators();

} // namespace mqd
