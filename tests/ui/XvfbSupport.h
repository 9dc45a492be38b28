// A private X server for a test: Xvfb on the first free display of :251 to :259 (or of the range
// in MQD_XVFB_DISPLAYS), started for the test and ended after it; DISPLAY points to it meanwhile.
// Tests skip when Xvfb or libX11 is missing. A second connection of the test itself ("host")
// makes foreign windows and fakes input with the XTest extension (libXtst, opened at run time).
// The server is a real process: waits for it are bounded only by the hang guard (HangGuard.h).
// When more tests run at once than there are numbers, a test waits for a number another test of
// ours holds instead of skipping.
#pragma once

#include <gtest/gtest.h>

// Before Xlib's macros (None, Status...).
#include "HangGuard.h"
#include "Platform/MessageLoop.h"
#include "Platform/Window.h"

#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include <utility>
#include <thread>

#include "Platform/X11Api.h"

namespace xvfb {

class Server {
public:
    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH of screen 0.
    bool start(const char* screen = "800x600x24") {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
        if (mqd::platform::x11Api() == nullptr) return false;
        int first = 251, last = 259;
        // MQD_XVFB_DISPLAYS="140-149" takes the numbers from another range (machines shared by
        // several people, each with a range of their own).
        if (const char* range = std::getenv("MQD_XVFB_DISPLAYS")) {
            int a = 0, b = 0;
            if (std::sscanf(range, "%d-%d", &a, &b) == 2 && a > 0 && a <= b) {
                first = a;
                last = b;
            }
        }
        // First a free number; when every number is held by another test of ours (more X tests
        // run at once than there are numbers), this one waits for one of those tests to end
        // instead of skipping, each number in turn from one picked by the process id, so that a
        // run on many processors runs every test.
        bool oursBusy = false;
        for (int n = first; n <= last; n++) {
            const Attempt a = tryDisplay(n, screen, false, oursBusy);
            if (a != Attempt::Next) return a == Attempt::Started;
        }
        const int count = last - first + 1;
        for (int k = 0; oursBusy && k < count; k++) {
            const int n = first + int((unsigned(getpid()) + unsigned(k)) % unsigned(count));
            const Attempt a = tryDisplay(n, screen, true, oursBusy);
            if (a != Attempt::Next) return a == Attempt::Started;
        }
        return false;
    }

private:
    enum class Attempt { Started, Next, Failed };

