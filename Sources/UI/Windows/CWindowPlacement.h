// Where an editor window goes: the alignment of a window to the view that opened it, its window,
// the pointer or the desktop, and the record of a window's position relative to its opener window
// that is stored between openings ("winpos-<opener id>-<id>", text "dx dy" in pixels without the
// UI scale). The window renderer feeds these with what it reads of the tree and the screen.
#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace mqd {

class CError;

// What alignment reads, all in screen pixels unless told otherwise.
struct CWindowAlignInput {
    double width = 0, height = 0;               // the window's size (its root view's area)
    double visibleWidth = 0, visibleHeight = 0; // the root view's visible rectangle
    double initialX = 0, initialY = 0;          // the root view's "window-x", "window-y"
    bool hasOpener = false;
    double openerX = 0, openerY = 0, openerWidth = 0,
           openerHeight = 0;                              // opener's visible rect, window coords
    double openerWindowWidth = 0, openerWindowHeight = 0; // the opener's root view
    double openerScreenTop = 0;                           // the opener's top edge on the screen
    bool hasOpenerWindowLeft = false;                     // the opener's window's left edge is known
    double openerWindowLeft = 0;                          // on the screen
    bool hasWorkArea = false;                             // the work area near the opener is known
    double workTop = 0, workBottom = 0, workLeft = 0, workRight = 0;
    double pointerX = 0, pointerY = 0;
    bool isPopup = false;
    double constrainY = -1;
    bool isStandaloneMain = false; // main window not inside a host window
    double desktopRight = 0, desktopBottom = 0;
};

// The result: the position, and which coordinates are to be stored in the renderer's "x"/"y".
struct CWindowAlignResult {
    double x = 0, y = 0;
    bool storeX = false, storeY = false;
    bool changed = false; // false: the window was too small to align
};

// The position for a "window-alignment" mode ("bottom", "bottom-center", "bottom-local-center",
// "center", "center-overlay", "left", "right", "cursor"; exact, case-sensitive). Any other mode,
// the empty one included, is the invalid-alignment error and nothing moves. A window that hangs
// below its opener ("bottom" modes, no popup constraint) and would reach past the bottom of the
// work area opens above the opener instead when it fits there, so that it never covers the
// opener (the field the on-screen keyboard types into, say). Such a popup also stays within the
// width of its opener's window (the editor) where it fits there, else within the work area, so
// that no part of it lies past the editor's edge or off the screen.
CError* computeWindowAlignment(const CString& mode, const CWindowAlignInput& in, CWindowAlignResult& out,
                               const CString& context);

// Record key of a window's position: "winpos-", the opener's identifier and "-" when there is an
// opener, then the window's own identifier.
CString windowPositionKey(bool hasOpener, const CString& openerId, const CString& ownId);
// Record text: the offsets from the opener divided by the UI scale, rounded half away from zero,
// separated by one blank ("40 -12").
CString formatWindowPosition(double dx, double dy, double uiScale);
// Reads a record text: exactly two pieces between blanks (empty pieces dropped), each a decimal
// or hexadecimal ("0x", "#", "$") integer; a piece that is not one counts as 0. False (nothing
// read) for any other number of pieces.
bool parseWindowPosition(const CString& text, int32_t& dx, int32_t& dy);

} // namespace mqd
