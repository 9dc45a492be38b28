#include "Platform/X11Api.h"

#include <dlfcn.h>

#include <mutex>

namespace mqd::platform {

const X11Api* x11Api() {
    // The table lives in the library's own storage, not on the heap: nothing of it is left behind
    // when a host unloads the plug-in.
    static X11Api api;
    static const X11Api* loaded = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) lib = dlopen("libX11.so", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return;
        bool ok = true;
#define MQD_X11_LOAD(name)                                                                                   \
    api.X##name = reinterpret_cast<decltype(api.X##name)>(dlsym(lib, "X" #name));                            \
    ok = ok && api.X##name != nullptr;
        MQD_X11_FUNCTIONS(MQD_X11_LOAD)
#undef MQD_X11_LOAD
        api.XSetIOErrorExitHandler =
            reinterpret_cast<decltype(api.XSetIOErrorExitHandler)>(dlsym(lib, "XSetIOErrorExitHandler"));
        if (!ok) {
            api = X11Api();
            dlclose(lib);
            return;
        }
        // The library stays loaded: windows, handlers and the error window may use it until exit.
        loaded = &api;
    });
    return loaded;
}

} // namespace mqd::platform
