// The embedded drawing resources compiled from Gfx/: every name the resource objects use resolves
// and loads, the shared tree's "bs", "pal", "font" and "is" objects load them, each set reads back at
// every UI scale and re-assembles to the same bytes, the facts the drawing code relies on hold (brush
// sides and centres, font metrics and glyphs, palette names and gradients), and a line of text in
// every font and a stroke with every brush are drawn into PNG pictures (gfx-content/ in the working
// folder; a few are compared with the pictures in tests/gfx/golden, MQD_UPDATE_GOLDEN=1 rewrites
// them).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

#include "Core/CApplication.h"
#include "Core/CObject.h"
#include "Core/CResourceTable.h"
#include "GfxTestSupport.h"
#include "Gfx/CBrushSet.h"
#include "Gfx/CFont.h"
#include "Gfx/CImageSet.h"
#include "Gfx/CPalette.h"
#include "tools/common/PngFile.h"
#include "Gfx/CBrushSetObject.h"
#include "Gfx/CFontObject.h"
#include "Gfx/CImageSetObject.h"
#include "Gfx/CLinearBitmapDC.h"
#include "Gfx/CPaletteObject.h"
#include "Gfx/CStrokeBuffer.h"
#include "Gfx/GfxLayer.h"
#include "core/AppTestSupport.h"

using namespace gfxtest;

