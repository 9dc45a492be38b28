// Damaged data sets: every truncation and a thousand random byte flips of a palette, a brush set,
// an image set and a font either load or fail with an error, and whatever loaded draws without
// touching memory it must not (the sanitizers watch).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include "GfxTestSupport.h"
#include "TempDirTest.h"
#include "Gfx/CBrushSet.h"
#include "Gfx/CFont.h"
#include "Gfx/CImageSet.h"
#include "Gfx/CPalette.h"
#include "Gfx/CLinearBitmap.h"
#include "Gfx/CStrokeBuffer.h"

using namespace gfxtest;

namespace {

ByteVector paletteBytes() {
    CPalette palette;
    for (int k = 0; k < 3; k++) {
        auto& c = palette.colors().findOrInsert(CString(("G|" + std::to_string(k)).c_str()))->value;
        c = std::make_unique<CColor>(0.5);
        setTestRamps(*c, uint8_t(k));
    }
    auto& d = palette.colors().findOrInsert(CString("Default"))->value;
    d = std::make_unique<CColor>(1.0);
    setTestRamps(*d, 1);
    palette.gradients().set(CString("G"), 3);
    return bytesOf(palette);
}

ByteVector brushBytes() {
    CBrushSet set;
    for (double size : {1.5, 3.0}) {
        auto* brush = set.brushes.appendNew();
        brush->size = size;
        brush->subpixelBits = 1;
        for (double key : {0.8, 1.0}) {
            auto& v = brush->variants.findOrInsert(key)->value;
            v = std::make_unique<CBrushVariant>();
            v->stampSize = 3;
            v->stampCentre = 1.5;
            ByteVector stamps(4 * 9);
            for (size_t i = 0; i < stamps.size(); i++)
                stamps[i] = uint8_t(40 * i);
            v->stamps.assign(stamps.data(), int32_t(stamps.size()));
        }
    }
    return bytesOf(set);
}

// Image layers of every format with translucent, opaque and transparent runs.
void fillImageSet(CImageSet& set) {
    set.insertRange(CString("")) = CImageRange{1, 3};
    for (int index = 1; index <= 3; index++) {
        auto* image = new CImage();
        set.images.resizeWithNulls(index + 1);
        set.images[index] = image;
        const int formats[3] = {1, 2, 4};
        for (int l = 0; l < 2; l++) {
            ByteVector pixels;
            for (int i = 0; i < 9 * 5; i++)
                pixels.insert(pixels.end(),
                              {uint8_t(i * 7), uint8_t(i), uint8_t(i * 3), uint8_t((i * 37 + index) % 256)});
            auto* layer = image->layers.appendNew();
            for (double scale : {1.0, 1.25})
                layer->encode(scale, l, pixels.data(), 9, 5, 32, -1, 2, 1, 1, 4.0, formats[(index + l) % 3],
                              true);
        }
    }
}

ByteVector imageSetBytes() {
    CImageSet set;
    fillImageSet(set);
    return bytesOf(set);
}

ByteVector fontBytes() {
    CFont font;
    fillImageSet(font);
    font.ascent = 10, font.descent = 3, font.capOffset = 2;
    return bytesOf(font);
}

// Reads the bytes into a fresh set of the kind and uses what loaded.
using Exercise = std::function<bool(const ByteVector&)>;

void drawEverything(const CImageSet& set) {
    CLinearBitmap bitmap;
    bitmap.resize(16, 16);
    std::memset(bitmap.pixels(), 0x55, 16 * 16 * 4);
    CColor color;
    setTestRamps(color, 3);
    for (const CImage* image : set.images) {
        if (image == nullptr) continue;
        for (const CImageLayer* layer : image->layers)
            if (layer != nullptr) {
                bitmap.drawImageLayer(*layer, 3, 2, CPixelRect{0, 0, 16, 16}, color, 0.7, false);
                bitmap.drawImageLayer(*layer, -2, 9, CPixelRect{1, 1, 9, 9}, color, 1.0, true);
            }
    }
}

bool exercisePalette(const ByteVector& bytes) {
    CPalette palette;
    CError* e = [&] {
        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        return palette.read(reader);
    }();
    delete e;
    CLinearBitmap bitmap;
    bitmap.resize(4, 4);
    const CColor* color = palette.findColor(CString("G"), 0.5);
    bitmap.fillRect(CPixelRect{0, 0, 4, 4}, *color, 77, 0.9);
    return e == nullptr;
}

bool exerciseBrushes(const ByteVector& bytes) {
    CBrushSet set;
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    CError* e = set.read(reader);
    delete e;
    CLinearBitmap bitmap;
    bitmap.resize(12, 12);
    std::memset(bitmap.pixels(), 0, 12 * 12 * 4);
    CColor color;
    setFlatRamps(color, 200, 100, 50);
    const CStrokePoint points[] = {{-3, 2}, {5.5, 6.25}, {14, 11}, {2, 9}};
    for (const CBrush* brush : set.brushes)
        bitmap.strokePolyline(points, 4, 0, 0, *brush, CPixelRect{0, 0, 12, 12}, color, 255, 1.0);
    return e == nullptr;
}

template <class TSet> bool exerciseImages(const ByteVector& bytes) {
    TSet set;
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    CError* e = set.read(reader);
    delete e;
    drawEverything(set);
    return e == nullptr;
}

void damage(const char* what, const ByteVector& good, const Exercise& exercise) {
    SCOPED_TRACE(what);
    ScaleGuard scale(1.0);
    ASSERT_TRUE(exercise(good));
    int loaded = 0;
    for (size_t n = 0; n < good.size(); n++) {
        // Every cut loads only when what is left is a complete set (never with the version cut).
        const ByteVector cut(good.begin(), good.begin() + std::ptrdiff_t(n));
        loaded += exercise(cut) ? 1 : 0;
    }
    EXPECT_EQ(loaded, 0);
    std::mt19937 random(20261214);
    for (int round = 0; round < 1000; round++) {
        ByteVector flipped = good;
        const int flips = 1 + int(random() % 4);
        for (int f = 0; f < flips; f++)
            flipped[random() % flipped.size()] ^= uint8_t(1 + random() % 255);
        exercise(flipped);
    }
}

} // namespace

