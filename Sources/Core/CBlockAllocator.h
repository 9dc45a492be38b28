// Small-block allocator of the framework.
//
// Requests of up to 4094 bytes are served from 255 size classes (30, 46, ... 4094 bytes) whose
// free blocks sit on lock-free last-in-first-out lists (spin-locked ones on processors without a
// 16-byte compare-and-exchange, see ListForm), so that the audio thread and the editor
// thread can allocate and release at the same time without a lock in the common case. Empty lists
// are refilled with chunks of 1, 2, 4 ... blocks, up to 128 blocks and 16 KB (4 blocks of the
// largest class); the chunks stay until process exit. Larger requests go to the C heap behind a
// small header. Threads that process audio are served from a reserve instead of the C heap
// (setRealtimeThread), and the C-heap blocks they release go back to the C heap on another thread.
//
// Every block is 16-byte aligned and preceded by one tag byte: the class index for a pooled block,
// 255 for a heap block. free() and reallocate() learn where a block came from by that byte alone.
// Memory from this allocator must be released through it, and nothing else may be. Builds without
// NDEBUG check each release and stop the process with a message when a block is released twice or
// the pointer was never handed out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mqd {

class CBlockAllocator {
public:
    static constexpr int kClassCount = 255;
    static constexpr uint64_t kMaxPooledSize = 4094;
    static constexpr uint8_t kLargeTag = 255;

    // A block of at least `size` bytes, 16-byte aligned. Never null: when the C heap cannot
    // supply memory the process stops with a message. Size 0 yields a block of 30 bytes.
    static void* allocate(uint64_t size);
    // Releases a block from allocate()/reallocate(); null is ignored.
    static void free(void* block);
    // Moves the block to one of `newSize` bytes, keeping min(old size, newSize) bytes, where the
    // old size of a pooled block is the full size of its class. Null behaves as allocate().
    static void* reallocate(void* block, uint64_t newSize);

    // Set-up and tear-down of the pools. initPools runs from the library's static initialisation
    // before the other static objects of the framework; it arranges for releasePools to run when
    // the module ends (process exit, or the library's unloading). After releasePools, releasing pooled blocks
    // does nothing and new requests go to the C heap, so late destructors stay harmless.
    static void initPools();
    static void releasePools();

    // --- Inspection, used by tests and diagnostics -------------------------------------------
    // Class index for a request of `size` bytes, or -1 for a heap block.
    static int sizeClassOf(uint64_t size);
    // The tag byte in front of a block.
    static uint8_t tagOf(const void* block);
    // Usable size of a block: the full class size of a pooled block, the asked size of a heap block.
    static uint64_t blockSize(const void* block);
    // Blocks that the next chunk of a class will hold (1, 2, 4 ... up to the class maximum).
    static int32_t nextChunkBlocks(int sizeClass);
    // Maximum blocks per chunk of a class: 128, or fewer where 128 would pass 16 KB.
    static int32_t maxChunkBlocks(int sizeClass);

    // Whether this build checks releases (double release, foreign pointer): builds without NDEBUG.
    static bool checksReleases();

    // The form of the free lists: lock-free on a 16-byte compare-and-exchange where the processor
    // has one (CMPXCHG16B), else each list behind a small spin lock. Chosen from the processor at
    // the first use. Tests run the allocator with either form: setListForm switches (false when
    // the processor lacks the wide exchange), only while no other thread uses the allocator.
    enum ListForm { kWideExchange = 0, kSpinLocked = 1 };
    static ListForm listForm();
    static bool setListForm(ListForm form);

