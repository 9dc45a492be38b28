// The embedded drawing resources compiled from Gfx/: every name the resource objects use resolves
// and loads, the shared tree's "bs", "pal", "font" and "is" objects load them, each set reads back at
// every UI scale and re-assembles to the same bytes, the facts the drawing code relies on hold (brush
// sides and centres, font metrics and glyphs, palette names and gradients), and a line of text in
// every font and a stroke with every brush are drawn into PNG pictures (gfx-content/ in the working
// folder; a few are compared with the pictures in tests/gfx/golden, MQD_UPDATE_GOLDEN=1 rewrites
// them).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#include "Core/CApplication.h"
#include "Core/CObject.h"
#include "Core/CResourceTable.h"
#include "GfxTestSupport.h"
#include "Other/CBrushSet.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "Other/CPalette.h"
#include "tools/common/PngFile.h"
#include "UI/Resources/CBrushSetObject.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Resources/CLinearBitmapDC.h"
#include "UI/Resources/CPaletteObject.h"
#include "UI/Resources/CStrokeBuffer.h"
#include "UI/Resources/GfxLayer.h"
#include "core/AppTestSupport.h"

using namespace gfxtest;

namespace {

const std::string kPrefix = "../../../Gfx/";
const double kScales[] = {0.8, 1.0, 1.25};
const char* const kFonts[] = {"base",       "base_b", "micro",   "micro_b", "micro-sm",
                              "micro-sm_b", "small",  "small_b", "title",   "title_b"};
const char* const kPalettes[] = {"Blue", "Default", "Green", "Military", "Red"};

// The names under which the resource objects load the drawing resources.
std::vector<std::string> allNames() {
    std::vector<std::string> names = {"Brushes/brushes.bs"};
    for (const char* f : kFonts)
        names.push_back(std::string("Fonts/") + f + ".fnt");
    for (const char* s :
         {"autoscroll", "button",      "buttonab",    "buttonreal",   "checkbox",  "close",        "csurface",
          "editbox",    "frame",       "globallight", "groupcaption", "history",   "instancename", "knob",
          "levelmeter", "listoutline", "multichange", "palicon",      "popup",     "popup2",       "ruler",
          "scroller",   "shadow",      "shadowhard",  "shadowknob",   "statusbar", "texture",      "marqody"})
        names.push_back(std::string("Imagesets/") + s + ".is");
    for (const char* p : kPalettes)
        names.push_back(std::string("Palettes/") + p + ".pal");
    for (std::string& n : names)
        n = kPrefix + n;
    return names;
}

// Image sets that are built already; the others come with the controls that draw them.
const std::set<std::string> kBuiltImageSets = {"button", "checkbox", "frame", "knob", "shadow", "texture"};

void registerEmbedded() {
    static bool done = false;
    if (done) return;
    done = true;
    ASSERT_EQ(errorText(CResourceTable::registerTable(embeddedResources)), "");
}

ByteVector payloadOf(const std::string& name) {
    SResourceEntry entry;
    if (!CResourceTable::find(CString(name.c_str()), entry)) return {};
    return ByteVector(entry.payload, entry.payload + entry.size);
}

std::unique_ptr<CDataSet> setFor(const std::string& name) {
    if (name.ends_with(".pal")) return std::make_unique<CPalette>();
    if (name.ends_with(".bs")) return std::make_unique<CBrushSet>();
    if (name.ends_with(".fnt")) return std::make_unique<CFont>();
    return std::make_unique<CImageSet>();
}

// A set read at the scale (copying, so that it outlives nothing).
template <class T> std::unique_ptr<T> readAt(const ByteVector& bytes, double scale) {
    ScaleGuard guard(scale);
    auto set = std::make_unique<T>();
    EXPECT_EQ(readCopying(*set, bytes), "");
    return set;
}

// Reading keeps one variant per scale; reading at every scale and putting the variants back
// together must give the stored bytes again.
ByteVector reassembledImageSet(const ByteVector& bytes, bool isFont) {
    std::vector<std::unique_ptr<CImageSet>> at;
    for (double s : kScales)
        at.push_back(isFont ? std::unique_ptr<CImageSet>(readAt<CFont>(bytes, s))
                            : readAt<CImageSet>(bytes, s));
    CImageSet& target = *at[1];
    for (int32_t i = 0; i < target.images.count(); i++) {
        if (target.images[i] == nullptr) continue;
        for (int32_t l = 0; l < target.images[i]->layers.count(); l++)
            for (size_t k = 0; k < 3; k++) {
                const CImageLayer& from = *at[k]->images[i]->layers[l];
                auto v = std::make_unique<CImageLayerVariant>();
                v->box = from.box;
                v->block.assign(from.block(), from.blockSize());
                target.images[i]->layers[l]->variants.findOrInsert(kScales[k])->value = std::move(v);
            }
    }
    return bytesOf(target);
}

ByteVector reassembledBrushes(const ByteVector& bytes) {
    std::vector<std::unique_ptr<CBrushSet>> at;
    for (double s : kScales)
        at.push_back(readAt<CBrushSet>(bytes, s));
    CBrushSet& target = *at[1];
    for (int32_t b = 0; b < target.brushes.count(); b++)
        for (size_t k = 0; k < 3; k++) {
            const CBrush& from = *at[k]->brushes[b];
            auto v = std::make_unique<CBrushVariant>();
            v->stampSize = from.stampSize;
            v->stampCentre = from.stampCentre;
            v->stamps.assign(from.stamps(), from.stampBytes());
            target.brushes[b]->variants.findOrInsert(kScales[k])->value = std::move(v);
        }
    return bytesOf(target);
}

class GfxContent : public ::testing::Test {
protected:
    void SetUp() override { registerEmbedded(); }
};

} // namespace

