// The UI clock: seconds since the first frame of any editor window of the process, taken from
// the 64-bit monotonic clock (it neither wraps nor follows changes of the time of day). The frame
// update sets it once per frame; morphs, timeouts and the caret read it. Editors on several
// threads may set and read it at once.
#pragma once

namespace mqd {

// Sets the clock from the monotonic clock (the first call fixes its zero) and returns it.
double updateUIClock();
// The value the last update set (0 before the first).
double uiClock();
// Sets the clock to a value of its own, for tools and tests that drive frames by hand; the next
// updateUIClock reads the monotonic clock again, unless the clock is held.
void setUIClock(double seconds);
// Held, updateUIClock keeps the value setUIClock gave instead of reading the monotonic clock, so
// frames see only the time a test or tool moves the clock by.
void holdUIClock(bool held);

} // namespace mqd
