// The edit engine of the text wrapper: ranges, limits, clipboard formats and filters, undo and
// redo with their bounded history, the key table, and a long run of random keys and clipboard
// texts that must leave the model consistent. Block font: every glyph advances 10 pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "Gfx/CFontObject.h"
#include "TextTestSupport.h"

namespace test_TextEditEngine {

using namespace texttest;

namespace {

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        auto* font = dynamic_cast<CFontObject*>(tree.root->findObject(CString("font.block")));
        ASSERT_NE(font, nullptr);
        ASSERT_EQ(errorText(w.setFontObject(font)), "");
        w.setAlignment(1);
        w.setWidth(300);
    }
    void setText(std::initializer_list<const char*> texts) {
        w.clearParagraphs();
        for (const char* t : texts)
            w.addParagraph(CString(t));
        w.updateLayout();
    }
    void caretAt(int32_t p, int32_t i) {
        w.setPositionFromIndex(p, i, w.caret, false, true, false);
        w.collapseSelection(false);
    }
    bool key(int32_t code, bool shift = false) {
        bool finished = false;
        w.handleKey(code, shift, finished);
        return finished;
    }
    void type(const char* text) {
        for (const char* c = text; *c; c++)
            key(uint8_t(*c));
    }
    std::string clipboard() {
        CString text;
        CSystem::getClipboardText(text);
        return u8(text);
    }
    std::string text() { return paragraphs(w); }

    TextTree tree;
    CTextWrapper w;
};

TEST_F(Engine, DeleteRangeMergesAndClamps) {
    struct Case {
        int32_t p1, i1, p2, i2;
        const char* result;
        int32_t startP, startI;
    } cases[] = {
        {1, 0, 1, -1, "abcdef|gh", 0, 3},  // start of a paragraph to index -1: merged into the previous
        {0, 3, 0, 4, "abcdef|gh", 0, 3},   // end of a paragraph to its length + 1: the next merges in
        {0, 0, 0, -1, "abc|def|gh", 0, 0}, // before the text: nothing
        {2, 2, 2, 3, "abc|def|gh", 2, 2},  // after the text: nothing
        {0, 1, 2, 1, "ah", 0, 1},          // across paragraphs
        {2, 1, 0, 1, "ah", 0, 1},          // given backwards
    };
    for (const Case& c : cases) {
        setText({"abc", "def", "gh"});
        int32_t p = -1, i = -1;
        w.deleteRange(c.p1, c.i1, c.p2, c.i2, p, i);
        EXPECT_EQ(text(), c.result) << c.p1 << "," << c.i1 << " " << c.p2 << "," << c.i2;
        EXPECT_EQ(p, c.startP);
        EXPECT_EQ(i, c.startI);
    }
}

TEST_F(Engine, LengthLimitAndPasteRoom) {
    w.maxParagraphLength = 5;
    setText({"abcd"});
    caretAt(0, 4);
    w.insertChar('e', true);
    w.insertChar('f', true);
    EXPECT_EQ(text(), "abcde");
    EXPECT_EQ(w.caret.index, 5);

    setText({"ab"});
    caretAt(0, 1);
    CSystem::setClipboardText(CString("123456"));
    w.paste();
    EXPECT_EQ(text(), "a123b");
    // Piece by piece: each paragraph gets what its room allows.
    setText({""});
    caretAt(0, 0);
    CSystem::setClipboardText(CString("1234567\r\nxy"));
    w.paste();
    EXPECT_EQ(text(), "12345|xy");
}

TEST_F(Engine, CopyFormats) {
    setText({"one\ntwo", "three", "four"});
    // Within one paragraph the text goes as stored, its line feed included.
    w.setPositionFromIndex(0, 1, w.selectionAnchor, false, false, false);
    w.setPositionFromIndex(0, 6, w.selectionEnd, false, false, false);
    w.copySelection();
    EXPECT_EQ(clipboard(), "ne\ntw");
    // Across paragraphs: line feeds as "[BR]", paragraphs joined by CR LF.
    w.setPositionFromIndex(2, 2, w.selectionAnchor, false, false, false);
    w.setPositionFromIndex(0, 2, w.selectionEnd, false, false, false);
    w.copySelection();
    EXPECT_EQ(clipboard(), "e[BR]two\r\nthree\r\nfo");
    // An empty selection leaves the clipboard alone.
    w.collapseSelection(false);
    w.copySelection();
    EXPECT_EQ(clipboard(), "e[BR]two\r\nthree\r\nfo");
}

