// The software raster: resizing, copies, fills, image layers, XOR marks and blends, including
// rectangles that reach beyond the bitmap and opacities outside 0..1.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "GfxTestSupport.h"
#include "Gfx/CImageLayer.h"
#include "Gfx/CLinearBitmap.h"

using namespace gfxtest;

namespace {

// Sets whole rows including byte 3 of each pixel, so a later check can tell a byte that was drawn
// from one left alone.
void fill(CLinearBitmap& b, uint8_t value) {
    std::memset(b.pixels(), value, size_t(b.height()) * size_t(b.stride()));
}

// Four bytes a pixel: the tests below find blue in byte 0, green in 1 and red in 2. The position
// is not checked, so x and y must lie inside the bitmap.
const uint8_t* at(const CLinearBitmap& b, int x, int y) {
    return b.row(y) + 4 * x;
}

// An independent copy of the bytes, so it can be held against the bitmap after more drawing.
ByteVector snapshot(const CLinearBitmap& b) {
    return ByteVector(b.pixels(), b.pixels() + size_t(b.height()) * size_t(b.stride()));
}

// A shade layer of width x height: every pixel opaque with shade = column * 10 + row.
CImageLayer* shadeLayer(int width, int height, int alpha = 255) {
    // The shade goes into the first byte of each source pixel and wraps past 255, so tests that
    // rely on distinct shades keep the layer small: 8 x 3 reaches 72.
    ByteVector source;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            source.insert(source.end(), {uint8_t(x * 10 + y), 0, 0, uint8_t(alpha)});
    auto* layer = new CImageLayer();
    // The 2 near the end is the stored bytes per pixel, shade and alpha. The caller owns the
    // layer; the tests put it in a unique_ptr.
    layer->encode(1.0, 0, source.data(), width, height, 32, 0, 0, 0, 0, 0.0, 2, false);
    return layer;
}

} // namespace

TEST(LinearBitmap, ResizeKeepsPixelsOnlyAtTheSameSize) {
    CLinearBitmap b;
    EXPECT_EQ(b.pixels(), nullptr);
    ASSERT_EQ(errorText(b.resize(5, 3)), "");
    EXPECT_EQ(b.stride(), 20);
    fill(b, 7);
    // The address is kept to show that a resize to the same size leaves the buffer where it is,
    // contents included. Pixel (4, 2) is the last one, so its byte 3 is byte 59 of 60.
    const uint8_t* pixels = b.pixels();
    ASSERT_EQ(errorText(b.resize(5, 3)), "");
    EXPECT_EQ(b.pixels(), pixels);
    EXPECT_EQ(at(b, 4, 2)[3], 7);
    // A zero or negative side empties the bitmap as a whole: the other side and the stride become
    // 0 too, and no error is raised.
    for (auto size : {std::pair{0, 3}, std::pair{5, 0}, std::pair{-2, 4}}) {
        ASSERT_EQ(errorText(b.resize(size.first, size.second)), "");
        EXPECT_EQ(b.pixels(), nullptr);
        EXPECT_EQ(b.width(), 0);
        EXPECT_EQ(b.height(), 0);
        EXPECT_EQ(b.stride(), 0);
    }
}

TEST(LinearBitmap, CopiesTakeTheSourceSize) {
    CLinearBitmap source, copy;
    source.resize(4, 4);
    for (int i = 0; i < 64; i++)
        source.pixels()[i] = uint8_t(i);
    // The target has no size yet, so copyFrom must take over the width and height before the
    // bytes.
    copy.copyFrom(source);
    EXPECT_EQ(snapshot(copy), snapshot(source));
    CLinearBitmap part;
    part.resize(4, 4);
    fill(part, 0);
    part.copyRect(source, CPixelRect{1, 2, 2, 5}); // reaches below the bitmap: clipped
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            // The rectangle asks for rows 2 to 6, of which only 2 and 3 exist; outside columns 1
            // and 2 the zeros from the fill must remain.
            const bool inside = x >= 1 && x < 3 && y >= 2;
            EXPECT_EQ(std::memcmp(at(part, x, y), inside ? at(source, x, y) : ByteVector(4, 0).data(), 4), 0);
        }
}

