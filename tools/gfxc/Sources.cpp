// Source reading and the builders of palettes and brush sets.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "Core/CString.h"
#include "GfxSources.h"
#include "Gfx/CBrushSet.h"
#include "Gfx/CColor.h"
#include "Gfx/CPalette.h"

using namespace mqd;

namespace gfxc {

// ---------------------------------------------------------------------------------------------
// Source lines

void Line::fail(const std::string& what) const {
    // Throws on every call and never returns, so callers use it as a guard and carry on as if the
    // tested condition holds. The message starts with file and line number, which point into the
    // included file when the line came from one.
    throw Failure{file + ":" + std::to_string(lineNo) + ": " + what};
}

// Index 0 is the keyword, so values start at 1. The message quotes words[0], so a Line must hold
// at least one word; readInto() drops empty lines before anything asks for a word.
const std::string& Line::word(size_t i) const {
    if (i >= words.size()) fail("missing value " + std::to_string(i) + " after '" + words[0] + "'");
    return words[i];
}

double Line::number(size_t i) const {
    const std::string& w = word(i);
    char* end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    // The whole word has to be a finite number: an empty quoted word stops at its start, "1.5x"
    // leaves a rest, and "inf" or "nan" parse but fail the last test.
    if (end == w.c_str() || *end != 0 || !std::isfinite(v)) fail("'" + w + "' is not a number");
    return v;
}

int Line::integer(size_t i) const {
    const double v = number(i);
    // The value comes through number(), so "1e3" is accepted as 1000. The bound of 1e9 keeps the
    // cast to int within range.
    if (v != std::floor(v) || std::fabs(v) > 1e9) fail("'" + word(i) + "' is not an integer");
    return int(v);
}

namespace {

// Appends to `out` in reading order, so an included file's lines land exactly where its include
// line stood. That matters because the builders act on lines in sequence. The depth limit also
// ends a file that includes itself.
void readInto(const std::string& path, std::vector<Line>& out, int depth) {
    if (depth > 8) throw Failure{path + ": includes nest too deeply"};
    std::ifstream in(path);
    if (!in) throw Failure{"cannot read " + path};
    // Keeps the trailing slash, so an include is looked up beside the file that names it:
    // "a/b.txt" gives "a/". A path without a slash gives an empty folder.
    const std::string folder = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        number++;
        Line line{path, number, {}};
        size_t i = 0;
        while (i < text.size()) {
            // Carriage returns count as blanks, so sources with CRLF line ends give the same
            // words.
            if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r') {
                i++;
            } else if (text[i] == '#' && (line.words.empty() || i + 1 == text.size() || text[i + 1] == ' ' ||
                                          text[i + 1] == '\t')) {
                break; // a comment; "#rrggbb" after the first word is a colour
            } else if (text[i] == '"') {
                // Quoting allows blanks, '#' and an empty word; there is no escape for a quote
                // inside. The word ends at the closing quote even when no blank follows.
                const size_t close = text.find('"', i + 1);
                if (close == std::string::npos) line.fail("unclosed quote");
                line.words.push_back(text.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                // Only blanks end an unquoted word, so a '#' inside it is kept: 0=#102030 stays
                // one word.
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

// t = 0 gives a and t = 1 gives b. Channels stay fractional on the 0..255 scale; rounding waits
// for channel().
Rgb mix(const Rgb& a, const Rgb& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb fromHsl(double hue, double s, double l) {
    // The double fmod brings negative or large hues into 0..360 before the division into six
    // sectors: -30 becomes 330, then 5.5, which is sector 5.
    hue = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0) / 60.0;
    // c is the spread between the strongest and weakest channel, x the middle channel, and m lifts
    // all three to the lightness. Hue 30, s 1, l 0.5 gives c = 1, x = 0.5, m = 0, hence 255,
    // 127.5, 0.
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

// The running state of buildPalette(), read by parseColour() for the @ form only.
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
        // The count tells whether the optional turn was given; without it dh stays 0. Saturation
        // is checked as written, then scaled and capped at 1, so a large factor cannot leave the
        // range fromHsl() expects.
        const int n = std::sscanf(text.c_str() + 1, "%lf,%lf,%lf", &s, &l, &dh);
        if (n >= 2 && s >= 0 && s <= 1 && l >= 0 && l <= 1)
            return fromHsl(tint.hue + dh, std::min(1.0, s * tint.saturation), l);
    }
    // Reached by unknown forms and by @ values out of range. As fail() throws, no return value is
    // needed here.
    line.fail("'" + text + "' is not a colour (#rrggbb or @saturation,lightness[,hue-turn])");
}

uint8_t channel(double v) {
    // Clamping comes before rounding so that the cast cannot wrap; 127.5 becomes 128.
    return uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Needs at least one key, with strictly rising shades: the first key is read unconditionally and
// the blend divides by the distance between neighbours.
void putColour(CPalette& palette, const std::string& name, double factor,
               const std::vector<std::pair<int, Rgb>>& keys) {
    uint8_t ramps[CColor::kRampBytes];
    for (int shade = 0; shade < 256; shade++) {
        // Shades below the first key take its colour, and those above the last key keep the last
        // one. Between keys 0 = black and 200 = white, shade 50 mixes at 0.25, and 63.75 is stored
        // as 64.
        Rgb v = keys.front().second;
        for (size_t k = 0; k < keys.size(); k++) {
            if (shade >= keys[k].first) v = keys[k].second;
            if (k + 1 < keys.size() && shade > keys[k].first && shade < keys[k + 1].first)
                v = mix(keys[k].second, keys[k + 1].second,
                        double(shade - keys[k].first) / double(keys[k + 1].first - keys[k].first));
        }
        // The ramps lie one after another, 256 bytes each: red, green, blue.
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
    // Hue and saturation act from their line onwards, so a colour placed above a hue line is made
    // with the earlier tint.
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
                // Equal shades are refused too, which gives putColour() the strict order it relies
                // on.
                if (shade < 0 || shade > 255 || (!keys.empty() && shade <= keys.back().first))
                    line.fail("key shades must rise within 0..255");
                keys.emplace_back(shade, parseColour(line, key.substr(eq + 1), tint));
            }
            if (keys.empty()) line.fail("a colour needs at least one key");
            putColour(palette, name, factor, keys);
        } else if (what == "gradient") {
            const std::string& name = line.word(1);
            const int steps = line.integer(2);
            // Two steps are the least because the spacing below divides by steps - 1.
            if (steps < 2 || steps > 1024) line.fail("a gradient has 2 to 1024 steps");
            std::vector<Rgb> stops;
            for (size_t i = 3; i < line.words.size(); i++)
                stops.push_back(parseColour(line, line.words[i], tint));
            if (stops.size() < 2) line.fail("a gradient needs at least two colours");
            for (int k = 0; k < steps; k++) {
                // Position along the stops: with 5 steps and 3 colours, k = 1 gives 0.5, halfway
                // between the first two.
                const double at = double(k) / (steps - 1) * double(stops.size() - 1);
                // The last step lands exactly on the last stop. The cap keeps i + 1 valid there,
                // and the blend then runs at t = 1.
                const size_t i = std::min(size_t(at), stops.size() - 2);
                const Rgb c = mix(stops[i], stops[i + 1], at - double(i));
                // Each step is a colour of its own: dark at shade 0, the step's colour at 255.
                putColour(palette, name + "|" + std::to_string(k), 1.0, {{0, mix(Rgb{}, c, 0.25)}, {255, c}});
            }
            // Only the step count is kept here; the colours are ordinary entries of the palette,
            // named NAME|0 to NAME|steps-1.
            palette.gradients().findOrInsert(CString(name.c_str()))->value = steps;
        } else {
            line.fail("unknown line '" + what + "'");
        }
    }
    // Checked after all lines, so the colour may come from anywhere in the source or its includes.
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
    // One block holds all stamps: vertical phase outermost, then horizontal phase, then rows and
    // pixels. With 2 bits and side 5 that is 16 stamps of 25 bytes, 400 in all.
    uint8_t* p = out.allocate(phases * phases * side * side);
    constexpr int kSamples = 16;
    for (int py = 0; py < phases; py++)
        for (int px = 0; px < phases; px++) {
            const double cx = centre + double(px) / phases, cy = centre + double(py) / phases;
            for (int j = 0; j < side; j++)
                for (int i = 0; i < side; i++) {
                    // The count of 0..256 samples is scaled to 0..255 with rounding: 128 gives
                    // 128, 256 gives 255.
                    int inside = 0;
                    for (int sy = 0; sy < kSamples; sy++)
                        for (int sx = 0; sx < kSamples; sx++) {
                            // Samples sit in the middle of their cells, the first at 1/32 of a
                            // pixel.
                            const double dx = i + (sx + 0.5) / kSamples - cx;
                            const double dy = j + (sy + 0.5) / kSamples - cy;
                            // The strict comparison leaves a pen of diameter 0 with no coverage at
                            // all.
                            if (dx * dx + dy * dy < radius * radius) inside++;
                        }
                    *p++ = uint8_t((inside * 255 + kSamples * kSamples / 2) / (kSamples * kSamples));
                }
        }
}

} // namespace

void buildBrushes(const std::string& source, CBrushSet& set) {
    // Both settings apply to the brush lines below them, so one source can mix brushes with
    // different phases or scales.
    int bits = 4;
    std::vector<double> scales(std::begin(kScales), std::end(kScales));
    for (const Line& line : readSource(source)) {
        const std::string& what = line.words[0];
        if (what == "subpixel-bits") {
            bits = line.integer(1);
            if (bits < 0 || bits > CBrush::kMaxSubpixelBits) line.fail("sub-pixel bits out of range");
        } else if (what == "scales") {
            // A scales line replaces the whole list, the built-in one included.
            scales.clear();
            for (size_t i = 1; i < line.words.size(); i++)
                scales.push_back(line.number(i));
        } else if (what == "brush") {
            const double size = line.number(1);
            if (size < 0 || size > 32) line.fail("brush size out of range");
            auto* brush = new CBrush();
            // The brush joins the set before its variants exist. If a later check throws, the set
            // is left incomplete, and run() in gfxc.cpp then skips the save.
            set.brushes.append(brush);
            brush->size = size;
            brush->subpixelBits = bits;
            for (double scale : scales) {
                auto variant = std::make_unique<CBrushVariant>();
                const double diameter = size * scale;
                // Leaves half a pixel between the stamp's edge and the disc at phase 0.
                variant->stampCentre = diameter / 2 + 0.5;
                const double reach =
                    variant->stampCentre + diameter / 2 + double((1 << bits) - 1) / (1 << bits);
                // Adds the same margin on the far side at the last phase. Size 4 at scale 1 with 4
                // bits: centre 2.5, reach 5.4375, side 6. The tiny subtraction stops
                // floating-point error from pushing a whole number up to the next side.
                variant->stampSize = std::max(2, int(std::ceil(reach + 0.5 - 1e-9)));
                // Tested before rendering, so an oversized stamp is never allocated.
                if (variant->stampSize > CBrush::kMaxStampSize) line.fail("brush too large");
                renderStamps(diameter, bits, variant->stampSize, variant->stampCentre, variant->stamps);
                // Variants are keyed by scale; a scale listed twice keeps the later one.
                brush->variants.findOrInsert(scale)->value = std::move(variant);
            }
        } else {
            line.fail("unknown line '" + what + "'");
        }
    }
}

} // namespace gfxc