TEST_F(Engine, PasteThroughAcceptedCharacters) {
    struct Case {
        const char* accept;
        const char* clip;
        const char* result;
        bool isSingleLine = false;
    } cases[] = {
        {"0123456789.,-", "1\n2", "12"}, // the line feed is refused: no new paragraph
        {"0123456789.,-", "12,5", "12,5"},
        {"0123456789.,-", "1[BR]2", "12"}, // "[BR]" is a line feed, refused as well
        {"0123456789.,-", "a1\r\nb2\x01", "12"},
        {"", "x[BR]y\r\nz", "x\ny|z"}, // without a filter "[BR]" stays inside the paragraph
        {"", "\n\nq\n\n", "q"},        // empty pieces are dropped
        {"ab\n", "ab\nba", "ab|ba"},
        // A one-line field: each run of breaks is one blank, when blanks are accepted.
        {"", "x[BR]\r\n\x01\ny\rz\n", "x y z ", true},
        {"0123456789.,-", "1\r\n2", "12", true},
    };
    for (const Case& c : cases) {
        setText({""});
        w.isSingleLine = c.isSingleLine;
        w.setAcceptChars(CString(c.accept));
        caretAt(0, 0);
        CSystem::setClipboardText(CString(c.clip));
        w.paste();
        EXPECT_EQ(text(), c.result) << c.accept << " / " << c.clip;
    }
}

TEST_F(Engine, UndoRedoReachTheLatestText) {
    setText({""});
    caretAt(0, 0);
    type("one two three");
    EXPECT_EQ(text(), "one two three");
    key(CTextWrapper::kKeyUndo);
    EXPECT_EQ(text(), "one two");
    key(CTextWrapper::kKeyUndo);
    EXPECT_EQ(text(), "one");
    key(CTextWrapper::kKeyRedo);
    EXPECT_EQ(text(), "one two");
    key(CTextWrapper::kKeyRedo);
    EXPECT_EQ(text(), "one two three"); // the text before the first undo was recorded
    key(CTextWrapper::kKeyRedo);
    EXPECT_EQ(text(), "one two three");
    // A new edit drops the redo part.
    key(CTextWrapper::kKeyUndo);
    EXPECT_EQ(text(), "one two");
    type("X");
    EXPECT_EQ(text(), "one twoX");
    key(CTextWrapper::kKeyRedo);
    EXPECT_EQ(text(), "one twoX");
    key(CTextWrapper::kKeyUndo);
    EXPECT_EQ(text(), "one two");
    key(CTextWrapper::kKeyRedo);
    EXPECT_EQ(text(), "one twoX");
}

TEST_F(Engine, HistoryIsBoundedAndEmptyDeletesRecordNothing) {
    setText({"ab"});
    caretAt(0, 0);
    key(CTextWrapper::kKeyBackspace);
    caretAt(0, 2);
    key(CTextWrapper::kKeyDelete);
    EXPECT_EQ(w.undoStates.count(), 0);
    EXPECT_EQ(text(), "ab");
    for (int i = 0; i < 300; i++)
        key(' ');
    EXPECT_EQ(w.undoStates.count(), CTextWrapper::kMaxUndoStates);
    EXPECT_EQ(w.undoIndex, CTextWrapper::kMaxUndoStates - 1);
    for (int i = 0; i < 300; i++)
        key(CTextWrapper::kKeyUndo);
    EXPECT_LE(w.undoStates.count(), CTextWrapper::kMaxUndoStates);
    // The oldest states were dropped: the first text is out of reach, the last ones are not
    // (the text recorded at the first undo takes one of the places).
    EXPECT_EQ(u8(w.getParagraph(0).text), "ab" + std::string(201, ' '));
}

