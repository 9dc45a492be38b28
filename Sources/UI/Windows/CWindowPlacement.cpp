/*
 * Computes window positions as pure arithmetic on the values passed in, without touching a window
 * or the tree. computeWindowAlignment works in layers whose order matters: the mode's own
 * position, the popup constraint, the flip above the opener, the horizontal limits and last the
 * desktop centring, each able to override the one before. The remaining functions build the key
 * and text of a stored position and read that text back.
 */
#include "UI/Windows/CWindowPlacement.h"

#include <cmath>

#include "Core/CError.h"

namespace mqd {

namespace {

double roundAway(double v) {
    return std::round(v); // std::round rounds halves away from zero
}

} // namespace

CError* computeWindowAlignment(const CString& mode, const CWindowAlignInput& in, CWindowAlignResult& out,
                               const CString& context) {
    out = CWindowAlignResult{};
    // Too small to align: "changed" stays false, and the mode is not even checked.
    if (in.width < 1 || in.height < 1) return nullptr;
    static const char* const kModes[] = {"bottom", "bottom-center",  "bottom-local-center",
                                         "center", "center-overlay", "left",
                                         "right",  "cursor"};
    bool known = false;
    for (const char* m : kModes)
        known = known || mode == m;
    if (!known)
        return MQD_ERROR(context,
                         "@mqdstr_CWindow_createWindow_InvalidWinAlign Invalid window alignment '%1'", mode);
    out.changed = true;
    // Without a matching rule below, the initial position stands and neither coordinate is marked
    // for storing.
    out.x = in.initialX;
    out.y = in.initialY;
    if (mode == "cursor") {
        out.x = in.pointerX + 5;
        out.y = in.pointerY + 3;
        out.storeX = out.storeY = true;
        return nullptr;
    }
    if (!(mode == "bottom") && in.hasOpener) {
        // Taking the opener's offset from the initial x gives the left edge of its window when the
        // view opens at the opener's left. With initial x 300, opener x 100, window width 800 and
        // visible width 200 the result is 200 + 300 = 500.
        const double centreOnWindow = in.initialX - in.openerX + (in.openerWindowWidth - in.visibleWidth) / 2;
        // An initial y at the opener's bottom edge leads back to the top of its window: 250 - 120
        // - 30 = 100.
        const double besideTop = in.initialY - in.openerY - in.openerHeight;
        if (mode == "bottom-center") {
            out.x = centreOnWindow;
            out.storeX = true;
        } else if (mode == "bottom-local-center") {
            out.x = in.initialX + (in.openerWidth - in.visibleWidth) / 2;
            out.storeX = true;
        } else if (mode == "center") {
            out.x = centreOnWindow;
            out.y = besideTop + (in.openerWindowHeight - in.visibleHeight) / 2;
            out.storeX = out.storeY = true;
        } else if (mode == "center-overlay") {
            out.x = in.initialX + (in.openerWidth - in.visibleWidth) / 2;
            out.y = in.initialY + (in.openerHeight - in.visibleHeight) / 2;
            out.storeX = out.storeY = true;
        } else if (mode == "left") {
            out.x = in.initialX - in.openerX - in.visibleWidth;
            out.y = besideTop;
            out.storeX = out.storeY = true;
        } else if (mode == "right") {
            out.x = in.initialX - in.openerX + in.openerWindowWidth;
            out.y = besideTop;
            out.storeX = out.storeY = true;
        }
    }
    const bool isConstrained = in.isPopup && in.constrainY >= 0;
    if (isConstrained && (mode == "bottom" || mode == "bottom-local-center")) {
        out.y = in.constrainY - in.height;
        out.storeY = true;
    }
    const bool hangsBelow = mode == "bottom" || mode == "bottom-center" || mode == "bottom-local-center";
    if (hangsBelow && in.hasOpener && in.hasWorkArea && !isConstrained && out.y + in.height > in.workBottom &&
        in.openerScreenTop - in.height >= in.workTop) {
        // For example, y 900 and height 200 reach 1100, past a work bottom of 1000; with the
        // opener's top at 870 the window moves to 670.
        out.y = in.openerScreenTop - in.height;
        out.storeY = true;
    }
    if (hangsBelow && in.isPopup && in.hasOpener) {
        double left = 0, right = 0;
        bool known = false;
        if (in.hasOpenerWindowLeft && in.width <= in.openerWindowWidth) {
            left = in.openerWindowLeft;
            right = in.openerWindowLeft + in.openerWindowWidth;
            known = true;
        } else if (in.hasWorkArea && in.workRight > in.workLeft) {
            left = in.workLeft;
            right = in.workRight;
            known = true;
        }
        if (known) {
            const double before = out.x;
            if (out.x + in.width > right) out.x = right - in.width;
            // Checked after the right edge, so a window wider than the work area keeps its left
            // edge visible and runs over on the right.
            if (out.x < left) out.x = left;
            if (out.x != before) out.storeX = true;
        }
    }
    // Overrides all that was computed above. A desktop right edge of 1921 and a width of 800 give
    // 1121 / 2 = 560.
    if (in.isStandaloneMain) {
        // Truncating division, as the desktop centring of a stand-alone window always did.
        out.x = double(int64_t(in.desktopRight - roundAway(in.width)) / 2);
        out.y = double(int64_t(in.desktopBottom - roundAway(in.height)) / 2);
        out.storeX = out.storeY = true;
    }
    return nullptr;
}

CString windowPositionKey(bool hasOpener, const CString& openerId, const CString& ownId) {
    CString key("winpos-");
    if (hasOpener) {
        key.append(openerId);
        key.appendText("-");
    }
    key.append(ownId);
    return key;
}

CString formatWindowPosition(double dx, double dy, double uiScale) {
    // The negated test also catches NaN, so the division below never meets a zero, negative or
    // undefined scale.
    if (!(uiScale > 0)) uiScale = 1.0;
    CString text = CString::fromDouble(dx / uiScale, 0);
    text.appendText(" ");
    text.append(CString::fromDouble(dy / uiScale, 0));
    return text;
}

bool parseWindowPosition(const CString& text, int32_t& dx, int32_t& dy) {
    CStringArray pieces;
    text.split(pieces, ' ', true);
    // On this return dx and dy keep the caller's values.
    if (pieces.count() != 2) return false;
    dx = pieces[0]->toInt(0);
    dy = pieces[1]->toInt(0);
    return true;
}

} // namespace mqd
