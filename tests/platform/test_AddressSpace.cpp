// Address space mapped for pools of our own: what only such a range points to stays reachable for
// the leak checker of the sanitized builds. Pages of constant data handed back to the system read
// back as they were.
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
