#include "Platform/MessageLoop.h"

#include "Platform/Clock.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace mqd::platform {

namespace {

struct ClassRecord {
    TargetProc proc = nullptr;
    std::size_t targetCount = 0;
};

struct TargetRecord {
    std::string className;
    TargetProc proc = nullptr;
    ThreadId thread = 0;
    void* userData = nullptr;
    void* backend = nullptr;
    bool destroying = false; // kMsgDestroy is running; the target takes no new work
};

struct Message {
    TargetHandle target;
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
};

struct Timer {
    TargetHandle target;
    std::uintptr_t id;
    std::uint32_t periodMs;
    std::uint64_t dueMs;
};

// Posted messages in arrival order: a ring that grows when it is full and never shrinks, so that a
// thread that posts steadily stops allocating once the ring has reached its working size.
class MessageRing {
public:
    MessageRing() : m_slots(kInitialSlots) {}

    bool empty() const { return m_count == 0; }
    std::size_t size() const { return m_count; }

    void push(const Message& m) {
        if (m_count == m_slots.size()) grow();
        m_slots[(m_head + m_count) % m_slots.size()] = m;
        ++m_count;
    }

    Message pop() {
        const Message m = m_slots[m_head];
        m_head = (m_head + 1) % m_slots.size();
        --m_count;
        return m;
    }

private:
    static constexpr std::size_t kInitialSlots = 64;

    void grow() {
        std::vector<Message> bigger(m_slots.size() * 2);
        for (std::size_t i = 0; i < m_count; ++i)
            bigger[i] = m_slots[(m_head + i) % m_slots.size()];
        m_slots.swap(bigger);
        m_head = 0;
    }

    std::vector<Message> m_slots;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
};

// A thread's queue exists from its first target to the destruction of its last one.
struct ThreadQueue {
    MessageRing posted;
    std::vector<Timer> timers;
    std::size_t targetCount = 0;
};

// One lock guards the whole registry. Every section under it is short and never calls a procedure.
struct Registry {
    std::mutex mutex;
    std::map<std::string, ClassRecord> classes;
    std::map<TargetHandle, TargetRecord> targets;
    std::map<ThreadId, ThreadQueue> queues;
    TargetHandle lastHandle = 0;
};

Registry& registry() {
    // Built on first use in the library's own storage and never destroyed, so that posts during
    // process exit stay safe; once every class, target and queue is gone it holds nothing on the
    // heap, and nothing of it is left behind when the library is unloaded.
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* r = new (storage) Registry;
    return *r;
}

TargetRecord* findTarget(Registry& r, TargetHandle target) {
    auto it = r.targets.find(target);
    return it == r.targets.end() ? nullptr : &it->second;
}

// The queue of a target that can still take work (known and not being destroyed), or null.
// The caller holds the registry lock.
ThreadQueue* liveTargetQueue(Registry& r, TargetHandle target) {
    const TargetRecord* rec = findTarget(r, target);
    if (rec == nullptr || rec->destroying) return nullptr;
    auto q = r.queues.find(rec->thread);
    return q == r.queues.end() ? nullptr : &q->second; // no queue cannot happen while the target lives
}

// One field of a target's record read under the registry lock; `absent` for an unknown target.
template <class T> T readTargetField(TargetHandle target, T TargetRecord::*field, T absent) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    const TargetRecord* rec = findTarget(r, target);
    return rec == nullptr ? absent : rec->*field;
}

// One field of a target's record set under the registry lock; EBADF for an unknown target.
template <class T> int writeTargetField(TargetHandle target, T TargetRecord::*field, T value) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    TargetRecord* rec = findTarget(r, target);
    if (rec == nullptr) return EBADF;
    rec->*field = value;
    return 0;
}

std::uint32_t clampPeriod(std::uint32_t periodMs) {
    if (periodMs < kTimerMinimumMs) return kTimerMinimumMs;
    if (periodMs > kTimerMaximumMs) return kTimerMaximumMs;
    return periodMs;
}

} // namespace

std::intptr_t defaultProc(TargetHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
    return 0;
}

