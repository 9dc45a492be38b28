// Creator table of the filter generator tags of the shared tree, for the application's start-up.
#pragma once

#include "Core/CError.h"
#include "Core/CObjectClassRecord.h"

namespace mqd {

// "audio:fltgen-bypass", "audio:fltgen-array", "audio:fltgen-array-item", "audio:fltgen-rbj",
// "audio:fltgen-orvath", "audio:fltgen-lphp1", "audio:fltgen-hbf", "audio:fltgen-firlp",
// "audio:fltgen-serial", "audio:fltgen-serial-item"; the default class set-up each. Ends with a row without
// creator.
extern const CCreatorRow kAudioFilterCreators[];

// Registers the rows above; fails when a tag is registered already.
CError* registerAudioFilterCreators();

} // namespace mqd
