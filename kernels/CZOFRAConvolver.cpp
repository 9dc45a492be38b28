#include "kernels/CZOFRAConvolver.h"

#include "Core/CBlockAllocator.h"

#include <atomic>

namespace {

// Modelled cost of a group: a fixed cost by exponent (partition sizes 32 to 16384) and a cost per
// partition.
constexpr double kGroupCost[10] = {
    0.002119005,    0.00217909125,    0.00232524140625,  0.00255607734375,   0.00267597421875,
    0.002956078125, 0.00316796484375, 0.004176580078125, 0.0059840771484375, 0.00685213439941406};
constexpr double kPartitionCost = 0.000994214904606;

inline int32_t ceilDiv(int32_t r, int32_t s) {
    return r / s + (r % s != 0 ? 1 : 0);
}

} // namespace

void* CZOFRAConvolver::operator new(std::size_t size) {
    return mqd::CBlockAllocator::allocate(size);
}

void CZOFRAConvolver::operator delete(void* block) noexcept {
    mqd::CBlockAllocator::free(block);
}

void CZOFRAConvolver::empty() {
    groups.clear();
    bestPlan.clear();
    path.clear();
}

namespace {
std::atomic<uint64_t> g_plansMade{0};
} // namespace

uint64_t CZOFRAConvolver::plansMade() {
    return g_plansMade.load(std::memory_order_relaxed);
}

bool CZOFRAConvolver::plan(CZOFRAContext* context, int32_t blockSize, const ZOFRATapList* taps) {
    empty();
    // Block sizes outside the cost table, or not powers of two, would give groups whose latencies
    // differ; they are refused.
    if (blockSize < kMinBlock || blockSize > kMaxBlock || (blockSize & (blockSize - 1)) != 0) return false;
    if (!taps || taps->total < 0) return false;
    if (taps->total == 0) return true;
    int32_t b = 0;
    while ((int32_t(1) << b) < blockSize)
        ++b;
    exponentLimit = blockSize >= 8192 ? 10 : 9;
    bestCost = 10000000000.0;
    searchPlan(0.0, taps->total, b - 5);

    g_plansMade.fetch_add(1, std::memory_order_relaxed);
    ZOFRATapCursor cursor{taps->first, taps->first ? taps->first->handle : ZOFRA_NO_BUFFER,
                          taps->first ? taps->first->count : 0, taps->total};
    for (int32_t i = 0; i + 1 < bestPlan.count(); i += 2) {
        CZOFRAPartitionGroup* group = new CZOFRAPartitionGroup();
        groups.append(group);
        if (group->build(context, bestPlan[i] + 5, bestPlan[i + 1], i == 0, &cursor) != 0) {
            groups.clear();
            return false;
        }
    }
    return true;
}

bool CZOFRAConvolver::planLike(CZOFRAContext* context, const CZOFRAConvolver& like) {
    empty();
    if (like.groups.isEmpty()) return false;
    exponentLimit = like.exponentLimit;
    bestCost = like.bestCost;
    bestPlan = like.bestPlan;
    for (const CZOFRAPartitionGroup* from : like.groups) {
        CZOFRAPartitionGroup* group = new CZOFRAPartitionGroup();
        groups.append(group);
        if (group->buildLike(context, *from) != 0) {
            groups.clear();
            return false;
        }
    }
    return true;
}

void CZOFRAConvolver::searchPlan(double cost, int32_t r, int32_t e) {
    const int32_t S = int32_t(1) << (e + 5);
    const int32_t L = exponentLimit;
    if (e < 0 || e >= L) return;
    path.append(e);
    auto record = [&](double total) {
        if (total < bestCost) {
            bestCost = total;
            bestPlan = path;
        }
    };
    if (e == L - 1) {
        const int32_t count = ceilDiv(r, S);
        path.append(count);
        record((cost + kGroupCost[e]) + count * kPartitionCost);
        path.removeAt(path.count() - 1);
    } else if (e + 1 < L) {
        const double base = cost + kGroupCost[e];
        for (int32_t j = 1; e + j <= L - 1; ++j) {
            const int32_t m = (int32_t(1) << j) - 1;
            if (int64_t(m) * S >= r) {
                const int32_t count = ceilDiv(r, S);
                path.append(count);
                record(base + count * kPartitionCost);
                path.removeAt(path.count() - 1);
            } else {
                path.append(m);
                searchPlan(base + m * kPartitionCost, r - m * S, e + j);
                path.removeAt(path.count() - 1);
            }
        }
    }
    path.removeAt(path.count() - 1);
}

void CZOFRAConvolver::restart() {
    for (CZOFRAPartitionGroup* g : groups)
        g->restart();
}

void CZOFRAConvolver::start(ZOFRABufferHandle input) {
    for (CZOFRAPartitionGroup* g : groups)
        g->start(input);
}

void CZOFRAConvolver::process(ZOFRABufferHandle input, ZOFRABufferHandle output, int32_t n) {
    for (CZOFRAPartitionGroup* g : groups)
        g->process(input, output, n);
}