int registerTargetClass(const char* name, TargetProc proc) {
    if (name == nullptr || name[0] == 0 || proc == nullptr) return EINVAL;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto [it, inserted] = r.classes.try_emplace(name);
    if (!inserted) return EEXIST;
    it->second.proc = proc;
    return 0;
}

int unregisterTargetClass(const char* name) {
    if (name == nullptr) return EINVAL;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.classes.find(name);
    if (it == r.classes.end()) return ENOENT;
    if (it->second.targetCount != 0) return EBUSY;
    r.classes.erase(it);
    return 0;
}

bool isTargetClassRegistered(const char* name) {
    if (name == nullptr) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.classes.count(name) != 0;
}

int createTarget(const char* className, void* userData, TargetHandle& target) {
    target = 0;
    if (className == nullptr) return EINVAL;
    const ThreadId me = currentThreadId();
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto cls = r.classes.find(className);
    if (cls == r.classes.end()) return ENOENT;
    const TargetHandle handle = ++r.lastHandle;
    TargetRecord& rec = r.targets[handle];
    rec.className = className;
    rec.proc = cls->second.proc;
    rec.thread = me;
    rec.userData = userData;
    ++cls->second.targetCount;
    ++r.queues[me].targetCount;
    target = handle;
    return 0;
}

int destroyTarget(TargetHandle target) {
    Registry& r = registry();
    TargetProc proc = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        TargetRecord* rec = findTarget(r, target);
        if (rec == nullptr || rec->destroying) return EBADF;
        if (rec->thread != currentThreadId()) return EPERM;
        rec->destroying = true;
        proc = rec->proc;
    }
    proc(target, kMsgDestroy, 0, 0);

    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.targets.find(target);
    if (it == r.targets.end()) return 0;
    const ThreadId owner = it->second.thread;
    auto cls = r.classes.find(it->second.className);
    if (cls != r.classes.end()) --cls->second.targetCount;
    r.targets.erase(it);
    auto q = r.queues.find(owner);
    if (q != r.queues.end()) {
        auto& timers = q->second.timers;
        for (std::size_t i = timers.size(); i-- > 0;)
            if (timers[i].target == target) timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(i));
        // A thread without targets needs no queue; what is still queued could reach no one.
        if (--q->second.targetCount == 0) r.queues.erase(q);
    }
    return 0;
}

bool isTarget(TargetHandle target) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    const TargetRecord* rec = findTarget(r, target);
    return rec != nullptr && !rec->destroying;
}

ThreadId targetThread(TargetHandle target) {
    return readTargetField(target, &TargetRecord::thread, ThreadId(0));
}

void* targetUserData(TargetHandle target) {
    return readTargetField(target, &TargetRecord::userData, static_cast<void*>(nullptr));
}

int setTargetUserData(TargetHandle target, void* userData) {
    return writeTargetField(target, &TargetRecord::userData, userData);
}

void* targetBackend(TargetHandle target) {
    return readTargetField(target, &TargetRecord::backend, static_cast<void*>(nullptr));
}

int setTargetBackend(TargetHandle target, void* backend) {
    return writeTargetField(target, &TargetRecord::backend, backend);
}

int post(TargetHandle target, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    ThreadQueue* q = liveTargetQueue(r, target);
    if (q == nullptr) return EBADF;
    q->posted.push(Message{target, message, wparam, lparam});
    return 0;
}

int send(TargetHandle target, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
         std::intptr_t& result) {
    result = 0;
    Registry& r = registry();
    TargetProc proc = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        const TargetRecord* rec = findTarget(r, target);
        if (rec == nullptr) return EBADF;
        if (rec->thread != currentThreadId()) return EPERM;
        proc = rec->proc;
    }
    result = proc(target, message, wparam, lparam);
    return 0;
}

namespace {
std::atomic<TimerClock> g_timerClock{nullptr};

std::uint64_t timerNow() {
    const TimerClock clock = g_timerClock.load();
    return clock != nullptr ? clock() : monotonicMs();
}
} // namespace

