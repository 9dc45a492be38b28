// Counts heap allocations (and mutex calls) made on chosen threads. The host switches counting on around each
// processing call on its audio thread; allocations on every other thread are not counted.
//
// Under AddressSanitizer or ThreadSanitizer the sanitizer owns the heap, so the count comes from
// its allocation hooks; otherwise this program provides malloc and its relatives itself (the C
// library takes a program's own malloc in place of its own), forwarding to the C library's own
// functions (tools/common/HeapEntries.h). Either way operator new is covered, as it allocates
// through malloc.
#pragma once

#include <cstdint>

namespace vsthost {

// Installs the hooks where a sanitizer needs it; call once at start-up.
void installAllocCounter();

// Switches counting on or off for the calling thread.
void countAllocationsOnThisThread(bool on);

// Allocations (malloc, calloc, realloc, aligned forms, operator new) and frees counted so far.
uint64_t countedAllocations();
uint64_t countedFrees();
// Mutex lock and try-lock calls counted so far; -1 in sanitizer builds, whose runtime provides
// those entries itself.
int64_t countedLockCalls();

} // namespace vsthost