TEST(LinearBitmap, FillRectAlphaAndColour) {
    CColor blue;
    // Flat ramps hold one value at every shade, so the shade 9 passed to fillRect below has no
    // effect on the expected bytes.
    setFlatRamps(blue, 10, 20, 0);
    CLinearBitmap b;
    b.resize(3, 3);
    struct Case {
        double opacity, factor;
        int alpha;
        uint8_t blueByte; // over 255
    } cases[] = {
        {1.0, 1.0, 255, 0},          {128.0 / 255.0, 1.0, 128, 127}, // (255 * 256 - 255 * 128) >> 8
        {0.001, 1.0, 0, 255},                                        // rounds to 0: nothing drawn
        {1.0, 0.5, 128, 127},                                        // 127.5 away from zero
        {2.0, 1.0, 255, 0},                                          // opacity taken into 0..1
        {-1.0, 1.0, 0, 255},         {std::nan(""), 1.0, 0, 255},
        {1.0, 3.0, 255, 0}, // a factor beyond 1 cannot wrap the alpha
        {1.0, std::nan(""), 0, 255},
    };
    // The alpha is 255 x opacity x factor, rounded, and fillRect returns it even when it is 0. At
    // alpha 128 a blue of 0 over 255 gives 32640 >> 8 = 127.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.opacity) + " x " + std::to_string(c.factor));
        fill(b, 255);
        blue.factor = c.factor;
        EXPECT_EQ(b.fillRect(CPixelRect{0, 0, 3, 3}, blue, 9, c.opacity), c.alpha);
        EXPECT_EQ(at(b, 1, 1)[0], c.blueByte);
        EXPECT_EQ(at(b, 1, 1)[3], 255); // byte 3 untouched
    }
    // The last case left a NaN factor in the shared colour, with which the next fill would draw
    // nothing.
    blue.factor = 1.0;
    fill(b, 255);
    b.fillRect(CPixelRect{0, 0, 3, 3}, blue, 9, 1.0);
    // The weighted formula gives the same value at alpha 255: (255 * 256 - 235 * 255) >> 8 = 5355
    // >> 8 = 20.
    EXPECT_EQ(at(b, 2, 2)[1], 20);
    EXPECT_EQ(at(b, 2, 2)[2], 10);
}

