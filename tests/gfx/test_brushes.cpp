// Brushes and brush sets: the variant kept for the UI scale, stamps in place or copied, and the
// checks of damaged brushes.
#include <gtest/gtest.h>

#include "GfxTestSupport.h"
#include "Gfx/CBrushSet.h"

using namespace gfxtest;

namespace {

// Stamps of C x C bytes for 16 x 16 phases, every byte holding its stamp's index (low 8 bits).
ByteVector stampBlock(int side, int bits = 4) {
    // Each of the two phase axes has 2^bits steps, hence the shift by 2 * bits: side 7 with 4 bits
    // gives 49 * 256 = 12544 bytes, and the highest index, 255, still fits a byte.
    ByteVector b(size_t(side * side) << (2 * bits));
    for (size_t i = 0; i < b.size(); i++)
        b[i] = uint8_t(i / size_t(side * side));
    return b;
}

// One brush of the given size with variants 0.8, 1.0 and 1.25 (side and centre as the embedded
// brushes have them: centre = size * scale / 2 + 0.5).
void appendBrush(Bytes& b, double size, const int sides[3]) {
    const double keys[3] = {0.8, 1.0, 1.25};
    b.f64(size).i32(4).i32(3);
    // All keys come before the first stamp block in the stream, so keys and variants need two
    // loops in the same order. For size 4.5 at 1.25 the centre is 4.5 * 1.25 / 2 + 0.5 = 3.3125.
    for (double k : keys)
        b.f64(k);
    for (int i = 0; i < 3; i++)
        b.i32(sides[i]).f64(size * keys[i] / 2 + 0.5).block(stampBlock(sides[i]));
}

ByteVector sampleSet() {
    Bytes b;
    // The version, then the brush count, which must match the appendBrush calls below.
    b.i32(1).i32(3);
    const int small[3] = {2, 3, 4}, mid[3] = {3, 4, 5}, big[3] = {6, 7, 8};
    appendBrush(b, 1.48, small);
    appendBrush(b, 2.5, mid);
    appendBrush(b, 4.5, big);
    return b.v;
}

} // namespace

TEST(Brushes, TheVariantClosestToTheUIScaleIsKept) {
    const ByteVector bytes = sampleSet();
    // The values are those of the 4.5 brush. 0.9 lies midway between 0.8 and 1.0, and 1.125 midway
    // between 1.0 and 1.25; both ties go to the smaller key. 2.0 is beyond the last key and takes
    // 1.25.
    struct Case {
        double scale;
        int side;
        double centre;
    } cases[] = {{1.0, 7, 2.75}, {1.25, 8, 3.3125}, {0.9, 6, 2.3},
                 {1.1, 7, 2.75}, {1.125, 7, 2.75},  {2.0, 8, 3.3125}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        // The scale must be set before the read, which picks the variant and drops the others.
        ScaleGuard scale(c.scale);
        CBrushSet set;
        ASSERT_EQ(readFrom(set, bytes), "");
        ASSERT_EQ(set.brushes.count(), 3);
        const CBrush* brush = set.brushes[2];
        EXPECT_EQ(brush->size, 4.5);
        EXPECT_EQ(brush->subpixelBits, 4);
        EXPECT_EQ(brush->stampSize, c.side);
        EXPECT_DOUBLE_EQ(brush->stampCentre, c.centre);
        EXPECT_EQ(brush->stampBytes(), 256 * c.side * c.side);
        EXPECT_EQ(brush->variants.count(), 0); // reading keeps only the active variant
    }
}

TEST(Brushes, StampsAreUsedInPlaceFromMemoryAndCopiedOtherwise) {
    ScaleGuard scale(1.0);
    const ByteVector bytes = sampleSet();
    CBrushSet inPlace, copied;
    ASSERT_EQ(readFrom(inPlace, bytes), "");
    ASSERT_EQ(readCopying(copied, bytes), "");
    const CBrush* a = inPlace.brushes[2];
    const CBrush* b = copied.brushes[2];
    EXPECT_GE(a->stamps(), bytes.data());
    EXPECT_LT(a->stamps(), bytes.data() + bytes.size());
    EXPECT_FALSE(b->stamps() >= bytes.data() && b->stamps() < bytes.data() + bytes.size());
    ASSERT_EQ(a->stampBytes(), 12544);
    EXPECT_EQ(std::memcmp(a->stamps(), b->stamps(), 12544), 0);
    // The stamp of phase (3, 2) starts at (3 + 32) * 49 = 1715.
    EXPECT_EQ(a->stamps()[1714], 34);
    EXPECT_EQ(a->stamps()[1715], 35);
}

