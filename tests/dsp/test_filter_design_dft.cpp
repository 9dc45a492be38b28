// Tests of the real DFT used by filter design: its packed layout against the defining sums, the
// inverse and its scale, the small sizes and the reuse of its tables.

#include "Filters/CFilterDesignDFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace test_filter_design_dft {

namespace {

using mqd::CFilterDesignDFT;
const long double kPi = 3.141592653589793238462643383279502884L;

// The packed spectrum by its definition.
std::vector<long double> definition(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<long double> p(n, 0.0L);
    for (size_t j = 0; j < n; ++j) {
        p[0] += x[j];
        p[1] += (j & 1) ? -(long double)x[j] : (long double)x[j];
    }
    for (size_t k = 1; k < n / 2; ++k)
        for (size_t j = 0; j < n; ++j) {
            const long double ang = 2 * kPi * (long double)((j * k) % n) / (long double)n;
            p[2 * k] += x[j] * cosl(ang);
            p[2 * k + 1] += x[j] * sinl(ang);
        }
    return p;
}

TEST(FilterDesignDFT, SmallSizes) {
    CFilterDesignDFT two(2);
    double a[2] = {3.0, 5.0};
    two.transform(1, a);
    EXPECT_EQ(a[0], 8.0);
    EXPECT_EQ(a[1], -2.0);
    two.transform(-1, a);
    EXPECT_EQ(a[0], 3.0); // (a0 + a1) / 2
    EXPECT_EQ(a[1], 5.0);

    CFilterDesignDFT four(4);
    EXPECT_EQ(four.inverseScale, 0.5);
    double b[4] = {1, 2, 3, 4};
    four.transform(1, b);
    EXPECT_EQ(b[0], 10.0);
    EXPECT_EQ(b[1], -2.0);
    EXPECT_EQ(b[2], -2.0);
    EXPECT_EQ(b[3], -2.0);
    four.transform(-1, b);
    EXPECT_EQ(b[0], 2.0);
    EXPECT_EQ(b[1], 4.0);
    EXPECT_EQ(b[2], 6.0);
    EXPECT_EQ(b[3], 8.0);
}

TEST(FilterDesignDFT, MatchesTheDefinitionAndInvertsAtEverySize) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int32_t e = 1; e <= 14; ++e) {
        const int32_t n = 1 << e;
        CFilterDesignDFT dft(n);
        ASSERT_EQ(dft.order, e);
        std::vector<double> x(static_cast<size_t>(n));
        for (double& v : x)
            v = dist(gen);
        std::vector<double> a = x;
        dft.transform(1, a.data());
        if (n <= 1024) {
            const std::vector<long double> want = definition(x);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_NEAR(a[i], double(want[i]), 1e-13 * n) << "n " << n << " at " << i;
        }
        dft.transform(-1, a.data());
        for (int32_t i = 0; i < n; ++i)
            ASSERT_NEAR(a[i] * dft.inverseScale, x[i], 1e-14 * e) << n;
    }
}

TEST(FilterDesignDFT, ImpulseAndInverseFormula) {
    const int32_t n = 64;
    CFilterDesignDFT dft(n);
    std::vector<double> a(n, 0.0);
    a[0] = 1.0;
    dft.transform(1, a.data());
    for (int32_t k = 0; k < n / 2; ++k) {
        EXPECT_NEAR(a[2 * k], 1.0, 1e-15);
        if (k > 0) {
            EXPECT_NEAR(a[2 * k + 1], 0.0, 1e-15);
        }
    }
    EXPECT_NEAR(a[1], 1.0, 1e-15);
    // Inverse of one bin: y[j] = R cos(2 pi j k / n) + I sin(2 pi j k / n).
    std::fill(a.begin(), a.end(), 0.0);
    const int32_t k = 5;
    a[2 * k] = 0.75;
    a[2 * k + 1] = -0.25;
    dft.transform(-1, a.data());
    for (int32_t j = 0; j < n; ++j) {
        const double ang = 2 * M_PI * ((j * k) % n) / n;
        EXPECT_NEAR(a[j], 0.75 * std::cos(ang) - 0.25 * std::sin(ang), 1e-14) << j;
    }
}

TEST(FilterDesignDFT, SecondTransformReusesTheTables) {
    CFilterDesignDFT dft(256);
    EXPECT_EQ(dft.indexTable[0], 0);
    std::vector<double> x(256);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.1 * double(i)) + 0.01 * double(i % 7);
    std::vector<double> a = x, b = x;
    dft.transform(1, a.data());
    EXPECT_EQ(dft.indexTable[0], 64);
    EXPECT_EQ(dft.indexTable[1], 64);
    const std::vector<double> tables(dft.valueTable.begin(), dft.valueTable.end());
    dft.transform(1, b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::vector<double>(dft.valueTable.begin(), dft.valueTable.end()), tables);
    CFilterDesignDFT bad(12); // not a power of two: an empty record that does nothing
    EXPECT_EQ(bad.size, 0);
    bad.transform(1, a.data());
    EXPECT_EQ(a, b);
}

} // namespace

} // namespace test_filter_design_dft
