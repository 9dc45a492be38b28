#include "Platform/WindowSystem.h"

#include <cerrno>

namespace mqd::platform::detail {

Display* openX11Display(int& error) {
    error = ENODEV;
    return nullptr;
}

} // namespace mqd::platform::detail
