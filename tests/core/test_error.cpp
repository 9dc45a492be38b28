#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <dlfcn.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Core/CError.h"
#include "HangGuard.h"
#include "Core/CErrorWindow.h"
#include "Platform/X11Api.h"

namespace test_error {

using mqd::CError;
using mqd::CString;

namespace {

std::string utf8(const CString& s) {
    std::string out(size_t(s.utf8Length()), '\0');
    s.encodeUtf8(reinterpret_cast<uint8_t*>(out.data()), int32_t(out.size()));
    return out;
}

std::vector<std::string> entries(const CError* e) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < e->count(); i++)
        out.push_back(utf8(e->entry(i)));
    return out;
}

struct RecordingHook : mqd::CDebugLogHook {
    void onLogText(const CString& text) override { lines.push_back(utf8(text)); }
    std::vector<std::string> lines;
};

// Installs a recording hook for one test and removes it afterwards.
class DebugLog : public ::testing::Test {
protected:
    void SetUp() override { mqd::setDebugLogHook(&hook); }
    void TearDown() override {
        mqd::setDebugLogHook(nullptr);
        mqd::setDebugLogPath(nullptr);
    }
    RecordingHook hook;
};

std::string fill(const char* format, std::vector<CString> args) {
    std::vector<const CString*> ptrs;
    for (const CString& a : args)
        ptrs.push_back(&a);
    CString out(u"stale");
    CError::substituteArguments(CString(format), out, ptrs.data(), int32_t(ptrs.size()));
    return utf8(out);
}

} // namespace

