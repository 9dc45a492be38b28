// What the controls add to the application before its first start: the creators of the control
// views ("ui:frame" and "ui:shadow", "ui:picture", the two overlays "ui:overlay-global-light" and
// "ui:overlay-gradient", "ui:window-drag", "ui:win-error-message", "ui:history",
// "ui:last-check-date", "ui:ruler", "ui:scroller-bar", "ui:knob", "ui:knob-labels",
// "ui:ui-param-controller", "ui:button-base", "ui:button-ab", "ui:readout", the parameter group
// controller "ui:param-group-controller", the selectors "ui:selector-group",
// "ui:selector-group-minimal", "ui:selector-palette", "ui:selector-scale", "ui:selector-shared-attr"
// and the control array "ui:control-array"). The editor's start-up function calls it once; tests
// call it the same way.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

// The creator rows of the controls.
extern const CCreatorRow kControlCreators[];

// Adds the controls' creator table to the application's start-up. Only the first call does
// anything.
void prepareControlLayer();

} // namespace mqd
