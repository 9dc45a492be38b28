// Renders a curve given by an ordered list of points into evenly spaced output values, as the
// editor's point display needs to draw a filter curve. Between neighbouring points the curve is a
// Catmull-Rom (or linear) blend of four points whose weights are computed once per table; steps
// are joined by straight lines at the output's resolution, and columns the curve does not reach
// get a fill value.
#pragma once

#include "Core/CArray.h"

#include <cstdint>

namespace mqd {

class CSplineTable {
public:
    // Fills rows 1..rowCount: row r blends at the fraction r / rowCount of a segment (the last
    // row lands on the segment's end point). Linear rows when `linear` is set, else cubic.
    void build(int32_t rowCount, double density, bool linear);

    // Writes outCount values (outCount >= 1) of the curve through the points (xs[k], ys[k]).
    // Positions run from 0 (first output value) to 1 (last). The first part of the curve to reach
    // a column sets it; unreached columns get fillValue. No points: all 0.0; one point: all ys[0].
    void resample(const double* xs, const double* ys, int32_t pointCount, double* out, int32_t outCount,
                  double fillValue) const;

    int32_t rowCount() const { return rows; }
    double stepDensity() const { return density; }
    // The four weights of row r (1..rowCount).
    const double* row(int32_t r) const { return weights.data() + 4 * (r - 1); }

private:
    int32_t rows = 0;
    double density = 0.0; // steps per segment, per unit of segment length and per output value
    CArray<double, 4> weights;
};

} // namespace mqd