// Every name resolves to a set that loads, except image sets not built yet (listed above).
TEST_F(GfxContent, EveryResourceNameLoads) {
    int loaded = 0;
    for (const std::string& name : allNames()) {
        SCOPED_TRACE(name);
        const std::string base = name.substr(name.rfind('/') + 1, name.rfind('.') - name.rfind('/') - 1);
        const bool expected = !name.ends_with(".is") || kBuiltImageSets.count(base) != 0;
        if (payloadOf(name).empty()) {
            EXPECT_FALSE(expected) << "not embedded";
            continue;
        }
        std::unique_ptr<CDataSet> set = setFor(name);
        EXPECT_EQ(errorText(set->loadResource(CString(name.c_str()))), "");
        loaded++;
    }
    EXPECT_EQ(loaded, 16 + int(kBuiltImageSets.size()));
}

TEST_F(GfxContent, SetsReadBackAtEveryScaleAndReassembleByteForByte) {
    for (const std::string& name : allNames()) {
        const ByteVector bytes = payloadOf(name);
        if (bytes.empty()) continue;
        SCOPED_TRACE(name);
        if (name.ends_with(".pal")) {
            CPalette palette;
            ASSERT_EQ(readFrom(palette, bytes), "");
            EXPECT_TRUE(bytesOf(palette) == bytes);
        } else if (name.ends_with(".bs")) {
            EXPECT_TRUE(reassembledBrushes(bytes) == bytes);
        } else {
            EXPECT_TRUE(reassembledImageSet(bytes, name.ends_with(".fnt")) == bytes);
        }
    }
}

TEST_F(GfxContent, BrushesHaveTheirSizesSidesAndCentres) {
    const ByteVector bytes = payloadOf(kPrefix + "Brushes/brushes.bs");
    struct Case {
        double scale;
        int32_t side;
        double centre;
    };
    for (const Case& c : {Case{1.0, 7, 2.75}, Case{1.25, 8, 3.3125}, Case{0.9, 6, 2.3}}) {
        SCOPED_TRACE(c.scale);
        auto set = readAt<CBrushSet>(bytes, c.scale);
        ASSERT_EQ(set->brushes.count(), 4);
        const double sizes[] = {0, 1.48, 2.5, 4.5};
        for (int b = 0; b < 4; b++) {
            const CBrush& brush = *set->brushes[b];
            EXPECT_EQ(brush.size, sizes[b]);
            EXPECT_EQ(brush.subpixelBits, 4);
            EXPECT_GE(brush.stampSize, 2);
            EXPECT_LE(brush.stampSize, 8);
            EXPECT_DOUBLE_EQ(brush.stampCentre, sizes[b] * (c.scale == 0.9 ? 0.8 : c.scale) / 2 + 0.5);
            // A disc's coverage: the size-0 pen covers nothing, the others cover about its area.
            double total = 0;
            for (int32_t i = 0; i < brush.stampSize * brush.stampSize; i++)
                total += brush.stamps()[i] / 255.0;
            const double d = sizes[b] * (c.scale == 0.9 ? 0.8 : c.scale);
            EXPECT_NEAR(total, M_PI * d * d / 4, 0.05 * d + 0.01);
        }
        EXPECT_EQ(set->brushes[3]->stampSize, c.side);
        EXPECT_DOUBLE_EQ(set->brushes[3]->stampCentre, c.centre);
        EXPECT_EQ(set->findBrush(3.0), set->brushes[2]);
    }
}

