// Image layers: the run-length encoder's output, the variant kept for the UI scale, blocks in
// place or copied, the fill shade, the load-time check of blocks, and encode -> write -> read ->
// draw round trips.
#include <gtest/gtest.h>

#include "GfxTestSupport.h"
#include "Gfx/CImageLayer.h"
#include "Gfx/CLinearBitmap.h"

using namespace gfxtest;

namespace {

// Copies the active block out, so blocks can be compared by value whether the layer owns its bytes
// or refers to someone else's.
ByteVector blockOf(const CImageLayer& layer) {
    return ByteVector(layer.block(), layer.block() + layer.blockSize());
}

// Makes one pixel per alpha. The three colour bytes differ, 90, 91 and 92 by default, so an
// expected block shows which of them were stored and in what order.
ByteVector pixels32(std::initializer_list<uint8_t> alphas, uint8_t value = 90) {
    ByteVector p;
    for (uint8_t a : alphas)
        p.insert(p.end(), {value, uint8_t(value + 1), uint8_t(value + 2), a});
    return p;
}

ByteVector writeLayer(const CImageLayer& layer) {
    CMemoryWriteBuffer out(2048);
    EXPECT_EQ(errorText(layer.write(out)), "");
    CByteBuffer data;
    out.takeData(data, true);
    return ByteVector(data.data(), data.data() + data.size());
}

// Returns an empty string on success. With inPlace the layer goes on pointing into bytes, so the
// caller must keep that vector alive and unchanged as long as the block is used; the other reader
// makes the layer hold its own copy.
std::string readLayer(CImageLayer& layer, const ByteVector& bytes, bool inPlace = true) {
    if (inPlace) {
        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        return errorText(layer.read(reader));
    }
    CopyingReader reader(bytes);
    return errorText(layer.read(reader));
}

// A layer record with one variant whose block is given as it stands.
ByteVector layerRecord(int bpp, int width, int height, const ByteVector& block) {
    // Bypasses the encoder, so a test can supply blocks the encoder would not produce. The third
    // integer is the variant count, and the single variant has scale 1.0, the scale the tests set
    // before reading.
    Bytes b;
    b.i32(0)
        .i32(bpp)
        .i32(1)
        .f64(1.0)
        .i32(width)
        .i32(height)
        .f64(0)
        .i32(0)
        .i32(0)
        .i32(width)
        .i32(height)
        .block(block);
    return b.v;
}

} // namespace

