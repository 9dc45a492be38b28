// AddressSpace: ranges of the process's address space, readable, writable and zero, that take
// memory only as their pages are first written. Mapping and unmapping are system calls: never on
// a thread that processes audio.
#pragma once

#include <cstddef>

namespace mqd::platform {

// A range of `bytes` (a multiple of the page size is best), page-aligned; null when the system
// refuses it.
void* mapAddressSpace(std::size_t bytes);
// Gives the pages of a part of such a range their memory now, without changing what they hold
// (so other threads may be using them meanwhile); false where the system cannot.
bool prefaultAddressSpace(void* start, std::size_t bytes);
// Gives the memory of the whole pages of a part of such a range back to the system; they read as
// zero when next used. Only for pages that nothing uses any more.
void releaseAddressSpacePages(void* start, std::size_t bytes);
// Hands the resident pages that lie wholly inside a range back to the system where they belong to
// a read-only mapping of a file that was never written (the library's own constant data), which
// the system reads again from the file when they are next read. Pages of any other memory are left
// alone, among them relocated constant data (written by the loader, then made read-only): the
// whole mapping is skipped once any page of it was written.
void releaseReadOnlyPages(const void* start, std::size_t bytes);
// A range of addresses.
struct AddressRange {
    const void* start;
    std::size_t bytes;
};
// What populateModule did: bytes of pages read into the page tables, bytes written, and the calls
// the system refused (an older kernel has no MADV_POPULATE_READ or MADV_POPULATE_WRITE).
struct ModulePopulation {
    std::size_t readBytes = 0, writtenBytes = 0;
    int refused = 0;
};
// Puts every page of the loaded module (shared library or program) that holds the address
// `inModule` into the process's page tables now, so that the first use of its code and data on
// some thread later takes no page fault: its code and read-only data (relocated read-only data
// included) are read (MADV_POPULATE_READ, Linux 5.14 and later), its writable data and
// zero-initialised data are written (MADV_POPULATE_WRITE: each page becomes the process's own
// copy, what it holds unchanged, so other threads may be using it meanwhile). Only the module's
// own loaded segments are touched, and in those no page that lies wholly inside one of the `skip`
// ranges. System calls: never on a thread that processes audio.
ModulePopulation populateModule(const void* inModule, const AddressRange* skip, std::size_t skipCount);
// Gives a range from mapAddressSpace back whole; under AddressSanitizer its memory is made
// addressable again first, whatever parts of it were poisoned.
void unmapAddressSpace(void* start, std::size_t bytes);

} // namespace mqd::platform
