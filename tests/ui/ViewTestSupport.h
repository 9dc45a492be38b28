// A small stand-in for the view class over the placement part, for the placement tests and the
// layout benchmark: it registers the placement handlers and "mouse-exit", runs the layout pass
// when its visibility changes and keeps a list of the rectangles its sector map was told about.
#pragma once

#include <vector>

#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "UI/CViewBasePlacement.h"

namespace viewtest {

using namespace mqd;

class FakeSectorMap : public CPlacementSectorMap {
public:
    void invalidateRect(const CAreaRect& rect) override { rects.push_back(rect); }
    std::vector<CAreaRect> rects;
};

class FakeView : public CViewBasePlacement {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* v = new FakeView();
        v->setClassRecord(record);
        return v;
    }
    static void setup(CObjectClassRecord* record) {
        CViewBasePlacement::initClass(record);
        record->addEventHandler(CString("mouse-exit"), &FakeView::onMouseExit);
    }
    static CError* onMouseExit(CObject* o) {
        static_cast<FakeView*>(o)->mouseExits++;
        return nullptr;
    }
    CError* updateVisibility() override {
        layoutRuns++;
        if (area == nullptr) return nullptr;
        if (CError* e = area->layout()) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    CPlacementSectorMap* createSectorMap() override { return new FakeSectorMap(); }
    FakeSectorMap* fakeMap() const { return static_cast<FakeSectorMap*>(sectorMap); }

    int mouseExits = 0;
    int layoutRuns = 0;
};

// Registers "test:view" (and "core:object") once per process.
inline void registerViewClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    static const CCreatorRow rows[] = {
        {"core:object", &CObject::create, nullptr},
        {"test:view", &FakeView::create, &FakeView::setup},
        {nullptr, nullptr, nullptr},
    };
    if (CError* e = CObject::registerMissingCreators(rows)) delete e;
}

// A tree root (a plain object with a notification server) that goes with the scope.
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