TEST_F(GfxContent, FontsHaveTheirMetricsAndGlyphs) {
    struct Metrics {
        int32_t ascent, descent, capOffset;
    };
    const Metrics table[] = {{14, 3, 3}, {14, 3, 3}, {14, 3, 2}, {14, 3, 2}, {11, 3, 2},
                             {11, 3, 2}, {10, 3, 3}, {10, 3, 3}, {16, 5, 4}, {17, 5, 5}};
    for (int f = 0; f < 10; f++) {
        SCOPED_TRACE(kFonts[f]);
        auto font = readAt<CFont>(payloadOf(kPrefix + "Fonts/" + kFonts[f] + ".fnt"), 1.0);
        EXPECT_EQ(font->ascent, table[f].ascent);
        EXPECT_EQ(font->descent, table[f].descent);
        EXPECT_EQ(font->capOffset, table[f].capOffset);
        int glyphs = 0;
        int32_t above = 0, below = 0;
        for (int32_t c = 0; c < font->images.count(); c++) {
            const CImage* glyph = font->imageAt(c);
            if (glyph == nullptr) continue;
            glyphs++;
            ASSERT_EQ(glyph->layers.count(), 1);
            const CImageLayer& layer = *glyph->layers[0];
            EXPECT_EQ(layer.bytesPerPixel, 1);
            EXPECT_GT(layer.box.advance, 0.0) << c;
            EXPECT_EQ(layer.box.imageHeight, table[f].ascent + table[f].descent);
            if (layer.box.height > 0) {
                above = std::max(above, -layer.box.top);
                below = std::max(below, layer.box.top + layer.box.height);
            }
        }
        // The glyphs fit the line the metrics describe (accented capitals may touch its top).
        EXPECT_LE(above, table[f].ascent + 1);
        EXPECT_LE(below, table[f].descent + 1);
        EXPECT_GE(above, table[f].ascent - 4);
        EXPECT_EQ(glyphs, 189);
        EXPECT_EQ(font->images.count(), 8711);
        for (int c : {32, 65, 126, 196, 255, 8364, 8710})
            EXPECT_NE(font->imageAt(c), nullptr) << c;
        // Capitals stand on the baseline below the ascent; a space has an advance and no pixels.
        const CImageLayerBox& h = font->imageAt('H')->layers[0]->box;
        EXPECT_EQ(h.top + h.height, 0);
        EXPECT_GT(-h.top, 5);
        EXPECT_LT(-h.top, table[f].ascent);
        EXPECT_EQ(font->imageAt(' ')->layers[0]->box.width, 0);
    }
}

TEST_F(GfxContent, PalettesShareTheirNamesAndDifferInHue) {
    std::vector<std::string> firstNames;
    std::vector<int> greens;
    for (const char* p : kPalettes) {
        SCOPED_TRACE(p);
        CPalette palette;
        ByteVector bytes = payloadOf(kPrefix + "Palettes/" + p + ".pal");
        ASSERT_EQ(readFrom(palette, bytes), "");
        std::vector<std::string> names;
        for (auto it = palette.colors().first(); it; ++it)
            names.push_back(u8(it.key()));
        EXPECT_EQ(names.size(), 12u + 8 * 32 + 2 * 64);
        if (firstNames.empty())
            firstNames = names;
        else
            EXPECT_TRUE(names == firstNames);
        for (const char* n : {"Default", "Default_Hover", "Disabled", "DisabledText", "Panel", "Panel_Hover",
                              "PanelText_Hover", "Alarm|31", "LevelMeterZoneGradient|63"})
            EXPECT_NE(palette.colors().find(CString(n)), nullptr) << n;
        ASSERT_EQ(palette.gradients().count(), 10);
        for (auto it = palette.gradients().first(); it; ++it)
            EXPECT_EQ(it.value(), u8(it.key()).starts_with("LevelMeter") ? 64 : 32) << u8(it.key());
        EXPECT_EQ(palette.findColor(CString("LevelMeterZoneGradient"), 0.5),
                  palette.colors().find(CString("LevelMeterZoneGradient|32"))->value.get());
        greens.push_back(palette.findColor(CString("Default"), 0)->green(200));
    }
    // Default hue is a grey blue; "Green" is greener than "Red".
    EXPECT_GT(greens[2], greens[4]);
}