TEST(Error, MessageIdIsDroppedAndArgumentsFilled) {
    CError* e =
        CError::annotate(nullptr, CString("Sources/Core/CMemoryReader"), 12, CString::emptyString,
                         CString("@mqdstr_CMemoryReader_consume_EOF Premature end of memory resource while "
                                 "consuming (pos %1, count %2, size %3)."),
                         CString("10"), CString("4"), CString("12"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(entries(e), (std::vector<std::string>{
                              "Premature end of memory resource while consuming (pos 10, count 4, size 12).",
                              "Sources/Core/CMemoryReader( 12 )"}));
    delete e;

    struct Case {
        const char* message;
        const char* entry;
    };
    const Case cases[] = {
        {"plain %1 text", "plain A text"}, // no id: the whole message
        {"@X", "@X"},                      // an id without a blank stays
        {"@mqdstr_Only_Id ", ""},          // nothing after the blank
        {"@id a %2 b", "a B b"},
    };
    for (const Case& c : cases) {
        CError* err = CError::annotate(nullptr, CString("p"), 1, CString::emptyString, CString(c.message),
                                       CString("A"), CString("B"));
        ASSERT_EQ(err->count(), 2) << c.message;
        EXPECT_EQ(utf8(err->entry(0)), c.entry);
        delete err;
    }
}

TEST(Error, FormatPlaceholders) {
    EXPECT_EQ(fill("a%%b", {}), "a%b");
    EXPECT_EQ(fill("100%", {}), "100");
    EXPECT_EQ(fill("a%xb", {}), "ab");
    EXPECT_EQ(fill("%7|%0|%1", {CString("one")}), "||one");
    EXPECT_EQ(fill("%9", {CString("1"), CString("2"), CString("3"), CString("4"), CString("5"), CString("6"),
                          CString("7"), CString("8"), CString("9")}),
              "9");
    EXPECT_EQ(fill("%1%2", {CString("a"), CString::emptyString}), "a");
    // A 16-bit argument makes the result 16-bit.
    CString wideArg(u"\u20ac");
    const CString* args[] = {&wideArg};
    CString out;
    CError::substituteArguments(CString("x%1"), out, args, 1);
    EXPECT_TRUE(out.isWide());
    EXPECT_EQ(utf8(out), "x\xE2\x82\xAC");
    // An argument that holds placeholders is not filled again.
    CString nested("%1%1");
    const CString* nestedArgs[] = {&nested};
    CError::substituteArguments(CString("[%1]"), out, nestedArgs, 1);
    EXPECT_EQ(utf8(out), "[%1%1]");
}

TEST(Error, LocationEntriesAndPassingUp) {
    CError* e =
        CError::annotate(nullptr, CString("Sources/Core/CFile"), 12, CString::emptyString,
                         CString("@mqdstr_CFile_open_Err Cannot open '%1'."), CString(u"d\u00e9j\u00e0"));
    e = CError::annotate(e, CString("Sources/Core/CObject"), 40, CString("root.child"));
    e = CError::annotate(e, CString("Sources/Core/CApp"), 7);
    e = CError::annotate(e, CString("Sources/Core/CMain"), 1);
    EXPECT_EQ(entries(e),
              (std::vector<std::string>{"Cannot open 'd\xC3\xA9j\xC3\xA0'.", "Sources/Core/CFile( 12 )",
                                        "Sources/Core/CObject( 40 ) // root.child", "Sources/Core/CApp( 7 )",
                                        "Sources/Core/CMain( 1 )"}));
    EXPECT_EQ(e->entry(5).length(), 0) << "an index past the entries gives the empty string";
    delete e;
}

TEST(Error, MacrosUseThisFilesPathAndLine) {
    const int line = __LINE__ + 1;
    CError* e = MQD_ERROR(CString("obj"), "@mqdstr_T_t_x Failed %1.", CString::fromInt(5));
    e = MQD_ANNOTATE(e, CString::emptyString);
    const std::vector<std::string> got = entries(e);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "Failed 5.");
    EXPECT_EQ(got[1], "tests/core/test_error( " + std::to_string(line) + " ) // obj");
    EXPECT_EQ(got[2], "tests/core/test_error( " + std::to_string(line + 1) + " )");
    delete e;

    constexpr mqd::CSourcePath p = mqd::sourcePathOf("/home/x/Sources/build/Sources/Filters/CBiquad.cpp");
    EXPECT_EQ(std::string(p.text, size_t(p.length)), "Sources/Filters/CBiquad");
    constexpr mqd::CSourcePath k = mqd::sourcePathOf("../kernels/ZOFRAKernels.h");
    EXPECT_EQ(std::string(k.text, size_t(k.length)), "kernels/ZOFRAKernels");
    constexpr mqd::CSourcePath plain = mqd::sourcePathOf("Other.v2.cpp");
    EXPECT_EQ(std::string(plain.text, size_t(plain.length)), "Other.v2");
}

TEST(Error, TakeText) {
    CString out(u"previous");
    EXPECT_FALSE(CError::takeText(nullptr, out, true));
    EXPECT_EQ(out.length(), 0);

    CError* e = CError::annotate(nullptr, CString("a"), 1, CString::emptyString, CString("@m First."));
    e = CError::annotate(e, CString("b"), 2);
    EXPECT_TRUE(CError::takeText(e, out, false));
    EXPECT_EQ(utf8(out), "First.\r\n");

    e = CError::annotate(nullptr, CString("a"), 1, CString::emptyString, CString("@m First."));
    e = CError::annotate(e, CString("b"), 2);
    EXPECT_TRUE(CError::takeText(e, out, true));
    EXPECT_EQ(utf8(out), "First.\r\na( 1 )\r\nb( 2 )\r\n");
}

TEST_F(DebugLog, ErrorEntriesAndTraceLinesReachTheHook) {
    CError* e = CError::annotate(nullptr, CString("x"), 3, CString(u"n\u0101me"), CString("@id Broken %1."),
                                 CString("here"));
    CError::log(e);
    EXPECT_EQ(hook.lines, (std::vector<std::string>{"Broken here.", "x( 3 ) // n\x01me"}))
        << "16-bit entries are narrowed";
    EXPECT_EQ(e->count(), 2) << "logging does not consume the error";
    CError::logAndDelete(e);
    CError::log(nullptr);

    hook.lines.clear();
    mqd::writeTraceLine("Creating CObject \"%s\" (tag \"%s\")", "knob", "ui:knob");
    mqd::writeTraceLineFor(CString("root.ui.knob"), "WRONG SLOT INDEX %i", 7);
    mqd::writeTraceLineFor(CString::emptyString, "Target object not found: %s", "a.b");
    EXPECT_EQ(hook.lines, (std::vector<std::string>{"Creating CObject \"knob\" (tag \"ui:knob\")",
                                                    "WRONG SLOT INDEX 7 // root.ui.knob",
                                                    "Target object not found: a.b"}));

    // Overlong lines are cut at the buffers' ends, never written past them.
    hook.lines.clear();
    const std::string longText(5000, 'z');
    mqd::writeTraceLine("%s", longText.c_str());
    mqd::writeTraceLineFor(CString(longText.c_str()), "%s", longText.c_str());
    ASSERT_EQ(hook.lines.size(), 2u);
    EXPECT_EQ(hook.lines[0].size(), 1023u);
    EXPECT_EQ(hook.lines[1].size(), 2047u);
}

namespace {
// Checks, from any thread, that each trace line is one writer's text: a run of one letter, " // ",
// then a run of the same letter.
struct SingleWriterHook : mqd::CDebugLogHook {
    void onLogText(const CString& text) override {
        lines++;
        const std::string s = utf8(text);
        const size_t cut = s.find(" // ");
        bool ok = s.size() == 1004 && cut == 900;
        for (size_t i = 0; ok && i < s.size(); i++)
            ok = (i >= cut && i < cut + 4) || s[i] == s[0];
        if (!ok) mixed++;
    }
    std::atomic<int> lines{0};
    std::atomic<int> mixed{0};
};
} // namespace

TEST(DebugLogThreads, TraceLinesOfConcurrentThreadsStaySeparate) {
    SingleWriterHook hook;
    mqd::setDebugLogHook(&hook);
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; t++)
        writers.emplace_back([t] {
            const std::string body(900, char('a' + t));
            const CString context(std::string(100, char('a' + t)).c_str());
            for (int i = 0; i < kLines; i++)
                mqd::writeTraceLineFor(context, "%s", body.c_str());
        });
    for (std::thread& w : writers)
        w.join();
    mqd::setDebugLogHook(nullptr);
    EXPECT_EQ(hook.lines.load(), kThreads * kLines);
    EXPECT_EQ(hook.mixed.load(), 0);
}