void setTimerClock(TimerClock clock) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    const std::uint64_t before = timerNow();
    g_timerClock.store(clock);
    const std::uint64_t after = timerNow();
    for (auto& [thread, q] : r.queues)
        for (Timer& t : q.timers)
            t.dueMs = after + (t.dueMs > before ? t.dueMs - before : 0);
}

int setTimer(TargetHandle target, std::uintptr_t id, std::uint32_t periodMs) {
    const std::uint32_t period = clampPeriod(periodMs);
    const std::uint64_t due = timerNow() + period;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    ThreadQueue* q = liveTargetQueue(r, target);
    if (q == nullptr) return EBADF;
    auto& timers = q->timers;
    for (Timer& t : timers) {
        if (t.target == target && t.id == id) {
            t.periodMs = period;
            t.dueMs = due;
            return 0;
        }
    }
    timers.push_back(Timer{target, id, period, due});
    return 0;
}

int killTimer(TargetHandle target, std::uintptr_t id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    const TargetRecord* rec = findTarget(r, target);
    if (rec == nullptr) return EBADF;
    auto q = r.queues.find(rec->thread);
    if (q == r.queues.end()) return ENOENT;
    auto& timers = q->second.timers;
    for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->target == target && it->id == id) {
            timers.erase(it);
            return 0;
        }
    }
    return ENOENT;
}

LoopCounters loopCounters() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    LoopCounters c;
    c.targets = r.targets.size();
    for (const auto& [handle, rec] : r.targets)
        if (rec.backend != nullptr) c.windows++;
    for (const auto& [thread, q] : r.queues)
        c.timers += q.timers.size();
    return c;
}

namespace {
std::atomic<PumpSource> g_pumpSource{nullptr};
} // namespace

void setPumpSource(PumpSource source) {
    g_pumpSource.store(source);
}

std::size_t pump() {
    const ThreadId me = currentThreadId();
    Registry& r = registry();
    std::size_t delivered = 0;
    if (PumpSource source = g_pumpSource.load()) delivered += source();

    // Posted messages: as many as were queued when the pump began, taken one at a time so that a
    // procedure may pump again or destroy targets in between.
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        auto q = r.queues.find(me);
        if (q == r.queues.end()) return 0;
        count = q->second.posted.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        Message m{};
        TargetProc proc = nullptr;
        {
            std::lock_guard<std::mutex> guard(r.mutex);
            auto q = r.queues.find(me);
            if (q == r.queues.end() || q->second.posted.empty()) break;
            m = q->second.posted.pop();
            const TargetRecord* rec = findTarget(r, m.target);
            if (rec == nullptr || rec->destroying) continue; // its target went away after the post
            proc = rec->proc;
        }
        proc(m.target, m.message, m.wparam, m.lparam);
        ++delivered;
    }

    // Timers: the ones due now, each checked again just before its tick since an earlier tick may
    // have killed, reset or destroyed it.
    const std::uint64_t now = timerNow();
    std::vector<std::pair<TargetHandle, std::uintptr_t>> due;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        auto q = r.queues.find(me);
        if (q == r.queues.end()) return delivered;
        for (const Timer& t : q->second.timers)
            if (t.dueMs <= now) due.emplace_back(t.target, t.id);
    }
    for (const auto& [target, id] : due) {
        TargetProc proc = nullptr;
        {
            std::lock_guard<std::mutex> guard(r.mutex);
            auto q = r.queues.find(me);
            if (q == r.queues.end()) break;
            Timer* timer = nullptr;
            for (Timer& t : q->second.timers)
                if (t.target == target && t.id == id) timer = &t;
            if (timer == nullptr || timer->dueMs > now) continue;
            const TargetRecord* rec = findTarget(r, target);
            if (rec == nullptr || rec->destroying) continue;
            timer->dueMs += timer->periodMs;
            if (timer->dueMs <= now) timer->dueMs = now + timer->periodMs;
            proc = rec->proc;
        }
        proc(target, kMsgTimer, id, 0);
        ++delivered;
    }
    return delivered;
}

} // namespace mqd::platform