// The shared tree's drawing-resource objects load the embedded sets at start-up.
TEST(GfxContentStartup, SharedTreeObjectsLoadTheEmbeddedSets) {
    apptest::TempDir tmp;
    apptest::XdgScope xdg(tmp.str() + "/user", tmp.str() + "/common");
    prepareGfxLayer();
    appShutdown();
    ASSERT_EQ(errorText(appStartup()), "");
    ASSERT_EQ(u8(CApplication::sharedLoadError()), "");
    CObject* root = CObject::sharedRoot();
    ASSERT_NE(root, nullptr);
    auto* brushes = dynamic_cast<CBrushSetObject*>(root->findObject(CString("bs.brushes")));
    ASSERT_NE(brushes, nullptr);
    ASSERT_NE(brushes->dataSet(), nullptr);
    EXPECT_EQ(brushes->dataSet()->brushes.count(), 4);
    for (const char* p : kPalettes) {
        auto* palette =
            dynamic_cast<CPaletteObject*>(root->findObject(CString((std::string("pal.") + p).c_str())));
        ASSERT_NE(palette, nullptr) << p;
        ASSERT_NE(palette->dataSet(), nullptr) << p;
        EXPECT_NE(palette->dataSet()->colors().find(CString("Panel")), nullptr);
    }
    for (const char* f : {"base", "micro", "micro-sm", "small", "title"}) {
        auto* font =
            dynamic_cast<CFontObject*>(root->findObject(CString((std::string("font.") + f).c_str())));
        ASSERT_NE(font, nullptr) << f;
        ASSERT_NE(font->font(CFontObject::kRegular), nullptr) << f;
        ASSERT_NE(font->font(CFontObject::kBold), nullptr) << f;
        EXPECT_NE(font->font(CFontObject::kRegular)->imageAt('A'), nullptr);
        EXPECT_EQ(font->font(CFontObject::kItalic), nullptr);
    }
    for (const std::string& s : kBuiltImageSets) {
        auto* set = dynamic_cast<CImageSetObject*>(root->findObject(CString(("is." + s).c_str())));
        ASSERT_NE(set, nullptr) << s;
        ASSERT_NE(set->dataSet(), nullptr) << s;
        EXPECT_FALSE(set->dataSet()->images.isEmpty()) << s;
    }
    EXPECT_NE(CImageSetObject::findImageRange(CString("is.button"), CString("Active"), false), nullptr);
    appShutdown();
}

// ---------------------------------------------------------------------------------------------
// Pictures

namespace {

std::string goldenFolder() {
    std::string file = __FILE__;
    return file.substr(0, file.find_last_of('/')) + "/golden";
}

// Writes the picture to gfx-content/ and, when a golden picture of the name exists (or is being
// made), compares it with that.
void checkPicture(const std::string& name, const CLinearBitmap& b, bool golden) {
    const std::vector<uint8_t> rgb = mqdpng::rgbOf(b.pixels(), b.width(), b.height(), b.stride());
    mkdir("gfx-content", 0755);
    const std::string written = "gfx-content/" + name + ".png";
    ASSERT_TRUE(mqdpng::writePng(written, rgb, b.width(), b.height()));
    if (!golden) return;
    const std::string path = goldenFolder() + "/content-" + name + ".png";
    const char* update = std::getenv("MQD_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        ASSERT_TRUE(mqdpng::writePng(path, rgb, b.width(), b.height()));
        return;
    }
    std::vector<uint8_t> expected;
    int width = 0, height = 0;
    ASSERT_TRUE(mqdpng::readPng(path, expected, width, height))
        << path << " is missing (MQD_UPDATE_GOLDEN=1)";
    EXPECT_EQ(width, b.width());
    EXPECT_EQ(height, b.height());
    EXPECT_EQ(mqdpng::hashOf(rgb), mqdpng::hashOf(expected))
        << "differs from " << path << "; see " << written;
}

std::unique_ptr<CPalette> defaultPalette() {
    auto palette = std::make_unique<CPalette>();
    EXPECT_EQ(errorText(palette->loadResource(CString((kPrefix + "Palettes/Default.pal").c_str()))), "");
    return palette;
}

// Draws the text with the font from the pen position; returns the pen's end.
int32_t drawText(CLinearBitmap& b, const CFont& font, const std::u32string& text, int32_t x, int32_t baseline,
                 const CColor& ink) {
    double pen = x;
    for (char32_t c : text) {
        const CImage* glyph = font.imageAt(int32_t(c));
        if (glyph == nullptr) glyph = font.imageAt('?');
        const CImageLayer& layer = *glyph->layers[0];
        b.drawImageLayer(layer, int32_t(std::lround(pen)), baseline, CPixelRect{0, 0, b.width(), b.height()},
                         ink, 1.0, false);
        pen += layer.box.advance;
    }
    return int32_t(std::lround(pen));
}

} // namespace

