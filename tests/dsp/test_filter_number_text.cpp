// Decimal numbers of the filter generators' attributes.

#include "Filters/FilterNumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using mqd::parseFilterNumber;

namespace {

// Runs short strings through parseFilterNumber and compares both the returned flag and the stored
// value, each string once as 8-bit and once as 16-bit text. Rejected text is expected to store
// 0.0. A second test calls the parser directly with digit runs too long for 18 fraction digits or
// a 64-bit integer, up to one that ends in infinity.
struct Case {
    const char* text;
    bool ok;
    double value;
};

void check(const Case& c, bool commaIsPoint) {
    const std::string narrow = c.text;
    // No case expects this value, so a parser that refuses text without writing its output fails
    // the 0.0 comparison.
    double v = -99.0;
    EXPECT_EQ(parseFilterNumber(narrow.data(), (int32_t)narrow.size(), commaIsPoint, v), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    // 16-bit text reads the same.
    const std::u16string wide(narrow.begin(), narrow.end());
    double w = -99.0;
    EXPECT_EQ(parseFilterNumber(wide.data(), (int32_t)wide.size(), commaIsPoint, w), c.ok) << c.text;
    EXPECT_EQ(w, c.value) << c.text;
}

} // namespace

TEST(FilterNumberText, WellFormedAndMalformedPieces) {
    const Case cases[] = {
        {"0.6435815012", true, 0 + 6435815012.0 / 10000000000.0},
        {"2", true, 2.0},
        {"-0.5", true, -0.5},
        {"-.25", true, -0.25},
        {".5", true, 0.5},
        {"5.", true, 5.0},
        {"-", true, 0.0},
        {"0.138024994073021350", true, 138024994073021350.0 / 1e18},
        {"abc", false, 0.0},
        {"1.5e3", false, 0.0},
        {"+1", false, 0.0},
        {" 0.5", false, 0.0},
        {"0.5 ", false, 0.0},
        {"1.2.3", false, 0.0},
        {"--1", false, 0.0},
        {"1-", false, 0.0},
    };
    for (const Case& c : cases)
        check(c, false);
    // The comma as decimal point only where asked for.
    check({"1,25", true, 1.25}, true);
    check({"1,25", false, 0.0}, false);
}

TEST(FilterNumberText, LongDigitRunsDoNotOverflow) {
    // More than 18 fraction digits: the ones past the 18th are below double precision.
    double v = 0;
    const std::string longFraction = "0.1234567890123456789999";
    ASSERT_TRUE(parseFilterNumber(longFraction.data(), (int32_t)longFraction.size(), false, v));
    // Doubles near 0.123 lie about 1.4e-17 apart, so the tolerance allows some two steps of
    // rounding.
    EXPECT_NEAR(v, 0.123456789012345678, 3e-17);
    // An integer part far beyond 64 bits keeps its magnitude.
    const std::string huge = "-123456789012345678901234567890.5";
    ASSERT_TRUE(parseFilterNumber(huge.data(), (int32_t)huge.size(), false, v));
    EXPECT_NEAR(v, -1.2345678901234568e29, 1e15);
    const std::string edge = "9223372036854775807"; // the largest 64-bit integer
    ASSERT_TRUE(parseFilterNumber(edge.data(), (int32_t)edge.size(), false, v));
    // This literal rounds to 2^63 as a double, the same value the next case expects.
    EXPECT_EQ(v, 9223372036854775807.0);
    const std::string past = "9223372036854775808";
    ASSERT_TRUE(parseFilterNumber(past.data(), (int32_t)past.size(), false, v));
    EXPECT_EQ(v, 9223372036854775808.0);
    // 400 nines are near 1e400, past the largest double of about 1.8e308, yet the text still
    // counts as well formed.
    const std::string digits(400, '9');
    ASSERT_TRUE(parseFilterNumber(digits.data(), (int32_t)digits.size(), false, v));
    EXPECT_TRUE(std::isinf(v));
}
