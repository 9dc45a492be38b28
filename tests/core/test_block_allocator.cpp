#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <dirent.h>

#include "Core/CBlockAllocator.h"
#include "Core/CCheckedObject.h"
#include "Core/Sanitizers.h"
#include "Platform/AddressSpace.h"
#include "Platform/Thread.h"
#include "HangGuard.h"

namespace test_block_allocator {

using mqd::CBlockAllocator;

namespace {

// Runs a test body with the pools switched on (they are off by default in sanitizer builds).
class PooledAllocator : public ::testing::Test {
protected:
    void SetUp() override {
        saved = CBlockAllocator::pooling();
        CBlockAllocator::setPooling(true);
    }
    void TearDown() override { CBlockAllocator::setPooling(saved); }
    bool saved = false;
};

bool aligned16(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// Thread t allocates and releases blocks at random for `rounds` rounds, at most `most` held at
// once, of the sizes `sizeOf` draws. Each block is aligned, carries the thread's stamp from its
// allocation to its release and is checked before it goes back: a block handed to two owners at
// once, or shorter than asked, shows a foreign stamp.
template <class Size>
void churnBlocks(int t, unsigned seed, int rounds, size_t most, std::atomic<int>& failures, Size&& sizeOf) {
    std::mt19937 rng(seed + unsigned(t));
    std::vector<std::pair<uint8_t*, uint64_t>> live;
    for (int i = 0; i < rounds; i++) {
        if (live.size() < most && (rng() & 1)) {
            const uint64_t n = sizeOf(rng);
            uint8_t* p = static_cast<uint8_t*>(CBlockAllocator::allocate(n));
            if (!aligned16(p)) failures++;
            std::memset(p, t + 1, size_t(n));
            live.emplace_back(p, n);
        } else if (!live.empty()) {
            const size_t k = rng() % live.size();
            auto [p, n] = live[k];
            for (uint64_t j = 0; j < n; j++)
                if (p[j] != uint8_t(t + 1)) {
                    failures++;
                    break;
                }
            CBlockAllocator::free(p);
            live[k] = live.back();
            live.pop_back();
        }
    }
    for (auto [p, n] : live)
        CBlockAllocator::free(p);
}

// The forms of the free lists this processor runs: the spin-locked lists everywhere, the lock-free
// ones where it has the 16-byte exchange. The allocator's list tests run with each, as the DSP
// kernels' variants run against their plain forms.
std::vector<CBlockAllocator::ListForm> listForms() {
    std::vector<CBlockAllocator::ListForm> forms;
    const CBlockAllocator::ListForm saved = CBlockAllocator::listForm();
    if (CBlockAllocator::setListForm(CBlockAllocator::kWideExchange))
        forms.push_back(CBlockAllocator::kWideExchange);
    forms.push_back(CBlockAllocator::kSpinLocked);
    CBlockAllocator::setListForm(saved);
    return forms;
}

// Runs `body` with each list form (no other thread may use the allocator meanwhile), then puts
// the form back.
template <class Body> void withEachListForm(Body&& body) {
    const CBlockAllocator::ListForm saved = CBlockAllocator::listForm();
    for (CBlockAllocator::ListForm form : listForms()) {
        SCOPED_TRACE(form == CBlockAllocator::kWideExchange ? "lock-free lists" : "spin-locked lists");
        ASSERT_TRUE(CBlockAllocator::setListForm(form));
        ASSERT_EQ(CBlockAllocator::listForm(), form);
        body(form);
    }
    CBlockAllocator::setListForm(saved);
}

} // namespace

TEST_F(PooledAllocator, SizeClassesTagsAndSizes) {
    struct Case {
        uint64_t size;
        int sizeClass;
        uint64_t blockSize;
    };
    // Class k's blocks lie 16 * (k + 2) bytes apart and hold all of that but the next block's tag
    // and mark: 30, 46, 62 ... 4094 bytes.
    const Case cases[] = {{0, 0, 30},       {1, 0, 30},          {16, 0, 30},       {24, 0, 30},
                          {30, 0, 30},      {31, 1, 46},         {32, 1, 46},       {46, 1, 46},
                          {47, 2, 62},      {2046, 126, 2046},   {2047, 127, 2062}, {4094, 254, 4094},
                          {4095, -1, 4095}, {100000, -1, 100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(CBlockAllocator::sizeClassOf(c.size), c.sizeClass);
        void* p = CBlockAllocator::allocate(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(aligned16(p));
        EXPECT_EQ(CBlockAllocator::tagOf(p), c.sizeClass < 0 ? 255 : c.sizeClass);
        EXPECT_EQ(CBlockAllocator::blockSize(p), c.blockSize);
        std::memset(p, 0xA5, size_t(c.blockSize)); // the whole block is usable
        CBlockAllocator::free(p);
    }
    // A chunk holds at most 128 blocks and at most 16 KB of them: a class's last chunk, made for
    // its last few blocks, leaves no more than that unused (stride: 16 * (class + 2) bytes).
    for (const std::pair<int, int32_t>& c :
         {std::pair<int, int32_t>{0, 128}, {6, 128}, {7, 113}, {40, 24}, {100, 10}, {125, 8}, {254, 4}})
        EXPECT_EQ(CBlockAllocator::maxChunkBlocks(c.first), c.second) << "class " << c.first;
}

TEST_F(PooledAllocator, EveryBlockIsAlignedInBothModes) {
    for (bool pooled : {true, false}) {
        CBlockAllocator::setPooling(pooled);
        std::vector<void*> blocks;
        for (uint64_t n = 0; n < 9000; n += 37) {
            void* p = CBlockAllocator::allocate(n);
            EXPECT_TRUE(aligned16(p)) << n;
            EXPECT_GE(CBlockAllocator::blockSize(p), n);
            blocks.push_back(p);
        }
        for (void* p : blocks)
            CBlockAllocator::free(p);
    }
}

TEST_F(PooledAllocator, FreeNullAndReleasedBlockIsReusedFirst) {
    withEachListForm([&](CBlockAllocator::ListForm) {
        CBlockAllocator::free(nullptr);
        void* a = CBlockAllocator::allocate(48);
        void* b = CBlockAllocator::allocate(48);
        CBlockAllocator::free(a);
        EXPECT_EQ(CBlockAllocator::allocate(56), a); // same class, last in first out
        CBlockAllocator::free(b);
        CBlockAllocator::free(a);
        EXPECT_EQ(CBlockAllocator::allocate(47), a);
        EXPECT_EQ(CBlockAllocator::allocate(48), b);
        CBlockAllocator::free(a);
        CBlockAllocator::free(b);
    });
}

TEST_F(PooledAllocator, ReallocateCopiesTheOldBlockSize) {
    // Null is an allocate.
    void* p = CBlockAllocator::reallocate(nullptr, 40);
    EXPECT_EQ(CBlockAllocator::tagOf(p), 1);

    // A class-1 block (asked with 40 bytes) moved to 60 bytes carries all 46 bytes of its class.
    for (int i = 0; i < 46; i++)
        static_cast<uint8_t*>(p)[i] = uint8_t(i + 1);
    void* q = CBlockAllocator::reallocate(p, 60);
    EXPECT_NE(q, p) << "the block always moves";
    EXPECT_EQ(CBlockAllocator::tagOf(q), 2);
    for (int i = 0; i < 46; i++)
        EXPECT_EQ(static_cast<uint8_t*>(q)[i], i + 1);

    // To size 0: a class-0 block; nothing is copied.
    void* z = CBlockAllocator::reallocate(q, 0);
    EXPECT_EQ(CBlockAllocator::tagOf(z), 0);
    CBlockAllocator::free(z);

    // Large blocks: growing copies the stored size, shrinking the new size.
    uint8_t* big = static_cast<uint8_t*>(CBlockAllocator::allocate(5000));
    for (int i = 0; i < 5000; i++)
        big[i] = uint8_t(i * 7);
    uint8_t* bigger = static_cast<uint8_t*>(CBlockAllocator::reallocate(big, 9000));
    EXPECT_EQ(CBlockAllocator::blockSize(bigger), 9000u);
    for (int i = 0; i < 5000; i++)
        ASSERT_EQ(bigger[i], uint8_t(i * 7));
    uint8_t* smaller = static_cast<uint8_t*>(CBlockAllocator::reallocate(bigger, 100));
    EXPECT_EQ(CBlockAllocator::tagOf(smaller), 5); // a block of 110 bytes
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(smaller[i], uint8_t(i * 7));
    CBlockAllocator::free(smaller);
}

TEST_F(PooledAllocator, ChunksGrowGeometricallyUpToTheClassMaximum) {
    withEachListForm([&](CBlockAllocator::ListForm form) {
        // Classes no other test of this program touches, other ones for each form.
        struct Case {
            int sizeClass;
            int32_t maximum;
        };
        const int shift = int(form);
        for (const Case c : {Case{36 + shift, 26}, Case{99 + shift, 10}, Case{200 + shift, 5}}) {
            SCOPED_TRACE(c.sizeClass);
            const uint64_t stride = uint64_t(c.sizeClass + 2) * 16;
            const uint64_t size = stride - 2;
            ASSERT_EQ(CBlockAllocator::nextChunkBlocks(c.sizeClass), 1);

            // First refill: one block, handed out, nothing listed.
            uint8_t* first = static_cast<uint8_t*>(CBlockAllocator::allocate(size));
            EXPECT_EQ(CBlockAllocator::nextChunkBlocks(c.sizeClass), 2);
            // Second refill: two blocks, the first handed out, the second listed and popped next.
            uint8_t* a = static_cast<uint8_t*>(CBlockAllocator::allocate(size));
            EXPECT_EQ(CBlockAllocator::nextChunkBlocks(c.sizeClass), 4);
            uint8_t* b = static_cast<uint8_t*>(CBlockAllocator::allocate(size));
            EXPECT_EQ(b, a + stride);
            EXPECT_EQ(CBlockAllocator::nextChunkBlocks(c.sizeClass), 4);
            // A block written whole leaves the next one's tag and its release check's mark alone.
            ASSERT_EQ(CBlockAllocator::blockSize(a), size);
            std::memset(a, 0xFF, size_t(size));
            EXPECT_EQ(CBlockAllocator::tagOf(b), c.sizeClass);

            // Further refills double the chunk until the maximum: 4, 8, ... then the maximum again.
            // A chunk's blocks join the list linked in address order, so that they come out one
            // after the other: the whole chain is listed, and no link is lost or crossed.
            std::vector<void*> held = {first, a, b};
            int32_t expected = 4;
            for (int round = 0; round < 8; round++) {
                uint8_t* previous = nullptr;
                for (int32_t i = 0; i < expected; i++) {
                    auto* p = static_cast<uint8_t*>(CBlockAllocator::allocate(size));
                    if (previous) EXPECT_EQ(p, previous + stride) << "round " << round << ", block " << i;
                    previous = p;
                    held.push_back(p);
                }
                expected = expected * 2 > c.maximum ? c.maximum : expected * 2;
                EXPECT_EQ(CBlockAllocator::nextChunkBlocks(c.sizeClass), expected);
            }
            for (void* p : held) {
                EXPECT_TRUE(aligned16(p));
                EXPECT_EQ(CBlockAllocator::tagOf(p), c.sizeClass);
                CBlockAllocator::free(p);
            }
        }
    });
}

// Whether the page that holds `p` is in this process's page tables as a page of its own (bits 63
// and 56 of its entry in /proc/self/pagemap; a read of untouched memory maps the shared zero page,
// which a first write still replaces with a fault); -1 where pagemap cannot be read.
int ownPage(const void* p) {
    const int fd = ::open("/proc/self/pagemap", O_RDONLY);
    if (fd < 0) return -1;
    uint64_t entry = 0;
    const off_t at = off_t(reinterpret_cast<uintptr_t>(p) / 4096 * sizeof entry);
    const bool ok = ::pread(fd, &entry, sizeof entry, at) == ssize_t(sizeof entry);
    ::close(fd);
    return ok ? int((entry >> 63) & (entry >> 56) & 1) : -1;
}

// A chunk made for an empty list has every page of its blocks written before any of them is
// handed out or listed: a listed block is taken at once by other threads, audio threads among
// them, whose first write into a page of the C heap that nobody had written would fault there.
// Checked before anything writes into the blocks, on the largest class, whose blocks reach into
// pages that hold no block's tag (the last block of a chunk, and one in 256 within a chunk).
TEST_F(PooledAllocator, EveryPageOfANewChunkIsWrittenBeforeItsBlocksAreHandedOut) {
    if (ownPage(this) < 0) GTEST_SKIP() << "/proc/self/pagemap cannot be read";
    const uint64_t size = CBlockAllocator::kMaxPooledSize;
    std::vector<uint8_t*> held;
    // Chunks of 1, 2 and 4 blocks and 95 more of 4.
    for (int i = 0; i < 383; i++)
        held.push_back(static_cast<uint8_t*>(CBlockAllocator::allocate(size)));
    int absent = 0;
    const uint8_t* firstAbsent = nullptr;
    for (const uint8_t* b : held)
        for (uintptr_t p = reinterpret_cast<uintptr_t>(b) / 4096 * 4096;
             p < reinterpret_cast<uintptr_t>(b + size); p += 4096)
            if (ownPage(reinterpret_cast<const void*>(p)) != 1 && absent++ == 0) firstAbsent = b;
    EXPECT_EQ(absent, 0) << "pages of blocks not yet written, the first in the block at "
                         << static_cast<const void*>(firstAbsent);
    for (uint8_t* b : held)
        CBlockAllocator::free(b);
}

TEST_F(PooledAllocator, ThreadsAllocateAndReleaseConcurrently) {
    withEachListForm([&](CBlockAllocator::ListForm) {
        // Each thread stamps its blocks with its own pattern and checks it before release: a block
        // handed to two owners at once would show a foreign stamp.
        constexpr int kThreads = 8;
        constexpr int kRounds = 40000;
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([t, &failures] {
                churnBlocks(t, 1234u, kRounds, 64, failures, [](std::mt19937& rng) {
                    return (rng() % 8 == 0) ? 4095 + rng() % 3000 : rng() % 300;
                });
            });
        }
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(failures.load(), 0);
    });
}

TEST_F(PooledAllocator, ThreadsContendForOneClass) {
    withEachListForm([&](CBlockAllocator::ListForm) {
        // All threads take and return blocks of one class with only a few held at a time, so that the
        // list head changes hands constantly and a block is often reused by another thread while a
        // third one still looks at its link. Every block is written through (its link word included)
        // right after it is handed out; two owners at once would show a foreign stamp.
        constexpr int kThreads = 8;
        constexpr int kRounds = 20000;
        constexpr uint64_t kSize = 64;
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([t, &failures] {
                uint64_t* held[3] = {};
                const uint64_t stamp = 0x0101010101010101ull * uint64_t(t + 1);
                for (int i = 0; i < kRounds; i++) {
                    uint64_t*& slot = held[i % 3];
                    if (slot != nullptr) {
                        for (uint64_t j = 0; j < kSize / 8; j++)
                            if (slot[j] != stamp + j) failures++;
                        CBlockAllocator::free(slot);
                    }
                    slot = static_cast<uint64_t*>(CBlockAllocator::allocate(kSize));
                    for (uint64_t j = 0; j < kSize / 8; j++)
                        slot[j] = stamp + j;
                }
                for (uint64_t* p : held)
                    CBlockAllocator::free(p);
            });
        }
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(failures.load(), 0);
    });
}

namespace {

// Runs a test body with the reserve of real-time threads mapped (and pooling as the build has it).
class RealtimeReserve : public ::testing::Test {
protected:
    void SetUp() override { CBlockAllocator::keepRealtimeReserve(uint64_t(32) << 20, uint64_t(1) << 20); }
    void TearDown() override { CBlockAllocator::setRealtimeThread(false); }
};

// A keeper of the reserve as the library's worker is one: a thread of the test's that the allocator
// wakes through the function it registers, and that makes a round whenever the reserve wants one
// (and every second of a burst). Registered while it lives.
class TestKeeper {
public:
    TestKeeper() {
        s_word.store(0);
        m_thread = std::thread([this] {
            int seconds = 0;
            while (!m_stop.load()) {
                s_word.store(0);
                if (seconds > 0 || CBlockAllocator::reserveWantsKeeping())
                    seconds = CBlockAllocator::keepReserveRound();
                if (m_stop.load() || s_word.load() != 0) continue;
                mqd::platform::waitOnWord(s_word, 0, seconds > 0 ? 1000u : mqd::platform::kWaitForever);
            }
        });
        CBlockAllocator::setReserveKeeper(&TestKeeper::wake);
    }
    ~TestKeeper() {
        CBlockAllocator::setReserveKeeper(nullptr);
        m_stop.store(true);
        wake();
        m_thread.join();
    }
    static void wake() {
        if (s_word.exchange(1) == 0) mqd::platform::wakeWord(s_word);
    }

private:
    static inline std::atomic<uint32_t> s_word{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The threads of this process now.
size_t threadCount() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Writes every byte of a block and checks it, so that blocks shared by two owners or too short
// for their size show.
bool fillAndCheck(void* block, uint64_t n, uint8_t stamp) {
    auto* p = static_cast<uint8_t*>(block);
    std::memset(p, stamp, size_t(n));
    for (uint64_t i = 0; i < n; i++)
        if (p[i] != stamp) return false;
    return true;
}

// Pages of [from, from + bytes) (from the first whole page on) that have memory now.
size_t residentPages(const uint8_t* from, size_t bytes) {
    const uintptr_t page = 4096, start = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
    std::vector<unsigned char> pages(bytes / page);
    EXPECT_EQ(::mincore(reinterpret_cast<void*>(start), pages.size() * page, pages.data()), 0);
    size_t n = 0;
    for (unsigned char p : pages)
        n += p & 1;
    return n;
}

// Whether the system gives pages their memory ahead (MADV_POPULATE_WRITE, Linux 5.14 and later).
bool systemGivesPagesAhead() {
    constexpr size_t kProbe = size_t(1) << 16;
    void* probe = mqd::platform::mapAddressSpace(kProbe);
    EXPECT_NE(probe, nullptr) << "no address space for a probe";
    if (probe == nullptr) return false;
    const bool populates = mqd::platform::prefaultAddressSpace(probe, kProbe);
    mqd::platform::unmapAddressSpace(probe, kProbe);
    return populates;
}

} // namespace

// A real-time thread's large blocks are cut from the reserve, whatever thread releases them they
// return to it, and the next real-time request of their size class takes them again; other threads
// never draw on it. Its small blocks come from the pools even where pooling is off.
TEST_F(RealtimeReserve, AudioThreadRequestsAreCutFromTheReserveAndComeBackToIt) {
    withEachListForm([&](CBlockAllocator::ListForm form) {
        // A large class of its own for each form (what the first cut and released is taken again).
        const uint64_t size = form == CBlockAllocator::kWideExchange ? 40000 : 60000;
        const uint64_t shortfalls = CBlockAllocator::realtimeShortfalls();
        const uint64_t left = CBlockAllocator::realtimeReserveLeft();
        void* heap = CBlockAllocator::allocate(40000);
        EXPECT_EQ(CBlockAllocator::realtimeReserveLeft(), left);
        CBlockAllocator::free(heap);

        CBlockAllocator::setRealtimeThread(true);
        EXPECT_TRUE(CBlockAllocator::realtimeThread());
        void* big = CBlockAllocator::allocate(size);
        EXPECT_TRUE(aligned16(big));
        EXPECT_EQ(CBlockAllocator::blockSize(big), size);
        EXPECT_TRUE(fillAndCheck(big, size, 0x5A));
        EXPECT_LT(CBlockAllocator::realtimeReserveLeft(), left);
        void* small = CBlockAllocator::allocate(48);
        EXPECT_NE(CBlockAllocator::tagOf(small), CBlockAllocator::kLargeTag);
        EXPECT_TRUE(fillAndCheck(small, 48, 0x33));
        const uint64_t afterCut = CBlockAllocator::realtimeReserveLeft();
        CBlockAllocator::setRealtimeThread(false);

        // Released by another thread, taken again by a real-time one (a size of the same class).
        CBlockAllocator::free(big);
        CBlockAllocator::free(small);
        std::thread audio([&, size] {
            CBlockAllocator::setRealtimeThread(true);
            void* again = CBlockAllocator::allocate(size - 1000);
            EXPECT_EQ(again, big);
            EXPECT_EQ(CBlockAllocator::blockSize(again), size - 1000);
            EXPECT_TRUE(fillAndCheck(again, size - 1000, 0x77));
            CBlockAllocator::free(again);
        });
        audio.join();
        EXPECT_EQ(CBlockAllocator::realtimeReserveLeft(), afterCut);
        EXPECT_EQ(CBlockAllocator::realtimeShortfalls(), shortfalls);
    });
}

// A real-time thread's block takes its size class's payload and 16 bytes of header from the reserve:
// a block of a power of two bytes (a kernel buffer of 512 samples is 4096) takes its own size, not
// the next quarter step's, and one byte more takes the next step.
TEST_F(RealtimeReserve, ABlockOfAPowerOfTwoBytesTakesItsOwnSizeFromTheReserve) {
    struct Case {
        uint64_t size, cut;
    };
    const Case cases[] = {{4096, 4096 + 16},   {8192, 8192 + 16}, {16384, 16384 + 16},
                          {32768, 32768 + 16}, {4097, 5120 + 16}, {20000, 20480 + 16}};
    CBlockAllocator::setRealtimeThread(true);
    std::vector<void*> kept;
    for (const Case& c : cases) {
        const uint64_t left = CBlockAllocator::realtimeReserveLeft();
        void* block = CBlockAllocator::allocate(c.size);
        kept.push_back(block);
        EXPECT_EQ(left - CBlockAllocator::realtimeReserveLeft(), c.cut) << c.size << " bytes";
        EXPECT_EQ(CBlockAllocator::blockSize(block), c.size);
        EXPECT_TRUE(fillAndCheck(block, c.size, 0x6C));
    }
    CBlockAllocator::setRealtimeThread(false);
    for (void* block : kept)
        CBlockAllocator::free(block);
}

// A request the reserve cannot hold is served by the C heap after all and counted; it leaves the
// reserve's room to the requests that fit.
TEST_F(RealtimeReserve, ARequestBeyondTheReserveIsCountedAndServed) {
    const uint64_t shortfalls = CBlockAllocator::realtimeShortfalls();
    const uint64_t left = CBlockAllocator::realtimeReserveLeft();
    CBlockAllocator::setRealtimeThread(true);
    void* huge = CBlockAllocator::allocate(left + (uint64_t(1) << 20));
    ASSERT_NE(huge, nullptr);
    static_cast<uint8_t*>(huge)[0] = 1;
    EXPECT_EQ(CBlockAllocator::realtimeShortfalls(), shortfalls + 1);
    EXPECT_EQ(CBlockAllocator::realtimeReserveLeft(), left);
    void* fits = CBlockAllocator::allocate(10000);
    EXPECT_LT(CBlockAllocator::realtimeReserveLeft(), left);
    EXPECT_EQ(CBlockAllocator::realtimeShortfalls(), shortfalls + 1);
    CBlockAllocator::setRealtimeThread(false);
    CBlockAllocator::free(huge);
    CBlockAllocator::free(fits);
}

// tryAllocate on a real-time thread never reaches the C heap: a request the reserve cannot hold
// gets null (and counts no shortfall), one it can hold is cut from it; off such threads it is
// allocate.
TEST_F(RealtimeReserve, TryAllocateOnARealtimeThreadGetsNullRatherThanTheHeap) {
    const uint64_t shortfalls = CBlockAllocator::realtimeShortfalls();
    const uint64_t left = CBlockAllocator::realtimeReserveLeft();
    CBlockAllocator::setRealtimeThread(true);
    EXPECT_EQ(CBlockAllocator::tryAllocate(left + (uint64_t(1) << 20)), nullptr);
    EXPECT_EQ(CBlockAllocator::realtimeShortfalls(), shortfalls);
    void* fits = CBlockAllocator::tryAllocate(70000);
    ASSERT_NE(fits, nullptr);
    EXPECT_TRUE(fillAndCheck(fits, 70000, 0x4E));
    EXPECT_LT(CBlockAllocator::realtimeReserveLeft(), left);
    void* small = CBlockAllocator::tryAllocate(40);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(CBlockAllocator::tagOf(small), CBlockAllocator::kLargeTag);
    CBlockAllocator::setRealtimeThread(false);
    void* heap = CBlockAllocator::tryAllocate(left + (uint64_t(1) << 20));
    EXPECT_NE(heap, nullptr) << "off a real-time thread the C heap serves";
    EXPECT_EQ(CBlockAllocator::realtimeShortfalls(), shortfalls);
    CBlockAllocator::free(heap);
    CBlockAllocator::free(fits);
    CBlockAllocator::free(small);
}

// Real-time threads cut and reuse the reserve's blocks at once, each its own: every block is
// written through and checked before it goes back.
TEST_F(RealtimeReserve, RealtimeThreadsShareTheReserveConcurrently) {
    withEachListForm([&](CBlockAllocator::ListForm) {
        constexpr int kThreads = 6;
        constexpr int kRounds = 3000;
        const uint64_t shortfalls = CBlockAllocator::realtimeShortfalls();
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([t, &failures] {
                CBlockAllocator::setRealtimeThread(true);
                churnBlocks(t, 99u, kRounds, 16, failures, [](std::mt19937& rng) {
                    return (rng() % 3 == 0) ? 4095 + rng() % 40000 : 1 + rng() % 400;
                });
                CBlockAllocator::setRealtimeThread(false);
            });
        }
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(CBlockAllocator::realtimeShortfalls(), shortfalls);
    });
}

// A fresh audio thread writes the reserve's next megabytes without a page fault: their pages were
// given their memory ahead (MADV_POPULATE_WRITE, Linux 5.14 and later; skipped where the system
// lacks it). The blocks are taken first and only the writes into them are counted (handing them
// out touches the sanitizers' own memory). Huge pages are off for the process meanwhile, so that
// pages not given ahead show as one fault each.
TEST_F(RealtimeReserve, AFreshAudioThreadWritesItsReserveBlocksWithoutPageFaults) {
    if (MQD_TSAN) GTEST_SKIP() << "the thread checker's own memory takes page faults with the writes";
    if (!systemGivesPagesAhead())
        GTEST_SKIP() << "the system cannot give pages their memory ahead (Linux 5.14)";
    struct NoHugePages {
        NoHugePages() : was(::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0)) {
            ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        }
        ~NoHugePages() { ::prctl(PR_SET_THP_DISABLE, was > 0 ? 1 : 0, 0, 0, 0); }
        int was;
    } noHugePages;
    constexpr uint64_t kBlock = uint64_t(64) << 10;
    constexpr int kBlocks = 64;
    constexpr long kPages = long(kBlock) * kBlocks / 4096;
    CBlockAllocator::keepRealtimeReserve(uint64_t(32) << 20, uint64_t(16) << 20);
    const uint64_t shortfalls = CBlockAllocator::realtimeShortfalls();
    long faults = -1;
    std::thread audio([&faults] {
        CBlockAllocator::setRealtimeThread(true);
        std::vector<uint8_t*> blocks;
        blocks.reserve(kBlocks);
        for (int i = 0; i < kBlocks; i++)
            blocks.push_back(static_cast<uint8_t*>(CBlockAllocator::allocate(kBlock)));
        rusage before{}, after{};
        ::getrusage(RUSAGE_THREAD, &before);
        for (uint8_t* b : blocks)
            std::memset(b, 0x5A, size_t(kBlock));
        ::getrusage(RUSAGE_THREAD, &after);
        faults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
        for (uint8_t* b : blocks)
            CBlockAllocator::free(b);
        CBlockAllocator::setRealtimeThread(false);
    });
    audio.join();
    EXPECT_EQ(CBlockAllocator::realtimeShortfalls(), shortfalls);
    ASSERT_GE(faults, 0);
    // A few for the thread's own stack at most; a page of the blocks not given ahead is one each.
    EXPECT_LT(faults, kPages / 16) << faults << " page faults while writing " << kPages << " pages";
}

// Once a newer region of the reserve is published, the older one is closed: the pages it had given
// memory ahead beyond what was cut from it go back to the system (they stayed resident and unused
// beside the newer region's own, in every region a reserve growing with its instances left behind),
// the blocks cut from it stay usable, and real-time requests are cut from the newer region.
TEST_F(RealtimeReserve, AnOlderRegionGivesBackThePagesGivenAheadOnceANewerOneIsPublished) {
    if (!systemGivesPagesAhead())
        GTEST_SKIP() << "the system cannot give pages their memory ahead (Linux 5.14)";
    constexpr uint64_t kAhead = uint64_t(8) << 20;
    // A room larger than what the newest region has left maps a new region.
    const auto newRegion = [] {
        CBlockAllocator::keepRealtimeReserve(CBlockAllocator::realtimeReserveLeft() + (uint64_t(1) << 20),
                                             kAhead);
    };
    const auto cutOnAnAudioThread = [](uint64_t size) {
        uint8_t* block = nullptr;
        std::thread audio([&block, size] {
            CBlockAllocator::setRealtimeThread(true);
            block = static_cast<uint8_t*>(CBlockAllocator::allocate(size));
            CBlockAllocator::setRealtimeThread(false);
        });
        audio.join();
        return block;
    };
    const uint64_t shortfalls = CBlockAllocator::realtimeShortfalls();
    newRegion();
    // A size class of its own, so that the block is cut from the new region's start.
    uint8_t* first = cutOnAnAudioThread(90000);
    ASSERT_NE(first, nullptr);
    const uint8_t* tail = first + (size_t(1) << 20);
    const size_t tailBytes = size_t(6) << 20, tailPages = tailBytes / 4096;
    EXPECT_GE(residentPages(tail, tailBytes), tailPages - 1) << "the part given ahead is resident";

    newRegion();
    EXPECT_EQ(residentPages(tail, tailBytes), 0u) << "the closed region kept its pages given ahead";
    EXPECT_TRUE(fillAndCheck(first, 90000, 0x3C));
    uint8_t* second = cutOnAnAudioThread(200000);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second < first || second >= first + (size_t(64) << 20)) << "cut from the closed region";
    EXPECT_TRUE(fillAndCheck(second, 200000, 0x5A));
    EXPECT_EQ(CBlockAllocator::realtimeShortfalls(), shortfalls);
    CBlockAllocator::free(first);
    CBlockAllocator::free(second);
}

// A burst of cuts (many instances building parts at once on several audio threads) gets more given
// memory ahead: an audio thread that finds less than three quarters of the part given ahead left
// raises the burst's extra. When the burst ends, the pages given ahead beyond the base part go back
// to the system (they would otherwise stay resident unused), the blocks cut before keep their
// contents, and the next cut lands on pages given memory ahead after them.
TEST_F(RealtimeReserve, ABurstGetsMorePagesAheadAndGivesThemBackWhenItEnds) {
    if (!systemGivesPagesAhead())
        GTEST_SKIP() << "the system cannot give pages their memory ahead (Linux 5.14)";
    constexpr uint64_t kRoom = uint64_t(32) << 20, kBase = uint64_t(1) << 20, kBurst = uint64_t(8) << 20;
    const auto cutOnAnAudioThread = [](uint64_t size, uint64_t* burstAfter = nullptr) {
        uint8_t* block = nullptr;
        std::thread audio([&] {
            CBlockAllocator::setRealtimeThread(true);
            block = static_cast<uint8_t*>(CBlockAllocator::allocate(size));
            if (burstAfter) *burstAfter = CBlockAllocator::realtimeReserveBurst();
            CBlockAllocator::setRealtimeThread(false);
        });
        audio.join();
        return block;
    };
    // A new region (more room than the newest has left) whose first kBase are given ahead, and a
    // running keeper with kBase as its base part.
    TestKeeper keeper;
    CBlockAllocator::keepRealtimeReserveAhead(CBlockAllocator::realtimeReserveLeft() + kRoom, kBase);
    ASSERT_TRUE(CBlockAllocator::reserveKeeperRunning());
    const uint64_t shortfalls = CBlockAllocator::realtimeShortfalls();

    // Most of the part given ahead in one cut (a size class of its own, cut from the region):
    // the burst starts.
    uint64_t burst = 0;
    uint8_t* first = cutOnAnAudioThread(900000, &burst);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(burst, kBase);

    // The burst's pages, given ahead as the keeper would for it (a top-up the keeper is making
    // meanwhile leaves this one to it: asked again, without pausing, until done); the block keeps
    // a pattern.
    const uint8_t* ahead = first + (size_t(1) << 20);
    const size_t aheadBytes = size_t(6) << 20, aheadPages = aheadBytes / 4096;
    EXPECT_TRUE(hangguard::waitUntil(
        "the burst's pages given ahead", [&] { return residentPages(ahead, aheadBytes) >= aheadPages - 1; },
        [] { CBlockAllocator::keepRealtimeReserve(kRoom, kBurst); }, std::chrono::milliseconds(0)));
    EXPECT_TRUE(fillAndCheck(first, 900000, 0x6B));

    CBlockAllocator::endReserveBurst();
    EXPECT_EQ(CBlockAllocator::realtimeReserveBurst(), 0u);
    EXPECT_EQ(residentPages(ahead, aheadBytes), 0u) << "the burst's pages stayed resident";
    for (uint64_t i = 0; i < 900000; i++)
        ASSERT_EQ(first[i], 0x6B) << "the block cut before the burst ended lost its contents at " << i;
    // The next cut comes after the pages given back, on pages given memory ahead.
    uint8_t* next = cutOnAnAudioThread(300000);
    ASSERT_NE(next, nullptr);
    EXPECT_GE(next, ahead + aheadBytes);
    EXPECT_GE(residentPages(next, 256 << 10), size_t(256 / 4 - 1))
        << "the next cut met pages not given ahead";
    EXPECT_TRUE(fillAndCheck(next, 300000, 0x2D));
    EXPECT_EQ(CBlockAllocator::realtimeShortfalls(), shortfalls);
    CBlockAllocator::free(first);
    CBlockAllocator::free(next);
}

namespace {

// A block of `size` bytes cut on a real-time thread of its own.
uint8_t* cutOnAnAudioThread(uint64_t size) {
    uint8_t* block = nullptr;
    std::thread audio([&] {
        CBlockAllocator::setRealtimeThread(true);
        block = static_cast<uint8_t*>(CBlockAllocator::allocate(size));
        CBlockAllocator::setRealtimeThread(false);
    });
    audio.join();
    return block;
}

} // namespace

// A stretch of many megabytes given ahead (a burst's) is given whole after the cut position, a
// megabyte at a time, without a hole; the next cuts land on it.
TEST_F(RealtimeReserve, ALongStretchIsGivenWholeAfterTheCuts) {
    if (!systemGivesPagesAhead())
        GTEST_SKIP() << "the system cannot give pages their memory ahead (Linux 5.14)";
    constexpr uint64_t kRoom = uint64_t(48) << 20, kBase = uint64_t(1) << 20, kStretch = uint64_t(24) << 20;
    // A new region (more room than the newest has left) and a running keeper.
    TestKeeper keeper;
    const uint64_t room = CBlockAllocator::realtimeReserveLeft() + kRoom;
    CBlockAllocator::keepRealtimeReserveAhead(room, kBase);
    ASSERT_TRUE(CBlockAllocator::reserveKeeperRunning());
    // The keeper may be in a top-up, which leaves the new region to it: the cuts below must come
    // from that region, not from the one it closes.
    EXPECT_TRUE(hangguard::waitUntil(
        "the new region", [&] { return CBlockAllocator::realtimeReserveLeft() >= room; },
        [&] { CBlockAllocator::keepRealtimeReserve(room, kBase); }, std::chrono::milliseconds(0)));
    // A size class no other test here releases, so that the block is cut from the new region
    // rather than taken again from a released block of an older one.
    uint8_t* first = cutOnAnAudioThread(333333);
    ASSERT_NE(first, nullptr);
    // The stretch after it given ahead (a top-up the keeper is making meanwhile leaves this one to
    // it: asked again until done).
    const uint8_t* after = first + (size_t(512) << 10);
    const size_t bytes = size_t(kStretch) - (size_t(1) << 20), pages = bytes / 4096;
    EXPECT_TRUE(hangguard::waitUntil(
        "the stretch given ahead", [&] { return residentPages(after, bytes) >= pages - 1; },
        [] { CBlockAllocator::keepRealtimeReserve(kRoom, kStretch); }, std::chrono::milliseconds(0)));
    uint8_t* next = cutOnAnAudioThread(8 << 20);
    ASSERT_NE(next, nullptr);
    EXPECT_GE(next, first + 333333);
    EXPECT_GE(residentPages(next, size_t(8) << 20), size_t(2048 - 1))
        << "the next cut met pages not given ahead";
    EXPECT_TRUE(fillAndCheck(next, 8 << 20, 0x3C));
    CBlockAllocator::free(first);
    CBlockAllocator::free(next);
}

namespace {

// A keeper that only counts its wakes: the test makes the rounds itself, when it chooses.
std::atomic<int> g_keeperWakes{0};
void countKeeperWake() {
    g_keeperWakes++;
}

} // namespace

// Off the real-time threads, a call that asks for nothing new (a host's dispatcher call, such as a
// program selection on a thread that has not processed yet) leaves the top-up to the keeper, where
// one runs, instead of giving a burst's pages there while the host waits; a resume (an instance
// starting) keeps the reserve at once, where the host expects to wait.
TEST_F(RealtimeReserve, AHostThreadsCallThatAsksForNothingNewLeavesTheTopUpToTheKeeper) {
    if (!systemGivesPagesAhead())
        GTEST_SKIP() << "the system cannot give pages their memory ahead (Linux 5.14)";
    constexpr uint64_t kRoom = uint64_t(32) << 20, kBase = uint64_t(1) << 20, kFirst = uint64_t(64) << 10;
    CBlockAllocator::setReserveKeeper(&countKeeperWake);
    CBlockAllocator::keepReserveRound(); // a wake left asked for by an earlier cut is taken
    CBlockAllocator::endReserveBurst();
    const int wakes = g_keeperWakes.load();
    // A new region (more room than the newest has left) whose first kBase are given ahead now: a
    // call that raises the figures keeps the reserve itself.
    const uint64_t room = CBlockAllocator::realtimeReserveLeft() + kRoom;
    CBlockAllocator::keepRealtimeReserveAhead(room, kBase);
    // Most of the part given ahead in one cut (a size class no other test here takes, cut from the
    // region's start): the reserve wants keeping, the burst begins and the keeper is woken.
    uint8_t* first = cutOnAnAudioThread(700000);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(CBlockAllocator::reserveWantsKeeping());
    EXPECT_GT(g_keeperWakes.load(), wakes);
    const uint8_t* ahead = first + (size_t(1) << 20);
    const size_t aheadBytes = size_t(512) << 10, aheadPages = aheadBytes / 4096;
    ASSERT_EQ(residentPages(ahead, aheadBytes), 0u) << "given ahead before the keeper's round";

    CBlockAllocator::keepRealtimeReserveAhead(room, kBase);
    EXPECT_EQ(residentPages(ahead, aheadBytes), 0u) << "a host thread's call gave the keeper's pages";
    EXPECT_TRUE(CBlockAllocator::reserveWantsKeeping());

    CBlockAllocator::keepRealtimeReserveAhead(room, kBase, kFirst);
    EXPECT_GE(residentPages(ahead, aheadBytes), aheadPages - 1) << "a resume left the pages to the keeper";
    CBlockAllocator::setReserveKeeper(nullptr);
    CBlockAllocator::endReserveBurst();
    CBlockAllocator::free(first);
}

// Instances resumed beside others that process give ahead what their first blocks cut: the part
// given ahead (the base part and the burst's extra) holds the first blocks of every instance
// started since the burst began, at least twice the base part, at most nine times; a burst that
// ends counts its starts no more.
TEST_F(RealtimeReserve, ResumesBesideOthersGiveAheadTheFirstBlocksOfEveryInstanceStarting) {
    if (!systemGivesPagesAhead())
        GTEST_SKIP() << "the system cannot give pages their memory ahead (Linux 5.14)";
    constexpr uint64_t kRoom = uint64_t(32) << 20, kBase = uint64_t(1) << 20, kFirst = uint64_t(256) << 10;
    const uint64_t room = CBlockAllocator::realtimeReserveLeft() + kRoom;
    CBlockAllocator::keepRealtimeReserveAhead(room, kBase);
    CBlockAllocator::endReserveBurst();
    // Starts so far, and the burst's extra they leave.
    const struct {
        int starts;
        uint64_t burst;
    } cases[] = {{1, kBase}, {8, kBase}, {12, 12 * kFirst - kBase}, {40, 8 * kBase}};
    int started = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starts);
        for (; started < c.starts; started++)
            CBlockAllocator::keepRealtimeReserveAhead(room, kBase, kFirst);
        EXPECT_EQ(CBlockAllocator::realtimeReserveBurst(), c.burst);
        if (c.starts == 12) {
            // The pages of all 12 instances' first blocks (3 MB) are given after the cut position.
            uint8_t* probe = cutOnAnAudioThread(70000);
            ASSERT_NE(probe, nullptr);
            const size_t bytes = size_t(12 * kFirst) - (size_t(128) << 10);
            EXPECT_GE(residentPages(probe, bytes), bytes / 4096 - 1) << "the first blocks' pages not given";
            CBlockAllocator::free(probe);
        }
    }
    CBlockAllocator::endReserveBurst();
    CBlockAllocator::keepRealtimeReserveAhead(room, kBase, kFirst);
    EXPECT_EQ(CBlockAllocator::realtimeReserveBurst(), kBase) << "the ended burst's starts still counted";
    CBlockAllocator::endReserveBurst();
}

