// Linked into the sanitized test programs and build tools (see mqd_prefault_programs in
// cmake/Sanitizers.cmake). At exit LeakSanitizer reads every writable page of the program (its data and
// bss, the sanitizer runtime's own tables of over ten megabytes among them) looking for pointers
// to the heap. Most of those pages were never touched, so each read faulted on its own: some three
// thousand page faults a process, the larger part of what starting and ending a test process cost
// (a test run starts over a thousand). One madvise at start maps them all in a single call (the
// untouched bss to the shared zero page, the data from the page cache); nothing is allocated or
// written, and the leak check sees the same memory as before.
#include <link.h>
#include <sys/mman.h>

#include <cstdint>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22 // Linux 5.14; older kernels refuse it, which costs nothing
#endif

namespace {

int populateWritableSegments(dl_phdr_info* info, size_t, void*) {
    // The first module is the program itself.
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0 || segment.p_memsz == 0) continue;
        const std::uintptr_t page = 4096;
        const std::uintptr_t begin = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
        const std::uintptr_t end =
            (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
    }
    return 1;
}

[[gnu::constructor(101)]] void populateWritableData() {
    dl_iterate_phdr(populateWritableSegments, nullptr);
}

} // namespace
