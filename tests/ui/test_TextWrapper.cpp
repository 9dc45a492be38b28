// The paragraph and line model: not-available marks, lazy layout, marks, vertical centring, and
// the line breaker with its markup, measured with the block font of the test tree (regular glyphs
// advance 10, bold 12, ascent 10, descent 4, cap height 8).
#include <gtest/gtest.h>

#include "Gfx/CFont.h"
#include "Gfx/CFontObject.h"
#include "TextTestSupport.h"

namespace test_TextWrapper {

using namespace texttest;

namespace {

class Wrapper : public ::testing::Test {
protected:
    void SetUp() override {
        font = dynamic_cast<CFontObject*>(tree.root->findObject(CString("font.block")));
        ASSERT_NE(font, nullptr);
        ASSERT_EQ(errorText(w.setFontObject(font)), "");
    }
    const CTextLine& line(int32_t p, int32_t l) { return *w.getParagraph(p).lines[l]; }

    TextTree tree;
    CFontObject* font = nullptr;
    CTextWrapper w;
};

TEST_F(Wrapper, FontMetricsAndFallbackStyles) {
    EXPECT_EQ(w.ascent, 10);
    EXPECT_EQ(w.descent, 4);
    EXPECT_EQ(w.capHeight, 8);
    // Italic, bold-italic and superscript fall back to the regular font.
    EXPECT_EQ(w.fonts[CFontObject::kItalic], font->font(CFontObject::kRegular));
    EXPECT_EQ(w.fonts[CFontObject::kBoldItalic], font->font(CFontObject::kRegular));
    EXPECT_EQ(w.fonts[CFontObject::kBold], font->font(CFontObject::kBold));
    EXPECT_NE(errorText(w.setFontObject(nullptr)), "");
}

TEST_F(Wrapper, NotAvailableMarkAndLengthLimit) {
    struct Case {
        const char* text;
        int32_t maxLength;
        const char* stored;
        bool disabled;
    } cases[] = {
        {"[N/A]Compressor", 0, "Compressor", true},
        {"[N/A]ABCDEFGHIJK", 5, "ABCDE", true},
        {"[N/A", 0, "[N/A", false},
        {"x[N/A]", 0, "x[N/A]", false},
        {"[N/A]", 0, "", true},
        {"abcdefgh", 3, "abc", false},
    };
    for (const Case& c : cases) {
        w.maxParagraphLength = c.maxLength;
        const int32_t i = w.addParagraph(CString(c.text));
        EXPECT_EQ(u8(w.getParagraph(i).text), c.stored) << c.text;
        EXPECT_EQ(w.getParagraph(i).isDisabled, c.disabled) << c.text;
    }
}

TEST_F(Wrapper, LazyLayoutDirtyListAndMarks) {
    for (const char* t : {"p0", "p1", "p2", "p3", "p4", "p5"})
        w.addParagraph(CString(t));
    w.markerPrefix = CString("> ");
    w.updateLayout();
    EXPECT_FALSE(w.updateParagraphText(1, CString("p1")));
    EXPECT_TRUE(w.dirtyParagraphs.isEmpty());
    EXPECT_FALSE(w.updateParagraphText(9, CString("x")));

    w.setMarkedParagraph(2);
    w.updateLayout();
    EXPECT_EQ(line(2, 0).runs.count(), 4); // "> p2"
    w.setMarkedParagraph(5);
    // Exactly the old and the new marked paragraph are laid out again.
    ASSERT_EQ(w.dirtyParagraphs.count(), 2);
    EXPECT_EQ(w.dirtyParagraphs[0], 2);
    EXPECT_EQ(w.dirtyParagraphs[1], 5);
    w.setMarkedParagraph(5);
    EXPECT_EQ(w.dirtyParagraphs.count(), 2);
    EXPECT_EQ(line(2, 0).runs.count(), 2);
    EXPECT_EQ(line(5, 0).runs.count(), 4);
}

TEST_F(Wrapper, EmptyTextsAndVerticalCentring) {
    // A new wrapper holds one empty paragraph of one line.
    w.setLineSpacing(6);
    EXPECT_EQ(w.getParagraph(0).lines.count(), 1);
    EXPECT_DOUBLE_EQ(line(0, 0).height, 10 + 4 + 6);

    CTextWrapper none;
    none.allowNoParagraphs = true;
    ASSERT_EQ(errorText(none.setFontObject(font)), "");
    double width = -1, height = -1;
    none.getContentSize(width, height);
    EXPECT_EQ(none.paragraphCount(), 0);
    EXPECT_DOUBLE_EQ(width, 0);
    EXPECT_DOUBLE_EQ(height, 14);

    // Five lines of 20 pixels in a view 60 high, centred: the text starts at -20.
    w.removeAllParagraphs();
    for (int i = 0; i < 5; i++)
        w.addParagraph(CString("ab"));
    w.setHeight(60);
    w.setTopAligned(0);
    w.getContentSize(width, height);
    EXPECT_DOUBLE_EQ(height, 100);
    EXPECT_DOUBLE_EQ(line(0, 0).y, -20);
    EXPECT_DOUBLE_EQ(line(4, 0).y, 60);
    // Changing the spacing moves the lines and keeps their runs.
    w.setLineSpacing(0);
    w.setTopAligned(1);
    w.getContentSize(width, height);
    EXPECT_DOUBLE_EQ(line(4, 0).y, 56);
    EXPECT_EQ(line(4, 0).runs.count(), 2);
}

TEST_F(Wrapper, AlignmentTable) {
    struct Case {
        int32_t alignment;
        double viewWidth, left, right;
        const char* text;
        double x;
    } cases[] = {
        {2, 300, 0, 5, "aaaaaaaaaa", 193},  // right: 300 - 2 - 5 - 100
        {0, 300, 30, 7, "aaaaaaaaaa", 100}, // centre, whatever the borders
        {1, 300, 12, 0, "aaaaaaaaaa", 12},  // left border
        {0, 300, 0, 0, "", 150},            // an empty paragraph centred
        {2, 300, 0, 5, CTextWrapper::kRuleParagraph, 0},
        {0, 300, 0, 0, CTextWrapper::kRuleParagraph, 0},
    };
    for (const Case& c : cases) {
        CTextWrapper t;
        ASSERT_EQ(errorText(t.setFontObject(font)), "");
        t.setAlignment(c.alignment);
        t.setWidth(c.viewWidth);
        t.leftBorder = c.left;
        t.rightBorder = c.right;
        t.addParagraph(CString(c.text));
        EXPECT_DOUBLE_EQ(t.getParagraph(0).lines[0]->x, c.x) << c.text << " alignment " << c.alignment;
    }
    // The rule paragraph: one line of width 0 and the rule image's height plus the spacing.
    CTextWrapper rule;
    ASSERT_EQ(errorText(rule.setFontObject(font)), "");
    rule.setLineSpacing(3);
    rule.setWidth(300);
    rule.addParagraph(CString(CTextWrapper::kRuleParagraph));
    const CTextParagraph& p = rule.getParagraph(0);
    ASSERT_EQ(p.lines.count(), 1);
    EXPECT_DOUBLE_EQ(p.lines[0]->width, 0);
    EXPECT_DOUBLE_EQ(p.lines[0]->height, 2 + 3);
}

TEST_F(Wrapper, JustifiedWrappingAndWholeWords) {
    w.setWrapped(true);
    w.setAlignment(3);
    w.setWidth(221);
    w.addParagraph(CString("aaaa aaaa aaaa aaaa bbbb cc"));
    const CTextParagraph& p = w.getParagraph(0);
    ASSERT_EQ(p.lines.count(), 2);
    // The break space goes: three counted spaces share the room left, (221 - 191) / 3.
    EXPECT_DOUBLE_EQ(p.lines[0]->width, 191);
    EXPECT_DOUBLE_EQ(p.lines[0]->extraSpace, 10);
    EXPECT_EQ(p.lines[1]->firstChar, 20);
    EXPECT_DOUBLE_EQ(p.lines[1]->extraSpace, 0); // the last line

    // A word wider than the line stays whole and overflows; the next space ends that line.
    CTextWrapper narrow;
    ASSERT_EQ(errorText(narrow.setFontObject(font)), "");
    narrow.setWrapped(true);
    narrow.setWidth(45);
    narrow.addParagraph(CString("abcdefgh ij"));
    const CTextParagraph& q = narrow.getParagraph(0);
    ASSERT_EQ(q.lines.count(), 2);
    EXPECT_EQ(q.lines[0]->runs.count(), 8);
    EXPECT_EQ(q.lines[1]->runs.count(), 2);
    // Without room the paragraph has no lines until the width grows.
    narrow.setWidth(0.5);
    EXPECT_EQ(narrow.getParagraph(0).lines.count(), 0);
}

TEST_F(Wrapper, MarkupTable) {
    struct Case {
        const char* text;
        int32_t runs; // on the first line
        int32_t lines;
    } cases[] = {
        {"[B]ab[/B] cd", 5, 1},
        {"[b]x", 4, 1},          // lower case: literal
        {"[FOO]", 5, 1},         // unknown word: literal
        {"ab[", 3, 1},           // '[' last
        {"[B no close", 11, 1},  // no ']'
        {"a[BR]b\nc[BR]", 1, 4}, // forced breaks; a final empty line
        {"[IMG=nothing#HR:x]", 18, 1},
        {"[C1]a[C2]b[/C2][/C1]c", 3, 1},
    };
    for (const Case& c : cases) {
        CTextWrapper t;
        ASSERT_EQ(errorText(t.setFontObject(font)), "");
        t.addParagraph(CString(c.text));
        const CTextParagraph& p = t.getParagraph(0);
        ASSERT_EQ(p.lines.count(), c.lines) << c.text;
        EXPECT_EQ(p.lines[0]->runs.count(), c.runs) << c.text;
    }

    // Bold from the bold font (advance 12) up to the closing tag, then regular again.
    w.addParagraph(CString("[B]ab[/B] cd"));
    const CTextLine& styled = line(0, 0);
    const CFont* bold = font->font(CFontObject::kBold);
    EXPECT_EQ(styled.runs[0].image, bold->imageAt('a'));
    EXPECT_DOUBLE_EQ(styled.runs[1].advance, 12);
    EXPECT_DOUBLE_EQ(styled.runs[2].advance, 10);
    EXPECT_TRUE(styled.runs[2].isSpace);
    EXPECT_EQ(styled.runs[4].charIndex, 11);

    // Accent colours: accent 2 wins over accent 1.
    w.addParagraph(CString("[C1]a[C2]b[/C2][/C1]c"));
    const CTextLine& accents = line(1, 0);
    EXPECT_EQ(accents.runs[0].colorIndex, 1);
    EXPECT_EQ(accents.runs[1].colorIndex, 2);
    EXPECT_EQ(accents.runs[2].colorIndex, 0);

    // Superscript: the superscript slot (here the regular font), lifted by half the cap height.
    w.addParagraph(CString("a[SUP]b"));
    EXPECT_DOUBLE_EQ(line(2, 0).runs[0].offsetY, 10);
    EXPECT_DOUBLE_EQ(line(2, 0).runs[1].offsetY, 10 - 8 * 0.5);
    EXPECT_DOUBLE_EQ(line(2, 0).height, 14);
}

TEST_F(Wrapper, InlineImages) {
    w.addParagraph(CString("[IMG=is.button#Knob:Knob] x [IMG=is.button#Knob:Knob][IMG=is.button#Knob]"));
    const CTextParagraph& p = w.getParagraph(0);
    ASSERT_EQ(p.imageNames.count(), 2);
    const CTextLine& l = *p.lines[0];
    ASSERT_EQ(l.runs.count(), 6);
    EXPECT_FALSE(l.runs[0].isGlyph);
    EXPECT_EQ(l.runs[0].imageNameIndex, 0);
    EXPECT_EQ(l.runs[4].imageNameIndex, 1);
    EXPECT_EQ(l.runs[5].imageNameIndex, -1);
    EXPECT_DOUBLE_EQ(l.runs[0].advance, 12);
    // The 12-pixel image is shorter than the line: centred on the cap height.
    EXPECT_DOUBLE_EQ(l.runs[0].offsetY, 10 - (8 + 12) * 0.5);
    EXPECT_DOUBLE_EQ(l.shiftY, 0);
    // A range the set does not hold shows the set's first image (10 x 10).
    w.addParagraph(CString("[IMG=is.button#Missing]"));
    EXPECT_DOUBLE_EQ(line(1, 0).runs[0].advance, 10);
}

TEST_F(Wrapper, PasswordMasksMarkupButNotTheMarker) {
    w.isPassword = true;
    w.markerPrefix = CString("[B]>[/B]");
    w.addParagraph(CString("[B]x"));
    w.setMarkedParagraph(0);
    const CTextLine& l = line(0, 0);
    ASSERT_EQ(l.runs.count(), 5); // the marker's one glyph, then four stars
    EXPECT_DOUBLE_EQ(l.runs[0].advance, 12);
    EXPECT_EQ(l.runs[1].image, font->font(CFontObject::kRegular)->imageAt('*'));
}

} // namespace

} // namespace test_TextWrapper
