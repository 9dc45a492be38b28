// Small-block allocator: size-class pools on lock-free lists, large blocks on the C heap.
#include "Core/CBlockAllocator.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "Core/CPermanent.h"
#include "Core/Sanitizers.h"
#include "Platform/AddressSpace.h"

#if MQD_TSAN
// ThreadSanitizer's run-time annotations: reads of the calling thread between the two calls are
// not checked for races.
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

// Builds with assertions check every release: a block released twice or a pointer that this
// allocator never handed out stops the process with a message instead of corrupting a free list.
#if defined(NDEBUG)
#define MQD_BLOCK_CHECKS 0
#else
#define MQD_BLOCK_CHECKS 1
#endif

namespace mqd {

namespace {

// Head of a free list: the first free block and a counter that changes with every successful
// pop and push, so that a pop which read a stale "next" link cannot succeed (ABA protection). The
// two halves are exchanged together as one 16-byte word; each half may also be read on its own.
union alignas(16) FreeHead {
    unsigned __int128 word;
    struct {
        void* block;
        uint64_t stamp;
    } parts;
};

// One size class. Everything is zero at load time, so the pools are usable before any static
// constructor has run; stride, tag and maximum follow from the class index.
struct CBlockPool {
    FreeHead head;
    // The refill lock. A thread that finds it taken does not sleep: it keeps trying the list
    // (pausing between tries) until the refilling thread has pushed blocks or let go of the lock.
    std::atomic<bool> refilling;
    int32_t nextCount; // blocks in the next chunk; 0 stands for the initial 1
    void* chunks;      // most recent chunk; each chunk's first 8 bytes link the older one
#if MQD_BLOCK_CHECKS
    // Address range covered by the class's chunks (both 0 before the first chunk), so that a
    // release outside every chunk of the class is recognised as a foreign pointer.
    std::atomic<uintptr_t> lowest;
    std::atomic<uintptr_t> highest;
#endif
};

CBlockPool g_pools[CBlockAllocator::kClassCount];

// Pooling is off in AddressSanitizer builds so that every block is its own C-heap area whose
// overruns the sanitizer reports; tests switch it on to exercise the pools. Blocks of either kind
// can always be freed, because free() decides by the tag byte alone.
std::atomic<bool> g_pooling{!MQD_ASAN};
std::atomic<bool> g_released{false};

// Class k's blocks lie 16 * (k + 2) bytes apart, and each holds all of them but the two in front
// of the next block (its tag and the release check's mark): 30, 46, 62 ... 4094 bytes.
inline int32_t strideOf(int k) {
    return 16 * (k + 2);
}
inline int32_t usableOf(int k) {
    return strideOf(k) - 2;
}
// A chunk holds at most 128 blocks and at most 16 KB (4 blocks of the largest class). Every page
// of a chunk has its memory from the start (refill writes them all), and a class's last chunk can
// be all but unused: with chunks doubling up to 128 blocks, a class whose use is a power of two of
// blocks (64 instances of a plug-in, 4 records each: 256, one past 1 + 2 ... + 128) made a chunk of
// 128 for its last block, some 200 KB for a class of 1.6 KB. With the byte limit a class leaves
// at most 16 KB unused, and a refill writes at most four pages and a bit.
constexpr int32_t kChunkBytes = 16 << 10;
inline int32_t maxBlocksOf(int k) {
    const int32_t n = kChunkBytes / strideOf(k);
    return n > 128 ? 128 : n;
}

inline uint8_t* firstBlockOf(void* area) {
    uintptr_t a = reinterpret_cast<uintptr_t>(area);
    return static_cast<uint8_t*>(area) + 25 - ((a + 9) % 16);
}

// --- Release checks ------------------------------------------------------------------------------
// A pooled block ends just before the byte in front of the next block's tag, and the first block
// of a chunk has at least one unused byte between the chunk link and its tag; so the byte just in
// front of every pooled block's tag (block - 2) belongs to no block. With the checks compiled in,
// it holds a mark derived from the block's address while the block is handed out, and the
// complement of that mark while it is free. A stray pointer carries the right mark only by chance
// (1 in 256), and only when it also lies within the chunks of the class that its tag names.

inline uint8_t liveMark(const uint8_t* block) {
    uint64_t a = uint64_t(reinterpret_cast<uintptr_t>(block)) >> 4;
    a ^= a >> 32;
    a ^= a >> 16;
    a ^= a >> 8;
    return uint8_t(0xA5 ^ a);
}
inline uint8_t freeMark(const uint8_t* block) {
    return uint8_t(~liveMark(block));
}

#if MQD_BLOCK_CHECKS
[[noreturn]] void misuse(const char* what, const void* block) {
    char text[160];
    std::snprintf(text, sizeof text, "CBlockAllocator: %s (block %p)", what, block);
    fatalError(text);
}

inline void markLive(uint8_t* block) {
    __atomic_store_n(block - 2, liveMark(block), __ATOMIC_RELAXED);
}
inline void markFree(uint8_t* block) {
    __atomic_store_n(block - 2, freeMark(block), __ATOMIC_RELAXED);
}
#else
inline void markLive(uint8_t*) {}
inline void markFree(uint8_t*) {}
#endif

// A freed pooled block is unaddressable to AddressSanitizer except for its list link, which other
// threads may read while they race to pop it.
inline void poisonFree(uint8_t* block, int k) {
    ASAN_POISON_MEMORY_REGION(block + 8, size_t(usableOf(k) - 8));
    (void)block;
    (void)k;
}
// A block just popped from the list of class k, made usable and marked as handed out.
inline void* handOut(void* popped, int k) {
    uint8_t* block = static_cast<uint8_t*>(popped);
    ASAN_UNPOISON_MEMORY_REGION(block, size_t(usableOf(k)));
    (void)k;
    markLive(block);
    return block;
}

#if defined(__x86_64__)
// Reads the link of a block at the head of a free list. Another thread may have popped the block
// meanwhile and be writing into it: the value read is then stale, and the compare-exchange that
// follows fails on the changed stamp and discards it. The memory stays mapped (chunks live until
// exit), so the read itself is harmless; it is an atomic load so that it never tears. A thread
// checker would flag it against the new owner's plain writes, so its checking is suspended for
// this one load: the lists' real ordering comes from the compare-exchange, which stays checked.
inline void* readLink(void* block) {
#if MQD_TSAN
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
    void* next = __atomic_load_n(static_cast<void**>(block), __ATOMIC_RELAXED);
#if MQD_TSAN
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
    return next;
}

inline unsigned __int128 headWord(void* block, uint64_t stamp) {
    using Word = unsigned __int128;
    return Word(reinterpret_cast<uintptr_t>(block)) | Word(stamp) << 64;
}

// One 16-byte compare-and-exchange (lock cmpxchg16b, a full barrier). Done through the compiler's
// atomic builtin rather than hand-written assembly, so that thread checkers see the exchange and
// the ordering it gives. On failure `expected` receives the head as found.
__attribute__((target("cx16"))) inline bool compareExchange(FreeHead& head, FreeHead& expected,
                                                            unsigned __int128 desired) {
#if defined(__clang__) && !MQD_TSAN && !defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
    // Clang expands the builtin inline only with -mcx16 for the whole file; without it, the
    // instruction is written out (no thread checker runs in this configuration).
    bool ok;
    __asm__ __volatile__("lock cmpxchg16b %1"
                         : "=@ccz"(ok), "+m"(head.word), "+a"(expected.parts.block),
                           "+d"(expected.parts.stamp)
                         : "b"(uint64_t(desired)), "c"(uint64_t(desired >> 64))
                         : "memory");
    return ok;
#else
    const unsigned __int128 found = __sync_val_compare_and_swap(&head.word, expected.word, desired);
    if (found == expected.word) return true;
    expected.word = found;
    return false;
#endif
}

inline FreeHead loadHead(const FreeHead& head) {
    // The two halves may be read at different moments; the compare-exchange that follows
    // detects that, because it compares both against the current head.
    FreeHead h;
    h.parts.stamp = __atomic_load_n(&head.parts.stamp, __ATOMIC_ACQUIRE);
    h.parts.block = __atomic_load_n(&head.parts.block, __ATOMIC_ACQUIRE);
    return h;
}

__attribute__((target("cx16"))) void* popBlockWide(FreeHead& head) {
    FreeHead old = loadHead(head);
    for (;;) {
        if (old.parts.block == nullptr) return nullptr;
        // The block may be taken by another thread right now; its link is then stale, but the
        // memory stays mapped (chunks live until exit) and the stamp makes the exchange fail.
        void* next = readLink(old.parts.block);
        if (compareExchange(head, old, headWord(next, old.parts.stamp + 1))) return old.parts.block;
    }
}

__attribute__((target("cx16"))) void pushChainWide(FreeHead& head, void* first, void* last) {
    FreeHead old = loadHead(head);
    for (;;) {
        // Published by the exchange below, which orders this store (and everything the releasing
        // thread wrote to the blocks before) ahead of any pop that takes them.
        __atomic_store_n(static_cast<void**>(last), old.parts.block, __ATOMIC_RELAXED);
        if (compareExchange(head, old, headWord(first, old.parts.stamp + 1))) return;
    }
}

void pushBlockWide(FreeHead& head, void* block) {
    pushChainWide(head, block, block);
}
#endif

// A pause between the tries of a spin: lets the other hardware thread of the core run and keeps
// the waiting core from flooding the lock's cache line.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Processors without the 16-byte exchange (other architectures, and the first x86-64 processors,
// which lack CMPXCHG16B): the list is guarded by a small spin lock kept in the stamp word. A
// waiter reads the word until it looks free (pausing between reads) before it tries again.
inline void lockList(FreeHead& head) {
    while (__atomic_exchange_n(&head.parts.stamp, 1, __ATOMIC_ACQUIRE) != 0) {
        while (__atomic_load_n(&head.parts.stamp, __ATOMIC_RELAXED) != 0)
            spinPause();
    }
}
inline void unlockList(FreeHead& head) {
    __atomic_store_n(&head.parts.stamp, 0, __ATOMIC_RELEASE);
}

void* popBlockLocked(FreeHead& head) {
    lockList(head);
    void* b = head.parts.block;
    if (b != nullptr) head.parts.block = *static_cast<void**>(b);
    unlockList(head);
    return b;
}

void pushChainLocked(FreeHead& head, void* first, void* last) {
    lockList(head);
    *static_cast<void**>(last) = head.parts.block;
    head.parts.block = first;
    unlockList(head);
}

void pushBlockLocked(FreeHead& head, void* block) {
    pushChainLocked(head, block, block);
}

// The form of the free lists, CBlockAllocator::ListForm. Chosen at the first list operation from
// the processor (the wide exchange where it has CMPXCHG16B, cpuid leaf 1, ECX bit 13) and kept;
// tests switch it (setListForm) to run the allocator with either form. The two forms use the
// stamp word differently, so the form changes only while no list is in use.
std::atomic<int> g_listForm{-1};

#if defined(__x86_64__)
bool hasWideExchange() {
    static const bool wide = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 13)) != 0;
    }();
    return wide;
}
#else
bool hasWideExchange() {
    return false;
}
#endif

