/*
 * Splits a long filter into groups of equal FFT partitions whose sizes grow from the block size.
 * plan() either copies a matching plan from a process-wide table or searches for the cheapest
 * layout and builds the groups from the taps. keepAhead() fills that table beforehand, and
 * planLike() repeats the layout of another convolver. Once planned, restart(), start() and
 * process() go to each group in plan order. The table takes no lock: an entry is completed first,
 * published by compare-exchange, and never changed or freed afterwards.
 */
#include "kernels/CZOFRAConvolver.h"

#include "Core/CBlockAllocator.h"
#include "fft/FftEngine.h"
#include "kernels/CZOFRAContext.h"

#include <atomic>
#include <cstring>

namespace {

// Modelled cost of a group: a fixed cost by exponent (partition sizes 32 to 16384) and a cost per
// partition.
constexpr double kGroupCost[10] = {
    0.002119005,    0.00217909125,    0.00232524140625,  0.00255607734375,   0.00267597421875,
    0.002956078125, 0.00316796484375, 0.004176580078125, 0.0059840771484375, 0.00685213439941406};
// Four partitions of size 64 cost 0.00217909125 + 4 * 0.000994214904606, about 0.006156.
constexpr double kPartitionCost = 0.000994214904606;

// Rounds up without forming r + s - 1, which could overflow; ceilDiv(200, 64) is 3 + 1 = 4.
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

// Leaves bestCost and exponentLimit alone, so each planning path sets both itself.
void CZOFRAConvolver::empty() {
    groups.clear();
    bestPlan.clear();
    path.clear();
}

namespace {

// Relaxed order is enough for the two counters, since no other data is read on the strength of
// them.
std::atomic<uint64_t> g_plansMade{0};
std::atomic<uint64_t> g_plansFromKept{0};

// A plan kept for the process: its taps and block size, the search's result and each group's
// partitions' spectra with the sum of their DC values. Made whole before it is published.
constexpr int32_t kMaxKeptGroups = 12;
struct ZOFRAKeptPlan {
    int32_t blockSize = 0;
    int32_t tapCount = 0;
    const double* taps = nullptr;
    int32_t exponentLimit = 0;
    double bestCost = 0.0;
    int32_t planCount = 0; // pairs (exponent, partition count)
    // Group g has its exponent index at plan[2g] and its partition count at plan[2g + 1]; dcSum
    // and spectra are indexed by g itself.
    int32_t plan[2 * kMaxKeptGroups] = {};
    double dcSum[kMaxKeptGroups] = {};
    const double* spectra[kMaxKeptGroups] = {};
};
constexpr int32_t kKeptPlans = 16;
std::atomic<const ZOFRAKeptPlan*> g_keptPlans[kKeptPlans];

bool isBlockSize(int32_t blockSize) {
    return blockSize >= CZOFRAConvolver::kMinBlock && blockSize <= CZOFRAConvolver::kMaxBlock &&
           (blockSize & (blockSize - 1)) == 0;
}

// Callers check isBlockSize() first, so the result is the exact base-2 logarithm: 256 gives 8.
int32_t blockExponent(int32_t blockSize) {
    int32_t b = 0;
    while ((int32_t(1) << b) < blockSize)
        ++b;
    return b;
}

// Whether the tap list holds exactly these taps.
bool sameTaps(const ZOFRATapList* list, const double* taps, int32_t count) {
    // The comparison is bytewise, so 0.0 and -0.0 count as different taps. A chunk whose data
    // cannot be reached also means no match, and plan() then falls back to the search.
    if (list->total != count) return false;
    int32_t pos = 0;
    for (const ZOFRATapChunk* c = list->first; c && pos < count; c = c->next) {
        const int32_t n = c->count < count - pos ? c->count : count - pos;
        // Empty chunks are passed over before their buffer is looked up, so they cannot spoil a
        // match.
        if (n <= 0) continue;
        const unsigned char* data = c->context ? c->context->bufferData(c->handle) : nullptr;
        if (!data || std::memcmp(data, taps + pos, size_t(n) * sizeof(double)) != 0) return false;
        pos += n;
    }
    return pos == count;
}

const ZOFRAKeptPlan* findKept(int32_t blockSize, const ZOFRATapList* list) {
    for (const auto& slot : g_keptPlans) {
        // Acquire pairs with the release in keepAhead(), so the record's fields and spectra are
        // visible once the pointer is.
        const ZOFRAKeptPlan* k = slot.load(std::memory_order_acquire);
        if (k == nullptr) return nullptr; // slots fill in order
        if (k->blockSize == blockSize && sameTaps(list, k->taps, k->tapCount)) return k;
    }
    return nullptr;
}

} // namespace

uint64_t CZOFRAConvolver::plansMade() {
    return g_plansMade.load(std::memory_order_relaxed);
}

uint64_t CZOFRAConvolver::plansFromKept() {
    return g_plansFromKept.load(std::memory_order_relaxed);
}

// Returns true if the plan is in the table on return, whoever put it there. Returns false for bad
// arguments, a failed set-up or allocation, or when other plans hold all the slots.
bool CZOFRAConvolver::keepAhead(int32_t blockSize, const double* taps, int32_t tapCount) {
    if (!isBlockSize(blockSize) || taps == nullptr || tapCount <= 0) return false;
    const int32_t b = blockExponent(blockSize);
    // Already kept?
    for (const auto& slot : g_keptPlans) {
        const ZOFRAKeptPlan* k = slot.load(std::memory_order_acquire);
        if (k == nullptr) break;
        if (k->blockSize == blockSize && k->tapCount == tapCount &&
            std::memcmp(k->taps, taps, size_t(tapCount) * sizeof(double)) == 0)
            return true;
    }
    // A local convolver runs the same search with the same limits as plan(), so kept and freshly
    // made layouts agree.
    CZOFRAConvolver search;
    search.exponentLimit = blockSize >= 8192 ? 10 : 9;
    search.bestCost = 10000000000.0;
    search.searchPlan(0.0, tapCount, b - 5);
    if (search.bestPlan.count() > 2 * kMaxKeptGroups) return false;

    auto* kept = new ZOFRAKeptPlan();
    kept->blockSize = blockSize;
    kept->tapCount = tapCount;
    kept->exponentLimit = search.exponentLimit;
    kept->bestCost = search.bestCost;
    kept->planCount = search.bestPlan.count();
    for (int32_t i = 0; i < kept->planCount; ++i)
        kept->plan[i] = search.bestPlan[i];
    auto* keptTaps = new double[size_t(tapCount)];
    std::memcpy(keptTaps, taps, size_t(tapCount) * sizeof(double));
    kept->taps = keptTaps;
    // Valid only until the record is published. The spectra pointers start as null, so it can run
    // after any number of groups.
    auto forget = [&] {
        for (const double* s : kept->spectra)
            if (s) fftAlignedFree(const_cast<double*>(s));
        delete[] keptTaps;
        delete kept;
    };
    // Each partition as build() makes it: its taps times 1/N, zeros up to N = 2P, the forward
    // transform with the set-up of the order (the kept record), its DC value added to the sum.
    int32_t pos = 0;
    for (int32_t i = 0, g = 0; i + 1 < kept->planCount; i += 2, ++g) {
        // The plan stores the exponent less 5, so index 0 is partition size 32 and index 1 is 64.
        const int32_t p = kept->plan[i] + 5;
        const int32_t count = kept->plan[i + 1];
        const int32_t P = int32_t(1) << p;
        const int32_t N = 2 * P;
        const FftRealSpec* transform = fftRealKeepSetup(p + 1);
        // Only workSize is used from this query; the set-up itself comes from fftRealKeepSetup().
        int32_t recordSize = 0, initSize = 0, workSize = 0;
        if (transform == nullptr ||
            fftRealGetSize(p + 1, kFftNoScale, 1, &recordSize, &initSize, &workSize) != kFftOk) {
            forget();
            return false;
        }
        auto* spectra = static_cast<double*>(fftAlignedAlloc(int64_t(count) * N * int64_t(sizeof(double))));
        auto* work = workSize > 0 ? static_cast<uint8_t*>(fftAlignedAlloc(workSize)) : nullptr;
        // Stored before the check so that forget() frees it on failure; work is not part of the
        // record and is freed separately.
        kept->spectra[g] = spectra;
        if (spectra == nullptr || (workSize > 0 && work == nullptr)) {
            if (work) fftAlignedFree(work);
            forget();
            return false;
        }
        const double scale = 1.0 / double(N);
        double dc = 0.0;
        for (int32_t j = 0; j < count; ++j) {
            double* x = spectra + int64_t(j) * N;
            // The last partition may be short: 200 taps in four partitions of 64 give 64, 64, 64
            // and 8, and the rest of each N = 128 block is zeroed.
            int32_t d = tapCount - pos < P ? tapCount - pos : P;
            if (d < 0) d = 0;
            for (int32_t t = 0; t < d; ++t)
                x[t] = taps[pos + t] * scale;
            for (int32_t t = d; t < N; ++t)
                x[t] = 0.0;
            pos += d;
            fftRealForward(x, transform, work);
            dc = dc + x[0];
        }
        kept->dcSum[g] = dc;
        if (work) fftAlignedFree(work);
    }
    for (auto& slot : g_keptPlans) {
        const ZOFRAKeptPlan* expected = nullptr;
        // The strong form matters: a spurious failure would leave expected null, and the lines
        // below read through it. On a real failure it holds the plan already in the slot.
        if (slot.compare_exchange_strong(expected, kept, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
            return true;
        if (expected->blockSize == blockSize && expected->tapCount == tapCount &&
            std::memcmp(expected->taps, taps, size_t(tapCount) * sizeof(double)) == 0) {
            // Another thread kept the same plan first; this one was never seen by anyone.
            forget();
            return true;
        }
    }
    forget();
    return false;
}

// Starts by dropping any earlier plan. An empty tap list succeeds with no groups; a group that
// fails to build clears the whole list and returns false.
bool CZOFRAConvolver::plan(CZOFRAContext* context, int32_t blockSize, const ZOFRATapList* taps) {
    empty();
    // Block sizes outside the cost table, or not powers of two, would give groups whose latencies
    // differ; they are refused.
    if (!isBlockSize(blockSize)) return false;
    if (!taps || taps->total < 0) return false;
    if (taps->total == 0) return true;
    if (const ZOFRAKeptPlan* kept = findKept(blockSize, taps)) {
        // The kept plan of these taps: its groups, with the spectra copied.
        exponentLimit = kept->exponentLimit;
        bestCost = kept->bestCost;
        for (int32_t i = 0; i < kept->planCount; ++i)
            bestPlan.append(kept->plan[i]);
        // Counted before the groups are built, so a later failure still counts; g_plansMade
        // behaves the same way.
        g_plansFromKept.fetch_add(1, std::memory_order_relaxed);
        for (int32_t i = 0, g = 0; i + 1 < kept->planCount; i += 2, ++g) {
            CZOFRAPartitionGroup* group = new CZOFRAPartitionGroup();
            groups.append(group);
            if (group->buildFromSpectra(context, kept->plan[i] + 5, kept->plan[i + 1], i == 0,
                                        kept->spectra[g], kept->dcSum[g]) != 0) {
                groups.clear();
                return false;
            }
        }
        return true;
    }
    const int32_t b = blockExponent(blockSize);
    // Caps partitions at 8192, or at 16384 once the block itself is 8192 or more. The limit never
    // exceeds the ten entries of kGroupCost.
    exponentLimit = blockSize >= 8192 ? 10 : 9;
    // A starting value far above any real cost, so the first complete layout replaces it.
    bestCost = 10000000000.0;
    searchPlan(0.0, taps->total, b - 5);

    g_plansMade.fetch_add(1, std::memory_order_relaxed);
    // One cursor is passed to every build in turn, so the groups must be built in plan order.
    ZOFRATapCursor cursor{taps->first, taps->first ? taps->first->handle : ZOFRA_NO_BUFFER,
                          taps->first ? taps->first->count : 0, taps->total};
    for (int32_t i = 0; i + 1 < bestPlan.count(); i += 2) {
        CZOFRAPartitionGroup* group = new CZOFRAPartitionGroup();
        groups.append(group);
        // The flag i == 0 marks the first group, which has the smallest partitions because
        // exponents strictly rise along a plan.
        if (group->build(context, bestPlan[i] + 5, bestPlan[i + 1], i == 0, &cursor) != 0) {
            groups.clear();
            return false;
        }
    }
    return true;
}

// Needs a source that has groups: copying an empty convolver returns false, although plan()
// accepts zero taps. The source must be another object, since empty() runs first. Neither counter
// changes.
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

// Depth-first search over layouts: cost is what the groups in path have used, r the taps still to
// cover, e the exponent index of the next group. Each call removes what it appended, so path is
// back to the caller's prefix on return.
void CZOFRAConvolver::searchPlan(double cost, int32_t r, int32_t e) {
    const int32_t S = int32_t(1) << (e + 5);
    const int32_t L = exponentLimit;
    if (e < 0 || e >= L) return;
    path.append(e);
    auto record = [&](double total) {
        // Strictly less, so of equally cheap layouts the first one found stays.
        if (total < bestCost) {
            bestCost = total;
            bestPlan = path;
        }
    };
    // No larger size is allowed here, so this group takes all the remaining taps.
    if (e == L - 1) {
        const int32_t count = ceilDiv(r, S);
        path.append(count);
        record((cost + kGroupCost[e]) + count * kPartitionCost);
        path.removeAt(path.count() - 1);
    } else if (e + 1 < L) {
        const double base = cost + kGroupCost[e];
        for (int32_t j = 1; e + j <= L - 1; ++j) {
            // Before moving to size S * 2^j, the group holds 2^j - 1 partitions, so a later group
            // of size T always starts at tap T - blockSize. With blocks of 64, three partitions
            // cover 192 taps and size 256 starts there.
            const int32_t m = (int32_t(1) << j) - 1;
            // If m partitions would reach the end, the group takes just what it needs and the
            // layout is complete. For 200 taps in blocks of 64, j = 3 allows 7 but uses 4, and
            // this single group is the cheapest plan.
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

// Every group gets the same input, output and n. With no groups the call does nothing and leaves
// output as it was.
void CZOFRAConvolver::process(ZOFRABufferHandle input, ZOFRABufferHandle output, int32_t n) {
    for (CZOFRAPartitionGroup* g : groups)
        g->process(input, output, n);
}
