// Source reading and the builders of palettes, brush sets and image sets.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "Core/CString.h"
#include "GfxSources.h"
#include "Other/CBrushSet.h"
#include "Other/CColor.h"
#include "Other/CImageSet.h"
#include "Other/CPalette.h"

using namespace mqd;

namespace gfxc {

// ---------------------------------------------------------------------------------------------
// Source lines

void Line::fail(const std::string& what) const {
    throw Failure{file + ":" + std::to_string(lineNo) + ": " + what};
}

const std::string& Line::word(size_t i) const {
    if (i >= words.size()) fail("missing value " + std::to_string(i) + " after '" + words[0] + "'");
    return words[i];
}

double Line::number(size_t i) const {
    const std::string& w = word(i);
    char* end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    if (end == w.c_str() || *end != 0 || !std::isfinite(v)) fail("'" + w + "' is not a number");
    return v;
}

int Line::integer(size_t i) const {
    const double v = number(i);
    if (v != std::floor(v) || std::fabs(v) > 1e9) fail("'" + word(i) + "' is not an integer");
    return int(v);
}

namespace {

void readInto(const std::string& path, std::vector<Line>& out, int depth) {
    if (depth > 8) throw Failure{path + ": includes nest too deeply"};
    std::ifstream in(path);
    if (!in) throw Failure{"cannot read " + path};
    const std::string folder = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        number++;
        Line line{path, number, {}};
        size_t i = 0;
        while (i < text.size()) {
            if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r') {
                i++;
            } else if (text[i] == '#' && (line.words.empty() || i + 1 == text.size() || text[i + 1] == ' ' ||
                                          text[i + 1] == '\t')) {
                break; // a comment; "#rrggbb" after the first word is a colour
            } else if (text[i] == '"') {
                const size_t close = text.find('"', i + 1);
                if (close == std::string::npos) line.fail("unclosed quote");
                line.words.push_back(text.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                size_t end = text.find_first_of(" \t\r", i);
                if (end == std::string::npos) end = text.size();
                line.words.push_back(text.substr(i, end - i));
                i = end;
            }
        }
        if (line.words.empty()) continue;
        if (line.words[0] == "include")
            readInto(folder + line.word(1), out, depth + 1);
        else
            out.push_back(std::move(line));
    }
}

} // namespace

std::vector<Line> readSource(const std::string& path) {
    std::vector<Line> lines;
    readInto(path, lines, 0);
    return lines;
}

// ---------------------------------------------------------------------------------------------
// Palettes
//
//   hue DEGREES             the palette's hue
//   saturation FACTOR       scales the saturation of colours given in the palette's hue
//   color NAME FACTOR SHADE=COLOUR...    key colours along the shade axis, joined linearly
//   gradient NAME STEPS COLOUR...        steps spread evenly over the end (and middle) colours
//
// A COLOUR is #rrggbb (the same in every palette) or @S,L[,DH]: saturation S and lightness L
// (0..1) in the palette's hue turned by DH degrees. Names are unique; the last line of a name holds.

