// CTextWrapper: the paragraph and line model behind every text view, with its edit engine.
//
// The wrapper owns the paragraphs of one text view, the five style fonts and their metrics, and the
// geometry the view hands down (width, height, inner borders, spacings, alignment). It lays the
// paragraphs out lazily: setters only mark paragraphs (the dirty list) or everything (re-wrap all)
// and the line map as stale, and the next caller that asks for a paragraph or for the content size
// brings the layout up to date. A laid-out paragraph holds its lines, a line its runs (glyphs and
// inline images from the markup B, I, C1, C2, SUP, BR and IMG=), and the line map orders the lines
// by their top so that the view finds the line under a y position.
//
// The edit engine keeps a caret, a two-ended text selection, an undo history (at most
// kMaxUndoStates states) and the table of accepted characters; it turns keys, focus changes,
// caret-timer ticks and pointer positions into edits of the paragraphs. It draws nothing: after
// every change it asks its owner (the text view) to refresh its draw slots and repaint rectangles.
//
// Texts beginning with the not-available mark "[N/A]" become disabled paragraphs (the mark is
// dropped); the paragraph "[IMG=is.button#HR:Action]" is a separator rule that never takes the
// caret. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

class CError;
class CFont;
class CFontObject;
class CImage;

// What the wrapper asks of the view that owns it. A wrapper without an owner lays out and edits
// all the same and repaints nothing.
class CTextWrapperOwner {
public:
    virtual ~CTextWrapperOwner() = default;
    // Brings the hover, selection, text-selection and caret draw slots up to date.
    virtual void syncTextDrawSlots() = 0;
    // Repaints a rectangle in view coordinates; an empty one repaints the whole view.
    virtual void invalidateTextRect(double x, double y, double width, double height) = 0;
    // The content must be measured again in the next layout pass.
    virtual void requestTextAreaUpdate() = 0;
};

// One glyph or inline image of a line.
struct CTextRun {
    int32_t colorIndex = 0;        // 0 text colour, 1 and 2 the accent colours
    const CImage* image = nullptr; // glyph from the style font, or the inline image
    int32_t imageNameIndex = -1;   // into the paragraph's image names; -1 none
    double advance = 0.0;
    bool isGlyph = true;
    bool isSpace = false;
    int32_t charIndex = 0; // in the laid-out text (an image: its '[')
    double offsetY = 0.0;  // from the line's top to the drawing position
};

class CTextLine {
public:
    CArray<CTextRun, 1> runs;
    double height = 0.0; // including the line spacing
    CTextLine* next = nullptr;
    int32_t firstChar = 0;
    int32_t paragraph = 0;
    CTextLine* prev = nullptr;
    double x = 0.0;
    double y = 0.0;   // rounded to a whole pixel, vertical centring included
    double top = 0.0; // the line's key in the line map: its top before rounding and centring
    double shiftY = 0.0;
    double width = 0.0;
    double extraSpace = 0.0; // added after every space run of a justified line
    // A line cut short: runs from this index on are not drawn, and three of `ellipsisDot` are
    // drawn in their place (-1: the whole line is drawn).
    int32_t ellipsisRun = -1;
    const CImage* ellipsisDot = nullptr;
};

class CTextParagraph {
public:
    CStringArray imageNames;
    double height = 0.0;
    bool isDisabled = false;
    CArray<CTextLine*, 1, true> lines;
    double top = 0.0;
    CString text; // without the not-available mark
};

// A place in the text: the line is found again through its top in the line map.
struct CTextPosition {
    double lineTop = -1.0; // -1: no position
    int32_t index = 0;     // character index in the paragraph
    double x = 0.0;
    double desiredX = 0.0; // the x vertical moves try to keep
};

struct CTextRect {
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
};

// One undo step: the caret and every paragraph's text.
class CTextUndoState {
public:
    CTextPosition caret;
    int32_t lineOrdinal = -1; // lines above the caret's line; -1 without a line
    CStringArray texts;
};