TEST(LinearBitmap, RectanglesBeyondTheBitmapAreClipped) {
    CColor c;
    setFlatRamps(c, 1, 2, 3);
    CLinearBitmap b, other;
    b.resize(4, 4);
    other.resize(4, 4);
    fill(other, 9);
    // Each rectangle is a different way to leave the 4 x 4 bitmap: over the top left, over the
    // bottom right, wider than a row, starting just past the last column, negative width, x +
    // width beyond int32, and wholly on the negative side.
    const CPixelRect rects[] = {{-5, -5, 7, 7},
                                {3, 3, 100, 100},
                                {-100, 1, 1000, 1},
                                {4, 0, 2, 2},
                                {0, 0, -3, 5},
                                {INT32_MAX - 1, 0, 10, 10},
                                {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};
    // No values are compared in this loop. It runs the four rectangle operations on each shape,
    // where an unclipped one would address memory outside the buffer.
    for (const CPixelRect& r : rects) {
        fill(b, 0);
        b.fillRect(r, c, 0, 1.0);
        b.xorRect(r, 1, 2, 3, 4);
        b.blendRect(other, 0.5, r);
        b.copyRect(other, r);
    }
    fill(b, 0);
    // From -5 a length of 7 ends before 2, so (1, 1) is the last pixel filled and (2, 2) is the
    // first one left at 0.
    b.fillRect(CPixelRect{-5, -5, 7, 7}, c, 0, 1.0);
    EXPECT_EQ(at(b, 1, 1)[0], 3);
    EXPECT_EQ(at(b, 2, 2)[0], 0);
}

TEST(LinearBitmap, XorTwiceRestoresAndBlendMovesTowardTheSource) {
    CLinearBitmap b, source, wrong;
    b.resize(6, 5);
    source.resize(6, 5);
    // Same number of bytes as b but with the sides swapped, so only a comparison of width and
    // height can tell that it does not fit.
    wrong.resize(5, 6);
    for (int i = 0; i < 6 * 5 * 4; i++) {
        b.pixels()[i] = uint8_t(i * 13);
        source.pixels()[i] = uint8_t(255 - i);
    }
    const ByteVector before = snapshot(b);
    // The last argument is the mask for byte 0, while byte 3 gets a 255. Pixel (1, 1) is number 1
    // * 6 + 1 = 7 in the snapshot, hence the 4 * 7.
    b.xorRect(CPixelRect{1, 1, 3, 3}, 255, 255, 255, 64);
    EXPECT_NE(snapshot(b), before);
    EXPECT_EQ(at(b, 1, 1)[0], uint8_t(before[4 * 7] ^ 64));
    EXPECT_EQ(at(b, 1, 1)[3], uint8_t(before[4 * 7 + 3] ^ 255));
    b.xorRect(CPixelRect{1, 1, 3, 3}, 255, 255, 255, 64);
    EXPECT_EQ(snapshot(b), before);

    b.blendRect(source, 0.0, CPixelRect{0, 0, 6, 5});
    EXPECT_EQ(snapshot(b), before);
    // A source of another size is ignored even at full weight.
    b.blendRect(wrong, 1.0, CPixelRect{0, 0, 6, 5});
    EXPECT_EQ(snapshot(b), before);
    b.blendRect(source, 1.0, CPixelRect{2, 0, 2, 5});
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(std::memcmp(at(b, x, y), (x >= 2 && x < 4 ? source : b).row(y) + 4 * x, 4), 0);
    // Pixel (0, 0) lies outside the blended columns 2 and 3, so it must still match the snapshot
    // taken at the start. The half-way check below relies on that as well, taking its d from the
    // same snapshot.
    EXPECT_EQ(std::memcmp(at(b, 0, 0), before.data(), 4), 0);
    // Half way: (d * 65536 + (s - d) * 32768 + 32768) >> 16, all four bytes.
    b.blendRect(source, 0.5, CPixelRect{0, 0, 1, 1});
    // Halves round up: byte 1 has d = 13 and s = 254, whose mean 133.5 becomes 134.
    for (int k = 0; k < 4; k++) {
        const int d = before[k], s = source.pixels()[k];
        EXPECT_EQ(b.pixels()[k], (d * 65536 + (s - d) * 32768 + 32768) >> 16);
    }
    // Weights beyond 1 act as 1.
    b.blendRect(source, 7.0, CPixelRect{0, 0, 6, 5});
    EXPECT_EQ(snapshot(b), snapshot(source));
}

TEST(LinearBitmap, ImageLayerOpacityModes) {
    // Column 1 has shade 10 and is opaque, so the opacity alone decides how much of the blue 200
    // replaces the 100.
    std::unique_ptr<CImageLayer> layer(shadeLayer(2, 1));
    CColor c;
    setTestRamps(c, 200); // red = shade, green = 255 - shade, blue 200
    CLinearBitmap b;
    b.resize(2, 1);
    struct Case {
        double opacity;
        bool force;
        int blue; // over 100
    } cases[] = {
        {1.0, false, 200},
        {0.999, false, 200},                              // C = 32735: plain
        {0.99609375, false, 200},                         // C = 32640: plain
        {0.99, false, (100 * 32768 + 100 * 32440) >> 15}, // C = 32440: weighted
        {0.5, true, 200},
        {3.0, false, 200},
        {std::nan(""), false, 100},
    };
    // C is 32768 x opacity rounded down, and from 32640, which is 255/256, the colour is copied
    // unweighted. At 0.99 the result is 6520800 >> 15 = 198. The force flag overrides the opacity,
    // and NaN draws nothing.
    for (const Case& c2 : cases) {
        SCOPED_TRACE(c2.opacity);
        fill(b, 100);
        b.drawImageLayer(*layer, 0, 0, CPixelRect{0, 0, 2, 1}, c, c2.opacity, c2.force);
        EXPECT_EQ(at(b, 1, 0)[0], c2.blue);
        EXPECT_EQ(at(b, 1, 0)[3], 100);
    }
    fill(b, 100);
    b.drawImageLayer(*layer, 0, 0, CPixelRect{0, 0, 2, 1}, c, 1.0, false);
    EXPECT_EQ(at(b, 1, 0)[2], 10); // red ramp at shade 10
    EXPECT_EQ(at(b, 1, 0)[1], 245);
}

TEST(LinearBitmap, TranslucentPixelsWeighByTheirAlpha) {
    std::unique_ptr<CImageLayer> layer(shadeLayer(1, 1, 128));
    CColor c;
    setFlatRamps(c, 0, 0, 250);
    CLinearBitmap b;
    b.resize(1, 1);
    fill(b, 50);
    b.drawImageLayer(*layer, 0, 0, CPixelRect{0, 0, 1, 1}, c, 1.0, false);
    // Worked out: (12800 + 25600) >> 8 = 150.
    EXPECT_EQ(at(b, 0, 0)[0], (50 * 256 + 200 * 128) >> 8);
    fill(b, 50);
    b.drawImageLayer(*layer, 0, 0, CPixelRect{0, 0, 1, 1}, c, 0.5, false);
    // The opacity weight 16384 has 15 fraction bits and the alpha 8, hence the shift by 23. Half
    // opacity at half alpha moves a quarter of the way, from 50 to 100.
    EXPECT_EQ(at(b, 0, 0)[0], (50 * (1 << 23) + 200 * (16384 * 128)) >> 23);
}

TEST(LinearBitmap, MaskLayersPaintTheColourAtShade255) {
    // The colour bytes are 0 in both pixels, so a shade of 255 cannot have come from the source;
    // only the alphas 255 and 64 matter.
    ByteVector mask = {0, 0, 0, 255, 0, 0, 0, 64};
    CImageLayer layer;
    layer.encode(1.0, 0, mask.data(), 2, 1, 32, 0, 0, 0, 0, 0.0, 1, false);
    CColor c;
    setTestRamps(c, 30);
    CLinearBitmap b;
    b.resize(2, 1);
    fill(b, 0);
    b.drawImageLayer(layer, 0, 0, CPixelRect{0, 0, 2, 1}, c, 1.0, false);
    // Exactly 255 shows that an opaque mask pixel is copied: weighing by alpha would give (255 *
    // 255) >> 8 = 254.
    EXPECT_EQ(at(b, 0, 0)[2], 255);
    EXPECT_EQ(at(b, 0, 0)[1], 0);
    EXPECT_EQ(at(b, 0, 0)[0], 30);
    EXPECT_EQ(at(b, 1, 0)[2], (255 * 64) >> 8);
}

TEST(LinearBitmap, LayersAreCutByTheClip) {
    // Shades 0..70 in a row of 8 (one opaque run), 3 rows.
    std::unique_ptr<CImageLayer> layer(shadeLayer(8, 3));
    CColor c;
    setTestRamps(c, 0);
    CLinearBitmap b;
    b.resize(20, 10);
    // Lets through columns 5 to 10 and rows 2 to 5. The cases "right" and "below" start at 11 and
    // 6, the first column and row past it.
    const CPixelRect clip{5, 2, 6, 4};
    struct Case {
        const char* what;
        int x, y;
    } outside[] = {
        {"left", -4, 2}, {"above", 5, -2}, {"right", 11, 2}, {"below", 5, 6}, {"far", 1000000, -1000000}};
    for (const Case& o : outside) {
        SCOPED_TRACE(o.what);
        fill(b, 255);
        b.drawImageLayer(*layer, o.x, o.y, clip, c, 1.0, false);
        EXPECT_EQ(snapshot(b), ByteVector(20 * 10 * 4, 255));
    }
    // Straddling the clip's left and top edges: the run starts mid-way, at column 3 of the layer.
    fill(b, 255);
    b.drawImageLayer(*layer, 2, 1, clip, c, 1.0, false);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 20; x++) {
            // The layer covers columns 2 to 9 and rows 1 to 3, which leaves columns 5 to 9 and
            // rows 2 and 3 inside the clip.
            const bool inside = x >= 5 && x < 10 && y >= 2 && y < 4;
            // Red equals the shade, so the byte tells which layer pixel landed here: (5, 2) must
            // show column 3, row 1, shade 31. The background 255 is above the largest shade, 72.
            const int expected = inside ? (x - 2) * 10 + (y - 1) : 255;
            ASSERT_EQ(at(b, x, y)[2], expected) << x << "," << y;
        }
}

