// End-to-end: the plug-in library's editor in a host's window on a private X server (Xvfb), driven
// the way a host drives it, in this process and through vsthost. The editor answers effEditOpen at
// once, paints its panel within a few idle calls, closes without leaving a window behind and opens
// again; no call hangs the host's thread (a hang guard; how long the calls take is measured by
// bench/editor.cpp). The picture is compared with the golden one of the
// editor (tests/ui/golden/editor-main-window.png, the same the headless editor test paints), and
// the vsthost run keeps it as editor-screenshot.png in the build folder. A host that unloads the
// library after using its editor keeps its own X I/O error handling, also when it loaded two copies
// of the library, and its own X error handling when the two copies' editors ran at the same time.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Plugin/sdk/AEffect.h"
#include "Plugin/sdk/VstStructures.h"
#include "GoldenSupport.h"
#include "HangGuard.h"
#include "tools/common/HostReport.h"
#include "ui/XvfbSupport.h"

namespace {

const std::string kGolden = MQD_UI_GOLDEN "/editor-main-window.png";
constexpr int kWidth = 960, kHeight = 540; // "window-width" and "window-height" of the project

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

class EditorOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // A screen larger than the editor.
        if (!server.start("1280x800x24")) GTEST_SKIP() << "no Xvfb or libX11";
        ASSERT_TRUE(host.open(server.name()));
    }
    void TearDown() override {
        if (effect != nullptr) call(effClose);
        effect = nullptr;
        // The library stays loaded: unloaded, the leak checker would no longer see the blocks its
        // statics refer to (the instance's own leaks are checked in process by tests/vst).
        host.close();
    }
    // A dispatcher call as the host's user-interface thread makes it: one that hangs ends the
    // test with the hang guard's message.
    VstIntPtr call(VstInt32 opcode, void* ptr = nullptr) {
        hangguard::Watchdog guard("the return of the plug-in's call (opcode " + std::to_string(opcode) + ")");
        return effect->dispatcher(effect, opcode, 0, 0, ptr, 0.0f);
    }
    // The window's pixels as RGB, as the screen shows them.
    std::vector<uint8_t> pixels(::Window w) {
        std::vector<uint8_t> rgb;
        host.x->XSync(host.dpy, False);
        XImage* image = host.x->XGetImage(host.dpy, w, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        if (image == nullptr) return rgb;
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++) {
                // A depth-24 screen: 0x00RRGGBB.
                const unsigned long p = XGetPixel(image, x, y);
                rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
            }
        XDestroyImage(image);
        return rgb;
    }

    xvfb::Server server;
    xvfb::Host host;
    AEffect* effect = nullptr;
};

