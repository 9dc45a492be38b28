// Helpers of the view-base tests: the classes a view tree needs (views, their child objects,
// drawing resources, the window layer's objects and a test window), a test palette of flat
// colours, a tree with the editor's fixed objects ("pal.Test", "ui.window-shared-data", the window
// "win"), and a small renderer that paints the dirty sectors of a window the way the window's
// frame update does, so that trees can be painted on the headless side and compared as pictures.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectClassRecord.h"
#include "UI/Views/CSectorMap.h"
#include "UI/Windows/CUIWindowBase.h"
#include "UI/Views/CView.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Views/CViewColors.h"
#include "UI/Windows/CWindowSharedData.h"
#include "Gfx/GfxLayer.h"
#include "UI/Views/UIClock.h"
#include "UI/Views/ViewLayer.h"
#include "UI/Windows/WindowLayer.h"
#include "core/ObjectTestSupport.h"
#include "gfx/GfxTestSupport.h"
#include "tools/common/PngFile.h"

namespace viewbase {

using namespace mqd;
using gfxtest::Bytes;
using gfxtest::ByteVector;
using gfxtest::registerResource;
using objtest::errorText;
using objtest::u8;

using Attrs = std::initializer_list<std::pair<const char*, const char*>>;

// A window object as the renderer would be: records the events views run on it.
class ViewBaseWindow : public CUIWindowBase {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* w = new ViewBaseWindow();
        w->setClassRecord(record);
        return w;
    }
    ~ViewBaseWindow() override { windowHandle = 0; }
    CObject* rootViewObject() override { return findObject(CString("ui.main")); }
    void getWindowSize(double& w, double& h) override {
        auto* v = dynamic_cast<CView*>(rootViewObject());
        w = v && v->area ? v->area->totalRect.width : 0;
        h = v && v->area ? v->area->totalRect.height : 0;
    }
    CObject* viewAt(double x, double y, bool hintMode) override {
        auto* v = dynamic_cast<CView*>(rootViewObject());
        CSectorMap* map = v ? v->windowSectorMap() : nullptr;
        return map ? dynamic_cast<CView*>(map->getViewAt(x, y, hintMode)) : nullptr;
    }
    CError* updateActualPosition() override {
        actualX = screenX;
        actualY = screenY;
        setAttributeDouble(CString("actual-x"), screenX, false);
        setAttributeDouble(CString("actual-y"), screenY, false);
        return nullptr;
    }
    double screenX = 0.0;
    double screenY = 0.0;
};

// Events a window received, by name, counted through per-event handlers.
inline std::map<std::string, int>& windowEvents() {
    static std::map<std::string, int> counts;
    return counts;
}

template <const char* Name> CError* countEvent(CObject* o) {
    windowEvents()[Name]++;
    if (std::string(Name) == "update-window-origin") static_cast<ViewBaseWindow*>(o)->updateActualPosition();
    return nullptr;
}

inline const char kRender[] = "render";
inline const char kContentReady[] = "content-ready";
inline const char kBounds[] = "update-window-bounds";
inline const char kClose[] = "close-window";
inline const char kPopupClose[] = "popup-close";
inline const char kOrigin[] = "update-window-origin";
inline const char kFocusLost[] = "focus-lost";

inline void setupTestWindow(CObjectClassRecord* r) {
    r->addBaseHandler();
    r->addEventHandler(CString(kRender), &countEvent<kRender>);
    r->addEventHandler(CString(kContentReady), &countEvent<kContentReady>);
    r->addEventHandler(CString(kBounds), &countEvent<kBounds>);
    r->addEventHandler(CString(kClose), &countEvent<kClose>);
    r->addEventHandler(CString(kPopupClose), &countEvent<kPopupClose>);
    r->addEventHandler(CString(kOrigin), &countEvent<kOrigin>);
    r->addEventHandler(CString(kFocusLost), &countEvent<kFocusLost>);
}

// A window opener that records the requests it gets.
class TestOpener : public CObject, public CPopupOpener {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new TestOpener();
        o->setClassRecord(record);
        return o;
    }
    struct Request {
        std::string owner, tag, name, waitPath;
        CAttrMap attributes;
        bool showError = false;
    };
    CError* requestOpen(const CString& owner, const CString& tag, const CString& name,
                        const CAttrMap& attributes, const CString& waitPath, bool showError) override {
        requests.push_back(Request{u8(owner), u8(tag), u8(name), u8(waitPath), attributes, showError});
        return nullptr;
    }
    std::vector<Request> requests;
};

