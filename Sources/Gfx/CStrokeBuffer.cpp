/*
 * Turns a polyline into an 8-bit coverage mask, then blends that mask onto the bitmap in one
 * colour. prepare must come first to size the mask, then rasterize, which clips the segments and
 * calls stamp along them, then composite. A mask row starts with two int32 values, the first
 * covered column (-1 for an empty row) and the column past the last, followed by the coverage
 * bytes. An 8-pixel margin surrounds the bitmap, so mask column 0 stands for x = -8.
 */
#include "Gfx/CStrokeBuffer.h"

#include <cmath>
#include <cstring>

#include "Core/CString.h"
#include "Gfx/CBrush.h"
#include "Gfx/CColor.h"
#include "Gfx/CLinearBitmap.h"

namespace mqd {

namespace {

constexpr double kFixedOne = 4194304.0; // 2^22: fraction bits of stamp positions
constexpr double kEdge = 1e-5;

struct CBitLengths {
    uint8_t of[256];
    constexpr CBitLengths() : of{} {
        for (int32_t v = 1; v < 256; v++)
            of[v] = uint8_t(of[v >> 1] + 1);
    }
};
constexpr CBitLengths kBitLengths;

// Index 0 is the start of the span, 1 its exclusive end. memcpy reads the int32 from the bytes
// whatever their alignment.
int32_t loadSpan(const uint8_t* row, int32_t which) {
    int32_t v;
    std::memcpy(&v, row + 4 * which, 4);
    return v;
}
void storeSpan(uint8_t* row, int32_t which, int32_t v) {
    std::memcpy(row + 4 * which, &v, 4);
}

// Cohen-Sutherland outcode against the stamp window.
int32_t outcode(double x, double y, double xmin, double xmax, double ymin, double ymax) {
    return (x < xmin ? 8 : 0) | (x > xmax ? 4 : 0) | (y < ymin ? 2 : 0) | (y > ymax ? 1 : 0);
}

} // namespace

// Two to the power of the result is greater than the size: 300 >> 8 is 1, so the result is 1 + 8 =
// 9, and 2^9 is 512. A zero or negative size counts as 1.
int32_t CStrokeBuffer::bitLength(int32_t size) {
    const uint32_t v = size > 0 ? uint32_t(size) : 1u;
    if (v >> 24) return kBitLengths.of[v >> 24] + 24;
    if (v >> 16) return kBitLengths.of[v >> 16] + 16;
    if (v >> 8) return kBitLengths.of[v >> 8] + 8;
    return kBitLengths.of[v];
}

// Expects the points in ascending x. With shifted x values 5, 10, 30, 40 and the edge at 20, the
// search stops at index 2 and the result is 1, the start of the segment that crosses the edge.
// rasterize stamps each segment on its own, so leaving out the earlier ones changes no pixel.
int32_t CStrokeBuffer::firstReachingPoint(const CStrokePoint* points, int32_t count, double originX,
                                          const CBrush& brush, const CPixelRect& clip) {
    if (points == nullptr || count <= 1) return 0;
    // The same shift and left window edge as rasterize: a segment whose two shifted ends lie left
    // of the edge is dropped there.
    const double shiftX = originX + 8.0 - brush.stampCentre;
    const double xmin = clip.x + kEdge;
    // The first point not left of the edge; a binary search stays in range whatever the order.
    int32_t lo = 0, hi = count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (points[mid].x + shiftX < xmin)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The segment that enters the window starts at the point before.
    if (lo >= count) return count - 1;
    return lo > 0 ? lo - 1 : 0;
}

void CStrokeBuffer::prepare(int32_t bitmapWidth, int32_t bitmapHeight) {
    const int32_t lw = bitLength(bitmapWidth);
    const int32_t lh = bitLength(bitmapHeight);
    if (lw == m_log2Width && lh == m_log2Height) return;
    m_log2Width = lw;
    m_log2Height = lh;
    m_block.allocate(int32_t(int64_t(rowStride()) * (bufferHeight() + 16)));
}

uint8_t CStrokeBuffer::coverageAt(int32_t x, int32_t y) const {
    if (m_log2Width < 0 || y + 8 < 0 || y + 8 >= bufferHeight() + 16) return 0;
    const uint8_t* row = rowAt(y + 8);
    const int32_t column = x + 8;
    // Bytes outside the span may be left from earlier strokes, so the span is tested before a
    // coverage byte is read.
    if (loadSpan(row, 0) < 0 || column < loadSpan(row, 0) || column >= loadSpan(row, 1)) return 0;
    return row[8 + column];
}

void CStrokeBuffer::rasterize(const CBrush& brush, const CStrokePoint* points, int32_t count, double originX,
                              double originY, const CPixelRect& clip) {
    m_stamps = brush.stamps();
    m_side = brush.stampSize;
    m_bits = brush.subpixelBits;
    // A brush of size 0 would lay stamps without end; its step is at least one sub-pixel phase.
    double step = brush.size / 4.0;
    const double finestStep = 1.0 / double(1 << m_bits);
    if (!(step >= finestStep)) step = finestStep;

    const double n = double(m_side);
    const double xmin = clip.x + kEdge;
    // A stamp may hang up to 8 pixels over the clip, which the margin holds. For clip.x 0, width
    // 100 and n 16, xmax is just under 100, so the last possible stamp starts at column 99 and
    // ends before column 115.
    const double xmax = double(clip.x) + clip.width - n + 16.0 - kEdge;
    const double ymin = clip.y + kEdge;
    const double ymax = double(clip.y) + clip.height - n + 16.0 - kEdge;

    // Marking the start is enough to empty a row, because stamp sets every coverage byte it brings
    // into the span.
    for (int32_t r = 0; r < bufferHeight() + 16; r++)
        storeSpan(rowAt(r), 0, -1);

    const double shiftX = originX + 8.0 - brush.stampCentre;
    const double shiftY = originY + 8.0 - brush.stampCentre;
    for (int32_t i = 0; i + 1 < count; i++) {
        double x0 = points[i].x + shiftX, y0 = points[i].y + shiftY;
        double x1 = points[i + 1].x + shiftX, y1 = points[i + 1].y + shiftY;
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) continue;

        int32_t c0 = outcode(x0, y0, xmin, xmax, ymin, ymax);
        int32_t c1 = outcode(x1, y1, xmin, xmax, ymin, ymax);
        bool accept = false;
        for (int32_t guard = 0; guard < 8; guard++) {
            if ((c0 | c1) == 0) {
                accept = true;
                break;
            }
            // Both ends lie beyond the same border, so the segment misses the window. Past this
            // test the ends are on different sides of the border handled below, which keeps the
            // divisor dx or dy from being zero.
            if (c0 & c1) break;
            const bool moveStart = c0 != 0;
            const int32_t code = moveStart ? c0 : c1;
            const double dx = x1 - x0, dy = y1 - y0;
            double& px = moveStart ? x0 : x1;
            double& py = moveStart ? y0 : y1;
            if (code & 12) {
                const double xb = (code & 8) ? xmin : xmax;
                py = py + (xb - px) * dy / dx;
                px = xb;
            } else {
                const double yb = (code & 2) ? ymin : ymax;
                px = px + (yb - py) * dx / dy;
                py = yb;
            }
            (moveStart ? c0 : c1) = outcode(px, py, xmin, xmax, ymin, ymax);
        }
        if (!accept) continue;

        const double dx = x1 - x0, dy = y1 - y0;
        // A segment of length 10 with step 2.5 gets 4 stamps, spaced 10 / 5 = 2 apart at 0, 2, 4
        // and 6, with none on the end point. A segment shorter than one step gets none.
        const double steps = std::floor(std::sqrt(dx * dx + dy * dy) / step);
        if (!(steps >= 1.0)) continue;
        const int64_t s = int64_t(steps);
        const int64_t fx = int64_t(std::floor(x0 * kFixedOne));
        const int64_t fy = int64_t(std::floor(y0 * kFixedOne));
        const int64_t ddx = int64_t(roundNearest(dx / double(s + 1) * kFixedOne));
        const int64_t ddy = int64_t(roundNearest(dy / double(s + 1) * kFixedOne));
        for (int64_t k = 0; k < s; k++)
            stamp(fx + k * ddx, fy + k * ddy);
    }
}

