// What the controls add to the application before its first start: the creators of the control
// views ("ui:frame" and "ui:shadow", "ui:picture", "ui:ruler", "ui:scroller-bar"). The editor's start-up function calls it once;
// tests call it the same way.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

// The creator rows of the controls.
extern const CCreatorRow kControlCreators[];

// Adds the controls' creator table to the application's start-up. Only the first call does
// anything.
void prepareControlLayer();

} // namespace mqd