namespace {

const std::string kPrefix = "../../../Gfx/";
const double kScales[] = {0.8, 1.0, 1.25};
const char* const kFonts[] = {"base",       "base_b", "micro",   "micro_b", "micro-sm",
                              "micro-sm_b", "small",  "small_b", "title",   "title_b"};
// In the order of the shared tree ("shared::pal"), which the palette selector shows.
const char* const kPalettes[] = {"Military", "Default", "Red", "Blue", "Green"};
const char* const kImageSets[] = {"autoscroll",   "button",      "buttonab",     "buttonreal",  "checkbox",
                                  "close",        "csurface",    "editbox",      "frame",       "globallight",
                                  "groupcaption", "history",     "instancename", "knob",        "levelmeter",
                                  "listoutline",  "multichange", "palicon",      "popup",       "popup2",
                                  "ruler",        "scroller",    "shadow",       "shadowhard",  "shadowknob",
                                  "statusbar",    "texture",     "marqody",      "productname", "window"};

// Image sets whose ranges are nine-patches (eight border images from the range's first), with
// those ranges.
struct NinePatchSet {
    const char* name;
    std::vector<const char*> ranges;
    bool onlyPanels = true; // the set holds nothing else
};
const NinePatchSet kNinePatchSets[] = {
    {"buttonreal", {"", "Pushed", "Active", "LabelBG"}},
    {"knob", {"LabelBG"}, false},
    {"editbox", {"", "Active"}},
    {"frame", {""}, false},
    {"groupcaption", {""}},
    {"instancename", {""}},
    {"levelmeter", {""}},
    {"listoutline", {""}},
    {"multichange", {""}},
    {"popup", {""}},
    {"popup2", {""}},
    {"shadow", {""}},
    {"shadowhard", {""}},
    {"statusbar", {""}},
    {"window", {""}},
};

// The names under which the resource objects load the drawing resources.
std::vector<std::string> allNames() {
    std::vector<std::string> names = {"Brushes/brushes.bs"};
    for (const char* f : kFonts)
        names.push_back(std::string("Fonts/") + f + ".fnt");
    for (const char* s : kImageSets)
        names.push_back(std::string("Imagesets/") + s + ".is");
    for (const char* p : kPalettes)
        names.push_back(std::string("Palettes/") + p + ".pal");
    for (std::string& n : names)
        n = kPrefix + n;
    return names;
}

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

// Every one of the 46 names resolves to an embedded set that loads.
TEST_F(GfxContent, EveryResourceNameLoads) {
    const std::vector<std::string> names = allNames();
    ASSERT_EQ(names.size(), 46u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(payloadOf(name).empty()) << "not embedded";
        std::unique_ptr<CDataSet> set = setFor(name);
        EXPECT_EQ(errorText(set->loadResource(CString(name.c_str()))), "");
        if (auto* images = dynamic_cast<CImageSet*>(set.get()); images != nullptr) {
            EXPECT_FALSE(images->images.isEmpty());
        }
    }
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
        // The steps of the 32- and 64-step gradients, and besides them at least the fifteen common
        // plain colours and the palette icons' sixteen colours for each of the five palettes.
        const size_t steps = size_t(std::count_if(names.begin(), names.end(), [](const std::string& n) {
            return n.find('|') != std::string::npos;
        }));
        EXPECT_EQ(steps, 8u * 32 + 2 * 64);
        EXPECT_GE(names.size() - steps, 15u + 5 * 16);
        if (firstNames.empty())
            firstNames = names;
        else
            EXPECT_TRUE(names == firstNames);
        for (const char* n : {"Default",
                              "Default_Hover",
                              "Disabled",
                              "DisabledText",
                              "Panel",
                              "Panel_Hover",
                              "PanelText_Hover",
                              "Shadow",
                              "ShadowLight",
                              "PanelGradient",
                              "Alarm|31",
                              "LevelMeterZoneGradient|63",
                              "PalIconRed",
                              "PalIconGreenInner_ActiveHover",
                              "LevelMeterPeak",
                              "LevelMeterPeak_Hover",
                              "LevelMeterPeakRed",
                              "LevelMeterPeakRed_Hover",
                              "LevelMeterThreshold",
                              "LevelMeterThreshold_Hover",
                              "CSSliderBarPit"})
            EXPECT_NE(palette.colors().find(CString(n)), nullptr) << n;
        ASSERT_EQ(palette.gradients().count(), 10);
        for (auto it = palette.gradients().first(); it; ++it)
            EXPECT_EQ(it.value(), u8(it.key()).starts_with("LevelMeter") ? 64 : 32) << u8(it.key());
        EXPECT_EQ(palette.findColor(CString("LevelMeterZoneGradient"), 0.5),
                  palette.colors().find(CString("LevelMeterZoneGradient|32"))->value.get());
        greens.push_back(palette.findColor(CString("Default"), 0)->green(200));
    }
    // Default hue is a grey blue; "Green" is greener than "Red".
    EXPECT_GT(greens[4], greens[2]);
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
    CObject* pal = root->findObject(CString("pal"));
    ASSERT_NE(pal, nullptr);
    ASSERT_EQ(pal->childCount(), int32_t(std::size(kPalettes)));
    for (int32_t i = 0; i < pal->childCount(); i++)
        EXPECT_EQ(u8(pal->child(i)->name()), kPalettes[i]) << i;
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
    for (const std::string s : kImageSets) {
        auto* set = dynamic_cast<CImageSetObject*>(root->findObject(CString(("is." + s).c_str())));
        ASSERT_NE(set, nullptr) << s;
        ASSERT_NE(set->dataSet(), nullptr) << s;
        EXPECT_FALSE(set->dataSet()->images.isEmpty()) << s;
    }
    EXPECT_NE(CImageSetObject::findImageRange(CString("is.button"), CString("Active"), false), nullptr);
    EXPECT_NE(CImageSetObject::findImageRange(CString("is.close"), CString("Pushed"), false), nullptr);
    EXPECT_NE(CImageSetObject::findImageRange(CString("is.scroller"), CString("Horizontal"), false), nullptr);
    appShutdown();
}

