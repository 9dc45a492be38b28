#include "Platform/AddressSpace.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace mqd::platform {

void* mapAddressSpace(std::size_t bytes) {
    // No swap is set aside for the range: only the pages written take memory.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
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
    const auto from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
    if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void unmapAddressSpace(void* start, std::size_t bytes) {
    if (start != nullptr) munmap(start, bytes);
}

} // namespace mqd::platform
