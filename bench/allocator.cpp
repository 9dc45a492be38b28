// Small-block allocator against the C heap: one allocate/free pair, a batch of 1000 allocations
// followed by their release (in reverse and in allocation order), and pairs on several threads.
// Every result carries "per_op", the time of one allocation or one release.

#include "Core/CBlockAllocator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

using mqd::CBlockAllocator;

constexpr int kBatch = 1000;

struct Ours {
    static void* get(size_t n) { return CBlockAllocator::allocate(n); }
    static void put(void* p) { CBlockAllocator::free(p); }
};
struct Heap {
    static void* get(size_t n) { return std::malloc(n); }
    static void put(void* p) { std::free(p); }
};

void perOperation(benchmark::State& state, double operations) {
    state.counters["per_op"] =
        benchmark::Counter(operations, benchmark::Counter::kIsIterationInvariantRate |
                                           benchmark::Counter::kInvert | benchmark::Counter::kAvgThreads);
}

template <typename A> void Pair(benchmark::State& state) {
    CBlockAllocator::setPooling(true);
    const size_t n = size_t(state.range(0));
    A::put(A::get(n)); // the first block of a class comes from a refill
    for (auto _ : state) {
        void* p = A::get(n);
        benchmark::DoNotOptimize(p);
        A::put(p);
    }
    perOperation(state, 2);
}

// Allocates 1000 blocks, then releases them last first (reverse) or first first (forward).
template <typename A, bool kReverse> void Batch(benchmark::State& state) {
    CBlockAllocator::setPooling(true);
    const size_t n = size_t(state.range(0));
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++)
            blocks[size_t(i)] = A::get(n);
        benchmark::DoNotOptimize(blocks.data());
        benchmark::ClobberMemory();
        if (kReverse) {
            for (int i = kBatch - 1; i >= 0; i--)
                A::put(blocks[size_t(i)]);
        } else {
            for (int i = 0; i < kBatch; i++)
                A::put(blocks[size_t(i)]);
        }
    }
    perOperation(state, 2 * kBatch);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int n : {16, 64, 256, 1024})
        b->Arg(n);
}

} // namespace

BENCHMARK(Pair<Ours>)->Name("Pair/ours")->Apply(Sizes);
BENCHMARK(Pair<Heap>)->Name("Pair/malloc")->Apply(Sizes);
BENCHMARK(Batch<Ours, true>)->Name("BatchReverse/ours")->Apply(Sizes);
BENCHMARK(Batch<Heap, true>)->Name("BatchReverse/malloc")->Apply(Sizes);
BENCHMARK(Batch<Ours, false>)->Name("BatchForward/ours")->Apply(Sizes);
BENCHMARK(Batch<Heap, false>)->Name("BatchForward/malloc")->Apply(Sizes);
// Four threads on the same size class share one free list; the C heap keeps per-thread caches.
BENCHMARK(Pair<Ours>)->Name("PairThreads/ours")->Arg(64)->Threads(4)->UseRealTime();
BENCHMARK(Pair<Heap>)->Name("PairThreads/malloc")->Arg(64)->Threads(4)->UseRealTime();
