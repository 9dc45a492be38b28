// The input side of the edit engine: keys, focus, caret blinking and the pointer.
#include "UI/Text/CTextWrapper.h"

#include <algorithm>

namespace mqd {

// Turns key codes and pointer coordinates into caret moves, selection changes, text edits and
// paragraph highlights. A navigation key moves the caret first, and extendOrCollapse then lets
// selectionEnd follow it or puts both selection ends on it. Pointer code finds the line at y and
// turns x into a text position. Direct writes to the selection ends stand between two
// invalidateSelectionRects calls, with updateSelectionRects before the second, so that both the
// old and the new area are repainted. Keys and activate set isBlinkHeld for blinkCaret to use up,
// and isSelectAllPending ties activate to the pointer methods.
void CTextWrapper::handleKey(int32_t code, bool isShift, bool& isFinished) {
    isCaretVisible = true;
    isBlinkHeld = true;
    // Written before the early returns, so the caller gets a defined value for ignored keys too.
    // Only Escape turns it to true; Enter splits the paragraph and leaves it false.
    isFinished = false;
    if (isReadOnly) return;
    if (code < kFirstCommand && !acceptsChar(code)) return;
    // Without a line at the caret no key has any effect, undo and redo included, and the cases
    // below can rely on that line when they start.
    if (lineOf(caret, false) == nullptr) return;
    if (code == kKeyRedo) {
        redo();
        return;
    }
    if (code == kKeyUndo) {
        undo();
        return;
    }
    if (isSelectionEmpty()) {
        // A later Shift move starts from wherever the caret is now.
        invalidateSelectionRects();
        selectionAnchor = selectionEnd = caret;
        updateSelectionRects();
        invalidateSelectionRects();
    }
    if (code < kFirstCommand) {
        // Control characters draw nothing and never enter the text; neither do codes that are no
        // 16-bit character.
        if (code < 32 || code > 0xFFFF) return;
        // Spaces record the text; so does the first character typed after an undo, which drops
        // the redo part instead of letting a redo throw the typing away.
        if (code == 32 || undoIndex < undoStates.count() - 1) pushUndoState();
        // The selection goes first, so the typed character replaces it.
        deleteSelection(false);
        insertChar(code, true);
        collapseSelection(true);
        return;
    }
    switch (code) {
    case kKeyEscape:
        isCancelled = true;
        isFinished = true;
        collapseSelection(true);
        break;
    case kKeyDelete:
        deleteAtCaret(1);
        break;
    case kKeyBackspace:
        deleteAtCaret(-1);
        break;
    case kKeyEnter:
        deleteSelection(true);
        splitParagraph();
        collapseSelection(true);
        break;
    case kKeyHome:
        setPositionFromX(lineStartX(lineOf(caret, false)), lineOf(caret, false), caret, true, true);
        extendOrCollapse(isShift);
        break;
    case kKeyEnd:
        setPositionFromX(lineEndX(lineOf(caret, false)), lineOf(caret, false), caret, true, true);
        extendOrCollapse(isShift);
        break;
    case kKeyPageUp:
        verticalMove(-10, isShift);
        break;
    case kKeyPageDown:
        verticalMove(10, isShift);
        break;
    case kKeyUp:
        verticalMove(-1, isShift);
        break;
    case kKeyDown:
        verticalMove(1, isShift);
        break;
    case kKeyLeft:
    case kKeyRight: {
        const bool left = code == kKeyLeft;
        setPositionFromIndex(paragraphOf(caret), caret.index + (left ? -1 : 1), caret, true, true, left);
        isCaretVisible = true;
        extendOrCollapse(isShift);
        break;
    }
    case kKeySelectAll:
        selectAll(true);
        break;
    case kKeyCut:
        // The copy must come before the deletion, which takes away the selected text.
        copySelection();
        deleteSelection(true);
        break;
    case kKeyCopy:
        copySelection();
        break;
    case kKeyPaste:
        deleteSelection(true);
        paste();
        invalidateAll();
        break;
    default:
        break;
    }
}

void CTextWrapper::deleteAtCaret(int32_t direction) {
    if (!isSelectionEmpty()) {
        pushUndoState();
        deleteSelection(false);
        return;
    }
    const int32_t p = paragraphOf(caret);
    // Both ends are normalized as copies and compared. An equal pair means the step led nowhere,
    // so the caret and the undo states stay untouched.
    int32_t pa = p, ia = caret.index, pb = p, ib = caret.index + direction;
    normalize(pa, ia);
    normalize(pb, ib);
    // At the ends of the text there is nothing to delete, and nothing is recorded.
    if (pa == pb && ia == ib) return;
    pushUndoState();
    int32_t outP = 0, outI = 0;
    // The normalized pairs serve only the comparison. deleteRange gets the raw indexes, which may
    // lie outside the paragraph: Backspace at index 0 passes -1.
    deleteRange(p, caret.index, p, caret.index + direction, outP, outI);
    setPositionFromIndex(outP, outI, caret, true, true, false);
    collapseSelection(true);
}

// A line that is not broken at the view's width may be wider than the view and start left of it
// (centred or right-aligned): its ends are then outside the view, and moves to the start or the
// end of the line go there rather than to the view's edges.
double CTextWrapper::lineStartX(const CTextLine* line) const {
    return line != nullptr ? std::min(0.0, line->x) : 0.0;
}

double CTextWrapper::lineEndX(const CTextLine* line) const {
    // The same line ends at -50 + 300 + 1 = 251, beyond the view's 200. A line that ends inside
    // the view gives the view width.
    return line != nullptr ? std::max(viewWidth, line->x + line->width + 1.0) : viewWidth;
}

// Expects the caret to be at its new place already. With Shift the anchor stays, so repeated moves
// grow or shrink the selection around it.
void CTextWrapper::extendOrCollapse(bool isShift) {
    invalidateSelectionRects();
    if (isShift)
        selectionEnd = caret;
    else
        selectionAnchor = selectionEnd = caret;
    updateSelectionRects();
    invalidateSelectionRects();
}

// Negative counts go up. On the first or last line the caret goes to that line's start or end
// instead of staying put.
void CTextWrapper::verticalMove(int32_t lines, bool isShift) {
    CTextLine* line = lineOf(caret, false);
    if (line == nullptr) return;
    CTextLine* neighbour = lines < 0 ? line->prev : line->next;
    if (neighbour == nullptr) {
        setPositionFromX(lines < 0 ? lineStartX(line) : lineEndX(line), line, caret, true, true);
    } else {
        CTextLine* target = line;
        // The walk stops at the last line it can reach: Page Up with four lines above lands on the
        // first line, and only the next Page Up goes to that line's start.
        for (int32_t n = 0; n < (lines < 0 ? -lines : lines); n++) {
            CTextLine* step = lines < 0 ? target->prev : target->next;
            if (step == nullptr) break;
            target = step;
        }
        // Aims at the remembered desiredX, not at the caret's present place, so passing a short
        // line need not lose the column.
        setPositionFromX(caret.desiredX, target, caret, true, false);
    }
    extendOrCollapse(isShift);
}

// --- focus and blinking -----------------------------------------------------------------------------

void CTextWrapper::activate(bool selectAllText, bool selectAllPending) {
    isCaretVisible = true;
    isBlinkHeld = true;
    isCancelled = false;
    invalidateCaretBar(caret);
    if (selectAllText && !isReadOnly) {
        isSelectAllPending = selectAllPending;
        selectAll(true);
    }
}

void CTextWrapper::deactivate() {
    isCaretVisible = false;
    isBlinkHeld = false;
    // Must run before the caret is reset, since the bar to repaint is at the old position.
    invalidateCaretBar(caret);
    caret = CTextPosition();
    invalidateSelectionRects();
    selectionAnchor = selectionEnd = caret;
    updateSelectionRects();
    invalidateSelectionRects();
}

// The first tick after a key only releases the hold and the second hides the caret, so it stays
// visible while keys arrive faster than ticks.
void CTextWrapper::blinkCaret() {
    if (isBlinkHeld) {
        isBlinkHeld = false;
        return;
    }
    isCaretVisible = !isCaretVisible;
    invalidateCaretBar(caret);
}

// --- pointer ------------------------------------------------------------------------------------------

int32_t CTextWrapper::normalizedHover() {
    // The layout is brought up to date before the index is checked against the paragraph count; an
    // index past the end becomes -1, no hover.
    updateLayout();
    if (hoverParagraph >= paragraphs.count()) hoverParagraph = -1;
    return hoverParagraph;
}

void CTextWrapper::hoverAt(double x, double y, bool extendSelection) {
    CTextLine* line = findLineAt(y, false);
    if (x < 0.0 || x > viewWidth) line = nullptr;
    if (isHoverable) {
        int32_t p = line != nullptr ? line->paragraph : -1;
        if (isParagraphDisabled(p)) p = -1;
        if (p != hoverParagraph) {
            invalidateParagraph(hoverParagraph);
            hoverParagraph = p;
            invalidateParagraph(p);
        }
    }
    // Looks the line up again by y alone, so a drag past the left or right edge still extends the
    // selection although the hover is gone. A pending select-all blocks this, or a small drag
    // would shrink the full selection.
    if (extendSelection && !isSelectAllPending) {
        if (CTextLine* target = findLineAt(y, false)) {
            invalidateSelectionRects();
            CTextPosition end;
            setPositionFromX(x, target, end, false, false);
            end.desiredX = 0.0;
            selectionEnd = end;
            updateSelectionRects();
            invalidateSelectionRects();
        }
    }
}

void CTextWrapper::trackPointer(double x, double y, bool select) {
    // The pair (-1, -1) without selecting clears the hover instead of being looked up as a point.
    if (x == -1.0 && y == -1.0 && !select) {
        if (hoverParagraph == -1) return;
        const int32_t old = hoverParagraph;
        hoverParagraph = -1;
        invalidateParagraph(old);
        return;
    }
    hoverAt(x, y, select);
}

void CTextWrapper::pressAt(double x, double y, bool selectAllText) {
    if (y < 0.0) return;
    CTextLine* line = findLineAt(y, true);
    if (line == nullptr || isRuleParagraph(line->paragraph) || isParagraphDisabled(line->paragraph)) return;
    if (!isReadOnly) {
        if (selectAllText) {
            selectAll(true);
        } else {
            CTextPosition at;
            setPositionFromX(x, line, at, false, true);
            invalidateCaretBar(caret);
            caret = at;
            invalidateCaretBar(caret);
            collapseSelection(true);
        }
    }
    // Comes after the caret was placed, so a pending select-all wins over the collapsed selection.
    if (isSelectAllPending) selectAll(true);
}

void CTextWrapper::selectParagraphAt(double, double y) {
    if (y < 0.0) return;
    CTextLine* line = findLineAt(y, true);
    if (line == nullptr) return;
    const int32_t p = line->paragraph;
    if (isRuleParagraph(p) || isParagraphDisabled(p)) return;
    if (isSelectable && p != selectedParagraph) {
        invalidateParagraph(selectedParagraph);
        selectedParagraph = p;
        invalidateParagraph(p);
    }
    if (isSelectAllPending) {
        isSelectAllPending = false;
        selectAll(true);
    }
}

bool CTextWrapper::isUnselectableAt(double, double y) {
    // Written as a negation so that a NaN y counts as unselectable too.
    if (!(y >= 0.0)) return true;
    CTextLine* line = findLineAt(y, true);
    return line == nullptr || isRuleParagraph(line->paragraph) || isParagraphDisabled(line->paragraph);
}

bool CTextWrapper::setSelectedParagraph(int32_t p) {
    // A disabled target falls back to the current selection: with 2 selected, asking for a
    // disabled 4 returns false and keeps 2. If 2 is disabled as well, the selection becomes -1.
    if (isParagraphDisabled(p)) p = isParagraphDisabled(selectedParagraph) ? -1 : selectedParagraph;
    if (!isSelectable || p == selectedParagraph) return false;
    invalidateParagraph(selectedParagraph);
    selectedParagraph = p;
    invalidateParagraph(p);
    return true;
}

} // namespace mqd