// A C-heap block released on a real-time thread is not given back to the C heap there: it waits
// for a thread that may call the C heap (the reserve's keeper, which the release wakes, or the next
// top-up off such a thread). Two rounds in each list form: the deferred list, once emptied, takes
// the next release (emptying it in the other form than its pushes left it locked, and the second
// release spun for ever).
TEST_F(RealtimeReserve, HeapBlocksReleasedOnARealtimeThreadGoBackOnAnotherThread) {
    // Without a keeper the release waits for the next top-up.
    {
        void* heap = CBlockAllocator::allocate(40000);
        const uint64_t waiting = CBlockAllocator::deferredReleases();
        std::thread audio([heap] {
            CBlockAllocator::setRealtimeThread(true);
            CBlockAllocator::free(heap);
            CBlockAllocator::setRealtimeThread(false);
        });
        audio.join();
        EXPECT_EQ(CBlockAllocator::deferredReleases(), waiting + 1) << "the release did not wait";
        EXPECT_TRUE(CBlockAllocator::reserveWantsKeeping());
        CBlockAllocator::keepRealtimeReserve(uint64_t(32) << 20, uint64_t(1) << 20);
        EXPECT_EQ(CBlockAllocator::deferredReleases(), 0u);
    }
    TestKeeper keeper;
    withEachListForm([&](CBlockAllocator::ListForm) {
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            void* heap = CBlockAllocator::allocate(40000);
            const uint64_t waiting = CBlockAllocator::deferredReleases();
            const uint64_t rounds = CBlockAllocator::reserveKeeperRounds();
            std::thread audio([heap] {
                CBlockAllocator::setRealtimeThread(true);
                CBlockAllocator::free(heap);
                CBlockAllocator::setRealtimeThread(false);
            });
            audio.join();
            // The keeper, woken by the release, gives it back in a round of its own.
            EXPECT_TRUE(hangguard::waitUntil("the keeper's round that gave the release back", [&] {
                return CBlockAllocator::reserveKeeperRounds() > rounds &&
                       CBlockAllocator::deferredReleases() <= waiting;
            }));
        }
    });
}