namespace {

std::unique_ptr<CImageSet> imageSetAt(const std::string& name, double scale) {
    return readAt<CImageSet>(payloadOf(kPrefix + "Imagesets/" + name + ".is"), scale);
}

const CImageRange* rangeOf(const CImageSet& set, const char* name) {
    auto* entry = set.ranges.find(CString(name));
    return entry == nullptr ? nullptr : &entry->value;
}

const CImageLayerBox& boxOf(const CImageSet& set, int32_t index) {
    return set.imageAt(index)->layers[0]->box;
}

// The rectangle of pixels a layer of the image paints, relative to the drawing position (an image
// drawn around its origin paints left of or above it too).
CPixelRect paintedArea(const CImageSet& set, int32_t index, int32_t layerIndex = 0) {
    const CImageLayer& layer = *set.imageAt(index)->layers[layerIndex];
    CColor ink, black;
    setFlatRamps(ink, 255, 255, 255);
    setFlatRamps(black, 0, 0, 0);
    const int32_t ox = std::max(0, -layer.box.left), oy = std::max(0, -layer.box.top);
    CLinearBitmap b;
    EXPECT_EQ(errorText(b.resize(layer.box.imageWidth + ox, layer.box.imageHeight + oy)), "");
    b.fillRect(CPixelRect{0, 0, b.width(), b.height()}, black, 0, 1.0);
    b.drawImageLayer(layer, ox, oy, CPixelRect{0, 0, b.width(), b.height()}, ink, 1.0, false);
    int32_t x0 = b.width(), y0 = b.height(), x1 = -1, y1 = -1;
    for (int32_t y = 0; y < b.height(); y++)
        for (int32_t x = 0; x < b.width(); x++)
            if (b.row(y)[x * 4 + 1] > 0) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    return x1 < 0 ? CPixelRect{0, 0, 0, 0} : CPixelRect{x0 - ox, y0 - oy, x1 - x0 + 1, y1 - y0 + 1};
}

} // namespace

// Every image of every set: layers of one image share its size, boxes lie inside it, layers are
// shades, and the images are drawn for each scale (never smaller at a larger scale, and most of
// them larger).
TEST_F(GfxContent, ImagesAreDrawnForEveryScale) {
    for (const char* name : kImageSets) {
        SCOPED_TRACE(name);
        std::unique_ptr<CImageSet> at[3];
        for (size_t k = 0; k < 3; k++)
            at[k] = imageSetAt(name, kScales[k]);
        int grown = 0, images = 0;
        for (int32_t i = 0; i < at[1]->images.count(); i++) {
            if (at[1]->imageAt(i) == nullptr) continue;
            SCOPED_TRACE(i);
            images++;
            for (size_t k = 0; k < 3; k++) {
                const CImage& image = *at[k]->imageAt(i);
                ASSERT_GE(image.layers.count(), 1);
                // The drawing position (the origin) lies inside the image: at its top-left corner,
                // or where a sprite drawn by its centre puts it, the first layer's box that far
                // up and left of it.
                const CImageLayerBox& first = image.layers[0]->box;
                const int32_t originX = -std::min(first.left, 0), originY = -std::min(first.top, 0);
                EXPECT_LE(originX, first.imageWidth);
                EXPECT_LE(originY, first.imageHeight);
                for (int32_t l = 0; l < image.layers.count(); l++) {
                    const CImageLayer& layer = *image.layers[l];
                    // Shade layers, so that every layer (outlines too) can be shaded and a fill in
                    // the colour of an image reads a shade.
                    EXPECT_EQ(layer.bytesPerPixel, 2);
                    EXPECT_EQ(layer.box.imageWidth, first.imageWidth);
                    EXPECT_EQ(layer.box.imageHeight, first.imageHeight);
                    EXPECT_GE(layer.box.left + originX, 0);
                    EXPECT_GE(layer.box.top + originY, 0);
                    EXPECT_LE(layer.box.left + originX + layer.box.width, layer.box.imageWidth);
                    EXPECT_LE(layer.box.top + originY + layer.box.height, layer.box.imageHeight);
                }
            }
            const CImageLayerBox &small = boxOf(*at[0], i), &mid = boxOf(*at[1], i),
                                 &large = boxOf(*at[2], i);
            EXPECT_LE(small.imageWidth, mid.imageWidth);
            EXPECT_LE(mid.imageWidth, large.imageWidth);
            EXPECT_LE(small.imageHeight, mid.imageHeight);
            EXPECT_LE(mid.imageHeight, large.imageHeight);
            grown += small.imageWidth * small.imageHeight < large.imageWidth * large.imageHeight;
        }
        EXPECT_GT(images, 0);
        EXPECT_GE(grown * 2, images);
    }
}