    // --- Threads that process audio ----------------------------------------------------------
    // A thread marked real-time never takes memory from the C heap: whatever it allocates comes
    // from the pools (even where pooling is off) and from a reserve of address space mapped ahead
    // (keepRealtimeReserve, off such threads), whose pages take memory only once they are written.
    // Large blocks of the reserve return to it when released, by any thread. Should the reserve
    // run out, the C heap serves after all and the shortfall is counted.
    static void setRealtimeThread(bool on);
    static bool realtimeThread();
    // Maps more of the reserve when less than `room` bytes of it are left, and gives the next
    // `ready` bytes of it their memory now, so that the real-time threads that take them meet no
    // page fault. System calls: never on a real-time thread.
    static void keepRealtimeReserve(uint64_t room, uint64_t ready);
    // A block of at least `size` bytes, as allocate gives, except that on a real-time thread a
    // request the pools and the reserve cannot serve gets null instead of the C heap (a host's
    // chunk copied on its audio thread is refused then).
    static void* tryAllocate(uint64_t size);
    // Room left in the reserve, and the requests of real-time threads that the C heap served.
    static uint64_t realtimeReserveLeft();
    static uint64_t realtimeShortfalls();
    // Raises the figures the reserve is kept at (the largest room and ready asked for so far hold)
    // and, off a real-time thread, keeps it so now, as keepRealtimeReserve does, where the call
    // raised a figure or an instance starts (resume, where a host expects to wait) or where no
    // keeper runs; a call that asks for nothing new leaves the top-up to the keeper (below), woken
    // when the reserve wants keeping, so that a host's dispatcher call never waits for a burst's
    // pages. On a real-time thread it only raises the figures and asks the keeper for a round,
    // never mapping.
    // While the reserve is cut in a burst, more than `ready` is given memory ahead. `starting`
    // (an instance starts to process beside others, and its first blocks cut about that many bytes)
    // begins one: its extra is at least the base part, and with the base part it holds the first
    // blocks of every instance started since the burst began (up to eight times the base part).
    // A real-time thread that finds less than three quarters of the part given ahead left begins
    // or raises one too. The keeper ends the burst once the real-time threads cut little for a
    // while: the pages given ahead beyond `ready` go back to the system, and the threads cut on
    // after them. endReserveBurst does that at once (the keeper's rounds call it; tests too).
    // realtimeReserveBurst: the bytes given ahead beyond `ready` while the burst lasts, 0 when none.
    static void keepRealtimeReserveAhead(uint64_t room, uint64_t ready, uint64_t starting = 0);
    static void endReserveBurst();
    static uint64_t realtimeReserveBurst();

    // --- The reserve's keeper ---------------------------------------------------------------------
    // The allocator starts no thread: a thread of the library (the audio layer's worker) keeps the
    // reserve. It registers the function that wakes it; a real-time thread that finds the reserve
    // low (less than half the room left, or less than three quarters of the part given memory
    // ahead of its cuts) or that releases a C-heap block calls it, at most once per round, so it
    // must return at once: no wait, no lock, no allocation (a futex wake). Null: no keeper.
    using ReserveKeeperWake = void (*)();
    static void setReserveKeeper(ReserveKeeperWake wake);
    // Whether a keeper is registered, and the rounds made so far (for tests).
    static bool reserveKeeperRunning();
    static uint64_t reserveKeeperRounds();
    // Whether the reserve wants a round now: a real-time thread asked for one, it is low as above,
    // or C-heap blocks released by real-time threads wait to go back.
    static bool reserveWantsKeeping();
    // One round of the keeper, off the real-time threads: keeps the reserve at the figures asked
    // for (the burst's extra included), gives the waiting C-heap blocks back, and ends a burst after
    // two quiet rounds of a second. Returns the seconds after which the keeper comes for the next
    // round by itself while a burst lasts, 0 when only a wake asks for one. A round asked for while
    // another is in progress is left to that one.
    static int keepReserveRound();
    // C-heap blocks released by real-time threads wait for the keeper (or the next call of
    // keepRealtimeReserve, or the pools' release), which gives them back to the C heap: a
    // real-time thread never calls the C heap's free. This many wait now.
    static uint64_t deferredReleases();

    // Whether small requests are served from the pools. On by default; off by default in
    // AddressSanitizer builds so that every block is a separate C-heap area whose overruns the
    // sanitizer sees. Blocks of both kinds can be freed in either mode, because free() goes by the
    // tag byte alone. Tests switch pooling on to exercise the pools in any build.
    static void setPooling(bool on);
    static bool pooling();
};

// Base of plain records that live in the block allocator: their new and delete go through it.
struct CBlockAllocated {
    static void* operator new(std::size_t size) { return CBlockAllocator::allocate(size); }
    static void operator delete(void* block) noexcept { CBlockAllocator::free(block); }
};

// Stops the process after writing the message to stderr; for states the framework has no way to
// report (the C heap cannot supply memory, a container would pass 2^31 elements).
[[noreturn]] void fatalError(const char* message);

// zlib allocation hooks: allocate(items * size) and free(block); the opaque argument is ignored.
// The product is taken in 64 bits so that it cannot wrap around to a short block.
void* zipAlloc(void* opaque, unsigned items, unsigned size);
void zipFree(void* opaque, void* block);

} // namespace mqd
