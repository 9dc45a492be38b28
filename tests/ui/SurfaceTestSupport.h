// The control surface's tests: the surface classes registered beside the editor harness's, an
// in-memory bridge that keeps the runs it is given ("test:surface-bridge", a FakeBridge whose
// setNormalizedValues stores and echoes every element), and a headless editor with the
// "surface_window" fixture (tests/ui/fixtures/surface_window.xml) loaded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CResourceTable.h"
#include "EditorTestSupport.h"
#include "ParamTestSupport.h"
#include "Platform/HeadlessScreen.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/ParamLayer.h"
#include "UI/Surface/CControlSurface.h"
#include "UI/Surface/CControlSurfaceLayer.h"
#include "UI/Surface/SurfaceLayer.h"
#include "UI/Text/TextLayer.h"

namespace surfacetest {

using namespace editortest;
using paramtest::FakeBridge;

// Runs written with setNormalizedValues are kept (a replacing run also ends the list there) and
// echoed once for the whole run; each run is logged as "<name> run <first> <count>".
class SurfaceBridge : public FakeBridge {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new SurfaceBridge();
        o->setClassRecord(record);
        return o;
    }
    CError* init() override {
        if (CError* e = FakeBridge::init()) return e;
        info.m_visualName = getAttributeString(CString("visual-name"));
        return nullptr;
    }
    // Normalised values written outside 0..1 (component 0 and, for two components, 1), and all
    // values written.
    static inline int outOfRange = 0;
    static inline int written = 0;
    void check(const CUIParamValue& v) {
        written++;
        for (int32_t c = 0; c < std::min(2, info.m_format.elementSize); c++)
            if (!(v[c] >= 0.0 && v[c] <= 1.0)) outOfRange++;
    }
    void setNormalizedValue(int32_t g, int32_t e, const CUIParamValue& v) override {
        check(v);
        FakeBridge::setNormalizedValue(g, e, v);
    }
    void setNormalizedValues(int32_t g, int32_t first, int32_t count, const CUIParamValue* v,
                             bool replace) override {
        for (int32_t i = 0; i < count; i++)
            check(v[i]);
        note("run " + std::to_string(first) + " " + std::to_string(count) + (replace ? " replace" : ""));
        changed = true;
        if (info.m_format.singleGroup) g = 0;
        for (int32_t i = 0; i < count; i++) {
            CUIParamValue units = v[i];
            for (double& x : units.v)
                x *= scale;
            store(g, first + i, units);
        }
        if (replace) values[g].resize(size_t(first + count));
        if (echo) announce(g, first, count, replace);
    }
    // Sets the values of group 0 (component 0, or the given components) and announces them whole.
    void set(const std::vector<std::vector<double>>& rows) {
        values[0].clear();
        for (size_t e = 0; e < rows.size(); e++) {
            CUIParamValue v;
            for (size_t c = 0; c < rows[e].size() && c < 4; c++)
                v[int32_t(c)] = rows[e][c];
            store(0, int32_t(e), v);
        }
        announce(0, 0, 0, true);
    }
    double at(int32_t element, int32_t component = 0) {
        auto& row = values[0];
        return element < int32_t(row.size()) ? row[size_t(element)][component] : -1.0;
    }
};

