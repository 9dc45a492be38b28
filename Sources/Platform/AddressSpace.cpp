#include "Platform/AddressSpace.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Under AddressSanitizer the leak checker scans only the heap, stacks and globals; pointers kept in
// memory mapped here (the kernel context, the allocator's reserve) would leave what they point to
// looking unreachable. Such a range is registered with it as a root for as long as it is mapped.
// And what a range's users marked unaddressable (the allocator's free blocks) stays so in the
// sanitizer's shadow after the range is unmapped: the next mapping at those addresses (a copy of
// the library loaded again) would find its fresh memory poisoned. A range is made addressable
// again before it is unmapped.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MQD_ADDRESS_SPACE_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(MQD_ADDRESS_SPACE_LSAN)
#define MQD_ADDRESS_SPACE_LSAN 1
#endif
#ifdef MQD_ADDRESS_SPACE_LSAN
#include <sanitizer/asan_interface.h>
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

// Reads one line of /proc/self/maps: "low-high perms offset device inode [path]". Returns false
// for a line of another form.
bool parseMapsLine(const char* line, std::uintptr_t& low, std::uintptr_t& high, bool& fileReadOnly) {
    char* end = nullptr;
    low = std::strtoull(line, &end, 16);
    if (end == line || *end != '-') return false;
    const char* at = end + 1;
    high = std::strtoull(at, &end, 16);
    if (end == at || *end != ' ') return false;
    const char* perms = end + 1;
    if (std::strlen(perms) < 5 || perms[4] != ' ') return false;
    const bool writable = perms[1] == 'w';
    // The offset, then the device (up to the next space), then the inode.
    at = perms + 5;
    std::strtoull(at, &end, 16);
    if (end == at || *end != ' ') return false;
    at = end + 1;
    while (*at != '\0' && *at != ' ')
        at++;
    if (*at != ' ') return false;
    const unsigned long long inode = std::strtoull(at + 1, &end, 10);
    if (end == at + 1) return false;
    fileReadOnly = inode != 0 && !writable;
    return true;
}

// Drops the pages of [from, to) (page-aligned, inside one read-only mapping of a file) that hold
// what the file holds: a page the process ever wrote is a private copy (an anonymous page, in the
// page tables or swapped out) and stays. Reads the pages' entries in /proc/self/pagemap: bit 63
// present, bit 62 swapped, bit 61 a page of a file (or shared).
void releaseFilePages(int pagemap, std::uintptr_t from, std::uintptr_t to, std::uintptr_t page) {
    constexpr std::size_t kBatch = 512;
    std::uint64_t entries[kBatch];
    std::uintptr_t runStart = from;
    bool inRun = false;
    std::uintptr_t at = from;
    while (at < to) {
        const std::size_t n = std::min<std::size_t>(kBatch, (to - at) / page);
        const auto want = ssize_t(n * sizeof(std::uint64_t));
        if (pread(pagemap, entries, std::size_t(want), off_t(at / page * sizeof(std::uint64_t))) != want) {
            // Entries that cannot be read: nothing from here on is dropped.
            to = at;
            break;
        }
        for (std::size_t i = 0; i < n; i++, at += page) {
            const std::uint64_t e = entries[i];
            const bool ownCopy = ((e >> 62) & 1) != 0 || (((e >> 63) & 1) != 0 && ((e >> 61) & 1) == 0);
            if (!ownCopy && !inRun) {
                runStart = at;
                inRun = true;
            } else if (ownCopy && inRun) {
                madvise(reinterpret_cast<void*>(runStart), at - runStart, MADV_DONTNEED);
                inRun = false;
            }
        }
    }
    if (inRun && runStart < to) madvise(reinterpret_cast<void*>(runStart), to - runStart, MADV_DONTNEED);
}

} // namespace

void releaseReadOnlyPages(const void* start, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto last = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
    if (first >= last) return;
    // Only the parts that lie in read-only mappings of a file, and of those only the pages never
    // written: dropping the pages of writable, anonymous or once-written memory would lose what
    // they hold. Only the list of mappings and the page entries of the range are read, where
    // /proc/self/smaps would walk the page tables of every mapping of the process.
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) return;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        close(pagemap);
        return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        std::uintptr_t low = 0, high = 0;
        bool fileReadOnly = false;
        if (!parseMapsLine(line, low, high, fileReadOnly) || !fileReadOnly || high <= first || low >= last)
            continue;
        releaseFilePages(pagemap, first > low ? first : low, last < high ? last : high, page);
    }
    std::fclose(maps);
    close(pagemap);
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
    __asan_unpoison_memory_region(start, bytes);
#endif
    munmap(start, bytes);
}

} // namespace mqd::platform
