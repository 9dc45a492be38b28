// Address space mapped for pools of our own: what only such a range points to stays reachable for
// the leak checker of the sanitized builds. Pages of constant data handed back to the system read
// back as they were. A module's pages are put into the page tables, but those skipped.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "Platform/AddressSpace.h"
#include "platform/fixtures/RelocatedTable.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_WITH_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(TEST_WITH_LSAN)
#define TEST_WITH_LSAN 1
#endif
#ifdef TEST_WITH_LSAN
#include <sanitizer/lsan_interface.h>
#endif

using namespace mqd;

#ifdef TEST_WITH_LSAN
namespace {

// Puts a heap block into the range from a frame of its own, so that no copy of the pointer is left
// in the test's registers or stack for the checker to find.
[[gnu::noinline]] void holdHeapBlock(void** at) {
    at[0] = std::malloc(4000);
}
// Overwrites the stack below the caller, where the pointer was passed through.
[[gnu::noinline]] void clearStack() {
    volatile char scratch[4096];
    for (char& c : const_cast<char(&)[4096]>(scratch))
        c = 0;
}

} // namespace
#endif

// A heap block whose only pointer lies in a mapped range (as the kernel context keeps its
// workspaces) is not reported while the range is mapped.
TEST(AddressSpace, AHeapBlockHeldOnlyByAMappedRangeIsNoLeak) {
#ifdef TEST_WITH_LSAN
    constexpr std::size_t kBytes = std::size_t(1) << 20;
    auto** range = static_cast<void**>(platform::mapAddressSpace(kBytes));
    ASSERT_NE(range, nullptr);
    holdHeapBlock(range + 1000);
    clearStack();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0)
        << "a block held from a mapped range was reported (see above)";
    std::free(range[1000]);
    platform::unmapAddressSpace(range, kBytes);
#else
    GTEST_SKIP() << "the leak checker runs in the sanitized builds";
#endif
}

// Released, relocated constant data reads back as the loader left it (dropping its pages would
// give the file's unrelocated bytes), and so does constant data that needs no relocation.
TEST(AddressSpace, ReleasedReadOnlyPagesReadBackIntactRelocatedDataAmongThem) {
    constexpr std::size_t kCount = 8192;
    static constexpr std::array<std::uint32_t, kCount> plain = [] {
        std::array<std::uint32_t, kCount> t{};
        for (std::size_t i = 0; i < t.size(); i++)
            t[i] = std::uint32_t(i * 2654435761u);
        return t;
    }();
    const char* const* table = relocatedtable::table();
    ASSERT_EQ(relocatedtable::size(), kCount);
    platform::releaseReadOnlyPages(table, kCount * sizeof(const char*));
    platform::releaseReadOnlyPages(plain.data(), sizeof plain);
    // Read through a volatile pointer: the compiler knows the plain table's values.
    const std::uint32_t* volatile numbers = plain.data();
    std::size_t wrong = 0, wrongPlain = 0, firstWrong = kCount;
    for (std::size_t i = 0; i < kCount; i++) {
        if (table[i] != relocatedtable::target(i) && wrong++ == 0) firstWrong = i;
        wrongPlain += numbers[i] != std::uint32_t(i * 2654435761u);
    }
    EXPECT_EQ(wrong, 0u) << "entry " << firstWrong << " now holds "
                         << (firstWrong < kCount ? static_cast<const void*>(table[firstWrong]) : nullptr);
    EXPECT_EQ(wrongPlain, 0u);
}

namespace {

// The entry of the page that holds `p` in /proc/self/pagemap (0 where it cannot be read): bit 63
// the page is in this process's page tables, bit 56 it is mapped by this process alone (a page of
// its own, not the shared zero page that a read of untouched zero data maps).
std::uint64_t pageEntry(const void* p) {
    const int fd = open("/proc/self/pagemap", O_RDONLY);
    if (fd < 0) return 0;
    std::uint64_t entry = 0;
    const off_t at = off_t(reinterpret_cast<std::uintptr_t>(p) / 4096 * sizeof entry);
    if (pread(fd, &entry, sizeof entry, at) != ssize_t(sizeof entry)) entry = 0;
    close(fd);
    return entry;
}
int pagePresent(const void* p) {
    return int(pageEntry(p) >> 63);
}
bool pageOwn(const void* p) {
    const std::uint64_t e = pageEntry(p);
    return (e >> 63) != 0 && ((e >> 56) & 1) != 0;
}

constexpr std::size_t kPage = 4096, kConstantPages = 64, kZeroPages = 3;
// Constant data of this program (read-only, backed by its file) and zero-initialised data (never
// written), each on pages of its own.
alignas(4096) const unsigned char gConstantPages[kConstantPages * kPage] = {1, 2, 3};
alignas(4096) unsigned char gZeroPages[kZeroPages * kPage];

} // namespace

