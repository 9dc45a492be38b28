#include "Platform/AddressSpace.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

// Under AddressSanitizer the leak checker scans only the heap, stacks and globals; pointers kept in
// memory mapped here (the kernel context, the allocator's reserve) would leave what they point to
// looking unreachable. Such a range is registered with it as a root for as long as it is mapped.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MQD_ADDRESS_SPACE_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(MQD_ADDRESS_SPACE_LSAN)
#define MQD_ADDRESS_SPACE_LSAN 1
#endif
#ifdef MQD_ADDRESS_SPACE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace mqd::platform {

void* mapAddressSpace(std::size_t bytes) {
    // No swap is set aside for the range: only the pages written take memory.
    void* p =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MQD_ADDRESS_SPACE_LSAN
    __lsan_register_root_region(p, bytes);
#endif
    return p;
}

bool prefaultAddressSpace(void* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    return bytes == 0 || madvise(start, bytes, MADV_POPULATE_WRITE) == 0;
#else
    (void)start;
    (void)bytes;
    return false;
#endif
}

void releaseReadOnlyPages(const void* start, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto last = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
    if (first >= last) return;
    // Only the parts that lie in read-only mappings of a file: dropping the pages of writable or
    // anonymous memory would lose what they hold.
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long low = 0, high = 0, offset = 0, inode = 0;
        char perms[8] = {}, device[16] = {};
        if (std::sscanf(line, "%lx-%lx %7s %lx %15s %lu", &low, &high, perms, &offset, device, &inode) != 6)
            continue;
        if (high <= first || low >= last || inode == 0 || perms[1] == 'w') continue;
        const std::uintptr_t from = first > low ? first : low, to = last < high ? last : high;
        if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
    std::fclose(maps);
}

void unmapAddressSpace(void* start, std::size_t bytes) {
    if (start == nullptr) return;
#ifdef MQD_ADDRESS_SPACE_LSAN
    __lsan_unregister_root_region(start, bytes);
#endif
    munmap(start, bytes);
}

} // namespace mqd::platform