TEST(Brushes, ChoosingABrushByWidth) {
    ScaleGuard scale(1.0);
    CBrushSet set;
    ASSERT_EQ(readFrom(set, sampleSet()), "");
    EXPECT_EQ(set.findBrush(4.5)->size, 4.5);
    // 2.5 is 0.5 away and 4.5 is 1.5 away: the nearest size wins, even when it is narrower than
    // asked.
    EXPECT_EQ(set.findBrush(3.0)->size, 2.5);
    EXPECT_EQ(set.findBrush(2.0)->size, 2.5); // 0.5 against 0.52: 2.5 is closer
    CBrushSet empty;
    EXPECT_EQ(empty.findBrush(1.0), nullptr);
}

TEST(Brushes, DamagedBrushesFailTheReadAndEarlierBrushesStay) {
    ScaleGuard scale(1.0);
    struct Case {
        const char* what;
        int bits;
        int side;
        int blockBytes; // -2: the right length
        const char* message;
    } cases[] = {
        {"seven sub-pixel bits", 7, 3, -2, "sub-pixel bits 7"},
        {"negative sub-pixel bits", -1, 3, -2, "sub-pixel bits -1"},
        {"zero stamp side", 4, 0, -2, "stamp size 0"},
        {"stamp side 65", 4, 65, -2, "stamp size 65"},
        {"block one byte short", 4, 3, 2303, "block of 2303 bytes, 2304 expected"},
        {"negative block", 4, 3, -5, "block of -5 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b;
        b.i32(1).i32(2);
        const int good[3] = {2, 3, 4};
        // An intact brush goes first, so the final count of 1 shows both that it stayed and that
        // the damaged one was not kept.
        appendBrush(b, 1.0, good);
        b.f64(2.0).i32(c.bits).i32(1).f64(1.0).i32(c.side).f64(1.0);
        // Bits outside 0 to 6 count as 0 only for sizing the block, which avoids a negative shift;
        // the stream still carries the bad value.
        const int bits = c.bits >= 0 && c.bits <= 6 ? c.bits : 0;
        const int right = c.side * c.side << (2 * bits);
        b.i32(c.blockBytes == -2 ? right : c.blockBytes);
        // The payload has its right length even when the declared one is wrong: 3 * 3 << 8 = 2304
        // bytes follow a declared 2303.
        b.raw(ByteVector(size_t(right > 0 ? right : 0), 1));
        CBrushSet set;
        const std::string text = readFrom(set, b.v);
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find("Sources/Gfx/CBrushSet"), std::string::npos) << text;
        EXPECT_EQ(set.brushes.count(), 1);
    }
}

TEST(Brushes, OtherVersionsReadEmptyAndABrushWithoutVariantsHasNoStamps) {
    CBrushSet set;
    ASSERT_EQ(readFrom(set, sampleSet()), "");
    Bytes v0;
    // Three brushes are announced but none follow, so the read can succeed only by ignoring the
    // count; it also empties the set filled above.
    v0.i32(0).i32(3);
    EXPECT_EQ(readFrom(set, v0.v), "");
    EXPECT_EQ(set.brushes.count(), 0);

    Bytes none;
    none.i32(1).i32(1).f64(3.0).i32(4).i32(0);
    ASSERT_EQ(readFrom(set, none.v), "");
    ASSERT_EQ(set.brushes.count(), 1);
    // A brush without variants loads without an error, so users of the stamps must expect null.
    EXPECT_EQ(set.brushes[0]->stamps(), nullptr);
}

TEST(Brushes, AuthoringVariantsAreWrittenAndReadBack) {
    CBrushSet set;
    auto* brush = set.brushes.appendNew();
    brush->size = 2.5;
    brush->subpixelBits = 2;
    // The keys go in unsorted. The centre repeats the key and only 1.0 gets side 3, so the checks
    // after reading back tell which variant was chosen.
    for (double key : {1.25, 0.8, 1.0}) {
        auto& v = brush->variants.findOrInsert(key)->value;
        v = std::make_unique<CBrushVariant>();
        v->stampSize = key == 1.0 ? 3 : 2;
        v->stampCentre = key;
        const ByteVector stamps = stampBlock(v->stampSize, 2);
        v->stamps.assign(stamps.data(), int32_t(stamps.size()));
    }
    const ByteVector bytes = bytesOf(set);
    ScaleGuard scale(1.0);
    CBrushSet back;
    ASSERT_EQ(readFrom(back, bytes), "");
    ASSERT_EQ(back.brushes.count(), 1);
    EXPECT_EQ(back.brushes[0]->stampSize, 3);
    EXPECT_EQ(back.brushes[0]->stampCentre, 1.0);
    // Two bits per axis give 4 * 4 = 16 phases of 3 * 3 bytes.
    EXPECT_EQ(back.brushes[0]->stampBytes(), 16 * 9);
}