class CTextWrapper {
public:
    static constexpr const char* kNotAvailableMark = "[N/A]";
    static constexpr const char* kRuleParagraph = "[IMG=is.button#HR:Action]";
    // Undo states kept; older ones are dropped.
    static constexpr int32_t kMaxUndoStates = 100;
    // Key codes of the editing commands.
    enum Key : int32_t {
        kKeyEscape = 0x7F01,
        kKeyInsert = 0x7F02,
        kKeyDelete = 0x7F03,
        kKeyBackspace = 0x7F04,
        kKeyTab = 0x7F05,
        kKeyEnter = 0x7F06,
        kKeyHome = 0x7F07,
        kKeyEnd = 0x7F08,
        kKeyPageUp = 0x7F09,
        kKeyPageDown = 0x7F0A,
        kKeyLeft = 0x7F0B,
        kKeyRight = 0x7F0C,
        kKeyUp = 0x7F0D,
        kKeyDown = 0x7F0E,
        kKeySelectAll = 0x7F14,
        kKeyCut = 0x7F15,
        kKeyCopy = 0x7F16,
        kKeyPaste = 0x7F17,
        kKeyUndo = 0x7F18,
        kKeyRedo = 0x7F19,
        kFirstCommand = 0x7F00,
    };

    explicit CTextWrapper(CTextWrapperOwner* owner = nullptr);
    ~CTextWrapper();
    CTextWrapper(const CTextWrapper&) = delete;
    CTextWrapper& operator=(const CTextWrapper&) = delete;

    // --- Paragraphs -------------------------------------------------------------------------------
    int32_t addParagraph(const CString& text);
    void insertParagraph(int32_t index, const CString& text);
    void removeParagraph(int32_t index);
    void removeAllParagraphs();
    void clearParagraphs() { removeAllParagraphs(); }
    // Stores the text (dropping a leading "[N/A]" as the disabled flag, cut to the maximum
    // length) and marks the paragraph for layout. The index must be valid.
    void setParagraphText(int32_t index, const CString& text);
    // False for an index out of range; otherwise stores the text when it differs and says so.
    bool updateParagraphText(int32_t index, const CString& text);
    // Lays out first; the empty paragraph for an index out of range.
    const CTextParagraph& getParagraph(int32_t index);
    int32_t paragraphCount() const { return paragraphs.count(); }
    void updateLayout();
    void getContentSize(double& width, double& height);
    void setMarkedParagraph(int32_t index);
    // Binds the five style fonts (a missing style falls back to the regular font) and measures
    // them at the UI scale.
    CError* setFontObject(const CFontObject* fontObject);
    // Lays out one paragraph: markup, glyphs, line breaking and alignment.
    void wrapParagraph(int32_t index);
    // The line under y through the line map (nothing above 0 or between lines); separator lines
    // only with includeRule.
    CTextLine* findLineAt(double y, bool includeRule);
    CTextLine* lineAtY(double y, bool includeRule) { return findLineAt(y, includeRule); }
    // The first line of the whole text, or null.
    CTextLine* firstLine();
    bool isRuleParagraph(int32_t index) const;
    bool isParagraphDisabled(int32_t index) const;

    // --- Settings -----------------------------------------------------------------------------------
    void setWrapped(bool wrapped);
    void setAlignment(int32_t alignment);
    void setTopAligned(int32_t topAligned);
    void setWidth(double width);
    void setHeight(double height);
    void setLineSpacing(double spacing);
    void setParagraphSpacing(double spacing);
    void invalidateWrapping() { rewrapAll = true; }
    void setAcceptChars(const CString& text);
    bool acceptsChar(int32_t code) const;

    // --- Edit engine -------------------------------------------------------------------------------
    void setPositionFromX(double x, CTextLine* line, CTextPosition& out, bool invalidate, bool setDesiredX);
    void setPositionFromIndex(int32_t paragraph, int32_t index, CTextPosition& out, bool invalidate,
                              bool setDesiredX, bool leftAffinity);
    void insertChar(int32_t code, bool advance);
    void insertText(const CString& text, bool advance);
    void splitParagraph();
    void deleteRange(int32_t paragraph1, int32_t index1, int32_t paragraph2, int32_t index2,
                     int32_t& outParagraph, int32_t& outIndex);
    void deleteSelection(bool pushUndo);
    void pushUndoState();
    // Undo and redo; the text as it was before the first undo is recorded, so redo reaches it.
    void undo();
    void redo();
    void copySelection();
    void paste();
    void selectAll(bool moveCaret);
    void collapseSelection(bool invalidateOld);
    void updateSelectionRects();
    void refreshCaret();
    void refreshCaretLine() { refreshCaret(); }
    bool isSelectionEmpty() const;
    // The paragraph of a position (through its line), or -1.
    int32_t paragraphOf(const CTextPosition& position);