TEST_F(DebugLog, LogFileIsReplacedOnceThenAppendedWithCrLf) {
    char path[] = "/tmp/mqd_debuglog_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "old run\r\n", 9), 9);
    close(fd);

    mqd::writeDebugLog(CString("before")); // no path yet: only the hook
    mqd::setDebugLogPath(path);
    mqd::writeDebugLog(CString("one"));
    mqd::writeDebugLog(CString(u"tw\u0100"));
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), std::string("one\r\ntw\x00\r\n", 10));
    EXPECT_EQ(hook.lines.size(), 3u);

    mqd::setDebugLogPath("/nonexistent-dir/x/log.txt"); // cannot be opened: dropped silently
    mqd::writeDebugLog(CString("lost"));
    EXPECT_EQ(hook.lines.size(), 4u);
    std::remove(path);
}

namespace {
std::vector<mqd::CErrorWindowText>* g_shown = nullptr;
void recordWindow(const mqd::CErrorWindowText& text) {
    g_shown->push_back(text);
}
} // namespace

TEST_F(DebugLog, ErrorWindowShowsLogsAndDeletesTheError) {
    std::vector<mqd::CErrorWindowText> shown;
    g_shown = &shown;
    mqd::setErrorWindowPresenter(&recordWindow);

    CError* e =
        CError::annotate(nullptr, CString("Sources/Core/CApplication"), 9, CString::emptyString,
                         CString("@mqdstr_AppInit_NoSSE2 SSE2 instruction set is required, but is not "
                                 "available on this computer."));
    mqd::showErrorWindow(e);
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(utf8(shown[0].title), "Marqody Application Message");
    EXPECT_EQ(utf8(shown[0].details),
              "SSE2 instruction set is required, but is not available on this computer.\r\n"
              "Sources/Core/CApplication( 9 )\r\n");
    const std::string intro = utf8(shown[0].introduction);
    EXPECT_EQ(intro.rfind("An issue has happened when executing Marqody application.\n\n", 0), 0u);
    EXPECT_EQ(intro.find("e-mail"), std::string::npos) << "no address set: the mail sentences are left out";
    EXPECT_NE(intro.find("Please copy the following information to the clipboard by selecting its text and "
                         "pressing Ctrl+Insert."),
              std::string::npos)
        << intro;
    EXPECT_EQ(hook.lines.size(), 2u) << "the error is logged";

    CError* none = nullptr;
    mqd::setSupportEmail(CString("support@example.org"));
    mqd::showErrorWindow(none);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(utf8(shown[1].details), "<no details>");
    EXPECT_NE(utf8(shown[1].introduction).find("send it via e-mail to support@example.org. Use Shift+Insert"),
              std::string::npos);
    mqd::setSupportEmail(CString::emptyString);

    mqd::setErrorWindowPresenter(nullptr);
    g_shown = nullptr;
}

