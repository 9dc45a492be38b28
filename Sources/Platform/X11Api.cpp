/*
 * Resolves the Xlib entry points into one static table on first use, and answers other clients'
 * selection requests through such a table. The lookup is all or nothing for the listed functions:
 * callers get either a table they can call without checking those pointers, or null. An answer
 * takes two steps in a fixed order, first the data as a property on the requestor's window, then
 * the notification that names it.
 */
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
    // An early return counts as done for call_once, so a failed load is not tried again and later
    // calls keep returning null.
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
            // Clears the entries that were found, since they would point into the library closed
            // next.
            api = X11Api();
            dlclose(lib);
            return;
        }
        // The library stays loaded: windows, handlers and the error window may use it until exit.
        loaded = &api;
    });
    return loaded;
}

void answerTextSelection(const X11Api& x, const XSelectionRequestEvent& rq, const X11TextTargets& forms,
                         const std::string* utf8, const std::string* latin1) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = rq.display;
    reply.xselection.requestor = rq.requestor;
    reply.xselection.selection = rq.selection;
    reply.xselection.target = rq.target;
    reply.xselection.time = rq.time;
    reply.xselection.property = None;
    // Requestors from before ICCCM 2.0 name no property: the target names it.
    const Atom property = rq.property != None ? rq.property : rq.target;
    const bool asLatin1 = latin1 != nullptr && rq.target == XA_STRING;
    if (utf8 != nullptr && rq.target == forms.targets) {
        // With `latin1` the list has four atoms, the third being STRING; without it, three.
        Atom offered[4] = {forms.targets, forms.utf8};
        int count = 2;
        if (latin1 != nullptr) offered[count++] = XA_STRING;
        offered[count++] = forms.text;
        x.XChangeProperty(rq.display, rq.requestor, property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(offered), count);
        reply.xselection.property = property;
    } else if (utf8 != nullptr && (asLatin1 || rq.target == forms.utf8 || rq.target == forms.text)) {
        const std::string& bytes = asLatin1 ? *latin1 : *utf8;
        // TEXT is answered with type UTF8_STRING, which tells the requestor the actual encoding.
        // An empty string still succeeds, as a property of zero length.
        x.XChangeProperty(rq.display, rq.requestor, property, asLatin1 ? XA_STRING : forms.utf8, 8,
                          PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                          int(bytes.size()));
        reply.xselection.property = property;
    }
    // Sent for refusals too, with property None, so the requestor need not wait for a timeout.
    x.XSendEvent(rq.display, rq.requestor, False, 0, &reply);
}

} // namespace mqd::platform
