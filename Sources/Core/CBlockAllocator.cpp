// Small-block allocator: size-class pools on lock-free lists, large blocks on the C heap.
#include "Core/CBlockAllocator.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define MQD_ASAN 1
#else
#define MQD_ASAN 0
#endif

namespace mqd {

namespace {

// Head of a free list: the first free block and a counter that changes with every successful
// pop and push, so that a pop which read a stale "next" link cannot succeed (ABA protection).
struct alignas(16) FreeHead {
    void* block;
    uint64_t stamp;
};

// One size class. Everything is zero at load time, so the pools are usable before any static
// constructor has run; stride, tag and maximum follow from the class index.
struct CBlockPool {
    FreeHead head;
    std::atomic<bool> refilling; // the refill lock; only ever tried, never waited on
    int32_t nextCount;           // blocks in the next chunk; 0 stands for the initial 1
    void* chunks;                // most recent chunk; each chunk's first 8 bytes link the older one
};

CBlockPool g_pools[CBlockAllocator::kClassCount];

// Pooling is off in AddressSanitizer builds so that every block is its own C-heap area whose
// overruns the sanitizer reports; tests switch it on to exercise the pools. Blocks of either kind
// can always be freed, because free() decides by the tag byte alone.
std::atomic<bool> g_pooling{!MQD_ASAN};
std::atomic<bool> g_released{false};

inline int32_t strideOf(int k) {
    return 16 * (k + 1) + 16;
}
inline int32_t maxBlocksOf(int k) {
    return strideOf(k) >= 2048 ? 64 : 128;
}

inline uint8_t* firstBlockOf(void* area) {
    uintptr_t a = reinterpret_cast<uintptr_t>(area);
    return static_cast<uint8_t*>(area) + 25 - ((a + 9) % 16);
}

#if defined(__x86_64__)
inline bool compareExchange(FreeHead* target, FreeHead& expected, const FreeHead& desired) {
    bool ok;
    __asm__ __volatile__("lock cmpxchg16b %1"
                         : "=@ccz"(ok), "+m"(*target), "+a"(expected.block), "+d"(expected.stamp)
                         : "b"(desired.block), "c"(desired.stamp)
                         : "memory");
    return ok;
}

inline FreeHead loadHead(const FreeHead* head) {
    // The two halves may be read at different moments; the compare-exchange that follows
    // detects that, because it compares both against the current head.
    FreeHead h;
    h.stamp = __atomic_load_n(&head->stamp, __ATOMIC_ACQUIRE);
    h.block = __atomic_load_n(&head->block, __ATOMIC_ACQUIRE);
    return h;
}

void* popBlock(CBlockPool& pool) {
    FreeHead old = loadHead(&pool.head);
    for (;;) {
        if (old.block == nullptr) return nullptr;
        // The block may be taken by another thread right now; its link is then stale, but the
        // memory stays mapped (chunks live until exit) and the stamp makes the exchange fail.
        void* next = __atomic_load_n(static_cast<void**>(old.block), __ATOMIC_RELAXED);
        FreeHead desired{next, old.stamp + 1};
        if (compareExchange(&pool.head, old, desired)) return old.block;
    }
}

void pushBlock(CBlockPool& pool, void* block) {
    FreeHead old = loadHead(&pool.head);
    for (;;) {
        __atomic_store_n(static_cast<void**>(block), old.block, __ATOMIC_RELAXED);
        FreeHead desired{block, old.stamp + 1};
        if (compareExchange(&pool.head, old, desired)) return;
    }
}
#else
// Other processors: the list is guarded by a small spin lock kept in the stamp word.
inline void lockList(CBlockPool& pool) {
    while (__atomic_exchange_n(&pool.head.stamp, 1, __ATOMIC_ACQUIRE) != 0) {
    }
}
inline void unlockList(CBlockPool& pool) {
    __atomic_store_n(&pool.head.stamp, 0, __ATOMIC_RELEASE);
}

void* popBlock(CBlockPool& pool) {
    lockList(pool);
    void* b = pool.head.block;
    if (b != nullptr) pool.head.block = *static_cast<void**>(b);
    unlockList(pool);
    return b;
}

void pushBlock(CBlockPool& pool, void* block) {
    lockList(pool);
    *static_cast<void**>(block) = pool.head.block;
    pool.head.block = block;
    unlockList(pool);
}
#endif

// Makes a new chunk for an empty list and returns its first block. A thread that finds another
// thread refilling keeps trying the list instead of waiting, and takes a fresh block as soon as
// one appears.
void* refill(CBlockPool& pool, int k) {
    while (pool.refilling.exchange(true, std::memory_order_acquire)) {
        if (void* b = popBlock(pool)) return b;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    const int32_t stride = strideOf(k);
    const int32_t count = pool.nextCount == 0 ? 1 : pool.nextCount;
    void* chunk = std::malloc(size_t(count) * size_t(stride) + 25);
    if (chunk == nullptr) fatalError("CBlockAllocator: out of memory for a chunk");
    *static_cast<void**>(chunk) = pool.chunks;
    pool.chunks = chunk;
    uint8_t* first = firstBlockOf(chunk);
    first[-1] = uint8_t(k);
    for (int32_t i = 1; i < count; i++) {
        uint8_t* b = first + size_t(i) * size_t(stride);
        b[-1] = uint8_t(k);
        pushBlock(pool, b);
    }
    if (count < maxBlocksOf(k))
        pool.nextCount = count * 2 > maxBlocksOf(k) ? maxBlocksOf(k) : count * 2;
    else
        pool.nextCount = count;
    pool.refilling.store(false, std::memory_order_release);
    return first;
}

// A block on the C heap: area of n + 25 bytes, the first 16 filled with 0..15 so that the byte
// at block - 10 holds its own distance from the area's start; n in the 8 bytes before the tag.
void* allocateLarge(uint64_t n) {
    if (n > uint64_t(SIZE_MAX) - 25) fatalError("CBlockAllocator: request too large");
    uint8_t* area = static_cast<uint8_t*>(std::malloc(size_t(n) + 25));
    if (area == nullptr) fatalError("CBlockAllocator: out of memory for a large block");
    for (int i = 0; i < 16; i++)
        area[i] = uint8_t(i);
    uint8_t* block = firstBlockOf(area);
    std::memcpy(block - 9, &n, 8);
    block[-1] = CBlockAllocator::kLargeTag;
#if MQD_ASAN
    // Let the sanitizer see reads and writes past the asked size within the area's slack.
    uint8_t* end = area + n + 25;
    if (end > block + n) ASAN_POISON_MEMORY_REGION(block + n, size_t(end - (block + n)));
#endif
    return block;
}

void freeLarge(uint8_t* block) {
    uint8_t* area = (block - 10) - block[-10];
#if MQD_ASAN
    uint64_t n;
    std::memcpy(&n, block - 9, 8);
    ASAN_UNPOISON_MEMORY_REGION(area, size_t(n) + 25);
#endif
    std::free(area);
}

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
    return size == 0 ? 0 : int((size + 15) / 16 - 1);
}

void* CBlockAllocator::allocate(uint64_t size) {
    // Compare before computing the class, so that sizes near 2^64 cannot wrap into a small class.
    if (size > kMaxPooledSize || !g_pooling.load(std::memory_order_relaxed) ||
        g_released.load(std::memory_order_relaxed))
        return allocateLarge(size);
    const int k = sizeClassOf(size);
    CBlockPool& pool = g_pools[k];
    if (void* b = popBlock(pool)) return b;
    return refill(pool, k);
}

void CBlockAllocator::free(void* block) {
    if (block == nullptr) return;
    uint8_t* b = static_cast<uint8_t*>(block);
    const uint8_t tag = b[-1];
    if (tag == kLargeTag) {
        freeLarge(b);
        return;
    }
    if (g_released.load(std::memory_order_relaxed)) return; // its chunk is already gone
    pushBlock(g_pools[tag], block);
}

void* CBlockAllocator::reallocate(void* block, uint64_t newSize) {
    if (block == nullptr) return allocate(newSize);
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
    return (uint64_t(b[-1]) + 1) * 16;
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

void CBlockAllocator::setPooling(bool on) {
    g_pooling.store(on, std::memory_order_relaxed);
}
bool CBlockAllocator::pooling() {
    return g_pooling.load(std::memory_order_relaxed);
}

void CBlockAllocator::initPools() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    // The pools themselves need no set-up: they start zeroed (empty list, no chunk, first chunk
    // of one block). What remains is the release at process exit.
    std::atexit(&CBlockAllocator::releasePools);
}

void CBlockAllocator::releasePools() {
    if (g_released.exchange(true)) return;
    for (int k = kClassCount - 1; k >= 0; k--) {
        CBlockPool& pool = g_pools[k];
        void* chunk = pool.chunks;
        while (chunk != nullptr) {
            void* older = *static_cast<void**>(chunk);
            std::free(chunk);
            chunk = older;
        }
        pool.chunks = nullptr;
        pool.head.block = nullptr;
    }
}

void* zipAlloc(void*, unsigned items, unsigned size) {
    return CBlockAllocator::allocate(uint64_t(items) * uint64_t(size));
}

void zipFree(void*, void* block) {
    CBlockAllocator::free(block);
}

} // namespace mqd