TEST_F(GfxContent, TextInEveryFontAtEveryScaleDrawsIntoPictures) {
    const std::unique_ptr<CPalette> palette = defaultPalette();
    const CColor* panel = palette->findColor(CString("Panel"), 0);
    const CColor* ink = palette->findColor(CString("PanelText"), 0);
    const std::u32string text = U"Gain -3.5 dB \u00c4\u00d6\u00dc \u00e9\u00e8 \u20ac \u2206 {Quick} fox!";
    for (const char* f : kFonts) {
        SCOPED_TRACE(f);
        const ByteVector bytes = payloadOf(kPrefix + "Fonts/" + f + ".fnt");
        CLinearBitmapDC picture;
        ASSERT_EQ(errorText(picture.resize(300, 90)), "");
        picture.fillRect(CPixelRect{0, 0, 300, 90}, *panel, 128, 1.0);
        int32_t top = 4;
        for (double s : kScales) {
            ScaleGuard guard(s);
            CFont font;
            ASSERT_EQ(readFrom(font, bytes), "");
            const int32_t baseline = top + int32_t(std::lround(font.ascent * s));
            const int32_t end = drawText(picture, font, text, 4, baseline, *ink);
            EXPECT_GT(end, 4 + int32_t(text.size()) * 3);
            top = baseline + int32_t(std::lround(font.descent * s)) + 4;
        }
        // Text was drawn: some pixels are lighter than the background.
        int32_t lit = 0;
        for (int32_t y = 0; y < picture.height(); y++)
            for (int32_t x = 0; x < picture.width(); x++)
                lit += picture.row(y)[x * 4 + 1] > ink->green(255) * 3 / 4;
        EXPECT_GT(lit, 200);
        const std::string name(f);
        checkPicture("font-" + name, picture, name == "base" || name == "title_b" || name == "micro-sm");
    }
}

TEST_F(GfxContent, StrokesWithEveryBrushDrawIntoAPicture) {
    const std::unique_ptr<CPalette> palette = defaultPalette();
    const CColor* panel = palette->findColor(CString("Panel"), 0);
    const CColor* ink = palette->findColor(CString("LevelMeterZoneGradient"), 0.2);
    const ByteVector bytes = payloadOf(kPrefix + "Brushes/brushes.bs");
    CLinearBitmapDC picture;
    ASSERT_EQ(errorText(picture.resize(240, 160)), "");
    picture.fillRect(CPixelRect{0, 0, 240, 160}, *panel, 128, 1.0);
    int32_t column = 0;
    for (double s : kScales) {
        auto set = readAt<CBrushSet>(bytes, s);
        for (int32_t b = 0; b < set->brushes.count(); b++) {
            std::vector<CStrokePoint> wave;
            for (int i = 0; i <= 30; i++)
                wave.push_back({10 + column * 80 + i * 2.0, 20 + b * 36 + 10 * std::sin(i / 4.0)});
            picture.strokePolyline(wave.data(), int32_t(wave.size()), 0, 0, *set->brushes[b],
                                   CPixelRect{0, 0, 240, 160}, *ink, 255, 1.0);
        }
        column++;
    }
    checkPicture("brushes", picture, true);
}
