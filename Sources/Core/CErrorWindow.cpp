// The error window: the console form and the X11 form.
#include "Core/CErrorWindow.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <poll.h>

// Only the declarations of Xlib are used; the library itself is opened at run time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace mqd {

namespace {
std::atomic<ErrorWindowPresenter> g_presenter{nullptr};

std::vector<uint8_t> utf8Of(const CString& s) {
    std::vector<uint8_t> bytes(std::size_t(s.utf8Length()));
    s.encodeUtf8(bytes.data(), int32_t(bytes.size()));
    return bytes;
}

void writeText(std::FILE* stream, const CString& s) {
    // Carriage returns of the CR LF line ends are left out on the console.
    for (uint8_t b : utf8Of(s))
        if (b != '\r') std::fputc(b, stream);
}
} // namespace

void setErrorWindowPresenter(ErrorWindowPresenter presenter) {
    g_presenter.store(presenter);
}

void writeErrorWindowText(std::FILE* stream, const CErrorWindowText& text) {
    writeText(stream, text.title);
    std::fputs("\n", stream);
    writeText(stream, text.introduction);
    std::fputs("\n\n", stream);
    writeText(stream, text.details);
    if (text.details.length() == 0 || text.details.charAt(text.details.length() - 1) != '\n')
        std::fputs("\n", stream);
    std::fflush(stream);
}

void presentErrorWindow(const CErrorWindowText& text) {
    if (ErrorWindowPresenter p = g_presenter.load()) {
        p(text);
        return;
    }
    if (showErrorWindowX11(text)) return;
    writeErrorWindowText(stderr, text);
}

// --- X11 form ----------------------------------------------------------------------------------

namespace {

std::atomic<int> g_openWindows{0};
std::atomic<unsigned> g_closeGeneration{0};

// The few Xlib functions the window needs, looked up in libX11 at run time.
struct XApi {
    void* lib = nullptr;
#define MQD_XFN(name) decltype(&::X##name) X##name = nullptr;
    MQD_XFN(OpenDisplay)
    MQD_XFN(CloseDisplay)
    MQD_XFN(DefaultScreen)
    MQD_XFN(RootWindow)
    MQD_XFN(DisplayWidth)
    MQD_XFN(DisplayHeight)
    MQD_XFN(BlackPixel)
    MQD_XFN(WhitePixel)
    MQD_XFN(ConnectionNumber)
    MQD_XFN(CreateSimpleWindow)
    MQD_XFN(DestroyWindow)
    MQD_XFN(StoreName)
    MQD_XFN(SelectInput)
    MQD_XFN(MapRaised)
    MQD_XFN(Pending)
    MQD_XFN(NextEvent)
    MQD_XFN(Flush)
    MQD_XFN(InternAtom)
    MQD_XFN(SetWMProtocols)
    MQD_XFN(ChangeProperty)
    MQD_XFN(SendEvent)
    MQD_XFN(SetSelectionOwner)
    MQD_XFN(CreateGC)
    MQD_XFN(FreeGC)
    MQD_XFN(SetForeground)
    MQD_XFN(SetFont)
    MQD_XFN(SetClipRectangles)
    MQD_XFN(SetClipMask)
    MQD_XFN(LoadQueryFont)
    MQD_XFN(FreeFont)
    MQD_XFN(TextWidth)
    MQD_XFN(DrawString)
    MQD_XFN(FillRectangle)
    MQD_XFN(DrawRectangle)
    MQD_XFN(ClearArea)
    MQD_XFN(LookupString)
    MQD_XFN(SetErrorHandler)
#undef MQD_XFN

