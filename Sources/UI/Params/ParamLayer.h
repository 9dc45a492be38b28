// What the UI parameters and their objects add to the application before its first start: the
// creators of the parameter bridge, the UI parameter, the group selector, the audio value list,
// the state switch, the min/max range, the UI value converter, the plug-in control and the style.
// The editor's start-up function calls it once; tests call it the same way.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

extern const CCreatorRow kParamCreators[];

// Adds the table to the application's start-up. Only the first call does anything.
void prepareParamLayer();

} // namespace mqd