inline void registerSurfaceClasses() {
    static bool palette = false;
    if (!palette) {
        palette = true;
        viewbase::registerResource("surface-test/Surface.pal",
                                   viewbase::paletteBytes({{"Default", 128, 128, 128},
                                                           {"Back", 16, 18, 24},
                                                           {"Band", 240, 180, 60},
                                                           {"Band_Hover", 255, 230, 150},
                                                           {"BandOff", 120, 120, 120},
                                                           {"BandOff_Hover", 170, 170, 170},
                                                           {"Shelf", 90, 200, 255},
                                                           {"Shelf_Hover", 170, 230, 255},
                                                           {"CSSelectBG", 40, 60, 90},
                                                           {"CSSelectLine", 230, 240, 255},
                                                           {"CSSegment", 120, 200, 120},
                                                           {"CrosshairLine", 200, 80, 80},
                                                           {"GraphCurrentLines", 220, 220, 60},
                                                           {"CSSliderBarPit", 70, 80, 100},
                                                           {"Tick", 120, 200, 255},
                                                           {"Disabled", 100, 100, 100},
                                                           {"DisabledText", 160, 160, 160}}));
    }
    static const CCreatorRow rows[] = {{"test:surface-bridge", &SurfaceBridge::create, nullptr},
                                       {nullptr, nullptr, nullptr}};
    paramtest::registerParamClasses();
    for (const CCreatorRow* table :
         {static_cast<const CCreatorRow*>(rows), static_cast<const CCreatorRow*>(kSurfaceCreators),
          static_cast<const CCreatorRow*>(kParamCreators), static_cast<const CCreatorRow*>(kControlCreators),
          static_cast<const CCreatorRow*>(kTextCreators), CApplication::coreCreators()})
        if (CError* e = CObject::registerMissingCreators(table)) ADD_FAILURE() << errorText(e);
}

// The lines of the bridges' log that name runs, resets and single writes.
inline std::vector<std::string> bridgeLog(const char* prefix = "") {
    std::vector<std::string> out;
    for (const std::string& line : paramtest::log())
        if (line.rfind(prefix, 0) == 0 && line.find("setUndoId") == std::string::npos &&
            line.find("beginEdit") == std::string::npos && line.find("endEdit") == std::string::npos)
            out.push_back(line);
    return out;
}

class SurfaceTest : public HeadlessEditorTest {
protected:
    // The editor's tree with the palette "Surface" and the sprites of surface_shared.xml in the
    // shared tree, then the fixture window (the steps of HeadlessEditorTest::start with the
    // resources in between).
    void startWithResources(const char* fixture) {
        ASSERT_EQ(platform::openDisplay(platform::DisplayKind::Headless), 0);
        parent = platform::headless::createForeignWindow({100, 100, 400, 300});
        editor = std::make_unique<EditorTree>();
        if (CError* e = CResourceTable::registerTable(embeddedResources)) delete e;
        CObject* pal =
            viewbase::ViewTree::add(editor->tree.root->findChild(CString("pal")), "palette", "Surface");
        ASSERT_EQ(errorText(pal->setAttribute(CString("file"), CString("surface-test/Surface.pal"), true)),
                  "");
        ASSERT_EQ(errorText(CObject::loadTree(editor->tree.root,
                                              CString(MQD_UI_FIXTURES "/surface_shared.tree"), true)),
                  "");
        ASSERT_EQ(editor->load(reinterpret_cast<void*>(std::uintptr_t(parent)), fixture), "");
        ASSERT_NE(editor->renderer, nullptr);
        renderertest::pumpAll();
        renderertest::events().clear();
    }
    void SetUp() override {
        registerSurfaceClasses();
        startWithResources("surface_window");
        if (HasFatalFailure()) return;
        surface = dynamic_cast<CControlSurface*>(editor->main->findObject(CString(".surface")));
        curve = dynamic_cast<CControlSurface*>(editor->main->findObject(CString(".curve")));
        ASSERT_NE(surface, nullptr);
        ASSERT_NE(curve, nullptr);
        paramtest::log().clear();
    }
    SurfaceBridge* bridge(const char* name) {
        return dynamic_cast<SurfaceBridge*>(
            editor->tree.ui->findObject(CString((std::string("ui.") + name).c_str())));
    }
    // Bands at (x, y) with band width 0.5: sets x, y and bw, then the count.
    void bands(const std::vector<std::pair<double, double>>& xy) {
        std::vector<std::vector<double>> xs, ys, bws;
        for (const auto& [x, y] : xy) {
            xs.push_back({x});
            ys.push_back({y});
            bws.push_back({0.5});
        }
        bridge("x")->set(xs);
        bridge("y")->set(ys);
        bridge("bw")->set(bws);
        bridge("fm")->set(std::vector<std::vector<double>>(xy.size(), {1.0}));
        bridge("pfm")->set(std::vector<std::vector<double>>(xy.size(), {0.0}));
        bridge("count")->set({{double(xy.size())}});
        paramtest::log().clear();
    }
    // A drawn point of layer 0 centred at (x, y) with a square hit rectangle of side 2r.
    static void addDrawn(CControlSurfaceBase* s, int32_t layer, int32_t point, double x, double y,
                         double r = 5.0) {
        CDrawnPoint* d = s->drawnPoints.appendNew();
        d->layer = layer;
        d->point = point;
        d->centerX = x;
        d->centerY = y;
        d->pixelX = int32_t(x);
        d->pixelY = int32_t(y);
        d->hitX = x - r;
        d->hitY = y - r;
        d->hitWidth = 2 * r;
        d->hitHeight = 2 * r;
    }
    // A segment between two points given in view pixels (stored in window coordinates).
    static void addSegment(CControlSurfaceBase* s, CSurfacePair a, CSurfacePair b, double x1, double y1,
                           double x2, double y2) {
        CControlSurfaceSegment* seg = s->segments.appendNew();
        seg->first = a;
        seg->second = b;
        const double ox = s->area->totalRect.x, oy = s->area->totalRect.y;
        seg->x1 = x1 + ox;
        seg->y1 = y1 + oy;
        seg->x2 = x2 + ox;
        seg->y2 = y2 + oy;
    }