// Keeps the larger coverage where stamps overlap instead of adding them, so a stroke does not grow
// denser where it crosses itself.
void CStrokeBuffer::stamp(int64_t x, int64_t y) {
    const int32_t n = m_side;
    const int32_t mask = (1 << m_bits) - 1;
    const int32_t column = int32_t(x >> 22);
    const int32_t rowIndex = int32_t(y >> 22);
    // The top fraction bits choose the brush image for the sub-pixel position. With 2 bits, x =
    // 10.75 gives column 10 and phase 3; with phaseY 1 the image index is 3 + (1 << 2) = 7.
    const int32_t phaseX = int32_t(x >> (22 - m_bits)) & mask;
    const int32_t phaseY = int32_t(y >> (22 - m_bits)) & mask;
    // The stamp window keeps every stamp inside the margins; this guards against rounding only.
    if (column < 0 || rowIndex < 0 || column + n > bufferWidth() + 16 || rowIndex + n > bufferHeight() + 16)
        return;
    const uint8_t* source = m_stamps + int64_t(phaseX + (phaseY << m_bits)) * n * n;
    const int32_t c = column;
    for (int32_t r = 0; r < n; r++, source += n) {
        uint8_t* row = rowAt(rowIndex + r);
        uint8_t* cov = row + 8;
        const int32_t start = loadSpan(row, 0);
        const int32_t end = loadSpan(row, 1);
        if (start < 0) {
            storeSpan(row, 0, c);
            storeSpan(row, 1, c + n);
            std::memcpy(cov + c, source, size_t(n));
        } else if (c < start) {
            // Stamps of one stroke share one side, so a span is at least n wide, and a stamp that
            // begins left of it cannot pass its end. The end therefore stays as it is.
            for (int32_t i = 0; i < n; i++) {
                const int32_t col = c + i;
                cov[col] = col < start ? source[i] : (cov[col] > source[i] ? cov[col] : source[i]);
            }
            // A gap before the old span holds stale bytes: with start 20, c 5 and n 8, columns 13
            // to 19 are cleared as they join the span.
            if (c + n < start) std::memset(cov + c + n, 0, size_t(start - (c + n)));
            storeSpan(row, 0, c);
        } else if (c + n <= end) {
            for (int32_t i = 0; i < n; i++)
                if (source[i] > cov[c + i]) cov[c + i] = source[i];
        } else if (c < end) {
            for (int32_t i = 0; i < n; i++) {
                const int32_t col = c + i;
                cov[col] = col < end ? (cov[col] > source[i] ? cov[col] : source[i]) : source[i];
            }
            storeSpan(row, 1, c + n);
        } else {
            std::memset(cov + end, 0, size_t(c - end));
            std::memcpy(cov + c, source, size_t(n));
            storeSpan(row, 1, c + n);
        }
    }
}

