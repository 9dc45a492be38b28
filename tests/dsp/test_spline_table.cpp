// The spline table that turns a curve's points into one value per output column.

#include "Filters/CSplineTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using mqd::CSplineTable;

namespace {

std::vector<double> render(const CSplineTable& t, const std::vector<double>& xs,
                           const std::vector<double>& ys, int outCount, double fill) {
    std::vector<double> out(outCount + 2, -777.0);
    t.resample(xs.data(), ys.data(), static_cast<int>(xs.size()), out.data() + 1, outCount, fill);
    EXPECT_EQ(out.front(), -777.0);
    EXPECT_EQ(out.back(), -777.0);
    return std::vector<double>(out.begin() + 1, out.end() - 1);
}

TEST(SplineTable, RowsSumToOneAndEndOnTheNextPoint) {
    for (bool linear : {true, false}) {
        CSplineTable t;
        t.build(7, 0.5, linear);
        EXPECT_EQ(t.rowCount(), 7);
        for (int r = 1; r <= 7; ++r) {
            const double* w = t.row(r);
            EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-15);
        }
        const double* end = t.row(7);
        EXPECT_EQ(end[0], 0.0);
        EXPECT_EQ(end[1], 0.0);
        EXPECT_EQ(end[2], 1.0);
        EXPECT_EQ(end[3], 0.0);
    }
    CSplineTable cubic;
    cubic.build(2, 0.5, false);
    const double* half = cubic.row(1); // d = 0.5
    EXPECT_DOUBLE_EQ(half[0], -0.0625);
    EXPECT_DOUBLE_EQ(half[1], 0.5625);
    EXPECT_DOUBLE_EQ(half[2], 0.5625);
    EXPECT_DOUBLE_EQ(half[3], -0.0625);
}

TEST(SplineTable, DiagonalLineGivesTheColumnPositions) {
    for (int outCount : {2, 11, 100, 257}) {
        CSplineTable t;
        t.build(outCount, 0.5, true);
        std::vector<double> out = render(t, {0.0, 1.0}, {0.0, 1.0}, outCount, -1.0);
        for (int k = 0; k < outCount; ++k)
            EXPECT_NEAR(out[k], static_cast<double>(k) / (outCount - 1), 1e-12) << outCount << " " << k;
    }
}

TEST(SplineTable, ColumnsOutsideTheCurveGetTheFillValue) {
    CSplineTable t;
    t.build(64, 0.5, false);
    std::vector<double> out = render(t, {0.25, 0.5, 0.75}, {0.2, 0.8, 0.4}, 101, -5.0);
    for (int k = 0; k < 101; ++k) {
        if (k < 25 || k > 75)
            EXPECT_EQ(out[k], -5.0) << k;
        else
            EXPECT_NE(out[k], -5.0) << k;
    }
    // The cubic blend may pass a column slightly before reaching a point; near enough.
    EXPECT_NEAR(out[25], 0.2, 0.02);
    EXPECT_NEAR(out[50], 0.8, 0.02);
    EXPECT_NEAR(out[75], 0.4, 0.02);
}

TEST(SplineTable, NoPointOrOnePoint) {
    CSplineTable t;
    t.build(8, 0.5, false);
    for (double v : render(t, {}, {}, 5, 3.0))
        EXPECT_EQ(v, 0.0);
    for (double v : render(t, {0.3}, {0.6}, 5, 3.0))
        EXPECT_EQ(v, 0.6);
}

// Values far above 1e5 are ordinary curve values, not marks of unwritten columns.
TEST(SplineTable, LargeCurveValuesStayWhereTheCurveWroteThem) {
    CSplineTable t;
    t.build(16, 0.5, true);
    std::vector<double> out = render(t, {0.0, 1.0}, {2e5, 2e5}, 9, -1.0);
    for (double v : out)
        EXPECT_EQ(v, 2e5);
    // A later part of the curve passing the same columns does not overwrite them (the last
    // column is first reached by the way back, which sets it).
    std::vector<double> back = render(t, {0.0, 1.0, 0.0}, {3e6, 3e6, 7.0}, 9, -1.0);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(back[k], 3e6) << k;
    EXPECT_GT(back[8], 1e6);
}

TEST(SplineTable, PositionsOutsideTheRangeWriteOnlyInsideColumns) {
    CSplineTable t;
    t.build(32, 0.5, false);
    std::vector<double> out = render(t, {-0.5, 0.5, 1.5}, {0.0, 1.0, 0.0}, 21, -9.0);
    for (double v : out) {
        EXPECT_NE(v, -9.0);
        EXPECT_TRUE(std::isfinite(v));
    }
    EXPECT_NEAR(out[10], 1.0, 1e-12);
    // Not-a-number positions draw nothing instead of filling columns with garbage.
    std::vector<double> nanOut = render(t, {0.0, std::nan(""), 1.0}, {1.0, 1.0, 1.0}, 11, -9.0);
    for (double v : nanOut)
        EXPECT_TRUE(v == 1.0 || v == -9.0);
}

TEST(SplineTable, OneRowDrawsEachSegmentInOneStep) {
    CSplineTable t;
    t.build(1, 0.5, false);
    // Straight lines from point to point: (0, 0) -> (0.5, 1) -> (1, 0).
    std::vector<double> out = render(t, {0.0, 0.5, 1.0}, {0.0, 1.0, 0.0}, 11, -1.0);
    for (int k = 0; k <= 10; ++k)
        EXPECT_NEAR(out[k], k <= 5 ? k / 5.0 : (10 - k) / 5.0, 1e-12) << k;
}

} // namespace