    // --- Keys, focus and pointer -------------------------------------------------------------------
    void handleKey(int32_t keycode, bool isShift, bool& isFinished);
    void activate(bool selectAll, bool selectAllPending);
    void deactivate();
    void blinkCaret();
    void hoverAt(double x, double y, bool extendSelection);
    void pressAt(double x, double y, bool selectAll);
    void selectParagraphAt(double x, double y);
    bool isUnselectableAt(double x, double y);
    bool setSelectedParagraph(int32_t paragraph);
    // Moves the hover with the pointer (-1, -1 clears it).
    void trackPointer(double x, double y, bool select);
    // Brings the hover index into range and returns it.
    int32_t normalizedHover();
    // Repaints the band of a paragraph (x -4, its top, width + 8, height + 1).
    void invalidateParagraph(int32_t index);

    // --- Fields ---------------------------------------------------------------------------------
    double leftBorder = 0.0;
    double rightBorder = 0.0;
    double topBorder = 0.0;
    double bottomBorder = 0.0;
    CSortedMap<double, CTextLine*> lineMap;
    int32_t maxParagraphLength = 0;
    CTextWrapperOwner* owner = nullptr;
    int32_t markedParagraph = -1;
    CString markerPrefix;
    double viewHeight = 0.0;
    CTextParagraph emptyParagraph;
    const CFont* fonts[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    bool lineMapStale = false;
    bool allowNoParagraphs = false;
    bool isPassword = false;
    bool isWrapped = false;
    // A line that is not broken and is wider than the room ends in "..." where it is cut (text
    // the user does not edit).
    bool isEllipsized = false;
    double lineSpacing = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
    double capHeight = 0.0;
    bool rewrapAll = false;
    double paragraphSpacing = 0.0;
    CArray<CTextParagraph*, 4, true> paragraphs;
    int32_t alignment = 0;
    int32_t topAligned = 1;
    double textHeight = 0.0;
    double widestLine = 0.0;
    CArray<int32_t, 4> dirtyParagraphs;
    double viewWidth = 0.0;

    // Edit state.
    int32_t selectedParagraph = -1;
    int32_t hoverParagraph = -1;
    bool isHoverable = false;
    bool isSelectable = false;
    CTextPosition caret;
    bool isCaretVisible = false;
    bool isBlinkHeld = false;
    CArray<CTextUndoState*, 4, true> undoStates;
    int32_t undoIndex = -1;
    bool isCancelled = false;
    CArray<uint8_t, 32> acceptChars;
    bool isSelectAllPending = false;
    bool isReadOnly = false;
    // A one-line field: a paste puts no line break into it (each run of breaks becomes a blank).
    bool isSingleLine = false;
    CTextRect selectionRects[3];
    CTextPosition selectionAnchor;
    CTextPosition selectionEnd;

private:
    void invalidate(double x, double y, double width, double height);
    void invalidateAll();
    void invalidateCaretBar(const CTextPosition& position);
    void invalidateSelectionRects();
    void restoreUndoState(int32_t index);
    void insertPieces(const CStringArray& pieces);
    void normalize(int32_t& paragraph, int32_t& index);
    int32_t lineOrdinal(CTextLine* line);
    void verticalMove(int32_t lines, bool isShift);
    // The x of the start and of the end of a line, for moves to its ends.
    double lineStartX(const CTextLine* line) const;
    double lineEndX(const CTextLine* line) const;
    void extendOrCollapse(bool isShift);
    void deleteAtCaret(int32_t direction);
    CTextLine* lineOf(const CTextPosition& position, bool includeRule);
    // Cuts the line's drawing where its start and "..." fill the room.
    void markEllipsis(CTextLine& line, double available);
    void layOutLine(CTextParagraph& paragraph, int32_t index, CArray<CTextRun, 1>& runs, double lineHeight,
                    int32_t firstChar, double shiftY, double width, bool rule, bool wrapped, int32_t spaces);
    // One pass of the line breaker over a paragraph (wrapParagraph).
    struct ParagraphWrap;
};

} // namespace mqd