TEST(ErrorWindow, ConsoleFormWithoutDisplay) {
    mqd::CErrorWindowText text;
    CError* e = CError::annotate(nullptr, CString("a/b"), 5, CString::emptyString, CString(u"@id caf\u00e9"));
    mqd::composeErrorWindowText(e, text);
    delete e;
    char path[] = "/tmp/mqd_errwin_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w+");
    mqd::writeErrorWindowText(f, text);
    std::rewind(f);
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    std::remove(path);
    const std::string out(buf, n);
    EXPECT_EQ(out.rfind("Marqody Application Message\nAn issue has happened", 0), 0u);
    EXPECT_NE(out.find("\n\ncaf\xC3\xA9\na/b( 5 )\n"), std::string::npos);
    EXPECT_EQ(out.find('\r'), std::string::npos);

    // With no display the default presenter writes to stderr and returns at once.
    const char* display = getenv("DISPLAY");
    std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    EXPECT_FALSE(mqd::showErrorWindowX11(text));
    ::testing::internal::CaptureStderr();
    CError* shown = CError::annotate(nullptr, CString("z"), 1);
    mqd::showErrorWindow(shown);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("z( 1 )"), std::string::npos);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

namespace {
// Starts a virtual X server for the test when one is installed; stops it at the end.
class VirtualDisplay {
public:
    explicit VirtualDisplay(int first = 91, int last = 99) {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        for (int n = first; n <= last && pid <= 0; n++) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (access(socket.c_str(), F_OK) == 0) continue;
            name = ":" + std::to_string(n);
            pid = fork();
            if (pid == 0) {
                execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-screen", "0", "800x700x24", "-nolisten", "tcp",
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            // A server that cannot take the number ends at once; one that can makes its socket.
            bool ended = false;
            hangguard::waitUntil(
                "Xvfb " + name + " starting",
                [&] {
                    ended = ended || waitpid(pid, nullptr, WNOHANG) == pid;
                    return ended || access(socket.c_str(), F_OK) == 0;
                },
                [] {}, std::chrono::milliseconds(20));
            if (ended) pid = -1;
            if (access(socket.c_str(), F_OK) != 0) stop();
        }
    }
    ~VirtualDisplay() { stop(); }
    bool running() const { return pid > 0; }
    std::string name;

private:
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    pid_t pid = -1;
};

class DisplayVariable {
public:
    explicit DisplayVariable(const char* value) {
        const char* old = getenv("DISPLAY");
        had = old != nullptr;
        saved = had ? old : "";
        if (value)
            setenv("DISPLAY", value, 1);
        else
            unsetenv("DISPLAY");
    }
    ~DisplayVariable() {
        if (had)
            setenv("DISPLAY", saved.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    bool had;
    std::string saved;
};
} // namespace

TEST(ErrorWindow, UnreachableDisplayFallsBackAtOnce) {
    DisplayVariable display(":12345");
    mqd::CErrorWindowText text;
    mqd::composeErrorWindowText(nullptr, text);
    EXPECT_FALSE(mqd::showErrorWindowX11(text));
    EXPECT_FALSE(mqd::isErrorWindowOpen());
}

TEST(ErrorWindow, X11WindowOpensAndCloses) {
    VirtualDisplay server;
    if (!server.running()) GTEST_SKIP() << "no virtual X server installed";
    DisplayVariable display(server.name.c_str());
    mqd::CErrorWindowText text;
    CError* e = CError::annotate(nullptr, CString("Sources/Core/CApplication"), 3, CString::emptyString,
                                 CString("@id Something failed."));
    mqd::composeErrorWindowText(e, text);
    delete e;
    bool shown = false;
    std::thread ui([&] { shown = mqd::showErrorWindowX11(text); });
    hangguard::waitUntil(
        "the error window opening", [] { return mqd::isErrorWindowOpen(); }, [] {},
        std::chrono::milliseconds(20));
    EXPECT_TRUE(mqd::isErrorWindowOpen());
    usleep(100000); // shown a moment, as a user would see it; nothing asserted depends on it
    mqd::closeErrorWindows();
    ui.join();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(mqd::isErrorWindowOpen());
}

namespace {
// The test's own connection to the virtual display, acting as another client would; libX11 is
// opened at run time as the error window does.
struct OtherClient {
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    template <class F> F fn(const char* name) {
        return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    }
    decltype(&XOpenDisplay) open = fn<decltype(&XOpenDisplay)>("XOpenDisplay");
    decltype(&XCloseDisplay) close = fn<decltype(&XCloseDisplay)>("XCloseDisplay");
    decltype(&XDefaultRootWindow) rootOf = fn<decltype(&XDefaultRootWindow)>("XDefaultRootWindow");
    decltype(&XQueryTree) queryTree = fn<decltype(&XQueryTree)>("XQueryTree");
    decltype(&XFetchName) fetchName = fn<decltype(&XFetchName)>("XFetchName");
    decltype(&XFree) free = fn<decltype(&XFree)>("XFree");
    decltype(&XDestroyWindow) destroy = fn<decltype(&XDestroyWindow)>("XDestroyWindow");
    decltype(&XSync) sync = fn<decltype(&XSync)>("XSync");
    decltype(&XGetImage) getImage = fn<decltype(&XGetImage)>("XGetImage");
    decltype(&XSendEvent) send = fn<decltype(&XSendEvent)>("XSendEvent");
    decltype(&XGetWindowAttributes) attributes = fn<decltype(&XGetWindowAttributes)>("XGetWindowAttributes");
    decltype(&XInternAtom) internAtom = fn<decltype(&XInternAtom)>("XInternAtom");
    decltype(&XKeysymToKeycode) keycodeOf = fn<decltype(&XKeysymToKeycode)>("XKeysymToKeycode");
    decltype(&XGetSelectionOwner) selectionOwner = fn<decltype(&XGetSelectionOwner)>("XGetSelectionOwner");
    decltype(&XCreateSimpleWindow) createWindow = fn<decltype(&XCreateSimpleWindow)>("XCreateSimpleWindow");
    decltype(&XConvertSelection) convertSelection = fn<decltype(&XConvertSelection)>("XConvertSelection");
    decltype(&XCheckTypedWindowEvent) checkEvent =
        fn<decltype(&XCheckTypedWindowEvent)>("XCheckTypedWindowEvent");
    decltype(&XGetWindowProperty) getProperty = fn<decltype(&XGetWindowProperty)>("XGetWindowProperty");
    Display* dpy = nullptr;

