// The drawing data sets the resource objects load through their "file" attribute: palettes, brush
// sets, image sets and fonts. The first byte picks the kind, the rest are the set's bytes.
//
// Each input is read twice: in place from memory (as embedded resources are) and copied from a
// file through the resource object of its kind (as a "file" naming a file is). Both readings agree
// on refusing or accepting and on what they read. A refused input leaves the object's set as it
// was. An accepted set is drawn (every image layer at clipped positions, every colour, every
// brush) and written back in its stored form with the variant it kept as its only one; reading
// that again and writing it gives the same bytes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Core/Application.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectClassRecord.h"
#include "Core/CResourceTable.h"
#include "Core/CString.h"
#include "FuzzSupport.h"
#include "Gfx/CBrushSet.h"
#include "Gfx/CFont.h"
#include "Gfx/CImageSet.h"
#include "Gfx/CPalette.h"
#include "Gfx/CBrushSetObject.h"
#include "Gfx/CImageSetObject.h"
#include "Gfx/CLinearBitmap.h"
#include "Gfx/CPaletteObject.h"
#include "Gfx/CStrokeBuffer.h"
#include "Gfx/GfxLayer.h"

using namespace mqd;
using namespace mqdfuzz;

namespace {

enum Kind : uint8_t { kPalette, kBrushes, kImages, kFont, kKinds };

// --- The stored form of what a set kept ---------------------------------------------------------

// Reading keeps one variant per layer and brush and writing emits the authoring variants only, so
// the comparable form of a read set is a copy whose authoring variants are the kept ones, at the
// current UI scale (which reading the copy picks again).
void keepAsVariants(const CImageSet& from, CImageSet& to) {
    for (auto it = from.ranges.first(); it; ++it)
        to.insertRange(it.key()) = it.value();
    to.images.resizeWithNulls(from.images.count());
    for (int32_t i = 0; i < from.images.count(); i++) {
        const CImage* image = from.images[i];
        if (image == nullptr) continue;
        auto* copy = new CImage();
        to.images[i] = copy;
        for (const CImageLayer* layer : image->layers) {
            if (layer == nullptr) continue;
            auto* l = new CImageLayer();
            copy->layers.append(l);
            l->colorSlot = layer->colorSlot;
            l->bytesPerPixel = layer->bytesPerPixel;
            auto v = std::make_unique<CImageLayerVariant>();
            v->box = layer->box;
            v->block.assign(layer->block(), layer->blockSize());
            l->variants.findOrInsert(uiScale())->value = std::move(v);
        }
    }
}

Bytes storedForm(CDataSet& set, Kind kind) {
    auto write = [](CDataSet& s) { return writeBytes([&](COutputStream& out) { return s.write(out); }); };
    if (kind == kPalette) return write(set);
    if (kind == kBrushes) {
        const auto& from = static_cast<CBrushSet&>(set);
        CBrushSet to;
        for (const CBrush* brush : from.brushes) {
            auto* b = new CBrush();
            to.brushes.append(b);
            b->size = brush->size;
            b->subpixelBits = brush->subpixelBits;
            if (brush->stamps() == nullptr) continue; // it kept no variant
            auto v = std::make_unique<CBrushVariant>();
            v->stampSize = brush->stampSize;
            v->stampCentre = brush->stampCentre;
            v->stamps.assign(brush->stamps(), brush->stampBytes());
            b->variants.findOrInsert(uiScale())->value = std::move(v);
        }
        return write(to);
    }
    if (kind == kFont) {
        const auto& from = static_cast<CFont&>(set);
        CFont to;
        keepAsVariants(from, to);
        to.ascent = from.ascent;
        to.descent = from.descent;
        to.capOffset = from.capOffset;
        return write(to);
    }
    CImageSet to;
    keepAsVariants(static_cast<CImageSet&>(set), to);
    return write(to);
}

std::unique_ptr<CDataSet> newSet(Kind kind) {
    switch (kind) {
    case kPalette:
        return std::make_unique<CPalette>();
    case kBrushes:
        return std::make_unique<CBrushSet>();
    case kImages:
        return std::make_unique<CImageSet>();
    default:
        return std::make_unique<CFont>();
    }
}

// --- Drawing ------------------------------------------------------------------------------------

// A colour whose shades differ in every channel.
const CColor& testColour() {
    static const CColor* colour = [] {
        auto* c = new CColor(0.75);
        uint8_t ramps[CColor::kRampBytes];
        for (int i = 0; i < CColor::kRampBytes; i++)
            ramps[i] = uint8_t(i * 7);
        c->setOwnedRamps(ramps);
        return c;
    }();
    return *colour;
}

void drawImages(const CImageSet& set) {
    CLinearBitmap bitmap;
    bitmap.resize(48, 40);
    const CPixelRect clips[] = {{0, 0, 48, 40}, {5, 3, 20, 17}, {-10, -10, 100, 100}};
    const int32_t places[][2] = {{0, 0}, {-13, 7}, {30, -5}, {47, 39}};
    int32_t drawn = 0;
    for (const CImage* image : set.images) {
        if (image == nullptr) continue;
        if (++drawn > 64) return; // enough to reach every kind of damage, and quick
        for (const CImageLayer* layer : image->layers)
            for (const CPixelRect& clip : clips)
                for (const auto& at : places) {
                    bitmap.drawImageLayer(*layer, at[0], at[1], clip, testColour(), 0.6, false);
                    bitmap.drawImageLayer(*layer, at[0], at[1], clip, testColour(), 1.0, true);
                }
    }
}

void drawPalette(const CPalette& palette) {
    CLinearBitmap bitmap;
    bitmap.resize(16, 8);
    int32_t drawn = 0;
    for (auto it = palette.colors().first(); it && drawn < 64; ++it, drawn++) {
        bitmap.fillRect({2, 1, 9, 5}, *it.value(), drawn * 4, 0.5);
        bitmap.fillRect({0, 0, 16, 8}, *palette.findColor(it.key(), 0.5), 255, 1.0);
    }
    for (auto it = palette.gradients().first(); it && drawn < 128; ++it, drawn++)
        for (double position : {0.0, 0.5, 1.0, -0.25})
            bitmap.fillRect({0, 0, 3, 3}, *palette.findColor(it.key(), position), 128, 1.0);
    bitmap.fillRect({0, 0, 16, 8}, *palette.findColor(CString("Default"), 0.0), 10, 1.0);
}

void drawBrushes(const CBrushSet& set) {
    CLinearBitmap bitmap;
    bitmap.resize(40, 30);
    const CStrokePoint points[] = {{2.5, 3.25}, {30.0, 20.5}, {-6.0, 28.0}, {45.0, -3.0}};
    int32_t drawn = 0;
    for (const CBrush* brush : set.brushes) {
        if (++drawn > 16) return;
        bitmap.strokePolyline(points, 4, 0, 0, *brush, {0, 0, 40, 30}, testColour(), 200, 0.8);
        bitmap.strokePolyline(points, 2, 7, -2, *brush, {10, 5, 12, 12}, testColour(), 10, 1.0);
    }
}

void draw(const CDataSet& set, Kind kind) {
    if (kind == kPalette) drawPalette(static_cast<const CPalette&>(set));
    if (kind == kBrushes) drawBrushes(static_cast<const CBrushSet&>(set));
    if (kind == kImages || kind == kFont) drawImages(static_cast<const CImageSet&>(set));
}

// --- Seeds from our writers ---------------------------------------------------------------------

Bytes seedOf(Kind kind, CDataSet& set) {
    return tagged(uint8_t(kind), writeBytes([&](COutputStream& out) { return set.write(out); }));
}

void fillPalette(CPalette& palette) {
    const char* names[] = {"Default", "Accent", "Alarm|0", "Alarm|1", "Alarm|2", "Panel"};
    for (int i = 0; i < 6; i++) {
        auto c = std::make_unique<CColor>(i == 1 ? 0.5 : 1.0);
        uint8_t ramps[CColor::kRampBytes];
        for (int k = 0; k < CColor::kRampBytes; k++)
            ramps[k] = uint8_t(k * (i + 1));
        c->setOwnedRamps(ramps);
        palette.colors().findOrInsert(CString(names[i]))->value = std::move(c);
    }
    palette.gradients().set(CString("Alarm"), 3);
}

void fillBrushes(CBrushSet& set) {
    for (int b = 0; b < 2; b++) {
        auto* brush = new CBrush();
        brush->size = 1.5 + b;
        brush->subpixelBits = 1 + b;
        for (double scale : {0.8, 1.0, 1.25}) {
            auto v = std::make_unique<CBrushVariant>();
            v->stampSize = 2 + b + (scale > 1.0 ? 1 : 0);
            v->stampCentre = v->stampSize / 2.0;
            const int32_t bytes = v->stampSize * v->stampSize << (2 * brush->subpixelBits);
            uint8_t* stamps = v->stamps.allocate(bytes);
            for (int32_t i = 0; i < bytes; i++)
                stamps[i] = uint8_t(i * 37);
            brush->variants.findOrInsert(scale)->value = std::move(v);
        }
        set.brushes.append(brush);
    }
}

// Images 1, 2 and 10: layers of the three formats, with transparent, translucent and opaque runs
// (one longer than a one-byte header holds), at three scales.
void fillImages(CImageSet& set, bool glyphs) {
    set.insertRange(CString("")) = {1, 2};
    set.insertRange(CString("Active")) = {10, 10};
    set.images.resizeWithNulls(11);
    for (int32_t index : {1, 2, 10}) {
        auto* image = new CImage();
        set.images[index] = image;
        for (int32_t format : {1, 2, 4}) {
            if (glyphs && format != 1) continue;
            auto* layer = new CImageLayer();
            image->layers.append(layer);
            for (double scale : {0.8, 1.0, 1.25}) {
                const int32_t w = int32_t(40 * scale) + index, h = int32_t(6 * scale) + 1;
                Bytes pixels(size_t(w) * size_t(h) * 4);
                for (int32_t i = 0; i < w * h; i++) {
                    const int32_t x = i % w;
                    pixels[size_t(i) * 4] = uint8_t(x * 9);
                    pixels[size_t(i) * 4 + 1] = uint8_t(i);
                    pixels[size_t(i) * 4 + 2] = uint8_t(255 - x);
                    pixels[size_t(i) * 4 + 3] = uint8_t(x < 3 ? 0 : (x < 6 ? 128 : 255));
                }
                layer->encode(scale, format - 1, pixels.data(), w, h, 32, -1, glyphs ? -h : 0, 2, 1,
                              glyphs ? w + 1.0 : 0.0, format, true);
            }
        }
    }
}

std::vector<Bytes> seeds() {
    CPalette palette;
    fillPalette(palette);
    CBrushSet brushes;
    fillBrushes(brushes);
    CImageSet images;
    fillImages(images, false);
    CFont font;
    fillImages(font, true);
    font.ascent = 14;
    font.descent = 3;
    font.capOffset = 3;
    std::vector<Bytes> out = {seedOf(kPalette, palette), seedOf(kBrushes, brushes), seedOf(kImages, images),
                              seedOf(kFont, font)};
    // The smallest embedded sets of each kind, as the graphics compiler wrote them.
    drop(CResourceTable::registerTable(embeddedResources));
    const std::pair<Kind, const char*> embedded[] = {{kImages, "../../../Gfx/Imagesets/checkbox.is"},
                                                     {kImages, "../../../Gfx/Imagesets/close.is"},
                                                     {kBrushes, "../../../Gfx/Brushes/brushes.bs"},
                                                     {kFont, "../../../Gfx/Fonts/micro-sm.fnt"}};
    for (const auto& [kind, name] : embedded) {
        SResourceEntry entry{};
        if (CResourceTable::find(CString(name), entry) && entry.size < (1u << 20) - 1)
            out.push_back(tagged(uint8_t(kind), Bytes(entry.payload, entry.payload + entry.size)));
    }
    return out;
}

// --- The program --------------------------------------------------------------------------------

CObject* g_root = nullptr;
CObject* g_objects[kKinds] = {}; // the resource objects of palettes, brush sets and image sets
Bytes g_baseline[kKinds];        // what each object's set holds before an input
std::string g_file;              // the file the inputs are written to
const char* const kBaselineName[] = {"fuzz-baseline.pal", "fuzz-baseline.bs", "fuzz-baseline.is"};

CDataSet* setOf(Kind kind) {
    CObject* o = g_objects[kind];
    if (kind == kPalette) return static_cast<CPaletteObject*>(o)->dataSet();
    if (kind == kBrushes) return static_cast<CBrushSetObject*>(o)->dataSet();
    return static_cast<CImageSetObject*>(o)->dataSet();
}

// Made once, before the first input: the resource objects, each holding a set of its kind.
void setUp() {
    static const CCreatorRow rows[] = {
        {"core:object", &CObject::create, nullptr},
        {nullptr, nullptr, nullptr},
    };
    drop(CObject::registerCreatorTable(rows));
    drop(CObject::registerCreatorTable(kGfxCreators));
    char path[] = "/tmp/mqd-fuzz-gfx-XXXXXX";
    const int fd = mkstemp(path);
    fuzzCheck(fd >= 0, "a file for the inputs");
    close(fd);
    g_file = path;
    unlink(path); // each input makes it again and removes it (libFuzzer ends without atexit)

    static const std::vector<Bytes> baseline = [] {
        std::vector<Bytes> all = seeds();
        for (Bytes& b : all)
            b.erase(b.begin()); // the kind byte
        return all;
    }();
    static std::vector<Bytes> blocks;
    static std::vector<SResourceRow> table;
    for (int k = 0; k < kImages + 1; k++) {
        Bytes block;
        putInt(block, uint32_t(baseline[size_t(k)].size()));
        block.insert(block.end(), baseline[size_t(k)].begin(), baseline[size_t(k)].end());
        blocks.push_back(std::move(block));
    }
    for (int k = 0; k < kImages + 1; k++)
        table.push_back({blocks[size_t(k)].data(), kBaselineName[k], uint32_t(blocks[size_t(k)].size())});
    table.push_back({nullptr, nullptr, 0});
    drop(CResourceTable::registerTable(table.data()));

    g_root = new CObject();
    g_root->makeRoot();
    g_root->setNotifyServer(new CNotifyServer());
    const char* tags[] = {CPaletteObject::kTag, CBrushSetObject::kTag, CImageSetObject::kTag};
    for (int k = 0; k < kImages + 1; k++) {
        CObject* child = nullptr;
        drop(g_root->addChild(child, CString(tags[k]), CString(tags[k]), false));
        fuzzCheck(child != nullptr, "a resource object");
        g_objects[k] = child;
        CError* e = child->setAttribute(CString("file"), CString(kBaselineName[k]), true);
        fuzzCheck(e == nullptr && setOf(Kind(k)) != nullptr, "the baseline set loads");
        g_baseline[k] = storedForm(*setOf(Kind(k)), Kind(k));
    }
}

// Reads the bytes in place; null when refused.
std::unique_ptr<CDataSet> readInPlace(Kind kind, const uint8_t* data, size_t size) {
    auto set = newSet(kind);
    CMemoryReader reader(data, int32_t(size));
    if (CError* e = set->read(reader)) {
        delete e;
        return nullptr;
    }
    return set;
}

// Loads the bytes from the file: through the resource object of the kind (which keeps its set when
// the load fails), or for a font as the font object loads each style. Null when refused.
std::unique_ptr<CDataSet> loadCopy(Kind kind, CDataSet*& kept) {
    kept = nullptr;
    if (kind == kFont) {
        auto font = newSet(kind);
        if (CError* e = font->loadResource(CString(g_file.c_str()))) {
            delete e;
            return nullptr;
        }
        return font;
    }
    CDataSet* before = setOf(kind);
    CError* e = g_objects[kind]->setAttribute(CString("file"), CString(g_file.c_str()), true);
    if (e != nullptr) {
        delete e;
        fuzzCheck(setOf(kind) == before, "a refused set replaced the loaded one");
        fuzzCheck(storedForm(*before, kind) == g_baseline[kind], "a refused set changed the loaded one");
        return nullptr;
    }
    kept = setOf(kind);
    fuzzCheck(kept != before, "an accepted set is a new one");
    return nullptr;
}

void readInput(const uint8_t* data, size_t size) {
    const Kind kind = Kind(data[0] % kKinds);
    data++;
    size--;
    FILE* f = std::fopen(g_file.c_str(), "wb");
    fuzzCheck(f != nullptr, "the input file opens");
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::unique_ptr<CDataSet> inPlace = readInPlace(kind, data, size);
    CDataSet* kept = nullptr;
    std::unique_ptr<CDataSet> copy = loadCopy(kind, kept);
    CDataSet* copied = copy != nullptr ? copy.get() : kept;
    fuzzCheck((inPlace != nullptr) == (copied != nullptr), "in place and copied readings agree");
    if (inPlace != nullptr) {
        const Bytes stored = storedForm(*inPlace, kind);
        fuzzCheck(storedForm(*copied, kind) == stored, "in place and copied readings read the same");
        draw(*inPlace, kind);
        draw(*copied, kind);
        // The stored form reads back as what was read.
        std::unique_ptr<CDataSet> again = readInPlace(kind, stored.data(), stored.size());
        fuzzCheck(again != nullptr, "the written set reads back");
        fuzzCheck(storedForm(*again, kind) == stored, "the written set writes back the same");
    }
    // The next input starts from the baseline again.
    if (kept != nullptr) {
        CError* e = g_objects[kind]->setAttribute(CString("file"), CString(kBaselineName[kind]), true);
        fuzzCheck(e == nullptr, "the baseline set loads again");
    }
    unlink(g_file.c_str());
}

} // namespace

MQD_FUZZ_ENTRIES(seeds, setUp, 1, 1u << 20, readInput)
