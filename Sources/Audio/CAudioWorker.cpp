#include "Audio/CAudioWorker.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "Audio/CAudioWrapper.h"
#include "Core/Application.h"
#include "Core/CArray.h"
#include "Core/CBlockAllocator.h"
#include "Core/CPermanent.h"
#include "Platform/Thread.h"

namespace mqd {

namespace {

// The word the worker sleeps on: 1 once a pass is asked for since its last look. Plain storage that
// an audio thread may touch at any time, also before the worker's state exists.
std::atomic<uint32_t> g_wake{0};
// Whether the worker sleeps on the word (or is about to): only then does a wake cost the waker a
// system call. While it lingers after hand-overs it looks at the word by itself.
std::atomic<bool> g_sleeping{false};
// After a pass that did hand-overs the worker looks at the word every kLingerNapUs for kLingerUs
// before it sleeps on it: a host that automates a parameter on its audio thread hands a value
// over before every block, and the audio thread's wake would otherwise be a system call (and a
// wake of another processor) in every block. A value waits at most a nap.
constexpr long kLingerNapUs = 250;
constexpr long kLingerUs = 50 * 1000;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};
std::atomic<bool> g_stateMade{false};
std::atomic<uint64_t> g_passes{0};

struct WorkerState {
    // The library's end has ended the thread already; should it still run, it ends here.
    ~WorkerState() {
        CBlockAllocator::setReserveKeeper(nullptr);
        g_stop.store(true, std::memory_order_release);
        g_wake.store(1, std::memory_order_seq_cst);
        platform::wakeWord(g_wake);
        thread.join();
        g_running.store(false, std::memory_order_release);
    }
    // attach, detach and stop, one at a time (the worker's thread never takes it).
    std::mutex lifeLock;
    // The instances, and the one the worker's pass is in (detach waits for it to leave).
    std::mutex listLock;
    std::condition_variable passLeft;
    CArray<CAudioWrapper*, 4> instances;
    CAudioWrapper* current = nullptr;
    platform::Thread thread;
};

// Kept until the library's very end: the shut-down ends the thread first.
WorkerState& state() {
    static CPermanent<WorkerState> s;
    g_stateMade.store(true, std::memory_order_release);
    return *s;
}

int32_t indexOf(const CArray<CAudioWrapper*, 4>& list, const CAudioWrapper* w) {
    for (int32_t i = 0; i < list.count(); i++)
        if (list[i] == w) return i;
    return -1;
}

// A round of the reserve's keeping when the reserve wants one (or a burst's timed round is due,
// roundSeconds > 0, at the end of a pass); roundSeconds takes what the round returns.
void keepReserveIfWanted(int& roundSeconds, bool timed) {
    if ((timed && roundSeconds > 0) || CBlockAllocator::reserveWantsKeeping())
        roundSeconds = CBlockAllocator::keepReserveRound();
}

// Runs every attached instance's hand-overs, outside the list's lock (an instance's own lock keeps
// the worker and its host threads apart). Between two instances the reserve gets a round where it
// wants one: a pass over many instances' program switches takes tens of milliseconds (64 instances
// switching at once, 15 to 19 ms), in which the audio threads cut on past the part given ahead and
// met pages without memory while the round waited for the pass's end.
bool passOverInstances(WorkerState& s, int& roundSeconds) {
    std::unique_lock<std::mutex> guard(s.listLock);
    bool any = false;
    for (int32_t k = 0; k < s.instances.count(); k++) {
        CAudioWrapper* w = s.instances[k];
        if (!w->hasHandovers()) continue;
        any = true;
        s.current = w;
        guard.unlock();
        w->runHandovers();
        guard.lock();
        s.current = nullptr;
        s.passLeft.notify_all();
        if (CBlockAllocator::reserveWantsKeeping()) {
            guard.unlock();
            keepReserveIfWanted(roundSeconds, false);
            guard.lock();
        }
        // The list may have changed meanwhile: on from this instance's place, or from the one that
        // took it when it left.
        const int32_t at = indexOf(s.instances, w);
        k = at >= 0 ? at : k - 1;
    }
    return any;
}

// Naps while nothing is asked for, up to kLingerUs; true when a pass is asked for meanwhile.
bool linger() {
    for (long waited = 0; waited < kLingerUs; waited += kLingerNapUs) {
        if (g_wake.load(std::memory_order_seq_cst) != 0 || g_stop.load(std::memory_order_acquire))
            return true;
        timespec nap{0, kLingerNapUs * 1000};
        nanosleep(&nap, nullptr);
    }
    return g_wake.load(std::memory_order_seq_cst) != 0;
}

void workerMain(void* arg) {
    auto& s = *static_cast<WorkerState*>(arg);
    // Never a thread that processes audio: it may call the C heap.
    CBlockAllocator::setRealtimeThread(false);
    int roundSeconds = 0;
    while (!g_stop.load(std::memory_order_acquire)) {
        // A wake from here on asks for the next pass.
        g_wake.store(0, std::memory_order_seq_cst);
        const bool handedOver = passOverInstances(s, roundSeconds);
        // During a burst of the reserve its rounds come every second or so by themselves.
        keepReserveIfWanted(roundSeconds, true);
        g_passes.fetch_add(1, std::memory_order_release);
        if (g_stop.load(std::memory_order_acquire)) break;
        if (handedOver && linger()) continue;
        // Asleep from here: a waker that finds g_sleeping wakes the word; one that does not has
        // set the word before this look at it (both sequentially consistent), so no wake is lost.
        g_sleeping.store(true, std::memory_order_seq_cst);
        if (g_wake.load(std::memory_order_seq_cst) == 0 && !g_stop.load(std::memory_order_acquire))
            platform::waitOnWord(g_wake, 0,
                                 roundSeconds > 0 ? uint32_t(roundSeconds) * 1000u : platform::kWaitForever);
        g_sleeping.store(false, std::memory_order_seq_cst);
    }
}

// With the life lock held.
void stopWorker(WorkerState& s) {
    if (!g_running.load(std::memory_order_acquire)) return;
    CBlockAllocator::setReserveKeeper(nullptr);
    g_stop.store(true, std::memory_order_release);
    CAudioWorker::wake();
    platform::wakeWord(g_wake);
    s.thread.join();
    g_running.store(false, std::memory_order_release);
}

} // namespace

