/*
 * Exercises the string class in its text, its storage and its conversions. A string holds 8-bit or
 * 16-bit units; isWide() tells which, and comparisons look at the unit values, not the width. Text
 * and terminator start inside the object and move to a heap block once they need more than 36
 * bytes. Most tests run a table of cases and turn the result into a std::string, a list of units
 * or a byte vector before comparing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/CString.h"

namespace test_string {

using mqd::CString;
using mqd::CStringArray;

namespace {

// Keeps only the low byte of each unit, so it suits texts whose characters stay below 0x100:
// U+20AC would come out as 0xAC. It works for both widths because it reads through charAt().
std::string narrow(const CString& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); i++)
        out.push_back(char(s.charAt(i) & 0xFF));
    return out;
}

// The array holds pointers to its strings, so each is dereferenced before it is turned into bytes.
std::vector<std::string> pieces(const CStringArray& a) {
    std::vector<std::string> out;
    for (const CString* s : a)
        out.push_back(narrow(*s));
    return out;
}

} // namespace

TEST(String, InlineStorageHoldsThirtySixBytes) {
    // 35 characters and the terminator fill the 36 bytes exactly; one more character needs 37 and
    // forces a heap block. capacity() counts bytes, not characters.
    CString s(std::string(35, 'x').c_str());
    EXPECT_TRUE(s.isInline());
    s.appendChar('y');
    EXPECT_FALSE(s.isInline());
    EXPECT_EQ(s.capacity(), 45); // 37 + 8 bytes of slack
    EXPECT_EQ(s.length(), 36);
    EXPECT_EQ(s.narrowText()[36], 0);

    // Widening doubles the need: 17 characters and the terminator take 18 * 2 = 36 bytes and still
    // fit, while 18 characters take 38.
    CString w17(std::string(17, 'a').c_str());
    w17.toWide();
    EXPECT_TRUE(w17.isInline());
    EXPECT_EQ(w17.wideText()[16], u'a');
    EXPECT_EQ(w17.wideText()[17], 0);
    CString w18(std::string(18, 'b').c_str());
    w18.toWide();
    EXPECT_FALSE(w18.isInline());
    EXPECT_EQ(w18.capacity(), 38); // exactly 2n + 2
    EXPECT_EQ(w18.wideText()[17], u'b');
}

TEST(String, HeapBlocksShrinkOnlyWhenTwiceTooLarge) {
    CString s;
    s.resize(92, false); // need 93: a block of 101
    EXPECT_EQ(s.capacity(), 101);
    // The block would be replaced only if it were at least twice the need, and 101 is below 2 * 61
    // = 122.
    s.resize(60, true); // need 61: kept
    EXPECT_EQ(s.capacity(), 101);
    s.resize(40, true); // need 41: 101 >= 82, an exact block
    EXPECT_EQ(s.capacity(), 41);
    EXPECT_FALSE(s.isInline()) << "a heap string never goes back inline";
    // The terminator alone needs one byte, and 41 is more than twice that, so an exact block of
    // one byte replaces the old one.
    s.resize(0, false);
    EXPECT_EQ(s.capacity(), 1);
    EXPECT_EQ(s.length(), 0);

    // Growing keeps the characters.
    CString t("abc");
    // The appends cross from inline storage to the heap and then outgrow several blocks; the three
    // first characters have to survive each move.
    for (int i = 0; i < 100; i++)
        t.appendChar('0' + i % 10);
    EXPECT_EQ(narrow(t).substr(0, 5), "abc01");
    EXPECT_EQ(t.length(), 103);
}

// A string written again and again with texts of changing length keeps the block it grew to, and
// room made ahead is kept; the text always reads as written.
TEST(String, KeepingRoomGrowsOnceAndNeverShrinks) {
    CString s("short");
    s.reserve(80);
    const int32_t room = s.capacity();
    // Room for 80 characters means at least 81 bytes, because the terminator needs its own.
    EXPECT_GE(room, 81);
    EXPECT_STREQ(s.narrowText(), "short");
    const void* block = s.text();
    const CString longText(std::string(70, 'x').c_str()), shortText("y"), wide(u"\u00e9t\u00e9");
    // The long text comes back last, after two short ones, so room given up in between would show
    // as a new block. The 16-bit text needs (3 + 1) * 2 = 8 bytes and also fits.
    for (const CString* t : {&longText, &shortText, &wide, &longText}) {
        s.assignKeepingRoom(*t);
        EXPECT_EQ(s, *t);
        EXPECT_EQ(s.isWide(), t->isWide());
        // The same address shows that nothing was reallocated, even where the width changed.
        EXPECT_EQ(s.text(), block);
        EXPECT_EQ(s.capacity(), room);
    }
    // Beyond the room it grows like assign().
    const CString longer(std::string(200, 'z').c_str());
    s.assignKeepingRoom(longer);
    EXPECT_EQ(s, longer);
    EXPECT_GT(s.capacity(), room);
    // Inline texts stay inline.
    CString small("ab");
    small.assignKeepingRoom(shortText);
    EXPECT_TRUE(small.isInline());
    EXPECT_EQ(small, shortText);
}

TEST(String, WidthChangesAndIso88591) {
    // Narrowing keeps the low byte and loses the rest: 0x20AC becomes 0xAC, and widening again
    // gives 0x00AC, not the euro sign.
    CString euro(u"\u20ac");
    euro.toNarrow();
    EXPECT_FALSE(euro.isWide());
    EXPECT_EQ(uint8_t(euro.narrowText()[0]), 0xAC);
    euro.toWide();
    EXPECT_EQ(euro.wideText()[0], 0x00AC);

    CString target(u"wide");
    // Assigning takes over the width of the source, so a 16-bit string becomes 8-bit again.
    target.assign(CString("narrow"));
    EXPECT_FALSE(target.isWide());
    CString a("abc");
    // One unit above 0xFF widens the whole string, and the characters already there keep their
    // values.
    a.append(CString(u"\u0100"));
    EXPECT_TRUE(a.isWide());
    EXPECT_EQ(a.charAt(3), 0x100);
    EXPECT_EQ(a.charAt(0), 'a');

    CString c("x");
    c.appendChar(0xE9); // still 8-bit
    EXPECT_FALSE(c.isWide());
    // 0x3A9 does not fit in 8 bits. The earlier 0xE9 must be widened as an unsigned value, or it
    // would turn into 0xFFE9.
    c.appendChar(0x3A9);
    EXPECT_TRUE(c.isWide());
    EXPECT_EQ(c.length(), 3);
    EXPECT_EQ(c.charAt(1), 0xE9);

    // Appending to itself, moving and copying.
    CString self("ab");
    // Source and target are one object, so the append must take exactly the first two characters
    // although the text it reads from is growing.
    self.append(self);
    EXPECT_EQ(narrow(self), "abab");
    CString longText(std::string(100, 'q').c_str());
    CString moved(std::move(longText));
    // A hundred characters lie in a heap block. The move carries the text over and leaves the
    // source as an empty string.
    EXPECT_EQ(moved.length(), 100);
    EXPECT_EQ(longText.length(), 0);
    CString copy(moved);
    // A copy gets a block of its own, so changing one string cannot change the other.
    EXPECT_NE(copy.text(), moved.text());
}

TEST(String, CompareIsByUnsignedCodeUnits) {
    struct Case {
        CString a, b;
        int expected;
    };
    // Results are exactly -1, 0 or 1, and a text sorts before any longer one it begins. Units
    // compare as unsigned: 0x80 is 128 and sorts above 'a' (97), where a signed char would make it
    // -128 and sort it below.
    const Case cases[] = {
        {CString("abc"), CString(u"abd"), -1},     {CString("ab"), CString("abc"), -1},
        {CString("\xE9"), CString(u"\u00e9"), 0},  {CString("a"), CString("B"), 1},
        {CString("Abc"), CString("abc"), -1},      {CString(""), CString(u""), 0},
        {CString("\xFF"), CString(u"\u0100"), -1}, {CString("\x80"), CString("a"), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.compare(c.b), c.expected) << narrow(c.a) << " vs " << narrow(c.b);
        // Swapping the operands must negate the result; sorting relies on that.
        EXPECT_EQ(c.b.compare(c.a), -c.expected);
    }
    EXPECT_TRUE(CString(u"gain").equals("gain"));
    EXPECT_FALSE(CString("gain").equals("Gain"));
    EXPECT_FALSE(CString("gai").equals("gain"));
}

TEST(String, FindAndFindLast) {
    CString s("a/b/c");
    EXPECT_EQ(s.find('/', 0), 1);
    EXPECT_EQ(s.find('/', 2), 3);
    // Starting at the length, one past the last character, finds nothing, while a negative start
    // below counts as 0.
    EXPECT_EQ(s.find('/', 5), -1);
    EXPECT_EQ(s.find('x', 0), -1);
    EXPECT_EQ(s.find('a', -3), 0);
    EXPECT_EQ(CString(u"x\u00e9").find(0xE9, 0), 1);
    // The search runs backwards from the second argument; -1 or a position past the end means from
    // the end. From 2, the slash at 3 is out of reach and the one at 1 is found.
    EXPECT_EQ(s.findLast(CString("/"), -1), 3);
    EXPECT_EQ(s.findLast(CString("/"), 2), 1);
    EXPECT_EQ(s.findLast(CString("b/c"), 100), 2);
    // An empty search text is never a match, and neither is one longer than the string.
    EXPECT_EQ(s.findLast(CString(""), -1), -1);
    EXPECT_EQ(s.findLast(CString("a/b/c/d"), -1), -1);
    EXPECT_EQ(CString(u"xyxy").findLast(CString("xy"), -1), 2);
}

TEST(String, SubstringTrimReplace) {
    const CString hello("hello");
    // A count of -1 takes the rest of the text, and a count that is too large is cut at the end.
    EXPECT_EQ(narrow(hello.substring(2, -1)), "llo");
    EXPECT_EQ(narrow(hello.substring(3, 10)), "lo");
    EXPECT_EQ(hello.substring(5, 1).length(), 0);
    EXPECT_EQ(hello.substring(50, 1).length(), 0);
    // A negative start is moved to 0 without shortening the count, so two characters still come
    // back.
    EXPECT_EQ(narrow(hello.substring(-2, 2)), "he");
    EXPECT_FALSE(CString(u"wide").substring(4, 1).isWide()) << "empty results are 8-bit";
    EXPECT_TRUE(CString(u"wide").substring(1, 2).isWide());

    EXPECT_EQ(CString(" \t\r\n").trimmed().length(), 0);
    EXPECT_FALSE(CString(u" \t").trimmed().isWide());
    EXPECT_EQ(narrow(CString("\ta b\n").trimmed()), "a b");
    // Only the low ASCII blanks are trimmed here: the no-break space 0xA0 stays at both ends.
    EXPECT_EQ(narrow(CString("\xA0x\xA0").trimmed()), "\xA0x\xA0");

    CString r("a b");
    r.replace(1, 1, "%20");
    EXPECT_EQ(narrow(r), "a%20b");
    CString t("ab");
    // A position past the end is moved to the end, so the new text is appended.
    t.replace(10, 1, "x");
    EXPECT_EQ(narrow(t), "abx");
    CString u("xyz");
    u.replace(0, 1, "[BR]");
    EXPECT_EQ(narrow(u), "[BR]yz");
    CString w(u"a\u0100c");
    // The 8-bit replacement is widened to fit the 16-bit text, which does not become narrow even
    // though no unit above 0xFF is left.
    w.replace(1, 1, "\xE9");
    EXPECT_TRUE(w.isWide());
    EXPECT_EQ(w.charAt(1), 0xE9);
    CString v("abc");
    // 1 + 2147483647 does not fit in an int32, so the end of the removed range cannot be found by
    // a plain addition.
    v.replace(1, 2147483647, "Z"); // a count reaching past the end takes the rest
    EXPECT_EQ(narrow(v), "aZ");
}

TEST(String, Split) {
    struct Case {
        const char* text;
        char sep;
        bool skip;
        std::vector<std::string> expected;
    };
    // Without skipping, each separator adds a piece, so "a," gives "a" and an empty one. The empty
    // text is the exception and gives no pieces at all, not one empty piece.
    const Case cases[] = {
        {"", ',', false, {}},
        {"", ',', true, {}},
        {"a,,b", ',', false, {"a", "", "b"}},
        {"a,,b", ',', true, {"a", "b"}},
        {"a,", ',', false, {"a", ""}},
        {"a,", ',', true, {"a"}},
        {",a", ',', false, {"", "a"}},
        {",a", ',', true, {"a"}},
        {"a;b;", ';', false, {"a", "b", ""}},
        {"a;b;", ';', true, {"a", "b"}},
        {",,", ',', true, {}},
        {"x=1 y=2", ' ', true, {"x=1", "y=2"}},
    };
    CStringArray out;
    // The array is reused for all cases and starts with an old entry; split() must clear it, or
    // the first case would not come out empty.
    out.appendNew("stale");
    for (const Case& c : cases) {
        CString(c.text).split(out, uint8_t(c.sep), c.skip);
        EXPECT_EQ(pieces(out), c.expected) << c.text << " skip " << c.skip;
    }
    CString(u"\u0100|b").split(out, '|', true);
    // Each piece keeps the width of the text it was cut from.
    ASSERT_EQ(out.count(), 2);
    EXPECT_TRUE(out[0]->isWide());
}

TEST(String, Wildcards) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    // The pattern must cover the whole text, and case counts. "*bc" on "abcbc" shows why a star
    // has to be tried again: the first "bc" at 1 leaves text over, and only the one at 3 reaches
    // the end.
    const Case cases[] = {
        {"My WaveLab 7", "*WaveLab*", true},
        {"wavelab", "*WaveLab*", false},
        {"abc", "a?c", true},
        {"abc", "a*", true},
        {"abc", "*", true},
        {"abc", "***", true},
        {"", "*", true},
        {"", "", true},
        {"ab", "a", false},
        {"a", "", false},
        {"abcbc", "*bc", true},
        {"abc", "a*d", false},
        {"Samplitude Pro", "*Samplitude*", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CString(c.text).matchesWildcard(CString(c.pattern), 0, 0), c.matches)
            << c.text << " ~ " << c.pattern;
    // An 8-bit pattern matches 16-bit text by unit value, so \xE9 stands for U+00E9.
    EXPECT_TRUE(CString(u"\u00e9t\u00e9").matchesWildcard(CString("\xE9*"), 0, 0));
}

TEST(String, IntegerText) {
    // A failing case has the value 0, which is what the parse functions return; toInt() returns
    // the caller's fallback instead.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Decimal text is bounded by the int32 range and fails beyond it; hexadecimal text wraps in 32 bits.
    const Case cases[] = {
        {"12", true, 12},
        {"-0x1F", true, -31},
        {"#ff", true, 255},
        {"$10", true, 16},
        {"0", true, 0},
        {"-0", true, 0},
        {"007", true, 7},
        {"0X1a", true, 26},
        {"#FFFFFFFF", true, -1},
        {"", false, 0},
        {"-", false, 0},
        {"0x", false, 0},
        {"#", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"12a", false, 0},
        {"1.5", false, 0},
        {"0x1G", false, 0},
        {"--1", false, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"0000000000002147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"4294967295", false, 0},
        {"4294967296", false, 0},
        {"99999999999999999999999", false, 0},
        {"0xFFFFFFFF", true, -1},
        {"0x100000001", true, 1},
        {"-0x80000000", true, -2147483647 - 1},
        {"$FFFFFFFE", true, -2},
    };
    for (const Case& c : cases) {
        // Preset to the opposite of the expected result, so a call that leaves the flag alone
        // fails the check.
        bool ok = !c.ok;
        EXPECT_EQ(CString(c.text).toInt(-77, &ok), c.ok ? c.value : -77) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
        ok = !c.ok;
        EXPECT_EQ(mqd::parseIntNarrow(c.text, &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok);
        // The same text in 16-bit form must give the same result as the 8-bit parser.
        CString wide(c.text);
        wide.toWide();
        EXPECT_EQ(mqd::parseIntWide(wide.wideText(), &ok), c.value) << c.text;
        EXPECT_EQ(wide.toInt(-77), c.ok ? c.value : -77);
    }
    // A null text reads as 0, and the flag may be left out.
    EXPECT_EQ(mqd::parseIntNarrow(nullptr), 0);
    // U+0661 is the Arabic-Indic digit one, a digit in Unicode but not accepted here.
    EXPECT_EQ(mqd::parseIntWide(u"\u0661"), 0) << "only ASCII digits count";

    EXPECT_EQ(narrow(CString::fromInt(0, 0, 10)), "0");
    // The second argument is the least number of digits. The sign is not counted, so -5 with 3
    // digits becomes -005.
    EXPECT_EQ(narrow(CString::fromInt(-5, 3, 10)), "-005");
    EXPECT_EQ(narrow(CString::fromInt(255, 0, 16)), "FF");
    // The lowest int32 has no positive counterpart, so its digits cannot come from simply negating
    // it in 32 bits.
    EXPECT_EQ(narrow(CString::fromInt(-2147483647 - 1, 0, 10)), "-2147483648");
    // 36 is the highest radix that ten digits and 26 letters can write; digits above 9 come out as
    // capitals.
    EXPECT_EQ(narrow(CString::fromInt(35, 0, 36)), "Z");
    EXPECT_EQ(narrow(CString::fromInt(5, 0, 2)), "101");
    EXPECT_EQ(CString::fromInt(1, 100, 10).length(), 38) << "the digit count is capped";
    EXPECT_EQ(narrow(CString::fromInt(42, 0, 99)), "42") << "an unusable radix writes decimal";
}

TEST(String, FixedPointTextAndRounding) {
    struct Case {
        double value;
        int32_t decimals;
        const char* text;
    };
    // Halves round away from zero, judged on the value the double really holds: 0.125 is exact and
    // gives 0.13, while 9.995 is stored slightly lower and gives 9.99. A result whose digits are
    // all zero loses its minus sign. Decimals are limited to 0..20, so -3 acts as 0 and 99 as 20.
    // Not-a-number is written as zero.
    const Case cases[] = {
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.125, 2, "0.13"},
        {1234.5678, 2, "1234.57"},
        {0.05, 2, "0.05"},
        {-0.5, 1, "-0.5"},
        {7, 3, "7.000"},
        {-0.004, 2, "0.00"},
        {0.0, 0, "0"},
        {-0.4, 0, "0"},
        {0.5, 0, "1"},
        {9.995, 2, "9.99"},
        {0.5, 4, "0.5000"},
        {0.015, 4, "0.0150"},
        {-12.25, 1, "-12.3"},
        {1e-9, 20, "0.00000000100000000000"},
        {1e25, 0, "10000000000000000905969664"},
        {-1e19, 1, "-10000000000000000000.0"},
        {NAN, 2, "0.00"},
        {1.5, -3, "2"},
        {1.25, 99, "1.25000000000000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(narrow(CString::fromDouble(c.value, c.decimals, 0)), c.text)
            << c.value << " / " << c.decimals;

    // Halves go away from zero, not to the nearest even number, so 2.5 gives 3 and -2.5 gives -3.
    EXPECT_EQ(mqd::roundNearest(0.5), 1.0);
    EXPECT_EQ(mqd::roundNearest(-0.5), -1.0);
    EXPECT_EQ(mqd::roundNearest(1.4999), 1.0);
    EXPECT_EQ(mqd::roundNearest(2.5), 3.0);
    EXPECT_EQ(mqd::roundNearest(-2.5), -3.0);
    // The sign survives as -0.0. EXPECT_EQ could not show this, as -0.0 equals 0.0.
    EXPECT_TRUE(std::signbit(mqd::roundNearest(-0.4)));
    // floor(x + 0.5) gets these wrong because the addition rounds.
    EXPECT_EQ(mqd::roundNearest(0.49999999999999994), 0.0);
    // This is 2^52 + 1, where neighbouring doubles are 1 apart. Adding 0.5 would land on a tie and
    // round to 2^52 + 2, so a value this large must come back unchanged.
    EXPECT_EQ(mqd::roundNearest(4503599627370497.0), 4503599627370497.0);
    EXPECT_TRUE(std::isnan(mqd::roundNearest(NAN)));
}

TEST(String, Utf8BothWays) {
    // C3 A9 holds the bits of 0xE9, which fits in 8 bits, so the decoded text stays narrow.
    const uint8_t e9[] = {0xC3, 0xA9};
    CString a = CString::fromUtf8(e9, sizeof(e9));
    EXPECT_FALSE(a.isWide());
    ASSERT_EQ(a.length(), 1);
    EXPECT_EQ(a.charAt(0), 0xE9);

    // E2 82 AC is 0x20AC and needs 16 bits, so the 0xE9 decoded before it is widened as well.
    const uint8_t mixed[] = {0xC3, 0xA9, 0xE2, 0x82, 0xAC};
    CString b = CString::fromUtf8(mixed, sizeof(mixed));
    EXPECT_TRUE(b.isWide());
    ASSERT_EQ(b.length(), 2);
    EXPECT_EQ(b.charAt(0), 0xE9);
    EXPECT_EQ(b.charAt(1), 0x20AC);

    // Stray continuation bytes are skipped, a 0 or a cut sequence ends the text, a four-byte
    // character becomes a surrogate pair.
    const uint8_t odd[] = {'a', 0x80, 'b', 0xF0, 0x9F, 0x98, 0x80, 'c', 0x00, 'd'};
    // The four bytes from F0 are U+1F600. Less 0x10000 that is 0xF600: the upper ten bits give
    // 0xD800 + 0x3D = 0xD83D, the lower ten 0xDC00 + 0x200 = 0xDE00. With a, b and c that makes
    // five units; the d lies behind the 0.
    CString c = CString::fromUtf8(odd, sizeof(odd));
    ASSERT_EQ(c.length(), 5);
    EXPECT_EQ(c.charAt(2), 0xD83D);
    EXPECT_EQ(c.charAt(3), 0xDE00);
    EXPECT_EQ(c.charAt(4), 'c');
    // E2 announces two more bytes and only one follows, so x alone remains.
    const uint8_t cut[] = {'x', 0xE2, 0x82};
    EXPECT_EQ(CString::fromUtf8(cut, sizeof(cut)).length(), 1);

    // Plain ASCII appended to 8-bit and to 16-bit text, up to a 0.
    const uint8_t plain[] = {'o', 'k', 0x00, 'x'};
    CString narrow("ab");
    narrow.appendUtf8(plain, sizeof(plain));
    EXPECT_FALSE(narrow.isWide());
    EXPECT_EQ(narrow, CString("abok"));
    CString wide = CString::fromUtf8(mixed, sizeof(mixed));
    wide.appendUtf8(plain, sizeof(plain));
    EXPECT_TRUE(wide.isWide());
    ASSERT_EQ(wide.length(), 4);
    EXPECT_EQ(wide.charAt(1), 0x20AC);
    EXPECT_EQ(wide.charAt(2), 'o');
    EXPECT_EQ(wide.charAt(3), 'k');
    CString none("z");
    // Starts at the 0 byte, so nothing is appended although an x follows it.
    none.appendUtf8(plain + 2, 2);
    EXPECT_EQ(none, CString("z"));

    // Encoding: 8-bit characters as code points up to U+00FF, surrogate units left out.
    const char16_t text[] = {u'A', 0x00E9, 0x20AC, 0xD83D, 0x7FF, 0};
    CString d(text);
    // The terms stand for A, U+00E9, U+20AC and U+07FF. The high surrogate has no low one after it
    // and adds nothing.
    EXPECT_EQ(d.utf8Length(), 1 + 2 + 3 + 2);
    uint8_t buf[16];
    const int32_t n = d.encodeUtf8(buf, sizeof(buf));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + n),
              (std::vector<uint8_t>{'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xDF, 0xBF}));
    // A and U+00E9 take three bytes; U+20AC needs three more and does not fit in the one left, so
    // no part of it is written.
    EXPECT_EQ(d.encodeUtf8(buf, 4), 3) << "never writes past the given room";
    CString latin("\xE9t\xE9");
    EXPECT_EQ(latin.utf8Length(), 5);
    uint8_t lb[5];
    latin.encodeUtf8(lb, 5);
    EXPECT_EQ(CString::fromUtf8(lb, 5).compare(latin), 0);
}

TEST(String, Utf8CharactersBeyondTheBasicPlane) {
    using Units = std::vector<uint16_t>;
    using Bytes = std::vector<uint8_t>;
    // Lists the units at full width, unlike narrow(), because surrogates would be cut to their low
    // bytes.
    auto unitsOf = [](const CString& s) {
        Units u;
        for (int32_t i = 0; i < s.length(); i++)
            u.push_back(s.charAt(i));
        return u;
    };

    // Decoding: four-byte characters become surrogate pairs and widen an 8-bit text.
    struct Decode {
        const char* what;
        const char* start;
        Bytes bytes;
        Units units;
        bool wide;
    };
    // F4 90 80 80 would be U+110000, just past the last code point, and becomes one U+FFFD for the
    // whole sequence. ED A0 BD decodes to the high half 0xD83D and ED B8 80 to the low half
    // 0xDE00: each alone is dropped, and in that order they join into one pair.
    const Decode decodes[] = {
        {"U+1F600", "", {0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}, true},
        {"first beyond U+FFFF", "", {0xF0, 0x90, 0x80, 0x80}, {0xD800, 0xDC00}, true},
        {"U+10FFFF", "", {0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}, true},
        {"beyond U+10FFFF", "", {0xF4, 0x90, 0x80, 0x80, 'q'}, {0xFFFD, 'q'}, true},
        {"appended to 8-bit text",
         "x\xE9",
         {'a', 0xF0, 0x9F, 0x98, 0x80},
         {'x', 0xE9, 'a', 0xD83D, 0xDE00},
         true},
        {"cut inside the character", "", {'r', 0xF0, 0x9F, 0x98}, {'r'}, false},
        // A lead byte without its continuation bytes is skipped alone; what follows it is read.
        {"lead before letters", "", {0xED, 't', 't', 'a'}, {'t', 't', 'a'}, false},
        {"lead before another lead", "", {0xC3, 0xC3, 0xA9}, {0xE9}, false},
        {"lead inside a sequence", "", {0xE2, 0x82, 'x', 0xC3, 0xA9}, {'x', 0xE9}, false},
        // Surrogates encoded on their own are no characters; an encoded pair is one character.
        {"encoded lone high", "", {0xED, 0xA0, 0xBD, 'k'}, {'k'}, false},
        {"encoded lone low", "", {'k', 0xED, 0xB8, 0x80}, {'k'}, false},
        {"encoded low, then high", "", {0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD, 'k'}, {'k'}, false},
        {"encoded pair", "", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80, 'k'}, {0xD83D, 0xDE00, 'k'}, true},
        {"encoded high, then a cut", "", {'k', 0xED, 0xA0, 0xBD, 0xED, 0xB8}, {'k'}, false},
    };
    for (const Decode& d : decodes) {
        SCOPED_TRACE(d.what);
        CString s(d.start);
        s.appendUtf8(d.bytes.data(), d.bytes.size());
        EXPECT_EQ(unitsOf(s), d.units);
        EXPECT_EQ(s.isWide(), d.wide);
        // What was read is what writing and reading it again gives: names read from damaged
        // bytes keep their order in sorted records when written and read back.
        Bytes written(size_t(s.utf8Length()));
        // The buffer has exactly utf8Length() bytes, so the length and the encoder must agree for
        // the text to come back whole.
        s.encodeUtf8(written.data(), int32_t(written.size()));
        EXPECT_EQ(CString::fromUtf8(written.data(), written.size()), s);
    }

    // Encoding: a high surrogate followed by a low one is one 4-byte character; a surrogate without
    // its partner is left out, in the length as in the bytes.
    struct Encode {
        const char* what;
        std::u16string units;
        Bytes bytes;
    };
    // In the last case the first high surrogate is followed by another high one and is dropped,
    // while the second still pairs with the low one.
    const Encode encodes[] = {
        {"pair", u"\xD83D\xDE00", {0xF0, 0x9F, 0x98, 0x80}},
        {"pair between letters", u"a\xD83D\xDE00\xE9", {'a', 0xF0, 0x9F, 0x98, 0x80, 0xC3, 0xA9}},
        {"first and last pair",
         u"\xD800\xDC00\xDBFF\xDFFF",
         {0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}},
        {"lone high", u"\xD83D", {}},
        {"high at the end", u"x\xD83D", {'x'}},
        {"high before a letter", u"\xD83Dz", {'z'}},
        {"lone low", u"\xDE00y", {'y'}},
        {"low before high", u"\xDE00\xD83Dy", {'y'}},
        {"two highs, then a low", u"\xD83D\xD83D\xDE00", {0xF0, 0x9F, 0x98, 0x80}},
    };
    for (const Encode& e : encodes) {
        SCOPED_TRACE(e.what);
        const CString s(e.units.data(), int32_t(e.units.size()));
        EXPECT_EQ(s.utf8Length(), int32_t(e.bytes.size()));
        // Four spare bytes of 0xEE follow the expected output. They reveal a write past the given
        // room and keep the index below valid when nothing is expected.
        Bytes out(e.bytes.size() + 4, 0xEE);
        EXPECT_EQ(s.encodeUtf8(out.data(), int32_t(e.bytes.size())), int32_t(e.bytes.size()));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + std::ptrdiff_t(e.bytes.size())), e.bytes);
        EXPECT_EQ(out[e.bytes.size()], 0xEE) << "nothing written beyond the given room";
    }

    // A pair is written whole or not at all, and a 0 unit ends the text even between the halves.
    const CString pair(u"a\xD83D\xDE00\x0062"); // a, U+1F600, b
    uint8_t buf[8];
    // After the one byte for a, three remain, too few for the four-byte pair. With five the pair
    // fits exactly and b is left out.
    EXPECT_EQ(pair.encodeUtf8(buf, 4), 1);
    EXPECT_EQ(pair.encodeUtf8(buf, 5), 5);
    // The given length keeps the 0 inside the string. The encoder stops there, so the high half
    // has no partner and the result is empty.
    const char16_t split[] = {0xD83D, 0, 0xDE00};
    EXPECT_EQ(CString(split, 3).utf8Length(), 0);

    // Text beyond the basic plane survives UTF-8 and back.
    std::u16string many;
    // The offsets reach 99 * 10 = 990, below the 1024 values in each surrogate range, so each pair
    // is valid. Every third unit after a pair is U+4E2D, the others are ASCII letters.
    for (char16_t i = 0; i < 100; i++) {
        many += char16_t(0xD800 + i * 10);
        many += char16_t(0xDC00 + i * 10);
        many += char16_t(i % 3 ? 'a' + i % 26 : 0x4E2D);
    }
    const CString text(many.data(), int32_t(many.size()));
    Bytes encoded(size_t(text.utf8Length()));
    // 100 pairs take four bytes each, the 34 values of i divisible by 3 add a three-byte
    // character, and the other 66 add one byte: 400 + 102 + 66 = 568.
    ASSERT_EQ(encoded.size(), 100u * 4 + 34u * 3 + 66u);
    text.encodeUtf8(encoded.data(), int32_t(encoded.size()));
    EXPECT_EQ(CString::fromUtf8(encoded.data(), encoded.size()), text);
}

TEST(String, SharedEmptyStringAndNullTexts) {
    EXPECT_EQ(CString::emptyString.length(), 0);
    EXPECT_FALSE(CString::emptyString.isWide());
    EXPECT_EQ(CString::emptyString.narrowText()[0], 0);
    // The cast picks the 8-bit constructor; a null text makes an empty string, as it does in
    // assignText() below.
    EXPECT_EQ(CString(static_cast<const char*>(nullptr)).length(), 0);
    CString s("x");
    s.assignText(nullptr);
    EXPECT_EQ(s.length(), 0);
    // Reading at the length, before the start or far past the end gives 0, so callers may look one
    // position too far without checking first.
    EXPECT_EQ(s.charAt(0), 0);
    EXPECT_EQ(s.charAt(-1), 0);
    EXPECT_EQ(s.charAt(5), 0);
    // Strings made with new come from the small-block allocator and go back to it.
    CString* heap = new CString("owned");
    delete heap;
}

} // namespace test_string