// Nine-patch ranges: eight border images whose corners and edges fit together, and whose body
// colour (the fill shade of image 5) is the colour the body pixels are drawn in, so the frame's
// centre fill meets its borders without a seam.
TEST_F(GfxContent, NinePatchSetsFitTogether) {
    CColor ramps;
    setTestRamps(ramps, 7);
    for (const NinePatchSet& np : kNinePatchSets)
        for (double scale : kScales) {
            auto set = imageSetAt(np.name, scale);
            for (const char* r : np.ranges) {
                SCOPED_TRACE(std::string(np.name) + " '" + r + "' at " + std::to_string(scale));
                const CImageRange* range = rangeOf(*set, r);
                ASSERT_NE(range, nullptr);
                ASSERT_EQ(range->last - range->first, 7);
                for (int i = 0; i < 8; i++)
                    ASSERT_NE(set->imageAt(range->first + i), nullptr) << i;
                auto box = [&](int i) -> const CImageLayerBox& { return boxOf(*set, range->first + i); };
                // 6 top-left, 3 top, 7 top-right; 1 left, 2 right; 4 bottom-left, 0 bottom, 5 bottom-right.
                EXPECT_EQ(box(6).imageHeight, box(3).imageHeight);
                EXPECT_EQ(box(7).imageHeight, box(3).imageHeight);
                EXPECT_EQ(box(4).imageHeight, box(0).imageHeight);
                EXPECT_EQ(box(5).imageHeight, box(0).imageHeight);
                EXPECT_EQ(box(6).imageWidth, box(1).imageWidth);
                EXPECT_EQ(box(4).imageWidth, box(1).imageWidth);
                EXPECT_EQ(box(7).imageWidth, box(2).imageWidth);
                EXPECT_EQ(box(5).imageWidth, box(2).imageWidth);
                EXPECT_EQ(box(3).imageWidth, box(0).imageWidth);
                EXPECT_EQ(box(1).imageHeight, box(2).imageHeight);
                // The top-left pixels of the bottom-right corner are body: opaque, in the fill shade.
                const CImageLayer& corner = *set->imageAt(range->first + 5)->layers[0];
                CLinearBitmap b;
                ASSERT_EQ(errorText(b.resize(corner.box.imageWidth, corner.box.imageHeight)), "");
                b.drawImageLayer(corner, 0, 0, CPixelRect{0, 0, b.width(), b.height()}, ramps, 1.0, false);
                for (int32_t x : {0, 1}) {
                    EXPECT_EQ(b.row(0)[x * 4 + 2], ramps.red(corner.fillShade)) << x;
                    EXPECT_EQ(b.row(0)[x * 4 + 1], ramps.green(corner.fillShade)) << x;
                }
            }
        }
}

