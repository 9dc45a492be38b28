// Clock: milliseconds since an arbitrary fixed point, from a clock that only moves forward (it is
// not changed by setting the time of day). The count is 64 bits wide and does not wrap.
#pragma once

#include <cstdint>

namespace mqd::platform {

std::uint64_t monotonicMs();

} // namespace mqd::platform