// Once asked to keep the reserve, its keeper tops it up whenever a real-time thread runs it low,
// with no further call from anyone (a host that only processes and automates never calls the
// dispatcher): the audio thread only wakes it, through the function the keeper registered, and
// never meets the C heap.
TEST_F(RealtimeReserve, TheKeeperTopsUpTheReserveARealtimeThreadRunsLow) {
    // Blocks that take 1 MB of the reserve each (with their header).
    constexpr uint64_t kRoom = uint64_t(8) << 20, kReady = uint64_t(1) << 20,
                       kBlock = (uint64_t(1) << 20) - 32;
    TestKeeper keeper;
    CBlockAllocator::keepRealtimeReserveAhead(kRoom, kReady);
    ASSERT_TRUE(CBlockAllocator::reserveKeeperRunning());
    const uint64_t shortfalls = CBlockAllocator::realtimeShortfalls();
    const uint64_t left = CBlockAllocator::realtimeReserveLeft();
    ASSERT_GT(left, kRoom);
    std::vector<void*> cut;
    std::thread audio([&] {
        CBlockAllocator::setRealtimeThread(true);
        // Down to a quarter of the room in the region the thread started on.
        const uint64_t blocks = (left - kRoom / 4) >> 20;
        for (uint64_t b = 0; b < blocks; b++)
            cut.push_back(CBlockAllocator::allocate(kBlock));
        CBlockAllocator::setRealtimeThread(false);
    });
    audio.join();
    EXPECT_TRUE(hangguard::waitUntil("the reserve topped up by its keeper",
                                     [] { return CBlockAllocator::realtimeReserveLeft() >= kRoom; }));
    EXPECT_EQ(CBlockAllocator::realtimeShortfalls(), shortfalls);
    for (void* b : cut)
        CBlockAllocator::free(b);
}