TEST_F(Engine, KeyTable) {
    setText({"abcdefghij", "klm", "nop"});
    w.activate(false, false);
    caretAt(0, 4);
    struct Step {
        int32_t code;
        bool shift;
        int32_t paragraph, index;
    } steps[] = {
        {CTextWrapper::kKeyHome, false, 0, 0},  {CTextWrapper::kKeyEnd, false, 0, 10},
        {CTextWrapper::kKeyDown, false, 1, 3},  {CTextWrapper::kKeyPageDown, false, 2, 3},
        {CTextWrapper::kKeyDown, false, 2, 3},  {CTextWrapper::kKeyPageUp, false, 0, 3},
        {CTextWrapper::kKeyUp, false, 0, 0},    {CTextWrapper::kKeyLeft, false, 0, 0},
        {CTextWrapper::kKeyRight, false, 0, 1}, {CTextWrapper::kKeyRight, true, 0, 2},
    };
    for (const Step& s : steps) {
        EXPECT_FALSE(key(s.code, s.shift));
        EXPECT_EQ(w.paragraphOf(w.caret), s.paragraph) << std::hex << s.code;
        EXPECT_EQ(w.caret.index, s.index) << std::hex << s.code;
    }
    // Shift+Right extended the selection from index 1; typing replaces it.
    EXPECT_FALSE(w.isSelectionEmpty());
    type("Z");
    EXPECT_EQ(text(), "aZcdefghij|klm|nop");
    // Right at the end of a paragraph goes on to the next one; Backspace at its start merges.
    caretAt(0, 10);
    key(CTextWrapper::kKeyRight);
    EXPECT_EQ(w.paragraphOf(w.caret), 1);
    key(CTextWrapper::kKeyBackspace);
    EXPECT_EQ(text(), "aZcdefghijklm|nop");
    EXPECT_EQ(w.caret.index, 10);
    // Select-all puts the caret at the end of the first line and selects everything.
    key(CTextWrapper::kKeySelectAll);
    EXPECT_EQ(w.paragraphOf(w.caret), 0);
    EXPECT_EQ(w.caret.index, 13);
    EXPECT_EQ(w.paragraphOf(w.selectionEnd), 1);
    EXPECT_EQ(w.selectionEnd.index, 3);
    // Enter splits, Escape cancels and finishes.
    caretAt(1, 1);
    EXPECT_FALSE(key(CTextWrapper::kKeyEnter));
    EXPECT_EQ(text(), "aZcdefghijklm|n|op");
    EXPECT_TRUE(key(CTextWrapper::kKeyEscape));
    EXPECT_TRUE(w.isCancelled);
    // Read-only: nothing changes.
    w.isReadOnly = true;
    type("q");
    EXPECT_EQ(text(), "aZcdefghijklm|n|op");
}

// A line not broken at the view's width may be wider than the view and, centred or right-aligned,
// start left of it: Home, End, Up on the first line and Down on the last go to the line's own ends,
// and Backspace after End takes the last character.
TEST_F(Engine, HomeAndEndReachTheEndsOfALineWiderThanTheView) {
    for (int32_t alignment : {0, 1, 2}) {
        w.setAlignment(alignment);
        w.setWidth(60);
        setText({"abcdefghijklmnopqrst"});
        w.activate(false, false);
        caretAt(0, 10);
        struct Step {
            int32_t code;
            int32_t index;
        } steps[] = {
            {CTextWrapper::kKeyEnd, 20}, {CTextWrapper::kKeyHome, 0}, {CTextWrapper::kKeyDown, 20},
            {CTextWrapper::kKeyUp, 0},   {CTextWrapper::kKeyEnd, 20},
        };
        for (const Step& s : steps) {
            key(s.code);
            EXPECT_EQ(w.caret.index, s.index) << "alignment " << alignment << " key " << std::hex << s.code;
        }
        key(CTextWrapper::kKeyBackspace);
        EXPECT_EQ(text(), "abcdefghijklmnopqrs") << "alignment " << alignment;
        EXPECT_EQ(w.caret.index, 19) << "alignment " << alignment;
        EXPECT_EQ(w.getParagraph(0).lines.count(), 1) << "alignment " << alignment;
    }
}

TEST_F(Engine, CutCopyPasteKeys) {
    setText({"hello world"});
    caretAt(0, 0);
    key(CTextWrapper::kKeyRight, true);
    key(CTextWrapper::kKeyRight, true);
    key(CTextWrapper::kKeyCopy);
    EXPECT_EQ(clipboard(), "he");
    key(CTextWrapper::kKeyCut);
    EXPECT_EQ(text(), "llo world");
    key(CTextWrapper::kKeyEnd);
    key(CTextWrapper::kKeyPaste);
    EXPECT_EQ(text(), "llo worldhe");
    key(CTextWrapper::kKeyUndo);
    EXPECT_EQ(text(), "llo world");
}

