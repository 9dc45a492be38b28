// The level-meter model: decibel conversion, combination rules, group-per-channel and threshold
// texts, output formats, channel and band limits, the combined peak and value a level-meter base
// publishes, and the headless scenario: meter records from the (fake) audio side through the
// visualisation exchange reach a label bound to the hidden base's "sum-value", and silence
// resets the listeners.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Core/CValueList.h"
#include "MeterTestSupport.h"
#include "UI/Meters/CLevelMeter.h"
#include "UI/Meters/CLevelMeterBase.h"
#include "UI/Meters/CLevelMeterListener.h"

namespace test_LevelMeters {

using namespace metertest;

namespace {

const char* const kViz = "plugin.modMain.modMeterIODiff";

TEST(LevelMeterTables, DecibelsOfLinearValues) {
    struct Case {
        double v;
        bool positive;
        double db;
    };
    for (const Case& c : {Case{1.0, true, 0.0}, Case{0.5, true, -6.0206}, Case{0.0, true, -400.0},
                          Case{-0.5, false, -6.0206}}) {
        const CMeterLevel l = CLevelMeterListener::toLevel(c.v);
        EXPECT_EQ(l.isPositive, c.positive) << c.v;
        EXPECT_NEAR(l.level, c.db, 1e-4) << c.v;
    }
}

TEST(LevelMeterTables, ComboModes) {
    const double values[] = {3.0, 1.0, 2.0};
    const double expected[] = {6.0, 3.0, 1.0, 2.0, std::sqrt(14.0 / 3.0)};
    CLevelMeterListenerOwner owner;
    for (int32_t mode = 0; mode < 5; mode++) {
        owner.comboMode = mode;
        EXPECT_DOUBLE_EQ(owner.combine(values, 3), expected[mode]) << mode;
    }
    // The running extremes start at -1e8 and +1e8.
    const double low[] = {-2e8, -3e8}, high[] = {2e8, 3e8};
    owner.comboMode = CLevelMeterListenerOwner::kMax;
    EXPECT_EQ(owner.combine(low, 2), -1e8);
    owner.comboMode = CLevelMeterListenerOwner::kMin;
    EXPECT_EQ(owner.combine(high, 2), 1e8);
}

TEST(LevelMeterTables, GroupPerChannelAndThresholdTexts) {
    const char* groups[] = {"3", "-1", "0x1f", "#a", "$", "", "12a", "007"};
    const int32_t expectedGroups[] = {3, -1, 31, 10, -1, -1, -1, 7};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(CLevelMeterListener::parseGroup(CString(groups[i])), expectedGroups[i]) << groups[i];
    EXPECT_EQ(CLevelMeterListener::parseGroup(CString("0x100000000")), -1);

    const char* thresholds[] = {"-12.5", "-12,5", "3", "", "-", "-inf", "3 dB"};
    const double expectedThresholds[] = {-12.5, -12.5, 3.0, 0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 7; i++)
        EXPECT_DOUBLE_EQ(CLevelMeterBase::parseThreshold(CString(thresholds[i])), expectedThresholds[i])
            << thresholds[i];
}

TEST(LevelMeterTables, OutputFormatsWriteOneNumber) {
    for (const char* ok : {"%0.1f", "", "%+.2f dB", "%% %g", "%-8.3e", "%5.1G"})
        EXPECT_TRUE(CLevelMeterBase::isValidLevelFormat(CString(ok))) << ok;
    // Only f, e, g, E and G convert.
    for (const char* bad : {"%s", "%d", "%f %f", "%n", "%*f", "%100f", "%.100f", "%lf", "%", "abc %", "%5.1F",
                            "%a", "%A", "abc"})
        EXPECT_FALSE(CLevelMeterBase::isValidLevelFormat(CString(bad))) << bad;
}

TEST(LevelMeterDisplay, AFreshMeterHasItsDefaultsAndHandlers) {
    registerMeterClasses();
    const CCreatorEntry* entry = CObject::findCreator(CString(CLevelMeter::kTag));
    ASSERT_NE(entry, nullptr);
    std::unique_ptr<CObject> made(entry->creator(entry->classRecord));
    auto* meter = dynamic_cast<CLevelMeter*>(made.get());
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->acceptSingleBand, -1);
    EXPECT_FALSE(meter->isShowAllChannels());
    EXPECT_FALSE(meter->isInverted());
    EXPECT_TRUE(meter->listeners.isEmpty());
    EXPECT_EQ(meter->sumValue.level, -400.0);
    EXPECT_EQ(meter->lampCount, 0);
    EXPECT_EQ(meter->rulerScale.owner(), nullptr);
    const CObjectClassRecord* r = entry->classRecord;
    for (const char* attribute : {"accept-single-band", "is-density-mode", "is-flat"})
        EXPECT_TRUE(r->attributeHandlers.contains(CString(attribute))) << attribute;
    for (const char* event : {"freeze", "group-change", "min-max-update", "release-child-bridged"})
        EXPECT_TRUE(r->eventHandlers.contains(CString(event))) << event;
    // Every entry of the plain view's table is there too.
    CObjectClassRecord view;
    CView::initClass(&view);
    ASSERT_FALSE(view.eventHandlers.isEmpty());
    for (auto it = view.eventHandlers.first(); it; ++it)
        EXPECT_TRUE(r->eventHandlers.contains(it.key())) << u8(it.key());
    for (auto it = view.attributeHandlers.first(); it; ++it)
        EXPECT_TRUE(r->attributeHandlers.contains(it.key())) << u8(it.key());
    // Destroying a meter that was never set up touches nothing else (made goes out of scope).
}

TEST(LevelMeterDisplay, LampGridAndChannelThickness) {
    struct Grid {
        double along;
        int32_t d;
        bool zeroBase;
        int32_t count, partial, first, last;
    };
    for (const Grid& g : {Grid{100, 4, false, 25, 0, 0, 99}, Grid{102, 4, false, 26, 2, 0, 99},
                          Grid{103, 4, false, 26, 0, 0, 102}, Grid{100, 4, true, 25, 0, 0, 99}}) {
        SCOPED_TRACE(testing::Message() << g.along << " / " << g.d << (g.zeroBase ? " zero base" : ""));
        const CLevelMeter::LampGrid r = CLevelMeter::lampGrid(g.along, g.d, g.zeroBase, false);
        EXPECT_EQ(r.count, g.count);
        EXPECT_EQ(r.partial, g.partial);
        EXPECT_EQ(r.first, g.first);
        EXPECT_EQ(r.last, g.last);
    }
    // Lamps counted from the start: the span moves to the end of the axis.
    const CLevelMeter::LampGrid fromStart = CLevelMeter::lampGrid(102, 4, false, true);
    EXPECT_EQ(fromStart.first, 2);
    EXPECT_EQ(fromStart.last, 101);

    struct Thickness {
        double cross;
        int32_t channels;
        bool halfMargin;
        int32_t t;
        std::vector<int32_t> wide;
    };
    for (const Thickness& c : {Thickness{9, 2, false, 4, {1, 0}}, Thickness{8, 2, false, 4, {0, 0}},
                               Thickness{8, 2, true, 6, {0, 0}}, Thickness{7, 1, false, 7, {0}}}) {
        SCOPED_TRACE(testing::Message() << c.cross << " px, " << c.channels << " channels");
        CArray<int32_t, 8> wide;
        EXPECT_EQ(CLevelMeter::channelThickness(c.cross, c.channels, c.halfMargin, wide), c.t);
        EXPECT_EQ(std::vector<int32_t>(wide.begin(), wide.end()), c.wide);
    }
}

TEST(LevelMeterDisplay, DensityFillCoversTheSweep) {
    auto fill = [](double a, double b, bool flat, int32_t cells = 20) {
        CArray<double, 8> row;
        row.resize(cells);
        CLevelMeter::fillDensity(row, a, b, 1.0, flat);
        return std::vector<double>(row.begin(), row.end());
    };
    std::vector<double> still = fill(5.3, 5.3, false);
    EXPECT_NEAR(still[5], 0.7, 1e-12);
    EXPECT_NEAR(still[6], 0.3, 1e-12);
    EXPECT_NEAR(still[4] + still[7], 0.0, 1e-12);
    std::vector<double> flat = fill(5.3, 5.3, true);
    EXPECT_EQ(flat[5], 0.0);
    EXPECT_NEAR(flat[6], 0.7, 1e-12);
    // A sweep fills the lamps between fully; positions beyond the row, or not numbers, add nothing
    // outside it.
    std::vector<double> sweep = fill(2.5, 4.25, false);
    EXPECT_EQ(sweep, (std::vector<double>{0, 0, 0.5, 1, 1, 0.25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fill(-1e9, 1e9, false, 3), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(fill(NAN, 2.0, false, 3), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(fill(1.0, INFINITY, false, 3), (std::vector<double>{0, 0, 0}));
}

TEST(LevelMeterDisplay, LampFaceAndZoneRamp) {
    // Vertical, thickness 4, lamp 4: rows 0-2 of columns 1-2 shaded 255, 224, 192; the rest grey.
    for (bool inverted : {false, true}) {
        SCOPED_TRACE(inverted ? "inverted" : "upright");
        CArray<uint8_t, 64> face;
        CLevelMeter::lampFace(4, 4, true, inverted, false, face);
        ASSERT_EQ(face.count(), 64);
        const int32_t first = inverted ? 1 : 0;
        const uint8_t shades[] = {255, 224, 192};
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 4; x++) {
                const uint8_t* p = face.data() + (y * 4 + x) * 4;
                const bool shaded = x >= 1 && x <= 2 && y >= first && y < first + 3;
                EXPECT_EQ(p[0], shaded ? shades[y - first] : 160) << x << "," << y;
                EXPECT_EQ(p[0], p[2]);
                EXPECT_EQ(p[3], 255);
            }
    }
    // Two lamps, yellow zone from the middle, red from 0.8: the ramp's two ends.
    EXPECT_EQ(CLevelMeter::zoneRampPosition(0, 2, 0.8, 0.5, false), 0.0);
    EXPECT_EQ(CLevelMeter::zoneRampPosition(1, 2, 0.8, 0.5, false), 1.0);
    // Lamp 13 of 20 lies within the yellow zone: the second half of the ramp.
    EXPECT_DOUBLE_EQ(CLevelMeter::zoneRampPosition(13, 20, 0.8, 0.5, false),
                     0.5 + std::pow((13.0 / 19.0 - 0.5) / 0.3, 2) / 2.0);
}

// --- The meter in its tree --------------------------------------------------------------------

class LevelMeterTest : public MeterEditorTest {
protected:
    void SetUp() override {
        MeterEditorTest::SetUp();
        CObject* ui = editor->tree.ui;
        base = dynamic_cast<CLevelMeterBase*>(ui->findObject(CString("ui.main.io-diff")));
        listener = dynamic_cast<CLevelMeterListener*>(
            ui->findObject(CString("ui.main.io-diff.level-meter-listener")));
        values = dynamic_cast<CValueList*>(ui->findObject(CString("ui.main.io-diff-values")));
        label = ui->findObject(CString("ui.main.io-diff-label"));
        ASSERT_NE(base, nullptr);
        ASSERT_NE(listener, nullptr);
        ASSERT_NE(values, nullptr);
        ASSERT_NE(label, nullptr);
    }
    void feed(int32_t channel, double value, double peak, int32_t band = 0) {
        CAudioVizDataMeter m;
        m.channel = uint32_t(channel);
        m.band = uint32_t(band);
        m.value1 = value;
        m.value2 = peak;
        listener->onVizRecord(CString(kViz), m);
    }
    std::string attr(CObject* o, const char* name) { return u8(o->getAttributeString(CString(name))); }
    std::vector<std::string> exported() {
        std::vector<std::string> out;
        for (const CString* s : values->values())
            out.push_back(u8(*s));
        return out;
    }

    CLevelMeterBase* base = nullptr;
    CLevelMeterListener* listener = nullptr;
    CValueList* values = nullptr;
    CObject* label = nullptr;
};

TEST_F(LevelMeterTest, SetUpRegistersTheListenerWithItsTimer) {
    ASSERT_EQ(base->listeners.count(), 1);
    EXPECT_EQ(base->listeners[0], listener);
    EXPECT_EQ(listener->getOwnerIndex(), 0);
    EXPECT_EQ(listener->getOwner(), static_cast<CLevelMeterListenerOwner*>(base));
    EXPECT_EQ(base->acceptSingleBand, -1);
    EXPECT_EQ(base->comboMode, CLevelMeterListenerOwner::kSum);
    EXPECT_EQ(listener->bandCount(), 1);
    ASSERT_NE(listener->getUpdateTimer(), nullptr);
    EXPECT_EQ(listener->getUpdateTimer()->getAttributeDouble(CString("interval")), 0.25);
    auto* names = exchange->listeners().find(CString(kViz));
    ASSERT_NE(names, nullptr);
    EXPECT_TRUE(names->value.contains(listener));
    EXPECT_EQ(attr(base, "sum-value"), "-inf");
}

TEST_F(LevelMeterTest, ChannelLevelsAreBoundedAndIndicesCapped) {
    CMeterLevel level{false, 1.0};
    EXPECT_FALSE(listener->getChannelLevel(0, false, level)); // no channels yet
    EXPECT_TRUE(level.isPositive);
    EXPECT_EQ(level.level, -400.0);
    feed(3, 0.5, 1.0);
    EXPECT_EQ(listener->channelCount(), 4);
    for (int32_t c : {-1, 4, 1000}) {
        level = CMeterLevel{false, 1.0};
        EXPECT_FALSE(listener->getChannelLevel(c, true, level)) << c;
        EXPECT_EQ(level.level, -400.0) << c;
    }
    EXPECT_TRUE(listener->getChannelLevel(3, false, level));
    EXPECT_NEAR(level.level, -6.0206, 1e-4);

    // Channels and bands stop at the plug-in's limit: a record beyond stores nothing.
    feed(CLevelMeterListener::kMaxIndex, 0.5, 0.5);
    feed(-2, 0.5, 0.5);
    EXPECT_EQ(listener->channelCount(), 4);
    feed(0, 0.5, 0.5, CLevelMeterListener::kMaxIndex);
    EXPECT_EQ(listener->bandCount(), 1);
    feed(CLevelMeterListener::kMaxIndex - 1, 0.5, 0.5);
    EXPECT_EQ(listener->channelCount(), CLevelMeterListener::kMaxIndex);
    listener->setChannelCount(1000);
    EXPECT_EQ(listener->channelCount(), CLevelMeterListener::kMaxIndex);

    // A new band grows every channel's band row with zeros, not with stale memory.
    feed(0, 0.25, 0.25, 2);
    EXPECT_EQ(listener->bandCount(), 3);
    ASSERT_EQ(listener->channelBandValues[0]->count(), 3);
    EXPECT_EQ((*listener->channelBandValues[0])[1], 0.0);
}

TEST_F(LevelMeterTest, CombinedPeakAndValueArePublished) {
    // One complete channel, peak 1 and value 0.5.
    feed(0, 0.5, 1.0);
    EXPECT_EQ(attr(base, "sum-peak"), "0.0");
    EXPECT_EQ(attr(base, "sum-value"), "-6.0");
    EXPECT_EQ(exported(), std::vector<std::string>{"-6.0"});
    // Two complete channels with values 1 and 0: the power mean 0.5, -3.0 dB.
    feed(0, 1.0, 1.0);
    feed(1, 0.0, 0.0);
    EXPECT_EQ(attr(base, "sum-value"), "-3.0");
    EXPECT_EQ(exported(), (std::vector<std::string>{"0.0", "-inf"}));
    // None complete: empty export, "-inf" published.
    listener->onVizReset();
    EXPECT_EQ(attr(base, "sum-peak"), "-inf");
    EXPECT_EQ(attr(base, "sum-value"), "-inf");
    EXPECT_TRUE(exported().empty());
    EXPECT_EQ(base->sumValue.level, -400.0);
    // Frozen listeners ignore records until a reset lets them run again.
    listener->setFrozen(true);
    feed(0, 0.5, 0.5);
    EXPECT_EQ(attr(base, "sum-value"), "-inf");
    listener->setFrozen(false);
    feed(0, 0.5, 0.5);
    EXPECT_EQ(attr(base, "sum-value"), "-6.0");
}

TEST_F(LevelMeterTest, RecordsThroughTheExchangeReachTheLabelAndSilenceResets) {
    ManualUIClock clock(10.0);
    interface().inject("start-viz");
    interface().inject("clear-client");
    auto record = [](int32_t channel, double value, double time) {
        CAudioVizDataMeter m;
        m.channel = uint32_t(channel);
        m.value1 = value;
        m.value2 = value;
        m.time = time;
        return m;
    };
    const CAudioVizDataMeter a = record(0, 0.5, 1.0), b = record(1, 1.0, 1.0);
    interface().injectVizData(1.0, {{kViz, &a}, {kViz, &b}});
    // Power mean of 0.5 and 1.0: sqrt(0.625), -2.04 dB.
    EXPECT_EQ(attr(base, "sum-value"), "-2.0");
    EXPECT_EQ(attr(label, "title"), "-2.0");
    EXPECT_EQ(exported(), (std::vector<std::string>{"-6.0", "0.0"}));

    // Eight silent ticks keep the levels; the ninth resets the listener and the label falls to -inf.
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(errorText(exchange->onTimer()), "");
    EXPECT_EQ(attr(label, "title"), "-2.0");
    ASSERT_EQ(errorText(exchange->onTimer()), "");
    EXPECT_EQ(attr(label, "title"), "-inf");
    EXPECT_EQ(attr(base, "sum-peak"), "-inf");

    // The listener's own inactivity check: data older than the timeout goes stale, and with no
    // complete channel left the listener resets.
    const CAudioVizDataMeter c = record(0, 1.0, 2.0);
    interface().injectVizData(2.0, {{kViz, &c}});
    EXPECT_EQ(attr(label, "title"), "0.0");
    clock.advance(0.2);
    ASSERT_EQ(errorText(listener->onUpdateTimer()), "");
    EXPECT_EQ(attr(label, "title"), "0.0");
    clock.advance(0.2);
    ASSERT_EQ(errorText(listener->onUpdateTimer()), "");
    EXPECT_EQ(attr(label, "title"), "-inf");
}

TEST_F(LevelMeterTest, TheDisplayFollowsItsRangeAndTimesItsReadings) {
    auto* meter = dynamic_cast<CLevelMeter*>(editor->tree.ui->findObject(CString("ui.main.out-meter")));
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->zoneRed, -3.0);
    EXPECT_EQ(meter->zoneYellow, -12.0);
    EXPECT_TRUE(meter->isVertical);
    EXPECT_FALSE(meter->lampsFromStart); // vertical, not inverted: lamp 0 at the far end
    EXPECT_TRUE(meter->hasRange);
    EXPECT_DOUBLE_EQ(meter->scaleRange, 66.0);
    EXPECT_DOUBLE_EQ(meter->zeroPosition, 60.0 / 66.0);
    CObject* range = editor->tree.ui->findObject(CString("ui.main.range"));
    ASSERT_EQ(errorText(range->setAttribute(CString("min"), CString("-20"), true)), "");
    EXPECT_DOUBLE_EQ(meter->zeroPosition, 20.0 / 26.0);
    ASSERT_EQ(errorText(range->setAttribute(CString("min"), CString("6"), true)), "");
    EXPECT_FALSE(meter->hasRange);
    EXPECT_EQ(meter->scaleRange, -1.0);
    EXPECT_EQ(meter->zeroPosition, -0.0001);

    // Readings 0.05 s apart: the interval is kept per bar, and each reading first decays the bar's
    // density cells by 0.1^(interval / peak time).
    CLevelMeterListener* l = meter->listeners[0];
    auto reading = [&](double time) {
        CAudioVizDataMeter m;
        m.value1 = m.value2 = 0.5;
        m.time = time;
        l->onVizRecord(CString("plugin.modMain.modMeterOut"), m);
    };
    reading(1.0);
    reading(1.05);
    ASSERT_EQ(meter->barElapsed.count(), 1);
    EXPECT_NEAR(meter->barElapsed[0], 0.05, 1e-12);
    ASSERT_EQ(meter->densityCells.count(), 1);
    ASSERT_EQ(meter->densityCells[0]->count(), meter->lampCount);
    (*meter->densityCells[0])[0] = 1.0;
    reading(1.10);
    EXPECT_NEAR((*meter->densityCells[0])[0], 0.891251, 1e-6);
    // A decay time of zero or less keeps nothing: the next reading clears the cell.
    for (const double decayTime : {0.0, -1.0}) {
        meter->peakTime = decayTime;
        (*meter->densityCells[0])[0] = 1.0;
        reading(1.15 + 0.05 * (decayTime < 0.0));
        EXPECT_EQ((*meter->densityCells[0])[0], 0.0) << decayTime;
    }
    meter->peakTime = 1.0;
    // A reset of the listener clears the bars.
    l->onVizReset();
    EXPECT_TRUE(meter->densityCells.isEmpty());
    EXPECT_TRUE(meter->barElapsed.isEmpty());
}

TEST_F(LevelMeterTest, ADisplayWithoutItsRangeFailsItsSetUp) {
    const std::string path = std::string(MQD_UI_FIXTURES "/") + "meters_broken.tree";
    const std::string error = errorText(CObject::loadTree(editor->main, CString(path.c_str()), false));
    EXPECT_NE(error.find("Range object '' not found."), std::string::npos) << error;
    EXPECT_EQ(editor->main->findChild(CString("no-range")), nullptr); // the loader took it down
}

TEST_F(LevelMeterTest, AListenerWithoutTheExchangeFailsItsSetUp) {
    CObject::destroyTree(exchange);
    exchange = nullptr;
    const std::string path = std::string(MQD_UI_FIXTURES "/") + "meters_broken.tree";
    const std::string error = errorText(CObject::loadTree(editor->main, CString(path.c_str()), false));
    EXPECT_NE(error.find("Visualisation exchange 'ui.viz-exchange' not found."), std::string::npos) << error;
}

} // namespace

} // namespace test_LevelMeters