    bool load() {
        lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) lib = dlopen("libX11.so", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
        bool ok = true;
#define MQD_XGET(name)                                                                                       \
    X##name = reinterpret_cast<decltype(X##name)>(dlsym(lib, "X" #name));                                    \
    ok = ok && X##name != nullptr;
        MQD_XGET(OpenDisplay)
        MQD_XGET(CloseDisplay)
        MQD_XGET(DefaultScreen)
        MQD_XGET(RootWindow)
        MQD_XGET(DisplayWidth)
        MQD_XGET(DisplayHeight)
        MQD_XGET(BlackPixel)
        MQD_XGET(WhitePixel)
        MQD_XGET(ConnectionNumber)
        MQD_XGET(CreateSimpleWindow)
        MQD_XGET(DestroyWindow)
        MQD_XGET(StoreName)
        MQD_XGET(SelectInput)
        MQD_XGET(MapRaised)
        MQD_XGET(Pending)
        MQD_XGET(NextEvent)
        MQD_XGET(Flush)
        MQD_XGET(InternAtom)
        MQD_XGET(SetWMProtocols)
        MQD_XGET(ChangeProperty)
        MQD_XGET(SendEvent)
        MQD_XGET(SetSelectionOwner)
        MQD_XGET(CreateGC)
        MQD_XGET(FreeGC)
        MQD_XGET(SetForeground)
        MQD_XGET(SetFont)
        MQD_XGET(SetClipRectangles)
        MQD_XGET(SetClipMask)
        MQD_XGET(LoadQueryFont)
        MQD_XGET(FreeFont)
        MQD_XGET(TextWidth)
        MQD_XGET(DrawString)
        MQD_XGET(FillRectangle)
        MQD_XGET(DrawRectangle)
        MQD_XGET(ClearArea)
        MQD_XGET(LookupString)
        MQD_XGET(SetErrorHandler)
#undef MQD_XGET
        if (!ok) {
            dlclose(lib);
            lib = nullptr;
        }
        return ok;
    }
    ~XApi() {
        if (lib != nullptr) dlclose(lib);
    }
};

// A text as ISO 8859-1 bytes for the core fonts; units above 255 become '?'.
std::string latin1Of(const CString& s) {
    std::string out;
    out.reserve(std::size_t(s.length()));
    for (int32_t i = 0; i < s.length(); i++) {
        const uint16_t c = s.charAt(i);
        out.push_back(c > 255 ? '?' : char(c));
    }
    return out;
}

// Splits at line feeds; carriage returns are dropped.
std::vector<CString> linesOf(const CString& s) {
    std::vector<CString> lines(1);
    for (int32_t i = 0; i < s.length(); i++) {
        const uint16_t c = s.charAt(i);
        if (c == '\r') continue;
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back().appendChar(c);
    }
    if (lines.size() > 1 && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

// X protocol errors. Xlib's default handler ends the process, which here would be the host's.
// While error windows are open a handler of our own is installed (one for the process, as Xlib
// has one): errors on the windows' connections are noted, and the window then gives up so that
// its texts go to stderr; errors on other connections (the host's) go to the handler that was
// installed before, which is put back when the last window has closed.
struct XErrorGuard {
    static constexpr int kMaxDisplays = 8;
    std::mutex lock;
    int users = 0;
    XErrorHandler previous = nullptr;
    Display* displays[kMaxDisplays] = {};
    std::atomic<bool> failed[kMaxDisplays] = {};
};

XErrorGuard& xErrorGuard() {
    static XErrorGuard guard;
    return guard;
}

int onXError(Display* dpy, XErrorEvent* event) {
    XErrorGuard& g = xErrorGuard();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(g.lock);
        for (int i = 0; i < XErrorGuard::kMaxDisplays; i++)
            if (g.displays[i] == dpy) {
                g.failed[i] = true;
                return 0;
            }
        previous = g.previous;
    }
    return previous != nullptr ? previous(dpy, event) : 0;
}

// Files a connection with the handler (installing it for the first one) and returns its slot;
// -1 when too many windows are open at once.
int watchXErrors(XApi& x, Display* dpy) {
    XErrorGuard& g = xErrorGuard();
    std::lock_guard<std::mutex> hold(g.lock);
    for (int i = 0; i < XErrorGuard::kMaxDisplays; i++) {
        if (g.displays[i] != nullptr) continue;
        g.displays[i] = dpy;
        g.failed[i] = false;
        if (g.users++ == 0) g.previous = x.XSetErrorHandler(&onXError);
        return i;
    }
    return -1;
}

bool hadXError(int slot) {
    return xErrorGuard().failed[slot].load();
}

// Frees the slot (after the connection was closed, so that errors met while closing it still
// count); the last one puts the previous handler back. Returns whether the connection had an error.
bool unwatchXErrors(XApi& x, int slot) {
    XErrorGuard& g = xErrorGuard();
    std::lock_guard<std::mutex> hold(g.lock);
    const bool failed = g.failed[slot];
    g.displays[slot] = nullptr;
    if (--g.users == 0) x.XSetErrorHandler(g.previous);
    return failed;
}

class ErrorWindowX11 {
public:
    ErrorWindowX11(XApi& x, Display* dpy, const CErrorWindowText& text, int errorSlot)
        : x(x), dpy(dpy), text(text), errorSlot(errorSlot) {
        details = linesOf(text.details);
    }

    bool run() {
        const int screen = x.XDefaultScreen(dpy);
        const ::Window root = x.XRootWindow(dpy, screen);
        font = x.XLoadQueryFont(dpy, "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso8859-1");
        if (font == nullptr) font = x.XLoadQueryFont(dpy, "fixed");
        if (font == nullptr) return false;
        black = x.XBlackPixel(dpy, screen);
        white = x.XWhitePixel(dpy, screen);
        const int sx = (x.XDisplayWidth(dpy, screen) - 600) / 2;
        const int sy = (x.XDisplayHeight(dpy, screen) - 600) / 2;
        win = x.XCreateSimpleWindow(dpy, root, sx, sy, 600, 600, 1, black, white);
        if (win == 0) {
            x.XFreeFont(dpy, font);
            return false;
        }
        const std::string title = latin1Of(text.title);
        x.XStoreName(dpy, win, title.c_str());
        wmDelete = x.XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        x.XSetWMProtocols(dpy, win, &wmDelete, 1);
        const Atom state = x.XInternAtom(dpy, "_NET_WM_STATE", False);
        const Atom states[2] = {x.XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False),
                                x.XInternAtom(dpy, "_NET_WM_STATE_MODAL", False)};
        x.XChangeProperty(dpy, win, state, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(states), 2);
        clipboard = x.XInternAtom(dpy, "CLIPBOARD", False);
        utf8 = x.XInternAtom(dpy, "UTF8_STRING", False);
        targets = x.XInternAtom(dpy, "TARGETS", False);
        textAtom = x.XInternAtom(dpy, "TEXT", False);
        x.XSelectInput(dpy, win,
                       ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                           StructureNotifyMask);
        gc = x.XCreateGC(dpy, win, 0, nullptr);
        x.XSetFont(dpy, gc, font->fid);
        x.XMapRaised(dpy, win);
        x.XFlush(dpy);

        g_openWindows++;
        const unsigned generation = g_closeGeneration.load();
        bool open = true;
        while (open && g_closeGeneration.load() == generation && !hadXError(errorSlot)) {
            while (open && x.XPending(dpy) > 0) {
                XEvent ev;
                x.XNextEvent(dpy, &ev);
                open = handle(ev);
            }
            if (!open) break;
            pollfd pfd{x.XConnectionNumber(dpy), POLLIN, 0};
            ::poll(&pfd, 1, 100);
        }
        g_openWindows--;
        x.XFreeGC(dpy, gc);
        x.XDestroyWindow(dpy, win);
        x.XFreeFont(dpy, font);
        x.XFlush(dpy);
        return true;
    }

private:
    int lineHeight() const { return font->ascent + font->descent + 2; }
    int detailsTop() const { return height / 3 + 10; }
    int detailsHeight() const { return height - height / 3 - 20; }
    int visibleRows() const {
        const int rows = (detailsHeight() - 4) / lineHeight();
        return rows > 0 ? rows : 1;
    }
    int lineAt(int y) const {
        int row = (y - detailsTop() - 2) / lineHeight();
        if (row < 0) row = 0;
        int line = scroll + row;
        const int last = int(details.size()) - 1;
        return line > last ? last : line;
    }
    void scrollBy(int delta) {
        const int maxScroll = std::max(0, int(details.size()) - visibleRows());
        scroll = std::clamp(scroll + delta, 0, maxScroll);
        paint();
    }
    // Long lines are reached by scrolling sideways (pixels; a step is eight characters).
    int widestLine() const {
        int widest = 0;
        for (const CString& line : details) {
            const std::string l = latin1Of(line);
            widest = std::max(widest, x.XTextWidth(font, l.data(), int(l.size())));
        }
        return widest;
    }
    void scrollSideways(int steps) {
        const int step = 8 * std::max(1, x.XTextWidth(font, "M", 1));
        const int maxScroll = std::max(0, widestLine() - (width - 28));
        hscroll = std::clamp(hscroll + steps * step, 0, maxScroll);
        paint();
    }

    bool handle(XEvent& ev) {
        switch (ev.type) {
        case Expose:
            if (ev.xexpose.count == 0) paint();
            break;
        case ConfigureNotify:
            width = ev.xconfigure.width;
            height = ev.xconfigure.height;
            break;
        case ClientMessage:
            if (Atom(ev.xclient.data.l[0]) == wmDelete) return false;
            break;
        case DestroyNotify:
            // Someone else destroyed the window: nothing is left to show.
            if (ev.xdestroywindow.window == win) return false;
            break;
        case ButtonPress:
            // Wheel: up and down, sideways with Shift or with the horizontal wheel (6 and 7).
            if (ev.xbutton.button == 6 || (ev.xbutton.button == Button4 && (ev.xbutton.state & ShiftMask)))
                scrollSideways(-1);
            else if (ev.xbutton.button == 7 ||
                     (ev.xbutton.button == Button5 && (ev.xbutton.state & ShiftMask)))
                scrollSideways(1);
            else if (ev.xbutton.button == Button4)
                scrollBy(-3);
            else if (ev.xbutton.button == Button5)
                scrollBy(3);
            else if (ev.xbutton.button == Button1 && ev.xbutton.y >= detailsTop()) {
                selFirst = selLast = lineAt(ev.xbutton.y);
                paint();
            }
            break;
        case MotionNotify:
            if (selFirst >= 0) {
                selLast = lineAt(ev.xmotion.y);
                paint();
            }
            break;
        case ButtonRelease:
            if (ev.xbutton.button == Button1 && selFirst >= 0)
                x.XSetSelectionOwner(dpy, XA_PRIMARY, win, ev.xbutton.time);
            break;
        case KeyPress: {
            char buf[8];
            KeySym sym = 0;
            x.XLookupString(&ev.xkey, buf, sizeof(buf), &sym, nullptr);
            const bool ctrl = (ev.xkey.state & ControlMask) != 0;
            if (sym == XK_Escape) return false;
            if (ctrl && (sym == XK_Insert || sym == XK_c || sym == XK_C)) {
                x.XSetSelectionOwner(dpy, clipboard, win, ev.xkey.time);
            } else if (ctrl && (sym == XK_a || sym == XK_A)) {
                selFirst = 0;
                selLast = int(details.size()) - 1;
                x.XSetSelectionOwner(dpy, XA_PRIMARY, win, ev.xkey.time);
                paint();
            } else if (sym == XK_Up) {
                scrollBy(-1);
            } else if (sym == XK_Down) {
                scrollBy(1);
            } else if (sym == XK_Page_Up) {
                scrollBy(-visibleRows());
            } else if (sym == XK_Page_Down) {
                scrollBy(visibleRows());
            } else if (sym == XK_Left) {
                scrollSideways(-1);
            } else if (sym == XK_Right) {
                scrollSideways(1);
            } else if (sym == XK_Home) {
                scrollSideways(-(1 << 20));
            } else if (sym == XK_End) {
                scrollSideways(1 << 20);
            }
            break;
        }
        case SelectionRequest:
            answerSelection(ev.xselectionrequest);
            break;
        default:
            break;
        }
        return true;
    }

    // The selected lines (all of them when nothing is selected), joined by line feeds.
    CString selectedText() const {
        int a = selFirst, b = selLast;
        if (a < 0) {
            a = 0;
            b = int(details.size()) - 1;
        }
        if (a > b) std::swap(a, b);
        CString out;
        for (int i = a; i <= b && i < int(details.size()); i++) {
            out.append(details[std::size_t(i)]);
            out.appendChar('\n');
        }
        return out;
    }

    void answerSelection(const XSelectionRequestEvent& rq) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = rq.display;
        reply.xselection.requestor = rq.requestor;
        reply.xselection.selection = rq.selection;
        reply.xselection.target = rq.target;
        reply.xselection.time = rq.time;
        reply.xselection.property = 0;
        const Atom property = rq.property != 0 ? rq.property : rq.target;
        if (rq.target == targets) {
            const Atom offered[4] = {targets, utf8, XA_STRING, textAtom};
            x.XChangeProperty(dpy, rq.requestor, property, XA_ATOM, 32, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(offered), 4);
            reply.xselection.property = property;
        } else if (rq.target == utf8 || rq.target == XA_STRING || rq.target == textAtom) {
            const CString selected = selectedText();
            std::string bytes;
            if (rq.target == XA_STRING) {
                bytes = latin1Of(selected);
            } else {
                bytes.resize(std::size_t(selected.utf8Length()));
                selected.encodeUtf8(reinterpret_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
            }
            x.XChangeProperty(dpy, rq.requestor, property, rq.target == XA_STRING ? XA_STRING : utf8, 8,
                              PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                              int(bytes.size()));
            reply.xselection.property = property;
        }
        x.XSendEvent(dpy, rq.requestor, False, 0, &reply);
        x.XFlush(dpy);
    }

    // Introduction wrapped at word boundaries into the upper third.
    void paintIntroduction() {
        const int maxWidth = width - 20;
        const int bottom = height / 3 - 10;
        int y = 10 + font->ascent;
        for (const CString& paragraph : linesOf(text.introduction)) {
            const std::string p = latin1Of(paragraph);
            std::size_t start = 0;
            if (p.empty()) y += lineHeight();
            while (start < p.size() && y <= bottom) {
                std::size_t end = p.size();
                while (end > start && x.XTextWidth(font, p.data() + start, int(end - start)) > maxWidth) {
                    const std::size_t blank = p.rfind(' ', end - 1);
                    end = (blank == std::string::npos || blank <= start) ? end - 1 : blank;
                }
                if (end == start) end = start + 1;
                x.XDrawString(dpy, win, gc, 10, y, p.data() + start, int(end - start));
                y += lineHeight();
                start = end;
                while (start < p.size() && p[start] == ' ')
                    start++;
            }
        }
    }

    void paint() {
        x.XClearArea(dpy, win, 0, 0, 0, 0, False);
        x.XSetForeground(dpy, gc, black);
        paintIntroduction();
        const int top = detailsTop();
        x.XDrawRectangle(dpy, win, gc, 10, top, unsigned(std::max(1, width - 21)),
                         unsigned(std::max(1, detailsHeight() - 1)));
        XRectangle clip{short(12), short(top + 2), (unsigned short)std::max(1, width - 24),
                        (unsigned short)std::max(1, detailsHeight() - 4)};
        x.XSetClipRectangles(dpy, gc, 0, 0, &clip, 1, Unsorted);
        const int a = std::min(selFirst, selLast), b = std::max(selFirst, selLast);
        for (int row = 0; row < visibleRows(); row++) {
            const int i = scroll + row;
            if (i >= int(details.size())) break;
            const int y = top + 2 + row * lineHeight();
            const bool selected = selFirst >= 0 && i >= a && i <= b;
            if (selected) {
                x.XSetForeground(dpy, gc, black);
                x.XFillRectangle(dpy, win, gc, 12, y, unsigned(std::max(1, width - 24)),
                                 unsigned(lineHeight()));
                x.XSetForeground(dpy, gc, white);
            }
            const std::string line = latin1Of(details[std::size_t(i)]);
            x.XDrawString(dpy, win, gc, 14 - hscroll, y + font->ascent + 1, line.data(), int(line.size()));
            x.XSetForeground(dpy, gc, black);
        }
        x.XSetClipMask(dpy, gc, 0);
        x.XFlush(dpy);
    }

    XApi& x;
    Display* dpy;
    const CErrorWindowText& text;
    const int errorSlot;
    std::vector<CString> details;
    XFontStruct* font = nullptr;
    ::Window win = 0;
    GC gc = nullptr;
    unsigned long black = 0, white = 0;
    Atom wmDelete = 0, clipboard = 0, utf8 = 0, targets = 0, textAtom = 0;
    int width = 600, height = 600;
    int scroll = 0;
    int hscroll = 0;
    int selFirst = -1, selLast = -1;
};

} // namespace

bool showErrorWindowX11(const CErrorWindowText& text) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == 0) return false;
    const char* mode = std::getenv("MQD_ERROR_WINDOW");
    if (mode != nullptr && std::strcmp(mode, "console") == 0) return false;
    XApi x;
    if (!x.load()) return false;
    Display* dpy = x.XOpenDisplay(nullptr);
    if (dpy == nullptr) return false;
    const int slot = watchXErrors(x, dpy);
    if (slot < 0) {
        x.XCloseDisplay(dpy);
        return false;
    }
    bool shown = false;
    {
        ErrorWindowX11 window(x, dpy, text, slot);
        shown = window.run();
    }
    x.XCloseDisplay(dpy);
    // A window that met an X error may not have shown its texts: the caller writes them out.
    if (unwatchXErrors(x, slot)) shown = false;
    return shown;
}

void closeErrorWindows() {
    g_closeGeneration++;
}

bool isErrorWindowOpen() {
    return g_openWindows.load() > 0;
}

} // namespace mqd
