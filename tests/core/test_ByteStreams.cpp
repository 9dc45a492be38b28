// Stored values, the memory reader, the growing memory buffer and the byte buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "StreamTestSupport.h"

namespace test_ByteStreams {

using namespace mqd;
using namespace streamtest;

namespace {

// Collects the content through writeTo(), whatever its blocks are. The check is an EXPECT because
// a gtest ASSERT cannot be used in a function that returns a value.
Bytes contentOf(const CMemoryWriteBuffer& buffer) {
    RecordingStream out;
    EXPECT_EQ(buffer.writeTo(out), nullptr);
    return out.all;
}

// Builds a 16-bit string from single code units, so that lone or misordered surrogates can be
// written. The length is passed on explicitly.
CString wide(std::initializer_list<char16_t> units) {
    std::u16string s(units);
    return CString(s.c_str(), int32_t(s.size()));
}

// The text as code units regardless of its storage width: 8-bit and 16-bit strings with the same
// characters give equal lists, so tests check the width separately with isWide().
std::vector<uint16_t> unitsOf(const CString& s) {
    std::vector<uint16_t> u;
    for (int32_t i = 0; i < s.length(); ++i)
        u.push_back(s.charAt(i));
    return u;
}

// ---------------------------------------------------------------------------------------------
// Stored integers and doubles

TEST(StoredValues, IntegersAreLittleEndianAndRoundTrip) {
    const int32_t values[] = {
        0, 1, -1, 0x12345678, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    CMemoryWriteBuffer out;
    for (int32_t v : values)
        ASSERT_EQ(out.writeInt(v), nullptr);
    ASSERT_EQ(out.writeInt(0xDEADBEEFu), nullptr);
    Bytes bytes = contentOf(out);
    // Six signed values and one unsigned, four bytes each: 7 * 4 = 28.
    ASSERT_EQ(bytes.size(), 28u);
    // 0x12345678 is the fourth value, so it starts at byte 3 * 4 = 12, with its low byte first.
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), (Bytes{0x78, 0x56, 0x34, 0x12}));

    CMemoryReader in(bytes.data(), int32_t(bytes.size()));
    for (int32_t v : values) {
        int32_t got = 7;
        ASSERT_EQ(in.readInt(got), nullptr);
        EXPECT_EQ(got, v);
    }
    uint32_t u = 0;
    ASSERT_EQ(in.readInt(u), nullptr);
    EXPECT_EQ(u, 0xDEADBEEFu);

    // A failed read leaves the destination as it was.
    int32_t untouched = 42;
    // All 28 bytes have been read by now, so there is nothing left for another word.
    EXPECT_NE(message(in.readInt(untouched)), "");
    EXPECT_EQ(untouched, 42);
}

TEST(StoredValues, DoublesKeepEveryBit) {
    // Given as bit patterns and compared as such, because a NaN is not equal to itself and +0
    // equals -0 in a comparison of doubles.
    const uint64_t patterns[] = {
        0x0000000000000000ull, // +0
        0x8000000000000000ull, // -0
        0x3FF8000000000000ull, // 1.5
        0x7FF0000000000000ull, // +inf
        0x7FF8000000000123ull, // quiet NaN with payload
        0xFFF4000000000001ull, // signalling NaN, negative
        0x0000000000000001ull, // smallest subnormal
    };
    CMemoryWriteBuffer out;
    for (uint64_t p : patterns) {
        double d;
        // memcpy moves the bits without a conversion, where a numeric cast would change the value.
        std::memcpy(&d, &p, 8);
        ASSERT_EQ(out.writeDouble(d), nullptr);
    }
    Bytes bytes = contentOf(out);
    ASSERT_EQ(bytes.size(), 8 * std::size(patterns));
    // 1.5 is the third pattern, at byte 2 * 8 = 16. 0x3FF8000000000000 with the low byte first
    // ends in F8 3F.
    EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.begin() + 24), (Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));

    CMemoryReader in(bytes.data(), int32_t(bytes.size()));
    for (uint64_t p : patterns) {
        double d = 0;
        ASSERT_EQ(in.readDouble(d), nullptr);
        uint64_t got;
        std::memcpy(&got, &d, 8);
        EXPECT_EQ(got, p);
    }
}

// ---------------------------------------------------------------------------------------------
// Stored strings

