// Window alignment formulas and the stored window position (key, text, reading back).
#include <gtest/gtest.h>

#include "Core/CError.h"
#include "UI/Windows/CWindowPlacement.h"
#include "core/ObjectTestSupport.h"

namespace test_WindowPlacement {

using namespace mqd;
using objtest::errorText;
using objtest::u8;

namespace {

CWindowAlignInput popupInput() {
    CWindowAlignInput in;
    in.width = 200;
    in.height = 150;
    in.visibleWidth = 180;
    in.visibleHeight = 140;
    in.initialX = 500; // the opener's lower left corner on the screen
    in.initialY = 330;
    in.hasOpener = true;
    in.openerX = 40;
    in.openerY = 100;
    in.openerWidth = 60;
    in.openerHeight = 30;
    in.openerWindowWidth = 800;
    in.openerWindowHeight = 600;
    in.pointerX = 700;
    in.pointerY = 710;
    in.isPopup = true;
    return in;
}

TEST(WindowAlignment, ModeFormulas) {
    struct Row {
        const char* mode;
        double x, y;
        bool storeX, storeY;
    } rows[] = {
        {"bottom", 500, 330, false, false},
        {"bottom-center", 500 - 40 + (800 - 180) / 2.0, 330, true, false},
        {"bottom-local-center", 500 + (60 - 180) / 2.0, 330, true, false},
        {"center", 500 - 40 + (800 - 180) / 2.0, 330 - 100 - 30 + (600 - 140) / 2.0, true, true},
        {"center-overlay", 500 + (60 - 180) / 2.0, 330 + (30 - 140) / 2.0, true, true},
        {"left", 500 - 40 - 180, 330 - 100 - 30, true, true},
        {"right", 500 - 40 + 800, 330 - 100 - 30, true, true},
        {"cursor", 705, 713, true, true},
    };
    for (const Row& r : rows) {
        CWindowAlignResult out;
        ASSERT_EQ(computeWindowAlignment(CString(r.mode), popupInput(), out, CString("w")), nullptr)
            << r.mode;
        EXPECT_DOUBLE_EQ(out.x, r.x) << r.mode;
        EXPECT_DOUBLE_EQ(out.y, r.y) << r.mode;
        EXPECT_EQ(out.storeX, r.storeX) << r.mode;
        EXPECT_EQ(out.storeY, r.storeY) << r.mode;
    }
    // Without an opener every mode but "cursor" stays at the initial position.
    CWindowAlignInput lone = popupInput();
    lone.hasOpener = false;
    CWindowAlignResult out;
    ASSERT_EQ(computeWindowAlignment(CString("bottom-center"), lone, out, CString("w")), nullptr);
    EXPECT_DOUBLE_EQ(out.x, 500);
    EXPECT_DOUBLE_EQ(out.y, 330);
    ASSERT_EQ(computeWindowAlignment(CString("cursor"), lone, out, CString("w")), nullptr);
    EXPECT_DOUBLE_EQ(out.x, 705);
}

TEST(WindowAlignment, InvalidModesSizesConstraintAndDesktop) {
    CWindowAlignResult out;
    for (const char* bad : {"", "Center", "top"}) {
        CError* e = computeWindowAlignment(CString(bad), popupInput(), out, CString("w"));
        EXPECT_NE(errorText(e).find(std::string("Invalid window alignment '") + bad + "'"), std::string::npos)
            << bad;
        EXPECT_FALSE(out.changed);
    }
    // Too small to align: nothing, not even the mode check.
    CWindowAlignInput small = popupInput();
    small.height = 0.5;
    EXPECT_EQ(computeWindowAlignment(CString("nonsense"), small, out, CString("w")), nullptr);
    EXPECT_FALSE(out.changed);

    // A popup's bottom edge at constrain-y for "bottom" and "bottom-local-center" only.
    CWindowAlignInput c = popupInput();
    c.constrainY = 400;
    ASSERT_EQ(computeWindowAlignment(CString("bottom"), c, out, CString("w")), nullptr);
    EXPECT_DOUBLE_EQ(out.y, 250);
    EXPECT_TRUE(out.storeY);
    ASSERT_EQ(computeWindowAlignment(CString("bottom-local-center"), c, out, CString("w")), nullptr);
    EXPECT_DOUBLE_EQ(out.y, 250);
    ASSERT_EQ(computeWindowAlignment(CString("center-overlay"), c, out, CString("w")), nullptr);
    EXPECT_DOUBLE_EQ(out.y, 330 + (30 - 140) / 2.0);

    // A stand-alone main window is centred on the desktop whatever its mode.
    CWindowAlignInput m;
    m.width = 801;
    m.height = 600;
    m.isStandaloneMain = true;
    m.desktopRight = 1920;
    m.desktopBottom = 1080;
    for (const char* mode : {"bottom", "right", "cursor"}) {
        ASSERT_EQ(computeWindowAlignment(CString(mode), m, out, CString("w")), nullptr);
        if (std::string(mode) == "cursor") continue; // the pointer mode stops before the desktop rule
        EXPECT_DOUBLE_EQ(out.x, 559) << mode;
        EXPECT_DOUBLE_EQ(out.y, 240) << mode;
    }
}

// A window hung below its opener (the on-screen keyboard below its field) goes above the opener
// when the work area has no room below and room above; otherwise it stays below.
TEST(WindowAlignment, BelowTheOpenerUnlessTheWorkAreaEndsThere) {
    CWindowAlignInput k = popupInput(); // 150 high, the opener's bottom at 330, its top at 300
    k.isPopup = false;
    k.constrainY = -1;
    k.openerScreenTop = 300;
    k.hasWorkArea = true;
    k.workTop = 0;
    struct Row {
        const char* mode;
        double workBottom;
        double y;
        bool storeY;
    } rows[] = {
        {"bottom-local-center", 800, 330, false}, // room below
        {"bottom-local-center", 480, 330, false}, // just room below: the bottom edge at 480
        {"bottom-local-center", 479, 150, true},  // none: above, the bottom edge at the opener's top
        {"bottom", 400, 150, true},
        {"bottom-center", 400, 150, true},
        {"center-overlay", 400, 330 + (30 - 140) / 2.0, true}, // not hung below: unchanged
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + " " + std::to_string(r.workBottom));
        k.workBottom = r.workBottom;
        CWindowAlignResult out;
        ASSERT_EQ(computeWindowAlignment(CString(r.mode), k, out, CString("w")), nullptr);
        EXPECT_DOUBLE_EQ(out.y, r.y);
        EXPECT_EQ(out.storeY, r.storeY);
    }
    // No room above either: it stays below, for the work area to hold it.
    k.workBottom = 400;
    k.openerScreenTop = 100;
    CWindowAlignResult out;
    ASSERT_EQ(computeWindowAlignment(CString("bottom-local-center"), k, out, CString("w")), nullptr);
    EXPECT_DOUBLE_EQ(out.y, 330);
    // A popup with its bottom edge constrained keeps that place; so does one without a work area.
    k.openerScreenTop = 300;
    k.isPopup = true;
    k.constrainY = 300;
    ASSERT_EQ(computeWindowAlignment(CString("bottom"), k, out, CString("w")), nullptr);
    EXPECT_DOUBLE_EQ(out.y, 150);
    k.constrainY = -1;
    k.hasWorkArea = false;
    ASSERT_EQ(computeWindowAlignment(CString("bottom"), k, out, CString("w")), nullptr);
    EXPECT_DOUBLE_EQ(out.y, 330);
}

// A popup hung below its opener (a list below its button) stays within the width of its opener's
// window (the editor) where it fits there, else within the work area; other modes keep their x.
TEST(WindowAlignment, APopupBelowItsOpenerStaysWithinItsOpenersWindowOrTheWorkArea) {
    struct Row {
        const char* mode;
        double initialX, width;
        bool windowKnown, workKnown;
        double x;
        bool storeX;
    } rows[] = {
        {"bottom", 500, 200, true, true, 500, false},     // inside: unchanged
        {"bottom", 1200, 200, true, true, 1060, true},    // past the window's right edge at 1260
        {"bottom", 400, 200, true, true, 460, true},      // left of the window's left edge at 460
        {"bottom", 1200, 900, true, true, 380, true},     // wider than the window: the work area
        {"bottom", 1200, 200, false, true, 1080, true},   // only the work area known
        {"bottom", 1200, 200, false, false, 1200, false}, // nothing known
        {"center-overlay", 1200, 200, true, true, 1200 + (60 - 180) / 2.0, true}, // not hung below
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + " " + std::to_string(r.initialX) + " " + std::to_string(r.width));
        CWindowAlignInput in = popupInput();
        in.initialX = r.initialX;
        in.width = r.width;
        in.hasOpenerWindowLeft = r.windowKnown;
        in.openerWindowLeft = 460;
        in.hasWorkArea = r.workKnown;
        in.workTop = 0;
        in.workBottom = 1024;
        in.workLeft = 0;
        in.workRight = 1280;
        in.openerScreenTop = 300;
        CWindowAlignResult out;
        ASSERT_EQ(computeWindowAlignment(CString(r.mode), in, out, CString("w")), nullptr);
        EXPECT_DOUBLE_EQ(out.x, r.x);
        EXPECT_EQ(out.storeX, r.storeX);
    }
}

