// The knob as the window paints it, compared with golden pictures (tests/ui/golden/knob.png and
// knob-labels.png; look at them): the knob at 0, 0.5 and 1 side by side, from the embedded knob
// image set in the Military palette with the swatch colour of its arc; then the same with the
// pointer over it (its seven scale labels around the dial within the knob, the second knob hidden)
// and Alt held on a press (the multichange panel above it with a row for each of two active
// groups). Every run writes the picture to ui-golden/; MQD_UPDATE_GOLDEN=1 replaces the golden one.
#include <gtest/gtest.h>

#include "GoldenSupport.h"
#include "KnobTestSupport.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Text/CTextView.h"

namespace test_KnobGolden {

using namespace knobtest;

namespace {

// Frames and morphs see only the test's clock.
class KnobGolden : public KnobWindowTest {
protected:
    // Paints what changed (the clock moved on, so that every fade has ended) and copies the window's
    // rectangle (x0, y0, w x h) into cell `index` of a row of RGB cells.
    void grabCell(std::vector<uint8_t>& rgb, int index, int cells, int32_t x0, int32_t y0, int32_t cellW,
                  int32_t cellH) {
        for (int frame = 0; frame < 3; frame++) {
            clock.advance(1.0);
            ASSERT_EQ(errorText(editor->renderer->frameUpdate()), "");
            pump();
        }
        std::vector<std::uint32_t> pixels;
        int32_t w = 0, h = 0;
        ASSERT_EQ(platform::headless::framebuffer(editor->renderer->windowHandle, pixels, w, h), 0);
        for (int32_t y = 0; y < cellH; y++)
            for (int32_t x = 0; x < cellW; x++) {
                const int32_t sx = x0 + x, sy = y0 + y;
                const std::uint32_t p =
                    (sx >= 0 && sx < w && sy >= 0 && sy < h) ? pixels[size_t(sy) * w + sx] : 0;
                uint8_t* o = &rgb[(size_t(y) * cellW * cells + size_t(index) * cellW + size_t(x)) * 3];
                o[0] = uint8_t(p >> 16);
                o[1] = uint8_t(p >> 8);
                o[2] = uint8_t(p);
            }
    }
    editortest::ManualUIClock clock;
};

} // namespace

TEST_F(KnobGolden, KnobAtZeroHalfAndOne) {
    // The pictures are taken from the window: one knob at a time at the same place, without its
    // overlays.
    for (const char* overlay : {".knob-labels", ".knob-multichange"})
        ASSERT_EQ(
            errorText(
                k1->findObject(CString(overlay))->setAttribute(CString("is-hidden"), CString("true"), true)),
            "");
    const int32_t cellW = 80, cellH = 84;
    // Three cells side by side, 3 bytes a pixel.
    std::vector<uint8_t> rgb(size_t(cellW) * 3 * cellH * 3, 0);
    const double values[] = {0.0, 0.5, 1.0};
    for (int i = 0; i < 3; i++) {
        injectValue("gain-bridge", values[i]);
        pump();
        EXPECT_DOUBLE_EQ(k1->value, values[i]);
        // The knob's caption view is at (100, 80), 70 x 74.
        ASSERT_NO_FATAL_FAILURE(grabCell(rgb, i, 3, 95, 75, cellW, cellH));
    }
    EXPECT_EQ(goldentest::compare(rgb, cellW * 3, cellH, MQD_UI_GOLDEN "/knob.png", "ui-golden/knob.png"),
              "");
}

TEST_F(KnobGolden, LabelsAndMultichangePanelAtZeroHalfAndOne) {
    // Seven scale labels, as the audio side's value list gives them, and two active groups.
    auto* scale = dynamic_cast<CValueList*>(k1->findObject(CString(".knob-labels.scale")));
    auto* groups = dynamic_cast<CValueList*>(k1->findObject(CString(".active-audio-groups")));
    ASSERT_NE(scale, nullptr);
    ASSERT_NE(groups, nullptr);
    CStringArray items;
    for (const char* t : {"-30", "-20", "-10", "0", "10", "20", "30"})
        items.appendNew(CString(t));
    ASSERT_EQ(errorText(scale->setValues(items)), "");
    CStringArray active;
    active.appendNew(CString("Main;1"));
    active.appendNew(CString("Side;2"));
    ASSERT_EQ(errorText(groups->setValues(active)), "");
    editor->settings->showKnobLabels = true;
    CKnobLabels* labels = k1->knobLabels.resolve();
    CView* panel = k1->multichangeView.resolve();
    ASSERT_NE(labels, nullptr);
    ASSERT_NE(panel, nullptr);
    // The window's part around the first knob (70 x 74 at 100, 80): the panel, 148 wide with its
    // two rows, stands 62 above it. The second knob, 100 pixels on, would reach into the part.
    ASSERT_EQ(errorText(k2->parent()->setAttribute(CString("is-hidden"), CString("true"), true)), "");
    const int32_t x0 = 55, y0 = 10, cellW = 160, cellH = 150;
    std::vector<uint8_t> rgb(size_t(cellW) * 3 * cellH * 3, 0);
    const double values[] = {0.0, 0.5, 1.0};
    for (int i = 0; i < 3; i++) {
        injectValue("gain-bridge", values[i], 0);
        injectValue("gain-bridge", 1.0 - values[i], 1);
        pump();
        // The pointer over the knob shows its labels; a press with Alt shows the panel.
        moveTo(k1, k1->centerPx[0], k1->centerPx[1]);
        modifiers(platform::kStateAlt);
        button(1, true);
        EXPECT_TRUE(labels->isStateActive(CString("show")));
        EXPECT_TRUE(k1->isMultichangeShown);
        EXPECT_DOUBLE_EQ(k1->value, values[i]);
        ASSERT_NO_FATAL_FAILURE(grabCell(rgb, i, 3, x0, y0, cellW, cellH));
        // Where the parts stand: the labels about the dial's centre within the knob, the fourth
        // straight above it against the knob's top; the panel centred above the knob, 62 pixels
        // up, and seen although it stands out of the knob.
        const CAreaRect& knob = k1->area->totalRect;
        const CAreaRect& p = panel->area->totalRect;
        EXPECT_NEAR(p.x + p.width / 2, knob.x + knob.width / 2, 1.0);
        EXPECT_NEAR(p.y, knob.y - 62.0, 1.0);
        EXPECT_DOUBLE_EQ(panel->area->clipRect.height, p.height);
        const CAreaRect& top = labels->labels[3]->area->totalRect;
        EXPECT_NEAR(top.x + top.width / 2, knob.x + k1->centerPx[0], 1.0);
        EXPECT_NEAR(top.y, knob.y + CKnobLabels::kEdge, 1.0);
        EXPECT_GT(labels->labels[3]->area->clipRect.height, 0.0);
        button(1, false);
        modifiers(0);
        moveTo(k1, 290, 190);
    }
    EXPECT_EQ(goldentest::compare(rgb, cellW * 3, cellH, MQD_UI_GOLDEN "/knob-labels.png",
                                  "ui-golden/knob-labels.png"),
              "");
}

} // namespace test_KnobGolden