TEST(DamagedDataSets, Palette) {
    damage("palette", paletteBytes(), exercisePalette);
}

TEST(DamagedDataSets, BrushSet) {
    damage("brush set", brushBytes(), exerciseBrushes);
}

TEST(DamagedDataSets, ImageSet) {
    damage("image set", imageSetBytes(), exerciseImages<CImageSet>);
}

TEST(DamagedDataSets, Font) {
    damage("font", fontBytes(), exerciseImages<CFont>);
}

namespace {

class CutFiles : public TempDirTest {
protected:
    CutFiles() : TempDirTest("mqd-cut-sets") {}
    // Every cut of the bytes, written to a file and loaded as a "file" attribute naming a file
    // loads it (copying, and skipping the blocks of the other scales), fails.
    template <class TSet> void expectEveryCutRefused(const ByteVector& good) {
        ScaleGuard scale(1.0);
        const std::string file = path("set");
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(good.data(), 1, good.size(), f), good.size());
        std::fclose(f);
        int loaded = 0;
        for (size_t n = good.size() + 1; n-- > 0;) {
            ASSERT_EQ(truncate(file.c_str(), off_t(n)), 0);
            auto set = std::make_unique<TSet>();
            CError* e = set->loadResource(CString(file.c_str()));
            loaded += e == nullptr ? 1 : 0;
            delete e;
        }
        EXPECT_EQ(loaded, 1); // the whole set
    }
};

} // namespace

// A file may be positioned past its end without complaint: a cut inside the block of a scale the
// reader skips was taken for a whole set.
TEST_F(CutFiles, EveryCutFileIsRefused) {
    expectEveryCutRefused<CPalette>(paletteBytes());
    expectEveryCutRefused<CBrushSet>(brushBytes());
    expectEveryCutRefused<CImageSet>(imageSetBytes());
    expectEveryCutRefused<CFont>(fontBytes());
}
