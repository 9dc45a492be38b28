// Per-sample cost of the filter kernels: one biquad section (steady and while cross-fading),
// one one-pole stage and one half-band stage of each order, and two channels' half-band stages in
// one call as a resampler's stereo stages run them (an upsampler's zero-stuffed input, a
// downsampler's full one).

#include "fft/FftEngine.h"
#include "kernels/ZOFRABiquadKernels.h"
#include "kernels/ZOFRAHalfBandKernels.h"
#include "kernels/ZOFRAKernels.h"
#include "kernels/ZOFRAOnePoleKernels.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kBlock = 512;

void call(void (*kernel)(ZOFRAKernelCall*), int count, double constant, void* a0, const void* a1,
          const void* a2 = nullptr) {
    ZOFRAKernelCall c{};
    c.sampleCount = count;
    c.constant = constant;
    c.argData[0] = static_cast<unsigned char*>(a0);
    c.argData[1] = static_cast<unsigned char*>(const_cast<void*>(a1));
    c.argData[2] = static_cast<unsigned char*>(const_cast<void*>(a2));
    kernel(&c);
}

std::vector<double> signal() {
    std::vector<double> x(kBlock);
    uint32_t seed = 1;
    for (double& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = (static_cast<double>(seed >> 8) / 16777216.0) - 0.5;
    }
    return x;
}

const double kPeak[5] = {1.0266, -1.8920, 0.8750, -1.8920, 0.9016};
const double kPeak2[5] = {1.0133, -1.8920, 0.8883, -1.8920, 0.9016};