namespace {

struct Rgb {
    double r = 0, g = 0, b = 0;
};

Rgb mix(const Rgb& a, const Rgb& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb fromHsl(double hue, double s, double l) {
    hue = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0) / 60.0;
    const double c = (1 - std::fabs(2 * l - 1)) * s;
    const double x = c * (1 - std::fabs(std::fmod(hue, 2.0) - 1));
    const double m = l - c / 2;
    Rgb v;
    switch (int(hue)) {
    case 0:
        v = {c, x, 0};
        break;
    case 1:
        v = {x, c, 0};
        break;
    case 2:
        v = {0, c, x};
        break;
    case 3:
        v = {0, x, c};
        break;
    case 4:
        v = {x, 0, c};
        break;
    default:
        v = {c, 0, x};
        break;
    }
    return {(v.r + m) * 255, (v.g + m) * 255, (v.b + m) * 255};
}

struct Tint {
    double hue = 0;
    double saturation = 1;
};

Rgb parseColour(const Line& line, const std::string& text, const Tint& tint) {
    if (text.size() == 7 && text[0] == '#') {
        const unsigned long v = std::strtoul(text.c_str() + 1, nullptr, 16);
        return {double((v >> 16) & 255), double((v >> 8) & 255), double(v & 255)};
    }
    if (text.size() > 1 && text[0] == '@') {
        double s = 0, l = 0, dh = 0;
        const int n = std::sscanf(text.c_str() + 1, "%lf,%lf,%lf", &s, &l, &dh);
        if (n >= 2 && s >= 0 && s <= 1 && l >= 0 && l <= 1)
            return fromHsl(tint.hue + dh, std::min(1.0, s * tint.saturation), l);
    }
    line.fail("'" + text + "' is not a colour (#rrggbb or @saturation,lightness[,hue-turn])");
}

uint8_t channel(double v) {
    return uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
}

void putColour(CPalette& palette, const std::string& name, double factor,
               const std::vector<std::pair<int, Rgb>>& keys) {
    uint8_t ramps[CColor::kRampBytes];
    for (int shade = 0; shade < 256; shade++) {
        Rgb v = keys.front().second;
        for (size_t k = 0; k < keys.size(); k++) {
            if (shade >= keys[k].first) v = keys[k].second;
            if (k + 1 < keys.size() && shade > keys[k].first && shade < keys[k + 1].first)
                v = mix(keys[k].second, keys[k + 1].second,
                        double(shade - keys[k].first) / double(keys[k + 1].first - keys[k].first));
        }
        ramps[shade] = channel(v.r);
        ramps[256 + shade] = channel(v.g);
        ramps[512 + shade] = channel(v.b);
    }
    auto colour = std::make_unique<CColor>(factor);
    colour->setOwnedRamps(ramps);
    palette.colors().findOrInsert(CString(name.c_str()))->value = std::move(colour);
}

} // namespace

void buildPalette(const std::string& source, CPalette& palette) {
    Tint tint;
    for (const Line& line : readSource(source)) {
        const std::string& what = line.words[0];
        if (what == "hue") {
            tint.hue = line.number(1);
        } else if (what == "saturation") {
            tint.saturation = line.number(1);
        } else if (what == "color") {
            const std::string& name = line.word(1);
            const double factor = line.number(2);
            if (factor < 0 || factor > 1) line.fail("the factor lies outside 0..1");
            std::vector<std::pair<int, Rgb>> keys;
            for (size_t i = 3; i < line.words.size(); i++) {
                const std::string& key = line.words[i];
                const size_t eq = key.find('=');
                if (eq == std::string::npos) line.fail("key '" + key + "' is not SHADE=COLOUR");
                const int shade = std::atoi(key.substr(0, eq).c_str());
                if (shade < 0 || shade > 255 || (!keys.empty() && shade <= keys.back().first))
                    line.fail("key shades must rise within 0..255");
                keys.emplace_back(shade, parseColour(line, key.substr(eq + 1), tint));
            }
            if (keys.empty()) line.fail("a colour needs at least one key");
            putColour(palette, name, factor, keys);
        } else if (what == "gradient") {
            const std::string& name = line.word(1);
            const int steps = line.integer(2);
            if (steps < 2 || steps > 1024) line.fail("a gradient has 2 to 1024 steps");
            std::vector<Rgb> stops;
            for (size_t i = 3; i < line.words.size(); i++)
                stops.push_back(parseColour(line, line.words[i], tint));
            if (stops.size() < 2) line.fail("a gradient needs at least two colours");
            for (int k = 0; k < steps; k++) {
                const double at = double(k) / (steps - 1) * double(stops.size() - 1);
                const size_t i = std::min(size_t(at), stops.size() - 2);
                const Rgb c = mix(stops[i], stops[i + 1], at - double(i));
                // Each step is a colour of its own: dark at shade 0, the step's colour at 255.
                putColour(palette, name + "|" + std::to_string(k), 1.0, {{0, mix(Rgb{}, c, 0.25)}, {255, c}});
            }
            palette.gradients().findOrInsert(CString(name.c_str()))->value = steps;
        } else {
            line.fail("unknown line '" + what + "'");
        }
    }
    if (palette.colors().find(CString("Default")) == nullptr) throw Failure{source + ": no colour 'Default'"};
}

// ---------------------------------------------------------------------------------------------
// Brushes
//
//   subpixel-bits B         phases per axis are 2^B
//   scales S...             the UI scales of the variants
//   brush SIZE              a round pen of the diameter (pixels at scale 1)
//
// A stamp holds the coverage of the pen's disc, 16 x 16 samples per pixel, with the pen centre at
// `stampCentre` + phase / 2^B on each axis; the side is the smallest that holds the disc at the
// last phase.