inline bool wideLists() {
    int form = g_listForm.load(std::memory_order_relaxed);
    if (form < 0) {
        int unset = -1;
        const int chosen = hasWideExchange() ? CBlockAllocator::kWideExchange : CBlockAllocator::kSpinLocked;
        form = g_listForm.compare_exchange_strong(unset, chosen, std::memory_order_relaxed) ? chosen : unset;
    }
    return form == CBlockAllocator::kWideExchange;
}

#if defined(__x86_64__)
void* popBlock(FreeHead& head) {
    return wideLists() ? popBlockWide(head) : popBlockLocked(head);
}
void pushBlock(FreeHead& head, void* block) {
    if (wideLists())
        pushBlockWide(head, block);
    else
        pushBlockLocked(head, block);
}
// Blocks already linked from `first` to `last` go on the list in one step.
void pushChain(FreeHead& head, void* first, void* last) {
    if (wideLists())
        pushChainWide(head, first, last);
    else
        pushChainLocked(head, first, last);
}
#else
void* popBlock(FreeHead& head) {
    return popBlockLocked(head);
}
void pushBlock(FreeHead& head, void* block) {
    pushBlockLocked(head, block);
}
void pushChain(FreeHead& head, void* first, void* last) {
    pushChainLocked(head, first, last);
}
#endif

// --- The audio threads' reserve -------------------------------------------------------------------
// A thread marked real-time (one that processes audio) never calls the C heap: the chunks its
// pooled requests need and its large blocks are cut from regions of address space mapped ahead,
// off the audio thread, which take memory only as their pages are first written. A large block
// cut from a region goes back to a free list of its size class when it is released (by any
// thread) and is handed out again to real-time requests only; chunks stay, as all chunks do. The
// regions are unmapped with the pools.

constexpr int kMaxRegions = 64;
constexpr size_t kRegionBytes = size_t(64) << 20;