namespace {

// The image-layer rules pixel by pixel, straight from the run-length block: the drawing above
// must give exactly these bytes whatever its loops look like.
void referenceDrawImageLayer(CLinearBitmap& b, const CImageLayer& layer, int32_t x, int32_t y,
                             const CPixelRect& clipRect, const CColor& color, double opacity,
                             bool forceOpaque) {
    // Cutting the clip to the bitmap first means the one test per pixel further down also keeps
    // the writes inside the buffer.
    const CPixelRect clip = clipRect.clippedTo(b.width(), b.height());
    const uint8_t* block = layer.block();
    if (clip.isEmpty() || block == nullptr) return;
    const double scaled = 32768.0 * color.factor * CLinearBitmap::clampUnit(opacity);
    // A NaN fails both comparisons and ends as weight 0. The force flag is applied afterwards, so
    // it draws at full weight even then.
    int32_t weight = scaled >= 32768.0 ? 32768 : (scaled >= 0.0 ? int32_t(std::floor(scaled)) : 0);
    if (forceOpaque) weight = 32768;
    const bool plain = weight >= 32640;
    const int32_t bpp = layer.bytesPerPixel;
    const uint8_t* ramps = color.ramps();
    for (int32_t r = 0; r < layer.box.height; r++) {
        const int32_t by = y + layer.box.top + r;
        // The block starts with two bytes, then one little-endian 32-bit offset per row, counted
        // from the start of the block. Offset 0 marks a row with nothing to draw.
        const uint8_t* e = block + 2 + 4 * r;
        const uint32_t offset =
            uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 | uint32_t(e[3]) << 24;
        if (offset == 0) continue;
        const uint8_t* p = block + offset;
        // A row has no end mark: it is over when its run lengths add up to the layer's width.
        for (int32_t column = 0; column < layer.box.width;) {
            uint32_t header = *p++;
            // Bits 0 and 1 are the type, bit 2 announces a second byte, and the length starts at
            // bit 3. One byte holds lengths up to 31; an opaque run of 40 is 40 << 3 | 4 | 2 =
            // 326, stored as 70 then 1.
            if (header & 4) header |= uint32_t(*p++) << 8;
            const int32_t type = int32_t(header & 3), length = int32_t(header >> 3);
            // Type 1 stores an alpha with each pixel, type 2 is opaque and leaves it out, and type
            // 0 stores nothing. An opaque mask run therefore has no data bytes at all.
            const int32_t per = type == 1 ? bpp : (type == 2 ? bpp - 1 : 0);
            for (int32_t i = 0; i < length; i++, column++) {
                const uint8_t* s = p + i * per;
                const int32_t bx = x + layer.box.left + column;
                // Skipped pixels still advance the column, and the data pointer moves only after
                // the run, so clipping cannot put the decoding out of step.
                if (type == 0 || bx < clip.x || bx >= clip.x + clip.width || by < clip.y ||
                    by >= clip.y + clip.height)
                    continue;
                int32_t c[3], a = 255;
                // Four-byte pixels bring their own colour and ignore the ramps.
                if (bpp == 4) {
                    c[0] = s[0], c[1] = s[1], c[2] = s[2];
                    if (type == 1) a = s[3];
                } else {
                    const int32_t shade = bpp == 1 ? 255 : s[0];
                    // The ramps lie as red, green, blue, 256 bytes each, while the bitmap has blue
                    // first.
                    c[0] = ramps[512 + shade], c[1] = ramps[256 + shade], c[2] = ramps[shade];
                    if (type == 1) a = bpp == 1 ? s[0] : s[1];
                }
                uint8_t* d = b.row(by) + 4 * bx;
                // Byte 3 of the target is left as it was. Each sum is a weighted mean, so it stays
                // at or below 255 * 2^23 = 2139095040 and fits in an int32.
                for (int k = 0; k < 3; k++) {
                    const int32_t dv = d[k];
                    if (plain)
                        d[k] = uint8_t(type == 1 ? (dv * 256 + (c[k] - dv) * a) >> 8 : c[k]);
                    else if (type == 1)
                        d[k] = uint8_t((dv * (1 << 23) + (c[k] - dv) * (weight * a)) >> 23);
                    else
                        d[k] = uint8_t((dv * (1 << 15) + (c[k] - dv) * weight) >> 15);
                }
            }
            p += length * per;
        }
    }
}

} // namespace