    bool connect() {
        if (!open || !close || !rootOf || !queryTree || !fetchName || !free || !destroy || !sync ||
            !getImage || !send || !attributes || !internAtom || !keycodeOf || !selectionOwner ||
            !createWindow || !convertSelection || !checkEvent || !getProperty)
            return false;
        dpy = open(nullptr);
        return dpy != nullptr;
    }
    ~OtherClient() {
        if (dpy) close(dpy);
        if (lib) dlclose(lib);
    }
    // The top-level window with that title (0 when there is none).
    ::Window find(const char* title) {
        ::Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned n = 0;
        if (!queryTree(dpy, rootOf(dpy), &root, &parent, &children, &n)) return 0;
        for (unsigned i = 0; i < n && found == 0; i++) {
            char* name = nullptr;
            if (fetchName(dpy, children[i], &name) && name) {
                if (std::string(name) == title) found = children[i];
                free(name);
            }
        }
        if (children) free(children);
        return found;
    }
    bool viewable(::Window w) {
        XWindowAttributes a{};
        return attributes(dpy, w, &a) && a.map_state == IsViewable;
    }
    // The bytes of a rectangle of the window (viewable: the server refuses to read another).
    std::string pixels(::Window w, int x, int y, unsigned width, unsigned height) {
        XImage* image = getImage(dpy, w, x, y, width, height, AllPlanes, ZPixmap);
        if (image == nullptr) return {};
        std::string bytes(image->data, size_t(image->bytes_per_line) * height);
        XDestroyImage(image);
        return bytes;
    }
    // A press of a mouse button (6 and 7: the horizontal wheel) over the details.
    void button(::Window w, unsigned number) {
        XEvent ev{};
        ev.xbutton.type = ButtonPress;
        ev.xbutton.display = dpy;
        ev.xbutton.window = w;
        ev.xbutton.root = rootOf(dpy);
        ev.xbutton.button = number;
        ev.xbutton.x = 100;
        ev.xbutton.y = 300;
        ev.xbutton.same_screen = True;
        send(dpy, w, False, ButtonPressMask, &ev);
        sync(dpy, False);
    }
    // A key pressed with Ctrl held.
    void ctrlKey(::Window w, KeySym sym) {
        XEvent ev{};
        ev.xkey.type = KeyPress;
        ev.xkey.display = dpy;
        ev.xkey.window = w;
        ev.xkey.root = rootOf(dpy);
        ev.xkey.keycode = keycodeOf(dpy, sym);
        ev.xkey.state = ControlMask;
        ev.xkey.same_screen = True;
        send(dpy, w, False, KeyPressMask, &ev);
        sync(dpy, False);
    }
    // What the owner of `selection` hands out in the form `target`: the property's type and
    // bytes (for 32-bit items the longs Xlib stores them in); type 0 when it refused.
    std::pair<Atom, std::string> convert(Atom selection, Atom target) {
        if (requestor == 0) requestor = createWindow(dpy, rootOf(dpy), 0, 0, 1, 1, 0, 0, 0);
        const Atom property = internAtom(dpy, "MQD_TEST_TRANSFER", False);
        convertSelection(dpy, selection, target, property, requestor, CurrentTime);
        sync(dpy, False);
        XEvent ev{};
        hangguard::waitUntil(
            "the selection's answer", [&] { return checkEvent(dpy, requestor, SelectionNotify, &ev) != 0; },
            [&] { sync(dpy, False); }, std::chrono::milliseconds(20));
        if (ev.xselection.property == 0) return {0, {}};
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (getProperty(dpy, requestor, property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count,
                        &after, &data) != Success)
            return {0, {}};
        const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
        std::string bytes(reinterpret_cast<const char*>(data), data ? count * unit : 0);
        if (data) free(data);
        return {type, bytes};
    }
    ::Window requestor = 0;
};

mqd::CErrorWindowText windowText(const char* detail) {
    mqd::CErrorWindowText text;
    CError* e = CError::annotate(nullptr, CString("Sources/Core/CApplication"), 3, CString::emptyString,
                                 CString(detail));
    mqd::composeErrorWindowText(e, text);
    delete e;
    return text;
}

// A virtual display of the range these tests may use, DISPLAY pointing at it and a second client.
class ErrorWindowOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.running()) GTEST_SKIP() << "no virtual X server installed";
        display = std::make_unique<DisplayVariable>(server.name.c_str());
        if (!other.connect()) GTEST_SKIP() << "libX11 not available";
    }
    // Each test has its own part of the range: ctest runs them as separate processes at once,
    // and two tests on one server would find each other's windows by their title.
    static int firstDisplay() {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (name.rfind("LongDetail", 0) == 0) return 136;
        if (name.rfind("Selected", 0) == 0) return 121;
        return name.rfind("Showing", 0) == 0 ? 126 : 131;
    }
    VirtualDisplay server{firstDisplay(), firstDisplay() + 3};
    std::unique_ptr<DisplayVariable> display;
    OtherClient other;
};