struct Region {
    uint8_t* start;
    size_t size;
    std::atomic<size_t> used;  // bytes cut so far
    std::atomic<size_t> ready; // bytes from the start whose pages were given memory ahead
};
Region g_regions[kMaxRegions];
// Regions published so far; a region's descriptor stays when it is unmapped, so that late
// releases of its blocks are still recognised.
std::atomic<int> g_regionCount{0};
std::atomic<bool> g_regionsReleased{false};
std::atomic<bool> g_growing{false};
std::atomic<uint64_t> g_shortfalls{0};
thread_local bool t_realtime = false;

// Large blocks of the reserve: classes of quarter steps between powers of two from 4 KB (4, 5, 6,
// 7, 8, 10, 12, 14, 16, 20 ... KB of payload), each class with its free list of areas. An area holds
// its class's payload and the block's header in front of it: areas are cut from the regions on
// 16-byte boundaries, where the header takes the first 16 bytes (firstBlockOf). So a block of a
// power of two bytes (the kernel buffers of 512 samples at each oversampling factor: 4, 8, 16, 32
// KB) takes its own size and 16 bytes from the reserve, not the next quarter step's.
constexpr int kLargeClassCount = 4 * 20;
constexpr size_t kLargeAreaHeader = 16;
FreeHead g_largeLists[kLargeClassCount];

inline size_t largeClassPayload(int c) {
    const size_t base = size_t(4096) << (c / 4);
    return base + base / 4 * size_t(c % 4);
}
inline size_t largeClassBytes(int c) {
    return largeClassPayload(c) + kLargeAreaHeader;
}
// The smallest class whose payload holds `n` bytes, or -1 beyond the largest.
inline int largeClassOf(uint64_t n) {
    for (int c = 0; c < kLargeClassCount; c++)
        if (largeClassPayload(c) >= n) return c;
    return -1;
}

// --- The reserve's keeper -------------------------------------------------------------------------
// A thread of the library's (not of this allocator: it starts none) keeps the reserve topped up and
// gives the C-heap blocks that real-time threads released back to the C heap, one round at a time
// (keepReserveRound). A real-time thread asks for a round by raising g_keeperWake; only the 0 -> 1
// change calls the keeper's wake function, so a thread that finds the reserve low makes at most one
// such call per round.
std::atomic<uint64_t> g_keepRoom{0};
std::atomic<uint64_t> g_keepReady{0};
// More given memory ahead while the reserve is cut in a burst: instances starting to process,
// and many instances building parts for changes at once on several audio threads (an audio thread
// that finds less than three quarters of the part given ahead left doubles the extra, from the base
// part up to kBurstFactor times it). The keeper gives the pages for it and, once the threads cut little
// for kQuietRounds rounds of kQuietRoundSeconds, gives the surplus back (endReserveBurst), so that
// memory at rest is the base part given ahead only.
std::atomic<uint64_t> g_keepBurst{0};
// What the instances started since the burst began cut in their first blocks, by their own
// figures: the part given ahead holds them all (up to kBurstFactor times the base part).
std::atomic<uint64_t> g_startingCuts{0};
constexpr uint64_t kBurstFactor = 8;
constexpr int kRegionsKept = 8; // the last regions are kept for cuts, not jumped through
constexpr int kQuietRounds = 2;
constexpr long kQuietRoundSeconds = 1;
std::atomic<uint32_t> g_keeperWake{0};
std::atomic<CBlockAllocator::ReserveKeeperWake> g_keeperWakeFn{nullptr};
std::atomic<uint64_t> g_keeperRounds{0};
// One round at a time; what the rounds carry from one to the next (a burst's quiet rounds).
std::atomic<bool> g_inRound{false};
int g_quietRounds = 0;
timespec g_roundStart{};
std::pair<int, size_t> g_roundCut{};

// Pages are given a step at a time, the present region's part ahead of the real-time threads topped
// up between the steps of a new region's first part.
constexpr size_t kGiveStep = size_t(1) << 20;

// C-heap blocks released on real-time threads, linked through their areas' first bytes.
FreeHead g_deferred;
std::atomic<uint64_t> g_deferredCount{0};

// Asks the keeper for a round, when there is one: never waits, allocates nothing.
void wakeKeeper() {
    const CBlockAllocator::ReserveKeeperWake wake = g_keeperWakeFn.load(std::memory_order_acquire);
    if (wake == nullptr) return;
    if (g_keeperWake.exchange(1, std::memory_order_acq_rel) == 0) wake();
}

void wakeKeeperIfRunning() {
    wakeKeeper();
}

// After a cut up to `end` of region r: wakes the keeper when less than half the room, or less than
// three quarters of the part given memory ahead, is left. The keeper starts giving pages once a
// quarter of that part is cut, so that a burst of cuts (many instances building their parts in
// the same blocks) has the other three quarters to use while it works, without more memory held
// ahead at rest.
void noteReserveUse(const Region& r, size_t end) {
    if (g_keeperWakeFn.load(std::memory_order_relaxed) == nullptr) return;
    const uint64_t room = g_keepRoom.load(std::memory_order_relaxed);
    const uint64_t base = g_keepReady.load(std::memory_order_relaxed);
    const uint64_t burst = g_keepBurst.load(std::memory_order_relaxed);
    const uint64_t ready = base + burst;
    const size_t left = end >= r.size ? 0 : r.size - end;
    const size_t given = r.ready.load(std::memory_order_relaxed);
    const size_t ahead = given > end ? given - end : 0;
    if (ahead < ready - ready / 4 && given < r.size && burst < base * kBurstFactor) {
        // The cuts outrun the keeper: it gives more ahead until the burst is over. A lost race
        // with another thread's raise leaves the larger figure, which is as good.
        const uint64_t raised = std::min(base * kBurstFactor, std::max(base, burst * 2));
        uint64_t seen = burst;
        g_keepBurst.compare_exchange_strong(seen, raised, std::memory_order_relaxed);
    }
    if (left < room / 2 || (ahead < ready - ready / 4 && given < r.size)) wakeKeeper();
}

bool inRegion(const void* p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const int n = g_regionCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; i++) {
        const auto start = reinterpret_cast<uintptr_t>(g_regions[i].start);
        if (a >= start && a < start + g_regions[i].size) return true;
    }
    return false;
}

