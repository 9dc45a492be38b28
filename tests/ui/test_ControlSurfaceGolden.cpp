// The control surface as the window paints it, compared with golden pictures (tests/ui/golden/;
// look at them): a band surface with its rulers, three bands joined by segments (the middle one
// hovered, the right one selected), the crosshair and a selection rectangle; and a slider
// surface of five vertical sliders with their hairlines, one of them selected.
// Every run writes the pictures to ui-golden/; MQD_UPDATE_GOLDEN=1 replaces the golden ones.
#include <gtest/gtest.h>

#include "GoldenSupport.h"
#include "SurfaceTestSupport.h"
#include "Gfx/CImage.h"
#include "UI/Controls/CRuler.h"

namespace test_ControlSurfaceGolden {

using namespace surfacetest;

namespace {

class SurfaceGolden : public SurfaceTest {
protected:
    void SetUp() override {
        registerSurfaceClasses();
        startWithResources("surface_golden");
        if (HasFatalFailure()) return;
        bandSurface = dynamic_cast<CControlSurface*>(editor->main->findObject(CString(".bands")));
        sliderSurface = dynamic_cast<CControlSurface*>(editor->main->findObject(CString(".sliders")));
        ASSERT_NE(bandSurface, nullptr);
        ASSERT_NE(sliderSurface, nullptr);
    }
    // The window's pixels of a rectangle, 3 bytes a pixel.
    std::vector<uint8_t> capture(int32_t x0, int32_t y0, int32_t w, int32_t h) {
        std::vector<std::uint32_t> pixels;
        int32_t fw = 0, fh = 0;
        EXPECT_EQ(platform::headless::framebuffer(editor->renderer->windowHandle, pixels, fw, fh), 0);
        std::vector<uint8_t> rgb(size_t(w) * h * 3, 0);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                const int32_t sx = x0 + x, sy = y0 + y;
                const std::uint32_t p =
                    (sx >= 0 && sx < fw && sy >= 0 && sy < fh) ? pixels[size_t(sy) * fw + sx] : 0;
                uint8_t* o = &rgb[(size_t(y) * w + x) * 3];
                o[0] = uint8_t(p >> 16);
                o[1] = uint8_t(p >> 8);
                o[2] = uint8_t(p);
            }
        return rgb;
    }
    CControlSurface* bandSurface = nullptr;
    CControlSurface* sliderSurface = nullptr;
    editortest::ManualUIClock clock;
};

} // namespace

TEST_F(SurfaceGolden, BandsWithRulersHoverSelectionCrosshairAndRectangle) {
    bridge("x")->set({{0.2}, {0.5}, {0.8}});
    bridge("y")->set({{0.3}, {0.7}, {0.5}});
    bridge("fm")->set({{1.0}, {1.0}, {0.0}});
    bridge("count")->set({{3.0}});
    frame();
    ASSERT_EQ(bandSurface->drawnPoints.count(), 3);
    ASSERT_EQ(bandSurface->rulers.count(), 2);
    // The rulers span the inner area: the maximum at the top of the vertical one and at the right
    // end of the horizontal one, as the surface maps its values.
    EXPECT_EQ(
        (std::vector<double>{bandSurface->rulers[0]->scale.maxPos, bandSurface->rulers[0]->scale.minPos}),
        (std::vector<double>{0.0, 111.0}));
    EXPECT_EQ(
        (std::vector<double>{bandSurface->rulers[1]->scale.maxPos, bandSurface->rulers[1]->scale.minPos}),
        (std::vector<double>{219.0, 0.0}));
    EXPECT_TRUE(bandSurface->rulers[0]->isRangeExternal);
    // Hover the middle band with the pointer, select the right one, and show a rectangle.
    moveTo(bandSurface, bandSurface->displayX(0.5), bandSurface->displayY(0.7));
    ASSERT_EQ(bandSurface->hoverPoint, 1);
    bandSurface->selectPoint(CSurfacePair{0, 2}, true);
    bandSurface->isSelectingArea = true;
    bandSurface->rubberStartX = 150;
    bandSurface->rubberStartY = 8;
    ASSERT_EQ(errorText(bandSurface->updateDragRectangle(200, 40)), "");
    bandSurface->invalidate();
    frame();
    // The picture starts below the root probe's own marker bar (rows 6 to 11 of the window).
    EXPECT_EQ(goldentest::compare(capture(0, 14, 260, 138), 260, 138, MQD_UI_GOLDEN "/surface_bands.png",
                                  "ui-golden/surface_bands.png"),
              "");
}

