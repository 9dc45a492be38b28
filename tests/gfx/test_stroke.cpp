// Brush strokes: where stamps fall along a segment, coverage kept as the maximum of overlapping
// stamps, the compositing formula, the clip, the buffer's size classes and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "GfxTestSupport.h"
#include "Gfx/CBrush.h"
#include "Gfx/CLinearBitmap.h"
#include "Gfx/CStrokeBuffer.h"

using namespace gfxtest;

namespace {

// A brush read from its stored form (copied, so it owns its stamps).
struct TestBrush {
    TestBrush(double size, int bits, int side, double centre, const ByteVector& stamps) {
        Bytes b;
        b.f64(size).i32(bits).i32(1).f64(1.0).i32(side).f64(centre).block(stamps);
        CopyingReader reader(b.v);
        EXPECT_EQ(errorText(brush.read(reader)), "");
    }
    CBrush brush;
};

struct Canvas {
    explicit Canvas(int w = 16, int h = 16) {
        bitmap.resize(w, h);
        std::memset(bitmap.pixels(), 0, size_t(w) * h * 4);
        setFlatRamps(color, 255, 255, 255);
    }
    void stroke(const std::vector<CStrokePoint>& points, const CBrush& brush,
                CPixelRect clip = {0, 0, 16, 16}, double opacity = 1.0) {
        bitmap.strokePolyline(points.data(), int32_t(points.size()), 0, 0, brush, clip, color, 200, opacity);
    }
    int painted() const {
        int n = 0;
        for (int i = 0; i < bitmap.height() * bitmap.stride(); i++)
            n += bitmap.pixels()[i] != 0;
        return n;
    }
    CLinearBitmap bitmap;
    CColor color;
};

} // namespace

TEST(Stroke, NothingIsDrawnWithoutASegmentLongEnoughForAStamp) {
    TestBrush dot(4.0, 0, 1, 0.0, {255});
    Canvas canvas;
    canvas.stroke({}, dot.brush);
    canvas.stroke({{3, 3}}, dot.brush);
    // Segments shorter than size / 4 = 1 get no stamp.
    canvas.stroke({{3, 3}, {3.5, 3}, {3.9, 3.2}, {3.9, 3.9}}, dot.brush);
    EXPECT_EQ(canvas.painted(), 0);
}

TEST(Stroke, StampsFallAtTheStartAndEveryStepButNotAtTheEnd) {
    // Size 12: a step of 3; a segment of 6 gets two stamps, at its start and a third of the way.
    TestBrush dot(12.0, 0, 1, 0.0, {255});
    Canvas canvas;
    canvas.stroke({{1, 1}, {7, 1}}, dot.brush);
    const CStrokeBuffer* buffer = canvas.bitmap.strokeBuffer();
    ASSERT_NE(buffer, nullptr);
    for (int x = 0; x < 10; x++)
        EXPECT_EQ(buffer->coverageAt(x, 1), (x == 1 || x == 3) ? 255 : 0) << x;
    // Coverage 255 of colour 255 over 0 gives 254: (0 * 256 + 255 * 255) >> 8.
    EXPECT_EQ(canvas.bitmap.row(1)[4 * 1 + 2], 254);
    EXPECT_EQ(canvas.bitmap.row(1)[4 * 1 + 3], 0); // byte 3 never written
    EXPECT_EQ(canvas.painted(), 2 * 3);
}

TEST(Stroke, SubPixelPhasesPickTheirStamp) {
    // Two bits: four phases per axis; stamp (px, py) holds the value 10 * (px + 4 * py) + 5.
    ByteVector stamps(16);
    for (int i = 0; i < 16; i++)
        stamps[i] = uint8_t(10 * i + 5);
    TestBrush brush(40.0, 2, 1, 0.0, stamps);
    Canvas canvas;
    canvas.stroke({{2.5, 3.75}, {2.5, 20}}, brush.brush);
    EXPECT_EQ(canvas.bitmap.strokeBuffer()->coverageAt(2, 3), 10 * (2 + 4 * 3) + 5);
}

TEST(Stroke, OverlappingStampsKeepTheLargerCoverage) {
    // Step 4; segments of 4..8 get one stamp each, at their start. The stamp is 2 x 2.
    const ByteVector stamp = {100, 200, 50, 150};
    TestBrush brush(16.0, 0, 2, 0.0, stamp);
    const std::vector<CStrokePoint> points = {{6, 2}, {11, 2}, {6.5, 3}, {1, 3}, {6, 7}, {7.5, 2.5}, {13, 2}};
    Canvas canvas;
    canvas.stroke(points, brush.brush);
    int expected[16][16] = {};
    for (size_t i = 0; i + 1 < points.size(); i++) {
        const int sx = int(std::floor(points[i].x)), sy = int(std::floor(points[i].y));
        for (int r = 0; r < 2; r++)
            for (int c = 0; c < 2; c++)
                expected[sy + r][sx + c] = std::max(expected[sy + r][sx + c], int(stamp[size_t(r * 2 + c)]));
    }
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            ASSERT_EQ(canvas.bitmap.strokeBuffer()->coverageAt(x, y), expected[y][x]) << x << "," << y;
            ASSERT_EQ(canvas.bitmap.row(y)[4 * x], (expected[y][x] * 255) >> 8) << x << "," << y;
        }
}

