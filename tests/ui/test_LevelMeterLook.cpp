// The level meter's frame: the draw items of a bar (a level at the bottom of the scale lights lamp 0
// at 0.6, a disabled meter dims its lamps but not its peak and threshold), the scale ruler laid on
// the lamp grid, and the painted look of vertical, density, minimal, zero-based and horizontal
// meters with their rulers (tests/ui/golden/level-meters.png).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/Interface/CAudioVizData.h"
#include "ScaleTestSupport.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Meters/CLevelMeter.h"
#include "UI/Meters/MeterLayer.h"

namespace test_LevelMeterLook {

using namespace scaletest;

namespace {

// Palette bytes of colours whose shades run from black (shade 0) to the colour (255), and the zone
// ramp "LevelMeterZoneGradient" of 64 steps from green through yellow to red.
ByteVector meterPaletteBytes() {
    std::vector<FlatColor> flat = {{"Default", 128, 128, 128},
                                   {"Ink", 220, 224, 230},
                                   {"Disabled", 100, 100, 100},
                                   {"DisabledText", 160, 160, 160},
                                   {"Panel", 16, 18, 24},
                                   {"LevelMeterPeak", 240, 240, 240},
                                   {"LevelMeterPeakRed", 255, 40, 40},
                                   {"LevelMeterThreshold", 80, 170, 255}};
    std::vector<std::string> names;
    std::vector<FlatColor> all = flat;
    for (int i = 0; i < 64; i++) {
        names.push_back("LevelMeterZoneGradient|" + std::to_string(i));
        const double t = i / 63.0;
        const uint8_t red = uint8_t(t < 0.5 ? 510.0 * t : 255.0);
        const uint8_t green = uint8_t(t < 0.5 ? 220.0 : 220.0 * (1.0 - t) * 2.0);
        all.push_back({names.back().c_str(), red, green, 40});
    }
    Bytes b;
    b.i32(1).i32(int32_t(all.size()));
    for (const FlatColor& c : all) {
        ByteVector ramps(768);
        for (int k = 0; k < 256; k++) {
            ramps[k] = uint8_t(c.red * k / 255);
            ramps[256 + k] = uint8_t(c.green * k / 255);
            ramps[512 + k] = uint8_t(c.blue * k / 255);
        }
        b.str(c.name).f64(1.0).raw(ramps);
    }
    b.i32(1).str("LevelMeterZoneGradient").i32(64);
    return b.v;
}

class MeterLookTree : public ScaleTree {
public:
    MeterLookTree() {
        static bool registered = false;
        if (!registered) {
            registered = true;
            if (CError* e = CObject::registerMissingCreators(kMeterCreators)) ADD_FAILURE() << errorText(e);
            registerResource("meters-test/Meters.pal", meterPaletteBytes());
        }
        CObject* p = add(root->findChild(CString("pal")), "palette", "Meters");
        EXPECT_EQ(errorText(p->setAttribute(CString("file"), CString("meters-test/Meters.pal"), true)), "");
    }
    CLevelMeter* meter(const char* name) {
        return find<CLevelMeter>((std::string("ui.main.") + name).c_str());
    }
};

// One meter record of the test stream for a meter's listener: value and peak in dB.
void feed(CLevelMeter* m, int32_t channel, double valueDb, double peakDb, double time = 0.0) {
    CAudioVizDataMeter r;
    r.channel = uint32_t(channel);
    r.value1 = std::pow(10.0, valueDb / 20.0);
    r.value2 = std::pow(10.0, peakDb / 20.0);
    r.time = time;
    m->listeners[0]->onVizRecord(CString("test.meter"), r);
}

void endBatch(CLevelMeter* m) {
    EXPECT_EQ(errorText(m->onValuesUpdated()), "");
}

TEST(LevelMeterFrame, BarItemsPeakThresholdAndDisabledDimming) {
    MeterLookTree tree;
    CView* main = tree.load("meter_golden");
    ASSERT_NE(main, nullptr);
    MiniRenderer r(main);
    r.frame();
    CLevelMeter* m = tree.meter("levels");
    ASSERT_NE(m, nullptr);
    feed(m, 0, -60.0, -60.0);
    feed(m, 1, -60.0, -60.0);
    endBatch(m);
    r.frame();
    // 100 pixels of lamps of 4 from the bottom: 25 lamps, the ruler on the grid (0 .. 99).
    EXPECT_EQ(m->lampCount, 25);
    EXPECT_EQ(m->lampWidth, 12);
    EXPECT_EQ(m->lampHeight, 4);
    CRuler* ruler = tree.find<CRuler>("ui.main.levels.ruler");
    ASSERT_NE(ruler, nullptr);
    EXPECT_EQ(ruler->scale.maxPos, 0.0);
    EXPECT_EQ(ruler->scale.minPos, 99.0);

    // A level at the bottom of the scale: lamp -1 at 0.4, lamp 0 at 0.6 (opacity 0.1 + 0.9 x 0.6),
    // the rest unlit; then the peak lamp. No thresholds yet.
    ASSERT_EQ(m->drawItems.count(), 2 * 4);
    const CLevelMeterDrawItem* lamp0 = m->drawItems[1];
    EXPECT_NEAR(lamp0->opacity, 0.64, 1e-12);
    EXPECT_EQ(lamp0->y, 96.0);
    EXPECT_EQ(lamp0->height, 4.0);
    EXPECT_NEAR(m->drawItems[0]->opacity, 0.46, 1e-12);
    EXPECT_NEAR(m->drawItems[2]->opacity, 0.1, 1e-12);
    EXPECT_EQ(m->drawItems[2]->height, 24 * 4.0);
    EXPECT_EQ(m->drawItems[3]->image, &m->lampLayers[0]);
    EXPECT_FALSE(m->drawItems[3]->clipped);

    // At the top of the scale every lamp is lit fully (hi = 24.35).
    feed(m, 0, 6.0, 6.0);
    endBatch(m);
    r.frame();
    double lit = 0.0;
    for (const CLevelMeterDrawItem* item : m->drawItems)
        if (item->clipped && std::fabs(item->opacity - 1.0) < 1e-12) lit += item->height / 4.0;
    EXPECT_EQ(lit, 25.0);

    // A threshold line of two pixels at -12 dB on both channels; a disabled meter dims its lamps
    // to a quarter and leaves the peak and the threshold as they are.
    m->thresholds.findOrInsert(0)->value = -12.0;
    m->thresholds.findOrInsert(1)->value = -12.0;
    ASSERT_EQ(errorText(m->setAttribute(CString("is-disabled"), CString("true"), true)), "");
    endBatch(m);
    r.frame();
    int32_t lines = 0;
    for (const CLevelMeterDrawItem* item : m->drawItems) {
        if (item->image == nullptr) {
            lines++;
            EXPECT_EQ(item->opacity, 1.0);
            EXPECT_EQ(item->height, 2.0);
            EXPECT_NEAR(item->y, 99.0 * 18.0 / 66.0, 1e-9);
        } else if (!item->clipped) {
            EXPECT_EQ(item->opacity, 1.0);
        } else {
            EXPECT_LE(item->opacity, 0.25 + 1e-12);
        }
    }
    EXPECT_EQ(lines, 2);
}

// A reading repaints the meter only when it changes a pixel: the same levels again, or a level too
// close to the last one to change the weight of any lamp, leave every sector alone; a bar that
// moves, or a peak lamp that moves, repaints the meter's sectors.
TEST(LevelMeterFrame, AReadingThatChangesNoPixelRepaintsNothing) {
    MeterLookTree tree;
    CView* main = tree.load("meter_golden");
    ASSERT_NE(main, nullptr);
    MiniRenderer r(main);
    r.frame();
    CLevelMeter* m = tree.meter("levels");
    ASSERT_NE(m, nullptr);
    auto reading = [&](double valueDb, double peakDb) {
        feed(m, 0, valueDb, peakDb);
        feed(m, 1, valueDb, peakDb);
        endBatch(m);
        return r.frame();
    };
    EXPECT_FALSE(reading(-20.0, -10.0).empty());
    r.frame(); // the ruler labels laid out in the first frame
    ASSERT_TRUE(r.frame().empty());
    EXPECT_TRUE(reading(-20.0, -10.0).empty());
    EXPECT_TRUE(reading(-20.0 + 1e-9, -10.0).empty());
    const std::vector<int32_t> moved = reading(-19.0, -10.0);
    EXPECT_FALSE(moved.empty());
    EXPECT_EQ(reading(-19.0, -9.0), moved); // the peak lamp alone
    EXPECT_TRUE(reading(-19.0, -9.0).empty());
}

TEST(LevelMeterFrame, AMeterWithoutItsScaleRulerFailsItsSetUp) {
    MeterLookTree tree;
    CView* main = tree.load("meter_golden");
    ASSERT_NE(main, nullptr);
    const std::string path = std::string(MQD_UI_FIXTURES "/") + "meter_no_ruler.tree";
    const std::string error = errorText(CObject::loadTree(main, CString(path.c_str()), false));
    EXPECT_NE(error.find("Scale ruler '^db' not found."), std::string::npos) << error;
    EXPECT_EQ(main->findChild(CString("no-ruler")), nullptr);
}

TEST(LevelMeterGolden, VerticalDensityMinimalZeroBasedAndHorizontalMeters) {
    MeterLookTree tree;
    CView* main = tree.load("meter_golden");
    ASSERT_NE(main, nullptr);
    MiniRenderer r(main);
    r.frame();
    // Two channels at -6 and -18 dB with peaks 3 dB above, a threshold at -12 dB.
    for (const char* name : {"levels", "minimal", "horizontal"}) {
        CLevelMeter* m = tree.meter(name);
        ASSERT_NE(m, nullptr) << name;
        feed(m, 0, -6.0, -3.0);
        feed(m, 1, -18.0, -15.0);
        m->thresholds.findOrInsert(0)->value = -12.0;
        m->thresholds.findOrInsert(1)->value = -12.0;
        endBatch(m);
    }
    // Density: the levels wandered from -30 to -6 dB (channel 0) and stayed near -18 (channel 1)
    // over a second of readings 50 ms apart.
    CLevelMeter* density = tree.meter("density");
    ASSERT_NE(density, nullptr);
    // The first readings give the meter its channels; the lamps are laid out at the next frame.
    for (int i = 0; i <= 20; i++) {
        feed(density, 0, -30.0 + 24.0 * i / 20.0, -6.0, 0.05 * i);
        feed(density, 1, -18.0 + (i % 2 ? 1.5 : -1.5), -15.0, 0.05 * i);
        endBatch(density);
        if (i == 0) r.frame();
    }
    // Gain reduction of 6 dB on both channels, hanging from 0 dB.
    CLevelMeter* reduction = tree.meter("reduction");
    ASSERT_NE(reduction, nullptr);
    feed(reduction, 0, -6.0, -6.0);
    endBatch(reduction);
    r.frame();
    r.frame(); // the ruler labels laid out in the first frame
    EXPECT_EQ(tree.meter("minimal")->completeChannelCount, 2);
    EXPECT_GT(density->densityCells.count(), 1);
    checkGolden(r, 420, 150, "level-meters");
}

} // namespace

} // namespace test_LevelMeterLook
