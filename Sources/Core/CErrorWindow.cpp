// The error window: the console form and the X11 form.
#include "Core/CErrorWindow.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>

// libX11 is opened at run time, once for the process, by the window service.
#include "Platform/X11Api.h"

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

namespace {
// Shows the window on a thread of its own; false when no X11 window is wanted or one is showing.
bool startErrorWindowThread(const CErrorWindowText& text);
} // namespace

void presentErrorWindow(const CErrorWindowText& text) {
    if (ErrorWindowPresenter p = g_presenter.load()) {
        p(text);
        return;
    }
    if (startErrorWindowThread(text)) return;
    writeErrorWindowText(stderr, text);
}

// --- X11 form ----------------------------------------------------------------------------------

namespace {

std::atomic<int> g_openWindows{0};
std::atomic<unsigned> g_closeGeneration{0};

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

class ErrorWindowX11 {
public:
    ErrorWindowX11(const platform::X11Connection& connection, const CErrorWindowText& text)
        : connection(connection), x(connection.api()), dpy(connection.display()), text(text) {
        details = linesOf(text.details);
    }

    // Shows the window until the user closes it or closeErrorWindows is called after
    // `generation` was taken.
    bool run(unsigned generation) {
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
        bool open = true;
        while (open && g_closeGeneration.load() == generation && !connection.failed()) {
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

    const platform::X11Connection& connection;
    const platform::X11Api& x;
    Display* dpy;
    const CErrorWindowText& text;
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

namespace {

bool wantsX11Window() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == 0) return false;
    const char* mode = std::getenv("MQD_ERROR_WINDOW");
    return mode == nullptr || std::strcmp(mode, "console") != 0;
}

bool runErrorWindowX11(const CErrorWindowText& text, unsigned generation) {
    if (!wantsX11Window()) return false;
    // Our own connection, with the window service's X error protection for its lifetime: an
    // error on it ends the window instead of the host process.
    std::unique_ptr<platform::X11Connection> connection(platform::X11Connection::open());
    if (connection == nullptr) return false;
    bool shown = false;
    {
        ErrorWindowX11 window(*connection, text);
        shown = window.run(generation);
    }
    // A window that met an X error may not have shown its texts: the caller writes them out.
    if (connection->close()) shown = false;
    return shown;
}

// The thread that shows the error window. One window at a time; the thread is joined when the next
// window starts, by finishErrorWindows, and at the latest when the library is unloaded (this
// object is made at the first window, so it goes before what that window's code uses).
class WindowThread {
public:
    ~WindowThread() { finish(); }

    bool start(const CErrorWindowText& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_running.load()) return false;
        if (m_thread.joinable()) m_thread.join();
        // Taken here, so that a close asked for from now on ends this window even when its thread
        // has not reached its loop yet.
        const unsigned generation = g_closeGeneration.load();
        m_running = true;
        try {
            m_thread = std::thread([this, text, generation] {
                if (!runErrorWindowX11(text, generation)) writeErrorWindowText(stderr, text);
                m_running = false;
            });
        } catch (const std::system_error&) {
            m_running = false;
            return false;
        }
        return true;
    }

    void finish() {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_thread.joinable()) return;
        closeErrorWindows();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

std::atomic<bool> g_threadMade{false};

WindowThread& windowThread() {
    static WindowThread thread;
    g_threadMade = true;
    return thread;
}

bool startErrorWindowThread(const CErrorWindowText& text) {
    return wantsX11Window() && windowThread().start(text);
}

} // namespace

bool showErrorWindowX11(const CErrorWindowText& text) {
    return runErrorWindowX11(text, g_closeGeneration.load());
}

void finishErrorWindows() {
    if (g_threadMade.load()) windowThread().finish();
}

void closeErrorWindows() {
    g_closeGeneration++;
}

bool isErrorWindowOpen() {
    return g_openWindows.load() > 0;
}

} // namespace mqd