// Outlines, marks and the light are shade layers drawn at one shade, 255 (the full colour): with
// ramps whose green falls as the shade rises, nothing they draw has any green, and their opaque
// pixels have the full red (the frame's "Active" range is an outline alone).
TEST_F(GfxContent, OutlinesMarksAndTheLightAreShadeLayersAtFullShade) {
    struct Case {
        const char* set;
        int image;
        int layer;
    };
    const Case cases[] = {{"button", 1, 1}, {"button", 21, 1}, {"checkbox", 2, 1},   {"checkbox", 2, 2},
                          {"frame", 1, 1},  {"frame", 12, 0},  {"globallight", 0, 0}};
    CColor ramps;
    setTestRamps(ramps, 0);
    for (double scale : kScales) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.set) + " " + std::to_string(c.image) + "/" + std::to_string(c.layer) +
                         " at " + std::to_string(scale));
            auto set = imageSetAt(c.set, scale);
            ASSERT_NE(set->imageAt(c.image), nullptr);
            ASSERT_GT(set->imageAt(c.image)->layers.count(), c.layer);
            const CImageLayer& layer = *set->imageAt(c.image)->layers[c.layer];
            EXPECT_EQ(layer.bytesPerPixel, 2);
            CLinearBitmap b;
            ASSERT_EQ(errorText(b.resize(layer.box.imageWidth, layer.box.imageHeight)), "");
            b.drawImageLayer(layer, 0, 0, CPixelRect{0, 0, b.width(), b.height()}, ramps, 1.0, false);
            int green = 0, full = 0;
            for (int32_t y = 0; y < b.height(); y++)
                for (int32_t x = 0; x < b.width(); x++) {
                    green += b.row(y)[x * 4 + 1] != 0;
                    full += b.row(y)[x * 4 + 2] == 255;
                }
            EXPECT_EQ(green, 0);
            EXPECT_GT(full, 0);
        }
    }
}

