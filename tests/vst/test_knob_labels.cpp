// The scale labels of the shipped main window's knobs on a real instance, at the UI scales of 80,
// 100 and 125 %. Every label shows a whole text in a box that holds it: the short form of a
// "long;short" entry, every digit of a number; a stepped knob with fewer values than labels has a
// label for each value, and "Reserve" (the values past a list's last entry) has one label at most.
// No label covers a title, another knob's ring or another label. With the pointer over the Mode,
// Attack and Oversampling knobs the labels around them equal the golden pictures
// (tests/ui/golden/knob-labels-mode.png, knob-labels-attack.png, knob-labels-oversampling.png;
// look at them).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../core/AppTestSupport.h"
#include "Core/CApplicationData.h"
#include "Core/CMemoryWriteBuffer.h"
#include "EditorPairSupport.h"
#include "GoldenSupport.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CParamBridge.h"
#include "UI/Params/CUIParam.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Windows/CWindowRenderer.h"

namespace test_knob_labels {

using namespace editorpair;

namespace {

template <typename T> void collect(CObject* o, std::vector<T*>& out) {
    if (o == nullptr) return;
    if (auto* t = dynamic_cast<T*>(o)) out.push_back(t);
    for (int32_t i = 0; i < o->childCount(); i++)
        collect(o->child(i), out);
}

std::string leafOf(CObject* o) {
    const std::string name = apptest::utf8(o->fullName());
    return name.substr(name.rfind('.') + 1);
}

bool overlap(const CAreaRect& a, const CAreaRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Whether the rectangle reaches into the disc.
bool reaches(const CAreaRect& r, double cx, double cy, double radius) {
    const double nx = std::fmax(r.x, std::fmin(cx, r.x + r.width)) - cx;
    const double ny = std::fmax(r.y, std::fmin(cy, r.y + r.height)) - cy;
    return nx * nx + ny * ny < radius * radius;
}

std::string describe(const CAreaRect& r) {
    char text[96];
    std::snprintf(text, sizeof text, "(%.1f, %.1f, %.1f x %.1f)", r.x, r.y, r.width, r.height);
    return text;
}

class KnobLabelsAtScale : public ShippedEditor, public ::testing::WithParamInterface<double> {
protected:
    void beforeStartup() override { storeUiScale(scale()); }
    virtual double scale() const { return GetParam(); }
    CView* mainWindow() { return dynamic_cast<CView*>(uiRoot()->findObject(CString("ui.main-window"))); }
    std::vector<CKnob*> knobs() {
        std::vector<CKnob*> out;
        collect(mainWindow(), out);
        return out;
    }
    // The labels' texts as shown, and whether each is shown.
    static std::vector<std::string> texts(CKnobLabels* l, bool shownOnly = false) {
        std::vector<std::string> out;
        for (CTextView* t : l->labels)
            if (!shownOnly || t->area->isVisibleInTree)
                out.push_back(apptest::utf8(t->wrapper->getParagraph(0).text));
        return out;
    }
};

TEST_P(KnobLabelsAtScale, WholeTextsClearOfTitlesOtherKnobsAndEachOther) {
    idle(6);
    EXPECT_DOUBLE_EQ(layoutUIScale(), GetParam());
    // The titles: the knobs' captions and the frames' caption bars.
    std::vector<CTextView*> titles;
    for (CTextView* t : [&] {
             std::vector<CTextView*> all;
             collect(mainWindow(), all);
             return all;
         }())
        if (apptest::utf8(t->fullName()).find(".caption") != std::string::npos) titles.push_back(t);
    ASSERT_GE(titles.size(), 9u);
    const std::vector<CKnob*> all = knobs();
    ASSERT_EQ(all.size(), 9u);
    for (CKnob* k : all) {
        const std::string knob = leafOf(k);
        SCOPED_TRACE(knob);
        CKnobLabels* l = k->knobLabels.resolve();
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->scale.get(), nullptr);
        const CStringArray& items = l->scale.get()->values();
        ASSERT_EQ(l->labels.count(), items.count());
        const std::vector<std::string> shownTexts = texts(l, true);
        int reserves = 0;
        std::vector<CAreaRect> boxes;
        for (int32_t i = 0; i < l->labels.count(); i++) {
            CTextView* label = l->labels[i];
            const std::string text = apptest::utf8(label->wrapper->getParagraph(0).text);
            SCOPED_TRACE(text);
            EXPECT_EQ(text.find(';'), std::string::npos) << "a long;short pair";
            EXPECT_EQ(text, apptest::utf8(CKnobLabels::labelText(*items[i])));
            reserves += text == "Reserve";
            if (!label->area->isVisibleInTree) continue;
            const CAreaRect& box = label->area->totalRect;
            double w = 0.0, h = 0.0;
            label->wrapper->getContentSize(w, h);
            EXPECT_GE(box.width, w) << "the text is wider than its label";
            for (CTextView* title : titles)
                EXPECT_FALSE(overlap(box, title->area->totalRect))
                    << describe(box) << " covers the title " << leafOf(title->parent()) << "."
                    << leafOf(title) << " " << describe(title->area->totalRect);
            for (CKnob* other : all)
                if (other != k)
                    EXPECT_FALSE(reaches(box, other->area->totalRect.x + other->centerPx[0],
                                         other->area->totalRect.y + other->centerPx[1], other->outerRadiusPx))
                        << describe(box) << " covers the ring of " << leafOf(other);
            for (const CAreaRect& b : boxes)
                EXPECT_FALSE(overlap(box, b)) << describe(box) << " covers " << describe(b);
            // It stands in the direction of its value, seen from the dial's centre.
            const double place = i < l->labelPlaces.count() ? l->labelPlaces[i] : -1.0;
            const double a = place >= 0.0 ? CKnobLabels::labelAngleAt(place)
                                          : CKnobLabels::labelAngle(i, l->labels.count(), items.count());
            const double ox = box.x + box.width / 2 - (k->area->totalRect.x + k->centerPx[0]);
            const double oy = box.y + box.height / 2 - (k->area->totalRect.y + k->centerPx[1]);
            EXPECT_GT((-ox * std::cos(a) - oy * std::sin(a)) / std::hypot(ox, oy), std::cos(30 * M_PI / 180))
                << describe(box);
            boxes.push_back(box);
        }
        EXPECT_LE(reserves, 1);
        CParamBridge* bridge = k->uiParam->getBridge();
        ASSERT_NE(bridge, nullptr);
        if (knob == "knob-bypass") {
            EXPECT_EQ(shownTexts, (std::vector<std::string>{"Off", "On"}));
        } else if (knob == "knob-oversampling") {
            EXPECT_EQ(shownTexts, (std::vector<std::string>{"Auto", "1x", "2x", "4x", "8x"}));
            // Each at its value's place on the knob's travel.
            ASSERT_EQ(l->labelPlaces.count(), 5);
            for (int32_t i = 0; i < 5; i++)
                EXPECT_NEAR(l->labelPlaces[i], bridge->valueToNormalized(i, 0), 1e-6);
        } else if (knob == "knob-mode") {
            // Thirteen modes and "Reserve" over twenty positions: of the names that may stand
            // around the knob, the first mode and where the modes end stand there at every scale.
            EXPECT_EQ(texts(l),
                      (std::vector<std::string>{"Default", "Clean", "HotTube", "InvFast", "Reserve"}));
            ASSERT_GE(shownTexts.size(), 2u);
            EXPECT_EQ(shownTexts.front(), "Default");
            EXPECT_EQ(shownTexts.back(), "Reserve");
        } else if (!bridge->isDiscrete(0)) {
            // A knob of numbers: seven labels, each the whole text of its step.
            std::vector<std::string> expected;
            for (int m = 0; m < 7; m++) {
                CString text;
                bridge->formatNormalized(text, m / 6.0, 0, 1);
                expected.push_back(apptest::utf8(text));
            }
            EXPECT_EQ(shownTexts, expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, KnobLabelsAtScale, ::testing::Values(0.8, 1.0, 1.25),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return std::string("Scale") + std::to_string(int(std::lround(info.param * 100)));
                         });

class KnobLabelsHovered : public KnobLabelsAtScale {
protected:
    double scale() const override { return 1.0; }
};

// The window's part around a knob with the pointer over it: its title above, its read-out below
// and the edges of the knobs beside it.
TEST_F(KnobLabelsHovered, ModeAttackAndOversamplingEqualTheirGoldenPictures) {
    idle(6);
    auto* renderer = dynamic_cast<CWindowRenderer*>(mainWindow()->findObject(CString(".window-renderer")));
    ASSERT_NE(renderer, nullptr);
    for (const char* name : {"mode", "attack", "oversampling"}) {
        SCOPED_TRACE(name);
        CKnob* k = nullptr;
        for (CKnob* c : knobs())
            if (leafOf(c) == std::string("knob-") + name) k = c;
        ASSERT_NE(k, nullptr);
        const int32_t cx = int32_t(k->area->totalRect.x + k->centerPx[0]);
        const int32_t cy = int32_t(k->area->totalRect.y + k->centerPx[1]);
        platform::headless::injectMove(100 + cx, 100 + cy);
        idle(20);
        ASSERT_TRUE(k->knobLabels.resolve()->isStateActive(CString("show")));
        std::vector<std::uint32_t> pixels;
        int32_t w = 0, h = 0;
        ASSERT_EQ(platform::headless::framebuffer(renderer->windowHandle, pixels, w, h), 0);
        const std::string file = std::string("knob-labels-") + name + ".png";
        EXPECT_EQ(goldentest::compare(goldentest::regionRgb(pixels, w, cx - 60, cy - 56, 120, 112), 120, 112,
                                      MQD_UI_GOLDEN "/" + file, "ui-golden/" + file),
                  "");
        platform::headless::injectMove(2, 2);
        idle(20);
    }
}

} // namespace

} // namespace test_knob_labels
