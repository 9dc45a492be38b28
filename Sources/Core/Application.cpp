#include "Core/Application.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sched.h>
#include <time.h>

#include "Core/CApplication.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CErrorWindow.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CPermanent.h"
#include "Core/CResourceTable.h"
#include "Core/CSystem.h"
#include "Core/CTimerClass.h"
#include "Platform/CpuFeatures.h"
#include "Platform/FpControl.h"
#include "Platform/Window.h"

namespace mqd {

namespace {

std::recursive_mutex& startLock() {
    static std::recursive_mutex lock;
    return lock;
}

CApplicationGuard* g_guard = nullptr;
// Read by editors on any thread, written by start-up and shut-down.
std::atomic<double> g_uiScale{0.0};

// Made at the first start, so that its destructor runs before the process-wide objects made until
// then are destroyed (in a library: when it is unloaded; in a program: at exit). A static object's
// destructor belongs to the module that made it, where std::atexit may not: an interposed atexit
// (ThreadSanitizer's) would run the shut-down at the process's exit, after a host has unloaded
// the library's code. Statics made later are destroyed before it at a program's exit: whatever
// the shut-down uses is therefore kept in CPermanent storage, destroyed after it (with the block
// pools' release, the last of the library's static objects to go).
struct ShutdownAtExit {
    ~ShutdownAtExit() { appShutdown(); }
};

// Processing calls inside (on every thread) and, per thread, its own; whether the shut-down has
// begun. Both sides use sequentially consistent operations: a call that enters after the flag is
// raised sees it, and the shut-down that raised it sees every call that did not.
std::atomic<int32_t> g_processingCalls{0};
std::atomic<bool> g_ending{false};
thread_local int32_t t_processingCalls = 0;

// Raises the flag and waits for the processing calls inside, but those of this thread (a host
// that exits from within a processing call).
void beginLibraryEnd() {
    g_ending.store(true);
    for (int round = 0; g_processingCalls.load() > t_processingCalls; round++) {
        if (round < 64) {
            sched_yield();
        } else {
            const timespec pause{0, 100 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

// The steps that layers above add to the library's end; plain storage, never destroyed.
constexpr int kMaxEndSteps = 8;
std::atomic<void (*)()> g_endSteps[kMaxEndSteps] = {};

void runLibraryEndSteps() {
    for (int i = kMaxEndSteps - 1; i >= 0; i--)
        if (void (*step)() = g_endSteps[i].load()) step();
}

constexpr double kMinUIScale = 0.5;
constexpr double kMaxUIScale = 4.0;

} // namespace

CString modulePrefix() {
    return CString("Marqody Brakkeltron vst ");
}

double uiScale() {
    return g_uiScale.load();
}

void setUIScale(double value) {
    g_uiScale = value;
}

void readUIScale(double& value) {
    CByteBuffer bytes;
    CApplicationData::localStore()->read(CString("ui-scale"), bytes, containerId("dstr"), false);
    CString text;
    if (!bytes.isEmpty()) {
        CMemoryReader reader(bytes.data(), bytes.size());
        if (CError* e = reader.readString(text)) CError::logAndDelete(MQD_ANNOTATE(e, CString::emptyString));
    } else {
        text = CString("1.0");
    }
    double parsed = 0.0;
    // Only a scale the user interface can draw with counts.
    if (parseDecimalText(text, parsed) && std::isfinite(parsed) && parsed >= kMinUIScale &&
        parsed <= kMaxUIScale)
        value = parsed;
    else
        value = 1.0;
}

CError* AppInit() {
    if (!platform::cpuInfo().has(platform::kCpuSSE2))
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_AppInit_NoSSE2 SSE2 instruction set is required, but is not available on this "
            "computer.");
    platform::FpGuard fpGuard;
    CSystem::initModulePath();
    CApplication::selectProcessorLevel();
    double scale = 1.0;
    readUIScale(scale);
    g_uiScale.store(scale);

    const CString prefix = modulePrefix();
    if (CError* e = CTimerClass::init(prefix)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = CApplication::registerWindowClasses(prefix)) return MQD_ANNOTATE(e, CString::emptyString);

    CApplication::create();
    if (CError* e = CApplication::init()) {
        CApplication::finalize();
        return e;
    }
    return nullptr;
}

CApplicationGuard::~CApplicationGuard() {
    platform::FpGuard fpGuard;
    if (CApplication::exists()) CApplication::finalize();
}

CError* appStartup() {
    std::lock_guard<std::recursive_mutex> lock(startLock());
    if (g_guard != nullptr) {
        if (!g_guard->failed) return nullptr;
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_AppInit_StartFailed The application could not be started; see the first error.");
    }
    g_guard = new CApplicationGuard();
    CError* error = AppInit();
    g_guard->failed = error != nullptr;
    if (error == nullptr) g_ending.store(false);
    static ShutdownAtExit shutdownAtExit;
    return error;
}

bool appEnsureStarted() {
    std::lock_guard<std::recursive_mutex> lock(startLock());
    const bool first = g_guard == nullptr;
    CError* error = appStartup();
    if (error == nullptr) return true;
    if (first)
        showErrorWindow(error); // logs, shows and deletes it
    else
        delete error;
    return false;
}

bool appRunning() {
    std::lock_guard<std::recursive_mutex> lock(startLock());
    return g_guard != nullptr && !g_guard->failed;
}

bool enterProcessingCall() {
    g_processingCalls.fetch_add(1);
    if (g_ending.load()) {
        g_processingCalls.fetch_sub(1);
        return false;
    }
    t_processingCalls++;
    return true;
}

void leaveProcessingCall() {
    t_processingCalls--;
    g_processingCalls.fetch_sub(1);
}

bool libraryEnding() {
    return g_ending.load();
}

void addLibraryEndStep(void (*step)()) {
    for (std::atomic<void (*)()>& slot : g_endSteps) {
        void (*seen)() = nullptr;
        if (slot.compare_exchange_strong(seen, step) || seen == step) return;
    }
}

void appShutdown() {
    // Processing calls are kept out from here on (also at a second shut-down, which finds the
    // first one's work done), and those inside end before anything goes.
    beginLibraryEnd();
    // Then the layers above end what they run beside the host's calls (the audio layer's worker).
    runLibraryEndSteps();
    // Nothing runs once the objects kept for the shut-down are gone.
    if (permanentObjectsDestroyed()) return;
    std::lock_guard<std::recursive_mutex> lock(startLock());
    // An error window still showing goes with the code that draws it.
    finishErrorWindows();
    // Nothing of ours may stay installed in libX11 once the library's code is gone.
    platform::restoreWindowSystemHooks();
    if (g_guard == nullptr) return;
    platform::FpGuard fpGuard;
    delete g_guard;
    g_guard = nullptr;
    // The shared tree goes first, while the class records and creators its objects may consult
    // still exist.
    CApplication::releaseShared();
    CObject::clearCreators();
    CApplication::unregisterWindowClasses();
    CTimerClass::finalize();
    CResourceTable::clear();
    CApplicationData::releaseStores();
    CSystem::clearModulePath();
    CSystem::clearMemoryClipboard();
    g_uiScale.store(0.0);
}

namespace {

// Unloading the library shuts the application down before its process-wide objects go (a no-op
// when it never started or has shut down already); then the objects kept for the shut-down go.
// At a program's exit this runs after the static destructors, when all that is done already.
__attribute__((destructor)) void shutdownAtUnload() {
    appShutdown();
    destroyPermanentObjects();
}

} // namespace

} // namespace mqd