// `bytes` cut from the newest region, or null when it has no room left. Every cut is a multiple of
// 16 bytes (rounded up here), and every jump of the cut position goes to a page boundary, so that
// each cut starts on a 16-byte boundary of the page-aligned region: a large area's block lies
// exactly 16 bytes after its start (allocateLargeRealtime).
void* cutFromRegion(size_t bytes) {
    bytes = (bytes + 15) & ~size_t(15);
    for (;;) {
        const int n = g_regionCount.load(std::memory_order_acquire);
        if (n == 0 || g_regionsReleased.load(std::memory_order_relaxed)) return nullptr;
        Region& r = g_regions[n - 1];
        size_t at = r.used.load(std::memory_order_acquire);
        bool fits = true;
        do {
            // A request the region cannot hold leaves it to smaller ones.
            if (at > r.size || bytes > r.size - at) {
                fits = false;
                break;
            }
        } while (!r.used.compare_exchange_weak(at, at + bytes, std::memory_order_relaxed,
                                               std::memory_order_acquire));
        if (fits) {
            noteReserveUse(r, at + bytes);
            return r.start + at;
        }
        // The region was closed when a newer one was published (closeRegion): cut from that.
        if (g_regionCount.load(std::memory_order_acquire) != n) continue;
        wakeKeeperIfRunning();
        return nullptr;
    }
}

// Once a newer region is published, the real-time threads cut from that one only: an older region
// is closed (nothing more is cut from it) and the pages given memory ahead beyond what was cut from
// it go back to the system, instead of staying resident unused beside the newer region's own.
// Blocks cut from it stay where they are, as they are recycled through the large free lists.
void closeRegion(Region& r) {
    size_t at = r.used.load(std::memory_order_relaxed);
    while (at < r.size && !r.used.compare_exchange_weak(at, r.size, std::memory_order_acq_rel)) {
    }
    constexpr size_t kPage = 4096;
    const size_t end = std::min(r.size, (at + kPage - 1) / kPage * kPage);
    const size_t given = r.ready.load(std::memory_order_relaxed);
    if (given > end) {
        platform::releaseAddressSpacePages(r.start + end, given - end);
        r.ready.store(end, std::memory_order_relaxed);
    }
}

// Memory for a real-time thread that the reserve could not give: the C heap after all, counted.
void noteShortfall() {
    g_shortfalls.fetch_add(1, std::memory_order_relaxed);
}

// Makes a new chunk for an empty list and returns its first block. A thread that finds another
// thread refilling keeps trying the list instead of waiting, and takes a fresh block as soon as
// one appears. A real-time thread whose reserve has no room for the chunk takes it from the C heap
// after all (counted), or gets null where `heap` is false.
void* refill(CBlockPool& pool, int k, bool heap = true) {
    while (pool.refilling.exchange(true, std::memory_order_acquire)) {
        if (void* b = popBlock(pool.head)) return handOut(b, k);
        spinPause();
    }
    const int32_t stride = strideOf(k);
    const int32_t count = pool.nextCount == 0 ? 1 : pool.nextCount;
    const size_t bytes = size_t(count) * size_t(stride) + 25;
    void* chunk = nullptr;
    if (t_realtime) {
        chunk = cutFromRegion(bytes);
        if (chunk == nullptr && !heap) {
            pool.refilling.store(false, std::memory_order_release);
            return nullptr;
        }
        if (chunk == nullptr) noteShortfall();
    }
    if (chunk == nullptr) chunk = std::malloc(bytes);
    if (chunk == nullptr) fatalError("CBlockAllocator: out of memory for a chunk");
    *static_cast<void**>(chunk) = pool.chunks;
    pool.chunks = chunk;
#if MQD_BLOCK_CHECKS
    // Only this refill writes the range; a release that reads it concurrently can only be for a
    // block of an older chunk, which the old range already covers.
    const uintptr_t start = reinterpret_cast<uintptr_t>(chunk);
    const uintptr_t end = start + bytes;
    const uintptr_t lowest = pool.lowest.load(std::memory_order_relaxed);
    if (lowest == 0 || start < lowest) pool.lowest.store(start, std::memory_order_release);
    if (end > pool.highest.load(std::memory_order_relaxed))
        pool.highest.store(end, std::memory_order_release);
#endif
    uint8_t* first = firstBlockOf(chunk);
    first[-1] = uint8_t(k);
    markLive(first);
    // The chunk's other blocks get their tags and are linked to each other here, in address
    // order, and join the list below in one exchange: one locked exchange a chunk instead of one
    // a block (a part built on an audio thread refills several pools in its call).
    for (int32_t i = 1; i < count; i++) {
        uint8_t* b = first + size_t(i) * size_t(stride);
        b[-1] = uint8_t(k);
        markFree(b);
        if (i + 1 < count)
            __atomic_store_n(reinterpret_cast<void**>(b), static_cast<void*>(b + stride), __ATOMIC_RELAXED);
    }
    // Every page of the chunk is written before any of its blocks goes on the list: another thread
    // (an audio thread among them) takes a block the moment it is pushed, and the C heap hands out
    // pages that nobody has written yet, so that the first write into such a page (the tail of a
    // block, where no tag lies or the next tags were not yet written) would fault on that thread.
    // Each page's first byte is written back as it is.
    const uintptr_t page = 4096;
    const uintptr_t from = reinterpret_cast<uintptr_t>(chunk), to = from + bytes;
    for (uintptr_t p = from; p < to; p = (p / page + 1) * page) {
        volatile uint8_t* byte = reinterpret_cast<uint8_t*>(p);
        *byte = *byte;
    }
    if (count > 1) {
#if MQD_ASAN
        for (int32_t i = 1; i < count; i++)
            poisonFree(first + size_t(i) * size_t(stride), k);
#endif
        pushChain(pool.head, first + size_t(stride), first + size_t(count - 1) * size_t(stride));
    }
    if (count < maxBlocksOf(k))
        pool.nextCount = count * 2 > maxBlocksOf(k) ? maxBlocksOf(k) : count * 2;
    else
        pool.nextCount = count;
    pool.refilling.store(false, std::memory_order_release);
    return first;
}

// The header of a large block in an area that starts at `area`: the fill of the first 16 bytes,
// the size and the tag; returns the block.
uint8_t* writeLargeHeader(uint8_t* area, uint64_t n) {
    for (int i = 0; i < 16; i++)
        area[i] = uint8_t(i);
    uint8_t* block = firstBlockOf(area);
    std::memcpy(block - 9, &n, 8);
    block[-1] = CBlockAllocator::kLargeTag;
    return block;
}

// A block on the C heap: area of n + 25 bytes, the first 16 filled with 0..15 so that the byte
// at block - 10 holds its own distance from the area's start; n in the 8 bytes before the tag.
void* allocateLarge(uint64_t n) {
    if (n > uint64_t(SIZE_MAX) - 25) fatalError("CBlockAllocator: request too large");
    uint8_t* area = static_cast<uint8_t*>(std::malloc(size_t(n) + 25));
    if (area == nullptr) fatalError("CBlockAllocator: out of memory for a large block");
    uint8_t* block = writeLargeHeader(area, n);
#if MQD_ASAN
    // Let the sanitizer see reads and writes past the asked size within the area's slack.
    uint8_t* end = area + n + 25;
    if (end > block + n) ASAN_POISON_MEMORY_REGION(block + n, size_t(end - (block + n)));
#endif
    return block;
}

