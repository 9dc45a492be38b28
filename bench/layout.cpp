// Layout of a view tree of a little over 300 views read from a compiled XML tree: the load with
// its first layout pass, a pass after the window size changed (values only, nothing arranged
// again), and a pass after a group was hidden and shown (arrangement of its parent again). The
// "per_view" counter is the time of one iteration divided by the number of views.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "testsupport/ViewTestSupport.h"
#include "Core/CError.h"

namespace {

using namespace mqd;

const std::vector<uint8_t>& treeBytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b;
        FILE* f = std::fopen(MQD_LAYOUT_TREE, "rb");
        if (f == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", MQD_LAYOUT_TREE);
            std::abort();
        }
        uint8_t chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
            b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
        return b;
    }();
    return bytes;
}

void check(CError* e) {
    if (e == nullptr) return;
    CError::log(e);
    delete e;
    std::abort();
}

int countViews(CObject* o) {
    int n = dynamic_cast<CViewBasePlacement*>(o) != nullptr ? 1 : 0;
    for (CObject* c : o->children())
        n += countViews(c);
    return n;
}

// One loaded tree and its root view.
struct LoadedTree {
    viewtest::TreeRoot root;
    viewtest::FakeView* main = nullptr;
    int views = 0;
    LoadedTree() {
        const auto& bytes = treeBytes();
        check(CObject::loadTreeData(root.get(), bytes.data(), bytes.size(), false, false));
        main = dynamic_cast<viewtest::FakeView*>(root.get()->findObject(CString("main")));
        if (main == nullptr) std::abort();
        check(main->area->layout());
        views = countViews(root.get());
    }
};

void perView(benchmark::State& state, int views) {
    state.counters["views"] = views;
    state.counters["per_view"] = benchmark::Counter(
        double(views), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LayoutLoad(benchmark::State& state) {
    viewtest::registerViewClasses();
    int views = 0;
    for (auto _ : state) {
        LoadedTree t;
        views = t.views;
        benchmark::DoNotOptimize(t.main->area->clipRect);
    }
    perView(state, views);
}
BENCHMARK(BM_LayoutLoad)->Unit(benchmark::kMicrosecond);

void BM_LayoutResize(benchmark::State& state) {
    viewtest::registerViewClasses();
    LoadedTree t;
    int i = 0;
    for (auto _ : state) {
        t.main->area->setWidth(900 + (i++ & 63));
        check(t.main->area->layout());
    }
    perView(state, t.views);
}
BENCHMARK(BM_LayoutResize)->Unit(benchmark::kMicrosecond);

void BM_LayoutRearrange(benchmark::State& state) {
    viewtest::registerViewClasses();
    LoadedTree t;
    auto* group = dynamic_cast<CViewBasePlacement*>(t.root.get()->findObject(CString("main.groups.group2")));
    if (group == nullptr) std::abort();
    bool hidden = false;
    for (auto _ : state) {
        hidden = !hidden;
        check(group->setAttribute(CString("is-hidden"), CString(hidden ? "true" : "false"), true));
    }
    perView(state, t.views);
}
BENCHMARK(BM_LayoutRearrange)->Unit(benchmark::kMicrosecond);

} // namespace
