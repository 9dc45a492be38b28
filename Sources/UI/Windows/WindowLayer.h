// What the window layer adds to the application before its first start: the window, bridge and
// file-dialog classes (registered at start-up under the module prefix; shut-down ends open file
// dialogs) and the creators of the window layer's tree classes. The editor's start-up
// function calls it once before starting the application; tests call it the same way.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

// Only the first call does anything.
void prepareWindowLayer();
// The creator rows of the window layer's classes.
const CCreatorRow* windowLayerCreators();

} // namespace mqd
