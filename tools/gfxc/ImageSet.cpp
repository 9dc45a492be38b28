// The image-set builder: a manifest names ranges and images, and every layer of an image is drawn
// at each UI scale from vector shapes (or taken from one PNG per scale), so nothing is scaled from
// a bitmap.
//
//   range NAME FIRST LAST                   a named range ("" for the empty name)
//   image FIRST [LAST] [halfpixel]          the images FIRST to LAST get the layers that follow;
//                                           with "halfpixel" image FIRST + v is drawn half a pixel
//                                           further right when v has bit 0 and further down when
//                                           it has bit 1 (the sub-pixel variants of point images)
//   image FIRST LAST turn FROM TO           a filmstrip: image FIRST + k stands at the angle FROM +
//                                           (TO - FROM) x k / (LAST - FIRST), in degrees clockwise
//                                           from straight up, which "valuearc" and "pointer" follow
//   image ... origin X Y                    (last on an image line) the images are drawn with the
//                                           canvas point (X, Y) at the drawing position instead of
//                                           their top-left corner: sprites placed by their centre
//   panel FIRST W H CORNER                  the layers that follow are drawn W x H and cut into the
//                                           eight images of a nine-patch: FIRST + 0 bottom edge,
//                                           1 left edge, 2 right edge, 3 top edge, 4 bottom-left,
//                                           5 bottom-right, 6 top-left, 7 top-right corner (the
//                                           corners CORNER x CORNER, the edges what lies between)
//   layer SLOT FORMAT SHAPE ARGS...         one layer; FORMAT 1 (mask), 2 (shade) or 4 (direct)
//
// Layer shapes, in pixels at scale 1, with their shade (format 2: the shade index into the slot's
// colour; format 4: a grey level; format 1 keeps only the coverage):
//   box W H RADIUS SHADE_TOP SHADE_BOTTOM   a rounded rectangle, shaded from top to bottom
//   ring W H RADIUS THICKNESS SHADE         the outline of a rounded rectangle
//   disc W H DIAMETER SHADE_CENTRE SHADE_EDGE   a disc centred in a W x H image, shaded outwards
//   png FILE_0.8 FILE_1.0 FILE_1.25         pictures drawn for each scale (relative to the manifest)
//   draw [W H]                              a W x H canvas (the panel's size inside a panel) painted
//                                           by the drawing lines that follow, in order, each over
//                                           what is already there:
//     rect X Y W H RADIUS SHADE_TOP SHADE_BOTTOM     filled rounded rectangle, vertical shading
//     hrect X Y W H RADIUS SHADE_LEFT SHADE_RIGHT    the same, shaded from left to right
//     frame X Y W H RADIUS THICKNESS SHADE           outline of a rounded rectangle
//     circle CX CY DIAMETER SHADE_CENTRE SHADE_EDGE  filled disc, shaded outwards
//     annulus CX CY DIAMETER THICKNESS SHADE         outline of a circle
//     line X0 Y0 X1 Y1 WIDTH SHADE                   stroke with round ends
//     poly SHADE X0 Y0 X1 Y1 X2 Y2 ...               filled polygon (even-odd)
//     glow X Y W H RADIUS SPREAD SHADE OPACITY       soft shape: OPACITY inside the rounded
//                                                    rectangle, fading out over SPREAD around it
//     inglow X Y W H RADIUS SPREAD SHADE OPACITY     soft inner edge: OPACITY at the border of the
//                                                    rounded rectangle, fading out over SPREAD inwards
//     erase X Y W H RADIUS                           clears what lies inside the rounded rectangle
//     valuearc CX CY DIAMETER THICKNESS SHADE        arc of a circle from a filmstrip's FROM angle
//                                                    to the image's angle (nothing at FROM itself)
//     pointer CX CY R0 R1 WIDTH SHADE                stroke from radius R0 to R1 at the image's angle
// Rectangles and outlines are snapped to whole pixels at every scale so that borders stay crisp;
// coverage is sampled 6 x 6 times in pixels that an edge crosses (2 x 2 on canvases of more than
// 16384 pixels) and once elsewhere.
#include <algorithm>
#include <cmath>
#include <memory>

