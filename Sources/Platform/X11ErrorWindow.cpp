// The error window's X11 form: drawn with the server's core fonts on a connection of its own, with
// its own event loop on the thread that shows it.
#include "Platform/X11ErrorWindow.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <new>

// libX11 is opened at run time, once for the process, by the window service.
#include "Platform/Thread.h"
#include "Platform/X11Api.h"

namespace mqd::platform {

namespace {

std::atomic<int> g_openWindows{0};
std::atomic<unsigned> g_closeGeneration{0};

class ErrorWindowX11 {
public:
    ErrorWindowX11(const X11Connection& connection, const ErrorWindowContent& content)
        : connection(connection), x(connection.api()), dpy(connection.display()), content(content),
          details(content.details) {}

    // Shows the window until the user closes it or closeX11ErrorWindows is called after
    // `generation` was taken.
    bool run(unsigned generation) {
        if (!create()) return false;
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
    // A 600 x 600 window in the middle of the screen, kept above the others, mapped.
    bool create() {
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
        x.XStoreName(dpy, win, content.title.c_str());
        wmDelete = x.XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        x.XSetWMProtocols(dpy, win, &wmDelete, 1);
        const Atom state = x.XInternAtom(dpy, "_NET_WM_STATE", False);
        const Atom states[2] = {x.XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False),
                                x.XInternAtom(dpy, "_NET_WM_STATE_MODAL", False)};
        x.XChangeProperty(dpy, win, state, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(states), 2);
        clipboard = x.XInternAtom(dpy, "CLIPBOARD", False);
        forms.utf8 = x.XInternAtom(dpy, "UTF8_STRING", False);
        forms.targets = x.XInternAtom(dpy, "TARGETS", False);
        forms.text = x.XInternAtom(dpy, "TEXT", False);
        x.XSelectInput(dpy, win,
                       ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                           StructureNotifyMask);
        gc = x.XCreateGC(dpy, win, 0, nullptr);
        x.XSetFont(dpy, gc, font->fid);
        x.XMapRaised(dpy, win);
        x.XFlush(dpy);
        return true;
    }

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
        for (const ErrorWindowLine& line : details)
            widest = std::max(widest, x.XTextWidth(font, line.latin1.data(), int(line.latin1.size())));
        return widest;
    }
    void scrollSideways(int steps) {
        const int step = 8 * std::max(1, x.XTextWidth(font, "M", 1));
        const int maxScroll = std::max(0, widestLine() - (width - 28));
        hscroll = std::clamp(hscroll + steps * step, 0, maxScroll);
        paint();
    }

    // False when the window is to close.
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
            pressButton(ev.xbutton);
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
        case KeyPress:
            return pressKey(ev.xkey);
        case SelectionRequest:
            answerSelection(ev.xselectionrequest);
            break;
        default:
            break;
        }
        return true;
    }

    // Wheel: up and down, sideways with Shift or with the horizontal wheel (6 and 7); the left
    // button starts a selection of lines.
    void pressButton(const XButtonEvent& button) {
        if (button.button == 6 || (button.button == Button4 && (button.state & ShiftMask)))
            scrollSideways(-1);
        else if (button.button == 7 || (button.button == Button5 && (button.state & ShiftMask)))
            scrollSideways(1);
        else if (button.button == Button4)
            scrollBy(-3);
        else if (button.button == Button5)
            scrollBy(3);
        else if (button.button == Button1 && button.y >= detailsTop()) {
            selFirst = selLast = lineAt(button.y);
            paint();
        }
    }

    // False on Escape, which closes the window.
    bool pressKey(XKeyEvent& key) {
        char buf[8];
        KeySym sym = 0;
        x.XLookupString(&key, buf, sizeof(buf), &sym, nullptr);
        const bool ctrl = (key.state & ControlMask) != 0;
        if (sym == XK_Escape) return false;
        if (ctrl && (sym == XK_Insert || sym == XK_c || sym == XK_C)) {
            x.XSetSelectionOwner(dpy, clipboard, win, key.time);
        } else if (ctrl && (sym == XK_a || sym == XK_A)) {
            selFirst = 0;
            selLast = int(details.size()) - 1;
            x.XSetSelectionOwner(dpy, XA_PRIMARY, win, key.time);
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
        return true;
    }

    // The selected lines (all of them when nothing is selected), each ended by a line feed, in
    // UTF-8 and in ISO 8859-1.
    void selectedText(std::string& utf8, std::string& latin1) const {
        int a = selFirst, b = selLast;
        if (a < 0) {
            a = 0;
            b = int(details.size()) - 1;
        }
        if (a > b) std::swap(a, b);
        for (int i = a; i <= b && i < int(details.size()); i++) {
            utf8 += details[std::size_t(i)].utf8;
            utf8 += '\n';
            latin1 += details[std::size_t(i)].latin1;
            latin1 += '\n';
        }
    }

    // Both the primary selection and the clipboard hand out the selected lines.
    void answerSelection(const XSelectionRequestEvent& rq) {
        std::string utf8, latin1;
        selectedText(utf8, latin1);
        answerTextSelection(x, rq, forms, &utf8, &latin1);
        x.XFlush(dpy);
    }

    // Introduction wrapped at word boundaries into the upper third.
    void paintIntroduction() {
        const int maxWidth = width - 20;
        const int bottom = height / 3 - 10;
        int y = 10 + font->ascent;
        for (const std::string& p : content.introduction) {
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
            const std::string& line = details[std::size_t(i)].latin1;
            x.XDrawString(dpy, win, gc, 14 - hscroll, y + font->ascent + 1, line.data(), int(line.size()));
            x.XSetForeground(dpy, gc, black);
        }
        x.XSetClipMask(dpy, gc, 0);
        x.XFlush(dpy);
    }

    const X11Connection& connection;
    const X11Api& x;
    ::Display* dpy;
    const ErrorWindowContent& content;
    const std::vector<ErrorWindowLine>& details;
    XFontStruct* font = nullptr;
    ::Window win = 0;
    GC gc = nullptr;
    unsigned long black = 0, white = 0;
    Atom wmDelete = 0, clipboard = 0;
    X11TextTargets forms;
    int width = 600, height = 600;
    int scroll = 0;
    int hscroll = 0;
    int selFirst = -1, selLast = -1;
};

} // namespace

