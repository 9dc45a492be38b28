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
// Hands the resident pages that lie wholly inside a range back to the system where they belong to
// a read-only mapping of a file that was never written (the library's own constant data), which
// the system reads again from the file when they are next read. Pages of any other memory are left
// alone, among them relocated constant data (written by the loader, then made read-only): the
// whole mapping is skipped once any page of it was written.
void releaseReadOnlyPages(const void* start, std::size_t bytes);
// Gives a range from mapAddressSpace back whole.
void unmapAddressSpace(void* start, std::size_t bytes);

} // namespace mqd::platform