// The images the controls address by number and by range are there.
TEST_F(GfxContent, ControlsFindTheirImages) {
    struct Case {
        const char* set;
        const char* range;
        int count;
    };
    const Case ranges[] = {
        {"autoscroll", "Left", 1},
        {"autoscroll", "Right", 1},
        {"buttonab", "", 1},
        {"buttonab", "B", 1},
        {"close", "", 1},
        {"close", "Pushed", 1},
        {"history", "", 3},
        {"history", "Pushed", 3},
        {"globallight", "", 1},
        {"shadowknob", "", 1},
        {"marqody", "", 1},
        {"palicon", "", 1},
        {"palicon", "Active", 1},
        {"palicon", "Pushed", 1},
        {"button", "HR", 1},
        {"button", "DynListCircle", 1},
        {"button", "ArrowRight", 1},
        {"button", "DynListArrow", 1},
        {"ruler", "", 24},
        {"scroller", "", 5},
        {"scroller", "Vertical", 5},
        {"scroller", "Horizontal", 5},
        {"csurface", "", 206},
        {"knob", "", 85},
        {"knob", "LabelBG", 8},
    };
    for (const Case& c : ranges) {
        SCOPED_TRACE(std::string(c.set) + " '" + c.range + "'");
        auto set = imageSetAt(c.set, 1.0);
        const CImageRange* range = rangeOf(*set, c.range);
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->last - range->first + 1, c.count);
        EXPECT_NE(set->imageAt(range->first), nullptr);
    }
    for (double scale : kScales) {
        SCOPED_TRACE(scale);
        // Ruler: image 8 x kind + 2 x side + outward; one pixel thick, longer for higher kinds (the
        // end and zero ticks longest, a major tick longer than a minor one).
        auto ruler = imageSetAt("ruler", scale);
        for (int k = 0; k < 3; k++)
            for (int side = 0; side < 4; side++)
                for (int out = 0; out < 2; out++) {
                    const int index = 8 * k + 2 * side + out;
                    SCOPED_TRACE(index);
                    const CPixelRect tick = paintedArea(*ruler, index);
                    const bool across = side < 2; // top and bottom rulers have upright ticks
                    EXPECT_EQ(across ? tick.width : tick.height, 1);
                    if (k > 0) {
                        const CPixelRect shorter = paintedArea(*ruler, index - 8);
                        EXPECT_GT(across ? tick.height : tick.width, across ? shorter.height : shorter.width);
                    }
                    // Inward and outward ticks of a side start at the drawing point and run to
                    // opposite sides of it, in boxes of one size.
                    const CPixelRect other = paintedArea(*ruler, 8 * k + 2 * side + (1 - out));
                    EXPECT_EQ(boxOf(*ruler, index).imageWidth, boxOf(*ruler, index ^ 1).imageWidth);
                    EXPECT_EQ(boxOf(*ruler, index).imageHeight, boxOf(*ruler, index ^ 1).imageHeight);
                    EXPECT_NE(across ? tick.y : tick.x, across ? other.y : other.x);
                }
        // Scroller thumbs: body (slot 0) and edge (slot 1) on every part, one thickness per bar.
        auto scroller = imageSetAt("scroller", scale);
        for (const char* r : {"Vertical", "Horizontal"}) {
            const CImageRange* range = rangeOf(*scroller, r);
            ASSERT_NE(range, nullptr);
            const bool vertical = std::string(r) == "Vertical";
            for (int i = 0; i < 5; i++) {
                const CImage* image = scroller->imageAt(range->first + i);
                ASSERT_NE(image, nullptr);
                ASSERT_EQ(image->layers.count(), 2);
                EXPECT_EQ(image->layers[0]->colorSlot, 0);
                EXPECT_EQ(image->layers[1]->colorSlot, 1);
                const CImageLayerBox& b = image->layers[0]->box;
                const CImageLayerBox& first = boxOf(*scroller, range->first);
                EXPECT_EQ(vertical ? b.imageWidth : b.imageHeight,
                          vertical ? first.imageWidth : first.imageHeight);
            }
        }
        // Control surface: points of kinds 0 and 3 with their sub-pixel variants and marks, the
        // selection edges and both slider families.
        auto surface = imageSetAt("csurface", scale);
        for (int base : {0, 10, 20, 30, 40, 70})
            for (int v = 0; v < 4; v++) {
                const CImage* image = surface->imageAt(base + v);
                ASSERT_NE(image, nullptr) << base + v;
                EXPECT_EQ(boxOf(*surface, base + v).imageWidth, boxOf(*surface, base).imageWidth);
                if (v > 0) { // a variant is the same point drawn half a pixel further on
                    const CImageLayer &shifted = *image->layers[0],
                                      &plain = *surface->imageAt(base)->layers[0];
                    EXPECT_FALSE(ByteVector(shifted.block(), shifted.block() + shifted.blockSize()) ==
                                 ByteVector(plain.block(), plain.block() + plain.blockSize()))
                        << base + v;
                }
            }
        for (int i : {50, 60, 100, 101, 102, 103, 104, 105, 200, 201, 202, 203, 204, 205})
            EXPECT_NE(surface->imageAt(i), nullptr) << i;
        EXPECT_GT(boxOf(*surface, 103).imageHeight, 400); // the track body is clipped, never tiled
        EXPECT_GT(boxOf(*surface, 203).imageWidth, 400);
        // The list separator rule reaches across the widest list of any window (the main window's
        // width at this scale); its view cuts it at its right edge.
        auto button = imageSetAt("button", scale);
        const CImageRange* hr = rangeOf(*button, "HR");
        ASSERT_NE(hr, nullptr);
        EXPECT_GE(paintedArea(*button, hr->first).width, int(960 * scale));
        // Undo, redo and the step list: a pad (slot 0) under a symbol (slot 1), so that a disabled
        // button's grey symbol differs from an enabled one's text-coloured symbol.
        auto history = imageSetAt("history", scale);
        for (int i : {0, 1, 2, 10, 11, 12}) {
            const CImage* image = history->imageAt(i);
            ASSERT_NE(image, nullptr) << i;
            ASSERT_EQ(image->layers.count(), 2) << i;
            EXPECT_EQ(image->layers[0]->colorSlot, 0) << i;
            EXPECT_EQ(image->layers[1]->colorSlot, 1) << i;
        }
        // Knob frames: cap and track (slot 0), value arc (slot 2), pointer (slot 1); the pointer
        // turns from lower left (frame 0) through straight up (frame 42, value 0.5) to lower right.
        auto knob = imageSetAt("knob", scale);
        for (int frame = 0; frame <= 84; frame++) {
            const CImage& image = *knob->imageAt(frame);
            ASSERT_EQ(image.layers.count(), 3);
            EXPECT_EQ(image.layers[0]->colorSlot, 0);
            EXPECT_EQ(image.layers[1]->colorSlot, 2);
            EXPECT_EQ(image.layers[2]->colorSlot, 1);
        }
        const int32_t side = boxOf(*knob, 0).imageWidth;
        const CPixelRect low = paintedArea(*knob, 0, 2), up = paintedArea(*knob, 42, 2),
                         high = paintedArea(*knob, 84, 2);
        EXPECT_LT(low.x + low.width, side / 2 + 1);
        EXPECT_GT(low.y, side / 2 - 1);
        EXPECT_GT(high.x, side / 2 - 2);
        EXPECT_GT(high.y, side / 2 - 1);
        EXPECT_LT(up.y + up.height, side / 2 + 1);
        EXPECT_LE(std::abs(2 * up.x + up.width - side), 2);
        EXPECT_EQ(paintedArea(*knob, 0, 1).width, 0); // no value arc at the lowest value
        EXPECT_GT(paintedArea(*knob, 84, 1).width, paintedArea(*knob, 21, 1).width);
        // Palette buttons: plate, outer ring, inner disc and glint in slots 0 to 3.
        auto palicon = imageSetAt("palicon", scale);
        ASSERT_EQ(palicon->imageAt(0)->layers.count(), 4);
        for (int l = 0; l < 4; l++)
            EXPECT_EQ(palicon->imageAt(0)->layers[l]->colorSlot, l);
    }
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