// The allocator starts no thread of its own: keeping the reserve, cutting it on a real-time
// thread until it runs low, and releasing a C-heap block there leave the process's threads as they
// were; without a keeper the reserve waits for the next top-up off the real-time threads.
TEST_F(RealtimeReserve, TheAllocatorStartsNoThread) {
    constexpr uint64_t kRoom = uint64_t(8) << 20, kReady = uint64_t(1) << 20;
    ASSERT_FALSE(CBlockAllocator::reserveKeeperRunning());
    // A thread made and ended first: a sanitizer's own helper thread starts with the first one.
    std::thread([] {}).join();
    const size_t before = threadCount();
    CBlockAllocator::keepRealtimeReserveAhead(kRoom, kReady, true);
    EXPECT_EQ(threadCount(), before);
    void* heap = CBlockAllocator::allocate(40000);
    std::vector<void*> cut;
    size_t during = 0;
    std::thread audio([&] {
        CBlockAllocator::setRealtimeThread(true);
        // Most of the part given ahead, and the release of a C-heap block.
        for (int i = 0; i < 3; i++)
            cut.push_back(CBlockAllocator::allocate(300000));
        CBlockAllocator::free(heap);
        during = threadCount();
        CBlockAllocator::setRealtimeThread(false);
    });
    audio.join();
    EXPECT_EQ(during, before + 1) << "only the test's own audio thread beside those before";
    EXPECT_EQ(threadCount(), before);
    EXPECT_FALSE(CBlockAllocator::reserveKeeperRunning());
    EXPECT_TRUE(CBlockAllocator::reserveWantsKeeping());
    CBlockAllocator::keepRealtimeReserve(kRoom, kReady);
    for (void* b : cut)
        CBlockAllocator::free(b);
}