#include "Core/CString.h"
#include "GfxSources.h"
#include "Gfx/CImageSet.h"

using namespace mqd;

namespace gfxc {

namespace {

// ---------------------------------------------------------------------------------------------
// Drawing

struct Primitive {
    std::string kind;
    std::vector<double> args;
};

// How many numbers each drawing line takes ("poly" takes a shade and three or more points).
size_t argumentCount(const std::string& kind) {
    if (kind == "rect" || kind == "hrect" || kind == "frame") return 7;
    if (kind == "circle" || kind == "annulus") return 5;
    if (kind == "line") return 6;
    if (kind == "glow" || kind == "inglow") return 8;
    if (kind == "erase" || kind == "valuearc") return 5;
    if (kind == "pointer") return 6;
    return 0;
}

bool isDrawingLine(const std::string& word) {
    return word == "poly" || argumentCount(word) != 0;
}

// Signed distance from (x, y) to a rounded rectangle (negative inside).
double roundedDistance(double x, double y, double x0, double y0, double x1, double y1, double r) {
    r = std::min({r, (x1 - x0) / 2, (y1 - y0) / 2});
    r = std::max(r, 0.0);
    const double qx = std::fabs(x - (x0 + x1) / 2) - ((x1 - x0) / 2 - r);
    const double qy = std::fabs(y - (y0 + y1) / 2) - ((y1 - y0) / 2 - r);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

double smoothFall(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return 1 - t * t * (3 - 2 * t);
}

enum class Kind { Rect, HRect, Frame, Circle, Annulus, Line, Poly, Glow, InGlow, Erase, ValueArc, Pointer };

Kind kindOf(const std::string& name) {
    static const std::pair<const char*, Kind> names[] = {
        {"rect", Kind::Rect},     {"hrect", Kind::HRect},       {"frame", Kind::Frame},
        {"circle", Kind::Circle}, {"annulus", Kind::Annulus},   {"line", Kind::Line},
        {"poly", Kind::Poly},     {"glow", Kind::Glow},         {"inglow", Kind::InGlow},
        {"erase", Kind::Erase},   {"valuearc", Kind::ValueArc}, {"pointer", Kind::Pointer}};
    for (const auto& [n, k] : names)
        if (name == n) return k;
    return Kind::Erase; // not reached: lines are checked when read
}

// A primitive placed at one scale: every length in pixels of that scale.
struct Placed {
    const Primitive* p = nullptr;
    Kind kind = Kind::Rect;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0; // box (rectangles), centre (circles), ends (lines)
    double r = 0, t = 0, d = 0;            // radius, thickness or stroke width, spread or diameter
    double from = 0, sweep = 0;            // value arcs: start angle and extent, degrees
    std::vector<double> points;            // polygon corners
};

// Sample coverage (0..1) and shade of one primitive at (x, y).
void sample(const Placed& q, double x, double y, double& cover, double& shade) {
    const Kind k = q.kind;
    const std::vector<double>& a = q.p->args;
    cover = 0;
    shade = 0;
    if (k == Kind::Rect || k == Kind::HRect) {
        if (roundedDistance(x, y, q.x0, q.y0, q.x1, q.y1, q.r) > 0) return;
        cover = 1;
        const double f = k == Kind::Rect ? (y - q.y0) / std::max(1e-9, q.y1 - q.y0)
                                         : (x - q.x0) / std::max(1e-9, q.x1 - q.x0);
        shade = a[5] + (a[6] - a[5]) * std::clamp(f, 0.0, 1.0);
    } else if (k == Kind::Frame) {
        const double d = roundedDistance(x, y, q.x0, q.y0, q.x1, q.y1, q.r);
        cover = d <= 0 && d > -q.t ? 1 : 0;
        shade = a[6];
    } else if (k == Kind::Circle) {
        const double d = std::hypot(x - q.x0, y - q.y0);
        cover = d <= q.d / 2 ? 1 : 0;
        shade = a[3] + (a[4] - a[3]) * std::min(1.0, d / std::max(1e-9, q.d / 2));
    } else if (k == Kind::Annulus) {
        const double d = std::hypot(x - q.x0, y - q.y0);
        cover = d <= q.d / 2 && d > q.d / 2 - q.t ? 1 : 0;
        shade = a[4];
    } else if (k == Kind::ValueArc) {
        const double d = std::hypot(x - q.x0, y - q.y0);
        const double angle = std::atan2(x - q.x0, q.y0 - y) * 180 / M_PI; // clockwise from up
        const double along = std::fmod(angle - q.from + 720, 360);
        cover = d <= q.d / 2 && d > q.d / 2 - q.t && along < q.sweep ? 1 : 0;
        shade = a[4];
    } else if (k == Kind::Line || k == Kind::Pointer) { // both take their shade sixth
        const double dx = q.x1 - q.x0, dy = q.y1 - q.y0, len2 = dx * dx + dy * dy;
        const double u = len2 > 0 ? std::clamp(((x - q.x0) * dx + (y - q.y0) * dy) / len2, 0.0, 1.0) : 0;
        cover = std::hypot(x - (q.x0 + u * dx), y - (q.y0 + u * dy)) <= q.t / 2 ? 1 : 0;
        shade = a[5];
    } else if (k == Kind::Poly) {
        bool in = false;
        const size_t n = q.points.size() / 2;
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const double xi = q.points[2 * i], yi = q.points[2 * i + 1];
            const double xj = q.points[2 * j], yj = q.points[2 * j + 1];
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
        }
        cover = in ? 1 : 0;
        shade = a[0];
    } else if (k == Kind::Glow) {
        const double d = roundedDistance(x, y, q.x0, q.y0, q.x1, q.y1, q.r);
        cover = a[7] * (d <= 0 ? 1 : smoothFall(d / std::max(1e-9, q.d)));
        shade = a[6];
    } else if (k == Kind::InGlow) {
        const double d = roundedDistance(x, y, q.x0, q.y0, q.x1, q.y1, q.r);
        cover = d > 0 ? 0 : a[7] * smoothFall(-d / std::max(1e-9, q.d));
        shade = a[6];
    } else if (k == Kind::Erase) {
        cover = roundedDistance(x, y, q.x0, q.y0, q.x1, q.y1, q.r) <= 0 ? 1 : 0;
    }
}

// The angle (degrees) of the image in a filmstrip and the angle its sweep starts at.
struct Turn {
    double from = 0, angle = 0;
};

Placed place(const Primitive& p, double scale, double dx, double dy, const Turn& turn) {
    Placed q;
    q.p = &p;
    q.kind = kindOf(p.kind);
    const std::vector<double>& a = p.args;
    // Whole pixels for rectangles and outlines, so that edges are crisp at every scale.
    auto snap = [](double v) { return std::round(v); };
    if (p.kind == "rect" || p.kind == "hrect" || p.kind == "frame" || p.kind == "glow" ||
        p.kind == "inglow" || p.kind == "erase") {
        q.x0 = snap(a[0] * scale) + dx;
        q.y0 = snap(a[1] * scale) + dy;
        q.x1 = snap((a[0] + a[2]) * scale) + dx;
        q.y1 = snap((a[1] + a[3]) * scale) + dy;
        q.r = a[4] * scale;
        if (p.kind == "frame") q.t = std::max(1.0, snap(a[5] * scale));
        if (p.kind == "glow" || p.kind == "inglow") q.d = a[5] * scale;
    } else if (p.kind == "circle" || p.kind == "annulus") {
        q.x0 = a[0] * scale + dx;
        q.y0 = a[1] * scale + dy;
        q.d = a[2] * scale;
        if (p.kind == "annulus") q.t = std::max(1.0, a[3] * scale);
    } else if (p.kind == "valuearc") {
        q.x0 = a[0] * scale + dx;
        q.y0 = a[1] * scale + dy;
        q.d = a[2] * scale;
        q.t = std::max(1.0, a[3] * scale);
        q.from = turn.from;
        q.sweep = turn.angle - turn.from;
    } else if (p.kind == "pointer") {
        const double rad = turn.angle * M_PI / 180, sx = std::sin(rad), sy = -std::cos(rad);
        q.x0 = (a[0] + a[2] * sx) * scale + dx;
        q.y0 = (a[1] + a[2] * sy) * scale + dy;
        q.x1 = (a[0] + a[3] * sx) * scale + dx;
        q.y1 = (a[1] + a[3] * sy) * scale + dy;
        q.t = std::max(1.0, a[4] * scale);
    } else if (p.kind == "line") {
        q.x0 = a[0] * scale + dx;
        q.y0 = a[1] * scale + dy;
        q.x1 = a[2] * scale + dx;
        q.y1 = a[3] * scale + dy;
        q.t = std::max(1.0, a[4] * scale);
    } else if (p.kind == "poly") {
        for (size_t i = 1; i < a.size(); i += 2) {
            q.points.push_back(a[i] * scale + dx);
            q.points.push_back(a[i + 1] * scale + dy);
        }
    }
    return q;
}

// How far (x, y) lies from the nearest edge of the primitive's coverage; a large value for the soft
// shapes, whose coverage changes smoothly, and -1 where it is not worked out (always sampled).
double edgeDistance(const Placed& q, double x, double y) {
    switch (q.kind) {
    case Kind::Rect:
    case Kind::HRect:
    case Kind::Erase:
        return std::fabs(roundedDistance(x, y, q.x0, q.y0, q.x1, q.y1, q.r));
    case Kind::Frame: {
        const double d = roundedDistance(x, y, q.x0, q.y0, q.x1, q.y1, q.r);
        return std::min(std::fabs(d), std::fabs(d + q.t));
    }
    case Kind::Circle:
        return std::fabs(std::hypot(x - q.x0, y - q.y0) - q.d / 2);
    case Kind::Annulus:
    case Kind::ValueArc: {
        const double h = std::hypot(x - q.x0, y - q.y0);
        const double d = std::min(std::fabs(h - q.d / 2), std::fabs(h - (q.d / 2 - q.t)));
        if (q.kind == Kind::Annulus) return d;
        return h > q.d / 2 || h < q.d / 2 - q.t ? d : -1; // inside the ring the arc's ends matter
    }
    case Kind::Line:
    case Kind::Pointer: {
        const double dx = q.x1 - q.x0, dy = q.y1 - q.y0, len2 = dx * dx + dy * dy;
        const double u = len2 > 0 ? std::clamp(((x - q.x0) * dx + (y - q.y0) * dy) / len2, 0.0, 1.0) : 0;
        return std::fabs(std::hypot(x - (q.x0 + u * dx), y - (q.y0 + u * dy)) - q.t / 2);
    }
    case Kind::Glow:
    case Kind::InGlow:
        return 1e9;
    case Kind::Poly:
        return -1;
    }
    return -1;
}

// Paints the primitives in order into a width x height canvas: shade in bytes 0..2, coverage in
// byte 3. (dx, dy) moves everything by a fraction of a pixel.
std::vector<uint8_t> paintCanvas(const std::vector<Primitive>& prims, double scale, int width, int height,
                                 double dx, double dy, const Turn& turn = {}) {
    std::vector<Placed> placed;
    for (const Primitive& p : prims)
        placed.push_back(place(p, scale, dx, dy, turn));
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    // Large canvases are soft lights and shadows; fewer samples keep them quick.
    const int fullSamples = size_t(width) * height > 16384 ? 2 : 6;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // A pixel that no edge crosses is sampled once, at its centre.
            bool uniform = true;
            for (const Placed& q : placed)
                uniform = uniform && edgeDistance(q, x + 0.5, y + 0.5) > 0.75;
            const int kSamples = uniform ? 1 : fullSamples;
            double alpha = 0, shadeSum = 0; // sums over the samples, shade premultiplied
            for (int sy = 0; sy < kSamples; sy++)
                for (int sx = 0; sx < kSamples; sx++) {
                    const double px = x + (sx + 0.5) / kSamples, py = y + (sy + 0.5) / kSamples;
                    double a = 0, s = 0; // this sample, shade premultiplied
                    for (const Placed& q : placed) {
                        double c = 0, shade = 0;
                        sample(q, px, py, c, shade);
                        if (c <= 0) continue;
                        if (q.kind == Kind::Erase) {
                            a *= 1 - c;
                            s *= 1 - c;
                        } else {
                            a = c + a * (1 - c);
                            s = shade * c + s * (1 - c);
                        }
                    }
                    alpha += a;
                    shadeSum += s;
                }
            uint8_t* out = &pixels[(size_t(y) * width + x) * 4];
            const double shade = alpha > 0 ? shadeSum / alpha : 0;
            out[0] = out[1] = out[2] = uint8_t(std::lround(std::clamp(shade, 0.0, 255.0)));
            out[3] = uint8_t(std::lround(std::clamp(alpha / (kSamples * kSamples), 0.0, 1.0) * 255));
        }
    return pixels;
}

// The layer shapes of one line ("box", "ring", "disc") as a canvas of their own size.
std::vector<Primitive> shapeAsPrimitives(const std::string& kind, const std::vector<double>& a) {
    if (kind == "box") return {{"rect", {0, 0, a[0], a[1], a[2], a[3], a[4]}}};
    if (kind == "ring") return {{"frame", {0, 0, a[0], a[1], a[2], a[3], a[4]}}};
    return {{"circle", {a[0] / 2, a[1] / 2, a[2], a[3], a[4]}}};
}

// ---------------------------------------------------------------------------------------------
// Manifest

// The layer being collected: its drawing lines follow it in the manifest.
struct PendingLayer {
    const Line* line = nullptr;
    int slot = 0, format = 2;
    double width = 0, height = 0; // at scale 1
    std::vector<Primitive> prims;
};

// The images the next layers go to: a plain run of images or a nine-patch.
struct Target {
    int first = -1, last = -1;
    bool halfPixel = false;
    bool turn = false;
    double from = 0, to = 0;
    bool panel = false;
    double panelWidth = 0, panelHeight = 0, corner = 0;
    double originX = 0, originY = 0; // at scale 1: the canvas point drawn at the drawing position
};

int scaled(double v, double scale) {
    return int(std::lround(v * scale));
}

void checkSize(const Line& line, int width, int height) {
    if (width < 1 || height < 1 || width > 4096 || height > 4096) line.fail("image size out of range");
}

// Copies the w x h block at (x, y) out of a canvas of the given width.
std::vector<uint8_t> cut(const std::vector<uint8_t>& canvas, int canvasWidth, int x, int y, int w, int h) {
    std::vector<uint8_t> part(size_t(w) * h * 4);
    for (int row = 0; row < h; row++)
        std::copy_n(&canvas[(size_t(y + row) * canvasWidth + x) * 4], size_t(w) * 4,
                    &part[size_t(row) * w * 4]);
    return part;
}

// The layer's pixel box starts at (left, top) from the image's drawing position.
void encodeInto(CImageSet& set, int index, const PendingLayer& pending, double scale,
                const std::vector<uint8_t>& pixels, int width, int height, CImageLayer*& layer, int left = 0,
                int top = 0) {
    if (layer == nullptr) {
        layer = new CImageLayer();
        set.images[index]->layers.append(layer);
    }
    layer->encode(scale, pending.slot, pixels.data(), width, height, 32, left, top, 0, 0, 0.0, pending.format,
                  true);
}

void drawLayer(CImageSet& set, const Target& target, const PendingLayer& pending) {
    const Line& line = *pending.line;
    if (target.panel) {
        // One canvas per scale, cut into the eight border images.
        CImageLayer* layers[8] = {};
        for (double scale : kScales) {
            const int w = scaled(target.panelWidth, scale), h = scaled(target.panelHeight, scale);
            const int c = scaled(target.corner, scale);
            checkSize(line, w, h);
            if (c < 1 || w - 2 * c < 1 || h - 2 * c < 1) line.fail("panel corners leave no edge");
            const std::vector<uint8_t> canvas = paintCanvas(pending.prims, scale, w, h, 0, 0);
            const int mw = w - 2 * c, mh = h - 2 * c;
            struct Piece {
                int x, y, w, h;
            };
            const Piece pieces[8] = {{c, h - c, mw, c}, {0, c, c, mh},    {w - c, c, c, mh},
                                     {c, 0, mw, c},     {0, h - c, c, c}, {w - c, h - c, c, c},
                                     {0, 0, c, c},      {w - c, 0, c, c}};
            for (int i = 0; i < 8; i++) {
                const Piece& p = pieces[i];
                encodeInto(set, target.first + i, pending, scale, cut(canvas, w, p.x, p.y, p.w, p.h), p.w,
                           p.h, layers[i]);
            }
        }
        return;
    }
    // A layer that does not follow a filmstrip's angle is the same picture in every image of the
    // run that stands at the same sub-pixel offset: it is painted once per scale and offset (a
    // knob's cap and track, the same in all of its frames, were most of the image sets' time).
    const bool turns =
        target.turn && std::any_of(pending.prims.begin(), pending.prims.end(), [](const Primitive& p) {
            return p.kind == "valuearc" || p.kind == "pointer";
        });
    std::vector<uint8_t> painted[4][std::size(kScales)]; // by offset (v & 3) and scale
    for (int i = target.first; i <= target.last; i++) {
        const int v = i - target.first;
        const double dx = target.halfPixel && (v & 1) ? 0.5 : 0, dy = target.halfPixel && (v & 2) ? 0.5 : 0;
        Turn turn;
        if (target.turn) {
            turn.from = target.from;
            turn.angle =
                target.from + (target.to - target.from) * v / std::max(1, target.last - target.first);
        }
        CImageLayer* layer = nullptr;
        for (size_t k = 0; k < std::size(kScales); k++) {
            const double scale = kScales[k];
            const int w = scaled(pending.width, scale), h = scaled(pending.height, scale);
            checkSize(line, w, h);
            std::vector<uint8_t>& canvas = painted[target.halfPixel ? v & 3 : 0][k];
            if (turns || canvas.empty()) canvas = paintCanvas(pending.prims, scale, w, h, dx, dy, turn);
            encodeInto(set, i, pending, scale, canvas, w, h, layer, -scaled(target.originX, scale),
                       -scaled(target.originY, scale));
        }
    }
}

void pngLayer(CImageSet& set, const std::string& manifest, const Line& line, const Target& target, int slot,
              int format) {
    if (target.panel) line.fail("a panel is drawn, not read from pictures");
    const std::string folder =
        manifest.find('/') == std::string::npos ? "" : manifest.substr(0, manifest.rfind('/') + 1);
    for (int i = target.first; i <= target.last; i++) {
        auto* layer = new CImageLayer();
        set.images[i]->layers.append(layer);
        for (size_t k = 0; k < std::size(kScales); k++) {
            int w = 0, h = 0;
            const std::vector<uint8_t> pixels = readPng(folder + line.word(4 + k), format, w, h);
            layer->encode(kScales[k], slot, pixels.data(), w, h, 32, -scaled(target.originX, kScales[k]),
                          -scaled(target.originY, kScales[k]), 0, 0, 0.0, format, true);
        }
    }
}

// Makes the images first..last exist and empty.
void freshImages(const Line& line, CImageSet& set, int first, int last) {
    if (first < 0 || last < first || last > CImageSet::kMaxIndex) line.fail("bad image indices");
    if (last >= set.images.count()) set.images.resizeWithNulls(last + 1);
    for (int i = first; i <= last; i++) {
        delete set.images[i];
        set.images[i] = new CImage();
    }
}

} // namespace