// Listens with its handler "note" and keeps "event-name sender" of every event it gets.
class Recorder : public CObject {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new Recorder();
        o->setClassRecord(record);
        return o;
    }
    static void setup(CObjectClassRecord* r) {
        r->addBaseHandler();
        r->addEventHandler(CString("note"), &Recorder::onNote);
    }
    static CError* onNote(CObject* o, CAttrMap& a) {
        static_cast<Recorder*>(o)->notes.push_back(u8(a.getString("event-name")) + " " +
                                                   u8(a.getString("sender")));
        return nullptr;
    }
    void listen(const char* sender, const char* event) {
        listenObject(CString(sender), CString(event), CString("note"));
    }
    std::vector<std::string> notes;
};

inline void registerViewBaseClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    objtest::registerTestClasses();
    static const CCreatorRow rows[] = {
        {"test:window", &ViewBaseWindow::create, &setupTestWindow},
        {"test:opener", &TestOpener::create, nullptr},
        {"test:recorder", &Recorder::create, &Recorder::setup},
        {nullptr, nullptr, nullptr},
    };
    for (const CCreatorRow* table :
         {static_cast<const CCreatorRow*>(kGfxCreators), windowLayerCreators(),
          static_cast<const CCreatorRow*>(kViewCreators), static_cast<const CCreatorRow*>(rows)})
        if (CError* e = CObject::registerMissingCreators(table)) ADD_FAILURE() << errorText(e);
}

// A view that fills its area in colour 0 and a bar (its own slot 2, 6 pixels high, inset by 6)
// in colour 1, "Text"; with "is-bar-hidden" only the fill.
class PanelView : public CView {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* v = new PanelView();
        v->setClassRecord(record);
        return v;
    }
    CError* init() override {
        if (CError* e = CView::init()) return e;
        bar = addDrawSlot();
        setColorName(1, CString("Text"));
        // Windows whose pictures show controls leave the bar out ("is-bar-hidden").
        barHidden = getAttributeBool(CString("is-bar-hidden"));
        return nullptr;
    }
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override {
        if (CError* e = CView::handleViewAreaUpdate(total, clip)) return e;
        setDrawSlotRect(bar, 6, 6, total.width - 12, 6);
        return nullptr;
    }
    void paint() override {
        paints++;
        fillDrawSlot(contentSlot, *getColor(0), 255);
        if (!barHidden) fillDrawSlot(bar, *getColor(1), 255);
    }
    bool prepareContent(int32_t frame) override {
        prepares++;
        return CView::prepareContent(frame);
    }
    int32_t bar = 0;
    bool barHidden = false;
    int paints = 0;
    int prepares = 0;
};

inline void registerPanel() {
    static const CCreatorRow rows[] = {{"test:panel", &PanelView::create, &CView::initClass},
                                       {nullptr, nullptr, nullptr}};
    if (CError* e = CObject::registerMissingCreators(rows)) ADD_FAILURE() << errorText(e);
}

struct FlatColor {
    const char* name;
    uint8_t red, green, blue;
};

// Palette bytes: flat colours (every shade the same), no gradients.
inline ByteVector paletteBytes(std::initializer_list<FlatColor> colors) {
    Bytes b;
    b.i32(1).i32(int32_t(colors.size()));
    for (const FlatColor& c : colors) {
        ByteVector ramps(768);
        std::fill(ramps.begin(), ramps.begin() + 256, c.red);
        std::fill(ramps.begin() + 256, ramps.begin() + 512, c.green);
        std::fill(ramps.begin() + 512, ramps.end(), c.blue);
        b.str(c.name).f64(1.0).raw(ramps);
    }
    b.i32(0);
    return b.v;
}

// The test palettes "view-test/Test.pal" and "view-test/Other.pal", registered once.
inline void registerTestPalettes() {
    static bool done = false;
    if (done) return;
    done = true;
    registerResource("view-test/Test.pal", paletteBytes({{"Default", 128, 128, 128},
                                                         {"Panel", 40, 44, 52},
                                                         {"Panel_Hover", 70, 90, 130},
                                                         {"PanelText", 230, 230, 230},
                                                         {"PanelText_Hover", 255, 220, 120},
                                                         {"PanelOuter", 90, 30, 30},
                                                         {"PanelInner", 30, 90, 30},
                                                         {"Accent", 200, 120, 20},
                                                         {"Accent_Hover", 250, 170, 60},
                                                         {"Alarm", 220, 30, 30},
                                                         {"Disabled", 100, 100, 100},
                                                         {"DisabledText", 160, 160, 160}}));
    registerResource("view-test/Other.pal", paletteBytes({{"Default", 10, 10, 10}, {"Panel", 200, 0, 200}}));
}