// In a child process, whose page tables hold little of the program's constant data until it is
// read again (a fork copies the entries of written memory only), the program's constant pages are
// read in and its zero pages written (each the process's own page), their contents unchanged; the
// pages wholly inside a skipped range stay out. The middle of the skipped range lies more than the system's
// read-around (16 pages) away from every populated page.
TEST(AddressSpace, PopulatingAModuleMapsItsPagesButTheSkippedOnes) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const unsigned char* volatile constant = gConstantPages;
        unsigned char* volatile zero = gZeroPages;
        // Pages near other data may be in the tables already (the system reads around a page it
        // reads in): the test needs some populated page and every page of the middle absent.
        const std::size_t populated[] = {2, 4, 7, 56, 59, 63};
        int absent = 0;
        for (std::size_t p : populated)
            absent += pagePresent(constant + p * kPage) == 0;
        for (std::size_t p = 24; p < 40; p++)
            if (pagePresent(constant + p * kPage) != 0) _exit(77);
        if (absent == 0 || pageOwn(zero)) _exit(77);
        // Skips pages 8 to 55, and a range that holds no whole page.
        const platform::AddressRange skip[] = {{constant + 8 * kPage - 100, 48 * kPage + 100},
                                               {constant + 10, 50}};
        const platform::ModulePopulation done = platform::populateModule(&gConstantPages, skip, 2);
        if (done.readBytes == 0 && done.writtenBytes == 0) _exit(77); // the system cannot populate
        int wrong = 0;
        for (std::size_t p : populated)
            wrong |= pagePresent(constant + p * kPage) == 1 ? 0 : 1;
        for (std::size_t p = 24; p < 40; p++)
            wrong |= pagePresent(constant + p * kPage) == 0 ? 0 : 2;
        for (std::size_t p = 0; p < kZeroPages; p++)
            wrong |= pageOwn(zero + p * kPage) ? 0 : 4;
        if (done.writtenBytes == 0) wrong |= 8;
        wrong |= constant[0] == 1 && constant[2] == 3 && constant[5 * kPage] == 0 ? 0 : 16;
        for (std::size_t i = 0; i < kZeroPages * kPage; i++)
            wrong |= zero[i] == 0 ? 0 : 32;
        _exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "the pages were there before, or the system cannot populate";
    const int wrong = WEXITSTATUS(status);
    EXPECT_EQ(wrong & 1, 0) << "a constant page outside the skipped range is not in the page tables";
    EXPECT_EQ(wrong & 2, 0) << "a page inside the skipped range was populated";
    EXPECT_EQ(wrong & 4, 0) << "a zero-initialised page is not a page of the process's own";
    EXPECT_EQ(wrong & 8, 0) << "nothing was populated by writing";
    EXPECT_EQ(wrong & 16, 0) << "the constant data changed";
    EXPECT_EQ(wrong & 32, 0) << "the zero-initialised data changed";
}

// The pages of constant data that were read in leave the page tables when handed back (they read
// back from the file), and what they hold is unchanged.
TEST(AddressSpace, ReleasedConstantPagesLeaveThePageTables) {
    const unsigned char* volatile constant = gConstantPages;
    unsigned sum = 0;
    for (std::size_t p = 0; p < kConstantPages; p++)
        sum += constant[p * kPage];
    EXPECT_EQ(sum, 1u);
    if (pageEntry(constant + 30 * kPage) == 0) GTEST_SKIP() << "/proc/self/pagemap cannot be read";
    ASSERT_EQ(pagePresent(constant + 30 * kPage), 1);
    platform::releaseReadOnlyPages(gConstantPages, sizeof gConstantPages);
    int present = 0;
    for (std::size_t p = 1; p + 1 < kConstantPages; p++)
        present += pagePresent(constant + p * kPage);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(constant[0], 1);
    EXPECT_EQ(constant[2], 3);
    EXPECT_EQ(constant[40 * kPage], 0);
}