namespace {

void renderStamps(double diameter, int bits, int side, double centre, CByteBuffer& out) {
    const int phases = 1 << bits;
    const double radius = diameter / 2;
    uint8_t* p = out.allocate(phases * phases * side * side);
    constexpr int kSamples = 16;
    for (int py = 0; py < phases; py++)
        for (int px = 0; px < phases; px++) {
            const double cx = centre + double(px) / phases, cy = centre + double(py) / phases;
            for (int j = 0; j < side; j++)
                for (int i = 0; i < side; i++) {
                    int inside = 0;
                    for (int sy = 0; sy < kSamples; sy++)
                        for (int sx = 0; sx < kSamples; sx++) {
                            const double dx = i + (sx + 0.5) / kSamples - cx;
                            const double dy = j + (sy + 0.5) / kSamples - cy;
                            if (dx * dx + dy * dy < radius * radius) inside++;
                        }
                    *p++ = uint8_t((inside * 255 + kSamples * kSamples / 2) / (kSamples * kSamples));
                }
        }
}

} // namespace

void buildBrushes(const std::string& source, CBrushSet& set) {
    int bits = 4;
    std::vector<double> scales(std::begin(kScales), std::end(kScales));
    for (const Line& line : readSource(source)) {
        const std::string& what = line.words[0];
        if (what == "subpixel-bits") {
            bits = line.integer(1);
            if (bits < 0 || bits > CBrush::kMaxSubpixelBits) line.fail("sub-pixel bits out of range");
        } else if (what == "scales") {
            scales.clear();
            for (size_t i = 1; i < line.words.size(); i++)
                scales.push_back(line.number(i));
        } else if (what == "brush") {
            const double size = line.number(1);
            if (size < 0 || size > 32) line.fail("brush size out of range");
            auto* brush = new CBrush();
            set.brushes.append(brush);
            brush->size = size;
            brush->subpixelBits = bits;
            for (double scale : scales) {
                auto variant = std::make_unique<CBrushVariant>();
                const double diameter = size * scale;
                variant->stampCentre = diameter / 2 + 0.5;
                const double reach =
                    variant->stampCentre + diameter / 2 + double((1 << bits) - 1) / (1 << bits);
                variant->stampSize = std::max(2, int(std::ceil(reach + 0.5 - 1e-9)));
                if (variant->stampSize > CBrush::kMaxStampSize) line.fail("brush too large");
                renderStamps(diameter, bits, variant->stampSize, variant->stampCentre, variant->stamps);
                brush->variants.findOrInsert(scale)->value = std::move(variant);
            }
        } else {
            line.fail("unknown line '" + what + "'");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Image sets
//
//   range NAME FIRST LAST                   a named range ("" for the empty name)
//   image FIRST [LAST]                      the images FIRST to LAST get the layers that follow
//   layer SLOT FORMAT SHAPE ARGS...         one layer, drawn at every scale; FORMAT 1, 2 or 4
//
// Shapes, in pixels at scale 1 (each drawn at every scale, never scaled from a bitmap), with their
// shade (format 2: the shade index; format 4: grey level):
//   box W H RADIUS SHADE_TOP SHADE_BOTTOM   a rounded rectangle, shaded from top to bottom
//   ring W H RADIUS THICKNESS SHADE         the outline of a rounded rectangle
//   disc W H DIAMETER SHADE_CENTRE SHADE_EDGE   a disc centred in a W x H image, shaded outwards
//   png FILE_0.8 FILE_1.0 FILE_1.25         pictures drawn for each scale (relative to the manifest)

namespace {

struct Shape {
    std::string kind;
    std::vector<double> args;
};

// Inside test of a rounded rectangle [x0, x1] x [y0, y1] with corner radius r.
bool insideRounded(double x, double y, double x0, double y0, double x1, double y1, double r) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Draws the shape at the scale into 32-bit pixels: shade in bytes 0..2, coverage in byte 3.
std::vector<uint8_t> drawShape(const Line& line, const Shape& s, double scale, int& width, int& height) {
    const auto& a = s.args;
    width = int(std::lround(a[0] * scale));
    height = int(std::lround(a[1] * scale));
    if (width < 1 || height < 1 || width > 4096 || height > 4096) line.fail("image size out of range");
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    constexpr int kSamples = 4;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            int inside = 0;
            for (int sy = 0; sy < kSamples; sy++)
                for (int sx = 0; sx < kSamples; sx++) {
                    const double px = x + (sx + 0.5) / kSamples, py = y + (sy + 0.5) / kSamples;
                    bool in = false;
                    if (s.kind == "box") {
                        in = insideRounded(px, py, 0, 0, width, height, a[2] * scale);
                    } else if (s.kind == "ring") {
                        const double t = a[3] * scale, r = a[2] * scale;
                        in = insideRounded(px, py, 0, 0, width, height, r) &&
                             !insideRounded(px, py, t, t, width - t, height - t, std::max(0.0, r - t));
                    } else {
                        const double rad = a[2] * scale / 2;
                        const double dx = px - width / 2.0, dy = py - height / 2.0;
                        in = dx * dx + dy * dy <= rad * rad;
                    }
                    inside += in;
                }
            double shade = 0;
            if (s.kind == "box")
                shade = a[3] + (a[4] - a[3]) * (y + 0.5) / height;
            else if (s.kind == "ring")
                shade = a[4];
            else {
                const double d =
                    std::hypot(x + 0.5 - width / 2.0, y + 0.5 - height / 2.0) / (a[2] * scale / 2);
                shade = a[3] + (a[4] - a[3]) * std::min(1.0, d);
            }
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            p[0] = p[1] = p[2] = uint8_t(std::lround(std::clamp(shade, 0.0, 255.0)));
            p[3] = uint8_t((inside * 255 + kSamples * kSamples / 2) / (kSamples * kSamples));
        }
    return pixels;
}

} // namespace

void buildImageSet(const std::string& manifest, CImageSet& set) {
    int first = -1, last = -1;
    for (const Line& line : readSource(manifest)) {
        const std::string& what = line.words[0];
        if (what == "range") {
            CImageRange& range = set.insertRange(CString(line.word(1).c_str()));
            range.first = line.integer(2);
            range.last = line.integer(3);
        } else if (what == "image") {
            first = line.integer(1);
            last = line.words.size() > 2 ? line.integer(2) : first;
            if (first < 0 || last < first || last > CImageSet::kMaxIndex) line.fail("bad image indices");
            if (last >= set.images.count()) set.images.resizeWithNulls(last + 1);
            for (int i = first; i <= last; i++) {
                delete set.images[i];
                set.images[i] = new CImage();
            }
        } else if (what == "layer") {
            if (first < 0) line.fail("a layer before the first image");
            const int slot = line.integer(1), format = line.integer(2);
            if (format != 1 && format != 2 && format != 4) line.fail("format must be 1, 2 or 4");
            Shape shape{line.word(3), {}};
            if (shape.kind == "png") {
                // One picture per scale, drawn at that scale: nothing is scaled from a bitmap.
                const std::string folder = manifest.find('/') == std::string::npos
                                               ? ""
                                               : manifest.substr(0, manifest.rfind('/') + 1);
                for (int i = first; i <= last; i++) {
                    auto* layer = new CImageLayer();
                    set.images[i]->layers.append(layer);
                    for (size_t k = 0; k < std::size(kScales); k++) {
                        int w = 0, h = 0;
                        const std::vector<uint8_t> pixels = readPng(folder + line.word(4 + k), format, w, h);
                        layer->encode(kScales[k], slot, pixels.data(), w, h, 32, 0, 0, 0, 0, 0.0, format,
                                      true);
                    }
                }
                continue;
            }
            const size_t wanted = shape.kind == "ring" || shape.kind == "box" || shape.kind == "disc" ? 5 : 0;
            if (wanted == 0) line.fail("unknown shape '" + shape.kind + "'");
            for (size_t i = 0; i < wanted; i++)
                shape.args.push_back(line.number(4 + i));
            for (int i = first; i <= last; i++) {
                auto* layer = new CImageLayer();
                set.images[i]->layers.append(layer);
                for (double scale : kScales) {
                    int w = 0, h = 0;
                    const std::vector<uint8_t> pixels = drawShape(line, shape, scale, w, h);
                    layer->encode(scale, slot, pixels.data(), w, h, 32, 0, 0, 0, 0, 0.0, format, true);
                }
            }
        } else {
            line.fail("unknown line '" + what + "'");
        }
    }
}

} // namespace gfxc
