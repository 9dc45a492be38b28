// The edit engine: positions, inserting and deleting, undo states, copy and paste, selection.
#include <cmath>

#include "Core/CSystem.h"
#include "UI/Text/CTextWrapper.h"

namespace mqd {

namespace {

constexpr double kSame = 2.220446049250313e-16; // 2^-52

bool samePosition(const CTextPosition& a, const CTextPosition& b) {
    return std::fabs(a.lineTop - b.lineTop) <= kSame && a.index == b.index && std::fabs(a.x - b.x) <= kSame;
}

// True when the second position comes first in the text, that is when a caller must swap its pair:
// before(2, 0, 1, 5) holds, and equal positions give false.
bool before(int32_t p1, int32_t i1, int32_t p2, int32_t i2) {
    return p2 < p1 || (p2 == p1 && i2 < i1);
}

} // namespace

// --- repainting -----------------------------------------------------------------------------------

void CTextWrapper::invalidate(double x, double y, double width, double height) {
    if (owner == nullptr) return;
    owner->syncTextDrawSlots();
    owner->invalidateTextRect(x, y, width, height);
}

void CTextWrapper::invalidateAll() {
    if (owner == nullptr) return;
    owner->syncTextDrawSlots();
    owner->invalidateTextRect(0.0, 0.0, 0.0, 0.0);
}

void CTextWrapper::invalidateCaretBar(const CTextPosition& position) {
    // The stored x is combined with the line's drawn y, since the position's lineTop leaves out
    // rounding and centring.
    if (CTextLine* line = lineOf(position, true)) invalidate(position.x, line->y, 2.0, line->height);
}

void CTextWrapper::invalidateSelectionRects() {
    // Empty rectangles are skipped because the owner takes one as a request to repaint the whole
    // view.
    for (const CTextRect& r : selectionRects)
        if (r.width > 0.0 && r.height > 0.0) invalidate(r.x, r.y, r.width, r.height);
}

void CTextWrapper::invalidateParagraph(int32_t index) {
    if (index < 0 || index >= paragraphs.count()) return;
    // getParagraph runs the layout, so this call also brings pending text changes into effect
    // before the band is measured; the editing methods count on that.
    const CTextParagraph& p = getParagraph(index);
    invalidate(-4.0, p.top, viewWidth + 8.0, p.height + 1.0);
}

// --- positions ------------------------------------------------------------------------------------

CTextLine* CTextWrapper::lineOf(const CTextPosition& position, bool includeRule) {
    if (position.lineTop < 0.0) return nullptr;
    return findLineAt(position.lineTop, includeRule);
}

int32_t CTextWrapper::paragraphOf(const CTextPosition& position) {
    CTextLine* line = lineOf(position, true);
    return line != nullptr ? line->paragraph : -1;
}

bool CTextWrapper::isSelectionEmpty() const {
    return samePosition(selectionAnchor, selectionEnd);
}

// Treats the text as one run in which each paragraph break counts as one character, so an index
// just outside a paragraph steps into its neighbour. With "abc" and "de", (0, 4) becomes (1, 0)
// and (1, -1) becomes (0, 3); (0, -1) stops at the start as (0, 0), and (1, 9) at the end as (1,
// 2).
void CTextWrapper::normalize(int32_t& p, int32_t& i) {
    updateLayout();
    const int32_t count = paragraphs.count();
    if (count == 0) {
        p = i = 0;
        return;
    }
    if (p < 0) {
        p = 0;
        i = 0;
    } else if (p >= count) {
        p = count - 1;
        i = paragraphs[p]->text.length();
    }
    while (i < 0) {
        if (p == 0) {
            i = 0;
            return;
        }
        p--;
        i += paragraphs[p]->text.length() + 1;
    }
    while (i > paragraphs[p]->text.length()) {
        if (p == count - 1) {
            i = paragraphs[p]->text.length();
            return;
        }
        i -= paragraphs[p]->text.length() + 1;
        p++;
    }
}

// Walks the runs from the left and stops at the first whose middle lies right of x, so the caret
// goes to the nearer edge of a glyph: with two runs 10 wide from 0, x 4 gives the first run at 0
// and x 6 the second at 10.
void CTextWrapper::setPositionFromX(double x, CTextLine* line, CTextPosition& out, bool inv,
                                    bool setDesiredX) {
    if (inv) invalidateCaretBar(out);
    if (line == nullptr) {
        out.lineTop = -1.0;
        return;
    }
    // The position keeps the line's top and no pointer, so it can outlive the line; lineOf finds
    // the line again from it.
    out.lineTop = line->top;
    double x0 = line->x;
    const int32_t n = line->runs.count();
    int32_t k = 0;
    while (k < n) {
        const CTextRun& run = line->runs[k];
        if (x < x0 + run.advance / 2.0) break;
        x0 += run.advance;
        k++;
        // x was in the right half of the run just passed: stop at its edge, before the extra space
        // of a justified line is added.
        if (x < x0) break;
        if (run.isSpace) x0 += line->extraSpace;
    }
    if (n == 0)
        out.index = line->firstChar;
    else
        out.index = k < n ? line->runs[k].charIndex : line->runs[n - 1].charIndex + 1;
    out.x = std::max(x0, 0.0);
    if (setDesiredX) out.desiredX = out.x;
    if (inv) invalidateCaretBar(out);
}

void CTextWrapper::setPositionFromIndex(int32_t p, int32_t i, CTextPosition& out, bool inv, bool setDesiredX,
                                        bool leftAffinity) {
    if (inv) invalidateCaretBar(out);
    normalize(p, i);
    CTextParagraph* para = paragraphs.valueAt(p, nullptr);
    if (para == nullptr || para->lines.isEmpty()) {
        out.lineTop = -1.0;
        out.index = i;
        out.x = 0.0;
        return;
    }
    // The line that holds the index: the last one whose first character is not past it.
    int32_t li = 0;
    // An index at a wrap point belongs to the later line: with lines starting at 0 and 12, index
    // 12 goes to the second.
    while (li + 1 < para->lines.count() && i >= para->lines[li + 1]->firstChar)
        li++;
    CTextLine* line = para->lines[li];
    double x = line->x;
    const int32_t n = line->runs.count();
    for (int32_t c = 0; c < n; c++) {
        const CTextRun& run = line->runs[c];
        // An inline image's markup is a single run, so some indices have no run of their own. With
        // an image at 3 and the next glyph at 20, index 10 moves on to 20, or back to 3 with
        // leftAffinity.
        const bool match =
            leftAffinity ? (c == n - 1 || i < line->runs[c + 1].charIndex) : i <= run.charIndex;
        if (match) {
            i = run.charIndex;
            break;
        }
        x += run.advance + (run.isSpace ? line->extraSpace : 0.0);
    }
    out.lineTop = line->top;
    out.index = i;
    out.x = x;
    if (setDesiredX) out.desiredX = x;
    if (inv) invalidateCaretBar(out);
}

// --- editing --------------------------------------------------------------------------------------

void CTextWrapper::insertChar(int32_t code, bool advance) {
    CTextLine* line = lineOf(caret, false);
    if (line == nullptr) return;
    const int32_t p = line->paragraph;
    const CString& text = paragraphs[p]->text;
    if (maxParagraphLength > 0 && text.length() >= maxParagraphLength) return;
    // The stored index is clamped because the text may have been replaced since the caret was set.
    const int32_t at = std::clamp(caret.index, 0, text.length());
    CString changed(text.substring(0, at));
    changed.appendChar(uint32_t(code));
    changed.append(text.substring(at));
    // Repainted before and after the change: the band's height may differ, and the second call
    // lays the new text out.
    invalidateParagraph(p);
    setParagraphText(p, changed);
    invalidateParagraph(p);
    setPositionFromIndex(p, at + (advance ? 1 : 0), caret, true, true, false);
}

void CTextWrapper::insertText(const CString& insert, bool advance) {
    CTextLine* line = lineOf(caret, false);
    if (line == nullptr) return;
    const int32_t p = line->paragraph;
    const CString& text = paragraphs[p]->text;
    // With a maximum of 10 and 8 characters present, 5 new ones are cut to the first 2, and with
    // advance the caret moves by those 2.
    const int32_t room = (maxParagraphLength > 0 ? maxParagraphLength : 999999999) - text.length();
    if (room <= 0) return;
    const int32_t n = std::min(insert.length(), room);
    const int32_t at = std::clamp(caret.index, 0, text.length());
    CString changed(text.substring(0, at));
    changed.append(insert.substring(0, n));
    changed.append(text.substring(at));
    invalidateParagraph(p);
    setParagraphText(p, changed);
    invalidateParagraph(p);
    setPositionFromIndex(p, at + (advance ? n : 0), caret, true, true, false);
}

void CTextWrapper::splitParagraph() {
    CTextLine* line = lineOf(caret, false);
    if (line == nullptr) return;
    const int32_t p = line->paragraph;
    const CString text(paragraphs[p]->text);
    const int32_t at = std::clamp(caret.index, 0, text.length());
    // This lays out whatever is pending and empties the dirty list, whose indices insertParagraph
    // does not renumber.
    invalidateParagraph(p);
    // The empty paragraph goes in front, which moves the old one to p + 1: "abcd" split at 2
    // leaves "ab" at p and "cd" at p + 1, with the caret at the start of the latter.
    insertParagraph(p, CString());
    setParagraphText(p, text.substring(0, at));
    setParagraphText(p + 1, text.substring(at));
    invalidateParagraph(p);
    invalidateParagraph(p + 1);
    setPositionFromIndex(p + 1, 0, caret, true, true, false);
}

void CTextWrapper::deleteRange(int32_t p1, int32_t i1, int32_t p2, int32_t i2, int32_t& outP, int32_t& outI) {
    // The ends may come in either order; they are normalized before being compared, as that can
    // change the paragraph.
    normalize(p1, i1);
    normalize(p2, i2);
    if (before(p1, i1, p2, i2)) {
        std::swap(p1, p2);
        std::swap(i1, i2);
    }
    outP = p1;
    outI = i1;
    if (paragraphs.isEmpty()) return;
    // The joined text is built while both paragraphs still exist. Deleting from (0, 1) to (2, 2)
    // in "abc", "def", "ghi" keeps "a" and "i", removes paragraphs 2 and 1 and stores "ai" in
    // paragraph 0.
    CString changed(paragraphs[p1]->text.substring(0, i1));
    changed.append(paragraphs[p2]->text.substring(i2));
    invalidateCaretBar(caret);
    invalidateParagraph(p1);
    // The bands of the paragraphs that go, where they are shown, then the paragraphs themselves:
    // each removal leaves the line map to be rebuilt, and repainting after each one laid the whole
    // text out again for every paragraph removed (a selection of a thousand paragraphs cost a
    // million line-map entries).
    for (int32_t q = p2; q > p1; q--)
        invalidateParagraph(q);
    // From the last backwards, so that the indices still to be removed stay valid.
    for (int32_t q = p2; q > p1; q--)
        removeParagraph(q);
    setParagraphText(p1, changed);
    invalidateParagraph(p1);
}

void CTextWrapper::deleteSelection(bool pushUndo) {
    // Recorded before the selection is tested, so a state is stored even when nothing is deleted.
    if (pushUndo) pushUndoState();
    invalidateSelectionRects();
    // An end on a separator rule yields no line here and blocks the deletion.
    if (lineOf(selectionAnchor, false) != nullptr && lineOf(selectionEnd, false) != nullptr &&
        !isSelectionEmpty()) {
        int32_t p = 0, i = 0;
        deleteRange(paragraphOf(selectionAnchor), selectionAnchor.index, paragraphOf(selectionEnd),
                    selectionEnd.index, p, i);
        setPositionFromIndex(p, i, caret, true, true, false);
    }
    collapseSelection(false);
}

// --- undo -----------------------------------------------------------------------------------------

int32_t CTextWrapper::lineOrdinal(CTextLine* line) {
    if (line == nullptr) return -1;
    int32_t n = 0;
    for (CTextLine* l = line->prev; l != nullptr; l = l->prev)
        n++;
    return n;
}

void CTextWrapper::pushUndoState() {
    auto* state = new CTextUndoState();
    state->caret = caret;
    state->lineOrdinal = lineOrdinal(lineOf(caret, true));
    updateLayout();
    for (CTextParagraph* p : paragraphs) {
        // A disabled paragraph keeps its mark, so that restoring it restores the flag.
        CString* text = state->texts.appendNew(p->isDisabled ? CString(kNotAvailableMark) : CString());
        text->append(p->text);
    }
    // States after the undo index are dropped, so an edit after an undo ends redo: with five
    // states and index 1, the index becomes 2, states 2 to 4 go and the new one takes place 2.
    undoIndex++;
    while (undoStates.count() > undoIndex)
        undoStates.removeAt(undoStates.count() - 1);
    undoStates.append(state);
    // The history is bounded: the oldest state goes.
    if (undoStates.count() > kMaxUndoStates) {
        undoStates.removeAt(0);
        undoIndex--;
    }
}

void CTextWrapper::restoreUndoState(int32_t index) {
    CTextUndoState* s = undoStates.valueAt(index, nullptr);
    if (s == nullptr) return;
    clearParagraphs();
    // addParagraph passes through setParagraphText, which strips the stored mark again and sets
    // the disabled flag.
    for (CString* text : s->texts)
        addParagraph(*text);
    updateLayout();
    caret.index = s->caret.index;
    caret.x = s->caret.x;
    caret.desiredX = s->caret.desiredX;
    // The line is counted from the top, because its former top need not hold under the present
    // layout. An ordinal of -1 leaves the first line, and too few lines leave the caret without
    // one.
    CTextLine* line = firstLine();
    for (int32_t n = 0; n < s->lineOrdinal && line != nullptr; n++)
        line = line->next;
    caret.lineTop = line != nullptr ? line->top : -1.0;
    selectionAnchor = selectionEnd = caret;
    updateSelectionRects();
    invalidateSelectionRects();
    invalidateAll();
}

// The states before each recorded edit are kept; the state shown after an undo is the one after
// the undo index. Before the first undo the current text is recorded too, so that redo can come
// back to it.
void CTextWrapper::undo() {
    if (undoIndex < 0) return;
    // Traced for one edit from A to B: the history holds A with index 0. undo records B, shows A
    // and leaves index -1; redo then raises the index to 0 and shows state 1, which is B. With B
    // recorded the index stays below the last state, so later undos add nothing until a new edit.
    if (undoIndex == undoStates.count() - 1) {
        pushUndoState();
        undoIndex--;
    }
    restoreUndoState(undoIndex);
    undoIndex--;
}

void CTextWrapper::redo() {
    // The state to show lies two above the index, since the one directly above it is already on
    // screen.
    if (undoIndex + 2 > undoStates.count() - 1) return;
    undoIndex++;
    restoreUndoState(undoIndex + 1);
}

// --- clipboard ------------------------------------------------------------------------------------

void CTextWrapper::copySelection() {
    if (lineOf(selectionAnchor, false) == nullptr || lineOf(selectionEnd, false) == nullptr ||
        isSelectionEmpty())
        return;
    int32_t p1 = paragraphOf(selectionAnchor), i1 = selectionAnchor.index;
    int32_t p2 = paragraphOf(selectionEnd), i2 = selectionEnd.index;
    normalize(p1, i1);
    normalize(p2, i2);
    if (before(p1, i1, p2, i2)) {
        std::swap(p1, p2);
        std::swap(i1, i2);
    }
    CString out;
    if (p1 == p2) {
        out = paragraphs[p1]->text.substring(i1, i2 - i1);
    } else {
        // Paragraphs are joined with CR LF and a line feed inside one becomes "[BR]", so paste can
        // tell the two apart: from (0, 1) to (1, 1) in "ab" and "cd" the result is "b", CR LF,
        // "c".
        for (int32_t q = p1; q <= p2; q++) {
            CString piece(paragraphs[q]->text);
            if (q == p2) piece = piece.substring(0, i2);
            if (q == p1) piece = piece.substring(i1);
            for (int32_t c = 0; c < piece.length(); c++) {
                if (piece.charAt(c) == 10)
                    out.appendText("[BR]");
                else
                    out.appendChar(piece.charAt(c));
            }
            if (q != p2) out.appendText("\r\n");
        }
    }
    CSystem::setClipboardText(out);
}

void CTextWrapper::paste() {
    CString text;
    CSystem::getClipboardText(text);
    // Split into paragraphs at line feeds (empty ones dropped). A "[BR]" is a line feed inside its
    // paragraph; it and the line feed pass only when the accepted characters hold the line feed,
    // every other character only when it is accepted itself. Carriage returns and control
    // characters other than the line feed never enter the text.
    // A one-line field takes the text as one line instead, as typing could enter it: each run of
    // line breaks ("[BR]", line feeds, carriage returns) becomes one blank.
    CStringArray pieces;
    CString current;
    const bool lineFeedAccepted = acceptsChar(10);
    bool isBreakPending = false;
    // A break is only noted, and becomes a blank when the next accepted character or the end of
    // the text arrives, so "a", CR, LF, LF, "b" turns into "a b". A refused character in between
    // does not end the run.
    auto endBreak = [&] {
        if (isBreakPending && acceptsChar(32)) current.appendChar(32);
        isBreakPending = false;
    };
    for (int32_t c = 0; c < text.length(); c++) {
        const uint16_t ch = text.charAt(c);
        const bool isBreakTag =
            ch == '[' && text.charAt(c + 1) == 'B' && text.charAt(c + 2) == 'R' && text.charAt(c + 3) == ']';
        if (isSingleLine && (isBreakTag || ch == 10 || ch == 13)) {
            isBreakPending = true;
            if (isBreakTag) c += 3;
        } else if (isBreakTag) {
            if (lineFeedAccepted) current.appendChar(10);
            c += 3;
        } else if (ch == 10) {
            if (!lineFeedAccepted) continue;
            if (!current.isEmpty()) pieces.appendNew(current);
            current.clear();
        } else if (ch >= 32 && acceptsChar(ch)) {
            endBreak();
            current.appendChar(ch);
        }
    }
    endBreak();
    if (!current.isEmpty()) pieces.appendNew(current);
    insertPieces(pieces);
    collapseSelection(true);
}

// Inserts texts at the caret as consecutive paragraphs, as inserting the first and splitting the
// paragraph before each further one would, each piece cut to the room its paragraph has left, but
// laid out once.
void CTextWrapper::insertPieces(const CStringArray& pieces) {
    CTextLine* line = lineOf(caret, false);
    if (line == nullptr || pieces.isEmpty()) return;
    const int32_t p = line->paragraph;
    const CString text(paragraphs[p]->text);
    const int32_t at = std::clamp(caret.index, 0, text.length());
    const CString after(text.substring(at));
    const int32_t limit = maxParagraphLength > 0 ? maxParagraphLength : 999999999;
    auto cut = [](const CString& piece, int32_t room) {
        return room <= 0 ? CString() : piece.length() <= room ? piece : piece.substring(0, room);
    };
    CString first(text.substring(0, at));
    // The room counts the whole paragraph, tail included, as it would before the split. With a
    // limit of 10, "abcdef", the caret at 2 and pieces "XXXXXX" and "YY", the first paragraph
    // becomes "abXXXX" and the second "YYcdef" with the caret at 2.
    first.append(cut(*pieces[0], limit - text.length()));
    const int32_t n = pieces.count();
    if (n == 1) {
        const int32_t index = first.length();
        first.append(after);
        setParagraphText(p, first);
        setPositionFromIndex(p, index, caret, false, true, false);
    } else {
        setParagraphText(p, first);
        for (int32_t i = 1; i < n; i++) {
            CString next(cut(*pieces[i], limit - after.length()));
            const int32_t index = next.length();
            if (i == n - 1) next.append(after);
            insertParagraph(p + i, next);
            // Set for the last piece only: placing the caret runs the layout, which is then done
            // once.
            if (i == n - 1) setPositionFromIndex(p + i, index, caret, false, true, false);
        }
    }
    invalidateAll();
}

// --- selection ------------------------------------------------------------------------------------

void CTextWrapper::selectAll(bool moveCaret) {
    if (moveCaret) {
        CTextPosition target;
        // An x of 9999 lies past the runs of a narrower line, so the target is the end of the
        // first line; a separator rule there leaves the target without a line.
        if (CTextLine* line = findLineAt(0.0, false)) setPositionFromX(9999.0, line, target, false, true);
        if (!samePosition(target, caret)) {
            invalidateCaretBar(caret);
            caret = target;
            caret.desiredX = target.x;
            invalidateCaretBar(caret);
            collapseSelection(false);
        }
    }
    invalidateSelectionRects();
    updateLayout();
    setPositionFromIndex(0, 0, selectionAnchor, false, false, false);
    const int32_t last = paragraphs.count() - 1;
    setPositionFromIndex(last, last >= 0 ? paragraphs[last]->text.length() : 0, selectionEnd, false, false,
                         false);
    updateSelectionRects();
    invalidateSelectionRects();
}

void CTextWrapper::collapseSelection(bool invalidateOld) {
    // Must come before the update, which overwrites the old rectangles.
    if (invalidateOld) invalidateSelectionRects();
    selectionAnchor = selectionEnd = caret;
    updateSelectionRects();
    // The rectangles may now be empty, and an empty one marks nothing: the owner's draw slots
    // follow them here, or they would keep painting the selection that was.
    if (owner != nullptr) owner->syncTextDrawSlots();
    invalidateSelectionRects();
}

void CTextWrapper::updateSelectionRects() {
    for (CTextRect& r : selectionRects)
        r = CTextRect();
    CTextLine* anchorLine = lineOf(selectionAnchor, false);
    CTextLine* endLine = lineOf(selectionEnd, false);
    if (anchorLine == nullptr || endLine == nullptr || isSelectionEmpty()) return;
    const CTextPosition* start = &selectionAnchor;
    const CTextPosition* stop = &selectionEnd;
    CTextLine* startLine = anchorLine;
    CTextLine* stopLine = endLine;
    if (before(anchorLine->paragraph, selectionAnchor.index, endLine->paragraph, selectionEnd.index)) {
        std::swap(start, stop);
        std::swap(startLine, stopLine);
    }
    if (startLine == stopLine) {
        selectionRects[0] = {start->x, startLine->y, stop->x - start->x + 1.0, startLine->height};
        return;
    }
    selectionRects[0] = {start->x, startLine->y, viewWidth - start->x, startLine->height};
    selectionRects[2] = {0.0, stopLine->y, stop->x + 1.0, stopLine->height};
    // The band between the two lines. Drawn positions are rounded but heights are not, so
    // neighbours can overlap: a line at 21 of height 10.4 followed by one at 31 gives -0.4, and
    // the middle rectangle stays empty.
    const double gap = stopLine->y - (startLine->y + startLine->height);
    if (gap >= 0.0) selectionRects[1] = {0.0, startLine->y + startLine->height, viewWidth, gap};
}

// Recomputes the caret's line, x and desiredX from its character index. The paragraph is still
// found through the old top, so that top must lie within a line of the same paragraph; without a
// line nothing changes.
void CTextWrapper::refreshCaret() {
    CTextLine* line = lineOf(caret, true);
    if (line == nullptr) return;
    invalidateCaretBar(caret);
    setPositionFromIndex(line->paragraph, caret.index, caret, true, true, false);
}

} // namespace mqd
