// The X11 window system: one connection of our own per thread, read only when that thread pumps.
//
// X errors on our connections never end the process: while our code talks to the server our own
// error handler is installed (it passes errors of other connections on to the handler it
// replaced), and a lost connection marks the display unusable instead of exiting (libX11 1.7 or
// later); the editor then reports that it cannot go on.
#include "Platform/Clock.h"
#include "Platform/PixelFormat.h"
#include "Platform/WindowSystem.h"
#include "Platform/X11Api.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace mqd::platform {

namespace {

using detail::WindowRecord;

// --- Error handling ------------------------------------------------------------------------------

std::mutex g_displaysMutex;
// libX11 keeps the input methods of the process in one list of its own and changes it without a
// lock when one is opened or closed: connections opened on two threads (each thread has its own)
// open and close their input methods one at a time.
std::mutex g_inputMethodMutex;
std::set<::Display*> g_ourDisplays;
std::set<::Display*> g_brokenDisplays;
std::set<::Display*> g_watchedDisplays; // connections of X11Connection
std::set<::Display*> g_failedDisplays;  // those of them an X error hit
XErrorHandler g_previousErrorHandler = nullptr;
XIOErrorHandler g_previousIOHandler = nullptr;
thread_local int t_lastError = 0;
thread_local int t_trapDepth = 0;
// Errors of our connections and the request number of the latest, and the waits for the server
// (XSync) our window service made, on this thread.
thread_local std::uint64_t t_errorCount = 0;
thread_local unsigned long t_lastErrorSerial = 0;
thread_local std::uint64_t t_syncCount = 0;

bool isOurs(::Display* dpy) {
    std::lock_guard<std::mutex> g(g_displaysMutex);
    return g_ourDisplays.count(dpy) != 0;
}

void markBroken(::Display* dpy) {
    std::lock_guard<std::mutex> g(g_displaysMutex);
    g_brokenDisplays.insert(dpy);
}

bool isBroken(::Display* dpy) {
    std::lock_guard<std::mutex> g(g_displaysMutex);
    return g_brokenDisplays.count(dpy) != 0;
}

XErrorHandler previousErrorHandler();

// The error our handler passes on, on this thread: a chain of handlers that leads back to ours (code
// that recorded ours as the handler it replaced after ours had recorded it) hands the same error
// to ours again, and it ends there instead of going round for ever.
thread_local const XErrorEvent* t_passingOn = nullptr;

int onXError(::Display* dpy, XErrorEvent* ev) {
    if (isOurs(dpy)) {
        t_lastError = ev->error_code;
        t_errorCount++;
        t_lastErrorSerial = ev->serial;
        std::lock_guard<std::mutex> g(g_displaysMutex);
        if (g_watchedDisplays.count(dpy) != 0) g_failedDisplays.insert(dpy);
        return 0;
    }
    XErrorHandler previous = previousErrorHandler();
    if (previous == nullptr || t_passingOn == ev) return 0;
    const XErrorEvent* outer = t_passingOn;
    t_passingOn = ev;
    const int result = previous(dpy, ev);
    t_passingOn = outer;
    return result;
}

int onXIOError(::Display* dpy) {
    if (isOurs(dpy)) {
        markBroken(dpy);
        return 0;
    }
    return g_previousIOHandler != nullptr ? g_previousIOHandler(dpy) : 0;
}

void onXIOErrorExit(::Display* dpy, void*) {
    // Returning keeps the process alive; the connection is never used again.
    markBroken(dpy);
}

// The module holding a handler, held loaded until the reference is given back (dlclose): a host
// may unload it while ours may still call the handler (another copy of this library, found in a
// second folder, installs handlers the same way). Null for the program itself and for code that
// no module owns.
void* holdModuleOf(void* handler) {
    Dl_info info{};
    if (handler == nullptr || dladdr(handler, &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == 0)
        return nullptr;
    // Only a module already loaded: the reference keeps it mapped until it is given back.
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
}

// Whether a handler is the error handler of another copy of this library: the same code at the same
// place in a module of its own.
bool isAnotherCopysErrorHandler(XErrorHandler handler) {
    const void* theirs = reinterpret_cast<const void*>(handler);
    const void* ours = reinterpret_cast<const void*>(&onXError);
    if (handler == nullptr || theirs == ours) return false;
    Dl_info theirModule{}, ourModule{};
    if (dladdr(theirs, &theirModule) == 0 || dladdr(ours, &ourModule) == 0) return false;
    if (theirModule.dli_fbase == nullptr || theirModule.dli_fbase == ourModule.dli_fbase) return false;
    const auto offset = [](const void* code, const Dl_info& module) {
        return std::uintptr_t(code) - std::uintptr_t(module.dli_fbase);
    };
    return offset(theirs, theirModule) == offset(ours, ourModule) && std::memcmp(theirs, ours, 32) == 0;
}

// Our error handler for the time our code talks to the server; the errors of the calls made are
// collected before the previous handler comes back. Editors on several threads share one
// installation: it stays while any of them is inside.
//
// Another copy of this library does the same on threads of its own, so the two installations may
// overlap in any order. The handlers then form a chain, each passing other connections' errors on
// to the one it replaced, and none may lead into code that is gone:
// - the handler ours replaced is recorded with its module held loaded, from when it is recorded
//   until another one is or the hooks are put back (not once per trap);
// - ours comes out only when it is the one in place, by putting the recorded one back; when
//   another went in over it, ours stays in the chain (that one passes errors on to ours, and puts
//   ours back when it comes out);
// - ours, still in the chain, goes in again over another copy's handler by leaving that one in
//   place: it passes our connections' errors on to ours, and recording it would close the chain
//   into a loop (and the two copies would hold each other loaded for good).
// So two copies never hold each other loaded: one records the other's handler only while its own
// is out of the chain, hence recorded by no one. A module whose host let go of it while it was held
// is unloaded where the hold is given back (on the thread of the copy that held it).
std::mutex g_trapMutex;
int g_trapUsers = 0;
void* g_previousErrorModule = nullptr;
bool g_errorHandlerInChain = false; // ours is in place, or a handler that went in over it calls it

void installErrorHandler(const X11Api& x) {
    void* released = nullptr;
    {
        std::lock_guard<std::mutex> g(g_trapMutex);
        if (g_trapUsers++ != 0) return;
        const XErrorHandler current = x.XSetErrorHandler(&onXError);
        if (current == &onXError) {
            // Put back by a handler that had gone in over ours: the recorded one stays.
        } else if (g_errorHandlerInChain && isAnotherCopysErrorHandler(current)) {
            x.XSetErrorHandler(current);
        } else if (current != g_previousErrorHandler) {
            released = g_previousErrorModule;
            g_previousErrorHandler = current;
            g_previousErrorModule = holdModuleOf(reinterpret_cast<void*>(current));
        }
        g_errorHandlerInChain = true;
    }
    // Ours no longer calls the handler recorded before: its module may go (unloading it now, when
    // its host let go of it already, runs its own restoring).
    if (released != nullptr) dlclose(released);
}

void releaseErrorHandler(const X11Api& x) {
    std::lock_guard<std::mutex> g(g_trapMutex);
    // None left after restoreWindowSystemHooks put the previous handler back.
    if (g_trapUsers > 0 && --g_trapUsers == 0) {
        const XErrorHandler current = x.XSetErrorHandler(g_previousErrorHandler);
        if (current == &onXError)
            g_errorHandlerInChain = false;
        else
            x.XSetErrorHandler(current); // another went in over ours and passes errors on to it
    }
}

// Waits until the server has handled every request sent so far (its errors have then arrived).
void syncNow(const X11Api& x, ::Display* dpy) {
    if (isBroken(dpy)) return;
    x.XSync(dpy, False);
    t_syncCount++;
}

// Whether a request was sent that the server has not been heard to handle yet.
bool requestsUnanswered(::Display* dpy) {
    return NextRequest(dpy) - 1 != LastKnownRequestProcessed(dpy);
}

class ErrorTrap {
public:
    ErrorTrap(const X11Api& x, ::Display* dpy) : m_x(x), m_dpy(dpy) {
        if (t_trapDepth++ != 0) return;
        installErrorHandler(m_x);
    }
    // The outermost trap waits for the answers to what was sent inside it, if anything was.
    ~ErrorTrap() {
        if (--t_trapDepth != 0) return;
        if (!isBroken(m_dpy) && requestsUnanswered(m_dpy)) syncNow(m_x, m_dpy);
        releaseErrorHandler(m_x);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    const X11Api& m_x;
    ::Display* m_dpy;
};

XErrorHandler previousErrorHandler() {
    std::lock_guard<std::mutex> g(g_trapMutex);
    return g_previousErrorHandler;
}

// Our I/O error handler is installed from the first connection until the handlers are put back
// (restoreWindowSystemHooks, at unload).
std::mutex g_ioHandlerMutex;
bool g_ioHandlerInstalled = false;
// The module holding the handler ours passes other connections' errors on to, held loaded while
// ours may call it. Null for the program itself and for code that no module owns.
void* g_previousIOModule = nullptr;

void installIOHandler(const X11Api& x) {
    std::lock_guard<std::mutex> g(g_ioHandlerMutex);
    if (g_ioHandlerInstalled) return;
    g_previousIOHandler = x.XSetIOErrorHandler(&onXIOError);
    if (g_previousIOHandler == &onXIOError) g_previousIOHandler = nullptr;
    g_previousIOModule = holdModuleOf(reinterpret_cast<void*>(g_previousIOHandler));
    g_ioHandlerInstalled = true;
}

// Opens a connection of our own to the display DISPLAY names, with the process's I/O error
// handling in place, and files it among ours; null when the server cannot be reached.
::Display* openOurDisplay(const X11Api& x) {
    installIOHandler(x);
    ::Display* dpy = x.XOpenDisplay(nullptr);
    if (dpy == nullptr) return nullptr;
    {
        std::lock_guard<std::mutex> g(g_displaysMutex);
        g_ourDisplays.insert(dpy);
        g_brokenDisplays.erase(dpy);
    }
    if (x.XSetIOErrorExitHandler != nullptr) x.XSetIOErrorExitHandler(dpy, &onXIOErrorExit, nullptr);
    return dpy;
}

const Key kNoKey = Key{0}; // Key::None, which Xlib's None macro hides here

std::uint32_t modifiersOf(unsigned int state) {
    std::uint32_t m = 0;
    if (state & ShiftMask) m |= kStateShift;
    if (state & ControlMask) m |= kStateCtrl;
    if (state & Mod1Mask) m |= kStateAlt;
    return m;
}

Key keyOfSym(KeySym sym) {
    switch (sym) {
    case XK_Insert:
    case XK_KP_Insert:
        return Key::Insert;
    case XK_Delete:
    case XK_KP_Delete:
        return Key::Delete;
    case XK_Home:
    case XK_KP_Home:
        return Key::Home;
    case XK_End:
    case XK_KP_End:
        return Key::End;
    case XK_Prior:
    case XK_KP_Prior:
        return Key::PageUp;
    case XK_Next:
    case XK_KP_Next:
        return Key::PageDown;
    case XK_Left:
    case XK_KP_Left:
        return Key::Left;
    case XK_Right:
    case XK_KP_Right:
        return Key::Right;
    case XK_Up:
    case XK_KP_Up:
        return Key::Up;
    case XK_Down:
    case XK_KP_Down:
        return Key::Down;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return Key::Alt;
    case XK_Control_L:
    case XK_Control_R:
        return Key::Ctrl;
    case XK_Shift_L:
    case XK_Shift_R:
        return Key::Shift;
    default:
        return kNoKey;
    }
}

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

struct X11Window {
    GC gc = nullptr;
    Colormap colormap = 0; // our own, for our visual (the parent's may be another)
    XIC ic = nullptr;      // input context of the input method: composed characters, dead keys
    bool mapped = false;
    bool focusWhenMapped = false;
};

class X11Display : public detail::Display {
public:
    X11Display(const X11Api& x, ::Display* dpy) : Display(DisplayKind::X11), x(x), dpy(dpy) {
        screen = x.XDefaultScreen(dpy);
        root = x.XRootWindow(dpy, screen);
        aProtocols = atom("WM_PROTOCOLS");
        aDelete = atom("WM_DELETE_WINDOW");
        aState = atom("_NET_WM_STATE");
        aNetName = atom("_NET_WM_NAME");
        aSkipTaskbar = atom("_NET_WM_STATE_SKIP_TASKBAR");
        aWorkArea = atom("_NET_WORKAREA");
        aClipboard = atom("CLIPBOARD");
        aUtf8 = atom("UTF8_STRING");
        aTargets = atom("TARGETS");
        aText = atom("TEXT");
        aTransfer = atom("MQD_CLIPBOARD");
        XSetWindowAttributes attrs{};
        attrs.event_mask = PropertyChangeMask;
        helper =
            x.XCreateWindow(dpy, root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attrs);
        // The input method of the process's locale composes characters from dead keys; without one
        // keys are looked up one by one.
        {
            std::lock_guard<std::mutex> g(g_inputMethodMutex);
            im = x.XOpenIM(dpy, nullptr, nullptr, nullptr);
        }
        chooseVisual();
    }

    // Our windows are depth-24 TrueColor whatever their parent is (a host's window may be a 32-bit
    // ARGB one, whose depth a child would otherwise inherit and which our images do not match):
    // the screen's default visual when it is one, else any such visual of the screen, else the
    // default visual, into whose format the pixels are converted.
    void chooseVisual() {
        visual = x.XDefaultVisual(dpy, screen);
        depth = x.XDefaultDepth(dpy, screen);
        XVisualInfo info{};
        if ((depth != 24 || visual->c_class != TrueColor) &&
            x.XMatchVisualInfo(dpy, screen, 24, TrueColor, &info) != 0) {
            visual = info.visual;
            depth = 24;
        }
        format.redMask = std::uint32_t(visual->red_mask);
        format.greenMask = std::uint32_t(visual->green_mask);
        format.blueMask = std::uint32_t(visual->blue_mask);
        // Xlib knows the bits a pixel of that depth takes in an image.
        int bits = 0;
        if (XImage* probe = x.XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0, nullptr, 1, 1, 32, 0)) {
            bits = probe->bits_per_pixel;
            XDestroyImage(probe);
        }
        // Anything else cannot be shown: blits fail with ENOTSUP.
        format.bytesPerPixel = visual->c_class == TrueColor && bits % 8 == 0 ? bits / 8 : 0;
    }

    DisplayCounters counters() const override { return {t_syncCount, t_errorCount}; }
    ~X11Display() override {
        if (!isBroken(dpy)) {
            ErrorTrap trap(x, dpy);
            if (im != nullptr) {
                std::lock_guard<std::mutex> g(g_inputMethodMutex);
                x.XCloseIM(im);
            }
            if (blankCursor != 0) x.XFreeCursor(dpy, blankCursor);
            if (helper != 0) x.XDestroyWindow(dpy, helper);
        }
        // A broken connection is closed as well: Xlib knows it is gone and only frees it.
        x.XCloseDisplay(dpy);
        std::lock_guard<std::mutex> g(g_displaysMutex);
        g_ourDisplays.erase(dpy);
        g_brokenDisplays.erase(dpy);
    }

    bool usable() const override { return !isBroken(dpy); }

    // What our windows hear. Keys only while the window holds the key focus (focusNative): a
    // window that asks for keys takes them from the host's window it lies in whenever the pointer
    // is over it, although the focus is the host's.
    static constexpr long kWindowEvents = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                                          PointerMotionMask | EnterWindowMask | LeaveWindowMask |
                                          FocusChangeMask | StructureNotifyMask;
    static constexpr long kKeyEvents = KeyPressMask | KeyReleaseMask;

    Atom atom(const char* name) { return x.XInternAtom(dpy, name, False); }
    X11Window& data(WindowRecord& w) { return *static_cast<X11Window*>(w.systemData); }

    int createNative(WindowRecord& w) override {
        ErrorTrap trap(x, dpy);
        t_lastError = 0;
        const ::Window parent = w.kind == WindowKind::Child ? ::Window(w.foreignParent) : root;
        XSetWindowAttributes attrs{};
        attrs.event_mask = kWindowEvents;
        attrs.background_pixmap = None;
        // A depth or visual other than the parent's needs a colormap and a border of its own.
        attrs.colormap = x.XCreateColormap(dpy, root, visual, AllocNone);
        attrs.border_pixel = 0;
        const int px = w.kind == WindowKind::Child ? 0 : w.rect.x;
        const int py = w.kind == WindowKind::Child ? 0 : w.rect.y;
        const ::Window win = x.XCreateWindow(dpy, parent, px, py, unsigned(w.rect.width),
                                             unsigned(w.rect.height), 0, depth, InputOutput, visual,
                                             CWEventMask | CWBackPixmap | CWColormap | CWBorderPixel, &attrs);
        syncNow(x, dpy);
        if (win == 0 || t_lastError != 0) {
            if (win != 0 && t_lastError == 0) x.XDestroyWindow(dpy, win);
            x.XFreeColormap(dpy, attrs.colormap);
            return EINVAL; // a foreign parent that does not exist
        }
        w.native = win;
        auto* d = new X11Window();
        d->colormap = attrs.colormap;
        d->gc = x.XCreateGC(dpy, win, 0, nullptr);
        if (im != nullptr)
            d->ic = x.XCreateIC(im, XNInputStyle, XIMStyle(XIMPreeditNothing | XIMStatusNothing),
                                XNClientWindow, win, XNFocusWindow, win, static_cast<char*>(nullptr));
        w.systemData = d;
        if (w.kind != WindowKind::Child) {
            Atom protocols[1] = {aDelete};
            x.XSetWMProtocols(dpy, win, protocols, 1);
        }
        if (w.kind == WindowKind::Popup) {
            WindowRecord* owner = find(w.owner);
            if (owner != nullptr) x.XSetTransientForHint(dpy, win, ::Window(owner->native));
            if (!w.inTaskbar)
                x.XChangeProperty(dpy, win, aState, XA_ATOM, 32, PropModeReplace,
                                  reinterpret_cast<const unsigned char*>(&aSkipTaskbar), 1);
        }
        if (!w.title.empty()) storeTitle(win, w.title);
        if (!pointerShown) x.XDefineCursor(dpy, win, blank());
        return 0;
    }

    void destroyNative(WindowRecord& w) override {
        if (isBroken(dpy)) {
            forgetNative(w); // Xlib sends nothing on a lost connection, it only frees
            return;
        }
        ErrorTrap trap(x, dpy);
        auto* d = static_cast<X11Window*>(w.systemData);
        if (d != nullptr && d->ic != nullptr) x.XDestroyIC(d->ic);
        if (d != nullptr) d->ic = nullptr;
        if (w.native != 0) x.XDestroyWindow(dpy, ::Window(w.native));
        forgetNative(w);
    }

    void forgetNative(WindowRecord& w) override {
        if (::Window(w.native) == keysWindow) keysWindow = 0;
        auto* d = static_cast<X11Window*>(w.systemData);
        w.systemData = nullptr;
        if (d == nullptr) return;
        ErrorTrap trap(x, dpy);
        if (d->ic != nullptr) x.XDestroyIC(d->ic);
        if (d->gc != nullptr) x.XFreeGC(dpy, d->gc);
        if (d->colormap != 0 && !isBroken(dpy)) x.XFreeColormap(dpy, d->colormap);
        delete d;
    }

    int showNative(WindowRecord& w, bool show, bool activate) override {
        ErrorTrap trap(x, dpy);
        const ::Window win = ::Window(w.native);
        if (!show) {
            x.XUnmapWindow(dpy, win);
            data(w).mapped = false;
            return 0;
        }
        if (activate && w.kind != WindowKind::Child)
            x.XMapRaised(dpy, win);
        else
            x.XMapWindow(dpy, win);
        data(w).focusWhenMapped = activate;
        return 0;
    }

    int moveNative(WindowRecord& w) override {
        ErrorTrap trap(x, dpy);
        if (w.kind == WindowKind::Child)
            x.XResizeWindow(dpy, ::Window(w.native), unsigned(w.rect.width), unsigned(w.rect.height));
        else
            x.XMoveResizeWindow(dpy, ::Window(w.native), w.rect.x, w.rect.y, unsigned(w.rect.width),
                                unsigned(w.rect.height));
        return 0;
    }

    int titleNative(WindowRecord& w) override {
        ErrorTrap trap(x, dpy);
        storeTitle(::Window(w.native), w.title);
        return 0;
    }

    // The title (UTF-8) as WM_NAME, which older tools read, and as _NET_WM_NAME, which window
    // managers and hosts read for names outside Latin-1.
    void storeTitle(::Window win, const std::string& title) {
        x.XStoreName(dpy, win, title.c_str());
        x.XChangeProperty(dpy, win, aNetName, aUtf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    }

    int raiseNative(WindowRecord& w) override {
        ErrorTrap trap(x, dpy);
        x.XRaiseWindow(dpy, ::Window(w.native));
        for (WindowRecord* other : windows)
            if (other->owner == w.handle) x.XRaiseWindow(dpy, ::Window(other->native));
        return 0;
    }

    int queryRect(WindowRecord& w, WindowRect& rect) override {
        ErrorTrap trap(x, dpy);
        t_lastError = 0;
        int rx = 0, ry = 0;
        ::Window child = 0;
        if (!x.XTranslateCoordinates(dpy, ::Window(w.native), root, 0, 0, &rx, &ry, &child) ||
            t_lastError != 0)
            return EBADF;
        rect = WindowRect{rx, ry, w.rect.width, w.rect.height};
        return 0;
    }

    int desktop(WindowRect& rect) override {
        rect = WindowRect{0, 0, x.XDisplayWidth(dpy, screen), x.XDisplayHeight(dpy, screen)};
        return 0;
    }

    int workArea(const WindowRect& near, WindowRect& rect) override {
        (void)near; // one work area for the whole screen: that is what the window manager tells
        ErrorTrap trap(x, dpy);
        desktop(rect);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (x.XGetWindowProperty(dpy, root, aWorkArea, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                                 &after, &data) == Success &&
            data != nullptr) {
            if (type == XA_CARDINAL && format == 32 && count >= 4) {
                const long* v = reinterpret_cast<const long*>(data);
                if (v[2] > 0 && v[3] > 0) rect = WindowRect{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
            }
            x.XFree(data);
        }
        return 0;
    }

    int blit(WindowRecord& w, const BlitTile* tiles, std::size_t count) override {
        if (format.bytesPerPixel == 0 || !format.isSupported()) return ENOTSUP;
        ErrorTrap trap(x, dpy);
        const std::uint64_t errorsBefore = t_errorCount;
        const unsigned long firstRequest = NextRequest(dpy);
        for (std::size_t i = 0; i < count; i++) {
            const BlitTile& t = tiles[i];
            const int bytesPerLine = (t.width * format.bytesPerPixel + 3) & ~3;
            scratch.resize(std::size_t(bytesPerLine) * std::size_t(t.height));
            convertToFormat(format, t.pixels, t.stride, t.width, t.height, scratch.data(), bytesPerLine);
            XImage* image = x.XCreateImage(dpy, visual, unsigned(depth), ZPixmap, 0,
                                           reinterpret_cast<char*>(scratch.data()), unsigned(t.width),
                                           unsigned(t.height), 32, bytesPerLine);
            if (image == nullptr) return ENOMEM;
            image->byte_order = LSBFirst; // how convertToFormat stores a pixel
            // The request carries the bytes: the buffer serves the next tile as soon as it returns.
            x.XPutImage(dpy, ::Window(w.native), data(w).gc, image, 0, 0, t.x, t.y, unsigned(t.width),
                        unsigned(t.height));
            image->data = nullptr;
            XDestroyImage(image);
        }
        // One wait for all tiles tells whether the server took them.
        syncNow(x, dpy);
        return t_errorCount != errorsBefore && t_lastErrorSerial >= firstRequest ? EIO : 0;
    }

    int readPixels(WindowRecord& w, const WindowRect& rect, std::uint32_t* pixels) override {
        if (format.bytesPerPixel == 0 || !format.isSupported()) return ENOTSUP;
        ErrorTrap trap(x, dpy);
        t_lastError = 0;
        XImage* image = x.XGetImage(dpy, ::Window(w.native), rect.x, rect.y, unsigned(rect.width),
                                    unsigned(rect.height), AllPlanes, ZPixmap);
        if (image == nullptr) return EIO;
        for (std::int32_t row = 0; row < rect.height; row++)
            for (std::int32_t col = 0; col < rect.width; col++)
                pixels[std::size_t(row) * std::size_t(rect.width) + std::size_t(col)] =
                    colourOfPixel(format, std::uint32_t(XGetPixel(image, col, row)));
        XDestroyImage(image);
        return 0;
    }

    int grabPointer(WindowRecord* w) override {
        ErrorTrap trap(x, dpy);
        if (w == nullptr) {
            grabbed = false;
            x.XUngrabPointer(dpy, CurrentTime);
            return 0;
        }
        // Events the server makes after it has handled this request carry at least its number.
        const unsigned long serial = NextRequest(dpy);
        const int rc = x.XGrabPointer(dpy, ::Window(w->native), False,
                                      ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                          EnterWindowMask | LeaveWindowMask,
                                      GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        grabbed = rc == GrabSuccess;
        if (grabbed) {
            grabSerial = serial;
            grabWindow = ::Window(w->native);
        }
        return grabbed ? 0 : EBUSY;
    }

    // X has no event of its own for a grab the server ends. It ends ours when our window stops
    // being viewable (the host hides or unmaps its window during a drag: no other client can take
    // an active grab from us), and it may report that as pointer crossings of mode NotifyUngrab.
    // So a crossing of that mode made after our latest grab, or any leave or focus loss while our
    // window is no longer viewable, means the grab is gone while we still think we hold it.
    bool isGrabBroken(const XEvent& ev) {
        if (!grabbed || capture == 0) return false;
        if ((ev.type == EnterNotify || ev.type == LeaveNotify) && ev.xcrossing.mode == NotifyUngrab)
            return ev.xcrossing.serial >= grabSerial;
        if (ev.type != LeaveNotify && ev.type != FocusOut) return false;
        XWindowAttributes attributes{};
        if (x.XGetWindowAttributes(dpy, grabWindow, &attributes) == 0) return true;
        return attributes.map_state != IsViewable;
    }

    std::size_t grabBroken() {
        grabbed = false;
        return captureLost();
    }

    int warp(std::int32_t px, std::int32_t py) override {
        ErrorTrap trap(x, dpy);
        x.XWarpPointer(dpy, None, root, 0, 0, 0, 0, px, py);
        return 0;
    }

    int queryPointer(std::int32_t& px, std::int32_t& py) override {
        ErrorTrap trap(x, dpy);
        ::Window r = 0, c = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!x.XQueryPointer(dpy, root, &r, &c, &rx, &ry, &wx, &wy, &mask)) return EIO;
        px = rx;
        py = ry;
        return 0;
    }

    Cursor blank() {
        if (blankCursor == 0) {
            static const char bits[1] = {0};
            Pixmap pm = x.XCreateBitmapFromData(dpy, root, bits, 1, 1);
            XColor black{};
            blankCursor = x.XCreatePixmapCursor(dpy, pm, pm, &black, &black, 0, 0);
            x.XFreePixmap(dpy, pm);
        }
        return blankCursor;
    }

    int applyPointerShown(bool shown) override {
        ErrorTrap trap(x, dpy);
        for (WindowRecord* w : windows) {
            if (shown)
                x.XUndefineCursor(dpy, ::Window(w->native));
            else
                x.XDefineCursor(dpy, ::Window(w->native), blank());
        }
        return 0;
    }

    int focusNative(WindowRecord* w) override {
        ErrorTrap trap(x, dpy);
        ::Window current = 0;
        int revert = 0;
        x.XGetInputFocus(dpy, &current, &revert);
        if (w != nullptr) {
            // Remember where the focus was: a window not of ours, or the one of ours that the
            // window manager gave it.
            WindowRecord* holder = findNative(current);
            if (holder == nullptr || (savedFocus == 0 && holder->handle == givenFocus)) savedFocus = current;
            hearKeys(::Window(w->native));
            x.XSetInputFocus(dpy, ::Window(w->native), RevertToParent, CurrentTime);
            if (data(*w).ic != nullptr) x.XSetICFocus(data(*w).ic);
            return 0;
        }
        WindowRecord* given = find(givenFocus);
        hearKeys(given != nullptr ? ::Window(given->native) : 0);
        // Give it back only when one of ours still has it; with nowhere remembered, to the host's
        // window (no window of ours keeps the keyboard that no field took).
        if (findNative(current) != nullptr) {
            const ::Window back = savedFocus != 0 ? savedFocus : hostWindow();
            t_lastError = 0;
            if (back != 0) {
                x.XSetInputFocus(dpy, back, RevertToParent, CurrentTime);
                syncNow(x, dpy);
            }
            if (back == 0 || t_lastError != 0)
                x.XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
        }
        savedFocus = 0;
        return 0;
    }

    // The host's window our child window lies in; 0 when none of ours is a child.
    ::Window hostWindow() {
        for (WindowRecord* w : windows)
            if (w->kind == WindowKind::Child && w->foreignParent != 0) return ::Window(w->foreignParent);
        return 0;
    }

    // Keys are heard by `win` (0: by none of our windows).
    void hearKeys(::Window win) {
        if (keysWindow == win) return;
        if (keysWindow != 0 && findNative(keysWindow) != nullptr)
            x.XSelectInput(dpy, keysWindow, kWindowEvents);
        keysWindow = win;
        if (win != 0) x.XSelectInput(dpy, win, kWindowEvents | kKeyEvents);
    }

    int setClipboard(const std::string& text) override {
        ErrorTrap trap(x, dpy);
        clipboardText = text;
        x.XSetSelectionOwner(dpy, aClipboard, helper, CurrentTime);
        ownsClipboard = x.XGetSelectionOwner(dpy, aClipboard) == helper;
        return ownsClipboard ? 0 : EBUSY;
    }

    bool readClipboard(std::string& text, std::uint32_t timeoutMs) override {
        ErrorTrap trap(x, dpy);
        const ::Window owner = x.XGetSelectionOwner(dpy, aClipboard);
        if (owner == 0) return false;
        if (owner == helper) {
            text = clipboardText;
            return true;
        }
        x.XDeleteProperty(dpy, helper, aTransfer);
        x.XConvertSelection(dpy, aClipboard, aUtf8, aTransfer, helper, CurrentTime);
        x.XFlush(dpy);
        const std::uint64_t end = monotonicMsNow() + timeoutMs;
        for (;;) {
            XEvent ev;
            if (x.XCheckTypedWindowEvent(dpy, helper, SelectionNotify, &ev)) {
                if (ev.xselection.property == None) return false;
                return takeTransfer(text);
            }
            // Requests for our own selection are answered while we wait.
            while (x.XCheckTypedWindowEvent(dpy, helper, SelectionRequest, &ev))
                answerSelection(ev.xselectionrequest);
            const std::uint64_t now = monotonicMsNow();
            if (now >= end || isBroken(dpy)) return false;
            pollfd pfd{x.XConnectionNumber(dpy), POLLIN, 0};
            ::poll(&pfd, 1, int(std::min<std::uint64_t>(end - now, 20)));
            x.XEventsQueued(dpy, QueuedAfterReading);
        }
    }

    bool takeTransfer(std::string& text) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Texts up to 16 MB in one piece; the incremental protocol for larger ones is not spoken.
        if (x.XGetWindowProperty(dpy, helper, aTransfer, 0, 4 * 1024 * 1024, True, AnyPropertyType, &type,
                                 &format, &count, &after, &data) != Success)
            return false;
        bool ok = false;
        if (data != nullptr) {
            if (format == 8 && (type == aUtf8 || type == XA_STRING || type == aText)) {
                if (type == XA_STRING) {
                    text.clear();
                    for (unsigned long i = 0; i < count; i++)
                        appendUtf8(text, data[i]);
                } else {
                    text.assign(reinterpret_cast<const char*>(data), count);
                }
                ok = true;
            }
            x.XFree(data);
        }
        return ok;
    }

    // The clipboard's text, in the forms UTF8_STRING and TEXT, while we own it.
    void answerSelection(const XSelectionRequestEvent& rq) {
        const bool ours = rq.selection == aClipboard && ownsClipboard;
        answerTextSelection(x, rq, {aTargets, aUtf8, aText}, ours ? &clipboardText : nullptr);
    }

    std::uint64_t nowMs() override { return lastTime; }

    static std::uint64_t monotonicMsNow() { return monotonicMs(); }

    std::size_t readEvents() override {
        if (isBroken(dpy)) return 0;
        ErrorTrap trap(x, dpy);
        std::size_t n = 0;
        while (!isBroken(dpy) && x.XPending(dpy) > 0) {
            XEvent ev;
            x.XNextEvent(dpy, &ev);
            // Keys the input method takes (a dead key) end there; it hands the composed one on.
            if (im != nullptr && x.XFilterEvent(&ev, None)) continue;
            n += handle(ev);
        }
        // What was exposed or asked for is painted once per window, after the events.
        if (!isBroken(dpy)) n += paintDirty();
        return n;
    }

    void noteTime(Time t) {
        // Server times are 32-bit milliseconds; they are widened so that they keep growing.
        const std::uint32_t now = std::uint32_t(t);
        if (timeBase == 0 && lastServer == 0) timeBase = 1;
        if (now < lastServer && lastServer - now > 0x80000000u) timeBase += 0x100000000ull;
        lastServer = now;
        lastTime = timeBase + now;
    }

    std::size_t handle(XEvent& ev) {
        WindowRecord* w = findNative(ev.xany.window);
        switch (ev.type) {
        case Expose:
            if (w != nullptr)
                addDirty(*w, WindowRect{ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height});
            return 0;
        case DestroyNotify:
            // Our window went with its parent (we forget our own before destroying them): it is
            // lost, and nothing is sent for it any more.
            w = findNative(ev.xdestroywindow.window);
            return w != nullptr ? lose(*w) : 0;
        case MotionNotify:
            noteTime(ev.xmotion.time);
            return pointerMoved(w, ev.xmotion.x_root, ev.xmotion.y_root, modifiersOf(ev.xmotion.state),
                                lastTime);
        case ButtonPress:
        case ButtonRelease:
            noteTime(ev.xbutton.time);
            return button(w, int(ev.xbutton.button), ev.type == ButtonPress, ev.xbutton.x_root,
                          ev.xbutton.y_root, modifiersOf(ev.xbutton.state), lastTime);
        case EnterNotify:
        case LeaveNotify:
            if (isGrabBroken(ev)) return grabBroken();
            if (ev.type == LeaveNotify && ev.xcrossing.mode == NotifyNormal &&
                ev.xcrossing.detail != NotifyInferior)
                return pointerLeft(w);
            return 0;
        case KeyPress:
        case KeyRelease:
            return onKey(ev);
        case FocusIn:
            if (ev.xfocus.detail == NotifyPointer || ev.xfocus.detail == NotifyInferior) return 0;
            // The window manager gave a window of ours the keyboard (no field of ours took it):
            // it hears the keys while it has it.
            if (w != nullptr && w->kind != WindowKind::Child && keyFocus == 0) {
                givenFocus = w->handle;
                hearKeys(::Window(w->native));
            }
            return activated(w);
        case FocusOut: {
            std::size_t n = isGrabBroken(ev) ? grabBroken() : 0;
            if (ev.xfocus.detail == NotifyPointer || ev.xfocus.detail == NotifyInferior) return n;
            if (w != nullptr && w->handle == givenFocus) {
                givenFocus = 0;
                if (keyFocus == 0) hearKeys(0);
            }
            ::Window current = 0;
            int revert = 0;
            x.XGetInputFocus(dpy, &current, &revert);
            return n + activated(findNative(current));
        }
        case ClientMessage:
            if (w != nullptr && ev.xclient.message_type == aProtocols &&
                Atom(ev.xclient.data.l[0]) == aDelete)
                return closeRequested(w);
            return 0;
        case MapNotify:
            if (w != nullptr) {
                data(*w).mapped = true;
                if (data(*w).focusWhenMapped) {
                    data(*w).focusWhenMapped = false;
                    // Only a window that still takes the keyboard gets it: a popup that gave it
                    // up before it was mapped leaves it where it is.
                    if (keyFocus == w->handle || (keyFocus == 0 && w->kind == WindowKind::TopLevel))
                        x.XSetInputFocus(dpy, ::Window(w->native), RevertToParent, CurrentTime);
                }
            }
            return 0;
        case UnmapNotify:
            if (w != nullptr) data(*w).mapped = false;
            return 0;
        case ConfigureNotify:
            return 0;
        case SelectionRequest:
            answerSelection(ev.xselectionrequest);
            return 0;
        case MappingNotify:
            x.XRefreshKeyboardMapping(&ev.xmapping);
            return 0;
        case SelectionClear:
            if (ev.xselectionclear.selection == aClipboard) ownsClipboard = false;
            return 0;
        default:
            return 0;
        }
    }

    std::size_t onKey(XEvent& ev) {
        noteTime(ev.xkey.time);
        const bool down = ev.type == KeyPress;
        // Auto-repeat comes as a release and a press at the same time: only the presses count.
        if (!down && x.XEventsQueued(dpy, QueuedAfterReading) > 0) {
            XEvent next;
            x.XPeekEvent(dpy, &next);
            if (next.type == KeyPress && next.xkey.time == ev.xkey.time &&
                next.xkey.keycode == ev.xkey.keycode)
                return 0;
        }
        WindowRecord* focus = find(keyFocus != 0 ? keyFocus : givenFocus);
        if (focus == nullptr || focus->native != ev.xkey.window) return 0;
        char buffer[16] = {};
        KeySym sym = 0;
        int count = 0;
        bool isUtf8 = false;
        if (down && data(*focus).ic != nullptr) {
            // Presses go through the input method, which hands on composed characters as UTF-8.
            Status status = 0;
            count = x.Xutf8LookupString(data(*focus).ic, &ev.xkey, buffer, sizeof(buffer) - 1, &sym, &status);
            if (status != XLookupChars && status != XLookupBoth) count = 0;
            if (status == XLookupChars) sym = 0;
            isUtf8 = true;
        } else {
            count = x.XLookupString(&ev.xkey, buffer, sizeof(buffer) - 1, &sym, nullptr);
        }
        Key k = keyOfSym(sym);
        // A dead key gives no character of its own (the input method composes it with the next).
        if (sym >= XK_dead_grave && sym <= 0xFE8F) {
            k = Key::Other;
            count = 0;
        }
        std::string text;
        if (k == kNoKey) {
            if (count > 0 && isUtf8) {
                text.assign(buffer, std::size_t(count));
            } else if (count > 0) {
                for (int i = 0; i < count; i++)
                    appendUtf8(text, std::uint8_t(buffer[i]));
            } else if (sym >= 0x1000100 && sym <= 0x110FFFF) {
                appendUtf8(text, std::uint32_t(sym - 0x1000000));
            } else {
                k = Key::Other;
            }
        }
        if (text.size() >= sizeof(KeyEvent::text)) text.resize(0);
        return key(down, k, text.c_str(), modifiersOf(ev.xkey.state));
    }

    const X11Api& x;
    ::Display* dpy;
    Visual* visual = nullptr;
    int depth = 0;
    PixelFormat format;
    std::vector<std::uint8_t> scratch; // the pixels of one tile in the window's format
    int screen = 0;
    ::Window root = 0;
    ::Window helper = 0;
    ::Window savedFocus = 0;
    ::Window keysWindow = 0; // the window of ours that hears the keys
    Cursor blankCursor = 0;
    XIM im = nullptr;
    Atom aProtocols = 0, aDelete = 0, aState = 0, aSkipTaskbar = 0, aWorkArea = 0, aNetName = 0;
    Atom aClipboard = 0, aUtf8 = 0, aTargets = 0, aText = 0, aTransfer = 0;
    std::string clipboardText;
    bool ownsClipboard = false;
    // Our explicit pointer grab, and the number of the request that made it.
    bool grabbed = false;
    unsigned long grabSerial = 0;
    ::Window grabWindow = 0;
    std::uint64_t timeBase = 0;
    std::uint32_t lastServer = 0;
    std::uint64_t lastTime = 0;
};

} // namespace

namespace detail {

Display* openX11Display(int& error) {
    error = ENODEV;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == 0) return nullptr;
    const X11Api* x = x11Api();
    if (x == nullptr) return nullptr;
    ::Display* dpy = openOurDisplay(*x);
    if (dpy == nullptr) return nullptr;
    error = 0;
    ErrorTrap trap(*x, dpy);
    return new X11Display(*x, dpy);
}

} // namespace detail

void restoreWindowSystemHooks() {
    // Handlers are only ever ours after a connection was made, so libX11 is loaded then.
    void* heldModule = nullptr;
    {
        std::lock_guard<std::mutex> g(g_ioHandlerMutex);
        if (g_ioHandlerInstalled) {
            const X11Api& x = *x11Api();
            // Swapped for the previous one; put back when it was not ours after all.
            const XIOErrorHandler current = x.XSetIOErrorHandler(g_previousIOHandler);
            if (current != &onXIOError) x.XSetIOErrorHandler(current);
            g_ioHandlerInstalled = false;
            g_previousIOHandler = nullptr;
            heldModule = g_previousIOModule;
            g_previousIOModule = nullptr;
        }
    }
    // Ours no longer calls the previous handler: its module may go (unloading it now, when its
    // host let go of it already, runs its own restoring).
    if (heldModule != nullptr) dlclose(heldModule);
    void* heldErrorModule = nullptr;
    {
        std::lock_guard<std::mutex> g(g_trapMutex);
        // Ours in place (a connection still open at this point, or put back by another copy's
        // handler coming out): the recorded handler goes back, and our connections' errors no
        // longer reach us. Ours under another copy's handler is not unloaded: that copy holds it.
        if (g_trapUsers > 0 || g_errorHandlerInChain) {
            const X11Api& x = *x11Api();
            const XErrorHandler current = x.XSetErrorHandler(g_previousErrorHandler);
            if (current != &onXError) x.XSetErrorHandler(current);
        }
        g_trapUsers = 0;
        g_errorHandlerInChain = false;
        g_previousErrorHandler = nullptr;
        heldErrorModule = g_previousErrorModule;
        g_previousErrorModule = nullptr;
    }
    if (heldErrorModule != nullptr) dlclose(heldErrorModule);
}

// --- Connections of other code ---------------------------------------------------------------------

X11Connection* X11Connection::open() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == 0) return nullptr;
    const X11Api* x = x11Api();
    if (x == nullptr) return nullptr;
    // The handler goes in before the connection is filed, so that no error on it is missed.
    installErrorHandler(*x);
    ::Display* dpy = openOurDisplay(*x);
    if (dpy == nullptr) {
        releaseErrorHandler(*x);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> g(g_displaysMutex);
        g_watchedDisplays.insert(dpy);
        g_failedDisplays.erase(dpy);
    }
    return new X11Connection(*x, dpy);
}

bool X11Connection::failed() const {
    if (m_dpy == nullptr) return m_failed;
    std::lock_guard<std::mutex> g(g_displaysMutex);
    return g_failedDisplays.count(m_dpy) != 0 || g_brokenDisplays.count(m_dpy) != 0;
}

bool X11Connection::close() {
    if (m_dpy == nullptr) return m_failed;
    // A broken connection is closed as well: Xlib knows it is gone and only frees it.
    m_x.XCloseDisplay(m_dpy);
    {
        std::lock_guard<std::mutex> g(g_displaysMutex);
        m_failed = g_failedDisplays.count(m_dpy) != 0 || g_brokenDisplays.count(m_dpy) != 0;
        g_ourDisplays.erase(m_dpy);
        g_watchedDisplays.erase(m_dpy);
        g_failedDisplays.erase(m_dpy);
        g_brokenDisplays.erase(m_dpy);
    }
    m_dpy = nullptr;
    releaseErrorHandler(m_x);
    return m_failed;
}

X11Connection::~X11Connection() {
    close();
}

} // namespace mqd::platform
