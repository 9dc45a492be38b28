// CLibraryPages: the pages of the library's own code and data put into the process's page tables
// ahead of the threads that process audio, so that the first processing call that runs a piece of
// code or reads a table takes no page fault for it.
#pragma once

#include <cstddef>

namespace mqd {

class CLibraryPages {
public:
    // Once per process: every page of the loaded library that holds this code (its code, its
    // read-only and relocated read-only data, its writable and zero-initialised data) goes into
    // the page tables (platform::populateModule), but the payloads of the registered resources,
    // which are read once and handed back to the system (CResourceTable::releasePages); and the
    // C library's math functions that the library calls run once. Later calls return at once; so
    // does a call on a thread that processes audio, which leaves the work to the next call on
    // another thread. System calls: off the audio thread only.
    static void populateOnce();
    // Zero-initialised data that populateOnce leaves alone: a store whose entries get their pages
    // only as they come into use (off the audio thread), so that those nobody uses take no memory.
    // A few ranges at most, from static initialisers (before the first populateOnce).
    static void leaveOut(const void* start, std::size_t bytes);
};

} // namespace mqd