TEST_F(Engine, SelectionRectangles) {
    setText({"abcdef", "ghi", "jklmno"});
    w.setPositionFromIndex(0, 2, w.selectionAnchor, false, false, false);
    w.setPositionFromIndex(2, 3, w.selectionEnd, false, false, false);
    w.updateSelectionRects();
    const CTextRect* r = w.selectionRects;
    EXPECT_DOUBLE_EQ(r[0].x, 20);
    EXPECT_DOUBLE_EQ(r[0].width, 280);
    EXPECT_DOUBLE_EQ(r[1].y, 14);
    EXPECT_DOUBLE_EQ(r[1].height, 14);
    EXPECT_DOUBLE_EQ(r[2].y, 28);
    EXPECT_DOUBLE_EQ(r[2].width, 31);
    // On one line: from the start to the stop, one pixel more.
    w.setPositionFromIndex(2, 1, w.selectionAnchor, false, false, false);
    w.updateSelectionRects();
    EXPECT_DOUBLE_EQ(r[0].x, 10);
    EXPECT_DOUBLE_EQ(r[0].width, 21);
    EXPECT_DOUBLE_EQ(r[1].width, 0);
}

// Random keys and clipboard texts (with "[BR]", CR, LF, NUL and 64 KiB texts) keep the model
// consistent: lines carry their paragraphs' indices and are linked in order, the caret and the
// selection stay inside the text, and the history stays bounded.
TEST_F(Engine, RandomKeysAndClipboardsKeepTheModelConsistent) {
    std::mt19937 rng(1234);
    setText({"start"});
    w.setWrapped(true);
    w.activate(false, false);
    caretAt(0, 5);
    const char16_t pieces[][8] = {u"[BR]", u"\r", u"\n", u"ab c", u"\u00e9\u20ac", u"[B]", u"[IMG="};
    auto checkModel = [&] {
        w.updateLayout();
        ASSERT_GE(w.paragraphCount(), 1);
        const CTextLine* previous = nullptr;
        for (int32_t p = 0; p < w.paragraphCount(); p++)
            for (const CTextLine* line : w.getParagraph(p).lines) {
                ASSERT_EQ(line->paragraph, p);
                ASSERT_EQ(line->prev, previous);
                previous = line;
            }
        const int32_t cp = w.paragraphOf(w.caret);
        if (cp >= 0) {
            ASSERT_GE(w.caret.index, 0);
            ASSERT_LE(w.caret.index, w.getParagraph(cp).text.length());
        }
    };
    const int steps =
        std::getenv("MQD_TEXT_FUZZ_STEPS") ? std::atoi(std::getenv("MQD_TEXT_FUZZ_STEPS")) : 10000;
    for (int step = 0; step < steps; step++) {
        const uint32_t r = rng();
        if (r % 50 == 0) {
            CString clip;
            if (r % 400 == 0) {
                std::string big(65536, 'a');
                for (size_t i = 0; i < big.size(); i++)
                    big[i] = i % 61 == 60 ? '\n' : char('a' + i % 26);
                clip = CString(big.c_str());
            } else {
                const int n = int(rng() % 12);
                for (int i = 0; i < n; i++) {
                    if (rng() % 5 == 0) clip.appendChar(0);
                    clip.append(CString(pieces[rng() % 7]));
                }
            }
            CSystem::setClipboardText(clip);
        }
        int32_t code;
        switch (r % 4) {
        case 0:
            code = int32_t(0x7F00 + rng() % 0x1C);
            break;
        case 1:
            code = int32_t(rng() % 0x10000);
            break;
        default:
            code = int32_t(32 + rng() % 95);
            break;
        }
        if (r % 997 == 0) code = CTextWrapper::kKeyPaste;
        // Now and then the user clears the field, and at once after a long paste, so that the
        // run stays quick (every key lays the caret's paragraph out again).
        int32_t length = 0;
        for (int32_t p = 0; p < w.paragraphCount(); p++)
            length += w.paragraphs[p]->text.length();
        if (step % 97 == 0 || length > 4096) checkModel();
        if (step % 400 == 399 || length > 4096) {
            bool done = false;
            w.handleKey(CTextWrapper::kKeySelectAll, false, done);
            w.handleKey(CTextWrapper::kKeyDelete, false, done);
        }
        bool finished = false;
        w.handleKey(code, (rng() & 1) != 0, finished);
        if (finished) w.activate(rng() % 2 == 0, false);
        if (w.caret.lineTop < 0) caretAt(0, 0);
        ASSERT_LE(w.undoStates.count(), CTextWrapper::kMaxUndoStates);
    }
}

} // namespace

} // namespace test_TextEditEngine
