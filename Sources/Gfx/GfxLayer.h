// What the drawing resources add to the application before its first start: the creators of the
// brush-set, palette, font and image-set objects of the shared tree.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

// The creator rows of the drawing-resource objects.
extern const CCreatorRow kGfxCreators[];

// Adds the drawing resources' creator table to the application's start-up. Only the first call
// does anything.
void prepareGfxLayer();

} // namespace mqd