// A tree with the editor's fixed objects: palettes "pal.Test" and "pal.Other" (in the shared tree,
// which this root is while it lives), the event bridge "ui" with "ui.window-shared-data" (and its
// test opener) and the window "ui.win"; root views are made as "ui.main".
class ViewTree {
public:
    explicit ViewTree(bool withSharedData = true) {
        registerViewBaseClasses();
        registerTestPalettes();
        windowEvents().clear();
        setUIClock(0.0);
        root = new CObject();
        root->makeRoot();
        root->setNotifyServer(new CNotifyServer());
        CObject::setSharedRoot(root);
        CObject* pal = add(root, "core:object", "pal");
        for (const char* name : {"Test", "Other"}) {
            CObject* p = add(pal, "palette", name);
            std::string file = std::string("view-test/") + name + ".pal";
            EXPECT_EQ(errorText(p->setAttribute(CString("file"), CString(file.c_str()), true)), "");
        }
        // The editor's objects live below its event bridge, which owns the thread events run on.
        ui = add(root, "ui:ui-event-bridge", "ui");
        if (withSharedData) {
            shared = dynamic_cast<CWindowSharedData*>(add(ui, CWindowSharedData::kTag, "window-shared-data"));
            opener = dynamic_cast<TestOpener*>(add(shared, "test:opener", "window-opener"));
        }
        window = dynamic_cast<ViewBaseWindow*>(add(ui, "test:window", "win"));
        window->windowHandle = 1;
    }
    ~ViewTree() {
        CObject::destroyTree(root);
        CObject::setSharedRoot(nullptr);
        setLayoutUIScale(0);
    }
    ViewTree(const ViewTree&) = delete;
    ViewTree& operator=(const ViewTree&) = delete;

    static CObject* add(CObject* parent, const char* tag, const char* name) {
        CObject* child = nullptr;
        CError* e = parent->addChild(child, CString(tag), CString(name), false);
        if (e) ADD_FAILURE() << errorText(e);
        if (child) {
            if (CError* e2 = child->init()) ADD_FAILURE() << errorText(e2);
            if (CError* e3 = child->runPendingAttributes()) ADD_FAILURE() << errorText(e3);
            if (CError* e4 = child->initChilds()) ADD_FAILURE() << errorText(e4);
        }
        return child;
    }

    // A complete object under the parent, its attributes queued as the tree reader does.
    template <class T = CView>
    T* make(CObject* parent, const char* tag, const char* name, Attrs attrs = {},
            std::string* error = nullptr) {
        CAttrMap map;
        for (auto& a : attrs)
            map.setText(a.first, CString(a.second));
        T* v = nullptr;
        CError* e = parent->createChild(v, CString(tag), CString(name), false, nullptr, &map);
        if (error != nullptr)
            *error = errorText(e);
        else
            EXPECT_EQ(errorText(e), "") << name;
        return v;
    }
    CView* view(CObject* parent, const char* name, Attrs attrs = {}, std::string* error = nullptr) {
        return make<CView>(parent, "ui:view", name, attrs, error);
    }
    // The window's root view "main", 400 x 300 unless the attributes say otherwise.
    CView* rootView(Attrs attrs = {}, std::string* error = nullptr) {
        std::vector<std::pair<const char*, const char*>> all{{"is-root-view", "true"},
                                                             {"palette", "Test"},
                                                             {"window", "ui.win"},
                                                             {"width", "400"},
                                                             {"height", "300"}};
        for (auto& a : attrs)
            all.push_back(a);
        CAttrMap map;
        for (auto& a : all)
            map.setText(a.first, CString(a.second));
        CView* v = nullptr;
        CError* e = ui->createChild(v, CString("ui:view"), CString("main"), false, nullptr, &map);
        if (error != nullptr)
            *error = errorText(e);
        else
            EXPECT_EQ(errorText(e), "");
        return v;
    }

    CObject* root = nullptr;
    CObject* ui = nullptr;
    CWindowSharedData* shared = nullptr;
    TestOpener* opener = nullptr;
    ViewBaseWindow* window = nullptr;
};