// Waits until the error window (600 x 600) is on the screen and painted: its thread does that on
// its own, so it is polled, bounded only by the hang guard.
void waitForWindow(OtherClient& other, ::Window& w) {
    hangguard::waitUntil(
        "the error window showing",
        [&] {
            if (w == 0) w = other.find("Marqody Application Message");
            if (w == 0 || !other.viewable(w)) return false;
            const std::string p = other.pixels(w, 0, 0, 600, 600);
            return !p.empty() && p.find_first_not_of(p[0]) != std::string::npos;
        },
        [] {}, std::chrono::milliseconds(20));
}
} // namespace

// An X protocol error on the window's connection (here: another client destroyed the window, so
// that destroying it again fails) must not end the process: the window gives up and its texts go
// to stderr; the host's error handler is back afterwards.
TEST_F(ErrorWindowOnDisplay, XErrorsOnItsConnectionFallBackToStderr) {
    const mqd::CErrorWindowText text = windowText("@id Something failed at the host.");
    // The host's own handler, which must be back once the window has gone.
    const mqd::platform::X11Api* x = mqd::platform::x11Api();
    ASSERT_NE(x, nullptr);
    const XErrorHandler host = [](Display*, XErrorEvent*) { return 0; };
    const XErrorHandler before = x->XSetErrorHandler(host);
    ::testing::internal::CaptureStderr();
    mqd::presentErrorWindow(text); // the window has a thread of its own
    ::Window w = 0;
    waitForWindow(other, w);
    EXPECT_NE(w, 0u);
    if (w != 0) {
        other.destroy(other.dpy, w);
        other.sync(other.dpy, False);
    }
    hangguard::waitUntil(
        "the error window giving up", [] { return !mqd::isErrorWindowOpen(); }, [] {},
        std::chrono::milliseconds(20));
    mqd::finishErrorWindows(); // closes it when it did not go, and waits for its thread
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Something failed at the host."), std::string::npos) << err;
    EXPECT_FALSE(mqd::isErrorWindowOpen());
    EXPECT_EQ(x->XSetErrorHandler(before), host);
}