namespace {

// Draws every layer of the image with its top-left corner at (x, y); slot k takes colours[k].
void drawImage(CLinearBitmap& b, const CImage& image, int32_t x, int32_t y, const CPixelRect& clip,
               const std::vector<const CColor*>& colours) {
    for (int32_t l = 0; l < image.layers.count(); l++) {
        const CImageLayer& layer = *image.layers[l];
        const CColor& colour = *colours[size_t(layer.colorSlot) % colours.size()];
        b.drawImageLayer(layer, x, y, clip, colour, 1.0, false);
    }
}

// Paints a nine-patch range into the rectangle as the frame does: the centre in the body colour,
// corners once, edges repeated along their cell.
void drawNinePatch(CLinearBitmap& b, const CImageSet& set, int32_t first, const CPixelRect& r,
                   const std::vector<const CColor*>& colours) {
    auto size = [&](int i, bool w) {
        const CImageLayerBox& box = set.imageAt(first + i)->layers[0]->box;
        return w ? box.imageWidth : box.imageHeight;
    };
    const int32_t L = std::max(size(6, true), size(4, true)), R = std::max(size(7, true), size(5, true));
    const int32_t T = std::max(size(6, false), size(7, false)), B = std::max(size(4, false), size(5, false));
    const CImageLayer& body = *set.imageAt(first + 5)->layers[0];
    b.fillRect(CPixelRect{r.x + L, r.y + T, r.width - L - R, r.height - T - B},
               *colours[size_t(body.colorSlot) % colours.size()], body.fillShade, 1.0);
    const int32_t xs[3] = {r.x, r.x + L, r.x + r.width - R}, ws[3] = {L, r.width - L - R, R};
    const int32_t ys[3] = {r.y, r.y + T, r.y + r.height - B}, hs[3] = {T, r.height - T - B, B};
    const int cell[3][3] = {{6, 1, 4}, {3, -1, 0}, {7, 2, 5}}; // [column][row]
    for (int c = 0; c < 3; c++)
        for (int row = 0; row < 3; row++) {
            const int i = cell[c][row];
            if (i < 0) continue;
            const CPixelRect clip{xs[c], ys[row], ws[c], hs[row]};
            const int32_t x0 = c == 2 ? xs[c] + ws[c] - size(i, true) : xs[c];
            const int32_t y0 = row == 2 ? ys[row] + hs[row] - size(i, false) : ys[row];
            for (int32_t y = y0; y < ys[row] + hs[row]; y += size(i, false))
                for (int32_t x = x0; x < xs[c] + ws[c]; x += size(i, true)) {
                    drawImage(b, *set.imageAt(first + i), x, y, clip, colours);
                    if (c != 1) break;
                }
        }
}

} // namespace