void CStrokeBuffer::composite(CLinearBitmap& bitmap, const CPixelRect& clip, const CColor& color,
                              int32_t shade, double opacity) {
    const uint8_t* ramps = color.ramps();
    const int32_t c[3] = {ramps[512 + shade], ramps[256 + shade], ramps[shade]};
    const double scaled = 32768.0 * opacity * color.factor;
    // 15 fraction bits: opacity 0.5 with factor 1 gives 16384. A product that is not a number
    // fails both tests and gives 0.
    const int32_t m = scaled >= 32768.0 ? 32768 : (scaled >= 0.0 ? int32_t(roundNearest(scaled)) : 0);
    for (int32_t y = clip.y; y < clip.y + clip.height; y++) {
        const uint8_t* row = rowAt(y + 8);
        const int32_t start = loadSpan(row, 0);
        if (start < 0) continue;
        // Taking off the margin, and one more for the exclusive end, turns start 20 and end 36
        // into x 12 to 27. The clamps then drop what the stamps left outside the clip.
        int32_t from = start - 8, to = loadSpan(row, 1) - 9;
        if (from < clip.x) from = clip.x;
        if (to > clip.x + clip.width - 1) to = clip.x + clip.width - 1;
        uint8_t* d = bitmap.row(y) + int64_t(from) * 4;
        for (int32_t x = from; x <= to; x++, d += 4) {
            const int32_t w = row[8 + x + 8];
            if (w == 0) continue;
            // m has 15 fraction bits and w has 8, hence the shift by 23; the sum stays within 255
            // * 2^23, which fits an int32. Old value 200, colour 0, m 16384 and w 255 give 100. At
            // full weight the 15 bits cancel, and the shift by 8 gives the same result.
            for (int32_t k = 0; k < 3; k++) {
                const int32_t dv = d[k];
                if (m >= 32768)
                    d[k] = uint8_t((dv * 256 + (c[k] - dv) * w) >> 8);
                else
                    d[k] = uint8_t((dv * (1 << 23) + (c[k] - dv) * m * w) >> 23);
            }
        }
    }
}

} // namespace mqd
