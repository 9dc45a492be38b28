#include "Filters/CSplineTable.h"

#include <cmath>
#include <cstring>

namespace mqd {

namespace {

// The integer nearest to v, halves away from zero, kept within a range that any column test
// handles; a position that is not a number gives a column no output has.
int64_t nearest(double v) {
    if (!(v == v)) return INT64_MIN / 2;
    const double r = std::round(v);
    if (r > 1e15) return static_cast<int64_t>(1e15);
    if (r < -1e15) return -static_cast<int64_t>(1e15);
    return static_cast<int64_t>(r);
}

} // namespace

void CSplineTable::build(int32_t rowCount, double stepDensity, bool linear) {
    if (rowCount < 0) rowCount = 0;
    rows = rowCount;
    density = stepDensity;
    weights.resize(4 * rowCount);
    for (int32_t r = 1; r <= rowCount; ++r) {
        double* w = weights.data() + 4 * (r - 1);
        const double d = static_cast<double>(r) / rowCount;
        if (linear) {
            w[0] = 0.0;
            w[1] = 1.0 - d;
            w[2] = d;
            w[3] = 0.0;
        } else {
            const double d2 = d * d;
            const double d3 = d2 * d;
            w[0] = -0.5 * d3 + d2 - 0.5 * d;
            w[1] = 1.5 * d3 - 2.5 * d2 + 1.0;
            w[2] = -1.5 * d3 + 2.0 * d2 + 0.5 * d;
            w[3] = 0.5 * d3 - 0.5 * d2;
        }
    }
}

void CSplineTable::resample(const double* xs, const double* ys, int32_t pointCount, double* out,
                            int32_t outCount, double fillValue) const {
    if (outCount < 1) return;
    if (pointCount <= 1) {
        const double v = pointCount == 1 ? ys[0] : 0.0;
        for (int32_t k = 0; k < outCount; ++k)
            out[k] = v;
        return;
    }

    // Which columns have been written is kept apart from the values, so that any value (also a
    // large one) a curve produces stays where the curve put it.
    CArray<uint8_t, 64> written;
    written.resize(outCount);
    std::memset(written.data(), 0, static_cast<size_t>(outCount));
    auto put = [&](int64_t k, double y) {
        if (k >= 0 && k < outCount && !written[static_cast<int32_t>(k)]) {
            out[k] = y;
            written[static_cast<int32_t>(k)] = 1;
        }
    };

    const double c = outCount - 1;
    const int32_t last = pointCount - 1;
    double px = xs[0], py = ys[0];

    for (int32_t i = 0; i + 1 < pointCount && rows > 0; ++i) {
        const double dx = xs[i + 1] - xs[i], dy = ys[i + 1] - ys[i];
        const int64_t steps = nearest(std::sqrt(dx * dx + dy * dy) * outCount * density);
        const int32_t i0 = i - 1 < 0 ? 0 : i - 1;
        const int32_t i2 = i + 1 > last ? last : i + 1;
        const int32_t i3 = i + 2 > last ? last : i + 2;

        const int64_t stepCount = steps <= 1 ? 1 : (steps >= rows ? rows : steps);
        for (int64_t s = 1; s <= stepCount; ++s) {
            int64_t r;
            if (steps <= 1)
                r = rows;
            else if (steps >= rows)
                r = s;
            else
                r = (2 * s * rows + steps) / (2 * steps); // nearest row to s * rows / steps, halves up
            const double* w = weights.data() + 4 * (r - 1);
            const double x = w[0] * xs[i0] + w[1] * xs[i] + w[2] * xs[i2] + w[3] * xs[i3];
            const double y = w[0] * ys[i0] + w[1] * ys[i] + w[2] * ys[i2] + w[3] * ys[i3];

            // A straight line at the output's resolution from the previous point to this one.
            // A step from or to a position that is not finite has no columns to draw.
            const int64_t u = nearest(px * c), v = nearest(x * c);
            if (!std::isfinite(px * c) || !std::isfinite(x * c)) {
                // nothing to draw
            } else if (u == v) {
                put(u, y);
            } else {
                const bool forward = u < v;
                const double pl = forward ? px * c : x * c, yl = forward ? py : y;
                const double pr = forward ? x * c : px * c, yr = forward ? y : py;
                const int64_t a = forward ? u : v, b = forward ? v : u;
                if (a < outCount && b > 0) {
                    const double slope = (yr - yl) / (pr - pl);
                    const int64_t from = a > 0 ? a : 0, to = b < outCount ? b : outCount;
                    for (int64_t k = from; k < to; ++k)
                        if (!written[static_cast<int32_t>(k)])
                            put(k, yl + (static_cast<double>(k) - pl) * slope);
                }
            }
            px = x;
            py = y;
        }
    }

    put(nearest(xs[last] * c), ys[last]);

    for (int32_t k = 0; k < outCount; ++k)
        if (!written[k]) out[k] = fillValue;
}

} // namespace mqd