// A large block for a real-time thread: a released area of its class, else one cut from the
// reserve, else (counted as a shortfall) one from the C heap, or null where `heap` is false.
void* allocateLargeRealtime(uint64_t n, bool heap = true) {
    const int c = largeClassOf(n);
    uint8_t* area = nullptr;
    if (c >= 0) {
        area = static_cast<uint8_t*>(popBlock(g_largeLists[c]));
        if (area == nullptr) area = static_cast<uint8_t*>(cutFromRegion(largeClassBytes(c)));
    }
    if (area == nullptr) {
        if (!heap) return nullptr;
        noteShortfall();
        return allocateLarge(n);
    }
    ASAN_UNPOISON_MEMORY_REGION(area, largeClassBytes(c));
    uint8_t* block = writeLargeHeader(area, n);
#if MQD_BLOCK_CHECKS
    if (block != area + kLargeAreaHeader) misuse("a reserve area off its 16-byte boundary", block);
#endif
    if (MQD_ASAN) ASAN_POISON_MEMORY_REGION(block + n, size_t(area + largeClassBytes(c) - (block + n)));
    return block;
}

// Back to its class's list: a large block whose area lies in a region.
void freeLargeInRegion(uint8_t* block) {
    uint8_t* area = (block - 10) - block[-10];
    uint64_t n;
    std::memcpy(&n, block - 9, 8);
    const int c = largeClassOf(n);
    ASAN_UNPOISON_MEMORY_REGION(area, largeClassBytes(c));
    // The list link overwrites the fill, so that releasing the block again is recognised.
    std::memset(area, 0xDD, size_t(block - 9 - area));
    ASAN_POISON_MEMORY_REGION(area + 8, largeClassBytes(c) - 8);
    pushBlock(g_largeLists[c], area);
}

// The C-heap area of a large block being released, readable again for the sanitizer; with block
// checks the fill in front of the block is spoiled, so that releasing it again is recognised (as
// long as the C heap has not handed the area out anew).
uint8_t* releasedLargeArea(uint8_t* block) {
    uint8_t* area = (block - 10) - block[-10];
#if MQD_ASAN
    uint64_t n;
    std::memcpy(&n, block - 9, 8);
    ASAN_UNPOISON_MEMORY_REGION(area, size_t(n) + 25);
#endif
#if MQD_BLOCK_CHECKS
    std::memset(area, 0xDD, size_t(block - 9 - area));
    // Keep the compiler from dropping these stores as dead before the release.
    __asm__ __volatile__("" : : "r"(area) : "memory");
#endif
    return area;
}

// A C-heap block released on a real-time thread: its area waits on the deferred list (linked
// through its first bytes) for a thread that may call the C heap.
void deferFreeLarge(uint8_t* block) {
    uint8_t* area = releasedLargeArea(block);
    pushBlock(g_deferred, area);
    if (g_deferredCount.fetch_add(1, std::memory_order_relaxed) == 0) wakeKeeperIfRunning();
}

// The whole list at once, leaving it empty. Unlike popping block by block, this never reads the
// link of a block that another thread may have taken and freed meanwhile.
#if defined(__x86_64__)
__attribute__((target("cx16"))) void* takeWholeListWide(FreeHead& head) {
    FreeHead old = loadHead(head);
    while (old.parts.block != nullptr)
        if (compareExchange(head, old, headWord(nullptr, old.parts.stamp + 1))) return old.parts.block;
    return nullptr;
}
#endif

void* takeWholeList(FreeHead& head) {
#if defined(__x86_64__)
    // The same form as every push and pop on the list: the two forms use the stamp word apart.
    if (wideLists()) return takeWholeListWide(head);
#endif
    lockList(head);
    void* first = head.parts.block;
    head.parts.block = nullptr;
    unlockList(head);
    return first;
}

// Gives the deferred areas back to the C heap; never on a real-time thread.
void releaseDeferred() {
    void* area = takeWholeList(g_deferred);
    while (area != nullptr) {
        void* next = *static_cast<void**>(area);
        g_deferredCount.fetch_sub(1, std::memory_order_relaxed);
        std::free(area);
        area = next;
    }
}

void freeLarge(uint8_t* block) {
    std::free(releasedLargeArea(block));
}

#if MQD_BLOCK_CHECKS
// Stops the process unless `block` looks like a block handed out by allocate() and not released
// since: 16-byte aligned; a large block's header consistent (back offset, fill, position of the
// block in its area); a pooled block inside the chunks of its class and carrying its live mark.
void checkHandedOut(const uint8_t* block) {
    if ((reinterpret_cast<uintptr_t>(block) & 15) != 0)
        misuse("release of a pointer that this allocator did not give out", block);
    const uint8_t tag = block[-1];
    if (tag == CBlockAllocator::kLargeTag) {
        const uint8_t back = block[-10];
        bool ok = back <= 15;
        const uint8_t* area = (block - 10) - (ok ? back : 0);
        if (ok) ok = firstBlockOf(const_cast<uint8_t*>(area)) == block;
        for (int i = 0; ok && i <= back; i++)
            ok = area[i] == uint8_t(i);
        if (!ok) misuse("release of a large block that was released before or never given out", block);
        return;
    }
    const CBlockPool& pool = g_pools[tag];
    const uintptr_t a = reinterpret_cast<uintptr_t>(block);
    if (a < pool.lowest.load(std::memory_order_acquire) || a >= pool.highest.load(std::memory_order_acquire))
        misuse("release of a pointer that this allocator did not give out", block);
    const uint8_t mark = __atomic_load_n(block - 2, __ATOMIC_RELAXED);
    if (mark == freeMark(block)) misuse("block released twice", block);
    if (mark != liveMark(block)) misuse("release of a pointer that this allocator did not give out", block);
}
#endif

struct PoolsInit {
    PoolsInit() { CBlockAllocator::initPools(); }
};
// Runs before the default-priority static objects of the library, so releasePools is registered
// first and runs after their clean-up.
__attribute__((init_priority(101))) PoolsInit g_poolsInit;

} // namespace