TEST(WindowPositionRecord, KeyTextAndRoundTrip) {
    EXPECT_EQ(u8(windowPositionKey(true, CString("plugin"), CString("settings"))), "winpos-plugin-settings");
    EXPECT_EQ(u8(windowPositionKey(false, CString(), CString("plugin"))), "winpos-plugin");
    EXPECT_EQ(u8(windowPositionKey(true, CString("plugin"), CString())), "winpos-plugin-");

    // Window at (160, 182) opened from a window at (100, 200) with the UI scale 1.5.
    CString text = formatWindowPosition(160 - 100, 182 - 200, 1.5);
    EXPECT_EQ(u8(text), "40 -12");
    int32_t dx = 0, dy = 0;
    ASSERT_TRUE(parseWindowPosition(text, dx, dy));
    EXPECT_DOUBLE_EQ(100 + dx * 1.5, 160);
    EXPECT_DOUBLE_EQ(200 + dy * 1.5, 182);
    EXPECT_EQ(u8(formatWindowPosition(2.5, -2.5, 1.0)), "3 -3"); // halves away from zero

    struct Row {
        const char* text;
        bool ok;
        int32_t dx, dy;
    } rows[] = {{"0x10 5", true, 16, 5},  {"abc 7", true, 0, 7}, {"  1   2 ", true, 1, 2},
                {"#ff $1", true, 255, 1}, {"5", false, 0, 0},    {"1 2 3", false, 0, 0},
                {"", false, 0, 0}};
    for (const Row& r : rows) {
        dx = dy = -99;
        EXPECT_EQ(parseWindowPosition(CString(r.text), dx, dy), r.ok) << r.text;
        if (!r.ok) continue;
        EXPECT_EQ(dx, r.dx) << r.text;
        EXPECT_EQ(dy, r.dy) << r.text;
    }
}

} // namespace

} // namespace test_WindowPlacement
