#include "AllocCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include "Core/Sanitizers.h"

#if MQD_ASAN || MQD_TSAN
#define VSTHOST_SANITIZER_HEAP 1
// Part of the sanitizers' public allocator interface: the hooks run on the allocating thread.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace {

std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gFrees{0};
// Initial-exec TLS of the executable: reading it never allocates, so it is safe inside malloc.
thread_local bool tCounting = false;

inline void noteAllocation(const volatile void* p) {
    if (tCounting && p) gAllocations.fetch_add(1, std::memory_order_relaxed);
}

inline void noteFree(const volatile void* p) {
    if (tCounting && p) gFrees.fetch_add(1, std::memory_order_relaxed);
}

#ifndef VSTHOST_SANITIZER_HEAP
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

#ifdef VSTHOST_SANITIZER_HEAP
void sanitizerMallocHook(const volatile void* p, size_t) {
    noteAllocation(p);
}
void sanitizerFreeHook(const volatile void* p) {
    noteFree(p);
}
#endif

} // namespace

#ifndef VSTHOST_SANITIZER_HEAP
// Replacement of the C library's allocator entry points: each forwards to the library's own
// implementation, so memory from either side can be freed by the other. They must be visible to
// every library loaded later, whatever the build's default visibility.
#define VSTHOST_ALLOC_ENTRY __attribute__((visibility("default")))
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

VSTHOST_ALLOC_ENTRY void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    noteAllocation(p);
    return p;
}

VSTHOST_ALLOC_ENTRY void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    noteAllocation(p);
    return p;
}

VSTHOST_ALLOC_ENTRY void* realloc(void* old, size_t size) {
    void* p = __libc_realloc(old, size);
    noteAllocation(p);
    return p;
}

VSTHOST_ALLOC_ENTRY void free(void* p) {
    noteFree(p);
    __libc_free(p);
}

VSTHOST_ALLOC_ENTRY void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    noteAllocation(p);
    return p;
}

VSTHOST_ALLOC_ENTRY void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}

VSTHOST_ALLOC_ENTRY int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

VSTHOST_ALLOC_ENTRY void* valloc(size_t size) {
    return memalign(size_t(sysconf(_SC_PAGESIZE)), size);
}

VSTHOST_ALLOC_ENTRY void* pvalloc(size_t size) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    return memalign(page, (size + page - 1) & ~(page - 1));
}

// The mutex entries, counted on the counting thread (a lock taken or tried there is one call).
VSTHOST_ALLOC_ENTRY int pthread_mutex_lock(pthread_mutex_t* m) {
    if (tCounting) gLockCalls.fetch_add(1, std::memory_order_relaxed);
    return realMutexFn(gRealLock, "pthread_mutex_lock")(m);
}

VSTHOST_ALLOC_ENTRY int pthread_mutex_trylock(pthread_mutex_t* m) {
    if (tCounting) gLockCalls.fetch_add(1, std::memory_order_relaxed);
    return realMutexFn(gRealTryLock, "pthread_mutex_trylock")(m);
}
}
#endif

namespace vsthost {

void installAllocCounter() {
#ifdef VSTHOST_SANITIZER_HEAP
    __sanitizer_install_malloc_and_free_hooks(sanitizerMallocHook, sanitizerFreeHook);
#endif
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
#ifdef VSTHOST_SANITIZER_HEAP
    return -1; // the sanitizer owns the mutex entries
#else
    return int64_t(gLockCalls.load());
#endif
}

} // namespace vsthost
