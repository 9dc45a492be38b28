// What the text views add to the application before its first start: the creators of the text
// view ("ui:textview"), the group label ("ui:group-label") and the paragraph children of text
// views ("ui:textview-p", "ui:textview-br"). The editor's start-up function calls it once; tests
// register the table the same way.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

// The creator rows of the text views.
extern const CCreatorRow kTextCreators[];

// Adds the text views' creator table to the application's start-up. Only the first call does
// anything.
void prepareTextLayer();

} // namespace mqd
