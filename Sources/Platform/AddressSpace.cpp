#include "Platform/AddressSpace.h"

#include <link.h>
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

void releaseAddressSpacePages(void* start, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
    if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

namespace {

// One mapping of /proc/self/smaps while its fields are read.
struct SmapsEntry {
    std::uintptr_t low = 0, high = 0;
    bool fileReadOnly = false;
    // Its "Anonymous:" field in kB: -1 until read.
    long anonymousKb = -1;
};

void releaseIfNeverWritten(const SmapsEntry& m, std::uintptr_t first, std::uintptr_t last) {
    // A page of a file mapping that was ever written (relocated data made read-only after the
    // loader wrote it, for one) is a private copy: the file holds something else. Such a mapping
    // counts pages as "Anonymous"; only one with none has every page as the file has it.
    if (!m.fileReadOnly || m.anonymousKb != 0 || m.high <= first || m.low >= last) return;
    const std::uintptr_t from = first > m.low ? first : m.low, to = last < m.high ? last : m.high;
    if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

} // namespace

void releaseReadOnlyPages(const void* start, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto last = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
    if (first >= last) return;
    // Only the parts that lie in read-only mappings of a file that were never written: dropping
    // the pages of writable, anonymous or once-written memory would lose what they hold.
    FILE* maps = std::fopen("/proc/self/smaps", "r");
    if (maps == nullptr) return;
    char line[512];
    SmapsEntry entry;
    bool inEntry = false;
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long low = 0, high = 0, offset = 0, inode = 0, kb = 0;
        char perms[8] = {}, device[16] = {};
        if (std::sscanf(line, "%lx-%lx %7s %lx %15s %lu", &low, &high, perms, &offset, device, &inode) == 6) {
            if (inEntry) releaseIfNeverWritten(entry, first, last);
            entry = SmapsEntry{low, high, inode != 0 && perms[1] != 'w', -1};
            inEntry = true;
        } else if (inEntry && std::sscanf(line, "Anonymous: %lu kB", &kb) == 1) {
            entry.anonymousKb = long(kb);
        }
    }
    if (inEntry) releaseIfNeverWritten(entry, first, last);
    std::fclose(maps);
}

namespace {

// The loaded segments of one module, as dl_iterate_phdr describes them.
struct ModuleSegments {
    std::uintptr_t wanted = 0;
    bool found = false;
    std::uintptr_t base = 0;
    const ElfW(Phdr) * headers = nullptr;
    int count = 0;
};

int findModule(dl_phdr_info* info, std::size_t, void* data) {
    auto* m = static_cast<ModuleSegments*>(data);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        const std::uintptr_t start = info->dlpi_addr + h.p_vaddr;
        if (h.p_type == PT_LOAD && m->wanted >= start && m->wanted - start < h.p_memsz) {
            m->found = true;
            m->base = info->dlpi_addr;
            m->headers = info->dlpi_phdr;
            m->count = info->dlpi_phnum;
            return 1;
        }
    }
    return 0;
}

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Populates the pages [low, high) (page-aligned) but those wholly inside a skipped range; a write
// the system refuses (a page that is not writable after all) is tried as a read.
void populatePages(std::uintptr_t low, std::uintptr_t high, bool write, const AddressRange* skip,
                   std::size_t skipCount, std::uintptr_t page, ModulePopulation& done) {
    std::uintptr_t at = low;
    while (at < high) {
        // The skipped range that holds `at`, or the start of the next one.
        std::uintptr_t next = high;
        for (std::size_t i = 0; i < skipCount; i++) {
            const auto s = reinterpret_cast<std::uintptr_t>(skip[i].start);
            const std::uintptr_t from = (s + page - 1) / page * page, to = (s + skip[i].bytes) / page * page;
            if (from >= to) continue;
            if (from <= at && at < to) {
                at = to;
                next = 0;
                break;
            }
            if (from > at && from < next) next = from;
        }
        if (next == 0) continue;
        void* start = reinterpret_cast<void*>(at);
        const std::size_t bytes = next - at;
        if (write && madvise(start, bytes, MADV_POPULATE_WRITE) == 0)
            done.writtenBytes += bytes;
        else if (madvise(start, bytes, MADV_POPULATE_READ) == 0)
            done.readBytes += bytes;
        else
            done.refused++;
        at = next;
    }
}

} // namespace

ModulePopulation populateModule(const void* inModule, const AddressRange* skip, std::size_t skipCount) {
    ModulePopulation done;
    ModuleSegments m;
    m.wanted = reinterpret_cast<std::uintptr_t>(inModule);
    dl_iterate_phdr(findModule, &m);
    if (!m.found) return done;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // The part of the writable data that the loader made read-only after relocating it.
    std::uintptr_t relroLow = 0, relroHigh = 0;
    for (int i = 0; i < m.count; i++)
        if (m.headers[i].p_type == PT_GNU_RELRO) {
            relroLow = (m.base + m.headers[i].p_vaddr) / page * page;
            relroHigh = (m.base + m.headers[i].p_vaddr + m.headers[i].p_memsz) / page * page;
        }
    for (int i = 0; i < m.count; i++) {
        const ElfW(Phdr)& h = m.headers[i];
        if (h.p_type != PT_LOAD || h.p_memsz == 0) continue;
        const std::uintptr_t low = (m.base + h.p_vaddr) / page * page;
        const std::uintptr_t high = (m.base + h.p_vaddr + h.p_memsz + page - 1) / page * page;
        if (!(h.p_flags & PF_W)) {
            populatePages(low, high, false, skip, skipCount, page, done);
            continue;
        }
        // Writable: the read-only part as read, the rest as written.
        const std::uintptr_t roLow = relroLow > low ? relroLow : low,
                             roHigh = relroHigh < high ? relroHigh : high;
        if (roLow < roHigh) {
            populatePages(low, roLow, true, skip, skipCount, page, done);
            populatePages(roLow, roHigh, false, skip, skipCount, page, done);
            populatePages(roHigh, high, true, skip, skipCount, page, done);
        } else {
            populatePages(low, high, true, skip, skipCount, page, done);
        }
    }
    return done;
}

void unmapAddressSpace(void* start, std::size_t bytes) {
    if (start == nullptr) return;
#ifdef MQD_ADDRESS_SPACE_LSAN
    __lsan_unregister_root_region(start, bytes);
#endif
    munmap(start, bytes);
}

} // namespace mqd::platform