// A thread that has processed audio stays marked as such, and hosts start further instances from
// it too (one thread for everything, a render thread that also sets up). The larger room and
// given part such an instance asks for still reach the keeper, which maps and gives memory for
// them: otherwise the reserve stays at the first instance's figures while more instances cut it.
TEST_F(RealtimeReserve, LargerFiguresAskedOnARealtimeThreadReachTheKeeper) {
    constexpr uint64_t kRoom = uint64_t(8) << 20, kReady = uint64_t(1) << 20;
    TestKeeper keeper;
    CBlockAllocator::keepRealtimeReserveAhead(kRoom, kReady);
    ASSERT_TRUE(CBlockAllocator::reserveKeeperRunning());
    // More room than the newest region has left, so that only a new region can hold it.
    const uint64_t larger = CBlockAllocator::realtimeReserveLeft() + (uint64_t(16) << 20);
    std::thread audio([larger] {
        CBlockAllocator::setRealtimeThread(true);
        CBlockAllocator::keepRealtimeReserveAhead(larger, uint64_t(4) << 20);
        CBlockAllocator::setRealtimeThread(false);
    });
    audio.join();
    EXPECT_TRUE(hangguard::waitUntil("the larger room mapped by the keeper",
                                     [larger] { return CBlockAllocator::realtimeReserveLeft() >= larger; }));
}