TEST_F(SurfaceGolden, SlidersWithHairlines) {
    bridge("s-y")->set({{0.1}, {0.4}, {0.9}, {0.6}, {0.25}});
    bridge("s-count")->set({{5.0}});
    frame();
    frame();
    EXPECT_EQ(sliderSurface->sliderCount, 5);
    EXPECT_EQ(sliderSurface->hairlineViews.count(), 5);
    sliderSurface->selectPoint(CSurfacePair{0, 2}, true);
    sliderSurface->invalidate();
    frame();
    // The picture starts where the band picture ends, below the band ruler's lowest label, which
    // hangs half its height below the band surface.
    EXPECT_EQ(goldentest::compare(capture(0, 152, 260, 108), 260, 108, MQD_UI_GOLDEN "/surface_sliders.png",
                                  "ui-golden/surface_sliders.png"),
              "");
}

// Points and knobs are drawn centred on their positions, where their hit rectangles lie: a press at
// the middle of a drawn image picks its point, and in slider mode every knob stays whole inside the
// surface, the ones at the ends of the tracks included. The sprites of horizontal sliders are
// centred as those of vertical ones, turned; track bodies only across the track.
TEST_F(SurfaceGolden, ImagesAreCentredOnTheirHitRectangles) {
    struct Centred {
        int32_t image;
        bool acrossX, acrossY;
    };
    const Centred sprites[] = {{0, true, true},   {13, true, true},   {23, true, true},  {30, true, true},
                               {43, true, true},  {73, true, true},   {100, true, true}, {101, true, true},
                               {102, true, true}, {103, true, false}, {104, true, true}, {105, true, true},
                               {200, true, true}, {201, true, true},  {202, true, true}, {203, false, true},
                               {204, true, true}, {205, true, true}};
    for (const Centred& c : sprites) {
        const CImage* image = sliderSurface->findImage(c.image, true);
        ASSERT_TRUE(image != nullptr && image->layers[0] != nullptr) << c.image;
        const CImageLayerBox& box = image->layers[0]->box;
        if (c.acrossX)
            EXPECT_LE(std::abs(2 * box.left + box.width), 1) << c.image;
        else
            EXPECT_EQ(box.left, 0) << c.image;
        if (c.acrossY)
            EXPECT_LE(std::abs(2 * box.top + box.height), 1) << c.image;
        else
            EXPECT_EQ(box.top, 0) << c.image;
    }

    bridge("x")->set({{0.0}, {0.5}, {1.0}});
    bridge("y")->set({{0.0}, {0.7}, {1.0}});
    bridge("fm")->set({{1.0}, {1.0}, {1.0}});
    bridge("count")->set({{3.0}});
    bridge("s-y")->set({{0.0}, {0.4}, {1.0}, {0.6}, {0.25}});
    bridge("s-count")->set({{5.0}});
    frame();
    frame();
    for (CControlSurface* s : {bandSurface, sliderSurface}) {
        SCOPED_TRACE(s->isSliderMode ? "sliders" : "bands");
        ASSERT_GE(s->drawnPoints.count(), 3);
        for (int32_t i = 0; i < s->drawnPoints.count(); i++) {
            const CDrawnPoint* d = s->drawnPoints[i];
            const CImage* image = s->findImage(d->image, true);
            ASSERT_TRUE(image != nullptr && image->layers[0] != nullptr);
            const CImageLayerBox& box = image->layers[0]->box;
            const double left = d->pixelX + box.left - s->area->totalRect.x;
            const double top = d->pixelY + box.top - s->area->totalRect.y;
            const double cx = left + box.width / 2.0, cy = top + box.height / 2.0;
            EXPECT_NEAR(cx, d->hitX + d->hitWidth / 2.0, 1.0) << i;
            EXPECT_NEAR(cy, d->hitY + d->hitHeight / 2.0, 1.0) << i;
            EXPECT_EQ(s->findDrawnPoint(cx, cy, true, false), i);
            if (s->isSliderMode) {
                EXPECT_GE(left, 0.0) << i;
                EXPECT_GE(top, 0.0) << i;
                EXPECT_LE(left + box.width, s->area->totalRect.width) << i;
                EXPECT_LE(top + box.height, s->area->totalRect.height) << i;
            }
        }
    }
}

} // namespace test_ControlSurfaceGolden
