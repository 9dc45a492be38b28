// Golden scenes of the software raster: fills, blends, masked image layers and strokes drawn into
// 128 x 128 tiles, compared by a hash of their pixels with the PNG images in tests/gfx/golden.
// Every run writes its scenes to gfx-golden/ in the working folder, so a changed scene can be
// looked at; MQD_UPDATE_GOLDEN=1 writes them over the checked-in images instead of comparing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "GfxTestSupport.h"
#include "Gfx/CBrush.h"
#include "Gfx/CImageLayer.h"
#include "tools/common/PngFile.h"
#include "Gfx/CLinearBitmapDC.h"
#include "Gfx/CStrokeBuffer.h"

namespace test_golden_scenes {

using namespace gfxtest;

namespace {

constexpr int kSide = 128;

// Takes the folder from the path the compiler was given for this source file, so a relative path
// is resolved against the working folder of the run.
std::string goldenFolder() {
    std::string file = __FILE__;
    return file.substr(0, file.find_last_of('/')) + "/golden";
}

// A colour whose ramps run from dark to the given colour.
void rampTo(CColor& color, int red, int green, int blue, double factor = 1.0) {
    // The ramps lie one after the other, 256 bytes each for red, green and blue. Entry i holds the
    // channel's value scaled by i / 255 and rounded down: with green 40, entry 128 gives 40 * 128
    // / 255 = 20, and entry 255 gives exactly 40.
    uint8_t r[CColor::kRampBytes];
    for (int i = 0; i < 256; i++) {
        r[i] = uint8_t(red * i / 255);
        r[256 + i] = uint8_t(green * i / 255);
        r[512 + i] = uint8_t(blue * i / 255);
    }
    color.setOwnedRamps(r);
    color.factor = factor;
}

// The squares alternate between shades 170 and 200, starting with 170 at the top left, so whatever
// is drawn translucently over them gives a result that depends on the pixels beneath.
void background(CLinearBitmap& b) {
    CColor grey;
    rampTo(grey, 255, 255, 255);
    for (int y = 0; y < kSide; y += 16)
        for (int x = 0; x < kSide; x += 16)
            b.fillRect(CPixelRect{x, y, 16, 16}, grey, ((x + y) / 16) % 2 ? 200 : 170, 1.0);
}

// The steps overlap on purpose, so their order is part of the expected image: the red bars cover
// rows 8 to 57, the teal ones rows 40 to 89, and both xor squares cross them.
void sceneFills(CLinearBitmap& b) {
    background(b);
    CColor red, teal;
    rampTo(red, 255, 40, 30);
    rampTo(teal, 20, 220, 200, 0.8);
    // The shade falls from 255 to 115 across the bars. A pitch of 14 for bars 12 wide leaves two
    // columns of background between neighbours.
    for (int i = 0; i < 8; i++)
        b.fillRect(CPixelRect{8 + i * 14, 8, 12, 50}, red, 255 - i * 20, 1.0);
    for (int i = 0; i < 8; i++)
        b.fillRect(CPixelRect{8 + i * 14, 40, 12, 50}, teal, 255, (i + 1) / 8.0);
    b.fillRect(CPixelRect{-20, 100, 200, 20}, red, 128, 0.5); // beyond both sides: clipped
    // The second square lies wholly inside the first, so its pixels go through the xor twice.
    b.xorRect(CPixelRect{20, 20, 88, 88}, 255, 255, 255, 64);
    b.xorRect(CPixelRect{40, 40, 48, 48}, 255, 255, 255, 64);
}

void sceneBlends(CLinearBitmap& b) {
    background(b);
    CLinearBitmap other;
    other.resize(kSide, kSide);
    CColor blue, yellow;
    rampTo(blue, 30, 60, 255);
    rampTo(yellow, 255, 230, 40);
    // Bands of 8 rows alternate between yellow and blue. The shade grows with y and ends at 128 +
    // 120 = 248, inside the 256 entries of a ramp.
    for (int y = 0; y < kSide; y += 8)
        other.fillRect(CPixelRect{0, y, kSide, 8}, (y / 8) % 2 ? blue : yellow, 128 + y, 1.0);
    // Dividing by 7 makes the eight strips run from exactly 0.0 to exactly 1.0, so both ends of
    // the blend are drawn as well as the steps between.
    for (int i = 0; i < 8; i++)
        b.blendRect(other, i / 7.0, CPixelRect{i * 16, 0, 16, kSide});
    // Blends once more over columns 32 to 95, which the strips have already changed, so it must
    // come after them.
    b.blendRect(other, 0.25, CPixelRect{32, 32, 64, 64});
}

// A disc of radius r with a soft edge, as 32-bit pixels: shade in byte 0 (a radial ramp), colour
// in bytes 0..2, alpha in byte 3.
std::vector<uint8_t> disc(int side, double radius, bool colourful) {
    std::vector<uint8_t> p;
    const double c = side / 2.0;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            // Distances are measured from pixel centres, hence the 0.5.
            const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
            // The edge is one pixel wide and centred on the radius: with radius 18, cover is 1 up
            // to a distance of 17.5, 0.5 at 18 and 0 from 18.5 on.
            const double cover = std::clamp(radius + 0.5 - d, 0.0, 1.0);
            const uint8_t shade = uint8_t(std::clamp(255.0 - d * 255.0 / radius, 0.0, 255.0));
            if (colourful)
                p.insert(p.end(),
                         {uint8_t(x * 255 / side), uint8_t(y * 255 / side), shade, uint8_t(cover * 255)});
            else
                p.insert(p.end(), {shade, 0, 0, uint8_t(cover * 255)});
        }
    return p;
}

void sceneImageLayers(CLinearBitmap& b) {
    background(b);
    CColor orange, green;
    rampTo(orange, 255, 140, 20);
    rampTo(green, 60, 255, 90, 0.9);
    CImageLayer mask, shades, direct;
    const std::vector<uint8_t> plain = disc(40, 18, false), colourful = disc(40, 18, true);
    // The three layers use 1, 2 and 4 bytes per pixel. The closing false makes each result the
    // layer's active variant, the one that is drawn, instead of only storing it among the
    // variants.
    mask.encode(1.0, 0, plain.data(), 40, 40, 32, 0, 0, 0, 0, 0.0, 1, false);
    shades.encode(1.0, 0, plain.data(), 40, 40, 32, -20, -20, 0, 0, 0.0, 2, false);
    direct.encode(1.0, 0, colourful.data(), 40, 40, 32, 0, 0, 0, 0, 0.0, 4, false);
    const CPixelRect all{0, 0, kSide, kSide};
    b.drawImageLayer(mask, 4, 4, all, orange, 1.0, false);
    b.drawImageLayer(shades, 84, 24, all, green, 1.0, false);
    b.drawImageLayer(direct, 84, 4, all, orange, 0.6, false);
    b.drawImageLayer(mask, 4, 46, all, green, 0.5, false);
    // Clipped: the clip cuts the discs mid-run on every side.
    const CPixelRect clip{20, 70, 60, 40};
    // Tints the clip area first, so its borders can be seen in the image around the cut discs.
    b.fillRect(clip, orange, 40, 0.3);
    // This disc spans x 8 to 47 and y 60 to 99, so the clip, which starts at 20, 70, cuts its left
    // and top. The next one is cut at the right and bottom.
    b.drawImageLayer(direct, 8, 60, clip, orange, 1.0, false);
    b.drawImageLayer(shades, 70, 100, clip, orange, 1.0, true);
    b.drawImageLayer(mask, 100, 100, all, orange, 1.0, false); // beyond the bitmap
}

// A round pen of the size with 4 x 4 sub-pixel phases, its edge anti-aliased.
std::vector<uint8_t> penStamps(double size, int side, double centre) {
    // The 16 stamps follow each other, horizontal phase fastest, so stamp py * 4 + px starts at
    // that number times side * side bytes.
    std::vector<uint8_t> stamps;
    for (int py = 0; py < 4; py++)
        for (int px = 0; px < 4; px++)
            for (int j = 0; j < side; j++)
                for (int i = 0; i < side; i++) {
                    // Each phase moves the centre by a quarter pixel. For size 4.5 and centre 2.75
                    // the last phase is centred on 3.5 and fades out at 3.5 + 2.75 = 6.25, still
                    // within a side of 7.
                    const double d = std::hypot(i + 0.5 - (centre + px / 4.0), j + 0.5 - (centre + py / 4.0));
                    stamps.push_back(uint8_t(std::clamp(size / 2 + 0.5 - d, 0.0, 1.0) * 255));
                }
    return stamps;
}

void sceneStrokes(CLinearBitmap& b) {
    background(b);
    Bytes pen;
    // The 7 and 2.75 in the record repeat the side and centre passed to penStamps and must change
    // together with them, since the block is bare coverage bytes.
    pen.f64(4.5).i32(2).i32(1).f64(1.0).i32(7).f64(2.75).block(penStamps(4.5, 7, 2.75));
    CopyingReader reader(pen.v);
    CBrush brush;
    EXPECT_EQ(errorText(brush.read(reader)), "");
    CColor ink, blue;
    rampTo(ink, 180, 20, 60);
    rampTo(blue, 30, 90, 255, 0.7);
    std::vector<CStrokePoint> wave;
    for (int i = 0; i <= 64; i++)
        wave.push_back({i * 2.0, 40 + 25 * std::sin(i / 6.0)});
    b.strokePolyline(wave.data(), int32_t(wave.size()), 0, 0, brush, CPixelRect{0, 0, kSide, kSide}, ink, 255,
                     1.0);
    std::vector<CStrokePoint> star;
    for (int i = 0; i <= 5; i++) {
        // Each step turns by 144 degrees, so the line joins every second corner of a pentagon.
        // After five steps it has turned 720 degrees and is back at its start, which closes the
        // star.
        const double a = i * 4 * M_PI / 5 - M_PI / 2;
        star.push_back({64 + 36 * std::cos(a), 88 + 36 * std::sin(a)});
    }
    // Drawn in window coordinates with an origin, through a clip that cuts it.
    b.strokePolyline(star.data(), int32_t(star.size()), -10, 0, brush, CPixelRect{10, 56, 100, 60}, blue, 200,
                     0.8);
}

// The name serves twice, as the PNG's file name and, with hyphens replaced, as the test's name, so
// it has to be unique.
struct Scene {
    const char* name;
    std::function<void(CLinearBitmap&)> draw;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Scene.
// Without it, a failure would print the parameter as raw bytes.
void PrintTo(const Scene& scene, std::ostream* out) {
    *out << scene.name;
}

class GoldenScenes : public ::testing::TestWithParam<Scene> {};

} // namespace

TEST_P(GoldenScenes, MatchTheirImage) {
    const Scene& scene = GetParam();
    CLinearBitmapDC tile;
    ASSERT_EQ(errorText(tile.resize(kSide, kSide)), "");
    // Gives every scene the same starting pixels, so that the hash depends only on what the scene
    // draws.
    std::memset(tile.pixels(), 0, size_t(kSide) * kSide * 4);
    scene.draw(tile);
    const std::vector<uint8_t> rgb = mqdpng::rgbOf(tile.pixels(), kSide, kSide, tile.stride());

    // The result is ignored because the folder already exists on later runs. If it really can't be
    // made, writePng fails just below.
    mkdir("gfx-golden", 0755);
    const std::string written = std::string("gfx-golden/") + scene.name + ".png";
    ASSERT_TRUE(mqdpng::writePng(written, rgb, kSide, kSide));
    const std::string golden = goldenFolder() + "/" + scene.name + ".png";
    const char* update = std::getenv("MQD_UPDATE_GOLDEN");
    // Only the exact value 1 updates. In that mode the test ends here without comparing anything.
    if (update != nullptr && std::string(update) == "1") {
        ASSERT_TRUE(mqdpng::writePng(golden, rgb, kSide, kSide));
        return;
    }
    std::vector<uint8_t> expected;
    int width = 0, height = 0;
    ASSERT_TRUE(mqdpng::readPng(golden, expected, width, height))
        << golden << " is missing or unreadable (MQD_UPDATE_GOLDEN=1 writes it)";
    EXPECT_EQ(width, kSide);
    EXPECT_EQ(height, kSide);
    // Hashes the decoded pixels and not the files, so a different PNG compression of the same
    // image still matches.
    EXPECT_EQ(mqdpng::hashOf(rgb), mqdpng::hashOf(expected))
        << "the scene differs from " << golden << "; see " << written;
}

INSTANTIATE_TEST_SUITE_P(Raster, GoldenScenes,
                         ::testing::Values(Scene{"fills", sceneFills}, Scene{"blends", sceneBlends},
                                           Scene{"image-layers", sceneImageLayers},
                                           Scene{"strokes", sceneStrokes}),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "image-layers" becomes "image_layers" here, while its
                             // file keeps the hyphen.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

} // namespace test_golden_scenes
