#include "Platform/ModulePath.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace mqd::platform {

namespace {

// An address inside this library.
void anchor() {}

std::string executablePath() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = 0;
    return exe;
}

} // namespace

std::string modulePathOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
    // The main program's entry has no name of its own (the loader reports the name it was started
    // by, which may be relative or found through PATH); the kernel knows its file.
    if (map != nullptr && (map->l_name == nullptr || map->l_name[0] == 0)) return executablePath();
    const char* name = info.dli_fname;
    if (name == nullptr || name[0] == 0) return {};
    char resolved[PATH_MAX];
    if (realpath(name, resolved) == nullptr) return {};
    return resolved;
}

std::string modulePath() {
    return modulePathOf(reinterpret_cast<const void*>(&anchor));
}

std::string moduleFolder() {
    const std::string path = modulePath();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

} // namespace mqd::platform