void buildImageSet(const std::string& manifest, CImageSet& set) {
    const std::vector<Line> lines = readSource(manifest);
    Target target;
    PendingLayer pending;
    auto flush = [&]() {
        if (pending.line != nullptr) drawLayer(set, target, pending);
        pending = PendingLayer{};
    };
    for (const Line& line : lines) {
        const std::string& what = line.words[0];
        if (isDrawingLine(what)) {
            if (pending.line == nullptr) line.fail("a drawing line outside a 'draw' layer");
            Primitive p{what, {}};
            const size_t wanted = what == "poly" ? line.words.size() - 1 : argumentCount(what);
            if (what == "poly" && (wanted < 7 || wanted % 2 == 0))
                line.fail("a polygon needs a shade and 3 or more points");
            if (line.words.size() > wanted + 1) line.fail("too many values after '" + what + "'");
            for (size_t i = 0; i < wanted; i++)
                p.args.push_back(line.number(1 + i));
            pending.prims.push_back(std::move(p));
            continue;
        }
        flush();
        if (what == "range") {
            CImageRange& range = set.insertRange(CString(line.word(1).c_str()));
            range.first = line.integer(2);
            range.last = line.integer(3);
        } else if (what == "image") {
            target = Target{};
            target.first = line.integer(1);
            size_t next = 2;
            target.last = target.first;
            if (line.words.size() > 2 && line.words[2] != "halfpixel" && line.words[2] != "turn" &&
                line.words[2] != "origin") {
                target.last = line.integer(2);
                next = 3;
            }
            if (line.words.size() > next && line.words[next] == "turn") {
                target.turn = true;
                target.from = line.number(next + 1);
                target.to = line.number(next + 2);
                if (std::fabs(target.to - target.from) > 360)
                    line.fail("a filmstrip turns at most 360 degrees");
                next += 3;
            } else if (line.words.size() > next && line.words[next] == "halfpixel") {
                target.halfPixel = true;
                next++;
            }
            if (line.words.size() > next && line.words[next] == "origin") {
                target.originX = line.number(next + 1);
                target.originY = line.number(next + 2);
                if (std::fabs(target.originX) > 4096 || std::fabs(target.originY) > 4096)
                    line.fail("origin out of range");
                next += 3;
            }
            if (line.words.size() > next) line.fail("unexpected '" + line.words[next] + "'");
            freshImages(line, set, target.first, target.last);
        } else if (what == "panel") {
            target = Target{};
            target.panel = true;
            target.first = line.integer(1);
            target.last = target.first + 7;
            target.panelWidth = line.number(2);
            target.panelHeight = line.number(3);
            target.corner = line.number(4);
            freshImages(line, set, target.first, target.last);
        } else if (what == "layer") {
            if (target.first < 0) line.fail("a layer before the first image");
            const int slot = line.integer(1), format = line.integer(2);
            if (format != 1 && format != 2 && format != 4) line.fail("format must be 1, 2 or 4");
            const std::string& shape = line.word(3);
            if (shape == "png") {
                pngLayer(set, manifest, line, target, slot, format);
                continue;
            }
            pending.line = &line;
            pending.slot = slot;
            pending.format = format;
            if (shape == "draw") {
                if (!target.panel) {
                    pending.width = line.number(4);
                    pending.height = line.number(5);
                }
            } else if (shape == "box" || shape == "ring" || shape == "disc") {
                if (target.panel) line.fail("a panel takes 'draw' layers");
                std::vector<double> args;
                for (size_t i = 0; i < 5; i++)
                    args.push_back(line.number(4 + i));
                pending.width = args[0];
                pending.height = args[1];
                pending.prims = shapeAsPrimitives(shape, args);
            } else {
                line.fail("unknown shape '" + shape + "'");
            }
        } else {
            line.fail("unknown line '" + what + "'");
        }
    }
    flush();
}

} // namespace gfxc
