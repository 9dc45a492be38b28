// The tile surface: resize and release, and copying tiles into a platform surface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GfxTestSupport.h"
#include "Platform/BlitTarget.h"
#include "Gfx/CBrush.h"
#include "Gfx/CLinearBitmapDC.h"
#include "Gfx/CStrokeBuffer.h"

using namespace gfxtest;

TEST(BitmapDC, ResizeReleasesOrKeepsTheSurface) {
    CLinearBitmapDC tile;
    ASSERT_EQ(errorText(tile.resize(128, 128)), "");
    EXPECT_EQ(tile.stride(), 512);
    // Row 0 is the top row: the first bytes of the surface.
    tile.row(0)[0] = 11;
    tile.row(127)[511] = 22;
    EXPECT_EQ(tile.pixels()[0], 11);
    EXPECT_EQ(tile.pixels()[128 * 512 - 1], 22);
    const uint8_t* surface = tile.pixels();
    ASSERT_EQ(errorText(tile.resize(128, 128)), "");
    EXPECT_EQ(tile.pixels(), surface);
    EXPECT_EQ(tile.pixels()[0], 11);
    for (auto size : {std::pair{0, 128}, std::pair{128, 0}, std::pair{0, 0}}) {
        ASSERT_EQ(errorText(tile.resize(128, 64)), "");
        ASSERT_EQ(errorText(tile.resize(size.first, size.second)), "");
        EXPECT_EQ(tile.pixels(), nullptr);
        EXPECT_EQ(tile.width(), 0);
        EXPECT_EQ(tile.height(), 0);
    }
}

namespace {

// Pixels of the bitmap that are not 0.
int32_t nonZeroBytes(const CLinearBitmap& b) {
    int32_t n = 0;
    for (int32_t i = 0; i < b.height() * b.stride(); i++)
        n += b.pixels()[i] != 0;
    return n;
}

// Resizes to each size after a block of that size was filled with a pattern and freed (the heap
// hands the same memory out again), and after the bitmap itself was painted at another size.
template <class TBitmap> void expectNewPixelsCleared() {
    TBitmap b;
    for (auto [w, h] : {std::pair{128, 128}, std::pair{100, 75}, std::pair{128, 64}, std::pair{3, 1}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const size_t bytes = size_t(w) * 4 * size_t(h);
        auto* planted = new uint8_t[bytes];
        std::memset(planted, 0xA5, bytes);
        delete[] planted;
        ASSERT_EQ(errorText(b.resize(w, h)), "");
        EXPECT_EQ(nonZeroBytes(b), 0);
        std::memset(b.pixels(), 0x5A, bytes);
    }
    // Growing and shrinking a painted bitmap gives cleared pixels too.
    ASSERT_EQ(errorText(b.resize(128, 128)), "");
    EXPECT_EQ(nonZeroBytes(b), 0);
}

} // namespace

TEST(BitmapDC, NewPixelsAreClearedWhateverTheHeapHeld) {
    expectNewPixelsCleared<CLinearBitmapDC>();
    expectNewPixelsCleared<CLinearBitmap>();
}

TEST(BitmapDC, FailedResizesLeaveTheTileEmpty) {
    CLinearBitmapDC tile;
    ASSERT_EQ(errorText(tile.resize(8, 8)), "");
    for (auto size : {std::pair{-1, 5}, std::pair{5, -1}, std::pair{65536, 65536}}) {
        const std::string text = errorText(tile.resize(size.first, size.second));
        EXPECT_NE(text.find("Unable to create a pixel surface"), std::string::npos) << text;
        EXPECT_NE(text.find("Sources/Gfx/CLinearBitmapDC"), std::string::npos) << text;
        EXPECT_EQ(tile.pixels(), nullptr);
        EXPECT_EQ(tile.width(), 0);
    }
    CLinearBitmapDC::failSurfacesAfter(1);
    CLinearBitmapDC a, b, c;
    EXPECT_EQ(errorText(a.resize(4, 4)), "");
    EXPECT_NE(errorText(b.resize(4, 4)), "");
    EXPECT_EQ(errorText(c.resize(4, 4)), ""); // only one failure was planned
    // A copy into a tile that cannot be sized copies nothing.
    CLinearBitmap source;
    source.resize(3, 3);
    CLinearBitmapDC::failSurfacesAfter(0);
    CLinearBitmapDC target;
    target.copyFrom(source);
    EXPECT_EQ(target.pixels(), nullptr);
}

TEST(BitmapDC, TheStrokeBufferSurvivesAResize) {
    Bytes b;
    b.f64(4.0).i32(0).i32(1).f64(1.0).i32(1).f64(0.0).block({255});
    CopyingReader reader(b.v);
    CBrush brush;
    ASSERT_EQ(errorText(brush.read(reader)), "");
    CColor color;
    setFlatRamps(color, 1, 2, 3);
    CLinearBitmapDC tile;
    tile.resize(16, 16);
    const CStrokePoint points[] = {{1, 1}, {5, 1}};
    tile.strokePolyline(points, 2, 0, 0, brush, CPixelRect{0, 0, 16, 16}, color, 0, 1.0);
    const CStrokeBuffer* buffer = tile.strokeBuffer();
    ASSERT_NE(buffer, nullptr);
    tile.resize(0, 0);
    tile.resize(16, 16);
    EXPECT_EQ(tile.strokeBuffer(), buffer);
}

TEST(BitmapDC, BlitCopiesIntoTheTargetClippedToIt) {
    CLinearBitmapDC tile;
    tile.resize(4, 3);
    for (int i = 0; i < 4 * 3 * 4; i++)
        tile.pixels()[i] = uint8_t(i + 1);
    ByteVector screen(6 * 5 * 4, 0);
    platform::BlitTarget target{screen.data(), 6 * 4, 6, 5};
    tile.blitTo(target, 3, -1); // the right column and top row fall outside
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) {
            const int tx = x - 3, ty = y + 1;
            const bool inside = tx >= 0 && tx < 4 && ty >= 0 && ty < 3;
            for (int k = 0; k < 4; k++)
                ASSERT_EQ(screen[size_t((y * 6 + x) * 4 + k)], inside ? tile.row(ty)[tx * 4 + k] : 0)
                    << x << "," << y;
        }
    CLinearBitmapDC empty;
    ByteVector untouched = screen;
    empty.blitTo(target, 0, 0);
    tile.blitTo(target, 100, 100);
    tile.blitTo(platform::BlitTarget{}, 0, 0);
    EXPECT_EQ(screen, untouched);
}