void CAudioWorker::attach(CAudioWrapper* instance) {
    if (permanentObjectsDestroyed()) return;
    WorkerState& s = state();
    std::lock_guard<std::mutex> life(s.lifeLock);
    {
        std::lock_guard<std::mutex> guard(s.listLock);
        if (indexOf(s.instances, instance) < 0) s.instances.append(instance);
    }
    if (g_running.load(std::memory_order_acquire)) return;
    // Ended by the library's end too, when a host exits without closing its instances.
    addLibraryEndStep(&CAudioWorker::stop);
    g_stop.store(false, std::memory_order_release);
    if (!s.thread.start(&workerMain, &s, "mqd-worker")) return;
    g_running.store(true, std::memory_order_release);
    CBlockAllocator::setReserveKeeper(&CAudioWorker::wake);
    wake();
}

void CAudioWorker::detach(CAudioWrapper* instance) {
    if (!g_stateMade.load(std::memory_order_acquire) || permanentObjectsDestroyed()) return;
    WorkerState& s = state();
    std::lock_guard<std::mutex> life(s.lifeLock);
    bool last = false;
    {
        std::unique_lock<std::mutex> guard(s.listLock);
        const int32_t at = indexOf(s.instances, instance);
        if (at >= 0) s.instances.removeAt(at);
        s.passLeft.wait(guard, [&] { return s.current != instance; });
        last = s.instances.count() == 0;
    }
    if (last) stopWorker(s);
}

void CAudioWorker::wake() {
    if (g_wake.exchange(1, std::memory_order_seq_cst) == 0 && g_sleeping.load(std::memory_order_seq_cst))
        platform::wakeWord(g_wake);
}

void CAudioWorker::stop() {
    if (!g_stateMade.load(std::memory_order_acquire) || permanentObjectsDestroyed()) return;
    WorkerState& s = state();
    std::lock_guard<std::mutex> life(s.lifeLock);
    stopWorker(s);
}

bool CAudioWorker::running() {
    return g_running.load(std::memory_order_acquire);
}

int CAudioWorker::systemThreadId() {
    if (!g_running.load(std::memory_order_acquire) || permanentObjectsDestroyed()) return 0;
    return state().thread.systemId();
}

uint64_t CAudioWorker::passes() {
    return g_passes.load(std::memory_order_acquire);
}

} // namespace mqd
