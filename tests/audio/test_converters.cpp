// Converters: number grammars, value texts in all forms, parsing, clamping and normalised maps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Audio/Params/CAudioParamData.h"
#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterPercent.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "Audio/Params/CAudioParamText.h"
#include "ParamTestUtil.h"

using namespace mqd;
using namespace mqdtest;

namespace {

// Bounds for one component, which the converters clamp to and map over. The first number may be
// the larger one, as in the range 10 to 0 further down.
struct Info : CAudioParamInfo {
    Info(double lo, double hi) { setBounds(*this, {{lo, hi}}); }
};

// Relates decibels to the natural logarithm: exp(dB / kDb) is the linear gain, so 6 dB gives about
// 1.995.
const double kDb = CAudioParamConverterGain::kDbPerNeper;

} // namespace

// Either a comma or a point separates the fraction, and a text without digits still reads as 0.
// Spaces, a plus sign, units and exponents are refused rather than skipped.
TEST(ParamTextGrammar, DecimalNumbers) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"", true, 0.0},
        {"-", true, 0.0},
        {".", true, 0.0},
        {"1,5", true, 1.5},
        {"1.5", true, 1.5},
        {".5", true, 0.5},
        {"5.", true, 5.0},
        {"-0,25", true, -0.25},
        {"007", true, 7.0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"+5", false, 0},
        {"5dB", false, 0},
        {"1e3", false, 0},
        {"1.2.3", false, 0},
        {"5-2", false, 0},
        {"1.5 ", false, 0},
        {"1,5.0", false, 0},
        // 18 significant digits fit, 19 are refused instead of overflowing; leading zeros are free.
        {"999999999999999999", true, 999999999999999999.0},
        {"1000000000000000000", false, 0},
        {"0000000000000000000000001", true, 1.0},
        {"0.1234567890123456789012345", true, 0.123456789012345678},
    };
    // The digit limit does not refuse a long fraction: the last row has 25 digits after the point
    // and still parses.
    for (const Case& c : cases) {
        double v = -99.0;
        bool ok = CAudioParamText::parseDecimal(CString(c.text), &v);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    // 16-bit texts read alike.
    double v = 0;
    EXPECT_TRUE(CAudioParamText::parseDecimal(CString(u"-2,5"), &v));
    EXPECT_EQ(v, -2.5);
}