void fatalError(const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

int CBlockAllocator::sizeClassOf(uint64_t size) {
    if (size > kMaxPooledSize) return -1;
    // The smallest class whose blocks hold the size (class k holds 16 * k + 30 bytes).
    return size <= 30 ? 0 : int((size + 17) / 16 - 2);
}

void* CBlockAllocator::allocate(uint64_t size) {
    // Compare before computing the class, so that sizes near 2^64 cannot wrap into a small class.
    if (size > kMaxPooledSize || g_released.load(std::memory_order_relaxed))
        return t_realtime && !g_released.load(std::memory_order_relaxed) ? allocateLargeRealtime(size)
                                                                         : allocateLarge(size);
    // A real-time thread takes small blocks from the pools even where pooling is off.
    if (!g_pooling.load(std::memory_order_relaxed) && !t_realtime) return allocateLarge(size);
    const int k = sizeClassOf(size);
    CBlockPool& pool = g_pools[k];
    if (void* b = popBlock(pool.head)) return handOut(b, k);
    return refill(pool, k);
}

void* CBlockAllocator::tryAllocate(uint64_t size) {
    if (!t_realtime || g_released.load(std::memory_order_relaxed)) return allocate(size);
    if (size > kMaxPooledSize) return allocateLargeRealtime(size, false);
    const int k = sizeClassOf(size);
    CBlockPool& pool = g_pools[k];
    if (void* b = popBlock(pool.head)) return handOut(b, k);
    return refill(pool, k, false);
}

void CBlockAllocator::free(void* block) {
    if (block == nullptr) return;
    // The regions are unmapped with the pools: a late release of a block in them does nothing.
    if (g_regionsReleased.load(std::memory_order_relaxed) && inRegion(block)) return;
    uint8_t* b = static_cast<uint8_t*>(block);
    const uint8_t tag = b[-1];
    if (tag != kLargeTag && g_released.load(std::memory_order_relaxed)) return; // its chunk is already gone
#if MQD_BLOCK_CHECKS
    checkHandedOut(b);
    // Two threads releasing the same block at once: only one of them finds the live mark.
    if (tag != kLargeTag && __atomic_exchange_n(b - 2, freeMark(b), __ATOMIC_RELAXED) != liveMark(b))
        misuse("block released twice", block);
#endif
    if (tag == kLargeTag) {
        if (inRegion(b))
            freeLargeInRegion(b);
        else if (t_realtime && !g_released.load(std::memory_order_relaxed))
            deferFreeLarge(b);
        else
            freeLarge(b);
        return;
    }
    poisonFree(b, tag);
    pushBlock(g_pools[tag].head, block);
}

void* CBlockAllocator::reallocate(void* block, uint64_t newSize) {
    if (block == nullptr) return allocate(newSize);
#if MQD_BLOCK_CHECKS
    // Check before the copy, which would otherwise read a released block.
    if (!g_released.load(std::memory_order_relaxed) || tagOf(block) == kLargeTag)
        checkHandedOut(static_cast<const uint8_t*>(block));
#endif
    const uint64_t oldSize = blockSize(block);
    void* moved = allocate(newSize);
    std::memcpy(moved, block, size_t(oldSize < newSize ? oldSize : newSize));
    free(block);
    return moved;
}

uint8_t CBlockAllocator::tagOf(const void* block) {
    return static_cast<const uint8_t*>(block)[-1];
}

uint64_t CBlockAllocator::blockSize(const void* block) {
    const uint8_t* b = static_cast<const uint8_t*>(block);
    if (b[-1] == kLargeTag) {
        uint64_t n;
        std::memcpy(&n, b - 9, 8);
        return n;
    }
    return uint64_t(usableOf(b[-1]));
}

int32_t CBlockAllocator::nextChunkBlocks(int sizeClass) {
    if (sizeClass < 0 || sizeClass >= kClassCount) return 0;
    const int32_t n = g_pools[sizeClass].nextCount;
    return n == 0 ? 1 : n;
}

int32_t CBlockAllocator::maxChunkBlocks(int sizeClass) {
    if (sizeClass < 0 || sizeClass >= kClassCount) return 0;
    return maxBlocksOf(sizeClass);
}

bool CBlockAllocator::checksReleases() {
    return MQD_BLOCK_CHECKS != 0;
}

CBlockAllocator::ListForm CBlockAllocator::listForm() {
    return wideLists() ? kWideExchange : kSpinLocked;
}

bool CBlockAllocator::setListForm(ListForm form) {
    if (form == kWideExchange && !hasWideExchange()) return false;
    if (form == listForm()) return true;
    // Every list becomes unlocked with a fresh stamp: a counter that starts at 0, or a free lock.
    for (CBlockPool& pool : g_pools)
        __atomic_store_n(&pool.head.parts.stamp, 0, __ATOMIC_RELAXED);
    for (FreeHead& list : g_largeLists)
        __atomic_store_n(&list.parts.stamp, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_deferred.parts.stamp, 0, __ATOMIC_RELAXED);
    g_listForm.store(form, std::memory_order_seq_cst);
    return true;
}

void CBlockAllocator::setPooling(bool on) {
    g_pooling.store(on, std::memory_order_relaxed);
}
bool CBlockAllocator::pooling() {
    return g_pooling.load(std::memory_order_relaxed);
}

void CBlockAllocator::initPools() {
    // The pools themselves need no set-up: they start zeroed (empty list, no chunk, first chunk
    // of one block). What remains is their release when the module that holds them ends: the
    // destructor of a static object runs at exit or when the library is unloaded, never after its
    // code is gone, as work given to an interposed std::atexit (ThreadSanitizer's) would.
    // The objects kept for the shut-down (CPermanent) go first: they may hold blocks of the pools.
    struct Release {
        ~Release() {
            destroyPermanentObjects();
            CBlockAllocator::releasePools();
        }
    };
    static Release release;
}

void CBlockAllocator::releasePools() {
    // The keeper's thread is the library's, which ends it before the pools go; no round may start
    // from here on.
    g_keeperWakeFn.store(nullptr, std::memory_order_release);
    if (g_released.exchange(true)) return;
    releaseDeferred();
    for (int k = kClassCount - 1; k >= 0; k--) {
        CBlockPool& pool = g_pools[k];
        void* chunk = pool.chunks;
        while (chunk != nullptr) {
            void* older = *static_cast<void**>(chunk);
            if (!inRegion(chunk)) std::free(chunk);
            chunk = older;
        }
        pool.chunks = nullptr;
        pool.head.parts.block = nullptr;
    }
    g_regionsReleased.store(true);
    for (FreeHead& list : g_largeLists)
        list.parts.block = nullptr;
    const int n = g_regionCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; i++)
        platform::unmapAddressSpace(g_regions[i].start, g_regions[i].size);
}

void CBlockAllocator::setRealtimeThread(bool on) {
    t_realtime = on;
}

bool CBlockAllocator::realtimeThread() {
    return t_realtime;
}