// Paints a window the way the renderer's frame does: "render" to the listeners, the layout pass,
// the redraw list into the sector map, then every dirty sector: cleared to black and painted by its
// views from the lowest z-index up. Keeps the window's picture (BGRX, window size).
class MiniRenderer {
public:
    explicit MiniRenderer(CView* rootView) : m_root(rootView) {}

    // One frame; returns the sector indices painted.
    std::vector<int32_t> frame() {
        m_frame++;
        CObject* window = m_root->findWindow();
        if (window != nullptr) {
            CAttrMap list;
            EXPECT_EQ(errorText(window->fireEvent(CString("render"), list, false)), "");
        }
        EXPECT_EQ(errorText(m_root->area->layout()), "");
        CSectorMap* map = m_root->windowSectorMap();
        const double w = m_root->area->totalRect.width, h = m_root->area->totalRect.height;
        EXPECT_EQ(errorText(map->resize(m_root, w, h)), "");
        CView::invalidateRedrawList(m_root->area, map);
        std::vector<int32_t> painted;
        const int32_t W = int32_t(w), H = int32_t(h);
        if (int32_t(m_pixels.size()) != W * H * 4) m_pixels.assign(size_t(W) * H * 4, 0);
        for (int32_t index : map->dirtyList()) {
            CSector* s = map->sector(index);
            painted.push_back(index);
            CColor black;
            gfxtest::setFlatRamps(black, 0, 0, 0);
            s->tile.fillRect(CPixelRect{0, 0, 128, 128}, black, 255, 1.0);
            const CPixelRect clip{0, 0, 128, 128};
            for (auto layer = s->layers.first(); layer; ++layer)
                for (CSectorView* sv : layer.value()) {
                    auto* v = static_cast<CView*>(sv);
                    if (!v->sectorAreaVisible()) continue;
                    drawCalls[u8(v->fullName())]++;
                    if (v->prepareContentOnce(m_frame)) v->drawToSector(s->tile, index, clip);
                }
            s->dirty = CAreaRect();
            const int32_t cx = (index % map->columns()) * 128, cy = (index / map->columns()) * 128;
            for (int32_t y = 0; y < 128 && cy + y < H; y++)
                for (int32_t x = 0; x < 128 && cx + x < W; x++)
                    for (int k = 0; k < 4; k++)
                        m_pixels[(size_t(cy + y) * W + cx + x) * 4 + k] = s->tile.row(y)[x * 4 + k];
        }
        map->dirtyList().clear();
        return painted;
    }

    // The window's picture as RGB.
    std::vector<uint8_t> rgb() const {
        const int32_t W = int32_t(m_root->area->totalRect.width), H = int32_t(m_root->area->totalRect.height);
        return mqdpng::rgbOf(m_pixels.data(), W, H, W * 4);
    }
    // The pixel (B, G, R) at a window point.
    std::vector<int> pixel(int x, int y) const {
        const int32_t W = int32_t(m_root->area->totalRect.width);
        const uint8_t* p = &m_pixels[(size_t(y) * W + x) * 4];
        return {p[2], p[1], p[0]};
    }

    std::map<std::string, int> drawCalls;

private:
    CView* m_root;
    int32_t m_frame = 0;
    std::vector<uint8_t> m_pixels;
};

// Compares a painted window with its golden picture tests/ui/golden/<name>.png (MQD_UI_GOLDEN).
// Every run writes the picture to ui-golden/ in the working folder; MQD_UPDATE_GOLDEN=1 writes it
// over the golden one instead of comparing.
inline void checkGolden(const MiniRenderer& r, int width, int height, const std::string& name) {
    const std::vector<uint8_t> rgb = r.rgb();
    ::mkdir("ui-golden", 0755);
    ASSERT_TRUE(mqdpng::writePng("ui-golden/" + name + ".png", rgb, width, height));
    const std::string golden = std::string(MQD_UI_GOLDEN) + "/" + name + ".png";
    const char* update = std::getenv("MQD_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        ASSERT_TRUE(mqdpng::writePng(golden, rgb, width, height));
        return;
    }
    std::vector<uint8_t> expected;
    int w = 0, h = 0;
    ASSERT_TRUE(mqdpng::readPng(golden, expected, w, h)) << golden;
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    EXPECT_EQ(mqdpng::hashOf(rgb), mqdpng::hashOf(expected))
        << name << " differs; see ui-golden/" << name << ".png";
}

} // namespace viewbase