bool runX11ErrorWindow(const ErrorWindowContent& content, unsigned generation) {
    // Our own connection, with the window service's X error protection for its lifetime: an
    // error on it ends the window instead of the host process.
    std::unique_ptr<X11Connection> connection(X11Connection::open());
    if (connection == nullptr) return false;
    bool shown = false;
    {
        ErrorWindowX11 window(*connection, content);
        shown = window.run(generation);
    }
    // A window that met an X error may not have shown its texts.
    if (connection->close()) shown = false;
    return shown;
}

namespace {

// The window's thread. Kept in storage that is never destroyed (a plain mutex, the thread made in
// place at the first window): the library's shut-down joins the thread, also when a host's exit()
// has destroyed the library's static objects before.
struct WindowJob {
    ErrorWindowContent content;
    std::string fallback;
    unsigned generation = 0;
};
pthread_mutex_t g_windowLock = PTHREAD_MUTEX_INITIALIZER;
alignas(Thread) unsigned char g_windowThreadStorage[sizeof(Thread)];
Thread* g_windowThread = nullptr;
std::atomic<bool> g_windowRunning{false};

struct WindowLockGuard {
    WindowLockGuard() { pthread_mutex_lock(&g_windowLock); }
    ~WindowLockGuard() { pthread_mutex_unlock(&g_windowLock); }
};

void windowThreadMain(void* arg) {
    std::unique_ptr<WindowJob> job(static_cast<WindowJob*>(arg));
    if (!runX11ErrorWindow(job->content, job->generation)) {
        std::fwrite(job->fallback.data(), 1, job->fallback.size(), stderr);
        std::fflush(stderr);
    }
    g_windowRunning.store(false);
}

} // namespace

bool startX11ErrorWindowThread(const ErrorWindowContent& content, const std::string& fallback) {
    WindowLockGuard guard;
    if (g_windowRunning.load()) return false;
    if (g_windowThread == nullptr) g_windowThread = new (g_windowThreadStorage) Thread();
    g_windowThread->join();
    auto* job = new (std::nothrow) WindowJob{content, fallback, 0};
    if (job == nullptr) return false;
    // Taken here, so that a close asked for from now on ends this window even when its thread has
    // not reached its loop yet.
    job->generation = x11ErrorWindowGeneration();
    g_windowRunning.store(true);
    if (!g_windowThread->start(&windowThreadMain, job, "mqd-error-win")) {
        g_windowRunning.store(false);
        delete job;
        return false;
    }
    return true;
}

void finishX11ErrorWindowThread() {
    WindowLockGuard guard;
    if (g_windowThread == nullptr) return;
    if (g_windowThread->joinable()) {
        closeX11ErrorWindows();
        g_windowThread->join();
    }
    g_windowThread->~Thread();
    g_windowThread = nullptr;
}

unsigned x11ErrorWindowGeneration() {
    return g_closeGeneration.load();
}

void closeX11ErrorWindows() {
    g_closeGeneration++;
}

bool isX11ErrorWindowOpen() {
    return g_openWindows.load() > 0;
}

} // namespace mqd::platform
