// Thread identity: a number that names the calling thread. Ids are handed out in the order threads
// first ask for one and are never reused within the process, so an id recorded for a thread that
// has ended never matches a later thread. 0 is never an id.
#pragma once

#include <cstdint>

namespace mqd::platform {

using ThreadId = std::uint64_t;

// Id of the calling thread.
ThreadId currentThreadId();

} // namespace mqd::platform