void BM_BiquadSection(benchmark::State& state) {
    void (*kernels[])(ZOFRAKernelCall*) = {ZOFRA_fltbiqcommon, ZOFRA_fltbiqlp};
    auto kernel = kernels[state.range(0)];
    const std::vector<double> x = signal();
    std::vector<double> y(kBlock);
    ZOFRABiquadState s;
    std::memset(&s, 0, sizeof s);
    call(ZOFRA_fltbiqi, 5, 48000, &s, kPeak);
    for (auto _ : state) {
        call(kernel, kBlock, 0.0, y.data(), &s, x.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_BiquadSection)->Arg(0)->Arg(1);

// Every block starts with an update, so each block is a cross-fade.
void BM_BiquadSectionCrossfading(benchmark::State& state) {
    const std::vector<double> x = signal();
    std::vector<double> y(kBlock);
    ZOFRABiquadState s;
    std::memset(&s, 0, sizeof s);
    call(ZOFRA_fltbiqi, 5, 48000, &s, kPeak);
    bool flip = false;
    for (auto _ : state) {
        s.remaining = 0;
        call(ZOFRA_fltbiqu, 5, 0.0, &s, flip ? kPeak : kPeak2);
        flip = !flip;
        call(ZOFRA_fltbiqcommon, kBlock, 0.0, y.data(), &s, x.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_BiquadSectionCrossfading);

void BM_OnePoleHighPass(benchmark::State& state) {
    const std::vector<double> x = signal();
    std::vector<double> y(kBlock);
    ZOFRAOnePoleState s{};
    const double w[3] = {0.999, -0.999, -0.999};
    call(ZOFRA_fltlphp1i, 3, 48000, &s, w);
    for (auto _ : state) {
        call(ZOFRA_flthp1, kBlock, 0.0, y.data(), &s, x.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_OnePoleHighPass);

// Argument: coefficients per chain (1..8); the configured sets use 1 to 8.
void BM_HalfBandStage(benchmark::State& state) {
    selectProcessorLevel(); // (the kernels' forms of the processor's level, as the plug-in runs them)
    const int k = static_cast<int>(state.range(0));
    const std::vector<double> x = signal();
    std::vector<double> y(kBlock);
    std::vector<unsigned char> s(ZOFRAHalfBandStateSize(k));
    std::vector<double> coefficients(2 * k);
    for (int i = 0; i < 2 * k; ++i)
        coefficients[i] = (i + 0.5) / (2 * k + 1);
    call(zofra::flthbfInit(k)->kernel, 2 * k, 0.0, s.data(), coefficients.data());
    for (auto _ : state) {
        call(zofra::flthbfProcess(k)->kernel, kBlock, 0.0, y.data(), s.data(), x.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_HalfBandStage)->DenseRange(1, 8);

// Arguments: coefficients per chain (1..8); 1 for an upsampler's input (every other sample +0),
// 0 for a downsampler's. Two channels of a block of 1024 samples (the rate of 512 frames at 2x)
// into other memory; items are pairs of samples of both channels, the recurrences' steps.
void BM_HalfBandPair(benchmark::State& state) {
    selectProcessorLevel();
    const int k = static_cast<int>(state.range(0));
    const bool stuffed = state.range(1) != 0;
    constexpr int kFrames = 2 * kBlock;
    std::vector<double> x[2], y[2];
    for (int c = 0; c < 2; ++c) {
        x[c].assign(kFrames, 0.0);
        y[c].assign(kFrames, 0.0);
        const std::vector<double> v = signal();
        for (int i = 0; i < kFrames; ++i)
            x[c][size_t(i)] = stuffed ? (i & 1 ? 0.0 : v[size_t(i / 2)]) : v[size_t(i % kBlock)] * (c + 1);
    }
    std::vector<unsigned char> s[2] = {std::vector<unsigned char>(ZOFRAHalfBandStateSize(k)),
                                       std::vector<unsigned char>(ZOFRAHalfBandStateSize(k))};
    std::vector<double> coefficients(2 * k);
    for (int i = 0; i < 2 * k; ++i)
        coefficients[i] = (i + 0.5) / (2 * k + 1);
    for (auto& st : s)
        call(zofra::flthbfInit(k)->kernel, 2 * k, 0.0, st.data(), coefficients.data());
    ZOFRAKernelCall c{};
    c.sampleCount = kFrames;
    const void* args[6] = {y[0].data(), s[0].data(), x[0].data(), y[1].data(), s[1].data(), x[1].data()};
    for (int i = 0; i < 6; ++i)
        c.argData[i] = static_cast<unsigned char*>(const_cast<void*>(args[i]));
    const ZOFRAKernelFunction kernel = zofra::flthbfPairOf(zofra::flthbfProcess(k))->kernel;
    for (auto _ : state) {
        kernel(&c);
        benchmark::DoNotOptimize(y[0].data());
        benchmark::DoNotOptimize(y[1].data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames / 2);
}
BENCHMARK(BM_HalfBandPair)->ArgsProduct({{1, 2, 4, 8}, {1, 0}});

// Two or three calls of the two-channel kernel run together, as a plan runs the stages of two or
// three channel pairs (zofra::flthbfPairTogether, for one or two coefficients a chain): the same
// blocks as BM_HalfBandPair for each pair; its time against that many times BM_HalfBandPair's is
// what running them together saves (the full blocks run each call in turn).
void BM_HalfBandPairsTogether(benchmark::State& state) {
    selectProcessorLevel();
    const int k = static_cast<int>(state.range(0));
    const bool stuffed = state.range(1) != 0;
    const int calls = static_cast<int>(state.range(2));
    constexpr int kFrames = 2 * kBlock;
    const std::vector<double> v = signal();
    std::vector<std::vector<double>> x(2 * calls), y(2 * calls);
    std::vector<std::vector<unsigned char>> s(2 * calls);
    std::vector<double> coefficients(2 * k);
    for (int i = 0; i < 2 * k; ++i)
        coefficients[i] = (i + 0.5) / (2 * k + 1);
    for (int c = 0; c < 2 * calls; ++c) {
        x[c].assign(kFrames, 0.0);
        y[c].assign(kFrames, 0.0);
        for (int i = 0; i < kFrames; ++i)
            x[c][size_t(i)] = stuffed ? (i & 1 ? 0.0 : v[size_t(i / 2)]) : v[size_t(i % kBlock)] * (c + 1);
        s[c].assign(ZOFRAHalfBandStateSize(k), 0);
        call(zofra::flthbfInit(k)->kernel, 2 * k, 0.0, s[c].data(), coefficients.data());
    }
    const ZOFRAKernelDescriptor* pair = zofra::flthbfPairOf(zofra::flthbfProcess(k));
    const ZOFRACallsTogether* together = zofra::flthbfPairTogether(pair);
    std::vector<ZOFRAKernelCall> c(calls);
    for (int j = 0; j < calls; ++j) {
        c[j] = ZOFRAKernelCall{};
        c[j].descriptor = pair;
        c[j].sampleCount = kFrames;
        for (int h = 0; h < 2; ++h) {
            c[j].argData[3 * h] = reinterpret_cast<unsigned char*>(y[2 * j + h].data());
            c[j].argData[3 * h + 1] = s[2 * j + h].data();
            c[j].argData[3 * h + 2] = reinterpret_cast<unsigned char*>(x[2 * j + h].data());
        }
    }
    for (auto _ : state) {
        if (calls == 3)
            together->runThree(&c[0], &c[1], &c[2]);
        else
            together->run(&c[0], &c[1]);
        for (auto& out : y)
            benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * calls * kFrames / 2);
}
BENCHMARK(BM_HalfBandPairsTogether)->ArgsProduct({{1, 2}, {1, 0}, {2, 3}});

} // namespace
