// Cost of the compressor chain of the shipped tree per channel-sample, at 48 kHz in blocks of
// 512 frames: 2 channels (one stereo group) and 8 channels (four stereo groups). The level
// meters of the chain report only to displays; with none listening they are not built, so a
// stand-in serves their tag when the tree is loaded.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/common/ChainSetup.h"

using namespace mqd;

namespace {

constexpr int32_t kBlock = 512;
constexpr double kRate = 48000.0;

void BM_CompressorChain(benchmark::State& state) {
    const int32_t channels = int32_t(state.range(0));
    mqdbench::CompressorChain chain(MQD_SHARED_TREE, channels, kRate);

    std::vector<double> block(kBlock);
    uint32_t seed = 7;
    for (double& v : block) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.5 * std::sin(0.05 * double(&v - block.data())) + (double(seed >> 8) / 16777216.0 - 0.5) * 0.2;
    }
    auto runBlock = [&] {
        chain.block(kBlock, [&](int32_t c, int32_t i) { return block[size_t(i)] * (1.0 + 0.1 * c); });
    };
    for (int i = 0; i < 20; i++) // settle: groups built, first cross-fades over
        runBlock();
    for (auto _ : state)
        runBlock();
    state.SetItemsProcessed(int64_t(state.iterations()) * channels * kBlock);
    // Seconds per channel-sample (shown with an SI prefix, e.g. "52n" for 52 ns).
    state.counters["per_channel_sample"] =
        benchmark::Counter(double(channels) * kBlock,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(chain.drain.frames);
}

BENCHMARK(BM_CompressorChain)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

} // namespace