    // Frames of the window: the surface lays its points out and paints them.
    void frame() {
        for (int i = 0; i < 2; i++) {
            platform::headless::advanceClock(20);
            ASSERT_EQ(errorText(editor->renderer->frameUpdate()), "");
            renderertest::pumpAll();
        }
    }
    // --- The pointer on the headless screen ----------------------------------------------------------
    // Screen position of a surface pixel (view coordinates); the host window is at (100, 100).
    static int32_t screenX(CView* v, double x) {
        return int32_t(std::lround(100 + v->area->totalRect.x + x));
    }
    static int32_t screenY(CView* v, double y) {
        return int32_t(std::lround(100 + v->area->totalRect.y + y));
    }
    // View position at which a normalised point of the surface is drawn.
    static double pointX(CControlSurface* s, double x) { return s->displayX(x); }
    static double pointY(CControlSurface* s, double y) { return s->displayY(y); }
    void moveTo(CView* v, double x, double y) {
        platform::headless::injectMove(screenX(v, x), screenY(v, y));
        renderertest::pumpAll();
        frame();
    }
    // A press comes a second after the previous one, so it is never the second half of a double
    // click, unless `soon`. Button 1 is the left one, 3 the right one.
    void button(int number, bool down, bool soon = false) {
        if (down && !soon) platform::headless::advanceClock(1000);
        platform::headless::injectButton(number, down);
        renderertest::pumpAll();
        frame();
    }
    // A drag with the left button from one view position to another in `steps` moves.
    void drag(CView* v, double x0, double y0, double x1, double y1, int steps = 8) {
        moveTo(v, x0, y0);
        button(1, true);
        for (int i = 1; i <= steps; i++)
            moveTo(v, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        button(1, false);
    }
    // The labels of the undo steps the editor submitted, in order.
    std::vector<std::string> undoLabels() {
        std::vector<std::string> out;
        for (const SentMessage& m : interface().sent())
            if (m.name == "submit-undo-data") {
                PayloadReader r(m);
                r.u32();
                out.push_back(r.text());
            }
        return out;
    }

    CControlSurface* surface = nullptr;
    CControlSurface* curve = nullptr;
};

} // namespace surfacetest
