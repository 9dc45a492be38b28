// The knob as the window paints it, compared with a golden picture (tests/ui/golden/knob.png; look
// at it): the knob at 0, 0.5 and 1 side by side, from the embedded knob image set in the Military
// palette with the swatch colour of its arc.
// Every run writes the picture to ui-golden/; MQD_UPDATE_GOLDEN=1 replaces the golden one.
#include <gtest/gtest.h>

#include "GoldenSupport.h"
#include "KnobTestSupport.h"

using namespace knobtest;

namespace {

// Frames and morphs see only the test's clock.
class KnobGolden : public KnobWindowTest {
protected:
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
        // Frames paint what changed.
        for (int frame = 0; frame < 3; frame++) {
            ASSERT_EQ(errorText(editor->renderer->frameUpdate()), "");
            pump();
        }
        EXPECT_DOUBLE_EQ(k1->value, values[i]);
        std::vector<std::uint32_t> pixels;
        int32_t w = 0, h = 0;
        ASSERT_EQ(platform::headless::framebuffer(editor->renderer->windowHandle, pixels, w, h), 0);
        // The knob's caption view is at (100, 80), 70 x 74.
        const int32_t x0 = 95, y0 = 75;
        for (int32_t y = 0; y < cellH; y++)
            for (int32_t x = 0; x < cellW; x++) {
                const int32_t sx = x0 + x, sy = y0 + y;
                const std::uint32_t p =
                    (sx >= 0 && sx < w && sy >= 0 && sy < h) ? pixels[size_t(sy) * w + sx] : 0;
                uint8_t* o = &rgb[(size_t(y) * cellW * 3 + size_t(i) * cellW) * 3 + size_t(x) * 3];
                o[0] = uint8_t(p >> 16);
                o[1] = uint8_t(p >> 8);
                o[2] = uint8_t(p);
            }
    }
    EXPECT_EQ(goldentest::compare(rgb, cellW * 3, cellH, MQD_UI_GOLDEN "/knob.png", "ui-golden/knob.png"),
              "");
}
