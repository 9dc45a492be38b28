// The view class of the placement tests and the layout benchmark: the real CView under the tag
// "test:view", counting its visibility updates and "mouse-exit" events, with a sector map that
// keeps a list of the rectangles it was told to redraw. Root views name the test palette (a grey
// one registered as an embedded resource) unless they name another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CResourceTable.h"
#include "UI/Views/CSectorMap.h"
#include "UI/Views/CView.h"
#include "Gfx/GfxLayer.h"
#include "UI/Views/ViewLayer.h"

namespace viewtest {

using namespace mqd;

class FakeSectorMap : public CSectorMap {
public:
    void invalidateRect(const CAreaRect& rect) override {
        rects.push_back(rect);
        CSectorMap::invalidateRect(rect);
    }
    std::vector<CAreaRect> rects;
};

class FakeView : public CView {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* v = new FakeView();
        v->setClassRecord(record);
        return v;
    }
    CError* init() override {
        // The attributes given at creation (a popup's request) arrive in CObject::init; they are
        // looked at here already.
        const CAttrMap* initial = initAttributes();
        auto given = [&](const char* name) {
            if (CAttrValue* v = findAttribute(CString(name))) return CAttrValue(*v);
            auto* node = initial != nullptr ? initial->find(CString(name)) : nullptr;
            return node != nullptr ? CAttrValue(node->value) : CAttrValue();
        };
        if (given("is-root-view").asBool() && given("palette").asString().isEmpty())
            setAttribute(CString("palette"), CString("LayoutTest"), false);
        return CView::init();
    }
    CError* onMouseExit() override {
        mouseExits++;
        return CView::onMouseExit();
    }
    CError* updateVisibility() override {
        layoutRuns++;
        return CView::updateVisibility();
    }
    CPlacementSectorMap* createSectorMap() override { return new FakeSectorMap(); }
    FakeSectorMap* fakeMap() const { return static_cast<FakeSectorMap*>(sectorMap); }

    int mouseExits = 0;
    int layoutRuns = 0;
};

// An embedded-resource block (u32 size, then the data) of a palette with one grey "Default".
inline const std::vector<uint8_t>& testPaletteResource() {
    static const std::vector<uint8_t> block = [] {
        std::vector<uint8_t> data;
        auto i32 = [&data](int32_t x) {
            for (int k = 0; k < 4; k++)
                data.push_back(uint8_t(uint32_t(x) >> (8 * k)));
        };
        i32(1); // version
        i32(1); // one colour
        const std::string name("Default");
        i32(int32_t(name.size()));
        data.insert(data.end(), name.begin(), name.end());
        const double factor = 1.0;
        const auto* f = reinterpret_cast<const uint8_t*>(&factor);
        data.insert(data.end(), f, f + 8);
        data.insert(data.end(), 768, 128); // the three ramps
        i32(0);                            // no gradients
        std::vector<uint8_t> out;
        const uint32_t n = uint32_t(data.size());
        for (int k = 0; k < 4; k++)
            out.push_back(uint8_t(n >> (8 * k)));
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }();
    return block;
}

// Registers "test:view", the view classes, the drawing-resource classes, "core:object" and the
// test palette once per process.
inline void registerViewClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    static const CCreatorRow rows[] = {
        {"core:object", &CObject::create, nullptr},
        {"test:view", &FakeView::create, &CView::initClass},
        {nullptr, nullptr, nullptr},
    };
    for (const CCreatorRow* table :
         {static_cast<const CCreatorRow*>(rows), static_cast<const CCreatorRow*>(kViewCreators),
          static_cast<const CCreatorRow*>(kGfxCreators)})
        if (CError* e = CObject::registerMissingCreators(table)) delete e;
    const std::vector<uint8_t>& block = testPaletteResource();
    SResourceRow resources[2] = {{block.data(), "layout-test/LayoutTest.pal", uint32_t(block.size())},
                                 {nullptr, nullptr, 0}};
    if (CError* e = CResourceTable::registerTable(resources)) delete e;
}

// A tree root (a plain object with a notification server) that goes with the scope. While no
// shared tree exists it is the shared tree and holds the test palette "pal.LayoutTest".
class TreeRoot {
public:
    TreeRoot() {
        registerViewClasses();
        m_root = new CObject();
        m_root->makeRoot();
        m_root->setNotifyServer(new CNotifyServer());
        // Objects are writable after their set-up only while a shared tree exists.
        if (CObject::sharedRoot() == nullptr) {
            CObject::setSharedRoot(m_root);
            m_isShared = true;
        }
        CObject* pal = nullptr;
        CObject* palette = nullptr;
        if (CError* e = m_root->addChild(pal, CString("core:object"), CString("pal"), false)) delete e;
        if (pal != nullptr)
            if (CError* e = pal->addChild(palette, CString("palette"), CString("LayoutTest"), false))
                delete e;
        if (palette != nullptr)
            if (CError* e =
                    palette->setAttribute(CString("file"), CString("layout-test/LayoutTest.pal"), true))
                delete e;
    }
    ~TreeRoot() {
        if (m_isShared) CObject::setSharedRoot(nullptr);
        CObject::destroyTree(m_root);
    }
    TreeRoot(const TreeRoot&) = delete;
    TreeRoot& operator=(const TreeRoot&) = delete;
    CObject* get() const { return m_root; }

private:
    CObject* m_root;
    bool m_isShared = false;
};

} // namespace viewtest