TEST_F(EditorOnX11, OpensInTheHostsWindowPaintsClosesAndOpensAgain) {
    void* library = dlopen(BRAKKELTRON_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(library, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    effect = entry(&hostCallback);
    ASSERT_NE(effect, nullptr);
    ASSERT_TRUE(effect->flags & effFlagsHasEditor);
    call(effOpen);
    ERect* rect = nullptr;
    ASSERT_EQ(call(effEditGetRect, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, kWidth);
    EXPECT_EQ(rect->bottom - rect->top, kHeight);

    const ::Window parent = host.window(0, 0, kWidth, kHeight);
    const std::vector<uint8_t> background = pixels(parent);
    std::vector<uint8_t> golden;
    int goldenWidth = 0, goldenHeight = 0;
    const bool haveGolden = mqdpng::readPng(kGolden, golden, goldenWidth, goldenHeight);
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(call(effEditOpen, reinterpret_cast<void*>(std::uintptr_t(parent))), 1);
        // A host gives idle time every few tens of milliseconds; the panel shows within a few.
        std::vector<uint8_t> shown = pixels(parent);
        int idles = 0;
        while (idles < 10 && !(haveGolden && shown == golden)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            call(effEditIdle);
            idles++;
            shown = pixels(parent);
        }
        EXPECT_LE(idles, 5) << "idle calls until the panel showed";
        EXPECT_NE(shown, background);
        std::set<uint32_t> colours;
        for (size_t i = 0; i + 2 < shown.size(); i += 3)
            colours.insert(uint32_t(shown[i]) << 16 | uint32_t(shown[i + 1]) << 8 | shown[i + 2]);
        EXPECT_GT(colours.size(), 8u);
        EXPECT_EQ(
            goldentest::compare(shown, kWidth, kHeight, kGolden, "e2e-golden/editor-main-window-x11.png"),
            "");
        call(effEditClose);
        // The editor's window is gone from the host's window (the plug-in's own connection to the
        // server may take a moment: a real process).
        unsigned count = 1;
        hangguard::waitUntil(
            "the editor's window going", [&] { return count == 0; },
            [&] {
                ::Window root = 0, up = 0, *children = nullptr;
                if (!XQueryTree(host.dpy, parent, &root, &up, &children, &count)) count = 1;
                if (children != nullptr) host.x->XFree(children);
            },
            std::chrono::milliseconds(10));
        EXPECT_EQ(count, 0u);
    }
}

// The same through vsthost: the host opens the editor in its own window, idles it three times,
// reads the picture back, closes it and does it all again.
TEST_F(EditorOnX11, ThroughVsthostTheEditorPaintsWithinThreeIdleCalls) {
    // vsthost unloads the library before it exits (see the end of the test above).
    setenv("ASAN_OPTIONS", "halt_on_error=1:detect_leaks=0", 1);
    const std::string screenshot = MQD_EDITOR_SCREENSHOT;
    std::remove(screenshot.c_str());
    mqdtools::HostRun run =
        mqdtools::runProgram({VSTHOST_PATH, BRAKKELTRON_PATH, "--editor", "3", "--editor-png", screenshot});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.get("editor.rect"), std::to_string(kWidth) + "x" + std::to_string(kHeight));
    EXPECT_EQ(run.get("editor.1.open"), "1");
    EXPECT_EQ(run.get("editor.2.open"), "1");
    EXPECT_EQ(run.get("editor.1.checksum"), run.get("editor.2.checksum"));
    EXPECT_EQ(run.get("editor.1.windows-after-close"), "0");
    EXPECT_EQ(run.get("editor.2.windows-after-close"), "0");
    // vsthost's hang guard of the editor's calls is among its checks.
    EXPECT_EQ(run.count("check.failed"), 0u) << run.output;
    hangguard::record("vsthost's longest editor call",
                      std::chrono::milliseconds(std::atol(run.get("editor.longest-call-ms").c_str())));
    EXPECT_EQ(run.get("result"), "ok");
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(mqdpng::readPng(screenshot, rgb, w, h)) << screenshot;
    EXPECT_EQ(goldentest::compare(rgb, w, h, kGolden, "e2e-golden/editor-main-window-vsthost.png"), "");
    EXPECT_EQ(run.get("editor.1.checksum").size(), 16u);
}

// The host's own I/O error handler: ends the (child) process with a code of its own.
constexpr int kHostHandlerRan = 42;
int hostIOError(Display*) {
    _exit(kHostHandlerRan);
}

// In a child process: a host with a connection of its own (and its own I/O error handler first,
// when asked) loads the library, opens, resumes, opens the editor on a mapped window, idles,
// closes, suspends, closes the instance and unloads the library; then its own connection breaks.
// The handler in place must be the host's: whatever the library installed is gone with it.
// Returns the child's exit code when nothing ends it first.
int unloadThenBreakTheHostsConnection(bool handlerFirst) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return 2;
    XIOErrorHandler before = handlerFirst ? &hostIOError : nullptr;
    if (handlerFirst)
        XSetIOErrorHandler(&hostIOError);
    else
        before = XSetIOErrorHandler(nullptr); // libX11's own, which stays in place
    void* library = dlopen(BRAKKELTRON_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 3;
    auto entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(library, "VSTPluginMain"));
    AEffect* effect = entry != nullptr ? entry(&hostCallback) : nullptr;
    if (effect == nullptr) return 4;
    auto call = [effect](VstInt32 opcode, VstIntPtr value = 0, void* ptr = nullptr) {
        return effect->dispatcher(effect, opcode, 0, value, ptr, 0.0f);
    };
    call(effOpen);
    call(effMainsChanged, 1);
    const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(dpy, window);
    XSync(dpy, False);
    if (call(effEditOpen, 0, reinterpret_cast<void*>(std::uintptr_t(window))) != 1) return 5;
    for (int i = 0; i < 10; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        call(effEditIdle);
    }
    call(effEditClose);
    call(effMainsChanged, 0);
    call(effClose);
    if (dlclose(library) != 0) return 6;
    // Put back as it was, so the check itself changes nothing.
    const XIOErrorHandler now = XSetIOErrorHandler(before);
    if (now != before) return 7;
    if (!handlerFirst) XSetIOErrorHandler(&hostIOError); // a host that installs its own only now
    shutdown(ConnectionNumber(dpy), SHUT_RDWR);
    XSync(dpy, False);
    return 8; // libX11 went on after a broken connection
}

