// What the level meters add to the application before its first start: the creators of the
// visualisation exchange ("ui:viz-exchange"), the level-meter listener ("ui:level-meter-listener"),
// the level-meter base ("ui:level-meter-base") and the level-meter display ("ui:level-meter"). The
// editor's start-up function calls it once; tests call it the same way.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

// The creator rows of the level meters.
extern const CCreatorRow kMeterCreators[];

// Adds the meters' creator table to the application's start-up. Only the first call does anything.
void prepareMeterLayer();

} // namespace mqd
