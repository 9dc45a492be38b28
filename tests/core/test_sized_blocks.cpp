// Sized blocks of the data-set formats (int32 byte count, then the bytes): damaged counts are
// refused before anything is allocated, and skipping a block moves past exactly its bytes.
#include <gtest/gtest.h>

#include "Core/CByteBuffer.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "StreamTestSupport.h"

namespace test_sized_blocks {

using namespace streamtest;
using namespace mqd;

namespace {

// The count is written as given, whether or not it matches the payload, so a test can declare too
// many bytes or a negative number. Shifting it as uint32_t gives low-byte-first output for
// negative counts too: -4 becomes FC FF FF FF.
Bytes sized(int32_t count, const Bytes& payload) {
    Bytes b;
    for (int k = 0; k < 4; k++)
        b.push_back(uint8_t(uint32_t(count) >> (8 * k)));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

} // namespace

TEST(SizedBlocks, ReadBlockTakesExactlyItsBytes) {
    // The payload holds one byte more than the count declares. The 10 must stay unread, so the
    // position ends at 4 + 3 = 7.
    const Bytes stream = sized(3, {7, 8, 9, 10});
    CMemoryReader reader(stream.data(), int32_t(stream.size()));
    CByteBuffer block;
    ASSERT_EQ(message(reader.readBlock(block)), "");
    EXPECT_EQ(bytesOf(block), (Bytes{7, 8, 9}));
    EXPECT_EQ(reader.position(), 7);
    // The block still holds 7, 8, 9 here, so a count of 0 must also empty what an earlier read
    // left.
    const Bytes empty = sized(0, {});
    CMemoryReader second(empty.data(), int32_t(empty.size()));
    ASSERT_EQ(message(second.readBlock(block)), "");
    EXPECT_TRUE(block.isEmpty());
}

TEST(SizedBlocks, DamagedCountsAreRefusedBeforeAnythingIsAllocated) {
    struct Case {
        const char* what;
        int32_t count;
        bool sizedStream;
        const char* message;
    } cases[] = {
        {"negative", -4, true, "Invalid block size -4."},
        {"beyond the stream", 5, true, "Block size 5 exceeds the 4 bytes available."},
        {"huge", 0x7FFFFFFF, true, "Block size 2147483647 exceeds the 4 bytes available."},
        {"huge from a stream that cannot tell", 0x7FFFFFFF, false,
         "Block size 2147483647 exceeds the 67108864 bytes available."},
        {"negative from a stream that cannot tell", -1, false, "Invalid block size -1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stream = sized(c.count, {1, 2, 3, 4});
        // Starts with two bytes, so the isEmpty() check below shows that a refused read drops the
        // old content.
        CByteBuffer block(Bytes{5, 5}.data(), 2);
        CMemoryReader memory(stream.data(), int32_t(stream.size()));
        UnsizedReader unsized(stream);
        CInputStream& reader = c.sizedStream ? static_cast<CInputStream&>(memory) : unsized;
        const std::string text = allText(reader.readBlock(block));
        // Searched for, not compared whole, because the full text also names the source file that
        // raised the error.
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find("Sources/Core/CInputStream"), std::string::npos) << text;
        EXPECT_TRUE(block.isEmpty());
    }
    // A block cut short in a stream that cannot tell fails with the stream's own end of data.
    const Bytes cut = sized(9, {1, 2, 3});
    // A count of 9 is far below the 67108864 limit seen above, so it is accepted and the read
    // fails only once the three bytes run out. The block must not keep those three.
    UnsizedReader unsized(cut);
    CByteBuffer block;
    EXPECT_NE(allText(unsized.readBlock(block)).find("Premature end of memory resource while reading"),
              std::string::npos);
    EXPECT_TRUE(block.isEmpty());
}

TEST(SizedBlocks, SkipBlockMovesPastTheBlock) {
    const Bytes stream = sized(2, {1, 2, 3});
    CMemoryReader reader(stream.data(), int32_t(stream.size()));
    // Preset to a value the block does not have, so the 2 must come from the call.
    int32_t size = -1;
    ASSERT_EQ(message(reader.skipBlock(&size)), "");
    EXPECT_EQ(size, 2);
    EXPECT_EQ(reader.position(), 6);
    const Bytes negative = sized(-1, {1});
    CMemoryReader second(negative.data(), int32_t(negative.size()));
    EXPECT_NE(allText(second.skipBlock()).find("Invalid block size -1."), std::string::npos);
    // Skipping reports the missing bytes as a failure to consume, not with the block size message
    // of readBlock().
    const Bytes shortBlock = sized(8, {1});
    CMemoryReader third(shortBlock.data(), int32_t(shortBlock.size()));
    EXPECT_NE(allText(third.skipBlock()).find("Premature end of memory resource while consuming"),
              std::string::npos);
}

} // namespace test_sized_blocks