    // Starts Xvfb on display `n` under our lock on that number; with `wait`, waits for the lock
    // while another test of ours holds it (that test ends within its own time limit). `oursBusy`
    // is set when the number is held by one of ours.
    Attempt tryDisplay(int n, const char* screen, bool wait, bool& oursBusy) {
        // Test processes running at once take a number each: whoever holds our lock on it.
        const std::string own = "/tmp/mqd-xvfb-" + std::to_string(n) + ".lock";
        const int lockFd = ::open(own.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (lockFd < 0) return Attempt::Next;
        int locked;
        do
            locked = flock(lockFd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            oursBusy = oursBusy || errno == EWOULDBLOCK;
            ::close(lockFd);
            return Attempt::Next;
        }
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        struct stat st {};
        if (stat(lock.c_str(), &st) == 0) {
            ::close(lockFd);
            return Attempt::Next;
        }
        const std::string name = ":" + std::to_string(n);
        // Xvfb writes the display number to the pipe once it serves; a server that could not
        // take the number (another test was quicker) closes the pipe without a word.
        int fds[2];
        if (pipe(fds) != 0) {
            ::close(lockFd);
            return Attempt::Failed;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                  "-noreset", "-displayfd", fd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            ::close(lockFd);
            return Attempt::Failed;
        }
        char buffer[16] = {};
        const auto started = std::chrono::steady_clock::now();
        pollfd pfd{fds[0], POLLIN, 0};
        ssize_t got = 0;
        bool silent = false;
        const int bound = int(std::chrono::milliseconds(hangguard::kBound).count());
        for (int tries = 0; tries < 100; tries++) {
            const int ready = poll(&pfd, 1, bound);
            if (ready < 0 && errno == EINTR) continue;
            silent = ready == 0;
            if (ready <= 0) break;
            // The number and its line end may come in two writes; the pipe stays open until
            // the server ends, since a server that cannot write ends at once.
            const ssize_t r = read(fds[0], buffer + got, sizeof(buffer) - 1 - std::size_t(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += r;
            if (std::memchr(buffer, '\n', std::size_t(got)) != nullptr) break;
        }
        if (got > 0 && std::atoi(buffer) == n) {
            hangguard::record("Xvfb starting", std::chrono::steady_clock::now() - started);
            m_pipe = fds[0];
            m_pid = pid;
            m_lockFd = lockFd;
            m_name = name;
            setenv("DISPLAY", name.c_str(), 1);
            return Attempt::Started;
        }
        if (silent) std::fprintf(stderr, "%s\n", hangguard::message("Xvfb " + name + " starting").c_str());
        close(fds[0]);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ::close(lockFd);
        return Attempt::Next;
    }

public:
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
        if (m_pipe >= 0) ::close(m_pipe);
        m_pipe = -1;
        if (m_lockFd >= 0) ::close(m_lockFd);
        m_lockFd = -1;
    }
    ~Server() { stop(); }
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = 0;
    int m_lockFd = -1;
    int m_pipe = -1;
    std::string m_name;
};

// Delivers every event the server has sent to the calling thread's display so far: a round trip on
// its connection (the pointer's place is asked, and the answer comes after every event sent before
// it), then a pump; three times over, for what handling them asked of the server in turn. What a
// check that nothing (more) arrives reads, the same on a busy machine as on an idle one.
inline void deliverServerEvents() {
    for (int i = 0; i < 3; i++) {
        std::int32_t x = 0, y = 0;
        mqd::platform::pointerPosition(x, y);
        mqd::platform::pump();
    }
}

// The test's own connection: the host's windows and fake input.
class Host {
public:
    bool open(const std::string& name) {
        x = mqd::platform::x11Api();
        dpy = x->XOpenDisplay(name.c_str());
        if (dpy == nullptr) return false;
        void* lib = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
        fakeMotion = reinterpret_cast<decltype(fakeMotion)>(dlsym(lib, "XTestFakeMotionEvent"));
        fakeButton = reinterpret_cast<decltype(fakeButton)>(dlsym(lib, "XTestFakeButtonEvent"));
        fakeKey = reinterpret_cast<decltype(fakeKey)>(dlsym(lib, "XTestFakeKeyEvent"));
        keysymToKeycode =
            reinterpret_cast<decltype(keysymToKeycode)>(dlsym(RTLD_DEFAULT, "XKeysymToKeycode"));
        if (keysymToKeycode == nullptr) {
            void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
            keysymToKeycode = reinterpret_cast<decltype(keysymToKeycode)>(dlsym(x11, "XKeysymToKeycode"));
        }
        return fakeMotion != nullptr && fakeButton != nullptr && fakeKey != nullptr &&
               keysymToKeycode != nullptr;
    }
    ~Host() { close(); }
    void close() {
        if (dpy != nullptr) x->XCloseDisplay(dpy);
        dpy = nullptr;
    }
    // A mapped top-level window of the host.
    ::Window window(int x0, int y0, int w, int h) {
        ::Window win =
            x->XCreateSimpleWindow(dpy, x->XRootWindow(dpy, 0), x0, y0, unsigned(w), unsigned(h), 0, 0, 0);
        x->XMapWindow(dpy, win);
        x->XSync(dpy, False);
        return win;
    }
    // A mapped top-level window of depth 32 (ARGB, as compositing hosts make their windows), or 0
    // when the server offers no depth-32 TrueColor visual (Xvfb has one with its Composite
    // extension).
    ::Window argbWindow(int x0, int y0, int w, int h) {
        XVisualInfo info{};
        const ::Window root = x->XRootWindow(dpy, 0);
        if (x->XMatchVisualInfo(dpy, 0, 32, TrueColor, &info) == 0) return 0;
        XSetWindowAttributes attrs{};
        attrs.colormap = x->XCreateColormap(dpy, root, info.visual, AllocNone);
        attrs.border_pixel = 0;
        attrs.background_pixel = 0;
        ::Window win = x->XCreateWindow(dpy, root, x0, y0, unsigned(w), unsigned(h), 0, 32, InputOutput,
                                        info.visual, CWColormap | CWBorderPixel | CWBackPixel, &attrs);
        x->XMapWindow(dpy, win);
        x->XSync(dpy, False);
        return win;
    }
    // A mapped top-level window of the screen and where it lies.
    struct Place {
        ::Window window;
        int x, y, width, height;
    };
    // The mapped top-level windows of the screen other than `except`, in stacking order.
    std::vector<Place> mappedTopLevels(::Window except) {
        std::vector<Place> out;
        ::Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        x->XSync(dpy, False);
        if (!XQueryTree(dpy, x->XRootWindow(dpy, 0), &root, &up, &children, &count)) return out;
        for (unsigned i = 0; i < count; i++) {
            XWindowAttributes a{};
            if (children[i] != except && x->XGetWindowAttributes(dpy, children[i], &a) &&
                a.map_state == IsViewable)
                out.push_back({children[i], a.x, a.y, a.width, a.height});
        }
        if (children != nullptr) x->XFree(children);
        return out;
    }
    void move(int px, int py) {
        fakeMotion(dpy, -1, px, py, 0);
        x->XSync(dpy, False);
    }
    void button(unsigned b, bool down) {
        fakeButton(dpy, b, down ? True : False, 0);
        x->XSync(dpy, False);
    }
    // Button events the server handles back to back, one round trip after the last: a double
    // click stays one (its presses close together in the server's time) however busy the machine.
    void buttons(std::initializer_list<std::pair<unsigned, bool>> events) {
        for (const auto& [b, down] : events)
            fakeButton(dpy, b, down ? True : False, 0);
        x->XSync(dpy, False);
    }
    void key(KeySym sym, bool down) {
        fakeKey(dpy, keysymToKeycode(dpy, sym), down ? True : False, 0);
        x->XSync(dpy, False);
    }

    const mqd::platform::X11Api* x = nullptr;
    ::Display* dpy = nullptr;
    int (*fakeMotion)(::Display*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton)(::Display*, unsigned int, Bool, unsigned long) = nullptr;
    int (*fakeKey)(::Display*, unsigned int, Bool, unsigned long) = nullptr;
    KeyCode (*keysymToKeycode)(::Display*, KeySym) = nullptr;
};

} // namespace xvfb