// A detail line wider than the window is reached by scrolling sideways (the horizontal wheel,
// Shift with the wheel, or the Left, Right, Home and End keys).
TEST_F(ErrorWindowOnDisplay, LongDetailLinesScrollSideways) {
    std::string line = "@id ";
    for (int i = 0; i < 40; i++)
        line += "segment-" + std::to_string(i) + " ";
    const mqd::CErrorWindowText text = windowText(line.c_str());
    bool shown = false;
    std::thread ui([&] { shown = mqd::showErrorWindowX11(text); });
    ::Window w = 0;
    waitForWindow(other, w);
    ASSERT_NE(w, 0u);
    // The first detail rows, below the introduction; polled, as the window paints on its own thread.
    auto rows = [&] { return other.pixels(w, 12, 600 / 3 + 12, 570, 40); };
    auto waitFor = [&](auto done) {
        std::string now = rows();
        hangguard::waitUntil(
            "the error window's rows changing", [&] { return done(now); }, [&] { now = rows(); },
            std::chrono::milliseconds(20));
        return now;
    };
    // Painted (the rows hold more than the background) and no longer changing.
    std::string before = waitFor(
        [](const std::string& p) { return !p.empty() && p.find_first_not_of(p[0]) != std::string::npos; });
    for (int i = 0; i < 50; i++) {
        usleep(50000);
        const std::string again = rows();
        if (again == before) break;
        before = again;
    }
    for (int i = 0; i < 3; i++)
        other.button(w, 7); // sideways, to the right
    const std::string after = waitFor([&](const std::string& p) { return p != before; });
    for (int i = 0; i < 3; i++)
        other.button(w, 6); // and back
    const std::string back = waitFor([&](const std::string& p) { return p == before; });
    mqd::closeErrorWindows();
    ui.join();
    EXPECT_TRUE(shown);
    ASSERT_FALSE(before.empty());
    EXPECT_NE(before, after);
    EXPECT_EQ(before, back);
}

