// Every call to the C heap of a program that counts them reaches two functions of that program,
// heapentries::allocated and heapentries::released (operator new and delete come through malloc
// and free too). Under AddressSanitizer or ThreadSanitizer, which own the heap, they are called
// from the sanitizer's allocation hooks, once installHooks() has run. Otherwise this header
// provides the C library's allocator entries itself (malloc, calloc, realloc, free, memalign and
// the aligned forms built on memalign: aligned_alloc, posix_memalign, valloc, pvalloc), each
// forwarding to the C library's own implementation, so that memory from either side can be freed
// by the other; they are visible to every library loaded later, whatever the build's default
// visibility (a program that loads libraries also lists them for its dynamic symbol table).
//
// Include it in one source file of a program (a second one would define the entries twice), and
// define the two functions there. They run inside the allocator: they must not allocate.
#pragma once

#include <cerrno>
#include <cstddef>

#include <unistd.h>

#include "Core/Sanitizers.h"

namespace heapentries {

// A block was handed out: `p`, or null where the call failed. `entry` names the entry point
// ("malloc", "calloc", ...; "heap" through the sanitizer's hooks, which do not tell).
void allocated(const char* entry, const volatile void* p);
// A block goes back to the heap (`p` null for a free of nothing).
void released(const volatile void* p);

} // namespace heapentries

#if MQD_ASAN || MQD_TSAN

// Part of the sanitizers' public allocator interface: the hooks run on the allocating thread.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

namespace heapentries {

inline void sanitizerMallocHook(const volatile void* p, size_t) {
    allocated("heap", p);
}
inline void sanitizerFreeHook(const volatile void* p) {
    released(p);
}

// Installs the hooks, once whatever the number of calls (each installation would count again).
inline void installHooks() {
    static bool installed = false;
    if (!installed)
        installed = __sanitizer_install_malloc_and_free_hooks(sanitizerMallocHook, sanitizerFreeHook) != 0;
}

} // namespace heapentries

#else

namespace heapentries {

// The entries below count without installing anything.
inline void installHooks() {}

} // namespace heapentries

#define MQD_HEAP_ENTRY extern "C" __attribute__((visibility("default")))

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

MQD_HEAP_ENTRY void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    heapentries::allocated("malloc", p);
    return p;
}

MQD_HEAP_ENTRY void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    heapentries::allocated("calloc", p);
    return p;
}

MQD_HEAP_ENTRY void* realloc(void* old, size_t size) {
    void* p = __libc_realloc(old, size);
    heapentries::allocated("realloc", p);
    return p;
}

MQD_HEAP_ENTRY void free(void* p) {
    heapentries::released(p);
    __libc_free(p);
}

MQD_HEAP_ENTRY void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    heapentries::allocated("memalign", p);
    return p;
}

MQD_HEAP_ENTRY void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}

MQD_HEAP_ENTRY int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

MQD_HEAP_ENTRY void* valloc(size_t size) {
    return memalign(size_t(sysconf(_SC_PAGESIZE)), size);
}

MQD_HEAP_ENTRY void* pvalloc(size_t size) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return memalign(page, (size + page - 1) & ~(page - 1));
}

#undef MQD_HEAP_ENTRY

#endif