namespace {

// Gives the next `ready` bytes after what the real-time threads have cut from region r their pages,
// so that the threads that cut them meet no page fault. Their content is kept: a thread may be
// cutting and writing them meanwhile. They are given a step at a time, each step from where the
// threads cut now if they have come past it, so that the pages the threads reach next are the
// first to get memory and the figure the threads compare with moves on as the pages come.
void giveAhead(Region& r, uint64_t ready) {
    constexpr size_t kPage = 4096, kStep = kGiveStep;
    const size_t used = std::min(r.size, r.used.load(std::memory_order_relaxed));
    const size_t want = std::min(r.size, (used + size_t(ready) + kPage - 1) / kPage * kPage);
    size_t from = std::max(r.ready.load(std::memory_order_relaxed), used / kPage * kPage);
    while (from < want) {
        const size_t cut = std::min(r.size, r.used.load(std::memory_order_relaxed)) / kPage * kPage;
        from = std::max(from, cut);
        if (from >= want) break;
        const size_t to = std::min(want, from + kStep);
        if (!platform::prefaultAddressSpace(r.start + from, to - from)) break;
        r.ready.store(to, std::memory_order_relaxed);
        from = to;
    }
}

} // namespace

void CBlockAllocator::keepRealtimeReserve(uint64_t room, uint64_t ready) {
    if (g_released.load(std::memory_order_relaxed)) return;
    // One thread maps at a time; another that comes meanwhile leaves it to that one.
    if (g_growing.exchange(true, std::memory_order_acquire)) return;
    int n = g_regionCount.load(std::memory_order_acquire);
    const auto left = [](const Region& r) {
        const size_t used = r.used.load(std::memory_order_relaxed);
        return used >= r.size ? size_t(0) : r.size - used;
    };
    if ((n == 0 || left(g_regions[n - 1]) < room) && n < kMaxRegions) {
        // The real-time threads go on cutting the present region until the new one is published,
        // which takes the time of giving its first part memory: the present region's part ahead
        // of them is given first, so that they do not cut past it meanwhile.
        if (n > 0) giveAhead(g_regions[n - 1], ready);
        // Twice the room, so that a new region is mapped only once half of it is cut, not after
        // every cut of a region no larger than the room.
        const size_t size = std::max(kRegionBytes, (size_t(room) * 2 + 0xFFFFF) & ~size_t(0xFFFFF));
        if (void* start = platform::mapAddressSpace(size)) {
            Region& r = g_regions[n];
            r.start = static_cast<uint8_t*>(start);
            r.size = size;
            r.used.store(0, std::memory_order_relaxed);
            // Its first part is given memory before the real-time threads can see the region:
            // they cut from the newest region as soon as it is published. That part (tens of
            // megabytes in a burst) takes milliseconds, while the threads cut on in the present
            // region: it is given a step at a time, and the present region's part ahead of them is
            // topped up after each step, so that they do not cut past it meanwhile.
            const size_t first = std::min(size, (size_t(ready) + 4095) / 4096 * 4096);
            r.ready.store(0, std::memory_order_relaxed);
            for (size_t given = 0; given < first;) {
                const size_t to = std::min(first, given + kGiveStep);
                if (platform::prefaultAddressSpace(r.start + given, to - given))
                    r.ready.store(to, std::memory_order_relaxed);
                if (r.ready.load(std::memory_order_relaxed) < to) break;
                given = to;
                if (n > 0) giveAhead(g_regions[n - 1], ready);
            }
            g_regionCount.store(++n, std::memory_order_release);
            if (n >= 2) closeRegion(g_regions[n - 2]);
        }
    }
    if (n > 0) giveAhead(g_regions[n - 1], ready);
    g_growing.store(false, std::memory_order_release);
    releaseDeferred();
}

void CBlockAllocator::endReserveBurst() {
    if (g_released.load(std::memory_order_relaxed)) return;
    g_keepBurst.store(0, std::memory_order_relaxed);
    g_startingCuts.store(0, std::memory_order_relaxed);
    // Off the real-time threads only: it waits for a top-up in progress on another thread,
    // sleeping between looks (not yielding), so that the holder gets the processor to finish.
    while (g_growing.exchange(true, std::memory_order_acquire)) {
        const timespec pause{0, 100 * 1000};
        nanosleep(&pause, nullptr);
    }
    const int n = g_regionCount.load(std::memory_order_acquire);
    if (n > 0) {
        // The pages given ahead beyond the base part cannot go back where the real-time threads
        // may still cut them. So the next base part after them gets its pages first, then the cut
        // position jumps over everything given so far (threads that cut meanwhile move the jump
        // along), and only then do the pages jumped over go back: no thread can cut there any more.
        Region& r = g_regions[n - 1];
        constexpr size_t kPage = 4096;
        const size_t base = size_t(g_keepReady.load(std::memory_order_relaxed));
        const size_t given = r.ready.load(std::memory_order_relaxed);
        size_t at = r.used.load(std::memory_order_acquire);
        // Worth a jump only where more than the base part (and a page) is given beyond the cuts.
        // A jump leaves the address space it passes unused; with most of the regions published
        // (many bursts in one process), the surplus stays instead, to be cut by later requests.
        if (at < given && given - at > base + kPage && given < r.size && n < kMaxRegions - kRegionsKept) {
            const size_t want = std::min(r.size, given + (base + kPage - 1) / kPage * kPage);
            if (platform::prefaultAddressSpace(r.start + given, want - given)) {
                r.ready.store(want, std::memory_order_relaxed);
                while (at < given && !r.used.compare_exchange_weak(at, given, std::memory_order_acq_rel)) {
                }
                const size_t from = (at + kPage - 1) / kPage * kPage;
                if (from < given) platform::releaseAddressSpacePages(r.start + from, given - from);
            }
        }
    }
    g_growing.store(false, std::memory_order_release);
}

uint64_t CBlockAllocator::realtimeReserveBurst() {
    return g_keepBurst.load(std::memory_order_relaxed);
}

namespace {

// Where the real-time threads cut now: the newest region and the bytes cut from it.
std::pair<int, size_t> cutPosition() {
    const int n = g_regionCount.load(std::memory_order_acquire);
    return {n, n > 0 ? g_regions[n - 1].used.load(std::memory_order_relaxed) : 0};
}

} // namespace

void CBlockAllocator::setReserveKeeper(ReserveKeeperWake wake) {
    g_keeperWakeFn.store(g_released.load(std::memory_order_relaxed) ? nullptr : wake,
                         std::memory_order_release);
}

