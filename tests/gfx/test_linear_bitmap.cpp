// The software raster: resizing, copies, fills, image layers, XOR marks and blends, including
// rectangles that reach beyond the bitmap and opacities outside 0..1.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "GfxTestSupport.h"
#include "Other/CImageLayer.h"
#include "UI/Resources/CLinearBitmap.h"

using namespace gfxtest;

namespace {

void fill(CLinearBitmap& b, uint8_t value) {
    std::memset(b.pixels(), value, size_t(b.height()) * size_t(b.stride()));
}

const uint8_t* at(const CLinearBitmap& b, int x, int y) {
    return b.row(y) + 4 * x;
}

ByteVector snapshot(const CLinearBitmap& b) {
    return ByteVector(b.pixels(), b.pixels() + size_t(b.height()) * size_t(b.stride()));
}

// A shade layer of width x height: every pixel opaque with shade = column * 10 + row.
CImageLayer* shadeLayer(int width, int height, int alpha = 255) {
    ByteVector source;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            source.insert(source.end(), {uint8_t(x * 10 + y), 0, 0, uint8_t(alpha)});
    auto* layer = new CImageLayer();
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
    const uint8_t* pixels = b.pixels();
    ASSERT_EQ(errorText(b.resize(5, 3)), "");
    EXPECT_EQ(b.pixels(), pixels);
    EXPECT_EQ(at(b, 4, 2)[3], 7);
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
    copy.copyFrom(source);
    EXPECT_EQ(snapshot(copy), snapshot(source));
    CLinearBitmap part;
    part.resize(4, 4);
    fill(part, 0);
    part.copyRect(source, CPixelRect{1, 2, 2, 5}); // reaches below the bitmap: clipped
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            const bool inside = x >= 1 && x < 3 && y >= 2;
            EXPECT_EQ(std::memcmp(at(part, x, y), inside ? at(source, x, y) : ByteVector(4, 0).data(), 4), 0);
        }
}

TEST(LinearBitmap, FillRectAlphaAndColour) {
    CColor blue;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.opacity) + " x " + std::to_string(c.factor));
        fill(b, 255);
        blue.factor = c.factor;
        EXPECT_EQ(b.fillRect(CPixelRect{0, 0, 3, 3}, blue, 9, c.opacity), c.alpha);
        EXPECT_EQ(at(b, 1, 1)[0], c.blueByte);
        EXPECT_EQ(at(b, 1, 1)[3], 255); // byte 3 untouched
    }
    blue.factor = 1.0;
    fill(b, 255);
    b.fillRect(CPixelRect{0, 0, 3, 3}, blue, 9, 1.0);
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
    const CPixelRect rects[] = {{-5, -5, 7, 7},
                                {3, 3, 100, 100},
                                {-100, 1, 1000, 1},
                                {4, 0, 2, 2},
                                {0, 0, -3, 5},
                                {INT32_MAX - 1, 0, 10, 10},
                                {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};
    for (const CPixelRect& r : rects) {
        fill(b, 0);
        b.fillRect(r, c, 0, 1.0);
        b.xorRect(r, 1, 2, 3, 4);
        b.blendRect(other, 0.5, r);
        b.copyRect(other, r);
    }
    fill(b, 0);
    b.fillRect(CPixelRect{-5, -5, 7, 7}, c, 0, 1.0);
    EXPECT_EQ(at(b, 1, 1)[0], 3);
    EXPECT_EQ(at(b, 2, 2)[0], 0);
}

TEST(LinearBitmap, XorTwiceRestoresAndBlendMovesTowardTheSource) {
    CLinearBitmap b, source, wrong;
    b.resize(6, 5);
    source.resize(6, 5);
    wrong.resize(5, 6);
    for (int i = 0; i < 6 * 5 * 4; i++) {
        b.pixels()[i] = uint8_t(i * 13);
        source.pixels()[i] = uint8_t(255 - i);
    }
    const ByteVector before = snapshot(b);
    b.xorRect(CPixelRect{1, 1, 3, 3}, 255, 255, 255, 64);
    EXPECT_NE(snapshot(b), before);
    EXPECT_EQ(at(b, 1, 1)[0], uint8_t(before[4 * 7] ^ 64));
    EXPECT_EQ(at(b, 1, 1)[3], uint8_t(before[4 * 7 + 3] ^ 255));
    b.xorRect(CPixelRect{1, 1, 3, 3}, 255, 255, 255, 64);
    EXPECT_EQ(snapshot(b), before);

    b.blendRect(source, 0.0, CPixelRect{0, 0, 6, 5});
    EXPECT_EQ(snapshot(b), before);
    b.blendRect(wrong, 1.0, CPixelRect{0, 0, 6, 5});
    EXPECT_EQ(snapshot(b), before);
    b.blendRect(source, 1.0, CPixelRect{2, 0, 2, 5});
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(std::memcmp(at(b, x, y), (x >= 2 && x < 4 ? source : b).row(y) + 4 * x, 4), 0);
    EXPECT_EQ(std::memcmp(at(b, 0, 0), before.data(), 4), 0);
    // Half way: (d * 65536 + (s - d) * 32768 + 32768) >> 16, all four bytes.
    b.blendRect(source, 0.5, CPixelRect{0, 0, 1, 1});
    for (int k = 0; k < 4; k++) {
        const int d = before[k], s = source.pixels()[k];
        EXPECT_EQ(b.pixels()[k], (d * 65536 + (s - d) * 32768 + 32768) >> 16);
    }
    // Weights beyond 1 act as 1.
    b.blendRect(source, 7.0, CPixelRect{0, 0, 6, 5});
    EXPECT_EQ(snapshot(b), snapshot(source));
}

TEST(LinearBitmap, ImageLayerOpacityModes) {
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
    EXPECT_EQ(at(b, 0, 0)[0], (50 * 256 + 200 * 128) >> 8);
    fill(b, 50);
    b.drawImageLayer(*layer, 0, 0, CPixelRect{0, 0, 1, 1}, c, 0.5, false);
    EXPECT_EQ(at(b, 0, 0)[0], (50 * (1 << 23) + 200 * (16384 * 128)) >> 23);
}

TEST(LinearBitmap, MaskLayersPaintTheColourAtShade255) {
    ByteVector mask = {0, 0, 0, 255, 0, 0, 0, 64};
    CImageLayer layer;
    layer.encode(1.0, 0, mask.data(), 2, 1, 32, 0, 0, 0, 0, 0.0, 1, false);
    CColor c;
    setTestRamps(c, 30);
    CLinearBitmap b;
    b.resize(2, 1);
    fill(b, 0);
    b.drawImageLayer(layer, 0, 0, CPixelRect{0, 0, 2, 1}, c, 1.0, false);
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
            const bool inside = x >= 5 && x < 10 && y >= 2 && y < 4;
            const int expected = inside ? (x - 2) * 10 + (y - 1) : 255;
            ASSERT_EQ(at(b, x, y)[2], expected) << x << "," << y;
        }
}