// Ctrl+A selects every detail line and makes the window the owner of the primary selection (Ctrl+C:
// of the clipboard); another client gets the lines, each ended by a line feed, as UTF-8 (forms
// UTF8_STRING and TEXT) or ISO 8859-1 (STRING), and the list of these forms for TARGETS. Units
// beyond ISO 8859-1 become '?' in STRING alone.
TEST_F(ErrorWindowOnDisplay, SelectedLinesAreHandedOutInEveryTextForm) {
    mqd::CErrorWindowText text;
    CError* e = CError::annotate(nullptr, CString("Sources/Core/CApplication"), 3, CString::emptyString,
                                 CString(u"@id Stage \u20AC failed."));
    mqd::composeErrorWindowText(e, text);
    delete e;
    bool shown = false;
    std::thread ui([&] { shown = mqd::showErrorWindowX11(text); });
    ::Window w = 0;
    waitForWindow(other, w);
    ASSERT_NE(w, 0u);
    const Atom clipboard = other.internAtom(other.dpy, "CLIPBOARD", False);
    other.ctrlKey(w, XK_a);
    other.ctrlKey(w, XK_c);
    hangguard::waitUntil(
        "the error window owning the selections",
        [&] {
            return other.selectionOwner(other.dpy, XA_PRIMARY) == w &&
                   other.selectionOwner(other.dpy, clipboard) == w;
        },
        [] {}, std::chrono::milliseconds(20));

    const Atom utf8 = other.internAtom(other.dpy, "UTF8_STRING", False);
    const Atom textForm = other.internAtom(other.dpy, "TEXT", False);
    const Atom targets = other.internAtom(other.dpy, "TARGETS", False);
    const auto [utf8Type, utf8Bytes] = other.convert(XA_PRIMARY, utf8);
    const auto [textType, textBytes] = other.convert(clipboard, textForm);
    const auto [stringType, stringBytes] = other.convert(XA_PRIMARY, XA_STRING);
    const auto [targetsType, targetsBytes] = other.convert(clipboard, targets);
    const auto [refusedType, refusedBytes] = other.convert(XA_PRIMARY, XA_ATOM);
    mqd::closeErrorWindows();
    ui.join();
    EXPECT_TRUE(shown);

    EXPECT_EQ(utf8Type, utf8);
    EXPECT_NE(utf8Bytes.find("Stage \xE2\x82\xAC failed.\n"), std::string::npos) << utf8Bytes;
    ASSERT_FALSE(utf8Bytes.empty());
    EXPECT_EQ(utf8Bytes.back(), '\n');
    EXPECT_EQ(textType, utf8);
    EXPECT_EQ(textBytes, utf8Bytes);
    EXPECT_EQ(stringType, Atom(XA_STRING));
    EXPECT_NE(stringBytes.find("Stage ? failed.\n"), std::string::npos) << stringBytes;
    EXPECT_EQ(targetsType, Atom(XA_ATOM));
    ASSERT_EQ(targetsBytes.size(), 4 * sizeof(long));
    const long* offered = reinterpret_cast<const long*>(targetsBytes.data());
    EXPECT_EQ(Atom(offered[0]), targets);
    EXPECT_EQ(Atom(offered[1]), utf8);
    EXPECT_EQ(Atom(offered[2]), Atom(XA_STRING));
    EXPECT_EQ(Atom(offered[3]), textForm);
    EXPECT_EQ(refusedType, Atom(0));
}

// Showing an error never holds the caller (a host's thread inside one of its calls): the window
// lives on a thread of its own until the user closes it. While it shows, a later error goes to
// stderr instead of a second window; shut-down closes the window and waits for its thread.
TEST_F(ErrorWindowOnDisplay, ShowingReturnsAtOnceWithOneWindowAtATime) {
    CError* first = CError::annotate(nullptr, CString("Sources/Plugin/CAudioWrapperVSTEditor"), 7,
                                     CString::emptyString, CString("@id The editor could not open."));
    {
        hangguard::Watchdog guard("the return of showErrorWindow while its window shows");
        mqd::showErrorWindow(first);
    }
    EXPECT_EQ(first, nullptr);
    ::Window w = 0;
    waitForWindow(other, w);
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(mqd::isErrorWindowOpen());

    ::testing::internal::CaptureStderr();
    CError* second = CError::annotate(nullptr, CString("z"), 2, CString::emptyString, CString("@id Later."));
    mqd::showErrorWindow(second);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Later.\nz( 2 )"), std::string::npos) << err;
    EXPECT_TRUE(mqd::isErrorWindowOpen()) << "the first window stays";

    mqd::finishErrorWindows();
    EXPECT_FALSE(mqd::isErrorWindowOpen());
    other.sync(other.dpy, False);
    EXPECT_EQ(other.find("Marqody Application Message"), 0u);
}

} // namespace test_error