int CBlockAllocator::keepReserveRound() {
    if (g_released.load(std::memory_order_relaxed)) return 0;
    // One round at a time: a round asked for meanwhile is left to the one in progress, which the
    // wake raised before this look makes repeat.
    if (g_inRound.exchange(true, std::memory_order_acquire)) return 0;
    // A wake from here on asks for the next round.
    g_keeperWake.store(0, std::memory_order_seq_cst);
    keepRealtimeReserve(g_keepRoom.load(std::memory_order_relaxed),
                        g_keepReady.load(std::memory_order_relaxed) +
                            g_keepBurst.load(std::memory_order_relaxed));
    g_keeperRounds.fetch_add(1, std::memory_order_release);
    // During a burst the keeper also comes every kQuietRoundSeconds by itself, and the burst ends
    // once the threads cut less than a quarter of the base part given ahead in each of kQuietRounds
    // such rounds in a row (programs switching at a steady pace reuse what they cut).
    if (g_keepBurst.load(std::memory_order_relaxed) == 0) {
        g_quietRounds = 0;
        g_roundStart = timespec{};
    } else {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::pair<int, size_t> cut = cutPosition();
        if (g_roundStart.tv_sec == 0 && g_roundStart.tv_nsec == 0) {
            g_roundStart = now;
            g_roundCut = cut;
        } else if (now.tv_sec - g_roundStart.tv_sec >= kQuietRoundSeconds) {
            const size_t base = size_t(g_keepReady.load(std::memory_order_relaxed));
            const bool calm = cut.first == g_roundCut.first && cut.second - g_roundCut.second < base / 4;
            g_quietRounds = calm ? g_quietRounds + 1 : 0;
            g_roundStart = now;
            g_roundCut = cut;
            if (g_quietRounds >= kQuietRounds) {
                g_quietRounds = 0;
                g_roundStart = timespec{};
                endReserveBurst();
            }
        }
    }
    const bool burst = g_keepBurst.load(std::memory_order_relaxed) != 0;
    g_inRound.store(false, std::memory_order_release);
    return burst ? int(kQuietRoundSeconds) : 0;
}

bool CBlockAllocator::reserveWantsKeeping() {
    if (g_released.load(std::memory_order_relaxed)) return false;
    if (g_keeperWake.load(std::memory_order_acquire) != 0) return true;
    if (g_deferredCount.load(std::memory_order_relaxed) != 0) return true;
    const uint64_t room = g_keepRoom.load(std::memory_order_relaxed);
    const uint64_t ready =
        g_keepReady.load(std::memory_order_relaxed) + g_keepBurst.load(std::memory_order_relaxed);
    if (room == 0 && ready == 0) return false;
    const int n = g_regionCount.load(std::memory_order_acquire);
    if (n == 0) return true;
    const Region& r = g_regions[n - 1];
    const size_t used = std::min(r.size, r.used.load(std::memory_order_relaxed));
    const size_t given = r.ready.load(std::memory_order_relaxed);
    const size_t ahead = given > used ? given - used : 0;
    return r.size - used < room / 2 || (ahead < ready - ready / 4 && given < r.size);
}

void CBlockAllocator::keepRealtimeReserveAhead(uint64_t room, uint64_t ready, uint64_t starting) {
    if (g_released.load(std::memory_order_relaxed)) return;
    uint64_t seen = g_keepRoom.load(std::memory_order_relaxed);
    bool raised = false;
    while (room > seen && !g_keepRoom.compare_exchange_weak(seen, room, std::memory_order_relaxed)) {
    }
    raised |= room > seen;
    seen = g_keepReady.load(std::memory_order_relaxed);
    while (ready > seen && !g_keepReady.compare_exchange_weak(seen, ready, std::memory_order_relaxed)) {
    }
    raised |= ready > seen;
    if (starting != 0) {
        // An instance starting cuts the reserve in a burst (its first blocks and changes, often
        // beside others starting on other threads): the burst's extra is at least the base part,
        // and with it the part given ahead holds the first blocks of every instance started since
        // the burst began. So a session of many instances finds the pages its first blocks write
        // given here, where the host waits for a resume, and no host thread's later call (nor an
        // audio thread's page fault) meets them.
        const uint64_t base = g_keepReady.load(std::memory_order_relaxed);
        const uint64_t cuts = g_startingCuts.fetch_add(starting, std::memory_order_relaxed) + starting;
        const uint64_t want =
            std::min(base * kBurstFactor, std::max(base, cuts > base ? cuts - base : uint64_t(0)));
        seen = g_keepBurst.load(std::memory_order_relaxed);
        while (want > seen && !g_keepBurst.compare_exchange_weak(seen, want, std::memory_order_relaxed)) {
        }
        raised |= want > seen;
    }
    if (t_realtime) {
        // A thread that has processed audio stays marked, and hosts start further instances from
        // such a thread too (one thread for everything, a render thread that also sets up): the
        // larger figures still hold, and the keeper maps and gives memory for them, since this
        // thread makes no system call that maps memory.
        if (raised) wakeKeeperIfRunning();
        return;
    }
    if (!raised && starting == 0 && g_keeperWakeFn.load(std::memory_order_acquire) != nullptr) {
        // A call that asks for nothing new (a host's dispatcher call, the editor's idle time) leaves
        // the top-up to the keeper. Made at once here, it would give a burst's pages on the host's
        // thread: a host thread that has not processed yet, selecting a program just after other
        // threads' instances started cutting the reserve, waited there for the tens of megabytes a
        // burst of 64 starting instances asks for (some 15 ms, and its first round came late).
        if (reserveWantsKeeping()) wakeKeeper();
        return;
    }
    keepRealtimeReserve(g_keepRoom.load(std::memory_order_relaxed),
                        g_keepReady.load(std::memory_order_relaxed) +
                            g_keepBurst.load(std::memory_order_relaxed));
}

bool CBlockAllocator::reserveKeeperRunning() {
    return g_keeperWakeFn.load(std::memory_order_acquire) != nullptr;
}

uint64_t CBlockAllocator::reserveKeeperRounds() {
    return g_keeperRounds.load(std::memory_order_acquire);
}

uint64_t CBlockAllocator::deferredReleases() {
    return g_deferredCount.load(std::memory_order_relaxed);
}

uint64_t CBlockAllocator::realtimeReserveLeft() {
    const int n = g_regionCount.load(std::memory_order_acquire);
    if (n == 0) return 0;
    const Region& r = g_regions[n - 1];
    const size_t used = r.used.load(std::memory_order_relaxed);
    return used >= r.size ? 0 : r.size - used;
}

uint64_t CBlockAllocator::realtimeShortfalls() {
    return g_shortfalls.load(std::memory_order_relaxed);
}

void* zipAlloc(void*, unsigned items, unsigned size) {
    return CBlockAllocator::allocate(uint64_t(items) * uint64_t(size));
}

void zipFree(void*, void* block) {
    CBlockAllocator::free(block);
}

} // namespace mqd
