/*
 * Turns the seconds and nanoseconds of CLOCK_MONOTONIC into one count of whole milliseconds,
 * fractions dropped.
 */
#include "Platform/Clock.h"

#include <time.h>

namespace mqd::platform {

std::uint64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

} // namespace mqd::platform