TEST(StoredStrings, EncodingOfCharacters) {
    struct Case {
        const char* what;
        CString text;
        Bytes stored;
    };
    // The length word counts the UTF-8 bytes that follow, not characters. Example: D83D DE00 is
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, stored as F0 9F 98 80, so with 'a' and 'b' around
    // it the length is 1 + 4 + 1 = 6. Surrogates without a partner are left out and not counted.
    const Case cases[] = {
        {"empty", CString(""), {0, 0, 0, 0}},
        {"ascii", CString("abc"), {3, 0, 0, 0, 'a', 'b', 'c'}},
        {"latin-1 e-acute", CString("\xE9"), {2, 0, 0, 0, 0xC3, 0xA9}},
        {"latin-1 y-diaeresis", CString("\xFF"), {2, 0, 0, 0, 0xC3, 0xBF}},
        {"16-bit euro", wide({0x20AC}), {3, 0, 0, 0, 0xE2, 0x82, 0xAC}},
        {"16-bit two-byte", wide({0x07FF}), {2, 0, 0, 0, 0xDF, 0xBF}},
        {"16-bit last unit", wide({0xFFFF}), {3, 0, 0, 0, 0xEF, 0xBF, 0xBF}},
        {"lone surrogate dropped", wide({0xD83D}), {0, 0, 0, 0}},
        {"lone low surrogate dropped", wide({'x', 0xDE00}), {1, 0, 0, 0, 'x'}},
        {"pair in the wrong order dropped", wide({0xDE00, 0xD83D, 'y'}), {1, 0, 0, 0, 'y'}},
        {"high surrogate before a letter dropped", wide({0xD83D, 'z'}), {1, 0, 0, 0, 'z'}},
        {"surrogate pair is one 4-byte character",
         wide({'a', 0xD83D, 0xDE00, 'b'}),
         {6, 0, 0, 0, 'a', 0xF0, 0x9F, 0x98, 0x80, 'b'}},
        {"first and last pair",
         wide({0xD800, 0xDC00, 0xDBFF, 0xDFFF}),
         {8, 0, 0, 0, 0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryWriteBuffer out;
        ASSERT_EQ(out.writeString(c.text), nullptr);
        EXPECT_EQ(contentOf(out), c.stored);
    }
}

TEST(StoredStrings, RoundTripKeepsCharactersAndWidth) {
    std::string latin;
    // Starts at 1, because the string is built from a C string, which a zero character would end.
    for (int c = 1; c < 256; ++c)
        latin += char(c);
    // Characters beyond U+FFFF, many enough to cross the writer's staging area several times.
    std::u16string astral;
    // Each round adds a valid pair (high D83C to D83E, low from DC00 up) and one Latin-1
    // character. In UTF-8 that is five bytes, or six where the character is 0xE9, so the pairs
    // fall at shifting offsets. In all, 600 units become 1040 bytes.
    for (char16_t i = 0; i < 200; ++i) {
        astral += char16_t(0xD83C + i % 3);
        astral += char16_t(0xDC00 + i);
        astral += char16_t(i % 5 == 0 ? 0xE9 : 'a' + i % 26);
    }
    const CString texts[] = {CString(latin.c_str()), wide({'A', 0xE9, 0x20AC, 0x4E2D, 0xFFFD}), CString(""),
                             CString(astral.c_str(), int32_t(astral.size()))};
    for (const CString& t : texts) {
        CMemoryWriteBuffer out;
        ASSERT_EQ(out.writeString(t), nullptr);
        Bytes bytes = contentOf(out);
        CMemoryReader in(bytes.data(), int32_t(bytes.size()));
        CString back;
        ASSERT_EQ(in.readString(back), nullptr);
        EXPECT_EQ(unitsOf(back), unitsOf(t));
        // Latin-1 text comes back as 8-bit text; text beyond U+00FF as 16-bit text.
        EXPECT_EQ(back.isWide(), t.isWide());
        // The reader stands exactly behind the string, so a value stored after it would be read
        // correctly.
        EXPECT_EQ(in.position(), int32_t(bytes.size()));
    }
}

TEST(StoredStrings, DecodingOfStoredBytes) {
    struct Case {
        const char* what;
        Bytes stored;
        std::vector<uint16_t> units;
        bool wide;
    };
    // Malformed UTF-8 is no error: stray or cut sequences are skipped, and a four-byte form above
    // U+10FFFF becomes U+FFFD. Example: F4 90 80 80 is (4 << 18) + (0x10 << 12) = 0x110000, one
    // past the last code point. The text stays 8-bit until a character above U+00FF comes, and
    // what was decoded before it must survive the widening.
    const Case cases[] = {
        {"empty", {0, 0, 0, 0}, {}, false},
        {"negative length is empty", {0xFF, 0xFF, 0xFF, 0xFF}, {}, false},
        {"most negative length is empty", {0, 0, 0, 0x80}, {}, false},
        {"zero ends the text", {3, 0, 0, 0, 0x41, 0x00, 0x42}, {0x41}, false},
        {"lone lead byte at the end", {3, 0, 0, 0, 'h', 'i', 0xC3}, {'h', 'i'}, false},
        {"two-byte into 8-bit", {2, 0, 0, 0, 0xC3, 0xA9}, {0xE9}, false},
        {"widened at the euro", {5, 0, 0, 0, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, {0xE9, 0x20AC}, true},
        {"stray continuation skipped", {3, 0, 0, 0, 0x80, 'A', 0xBF}, {'A'}, false},
        {"four-byte as a surrogate pair", {4, 0, 0, 0, 0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}, true},
        {"U+10FFFF", {4, 0, 0, 0, 0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}, true},
        {"beyond U+10FFFF", {5, 0, 0, 0, 0xF4, 0x90, 0x80, 0x80, 'q'}, {0xFFFD, 'q'}, true},
        {"largest four-byte lead", {4, 0, 0, 0, 0xF7, 0xBF, 0xBF, 0xBF}, {0xFFFD}, true},
        {"four-byte cut short", {4, 0, 0, 0, 'r', 0xF0, 0x9F, 0x98}, {'r'}, false},
        {"0xF8 lead skipped", {2, 0, 0, 0, 0xF8, 'x'}, {'x'}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryReader in(c.stored.data(), int32_t(c.stored.size()));
        // The target starts with 8-bit content, so each row also shows that the old text is
        // replaced, even by an empty one.
        CString text("previous");
        ASSERT_EQ(in.readString(text), nullptr);
        EXPECT_EQ(unitsOf(text), c.units);
        EXPECT_EQ(text.isWide(), c.wide);
        EXPECT_EQ(in.position(), int32_t(c.stored.size())); // every stored byte is consumed
    }
}

TEST(StoredStrings, SixteenBitTargetStaysSixteenBit) {
    const Bytes stored = {2, 0, 0, 0, 'o', 'k'};
    CMemoryReader in(stored.data(), int32_t(stored.size()));
    // A target that is 16-bit from the start keeps that width, although "ok" would fit in 8 bits.
    CString text = wide({0x20AC});
    ASSERT_EQ(in.readString(text), nullptr);
    EXPECT_TRUE(text.isWide());
    EXPECT_EQ(str(text), "ok");

    // A negative length empties the text, keeps its width and reads nothing after the word.
    const Bytes negative = {0xFE, 0xFF, 0xFF, 0xFF, 'x'};
    CMemoryReader in2(negative.data(), int32_t(negative.size()));
    ASSERT_EQ(in2.readString(text), nullptr);
    EXPECT_TRUE(text.isWide());
    EXPECT_EQ(text.length(), 0);
    EXPECT_EQ(in2.position(), 4);
}

TEST(StoredStrings, LengthLimitsAndDamage) {
    // 61440 bytes are accepted.
    Bytes longest = {0x00, 0xF0, 0x00, 0x00};
    // The length word is 0x0000F000 = 61440. resize() keeps these four bytes and fills the rest
    // with 'z'.
    longest.resize(4 + 61440, 'z');
    {
        CMemoryReader in(longest.data(), int32_t(longest.size()));
        CString text;
        ASSERT_EQ(in.readString(text), nullptr);
        EXPECT_EQ(text.length(), 61440);
    }
    struct Case {
        const char* what;
        Bytes stored;
        std::string error;
    };
    // The first row has a single byte after its length word but reports the limit, so the length
    // is checked before the bytes are asked for. In the second, the length word has been consumed
    // and the read of 5 bytes starts at 4 in a block of 6.
    const Case cases[] = {
        {"one byte over the limit",
         {0x01, 0xF0, 0x00, 0x00, 'a'},
         "String length 61441 too long in readString()."},
        {"shorter than its length",
         {5, 0, 0, 0, 'a', 'b'},
         "Premature end of memory resource while reading (pos 4, count 5, size 6)."},
        {"length word cut",
         {5, 0},
         "Premature end of memory resource while reading (pos 0, count 4, size 2)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemoryReader in(c.stored.data(), int32_t(c.stored.size()));
        CString text("kept");
        EXPECT_EQ(message(in.readString(text)), c.error);
        EXPECT_EQ(str(text), "kept"); // a failed read leaves the text as it was
    }
}

// Every cut of a stored string fails and leaves the text alone; thousands of stored strings with
// a few bytes changed at random read as some text within their length or fail, never crash.
TEST(StoredStrings, EveryCutAndRandomDamageIsHandled) {
    std::u16string units = u"Stored text: ";
    // Each round adds a surrogate pair, a character of two or three bytes and a digit, so the cuts
    // below fall inside sequences of every length.
    for (char16_t i = 0; i < 40; ++i) {
        units += char16_t(0xD83D);
        units += char16_t(0xDE00 + i);
        units += char16_t(i % 2 ? 0x20AC : 0xE9);
        units += char16_t('0' + i % 10);
    }
    CMemoryWriteBuffer out;
    ASSERT_EQ(out.writeString(CString(units.c_str(), int32_t(units.size()))), nullptr);
    const Bytes good = contentOf(out);
    // Runs up to one byte less than the whole. Cuts below 4 end inside the length word, the others
    // inside the text.
    for (size_t n = 0; n < good.size(); ++n) {
        CMemoryReader in(good.data(), int32_t(n));
        CString text("kept");
        ASSERT_NE(message(in.readString(text)), "") << "cut at " << n;
        ASSERT_EQ(str(text), "kept");
    }
    // A fixed seed, so a failing round number can be reproduced.
    std::mt19937 rng(61440);
    for (int round = 0; round < 3000; ++round) {
        Bytes bad = good;
        // One to three changes per round. The XOR value is 1 to 255, so each change alters its
        // byte, though two on the same byte may cancel out.
        const int flips = 1 + int(rng() % 3);
        for (int f = 0; f < flips; ++f)
            bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
        CMemoryReader in(bad.data(), int32_t(bad.size()));
        // Alternates between an 8-bit and a 16-bit target, because the decoder has to treat them
        // differently.
        CString text = round % 2 ? CString("kept") : wide({'k', 'e', 'p', 't'});
        const bool wasWide = text.isWide();
        const std::string err = message(in.readString(text));
        if (err.empty()) {
            // A negative length reads as the empty text.
            const int32_t n = std::max(0, int32_t(uint32_t(bad[0]) | uint32_t(bad[1]) << 8 |
                                                  uint32_t(bad[2]) << 16 | uint32_t(bad[3]) << 24));
            ASSERT_EQ(in.position(), 4 + n) << "round " << round;
            // No character takes more units than it had stored bytes: one unit for one to three
            // bytes, two units for four bytes.
            ASSERT_LE(text.length(), n);
            // Checked in this direction alone: a 16-bit target must not become narrow, while an
            // 8-bit one may rightly be widened by the damaged text.
            if (wasWide) {
                ASSERT_TRUE(text.isWide());
            }
        } else {
            ASSERT_EQ(str(text), "kept") << "round " << round;
        }
    }
}

TEST(StoredStrings, WriterRefusesTextsNoReaderAccepts) {
    std::string text(61440, 'a');
    CMemoryWriteBuffer ok;
    ASSERT_EQ(ok.writeString(CString(text.c_str())), nullptr);
    // The limit itself is accepted: the length word plus 61440 bytes.
    EXPECT_EQ(ok.size(), 4 + 61440);

    // 30721 characters of two bytes each: 61442 bytes of UTF-8.
    std::string twoByte(30721, '\xE9');
    CMemoryWriteBuffer refused;
    EXPECT_EQ(message(refused.writeString(CString(twoByte.c_str()))),
              "String length 61442 too long in writeString().");
    // The size stays 0, so the length is checked before anything is written. Otherwise a length
    // word without its text would be left in the buffer.
    EXPECT_EQ(refused.size(), 0);
}

TEST(StoredStrings, TargetWriteFailureIsReported) {
    RecordingStream out(6); // room for the length and 2 bytes
    // The target fails part way through the text. allText() must show both the cause from the
    // target and the place in the output stream it passed through.
    std::string err = allText(out.writeString(CString("abcdef")));
    EXPECT_NE(err.find("Target is full."), std::string::npos);
    EXPECT_NE(err.find("Sources/Core/COutputStream( "), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Memory reader

TEST(MemoryReader, ReadingPastTheEnd) {
    const uint8_t block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CMemoryReader in(block, 10);
    ASSERT_EQ(in.setPosition(8), nullptr);
    uint8_t buf[5] = {};
    // From position 8 only 2 of the 5 bytes exist. read() takes all or nothing, so the position
    // stays at 8.
    EXPECT_EQ(message(in.read(buf, 5)),
              "Premature end of memory resource while reading (pos 8, count 5, size 10).");
    EXPECT_EQ(in.position(), 8);

    // For readStreamed() the count goes in as the wish and comes out as what was delivered. A
    // short read is no error here, and at the end it gives 0.
    int32_t count = 5;
    ASSERT_EQ(in.readStreamed(buf, count), nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(buf[1], 9);
    count = 5;
    ASSERT_EQ(in.readStreamed(buf, count), nullptr);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(in.setPosition(3), nullptr);
    // 3 + 8 = 11 goes past the size of 10 and is refused without moving. 3 + 7 = 10 just reaches
    // the end and is allowed.
    EXPECT_EQ(message(in.consume(8)),
              "Premature end of memory resource while consuming (pos 3, count 8, size 10).");
    EXPECT_EQ(in.position(), 3);
    ASSERT_EQ(in.consume(7), nullptr);
    EXPECT_EQ(in.position(), 10);
}

TEST(MemoryReader, PositionsAndDataPointer) {
    const uint8_t block[10] = {};
    CMemoryReader in(block, 10);
    EXPECT_EQ(in.getDataPointer(), block);
    ASSERT_EQ(in.setPosition(4), nullptr);
    EXPECT_EQ(in.getDataPointer(), block + 4);
    ASSERT_EQ(in.setPosition(10), nullptr);
    // At the end there is no byte to point to, so the result is null and not the address one past
    // the block.
    EXPECT_EQ(in.getDataPointer(), nullptr);
    int64_t size = 0, pos = 0;
    ASSERT_EQ(in.getSize(size), nullptr);
    ASSERT_EQ(in.getPosition(pos), nullptr);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(pos, 10);

    EXPECT_EQ(message(in.setPosition(11)), "Positioning beyond memory resource end (newpos 11, size 10).");
    // Negative positions and positions whose low 32 bits would fit are refused as well.
    EXPECT_EQ(message(in.setPosition(-1)), "Positioning beyond memory resource end (newpos -1, size 10).");
    EXPECT_NE(message(in.setPosition((int64_t(1) << 32) + 2)), "");
    // None of the refused calls has moved the position.
    EXPECT_EQ(in.position(), 10);
}

TEST(MemoryReader, NegativeCountsAreRefused) {
    const uint8_t block[10] = {};
    CMemoryReader in(block, 10);
    ASSERT_EQ(in.setPosition(5), nullptr);
    uint8_t buf[4];
    // read() and consume() report a negative count as an error, while readStreamed() treats it as
    // nothing to deliver and sets it to 0. None of them may move the position backwards.
    EXPECT_NE(message(in.read(buf, -1)), "");
    EXPECT_NE(message(in.consume(-3)), "");
    int32_t count = -4;
    EXPECT_EQ(in.readStreamed(buf, count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(in.position(), 5);
}

// ---------------------------------------------------------------------------------------------
// Memory write buffer

TEST(MemoryWriteBuffer, BlockGrowth) {
    Bytes data = noise(9000);
    {
        // One write that needs more than the next block size gets exactly its need and doubles it.
        CMemoryWriteBuffer b;
        // The first block would be 2048 bytes. 3000 needs more, so the block gets exactly 3000 and
        // the next block size doubles to 4096.
        ASSERT_EQ(b.write(data.data(), 3000), nullptr);
        ASSERT_EQ(b.write(data.data() + 3000, 5000), nullptr); // needs 5000 >= 4096: exact, next 8192
        ASSERT_EQ(b.write(data.data() + 8000, 100), nullptr);  // a block of 8192
        RecordingStream out;
        ASSERT_EQ(b.writeTo(out), nullptr);
        // writeTo() passes on one piece per block and just its used part: the last piece is 100
        // bytes although the block holds 8192.
        EXPECT_EQ(out.pieces, (std::vector<int32_t>{3000, 5000, 100}));
        EXPECT_EQ(out.all, Bytes(data.begin(), data.begin() + 8100));
    }
    {
        CMemoryWriteBuffer b;
        for (int i = 0; i < 30; ++i)
            ASSERT_EQ(b.write(data.data() + 100 * i, 100), nullptr);
        RecordingStream out;
        ASSERT_EQ(b.writeTo(out), nullptr);
        // Small writes fill a block to its end before the next one is begun. After 20 writes 2000
        // bytes are used, and the 21st is split into 48 and 52 bytes.
        EXPECT_EQ(out.pieces, (std::vector<int32_t>{2048, 952}));
        EXPECT_EQ(out.all, Bytes(data.begin(), data.begin() + 3000));
    }
    {
        // The block size given to the constructor.
        CMemoryWriteBuffer b(16);
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(b.write(data.data() + i, 1), nullptr);
        RecordingStream out;
        ASSERT_EQ(b.writeTo(out), nullptr);
        // Blocks filled by small writes do not double the block size: 40 bytes make 16, 16 and the
        // remaining 8.
        EXPECT_EQ(out.pieces, (std::vector<int32_t>{16, 16, 8}));
    }
}

TEST(MemoryWriteBuffer, OverwriteAndGaps) {
    Bytes data = noise(100);
    CMemoryWriteBuffer b;
    ASSERT_EQ(b.write(data.data(), 100), nullptr);
    ASSERT_EQ(b.setPosition(10), nullptr);
    const uint8_t four[4] = {1, 2, 3, 4};
    ASSERT_EQ(b.write(four, 4), nullptr);
    // An overwrite inside the content moves the position to 10 + 4 = 14 but leaves the size alone.
    EXPECT_EQ(b.size(), 100);
    EXPECT_EQ(b.position(), 14);
    Bytes expect = data;
    std::memcpy(expect.data() + 10, four, 4);
    EXPECT_EQ(contentOf(b), expect);

    // Writing beyond the end extends the content to the end of that write.
    ASSERT_EQ(b.setPosition(5000), nullptr);
    // The size becomes 5000 + 4 = 5004, although just 104 bytes have really been written after the
    // first 100 and the overwrite are laid out.
    ASSERT_EQ(b.write(four, 4), nullptr);
    EXPECT_EQ(b.size(), 5004);
    Bytes all = contentOf(b);
    ASSERT_EQ(all.size(), 5004u);
    EXPECT_EQ(Bytes(all.begin() + 5000, all.end()), Bytes(four, four + 4));
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 100), expect);
    // The bytes skipped over are zeros.
    EXPECT_EQ(Bytes(all.begin() + 100, all.begin() + 5000), Bytes(4900, 0));

    // A write of nothing beyond the end extends the content with zeros too.
    ASSERT_EQ(b.setPosition(6000), nullptr);
    ASSERT_EQ(b.write(four, 0), nullptr);
    EXPECT_EQ(b.size(), 6000);
    all = contentOf(b);
    // From 5004 up to the new size of 6000 are 996 bytes.
    EXPECT_EQ(Bytes(all.begin() + 5004, all.end()), Bytes(996, 0));
}

// Blocks kept for reuse still hold what was written before; a gap must not show it again.
TEST(MemoryWriteBuffer, GapsOverReusedBlocksAreZeros) {
    const Bytes old = noise(5000);
    // Both ways of emptying the buffer that keep its blocks: reset(), and takeData() with its
    // second argument true.
    for (bool viaTakeData : {false, true}) {
        SCOPED_TRACE(viaTakeData);
        CMemoryWriteBuffer b;
        ASSERT_EQ(b.write(old.data(), 1500), nullptr);
        ASSERT_EQ(b.write(old.data() + 1500, 3500), nullptr); // two blocks
        if (viaTakeData) {
            CByteBuffer taken;
            b.takeData(taken, true);
            EXPECT_EQ(bytesOf(taken), old);
        } else {
            b.reset();
        }
        ASSERT_EQ(b.write("ab", 2), nullptr);
        // The gap runs from 2 to 3000 and so crosses the end of the first block at 2048. Zeros are
        // needed in the rest of that block and in the start of the second.
        ASSERT_EQ(b.setPosition(3000), nullptr);
        ASSERT_EQ(b.write("cd", 2), nullptr);
        Bytes expect(3002, 0);
        expect[0] = 'a';
        expect[1] = 'b';
        expect[3000] = 'c';
        expect[3001] = 'd';
        EXPECT_EQ(contentOf(b), expect);
        CByteBuffer out;
        // The content must be the same when it is taken out as when it is written out by
        // contentOf() above.
        b.takeData(out, false);
        EXPECT_EQ(bytesOf(out), expect);
    }
}

// Random writes at random positions, compared with a plain model of the content in which bytes
// skipped over by a write beyond the end are zeros.
TEST(MemoryWriteBuffer, MatchesModelUnderRandomWrites) {
    std::mt19937 rng(7);
    // With block sizes of 1 and 7 nearly every write meets a block border; 2048 covers writes that
    // stay inside one block.
    for (int32_t blockSize : {1, 7, 64, 2048}) {
        SCOPED_TRACE(blockSize);
        CMemoryWriteBuffer b(blockSize);
        Bytes model;
        for (int step = 0; step < 300; ++step) {
            // Up to 49 bytes beyond the end, so overwrites, appends and gaps all occur.
            const int32_t pos = int32_t(rng() % (model.size() + 50));
            // Every 50th step may write up to 4999 bytes, more than a block, the others up to 299.
            // A count of 0 is possible and must extend the content just as the model does.
            const int32_t count = step % 50 == 0 ? int32_t(rng() % 5000) : int32_t(rng() % 300);
            Bytes chunk = noise(size_t(count), rng());
            ASSERT_EQ(b.setPosition(pos), nullptr);
            ASSERT_EQ(b.write(chunk.data(), count), nullptr);
            // The model's rule: content grows to the end of the write and new bytes start as
            // zeros, before the chunk is copied over them.
            if (size_t(pos + count) > model.size()) model.resize(size_t(pos + count), 0);
            std::copy(chunk.begin(), chunk.end(), model.begin() + pos);
            ASSERT_EQ(b.size(), int32_t(model.size()));
            ASSERT_EQ(b.position(), pos + count);
            // Size and position are compared at every step, the whole content at every tenth.
            if (step % 10 == 0) {
                ASSERT_EQ(contentOf(b), model) << "step " << step;
            }
            if (step == 150) {
                // Blocks reused after a reset hold old bytes until they are written again.
                b.reset();
                model.clear();
            }
        }
    }
}

TEST(MemoryWriteBuffer, Adler32) {
    CMemoryWriteBuffer empty;
    // Adler-32 starts with 1 in the low half and 0 in the high half, so empty content gives 1.
    EXPECT_EQ(empty.adler32(), 1u);
    CMemoryWriteBuffer b(4); // the text spans three blocks
    ASSERT_EQ(b.write("Wikipedia", 9), nullptr);
    // The low half is 1 plus the sum of the bytes, 1 + 919 = 920 = 0x0398. The high half adds up
    // the low half after each byte, which gives 4582 = 0x11E6.
    EXPECT_EQ(b.adler32(), 0x11E60398u);
}

TEST(MemoryWriteBuffer, TakeData) {
    Bytes data = noise(5000);
    {
        // Small content goes inline.
        CMemoryWriteBuffer b;
        ASSERT_EQ(b.write(data.data(), 20), nullptr);
        // The target already holds 100 bytes, which must be replaced and not added to.
        CByteBuffer out(data.data(), 100);
        b.takeData(out, false);
        EXPECT_TRUE(out.isInline());
        EXPECT_EQ(bytesOf(out), Bytes(data.begin(), data.begin() + 20));
    }
    {
        // A content in one block changes hands; the buffer is left empty and usable.
        CMemoryWriteBuffer b;
        // 3000 is more than the first block size of 2048, so the content lies in one block made to
        // measure.
        ASSERT_EQ(b.write(data.data(), 3000), nullptr);
        CByteBuffer out;
        b.takeData(out, false);
        EXPECT_FALSE(out.isInline());
        EXPECT_EQ(bytesOf(out), Bytes(data.begin(), data.begin() + 3000));
        EXPECT_EQ(b.size(), 0);
        ASSERT_EQ(b.write(data.data(), 10), nullptr);
        EXPECT_EQ(contentOf(b), Bytes(data.begin(), data.begin() + 10));
    }
    {
        // A content over several blocks is copied; with reset the blocks are reused.
        CMemoryWriteBuffer b;
        ASSERT_EQ(b.write(data.data(), 1000), nullptr);
        // 1048 of these bytes still fit in the first block of 2048 and 952 go to a second one, so
        // the content is no longer in one piece.
        ASSERT_EQ(b.write(data.data() + 1000, 2000), nullptr);
        CByteBuffer out;
        b.takeData(out, true);
        EXPECT_EQ(bytesOf(out), Bytes(data.begin(), data.begin() + 3000));
        EXPECT_EQ(b.size(), 0);
        EXPECT_EQ(b.position(), 0);
        // The size shows the reuse: on a new buffer, 2500 bytes would get one block of exactly
        // that size and come out as a single piece.
        ASSERT_EQ(b.write(data.data() + 7, 2500), nullptr);
        RecordingStream rec;
        ASSERT_EQ(b.writeTo(rec), nullptr);
        EXPECT_EQ(rec.pieces, (std::vector<int32_t>{2048, 452})); // the old blocks again
        EXPECT_EQ(rec.all, Bytes(data.begin() + 7, data.begin() + 2507));
    }
    {
        CMemoryWriteBuffer b;
        CByteBuffer out(data.data(), 50);
        // Taking from an empty buffer empties the target as well, so its earlier 50 bytes do not
        // remain.
        b.takeData(out, true);
        EXPECT_EQ(out.size(), 0);
        EXPECT_EQ(out.data(), nullptr);
    }
}

TEST(MemoryWriteBuffer, ResetAndClear) {
    Bytes data = noise(3000);
    CMemoryWriteBuffer b(1024);
    ASSERT_EQ(b.write(data.data(), 3000), nullptr);
    b.reset();
    EXPECT_EQ(b.size(), 0);
    // Shorter than the content before the reset, so old bytes would show if the size were not
    // taken back to 0.
    ASSERT_EQ(b.write(data.data(), 10), nullptr);
    EXPECT_EQ(contentOf(b), Bytes(data.begin(), data.begin() + 10));
    b.clear();
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(b.position(), 0);
    EXPECT_TRUE(contentOf(b).empty());
    // After clear() the buffer must accept writes again, just as after reset().
    ASSERT_EQ(b.write(data.data(), 5), nullptr);
    EXPECT_EQ(contentOf(b), Bytes(data.begin(), data.begin() + 5));
}

TEST(MemoryWriteBuffer, RefusesPositionsAndSizesBeyond31Bits) {
    CMemoryWriteBuffer b;
    EXPECT_NE(message(b.setPosition(-1)), "");
    // 2^31 is one more than the largest int32_t, the type in which positions and sizes are kept.
    EXPECT_NE(message(b.setPosition(int64_t(1) << 31)), "");
    // A position far beyond the end is accepted by itself; it costs nothing until something is
    // written there.
    ASSERT_EQ(b.setPosition(std::numeric_limits<int32_t>::max() - 2), nullptr);
    const uint8_t four[4] = {};
    // The write would end at 2147483645 + 4, beyond the 31-bit range. It has to be refused before
    // the gap is filled, so the size stays 0.
    EXPECT_NE(message(b.write(four, 4)), "");
    EXPECT_EQ(b.size(), 0);
}

TEST(MemoryWriteBuffer, WriteToStopsAtFirstFailure) {
    Bytes data = noise(5000);
    CMemoryWriteBuffer b(1000); // blocks of 1000, 2000 and 2000 bytes
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(b.write(data.data() + 1000 * i, 1000), nullptr);
    // The first two pieces use 3000 of the 3500 bytes of room. The third has 2000 bytes and does
    // not fit, and it does not appear among the recorded pieces.
    RecordingStream out(3500);
    std::string err = allText(b.writeTo(out));
    EXPECT_NE(err.find("Target is full."), std::string::npos);
    EXPECT_NE(err.find("Sources/Core/CMemoryWriteBuffer( "), std::string::npos);
    EXPECT_EQ(out.pieces, (std::vector<int32_t>{1000, 2000}));
}

// ---------------------------------------------------------------------------------------------
// Byte buffer

TEST(ByteBuffer, InlineHeapCopyMoveSwap) {
    Bytes data = noise(100);
    CByteBuffer empty;
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0);

    // Up to 32 bytes fit inside the object itself; 100 bytes need heap memory.
    CByteBuffer small(data.data(), 32), big(data.data(), 100);
    EXPECT_TRUE(small.isInline());
    EXPECT_FALSE(big.isInline());

    CByteBuffer copy(big);
    // The copy has memory of its own, so changing or destroying one buffer does not touch the
    // other.
    EXPECT_NE(copy.data(), big.data());
    EXPECT_TRUE(copy == big);

    // One side is inline and the other on the heap, so exchanging pointers alone would not do: the
    // inline bytes have to move between the objects.
    small.swap(big);
    EXPECT_EQ(bytesOf(small), data);
    EXPECT_EQ(bytesOf(big), Bytes(data.begin(), data.begin() + 32));
    EXPECT_TRUE(big.isInline());

    // Inline bytes live in the source object and must be copied out of it. The source is left
    // empty.
    CByteBuffer moved(std::move(big));
    EXPECT_TRUE(moved.isInline());
    EXPECT_EQ(bytesOf(moved), Bytes(data.begin(), data.begin() + 32));
    EXPECT_EQ(big.size(), 0);

    // Assigning a part of its own content.
    small.assign(small.data() + 10, 50);
    EXPECT_EQ(bytesOf(small), Bytes(data.begin() + 10, data.begin() + 60));

    small.clear();
    EXPECT_EQ(small.data(), nullptr);
    EXPECT_EQ(small.size(), 0);
}

} // namespace

} // namespace test_ByteStreams