// A block holds a 16-bit row count, a 32-bit offset per row from the block's start, then the runs,
// low bytes first. A run header has the type in its low two bits (0 transparent, 1 partial, 2
// opaque), 4 as the mark of a two-byte header, and the length from bit 3 up. So 31 opaque pixels
// give 31 << 3 | 2 = 250, and 40 give 40 << 3 | 4 | 2 = 0x146. A wholly transparent row has offset
// 0, though its runs are still written.
TEST(ImageLayerEncoder, BlocksOfKnownSources) {
    // Alpha up to 3 counts as transparent and from 249 as opaque; partial pixels carry their alpha
    // after the shade or colour. A 24-bit source is opaque throughout. In the last case the second
    // row opens with the previous row's type, which gives an empty opaque run, 0 << 3 | 2 = 2,
    // before the transparent run 8.
    struct Case {
        const char* what;
        ByteVector source;
        int width, height, bits, format;
        ByteVector expected;
    } cases[] = {
        {"20 x 3 transparent",
         ByteVector(20 * 3 * 4, 0),
         20,
         3,
         32,
         2,
         {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 160, 160, 160}},
        {"40 opaque: two-byte header", ByteVector(40 * 3, 7), 40, 1, 24, 1, {1, 0, 6, 0, 0, 0, 0x46, 0x01}},
        {"31 opaque: one-byte header", ByteVector(31 * 3, 7), 31, 1, 24, 1, {1, 0, 6, 0, 0, 0, 250}},
        {"alpha 3, 4, 248, 249",
         pixels32({3, 4, 248, 249}),
         4,
         1,
         32,
         2,
         {1, 0, 6, 0, 0, 0, 8, 17, 90, 4, 90, 248, 10, 90}},
        {"direct colour",
         pixels32({255, 128}),
         2,
         1,
         32,
         4,
         {1, 0, 6, 0, 0, 0, 10, 90, 91, 92, 9, 90, 91, 92, 128}},
        {"run type carries into the next row",
         pixels32({255, 0}),
         1,
         2,
         32,
         1,
         {2, 0, 10, 0, 0, 0, 0, 0, 0, 0, 10, 2, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImageLayer layer;
        ASSERT_TRUE(layer.encode(1.0, 3, c.source.data(), c.width, c.height, c.bits, 0, 0, 0, 0, 0.0,
                                 c.format, false));
        EXPECT_EQ(blockOf(layer), c.expected);
        EXPECT_EQ(layer.colorSlot, 3);
        EXPECT_EQ(layer.bytesPerPixel, c.format);
        EXPECT_EQ(layer.box.width, c.width);
    }
}

// Three of the 16 header bits are taken by the type and the size mark. The 13 left hold at most
// 8191, so a row of 8192 equal pixels needs a second run.
TEST(ImageLayerEncoder, LongRunsSplitAt8191) {
    const ByteVector source(8192 * 3, 1);
    CImageLayer layer;
    ASSERT_TRUE(layer.encode(1.0, 0, source.data(), 8192, 1, 24, 0, 0, 0, 0, 0.0, 1, false));
    // 8191 << 3 | 4 | 2 = 0xFFFE, then a run of 1: 1 << 3 | 2 = 10.
    EXPECT_EQ(blockOf(layer), (ByteVector{1, 0, 6, 0, 0, 0, 0xFE, 0xFF, 10}));
}

TEST(ImageLayerEncoder, RefusedSourcesChangeNothing) {
    // Holds a single row of 16 pixels at 32 bits. The case with 65536 rows therefore has to be
    // refused before its pixels are read.
    const ByteVector source(16 * 4, 200);
    struct Case {
        const char* what;
        int height, bits, format;
        const uint8_t* pixels;
    } cases[] = {
        {"65536 rows", 65536, 32, 2, source.data()},
        {"format 3", 1, 32, 3, source.data()},
        {"16-bit source for direct colour", 1, 16, 4, source.data()},
        {"source bits not whole bytes", 1, 12, 2, source.data()},
        {"no pixels", 1, 32, 2, nullptr},
        {"negative height", -1, 32, 2, source.data()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImageLayer layer;
        // A value no accepted format has, so a refused call that still stored its format would be
        // noticed.
        layer.bytesPerPixel = 9;
        EXPECT_FALSE(layer.encode(1.0, 1, c.pixels, 16, c.height, c.bits, 0, 0, 0, 0, 0.0, c.format, false));
        EXPECT_EQ(layer.block(), nullptr);
        EXPECT_EQ(layer.bytesPerPixel, 9);
    }
    // The row count is a 16-bit field, so 65535 rows is the largest height that fits and must
    // still be accepted.
    CImageLayer tall;
    const ByteVector column(65535 * 3, 5);
    EXPECT_TRUE(tall.encode(1.0, 0, column.data(), 1, 65535, 24, 0, 0, 0, 0, 0.0, 2, false));
    EXPECT_NE(tall.block(), nullptr);
}

TEST(ImageLayerEncoder, VariantsAreKeptPerScaleAndTheReaderChoosesByUIScale) {
    CImageLayer authored;
    const ByteVector source(8 * 8 * 4, 255);
    // The widths come out as 10, 6 and 8, since 8 * 0.8 = 6.4 is cut to 6. They differ so that the
    // width alone tells later which variant was chosen.
    for (double scale : {1.25, 0.8, 1.0})
        authored.encode(scale, 2, source.data(), int(8 * scale), 2, 32, 1, -2, 3, 4, 6.5, 2, true);
    // Encoding the same scale again replaces that variant.
    authored.encode(1.0, 2, source.data(), 8, 3, 32, 1, -2, 3, 4, 6.5, 2, true);
    EXPECT_EQ(authored.variants.count(), 3);
    EXPECT_EQ(authored.block(), nullptr); // the active variant is left alone
    const ByteVector bytes = writeLayer(authored);

    // The variant nearest to the UI scale wins: 1.1 is 0.10 from 1.0 but 0.15 from 1.25. At 1.125
    // both are equally far and 1.0 is taken. Scales outside the stored range get the nearest end,
    // so 2.0 uses 1.25 and 0.5 uses 0.8.
    struct Case {
        double scale;
        int width;
    } cases[] = {{1.0, 8}, {1.1, 8}, {1.125, 8}, {2.0, 10}, {0.5, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        // Has to be in place before the layer is read, because the choice of variant is made
        // during the read.
        ScaleGuard guard(c.scale);
        CImageLayer layer;
        ASSERT_EQ(readLayer(layer, bytes), "");
        EXPECT_EQ(layer.box.width, c.width);
        // The 3 is the extra width passed to encode; it counts in imageWidth but not in the width
        // of the encoded pixels.
        EXPECT_EQ(layer.box.imageWidth, c.width + 3);
        EXPECT_EQ(layer.box.left, 1);
        EXPECT_EQ(layer.box.top, -2);
        EXPECT_EQ(layer.box.advance, 7.0); // 6.5 rounded away from zero
        EXPECT_EQ(layer.colorSlot, 2);
        EXPECT_NE(layer.block(), nullptr);
        // The 12 bytes are three 32-bit integers, the last of them the variant count. Reading
        // fills the active variant and does not add to the stored ones.
        EXPECT_EQ(writeLayer(layer).size(), 12u); // only read: zero variants written
        // A stream that does not read memory takes every field on its own: the same choice.
        CImageLayer copied;
        ASSERT_EQ(readLayer(copied, bytes, false), "");
        EXPECT_EQ(copied.box.width, layer.box.width);
        EXPECT_EQ(copied.box.imageHeight, layer.box.imageHeight);
        EXPECT_EQ(copied.box.advance, layer.box.advance);
        EXPECT_EQ(copied.box.height, layer.box.height);
        EXPECT_EQ(blockOf(copied), blockOf(layer));
    }
    ScaleGuard guard(1.0);
    CImageLayer layer;
    ASSERT_EQ(readLayer(layer, bytes), "");
    // Both encodings at scale 1.0 are 8 wide, so only the height, 3 instead of 2, shows that the
    // later one replaced the earlier.
    EXPECT_EQ(layer.box.height, 3);
}

TEST(ImageLayers, BlocksAreReferencedInPlaceOrCopiedAndDrawAlike) {
    ScaleGuard guard(1.0);
    ByteVector source;
    // Every third pixel is transparent and the others have alphas from 181 to 239, so runs are
    // short and each row mixes two classes.
    for (int i = 0; i < 12 * 5; i++)
        source.insert(source.end(),
                      {uint8_t(i * 4), uint8_t(i), uint8_t(255 - i), uint8_t(i % 3 == 0 ? 0 : 180 + i)});
    CImageLayer authored;
    authored.encode(1.0, 0, source.data(), 12, 5, 32, 0, 0, 0, 0, 0.0, 4, true);
    // The in-place layer points into this vector, so it must not be changed or released before the
    // drawing below.
    const ByteVector bytes = writeLayer(authored);

    CImageLayer inPlace, copied;
    ASSERT_EQ(readLayer(inPlace, bytes, true), "");
    ASSERT_EQ(readLayer(copied, bytes, false), "");
    EXPECT_TRUE(inPlace.referencesMemory());
    EXPECT_TRUE(inPlace.ownedBlock().isEmpty());
    // Right after the block's size field, which ends the record.
    EXPECT_EQ(inPlace.block(), bytes.data() + bytes.size() - inPlace.blockSize());
    EXPECT_FALSE(copied.referencesMemory());
    EXPECT_EQ(blockOf(inPlace), blockOf(copied));

    CColor color;
    // The layer carries its own colours, so these ramps must not show: the expected values below
    // come from the source bytes alone.
    setFlatRamps(color, 1, 2, 3);
    CLinearBitmap a, b;
    a.resize(12, 5);
    b.resize(12, 5);
    // Also sets byte 3 of every pixel to 40, which lets the loop below check that drawing leaves
    // that byte alone.
    std::memset(a.pixels(), 40, 12 * 5 * 4);
    std::memset(b.pixels(), 40, 12 * 5 * 4);
    a.drawImageLayer(inPlace, 0, 0, CPixelRect{0, 0, 12, 5}, color, 1.0, false);
    b.drawImageLayer(copied, 0, 0, CPixelRect{0, 0, 12, 5}, color, 1.0, false);
    EXPECT_EQ(std::memcmp(a.pixels(), b.pixels(), 12 * 5 * 4), 0);
    // Every pixel is the source composited over the background by its class.
    for (int i = 0; i < 12 * 5; i++) {
        const uint8_t* s = source.data() + 4 * i;
        const uint8_t* d = a.pixels() + 4 * i;
        for (int k = 0; k < 3; k++) {
            const int alpha = s[3] < 4 ? 0 : (s[3] > 248 ? 255 : s[3]);
            // Pixel 1 has byte 0 equal to 4 and alpha 181: (40 * 256 + (4 - 40) * 181) >> 8 = 3724
            // >> 8 = 14. The shift rounds down, and the comparison is exact, so a drawing routine
            // that rounds differently fails here.
            const int expected = alpha == 255 ? s[k] : (40 * 256 + (s[k] - 40) * alpha) >> 8;
            ASSERT_EQ(d[k], expected) << "pixel " << i << " byte " << k;
        }
        ASSERT_EQ(d[3], 40);
    }
}

TEST(ImageLayers, FillShadeIsSampledFromTheFirstRuns) {
    ScaleGuard guard(1.0);
    // Without rows the shade is 255; when the scan finds nothing it is 128. The scan stays in the
    // first row: in the last case the second row holds an opaque pixel of shade 55, yet the result
    // is 128. The header 26 is 3 << 3 | 2, three opaque pixels, and the middle one's shade, 78, is
    // expected.
    struct Case {
        const char* what;
        int width, height;
        ByteVector block;
        int expected;
    } cases[] = {
        {"no rows", 0, 0, {0, 0}, 255},
        {"opaque shade run", 3, 1, {1, 0, 6, 0, 0, 0, 26, 77, 78, 79}, 78},
        // ten transparent runs of one pixel, each followed by a byte the 2-byte step lands on
        {"nothing within ten steps",
         20,
         1,
         {1, 0, 6, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
          8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
         128},
        {"scan stops at the block's end", 2, 1, {1, 0, 6, 0, 0, 0, 8, 8}, 128},
        {"first row transparent", 1, 2, {2, 0, 0, 0, 0, 0, 10, 0, 0, 0, 10, 55}, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImageLayer layer;
        // Kept in a named variable because the layer refers to these bytes after the read; a
        // temporary would be gone by the time the layer is inspected.
        const ByteVector record = layerRecord(2, c.width, c.height, c.block);
        ASSERT_EQ(readLayer(layer, record), "");
        EXPECT_EQ(layer.fillShade, c.expected);
    }
}

TEST(ImageLayers, BlocksThatDoNotDecodeInsideThemselvesAreDropped) {
    ScaleGuard guard(1.0);
    // The good block has one row at offset 6 with header 26, three opaque pixels and their shades,
    // which fills a width of 3 exactly. The others break one rule each: four rows need a table of
    // 2 + 4 * 4 = 18 bytes in a block of 10, header 27 has type 3, and 0x0E announces a second
    // header byte that isn't there.
    struct Case {
        const char* what;
        int bpp, width, height;
        ByteVector block;
        bool valid;
    } cases[] = {
        {"good", 2, 3, 1, {1, 0, 6, 0, 0, 0, 26, 1, 2, 3}, true},
        {"row table beyond the block", 2, 3, 4, {4, 0, 6, 0, 0, 0, 26, 1, 2, 3}, false},
        {"row offset beyond the block", 2, 3, 1, {1, 0, 60, 0, 0, 0, 26, 1, 2, 3}, false},
        {"row offset into the row table", 2, 3, 1, {1, 0, 2, 0, 0, 0, 26, 1, 2, 3}, false},
        {"runs short of the width", 2, 4, 1, {1, 0, 6, 0, 0, 0, 26, 1, 2, 3}, false},
        {"run across the width", 2, 2, 1, {1, 0, 6, 0, 0, 0, 26, 1, 2, 3}, false},
        {"run type 3", 2, 3, 1, {1, 0, 6, 0, 0, 0, 27, 1, 2, 3}, false},
        {"payload beyond the block", 2, 3, 1, {1, 0, 6, 0, 0, 0, 26, 1, 2}, false},
        {"two-byte header cut", 2, 3, 1, {1, 0, 6, 0, 0, 0, 0x0E}, false},
        {"rows overlapping", 2, 3, 2, {2, 0, 10, 0, 0, 0, 10, 0, 0, 0, 26, 1, 2, 3}, false},
        {"no bytes per pixel", 0, 3, 1, {1, 0, 6, 0, 0, 0, 24}, false},
        {"negative width", 2, -3, 1, {1, 0, 0, 0, 0, 0}, false},
    };
    CColor color;
    // Every shade maps to 9, so a painted pixel differs from the zeroed bitmap whatever shade its
    // run holds.
    setFlatRamps(color, 9, 9, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImageLayer layer;
        const ByteVector record = layerRecord(c.bpp, c.width, c.height, c.block); // referenced in place
        // A bad block is no read error: the read reports success and the layer is left without a
        // block, so the rest of a stream could still be read.
        ASSERT_EQ(readLayer(layer, record), "");
        EXPECT_EQ(layer.block() != nullptr, c.valid);
        CLinearBitmap bitmap;
        bitmap.resize(8, 8);
        std::memset(bitmap.pixels(), 0, 8 * 8 * 4);
        // Draws the dropped layers too, since drawing one without a block must be harmless and
        // leave the bitmap untouched.
        bitmap.drawImageLayer(layer, 0, 0, CPixelRect{0, 0, 8, 8}, color, 1.0, false);
        int painted = 0;
        for (int i = 0; i < 8 * 8 * 4; i++)
            painted += bitmap.pixels()[i] != 0;
        EXPECT_EQ(painted > 0, c.valid);
    }
}

TEST(ImageLayers, ClearKeepsSlotFormatAndVariants) {
    CImageLayer layer;
    const ByteVector source(4 * 4, 255);
    // The first call makes the active variant and the second only stores one for scale 1.25, which
    // is why a single variant is counted at the end. Clearing removes the active block and its
    // box, not the stored variant.
    layer.encode(1.0, 5, source.data(), 2, 2, 32, 0, 0, 0, 0, 0.0, 2, false);
    layer.encode(1.25, 5, source.data(), 2, 2, 32, 0, 0, 0, 0, 0.0, 2, true);
    layer.clear();
    EXPECT_EQ(layer.block(), nullptr);
    EXPECT_EQ(layer.box.width, 0);
    EXPECT_EQ(layer.colorSlot, 5);
    EXPECT_EQ(layer.bytesPerPixel, 2);
    EXPECT_EQ(layer.variants.count(), 1);
}
