// Helpers of the layout tests: expression building, a debug-log hook that counts lines, and trees
// of areas with probes that stand in for views (error text and the log hook come from the object
// tests' helpers).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CString.h"
#include "UI/Layout/CExprSlots.h"
#include "core/ObjectTestSupport.h"

namespace layouttest {

using namespace mqd;

using objtest::errorText;
using objtest::u8;

inline CExprWords words(std::initializer_list<uint16_t> list) {
    CExprWords w;
    for (uint16_t x : list)
        w.push(x);
    return w;
}

// Keeps every debug-log line while alive and counts the lines that contain a text.
class LogCapture : public objtest::LogCapture {
public:
    int count(const std::string& part) const {
        int n = 0;
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) n++;
        return n;
    }
};

} // namespace layouttest

#include <functional>
#include <memory>

#include "UI/Layout/CViewArea.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"

namespace layouttest {

// Stands in for a view: records the rectangles it is told and runs optional hooks.
class Probe : public CViewAreaUpdateHandler {
public:
    CError* handleViewAreaUpdate(const CAreaRect& t, const CAreaRect& c) override {
        CError* e = CViewAreaUpdateHandler::handleViewAreaUpdate(t, c);
        calls++;
        total = t;
        clip = c;
        if (e == nullptr && onUpdate) e = onUpdate();
        return e;
    }
    CError* onLayoutDone() override {
        doneCalls++;
        return onDone ? onDone() : nullptr;
    }
    int calls = 0;
    int doneCalls = 0;
    CAreaRect total, clip;
    std::function<CError*()> onUpdate;
    std::function<CError*()> onDone;
};

// A tree of areas with probes; areas go in the reverse order of their making (children first).
class AreaTree {
public:
    explicit AreaTree(double width = 400, double height = 300) {
        root = make(nullptr, false);
        root->setWidth(width);
        root->setHeight(height);
    }
    ~AreaTree() {
        for (auto it = areas.rbegin(); it != areas.rend(); ++it)
            delete *it;
    }
    AreaTree(const AreaTree&) = delete;
    AreaTree& operator=(const AreaTree&) = delete;

    CViewArea* make(CViewArea* parent, bool scrollable) {
        probes.push_back(std::make_unique<Probe>());
        CViewArea* a = nullptr;
        CError* e = CViewArea::create(a, probes.back().get(), parent, scrollable);
        EXPECT_EQ(errorText(e), "");
        areas.push_back(a);
        return a;
    }
    CViewArea* add(CViewArea* parent, int32_t placement, double w = -1, double h = -1,
                   bool scrollable = false) {
        CViewArea* a = make(parent, scrollable);
        a->setPlacement(placement);
        if (w >= 0) a->setWidth(w);
        if (h >= 0) a->setHeight(h);
        return a;
    }
    // Forgets an area that the test deleted itself.
    void forget(CViewArea* a) {
        for (auto it = areas.begin(); it != areas.end(); ++it)
            if (*it == a) {
                areas.erase(it);
                return;
            }
    }
    Probe& probe(CViewArea* a) { return *static_cast<Probe*>(a->handler); }
    CExprSlots& rec() { return *root->record(); }
    void set(CViewArea* a, int32_t pos, double v) { rec().setConstant(a->slotId(pos), v); }
    void layout() { EXPECT_EQ(errorText(root->layout()), ""); }
    static int count(CAreaList* list) { return list ? list->count() : 0; }
    static bool has(CAreaList* list, CViewArea* a) { return list && list->indexOf(a) >= 0; }

    CViewArea* root = nullptr;
    std::vector<CViewArea*> areas;
    std::vector<std::unique_ptr<Probe>> probes;
};

inline std::string rectText(const CAreaRect& r) {
    return u8(r.toText());
}

} // namespace layouttest
