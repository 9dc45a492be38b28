#include "AllocCounter.h"

#include <atomic>
#include <cstddef>

#include <dlfcn.h>
#include <pthread.h>

#include "tools/common/HeapEntries.h"

namespace {

std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gFrees{0};
// Initial-exec TLS of the executable: reading it never allocates, so it is safe inside malloc.
thread_local bool tCounting = false;

#if !MQD_ASAN && !MQD_TSAN
std::atomic<uint64_t> gLockCalls{0};
using MutexFn = int (*)(pthread_mutex_t*);
std::atomic<MutexFn> gRealLock{nullptr}, gRealTryLock{nullptr};

// The C library's own entry, found at the first call (the dynamic linker's lookup takes locks of
// its own, never these entries).
MutexFn realMutexFn(std::atomic<MutexFn>& slot, const char* name) {
    MutexFn f = slot.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}
#endif

} // namespace

void heapentries::allocated(const char*, const volatile void* p) {
    if (tCounting && p) gAllocations.fetch_add(1, std::memory_order_relaxed);
}

void heapentries::released(const volatile void* p) {
    if (tCounting && p) gFrees.fetch_add(1, std::memory_order_relaxed);
}

#if !MQD_ASAN && !MQD_TSAN
// The mutex entries, counted on the counting thread (a lock taken or tried there is one call).
// Like the heap's entries (tools/common/HeapEntries.h) they must be visible to every library
// loaded later.
extern "C" {

__attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* m) {
    if (tCounting) gLockCalls.fetch_add(1, std::memory_order_relaxed);
    return realMutexFn(gRealLock, "pthread_mutex_lock")(m);
}

__attribute__((visibility("default"))) int pthread_mutex_trylock(pthread_mutex_t* m) {
    if (tCounting) gLockCalls.fetch_add(1, std::memory_order_relaxed);
    return realMutexFn(gRealTryLock, "pthread_mutex_trylock")(m);
}
}
#endif

namespace vsthost {

void installAllocCounter() {
    heapentries::installHooks();
}

void countAllocationsOnThisThread(bool on) {
    tCounting = on;
}

uint64_t countedAllocations() {
    return gAllocations.load();
}

uint64_t countedFrees() {
    return gFrees.load();
}

int64_t countedLockCalls() {
#if MQD_ASAN || MQD_TSAN
    return -1; // the sanitizer owns the mutex entries
#else
    return int64_t(gLockCalls.load());
#endif
}

} // namespace vsthost
