/*
 * Watches child processes by polling and reports the end of each on the thread that asked for it.
 * watchHelperProcess adds the process to a list shared by all threads, after giving the calling
 * thread a target with a timer; proc then runs pollThread at each tick. That thread must therefore
 * pump messages, or the end goes unnoticed. g_mutex guards the list and is not held during
 * callbacks or endProcess calls.
 */
#include "UI/Windows/CHelperProcesses.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include "Core/CPermanent.h"
#include "Platform/MessageLoop.h"
#include "Platform/Thread.h"

namespace mqd {

namespace {

constexpr const char* kClassName = "mqd-helper-processes";
constexpr std::uintptr_t kTimerId = 1;
constexpr std::uint32_t kPollMs = 50;

struct Watched {
    platform::ChildProcess process;
    CHelperDone done = nullptr;
    std::intptr_t data = 0;
    platform::ThreadId thread = 0;
    std::string label;
};

std::mutex g_mutex;
std::vector<Watched>& watched() {
    static CPermanent<std::vector<Watched>> list;
    return *list;
}
// Each thread has its own target, and proc resets this on the destroy message.
thread_local platform::TargetHandle t_target = 0;

void pollThread() {
    platform::ThreadId me = platform::currentThreadId();
    std::vector<Watched> finished;
    bool left = false;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        auto& list = watched();
        for (std::size_t i = 0; i < list.size();) {
            // Entries of other threads are passed over, so each callback runs on the thread that
            // started its helper. After an erase i stays, as the next entry has moved into its
            // place.
            if (list[i].thread == me && platform::pollProcess(list[i].process)) {
                finished.push_back(list[i]);
                list.erase(list.begin() + std::ptrdiff_t(i));
                continue;
            }
            // Only helpers still running count here. The target goes before the callbacks run; in
            // the reverse order, this pass could destroy the target a callback's new helper relies
            // on.
            left = left || list[i].thread == me;
            i++;
        }
    }
    // A thread with nothing left to watch keeps no target (its record and queue would otherwise
    // outlive the library); the next helper makes a new one.
    if (!left && t_target != 0) platform::destroyTarget(t_target);
    // Callbacks run outside the lock: they may start further helpers.
    for (Watched& w : finished)
        w.done(w.data, w.process, w.label);
}

std::intptr_t proc(platform::TargetHandle target, std::uint32_t message, std::uintptr_t wparam,
                   std::intptr_t lparam) {
    if (message == platform::kMsgTimer && wparam == kTimerId) {
        pollThread();
        return 0;
    }
    if (message == platform::kMsgDestroy && target == t_target) t_target = 0;
    return platform::defaultProc(target, message, wparam, lparam);
}

int ensureTarget() {
    if (t_target != 0 && platform::isTarget(t_target)) return 0;
    // Registered while helpers are watched (EEXIST: already); shut-down unregisters it.
    const int rc = platform::registerTargetClass(kClassName, &proc);
    if (rc != 0 && rc != EEXIST) return rc;
    t_target = 0;
    return platform::createTarget(kClassName, nullptr, t_target);
}

} // namespace

int watchHelperProcess(const platform::ChildProcess& process, CHelperDone done, std::intptr_t data,
                       const std::string& label) {
    int rc = ensureTarget();
    if (rc == 0) rc = platform::setTimer(t_target, kTimerId, kPollMs);
    if (rc != 0) {
        // The process is ended on failure, so a caller that gets an error has no child left to
        // stop.
        platform::ChildProcess p = process;
        platform::endProcess(p);
        return rc;
    }
    std::lock_guard<std::mutex> g(g_mutex);
    watched().push_back({process, done, data, platform::currentThreadId(), label});
    return 0;
}

// Callback and data together identify a helper, and its callback is not run. False means that no
// such helper is watched, for instance because it has already finished.
bool cancelHelperProcess(CHelperDone done, std::intptr_t data) {
    Watched found;
    bool any = false;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        auto& list = watched();
        for (std::size_t i = 0; i < list.size(); i++) {
            if (list[i].done == done && list[i].data == data) {
                found = list[i];
                list.erase(list.begin() + std::ptrdiff_t(i));
                any = true;
                break;
            }
        }
    }
    if (any) platform::endProcess(found.process);
    return any;
}

void endHelperProcesses() {
    std::vector<Watched> all;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        // Emptying the list first means that no later poll finds these helpers, so their callbacks
        // do not run.
        all.swap(watched());
    }
    for (Watched& w : all)
        platform::endProcess(w.process);
    // The calling thread's target goes now; another thread's goes at its next poll. The class
    // stays while any is left.
    if (t_target != 0) platform::destroyTarget(t_target);
    platform::unregisterTargetClass(kClassName);
}

CError* startHelperProcesses(const CString&) {
    return nullptr;
}

int helperProcessCount() {
    std::lock_guard<std::mutex> g(g_mutex);
    return int(watched().size());
}

} // namespace mqd