// In a child process: the plug-in found in two folders, two copies of the library loaded at once
// (a copy of the file in each of two folders), each opening and closing its editor on the host's
// mapped window; the host closes the first copy's instance and unloads it, then its own
// connection breaks. The second copy's handler passes the error on through the first's to the
// host's: the first stays in memory while a handler may call into it.
int twoCopiesThenBreakTheHostsConnection(const std::string& folder) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return 2;
    XSetIOErrorHandler(&hostIOError);
    const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(dpy, window);
    XSync(dpy, False);
    void* libraries[2] = {};
    AEffect* effects[2] = {};
    for (int i = 0; i < 2; i++) {
        const std::string copy = folder + "/" + std::to_string(i) + "/Brakkeltron.so";
        const std::string command = "mkdir -p '" + folder + "/" + std::to_string(i) + "' && cp '" +
                                    BRAKKELTRON_PATH + "' '" + copy + "'";
        if (std::system(command.c_str()) != 0) return 3;
        libraries[i] = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (libraries[i] == nullptr) return 3;
        auto entry =
            reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(libraries[i], "VSTPluginMain"));
        effects[i] = entry != nullptr ? entry(&hostCallback) : nullptr;
        if (effects[i] == nullptr) return 4;
        AEffect* effect = effects[i];
        auto call = [effect](VstInt32 opcode, VstIntPtr value = 0, void* ptr = nullptr) {
            return effect->dispatcher(effect, opcode, 0, value, ptr, 0.0f);
        };
        call(effOpen);
        if (call(effEditOpen, 0, reinterpret_cast<void*>(std::uintptr_t(window))) != 1) return 5;
        for (int k = 0; k < 5; k++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            call(effEditIdle);
        }
        call(effEditClose);
    }
    if (libraries[0] == libraries[1]) return 9; // one library after all: nothing to check
    effects[0]->dispatcher(effects[0], effClose, 0, 0, nullptr, 0.0f);
    if (dlclose(libraries[0]) != 0) return 6;
    shutdown(ConnectionNumber(dpy), SHUT_RDWR);
    XSync(dpy, False);
    return 8; // libX11 went on after a broken connection
}

// The host's own X error handler: ends the (child) process with a code of its own.
constexpr int kHostErrorHandlerRan = 43;
int hostXError(Display*, XErrorEvent*) {
    _exit(kHostErrorHandlerRan);
}