// Unlike parseDecimal, this grammar needs at least one digit, so the empty text, a lone minus and
// a bare hex prefix are refused. The minus goes before the prefix.
TEST(ParamTextGrammar, IntegerNumbers) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"3", true, 3},
        {"007", true, 7},
        {"0x1F", true, 31},
        {"#1f", true, 31},
        {"$1F", true, 31},
        {"-0x10", true, -16},
        {"0", true, 0},
        {"-0", true, 0},
        {"0X1f", true, 31},
        {"Off", false, 0},
        {"1.0", false, 0},
        {"2 3", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"0x", false, 0},
        {"#", false, 0},
        {"$", false, 0},
        {"+5", false, 0},
        {"#1g", false, 0},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"4294967296", false, 0},
        {"0x80000000", false, 0},
        {"99999999999999999999999", false, 0},
    };
    // The limits apply to the signed result. Plain 32-bit accumulation would wrap 4294967296 to 0
    // and 0x80000000 to INT32_MIN, so both must be refused, while 2147483648 passes with a minus
    // in front.
    for (const Case& c : cases) {
        int32_t v = -99;
        bool ok = CAudioParamText::parseInteger(CString(c.text), &v);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(ParamTextGrammar, RoundingAndFixedTexts) {
    // Halves round away from zero, for negative numbers too.
    EXPECT_EQ(CAudioParamText::roundToInt(2.5), 3);
    EXPECT_EQ(CAudioParamText::roundToInt(-2.5), -3);
    EXPECT_EQ(CAudioParamText::roundToInt(3.4), 3);
    // Doubles outside the int32_t range saturate at the nearer limit and NaN becomes 0, because a
    // plain cast of them would be undefined.
    EXPECT_EQ(CAudioParamText::roundToInt(1e300), INT32_MAX);
    EXPECT_EQ(CAudioParamText::roundToInt(-1e300), INT32_MIN);
    EXPECT_EQ(CAudioParamText::roundToInt(std::nan("")), 0);
    EXPECT_EQ(str(CAudioParamText::fixed(0.05, 2)), "0.05");
    // Rounding to zero must not leave a minus sign behind.
    EXPECT_EQ(str(CAudioParamText::fixed(-0.4, 0)), "0");
    EXPECT_EQ(str(CAudioParamText::fixed(std::nan(""), 2)), "nan");
    EXPECT_EQ(str(CAudioParamText::fixed(INFINITY, 2)), "inf");
    EXPECT_EQ(str(CAudioParamText::fixed(-INFINITY, 2)), "-inf");
    EXPECT_EQ(str(CAudioParamText::fixed(1e300, 2)), "inf");
}

// The last argument of valueToText selects the form: 0 is the full text, 1 the compact one and 2
// the host's, which equals the full text for these converters.
TEST(ParamConverters, ValueTextTables) {
    CAudioParamConverterGain gain;
    ASSERT_EQ(gain.setDecimals(1, "1", CString::emptyString), nullptr);
    CAudioParamConverterReal real;
    ASSERT_EQ(real.setDecimals(2, "2", CString::emptyString), nullptr);
    CAudioParamConverterPercent percent;
    CAudioParamConverterBW bw;
    // The bounds do not limit what is shown: a gain of 2.0 is above the maximum here and still
    // prints as 20 * log10(2) = 6.02, cut to one decimal.
    Info info(0.0, 1.0);
    // The compact form rounds the decimals away for gain, percent and real, so 0.005, which is 0.5
    // percent, becomes "1". The bw converter prints two decimals in both forms.
    struct Case {
        const CAudioParamConverter* cvt;
        double value;
        const char* full;
        const char* compact;
    } cases[] = {
        {&gain, 1.0, "0.0", "0"},
        {&gain, 2.0, "6.0", "6"},
        {&gain, 0.5, "-6.0", "-6"},
        {&gain, 0.001, "-60.0", "-60"},
        {&percent, 0.25, "25.0", "25"},
        {&percent, 0.005, "0.5", "1"},
        {&real, 1.0, "1.00", "1"},
        {&bw, 1.0, "1.00", "1.00"},
        // A gain of 0 or below, or a non-finite one, has a fixed text instead of a number.
        {&gain, 0.0, "-inf", "-inf"},
        {&gain, -1.0, "-inf", "-inf"},
        {&gain, std::nan(""), "-inf", "-inf"},
        {&gain, INFINITY, "inf", "inf"},
        {&real, INFINITY, "inf", "inf"},
        {&percent, std::nan(""), "nan", "nan"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(c.cvt->valueToText(info, 0, c.value, nullptr, 0)), c.full) << c.value;
        EXPECT_EQ(str(c.cvt->valueToText(info, 0, c.value, nullptr, 2)), c.full) << c.value;
        EXPECT_EQ(str(c.cvt->valueToText(info, 0, c.value, nullptr, 1)), c.compact) << c.value;
    }
}

TEST(ParamConverters, NumericParsingAndFallbacks) {
    CAudioParamConverterGain gain;
    CAudioParamConverterPercent percent;
    CAudioParamConverterReal real;
    CAudioParamConverterBW bw;
    // From -100 to 100 dB, so none of the levels parsed with it is clamped.
    Info wideGain(std::exp(-100 / kDb), std::exp(100 / kDb));
    bool ok = false;
    EXPECT_DOUBLE_EQ(gain.textToValue(wideGain, 0, "6", &ok), 1.9952623149688797);
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(gain.textToValue(wideGain, 0, "-60", &ok), 0.001);
    EXPECT_DOUBLE_EQ(gain.textToValue(wideGain, 0, "", &ok), 1.0); // the empty text is 0 dB
    EXPECT_TRUE(ok);
    gain.textToValue(wideGain, 0, "6 dB", &ok);
    EXPECT_FALSE(ok);

    Info unit(0.0, 1.0);
    EXPECT_DOUBLE_EQ(percent.textToValue(unit, 0, "25", &ok), 0.25);
    // Clamping follows the conversion: 250 percent is 2.5, which is cut to the upper bound.
    EXPECT_DOUBLE_EQ(percent.textToValue(unit, 0, "250", &ok), 1.0);
    Info bwRange(0.01, 7.0);
    EXPECT_EQ(bw.textToValue(bwRange, 0, "9", &ok), 7.0);
    EXPECT_EQ(bw.textToValue(bwRange, 0, "1,5", &ok), bw.textToValue(bwRange, 0, "1.5", nullptr));

    // Definition bounds that do not parse become the converter's fallback.
    struct Fallback {
        const CAudioParamConverter* cvt;
        double value;
    } fallbacks[] = {{&gain, 1.0}, {&percent, 0.0}, {&real, 0.0}, {&bw, 0.001}};
    // The gain fallback is 1.0, the linear value of 0 dB; a 0 would stand for "-inf".
    for (const Fallback& f : fallbacks) {
        // Preset to true so that the false expected below must have been written by the call.
        ok = true;
        EXPECT_EQ(f.cvt->defTextToValue(unit, 0, "x", &ok), f.value);
        EXPECT_FALSE(ok);
        EXPECT_EQ(f.cvt->defTextToValue(unit, 0, "x", nullptr), f.value);
    }
    EXPECT_DOUBLE_EQ(gain.defTextToValue(unit, 0, "-6", nullptr), std::exp(-6 / kDb)); // unclamped
}

// The stored minimum is the larger bound here. Clamping has to put the two in order first, or 4,
// which lies between them, would be moved to one of the ends.
TEST(ParamConverters, ReversedRangeClampsAndMapsDownwards) {
    CAudioParamConverterReal real;
    Info reversed(10.0, 0.0);
    EXPECT_EQ(real.textToValue(reversed, 0, "20", nullptr), 10.0);
    EXPECT_EQ(real.textToValue(reversed, 0, "-5", nullptr), 0.0);
    EXPECT_EQ(real.textToValue(reversed, 0, "4", nullptr), 4.0);
    EXPECT_EQ(real.normalizedToValue(reversed, 0, 0.0), 10.0);
    EXPECT_EQ(real.normalizedToValue(reversed, 0, 1.0), 0.0);
    // Linear from the first bound to the second: (2.5 - 10) / (0 - 10) = 0.75.
    EXPECT_EQ(real.valueToNormalized(reversed, 0, 2.5), 0.75);
}

// The midpoint tells the curves apart, since linear, squared and logarithmic maps agree at 0 and 1
// but differ at 0.5.
TEST(ParamConverters, NormalisedMaps) {
    CAudioParamConverterBW bw;
    CAudioParamConverterGain gain;
    CAudioParamConverterFreq freq;
    CAudioParamConverterTime time;
    ASSERT_EQ(time.configure(false, 0.001, false, false, CString::emptyString), nullptr);
    Info bwRange(0.01, 7.0);
    // Squared curve: 0.01 + 6.99 * 0.25 = 1.7575. The inverse takes the square root.
    EXPECT_DOUBLE_EQ(bw.normalizedToValue(bwRange, 0, 0.5), 1.7575);
    EXPECT_DOUBLE_EQ(bw.valueToNormalized(bwRange, 0, 1.7575), 0.5);
    // A plain inverse would take the root of -0.01 / 6.99 and return NaN, which fails this
    // comparison just as 0 would.
    EXPECT_GT(bw.valueToNormalized(bwRange, 0, 0.0), 0.0); // below the minimum it stays positive
    Info gainRange(1.0, 316.22776601683796);
    // Logarithmic curve, so the midpoint is the geometric mean: sqrt(1 * 316.23) = 17.78, or 25 dB
    // between 0 and 50 dB. The frequency map below works alike, with sqrt(20 * 22050) = 664.08.
    EXPECT_DOUBLE_EQ(gain.normalizedToValue(gainRange, 0, 0.5), 17.78279410038923);
    EXPECT_DOUBLE_EQ(gain.valueToNormalized(gainRange, 0, 17.78279410038923), 0.5);
    Info freqRange(20.0, 22050.0);
    EXPECT_DOUBLE_EQ(freq.normalizedToValue(freqRange, 0, 0.5), 664.0783086353593);
    EXPECT_DOUBLE_EQ(freq.valueToNormalized(freqRange, 0, 664.0783086353593), 0.5);
    Info timeRange(0.0005, 0.4);
    // With its flags off the time map is squared too: 0.0005 + 0.3995 * 0.25 = 0.100375.
    EXPECT_DOUBLE_EQ(time.normalizedToValue(timeRange, 0, 0.5), 0.100375);
    EXPECT_DOUBLE_EQ(time.valueToNormalized(timeRange, 0, 0.100375), 0.5);
    CAudioParamConverterTime logTime;
    ASSERT_EQ(logTime.configure(true, 0.001, false, false, CString::emptyString), nullptr);
    EXPECT_DOUBLE_EQ(logTime.normalizedToValue(timeRange, 0, 0.0), 0.0005);
    EXPECT_DOUBLE_EQ(logTime.normalizedToValue(timeRange, 0, 1.0), 0.4);
    CAudioParamConverterTime exact;
    ASSERT_EQ(exact.configure(false, 0.001, true, false, CString::emptyString), nullptr);
    // The third flag makes the map linear: 0.0005 + 0.3995 * 0.5 = 0.20025.
    EXPECT_DOUBLE_EQ(exact.normalizedToValue(timeRange, 0, 0.5), 0.20025);
}

// Both setters return null on success and an error object otherwise. Ten is the highest number of
// decimals accepted.
TEST(ParamConverters, DecimalsAndScaleChecks) {
    CAudioParamConverterGain gain;
    CAudioParamConverterReal real;
    EXPECT_EQ(gain.setDecimals(10, "10", CString::emptyString), nullptr);
    EXPECT_EQ(message(gain.setDecimals(11, "11", CString::emptyString)), "Invalid decimals 11 specified.");
    EXPECT_EQ(message(real.setDecimals(-1, "-1", CString::emptyString)), "Invalid decimals -1 specified.");
    CAudioParamConverterTime time;
    // Time texts count in units of the scale, so a scale of zero is refused like a negative one.
    EXPECT_EQ(message(time.configure(false, 0.0, false, false, CString::emptyString)),
              "Invalid scale 0.0000 specified.");
    EXPECT_EQ(message(time.configure(false, -0.5, false, false, CString::emptyString)),
              "Invalid scale -0.5000 specified.");
    EXPECT_EQ(time.configure(false, std::nan(""), false, false, CString::emptyString), nullptr);
}

// The full form allows for rounding when it picks its layout: 999.5 would round to 1000, so it
// already becomes "1.00k". The compact form goes by the unrounded value, hence "1000" without a k
// for 999.5 and "10.0k" for 9994.
TEST(ParamConverters, FrequencyTexts) {
    struct Case {
        double value;
        const char* full;
        const char* compact;
    } cases[] = {
        {0.5, "0.5", "1"},       {20, "20.0", "20"},       {99.94, "99.9", "100"},  {440, "440", "440"},
        {999.4, "999", "999"},   {999.5, "1.00k", "1000"}, {1500, "1.50k", "1.5k"}, {9994, "9.99k", "10.0k"},
        {12000, "12.0k", "12k"}, {20000, "20.0k", "20k"},
    };
    CAudioParamConverterFreq freq;
    Info range(0.0, 100000.0);
    for (const Case& c : cases) {
        EXPECT_EQ(str(formatFrequency(c.value, 0)), c.full) << c.value;
        EXPECT_EQ(str(freq.valueToText(range, 0, c.value, nullptr, 2)), c.full) << c.value;
        EXPECT_EQ(str(freq.valueToText(range, 0, c.value, nullptr, 1)), c.compact) << c.value;
        // Every full text reads back to within its precision.
        double back = freq.textToValue(range, 0, formatFrequency(c.value, 0), nullptr);
        // Three significant digits are off by at most half a unit in the last place, which is 0.5
        // percent at 100, so 0.6 percent leaves a little room.
        EXPECT_NEAR(back, c.value, c.value * 0.006) << c.value;
    }
    struct Parse {
        const char* text;
        double value;
    } parses[] = {{"1.5k", 1500}, {"1500", 1500}, {"2,5K", 2500}, {"1.00k", 1000}, {"12.0k", 12000}};
    for (const Parse& p : parses)
        EXPECT_DOUBLE_EQ(freq.textToValue(range, 0, p.text, nullptr), p.value) << p.text;
    Info audible(20.0, 22050.0);
    bool ok = false;
    EXPECT_EQ(freq.textToValue(audible, 0, "", &ok), 20.0); // empty: 0, clamped
    EXPECT_TRUE(ok);
    // One k is taken off and the empty rest reads as 0, then the clamp lifts it to 20. In "1kk" a
    // k is left over, so the number fails.
    EXPECT_EQ(freq.textToValue(audible, 0, "k", &ok), 20.0);
    EXPECT_TRUE(ok);
    freq.textToValue(audible, 0, "1kk", &ok);
    EXPECT_FALSE(ok);
    // The fallback 0.0 comes back although the minimum is 20, because definition texts are not
    // clamped.
    EXPECT_EQ(freq.defTextToValue(audible, 0, "Hz", &ok), 0.0);
    EXPECT_FALSE(ok);
}

TEST(ParamConverters, TimeTexts) {
    // With a scale of 0.001 a value in seconds reads in milliseconds, with fewer decimals as it
    // grows. Full and compact texts drop one between 9.49 and 9.5, so the compact 9.5 becomes
    // "10". At 400 the compact form divides by 1000 and adds a star: "0.4*".
    struct Case {
        double value;
        const char* full;
        const char* compact;
        const char* precise;
        const char* exact;
    } cases[] = {
        {0.0005, "0.50", "0.5", "0.500", "0.50"},   {0.005, "5.00", "5.0", "5.000", "5.00"},
        {0.025, "25.0", "25", "25.00", "25.00"},    {0.4, "400", "0.4*", "400.0", "400.00"},
        {4.0, "4000", "4.0*", "4000.0", "4000.00"}, {0.00949, "9.49", "9.5", "9.490", "9.49"},
        {0.0095, "9.5", "10", "9.50", "9.50"},
    };
    // The fourth flag of configure, set for precise, adds one decimal to the full text. The third,
    // set for exact, fixes two decimals whatever the size.
    CAudioParamConverterTime plain, precise, exact;
    ASSERT_EQ(plain.configure(false, 0.001, false, false, CString::emptyString), nullptr);
    ASSERT_EQ(precise.configure(false, 0.001, false, true, CString::emptyString), nullptr);
    ASSERT_EQ(exact.configure(false, 0.001, true, false, CString::emptyString), nullptr);
    Info range(0.0, 10.0);
    for (const Case& c : cases) {
        EXPECT_EQ(str(plain.valueToText(range, 0, c.value, nullptr, 0)), c.full) << c.value;
        EXPECT_EQ(str(plain.valueToText(range, 0, c.value, nullptr, 2)), c.full) << c.value;
        EXPECT_EQ(str(plain.valueToText(range, 0, c.value, nullptr, 1)), c.compact) << c.value;
        EXPECT_EQ(str(precise.valueToText(range, 0, c.value, nullptr, 0)), c.precise) << c.value;
        EXPECT_EQ(str(exact.valueToText(range, 0, c.value, nullptr, 0)), c.exact) << c.value;
    }
    EXPECT_DOUBLE_EQ(plain.textToValue(range, 0, "250", nullptr), 0.25);
    EXPECT_DOUBLE_EQ(plain.defTextToValue(range, 0, "25000", nullptr), 25.0); // unclamped
    Info ms(0.0005, 0.4);
    // The bounds apply to the scaled value, not to the typed number: 1000 becomes 1.0 and is then
    // cut to 0.4.
    EXPECT_DOUBLE_EQ(plain.textToValue(ms, 0, "1000", nullptr), 0.4);
}

TEST(ParamConverters, EnumerationNamesAndIndices) {
    CAudioParamConverterEnum onOff;
    onOff.onStateNames("Off;On");
    Info range(0.0, 1.0);
    Info wide(0.0, 15.0);
    EXPECT_EQ(str(onOff.valueToText(range, 0, 0.0, nullptr, 0)), "Off");
    EXPECT_EQ(str(onOff.valueToText(range, 0, 1.0, nullptr, 0)), "On");
    // An index outside the names gives a fixed text at both ends, here 2 with two names and -1
    // below the minimum.
    EXPECT_EQ(str(onOff.valueToText(wide, 0, 2.0, nullptr, 0)), "Reserve");
    EXPECT_EQ(str(onOff.valueToText(wide, 0, -1.0, nullptr, 2)), "Reserve");

    CAudioParamConverterEnum filters;
    filters.onStateNames("Off;Peaking;Lo-shelf|Lo-shlf;;Verylongname12;");
    // Empty pieces are dropped and take no index, so "Verylongname12" is entry 3. Both lists keep
    // the same length, so one index serves both.
    ASSERT_EQ(filters.names().count(), 4);
    ASSERT_EQ(filters.hostNames().count(), 4);
    Info r(0.0, 5.0);
    EXPECT_EQ(str(filters.valueToText(r, 0, 2.0, nullptr, 0)), "Lo-shelf");
    EXPECT_EQ(str(filters.valueToText(r, 0, 2.0, nullptr, 1)), "Lo-shelf");
    // Form 2 shows the part after the bar. Without a bar it is the name cut to seven characters,
    // as "Verylon" below shows.
    EXPECT_EQ(str(filters.valueToText(r, 0, 2.0, nullptr, 2)), "Lo-shlf");
    EXPECT_EQ(str(filters.valueToText(r, 0, 1.0, nullptr, 2)), "Peaking");
    EXPECT_EQ(str(filters.valueToText(r, 0, 3.0, nullptr, 0)), "Verylongname12");
    EXPECT_EQ(str(filters.valueToText(r, 0, 3.0, nullptr, 2)), "Verylon");

    // The index counts from the minimum; the text is read as the value itself.
    Info fromOne(1.0, 4.0);
    EXPECT_EQ(str(onOff.valueToText(fromOne, 0, 1.0, nullptr, 0)), "Off");
    CAudioParamConverterEnum plain;
    EXPECT_EQ(str(plain.valueToText(fromOne, 0, 2.0, nullptr, 0)), "1");
    EXPECT_EQ(plain.textToValue(fromOne, 0, "1", nullptr), 1.0);
    // Hex is read as well: 0x10 is 16, clamped to the maximum of 4.
    EXPECT_EQ(plain.textToValue(fromOne, 0, "0x10", nullptr), 4.0);
    bool ok = true;
    plain.textToValue(fromOne, 0, "On", &ok);
    EXPECT_FALSE(ok);

    Info four(0.0, 4.0);
    // The position is rounded to a whole step: 0.3 * 4 = 1.2 gives 1, while 0.375 * 4 = 1.5 goes
    // up to 2.
    EXPECT_EQ(plain.normalizedToValue(four, 0, 0.5), 2.0);
    EXPECT_EQ(plain.normalizedToValue(four, 0, 0.3), 1.0);
    EXPECT_EQ(plain.normalizedToValue(four, 0, 0.375), 2.0);
    EXPECT_EQ(plain.valueToNormalized(four, 0, 1.0), 0.25);
}

TEST(ParamConverters, TextConverterShowsStringItems) {
    CAudioParamConverterText text;
    CAudioParamData data;
    for (const char* s : {"a", "b", "item3", "item4"})
        data.addString(s);
    data.addEmptyRaw();
    Info range(0.0, 8388608.0);
    EXPECT_EQ(str(text.valueToText(range, 0, 3.4, &data, 0)), "item3");
    EXPECT_EQ(str(text.valueToText(range, 0, 3.5, &data, 1)), "item4");
    EXPECT_EQ(str(text.valueToText(range, 0, 5.0, &data, 0)), ""); // a raw item
    EXPECT_EQ(str(text.valueToText(range, 0, 9.0, &data, 0)), "");
    EXPECT_EQ(str(text.valueToText(range, 0, 1.0, nullptr, 0)), "");
    bool ok = false;
    // Typed text cannot select an item, so whatever it says is accepted and yields 0.
    EXPECT_EQ(text.textToValue(range, 0, "anything at all", &ok), 0.0);
    EXPECT_TRUE(ok);
}