TEST(Stroke, PartialOpacityUsesTheWeightedFormula) {
    TestBrush dot(12.0, 0, 1, 0.0, {128});
    Canvas canvas;
    canvas.color.factor = 0.5;
    canvas.stroke({{1, 1}, {5, 1}}, dot.brush);
    // m = 16384: (0 * 2^23 + 255 * 16384 * 128) >> 23.
    EXPECT_EQ(canvas.bitmap.row(1)[4], (255 * 16384 * 128) >> 23);
}

TEST(Stroke, SegmentsAreClippedToTheWidenedClip) {
    TestBrush dot(4.0, 0, 1, 0.0, {255});
    Canvas canvas;
    const CPixelRect clip{4, 4, 6, 6};
    canvas.stroke({{-30, -30}, {-20, -25}}, dot.brush, clip); // wholly outside
    EXPECT_EQ(canvas.painted(), 0);
    canvas.stroke({{-30, 6}, {15, 6}}, dot.brush, clip);
    for (int x = 0; x < 16; x++)
        EXPECT_EQ(canvas.bitmap.row(6)[4 * x] != 0, x >= 4 && x < 10) << x;
    EXPECT_EQ(canvas.painted(), 6 * 3);
    // Stamps were laid only on the part inside the stamp window (the clip widened by 8).
    EXPECT_EQ(canvas.bitmap.strokeBuffer()->coverageAt(-5, 6), 0);
    EXPECT_EQ(canvas.bitmap.strokeBuffer()->coverageAt(-4, 6), 255);
    EXPECT_EQ(canvas.bitmap.strokeBuffer()->coverageAt(13, 6), 255);
}

TEST(Stroke, SegmentsWithCoordinatesThatAreNotFiniteAreLeftOut) {
    TestBrush dot(4.0, 0, 1, 0.0, {255});
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    Canvas canvas;
    canvas.stroke({{1, 1}, {nan, 1}, {1, 5}, {inf, 5}, {1, 9}, {3, 9}}, dot.brush);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            EXPECT_EQ(canvas.bitmap.row(y)[4 * x] != 0, y == 9 && x == 1) << x << "," << y;
}

TEST(Stroke, BrushesWithoutStampsDrawNothing) {
    Bytes b;
    b.f64(3.0).i32(4).i32(0);
    CopyingReader reader(b.v);
    CBrush empty;
    ASSERT_EQ(errorText(empty.read(reader)), "");
    Canvas canvas;
    canvas.stroke({{1, 1}, {15, 15}}, empty);
    EXPECT_EQ(canvas.painted(), 0);
    EXPECT_EQ(canvas.bitmap.strokeBuffer(), nullptr);
    // A size-0 brush (all-zero stamps) still ends: its step is one sub-pixel phase.
    TestBrush zero(0.0, 4, 2, 0.5, ByteVector(256 * 4, 0));
    canvas.stroke({{1, 1}, {15, 15}}, zero.brush);
    EXPECT_EQ(canvas.painted(), 0);
}

TEST(Stroke, TheBufferFollowsThePowerOfTwoSizeClass) {
    TestBrush dot(4.0, 0, 1, 0.0, {255});
    CColor color;
    setFlatRamps(color, 1, 1, 1);
    CLinearBitmap bitmap;
    const CStrokePoint points[] = {{1, 1}, {3, 1}};
    struct Step {
        int width, height, bufferWidth, bufferHeight;
    } steps[] = {{128, 64, 256, 128}, {200, 64, 256, 128}, {256, 64, 512, 128}, {1, 1, 2, 2}};
    for (const Step& s : steps) {
        bitmap.resize(s.width, s.height);
        bitmap.strokePolyline(points, 2, 0, 0, dot.brush, CPixelRect{0, 0, s.width, s.height}, color, 0, 1.0);
        EXPECT_EQ(bitmap.strokeBuffer()->bufferWidth(), s.bufferWidth) << s.width;
        EXPECT_EQ(bitmap.strokeBuffer()->bufferHeight(), s.bufferHeight) << s.height;
    }
    EXPECT_EQ(CStrokeBuffer::bitLength(0), 1);
    EXPECT_EQ(CStrokeBuffer::bitLength(128), 8);
    EXPECT_EQ(CStrokeBuffer::bitLength(0x1000000), 25);
}