// Layers of every pixel size with transparent, translucent and opaque runs, drawn at opacities on
// both sides of the opaque threshold, in colours with factors below 1, at places that cut them on
// every side: the same bytes as the rules give pixel by pixel.
TEST(LinearBitmap, ImageLayersDrawExactlyByTheirRules) {
    // A fixed seed makes each run draw the same 300 cases, so the trial number in a failure is
    // enough to repeat it.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    CColor color;
    setTestRamps(color, 77);
    CLinearBitmap drawn, expected;
    drawn.resize(40, 30);
    expected.resize(40, 30);
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        const int32_t w = 1 + int32_t(next(30)), h = 1 + int32_t(next(12));
        ByteVector source;
        for (int32_t i = 0; i < w * h; i++) {
            // Runs of alike pixels, so runs of every type and length appear.
            const uint8_t alpha = next(3) == 0 ? 0 : (next(2) == 0 ? 255 : uint8_t(next(256)));
            source.insert(source.end(), {uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)), alpha});
            // Two times in three the pixel just added is overwritten with the one before it, alpha
            // included, which builds the runs.
            if (i > 0 && next(3) != 0) std::copy_n(source.end() - 8, 4, source.end() - 4);
        }
        CImageLayer layer;
        const int32_t bpp = std::array<int32_t, 3>{1, 2, 4}[next(3)];
        ASSERT_TRUE(layer.encode(1.0, 0, source.data(), w, h, 32, 0, 0, 0, 0, 0.0, bpp, false));
        // 0.999 and 0.996 give weights 32735 and 32636, either side of the 32640 threshold when
        // the factor is 1.
        const double opacities[] = {1.0, 0.999, 0.996, 0.99, 0.5, 0.03, 0.0};
        const double opacity = opacities[next(7)];
        // The reduced factors go from 0.25 to 0.99, low enough that only the force flag still
        // gives the plain copy.
        color.factor = next(2) == 0 ? 1.0 : 0.25 + next(75) / 100.0;
        const bool force = next(8) == 0;
        const int32_t x = int32_t(next(50)) - 10, y = int32_t(next(40)) - 10;
        // Braces evaluate their values left to right, so the random sequence fills the same fields
        // with every compiler. The clip may be empty or reach past the right and bottom edges.
        const CPixelRect clip{int32_t(next(20)), int32_t(next(15)), int32_t(next(30)), int32_t(next(20))};
        for (int32_t i = 0; i < drawn.height() * drawn.stride(); i++)
            drawn.pixels()[i] = expected.pixels()[i] = uint8_t(next(256));
        // Both bitmaps begin with the same random bytes, so a stray write or a changed byte 3
        // shows up as a difference too.
        drawn.drawImageLayer(layer, x, y, clip, color, opacity, force);
        referenceDrawImageLayer(expected, layer, x, y, clip, color, opacity, force);
        ASSERT_EQ(snapshot(drawn), snapshot(expected));
    }
}