TEST(BlockAllocator, ZlibHookMultipliesWithoutWrapping) {
    void* small = mqd::zipAlloc(nullptr, 3, 7);
    EXPECT_GE(CBlockAllocator::blockSize(small), 21u);
    mqd::zipFree(nullptr, small);
    mqd::zipFree(nullptr, nullptr);
    // 0x10000 * 0x10001 wraps to 0x10000 in 32 bits; the hook must ask for the full product.
    // Run in a child process: the block is 4 GiB of address space, of which only the header is touched.
    EXPECT_EXIT(
        {
            void* p = mqd::zipAlloc(nullptr, 0x10000u, 0x10001u);
            _exit(CBlockAllocator::blockSize(p) == 0x100010000ull ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(BlockAllocator, HugeRequestStopsInsteadOfWrappingToASmallBlock) {
    EXPECT_DEATH(CBlockAllocator::allocate(UINT64_MAX), "request too large");
    EXPECT_DEATH(CBlockAllocator::allocate(UINT64_MAX - 10), "request too large");
}

// Builds with release checks stop on a double release or a pointer the allocator never gave out,
// before the pointer can reach a free list.
TEST(BlockAllocatorDeathTest, MisusedReleasesStopWithAMessage) {
    if (!CBlockAllocator::checksReleases()) GTEST_SKIP() << "release checks are compiled out";
    EXPECT_DEATH(
        {
            CBlockAllocator::setPooling(true);
            void* p = CBlockAllocator::allocate(24);
            CBlockAllocator::free(p);
            CBlockAllocator::free(p);
        },
        "block released twice");
    EXPECT_DEATH(
        {
            CBlockAllocator::setPooling(true);
            void* keep = CBlockAllocator::allocate(3000); // a class with chunks on both sides
            void* p = CBlockAllocator::allocate(3000);
            CBlockAllocator::free(p);
            CBlockAllocator::reallocate(p, 10);
            CBlockAllocator::free(keep);
        },
        "block released twice");

    // Aligned memory of a static buffer whose byte in front names a size class or a large block;
    // and a pointer that is not even 16-byte aligned.
    alignas(16) static uint8_t foreign[64];
    EXPECT_DEATH(
        {
            CBlockAllocator::setPooling(true);
            CBlockAllocator::free(CBlockAllocator::allocate(32)); // class 1 has a chunk
            foreign[15] = 1;
            CBlockAllocator::free(foreign + 16);
        },
        "did not give out");
    EXPECT_DEATH(
        {
            foreign[15] = CBlockAllocator::kLargeTag;
            foreign[6] = 3; // a back offset that leads to a consistent area start
            CBlockAllocator::free(foreign + 16);
        },
        "never given out");
    EXPECT_DEATH(
        {
            CBlockAllocator::setPooling(true);
            uint8_t* p = static_cast<uint8_t*>(CBlockAllocator::allocate(64));
            CBlockAllocator::free(p + 8);
        },
        "did not give out");
    // A large block released twice: the checks see the header spoiled by the first release (or
    // by the C heap, which may even have overwritten the tag), or the sanitizer sees the read.
    EXPECT_DEATH(
        {
            void* p = CBlockAllocator::allocate(5000);
            CBlockAllocator::free(p);
            CBlockAllocator::free(p);
        },
        "released before or never given out|did not give out|heap-use-after-free");
}

#if MQD_ASAN
// Sanitizer builds hand every small block out on its own, so that the sanitizer sees overruns.
TEST(BlockAllocator, SanitizerBuildsDoNotPoolByDefault) {
    EXPECT_FALSE(CBlockAllocator::pooling());
}

// A pooled block on its free list is unaddressable to the sanitizer beyond its list link.
TEST(BlockAllocatorDeathTest, FreedPooledBlockIsPoisoned) {
    EXPECT_DEATH(
        {
            CBlockAllocator::setPooling(true);
            volatile uint8_t* p = static_cast<uint8_t*>(CBlockAllocator::allocate(64));
            p[40] = 1;
            CBlockAllocator::free(const_cast<uint8_t*>(p));
            p[40] = 2;
        },
        "use-after-poison");
}
#endif

namespace {
int g_destroyed = 0;
struct Derived : mqd::CCheckedObject {
    ~Derived() override { g_destroyed++; }
    char payload[40];
};
} // namespace

TEST(BlockAllocator, CheckedObjectsLiveInTheAllocator) {
    mqd::CCheckedObject* o = new Derived();
    EXPECT_TRUE(aligned16(o));
    const uint8_t tag = CBlockAllocator::tagOf(o);
    EXPECT_TRUE(tag == 255 || CBlockAllocator::blockSize(o) >= sizeof(Derived));
    delete o;
    EXPECT_EQ(g_destroyed, 1);
}

} // namespace test_block_allocator