// In a child process: the plug-in found in two folders, an instance of each copy with its editor
// on a thread of its own (a host with a user-interface thread per plug-in), idled at the same time
// in rounds, so that the copies' X error handling (each installs its handler while it talks to the
// server) overlaps in every order. Between rounds, with no call of either copy running, the host
// looks at the error handler in place; once it is not the host's own, the host closes the instance
// of the copy it belongs to (the first's when neither's), unloads that copy and makes a request on
// a window that no longer exists. The host's own error handler must run: no handler may be left in
// place, or be passed on to, in code that is gone.
int twoCopiesOverlapThenMakeAnXErrorOnTheHostsConnection(const std::string& folder) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return 2;
    XSetErrorHandler(&hostXError);
    std::string paths[2];
    void* libraries[2] = {};
    AEffect* effects[2] = {};
    Window windows[2] = {};
    for (int i = 0; i < 2; i++) {
        paths[i] = folder + "/" + std::to_string(i) + "/Brakkeltron.so";
        const std::string command = "mkdir -p '" + folder + "/" + std::to_string(i) + "' && cp '" +
                                    BRAKKELTRON_PATH + "' '" + paths[i] + "'";
        if (std::system(command.c_str()) != 0) return 3;
        libraries[i] = dlopen(paths[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (libraries[i] == nullptr) return 3;
        auto entry =
            reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(libraries[i], "VSTPluginMain"));
        effects[i] = entry != nullptr ? entry(&hostCallback) : nullptr;
        if (effects[i] == nullptr) return 4;
        effects[i]->dispatcher(effects[i], effOpen, 0, 0, nullptr, 0.0f);
        windows[i] = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, kWidth, kHeight, 0, 0, 0);
        XMapWindow(dpy, windows[i]);
    }
    XSync(dpy, False);
    if (libraries[0] == libraries[1]) return 9; // one library after all: nothing to check
    // The editors' threads: in each round the host starts, each opens its editor, idles it and
    // closes it.
    std::mutex lock;
    std::condition_variable changed;
    int round = 0, finishedRound[2] = {0, 0};
    bool stop = false, opened[2] = {true, true};
    std::thread threads[2];
    for (int i = 0; i < 2; i++)
        threads[i] = std::thread([&, i] {
            AEffect* effect = effects[i];
            auto call = [effect](VstInt32 opcode, void* ptr = nullptr) {
                return effect->dispatcher(effect, opcode, 0, 0, ptr, 0.0f);
            };
            std::unique_lock<std::mutex> g(lock);
            for (;;) {
                changed.wait(g, [&] { return stop || round != finishedRound[i]; });
                if (stop) break;
                g.unlock();
                const bool open = call(effEditOpen, reinterpret_cast<void*>(std::uintptr_t(windows[i]))) == 1;
                for (int k = 0; open && k < 10; k++)
                    call(effEditIdle);
                if (open) call(effEditClose);
                g.lock();
                opened[i] = opened[i] && open;
                finishedRound[i] = round;
                changed.notify_all();
            }
        });
    XErrorHandler inPlace = &hostXError;
    {
        std::unique_lock<std::mutex> g(lock);
        for (int r = 0; r < 250 && inPlace == &hostXError && opened[0] && opened[1]; r++) {
            round++;
            changed.notify_all();
            changed.wait(g, [&] { return finishedRound[0] == round && finishedRound[1] == round; });
            // Looked at and put back as it was.
            inPlace = XSetErrorHandler(&hostXError);
            XSetErrorHandler(inPlace);
        }
        stop = true;
        changed.notify_all();
    }
    for (std::thread& t : threads)
        t.join();
    if (!opened[0] || !opened[1]) return 5;
    // The rounds never overlapped so that a copy's handler stayed in place: nothing to check.
    if (inPlace == &hostXError) return 10;
    int gone = 0;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(inPlace), &info) != 0 && info.dli_fname != nullptr &&
        paths[1] == info.dli_fname)
        gone = 1;
    effects[gone]->dispatcher(effects[gone], effClose, 0, 0, nullptr, 0.0f);
    if (dlclose(libraries[gone]) != 0) return 6;
    // A window id that no longer names a window.
    const Window missing = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(dpy, missing);
    XMapWindow(dpy, missing);
    XSync(dpy, False);
    return 8; // the error reached no handler of the host's
}

// Runs a host's body in a forked child, with a temporary folder of its own that is removed after
// it; the child's exit status, or -1 (a recorded failure) where it did not end by exiting.
int exitStatusOfChild(int (*body)(const std::string& folder)) {
    char pattern[] = "/tmp/mqd-two-copies-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "no temporary folder";
        return -1;
    }
    const std::string folder = pattern;
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) _exit(body(folder));
    int status = 0;
    const bool waited = child > 0 && waitpid(child, &status, 0) == child;
    EXPECT_TRUE(waited) << "the child could not be waited for";
    EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
    if (!waited) return -1;
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST_F(EditorOnX11, WithTwoCopiesOfTheLibraryAndTheFirstUnloadedTheHostsIOErrorHandlerRuns) {
    EXPECT_EQ(exitStatusOfChild(twoCopiesThenBreakTheHostsConnection), kHostHandlerRan);
}

TEST_F(EditorOnX11, WithTwoCopiesOfTheLibraryOverlappingAndOneUnloadedTheHostsXErrorHandlerRuns) {
    const int status = exitStatusOfChild(twoCopiesOverlapThenMakeAnXErrorOnTheHostsConnection);
    if (status == 10) GTEST_SKIP() << "the two copies' calls to the server never overlapped";
    EXPECT_EQ(status, kHostErrorHandlerRan);
}

TEST_F(EditorOnX11, AfterTheLibraryIsUnloadedTheHostsOwnIOErrorHandlerRunsWhenItsConnectionBreaks) {
    for (bool handlerFirst : {true, false}) {
        SCOPED_TRACE(handlerFirst ? "handler installed before the load" : "libX11's handler at the load");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(unloadThenBreakTheHostsConnection(handlerFirst));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), kHostHandlerRan);
    }
}
