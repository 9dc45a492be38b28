// Number formats from trees: accepted formats write what printf writes in the "C" locale, refused
// ones fall back to "%g", the text stays bounded, and a process locale with a decimal comma changes
// nothing.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "CommaNumericLocale.h"
#include "Core/CNumberFormat.h"

namespace test_CNumberFormat {

using namespace mqd;

namespace {

// Converts a copy, because toNarrow changes the string in place and the argument is const. The
// length goes to the constructor, so the result is taken by count and does not end early at a
// zero.
std::string u8(const CString& s) {
    CString copy(s);
    copy.toNarrow();
    return std::string(copy.narrowText(), size_t(copy.length()));
}

// What printf writes in the "C" locale (the tests' own locale).
std::string printed(const char* format, double value) {
    // The longest text asked for here is "gain %.1f %%" of 7e300: 5 characters, 303 for the number
    // and 2 after it, 310 in all, so snprintf does not cut it.
    char text[1024];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Chosen for edge cases: 2.5 and 3.5 round to 2 and 4 under "%.0f", -9.99951 carries into the next
// exponent under "%.3e" (-1.000e+01), and negative zero keeps its sign.
const double kValues[] = {0.0,
                          -0.0,
                          1.0,
                          -1.5,
                          0.05,
                          2.5,
                          3.5,
                          123.456,
                          -9.99951,
                          1e-5,
                          1.5e-4,
                          99999.5,
                          1e15,
                          1.23e21,
                          -6.02e23,
                          1e-300,
                          7e300,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::denorm_min()};

TEST(NumberFormat, AcceptedFormatsWriteWhatPrintfWritesInTheCLocale) {
    const char* formats[] = {"%f",    "%e",      "%g",       "%E",           "%G",      "%0.1f",  "%1.0f",
                             "%.0f",  "%.f",     "%.3e",     "%.0e",         "%#.0e",   "%#.0f",  "%.10g",
                             "%#g",   "%#.3g",   "%#.0g",    "%.0g",         "%+.2f",   "% .2f",  "%+ .2f",
                             "%8.2f", "%-8.2f|", "%08.2f",   "%-08.2f|",     "%+08.1e", "%012G",  "%99.2f",
                             "%.99e", "%.20g",   "%5.1f dB", "gain %.1f %%", "%% %.2f", "%#10.4G"};
    for (const char* f : formats) {
        const CNumberFormat format{CString(f)};
        EXPECT_TRUE(format.isAccepted()) << f;
        for (double v : kValues) {
            std::string want = printed(f, v);
            // format() cuts its text at kMaxLength while printed() does not, so the expected text
            // is cut the same way before the comparison.
            if (want.size() > size_t(CNumberFormat::kMaxLength))
                want.resize(size_t(CNumberFormat::kMaxLength));
            EXPECT_EQ(u8(format.format(v)), want) << f << " of " << v;
        }
    }
}

TEST(NumberFormat, RefusedFormatsFallBackToPercentG) {
    // Reasons for refusal include no conversion at all, more than one, a length modifier, a star
    // or positional argument, and a width or precision of three digits.
    const char* formats[] = {"",   "plain text", "%d",    "%s",   "%x",    "%lf",   "%Lf",  "%a",    "%F",
                             "%n", "%*.2f",      "%.*f",  "%1$f", "%f %f", "%f%g",  "%",    "%100f", "%.100f",
                             "%5", "%.2",        "abc %", "%%",   "%-",    "%'.2f", "%hhf", "%ls",   "%p"};
    for (const char* f : formats) {
        CNumberFormat format{CString(f)};
        EXPECT_FALSE(format.isAccepted()) << f;
        for (double v : {0.25, -1234.5678, 1e-7})
            EXPECT_EQ(u8(format.format(v)), printed("%g", v)) << f;
    }
    // Taking a good format after a refused one works again; the one-off form checks the same way.
    CNumberFormat format{CString("%s")};
    // set() reports whether the format was taken; an earlier refusal does not block a later good
    // format.
    EXPECT_TRUE(format.set(CString("%.2f")));
    EXPECT_EQ(u8(format.format(2.0)), "2.00");
    EXPECT_EQ(u8(CNumberFormat::format(CString("%n"), 2.0)), "2");
}

TEST(NumberFormat, TextAroundTheNumberKeepsWideCharactersAndStaysBounded) {
    const char16_t wide[] = {u'%', u'.', u'1', u'f', u' ', u'\u03a9', u's', 0};
    // 2.25 is exact in binary, so the tie goes to the even digit and gives 2.2. With the space,
    // the omega and the s that makes six characters.
    CString result = CNumberFormat(CString(wide)).format(2.25);
    ASSERT_TRUE(result.isWide());
    EXPECT_EQ(result.length(), 6); // "2.2 \u03a9s"
    EXPECT_EQ(result.charAt(0), u'2');
    EXPECT_EQ(result.charAt(4), 0x03a9);
    // A long text around a long number is cut at the bound.
    std::string longText(200, 'x');
    const CNumberFormat format{CString(("%99.99f" + longText).c_str())};
    ASSERT_TRUE(format.isAccepted());
    // The number alone takes 402 characters (sign, 301 digits, point, 99 decimals) and the tail
    // adds 200.
    EXPECT_EQ(format.format(-7e300).length(), CNumberFormat::kMaxLength);
    // Here the literal text comes first and the number brings the total to 208, so the bound must
    // also hold when the text before the number uses up the room.
    EXPECT_EQ(CNumberFormat(CString((longText + "%f").c_str())).format(1.0).length(),
              CNumberFormat::kMaxLength);
}

// A process locale with a decimal comma (tests/CommaNumericLocale.h).
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        m_locale = std::make_unique<testlocale::CommaNumericLocale>();
        // A skip in SetUp keeps the test body from running, so a machine without such a locale
        // reports a skip and not a failure.
        if (!m_locale->usable) GTEST_SKIP() << "no locale with a decimal comma";
    }
    void TearDown() override { m_locale.reset(); }
    std::unique_ptr<testlocale::CommaNumericLocale> m_locale;
};

TEST_F(CommaLocale, NumbersKeepTheDecimalPoint) {
    char check[32];
    std::snprintf(check, sizeof check, "%.1f", 1.5);
    ASSERT_EQ(std::string(check), "1,5"); // the locale is in force for printf
    // -12.25 is a tie and rounds to the even digit, hence -12.2.
    EXPECT_EQ(u8(CNumberFormat(CString("%0.1f dB")).format(-12.25)), "-12.2 dB");
    EXPECT_EQ(u8(CNumberFormat(CString("%e")).format(1234.5)), "1.234500e+03");
    EXPECT_EQ(u8(CNumberFormat(CString("%#.3g")).format(2.0)), "2.00");
    // "%d" is refused, so this checks that the "%g" fallback keeps the point too.
    EXPECT_EQ(u8(CNumberFormat(CString("%d")).format(0.5)), "0.5");
}

} // namespace

} // namespace test_CNumberFormat
