#include "Core/CLibraryPages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CBlockAllocator.h"
#include "Core/CResourceTable.h"
#include "Platform/AddressSpace.h"

namespace mqd {

namespace {

std::atomic<bool> g_started{false};
std::atomic<bool> g_done{false};
constexpr int kMaxLeftOut = 8;
constinit platform::AddressRange g_leftOut[kMaxLeftOut]{};
constinit std::atomic<int> g_leftOutCount{0};

void addPayload(const uint8_t* payload, uint32_t size, void* context) {
    static_cast<CArray<platform::AddressRange, 64>*>(context)->append({payload, size});
}

// The C library's math functions that this library calls (filter design, tables and converters
// on the audio thread after a change among them) run once here with ordinary arguments: their code
// and tables are the C library's, whose mappings this library does not populate, and their first
// call in the process would otherwise fault on whichever thread makes it.
void runMathFunctions() {
    volatile double sink = 0.0;
    for (double x : {0.013, 0.37, 1.3, 2.9, 11.0}) {
        volatile double v = x;
        double s = 0.0, c = 0.0;
        sincos(v, &s, &c);
        sink = sink + std::tan(v) + std::sin(v) + std::cos(v) + s + c + std::exp(v) + std::exp2(v) +
               std::log(v) + std::log10(v) + std::pow(v, 0.7) + std::floor(v) + std::round(v) +
               double(std::lround(v)) + double(std::llround(v)) + std::hypot(v, 0.5) + std::atan2(v, 0.5) +
               std::sinh(v) + std::sqrt(v) + std::fmin(v, 0.5) + std::fmax(v, 0.5);
    }
    (void)sink;
}

} // namespace

void CLibraryPages::populateOnce() {
    // A thread that processes audio makes no system call that touches memory; nor does a second
    // caller while the first is at it.
    if (g_done.load(std::memory_order_acquire) || CBlockAllocator::realtimeThread()) return;
    if (g_started.exchange(true, std::memory_order_acq_rel)) return;
    CArray<platform::AddressRange, 64> payloads, skip;
    CResourceTable::forEachPayload(addPayload, &payloads);
    // Payloads that follow one another (at most the next block's size word and its alignment
    // between them) are skipped as one range: the pages they share are payload too, and each
    // range left between skipped ones costs a system call.
    std::sort(
        payloads.begin(), payloads.end(),
        [](const platform::AddressRange& a, const platform::AddressRange& b) { return a.start < b.start; });
    constexpr uintptr_t kGap = 64;
    for (const platform::AddressRange& p : payloads) {
        const auto from = reinterpret_cast<uintptr_t>(p.start);
        if (skip.count() > 0) {
            platform::AddressRange& last = skip[skip.count() - 1];
            const auto end = reinterpret_cast<uintptr_t>(last.start) + last.bytes;
            if (from <= end + kGap) {
                if (from + p.bytes > end)
                    last.bytes = from + p.bytes - reinterpret_cast<uintptr_t>(last.start);
                continue;
            }
        }
        skip.append(p);
    }
    const int leftOut = std::min(g_leftOutCount.load(std::memory_order_acquire), kMaxLeftOut);
    for (int i = 0; i < leftOut; i++)
        skip.append(g_leftOut[i]);
    // Any address of this library's code finds its segments; this function's own will do.
    platform::populateModule(reinterpret_cast<const void*>(&CLibraryPages::populateOnce), skip.data(),
                             size_t(skip.count()));
    runMathFunctions();
    g_done.store(true, std::memory_order_release);
}

void CLibraryPages::leaveOut(const void* start, std::size_t bytes) {
    const int i = g_leftOutCount.fetch_add(1, std::memory_order_acq_rel);
    if (i < kMaxLeftOut) g_leftOut[i] = {start, bytes};
}

} // namespace mqd