// Every image set drawn at the three scales (one band each): nine-patch ranges as 96 x 36 panels,
// the other sets image by image (cut to 160 pixels). All are written to gfx-content/imageset-NAME.png; a few
// are compared with golden pictures.
TEST_F(GfxContent, ImageSetsDrawIntoContactSheets) {
    const std::unique_ptr<CPalette> palette = defaultPalette();
    const CColor* background = palette->findColor(CString("Panel"), 0);
    std::vector<const CColor*> colours = {
        palette->findColor(CString("Default"), 0), palette->findColor(CString("PanelText"), 0),
        palette->findColor(CString("Panel_Active"), 0), palette->findColor(CString("PanelText_Active"), 0)};
    CColor shadow, light;
    setFlatRamps(shadow, 0, 0, 0);
    setFlatRamps(light, 255, 244, 220);
    const std::set<std::string> golden = {"buttonreal", "csurface", "history", "knob", "popup", "scroller"};
    // Long images (slider tracks, lights) are shown cut to kCell pixels.
    constexpr int32_t kWidth = 640, kGap = 6, kCell = 160;
    for (const char* name : kImageSets) {
        SCOPED_TRACE(name);
        const std::string n(name);
        std::vector<const CColor*> inks = colours;
        if (n.starts_with("shadow")) inks = {&shadow};
        if (n == "globallight") inks = {&light};
        const NinePatchSet* ninePatch = nullptr;
        for (const NinePatchSet& np : kNinePatchSets)
            if (n == np.name && np.onlyPanels) ninePatch = &np;
        // Lay out first (positions per scale), then draw.
        struct Placed {
            size_t scale;
            int32_t index, x, y, w, h;
        };
        std::vector<Placed> placed;
        std::unique_ptr<CImageSet> at[3];
        int32_t y = kGap;
        for (size_t k = 0; k < 3; k++) {
            at[k] = imageSetAt(n, kScales[k]);
            int32_t x = kGap, rowHeight = 0;
            auto put = [&](int32_t index, int32_t w, int32_t h) {
                if (x + w + kGap > kWidth && x > kGap) {
                    x = kGap;
                    y += rowHeight + kGap;
                    rowHeight = 0;
                }
                placed.push_back({k, index, x, y, w, h});
                x += w + kGap;
                rowHeight = std::max(rowHeight, h);
            };
            if (ninePatch != nullptr) {
                for (const char* r : ninePatch->ranges)
                    put(rangeOf(*at[k], r)->first, 96, 36);
            } else {
                for (int32_t i = 0; i < at[k]->images.count(); i++)
                    if (const CImage* image = at[k]->imageAt(i))
                        put(i, std::min(image->layers[0]->box.imageWidth, kCell),
                            std::min(image->layers[0]->box.imageHeight, kCell));
            }
            y += rowHeight + 2 * kGap;
        }
        CLinearBitmapDC picture;
        ASSERT_EQ(errorText(picture.resize(kWidth, y)), "");
        const CPixelRect all{0, 0, kWidth, y};
        picture.fillRect(all, *background, 60, 1.0);
        for (const Placed& p : placed) {
            if (ninePatch != nullptr)
                drawNinePatch(picture, *at[p.scale], p.index, CPixelRect{p.x, p.y, 96, 36}, inks);
            else { // sprites drawn by their centre are moved back into their cell
                const CImage& image = *at[p.scale]->imageAt(p.index);
                drawImage(picture, image, p.x - std::min(image.layers[0]->box.left, 0),
                          p.y - std::min(image.layers[0]->box.top, 0), CPixelRect{p.x, p.y, p.w, p.h}, inks);
            }
        }
        checkPicture("imageset-" + n, picture, golden.count(n) != 0);
    }
}
