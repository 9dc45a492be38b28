// The update timer that controllers and surfaces keep for batching their parameter writes.
#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace mqd {

// Makes, re-times or removes `owner`'s child "update-timer" from its "timer-tag" template: an
// "fps" below 1 removes the timer, another value re-times a timer that exists or makes one. The
// owner hears the timer's ticks as its "update-timer" event.
CError* setUpdateTimerFps(CObject& owner, CObject*& timer, int32_t fps);

} // namespace mqd
