// Speed of the FFT engine's real transforms against FFTW's (used here only as the yardstick),
// forward and inverse, sizes 64 to 16384, and the cost per sample of the partitioned convolution
// of 4096- and 44100-tap filters on 128-sample blocks.
//
// The convolution runs as Google Benchmark cases, at the selected processor level and at level 0.
// The transforms are compared by a run of our own, so that the engines see the same machine state:
// every measurement (one engine, one direction, one size, or the copy alone) is a batch of about a
// millisecond, all batches of all repetitions are shuffled into one random order, and each result is
// the median over the repetitions minus the median of the copy that every timed transform starts with
// (the unscaled transforms would otherwise run away to infinities). FFTW plans with FFTW_MEASURE
// before any timing. The summary has one line per size:
//   fft N ours/fftw forward R inverse R
// with R our time divided by FFTW's (below 1: ours is faster), for the selected level and, in a
// second block, for the portable level 0.

#include "fft/FftEngine.h"
#include "fft/FftInternal.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/CZOFRAConvolver.h"

#include "Platform/CpuFeatures.h"

#include <benchmark/benchmark.h>

#ifdef MQD_HAVE_FFTW
#include <fftw3.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMinOrder = 6;  // 64
constexpr int kMaxOrder = 14; // 16384
constexpr int kRepetitions = 15;
constexpr double kBatchSeconds = 1e-3;

std::vector<double> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x)
        v = u(rng);
    return x;
}

// Runs the convolution benchmarks at level 0 when asked, else at the level the processor allows.
void useLevel(int64_t portable) {
    if (portable) {
        mqd::platform::CpuInfo info = mqd::platform::cpuInfo();
        info.features &= kFftFeatureMMX | kFftFeatureSSE | kFftFeatureSSE2;
        mqd::platform::setCpuInfoOverride(info);
    } else {
        mqd::platform::clearCpuInfoOverride();
    }
    fftForgetProcessorState();
    selectProcessorLevel();
}

// A long filter on 128-sample blocks, as the FIR module runs it; the counter is the cost of one
// output sample.
void BM_Convolution(benchmark::State& state) {
    constexpr int32_t kBlock = 128;
    const int32_t taps = int32_t(state.range(0));
    useLevel(state.range(1));
    state.SetLabel("level " + std::to_string(fftProcessorLevel()));
    CZOFRAContext* context = CZOFRAContext::create();
    const ZOFRABufferHandle tapBuffer = context->takeBuffer(taps * 8);
    const std::vector<double> values = noise(size_t(taps), 3);
    std::copy(values.begin(), values.end(), context->bufferSamples(tapBuffer));
    ZOFRATapChunk chunk{context, tapBuffer, taps, nullptr};
    const ZOFRATapList list{taps, &chunk};
    auto* conv = new CZOFRAConvolver();
    if (!conv->plan(context, kBlock, &list)) state.SkipWithError("convolution plan failed");
    const ZOFRABufferHandle in = context->takeBuffer(kBlock * 8);
    const ZOFRABufferHandle out = context->takeBuffer(kBlock * 8);
    const std::vector<double> x = noise(kBlock, 4);
    std::copy(x.begin(), x.end(), context->bufferSamples(in));
    for (auto _ : state) {
        conv->start(in);
        conv->process(in, out, kBlock);
        benchmark::DoNotOptimize(context->bufferSamples(out));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // Seconds per output sample; the table prints it with an SI prefix (n = nanoseconds).
    state.counters["s/sample"] = benchmark::Counter(
        double(kBlock), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    delete conv;
    context->releaseBuffer(in);
    context->releaseBuffer(out);
    context->releaseBuffer(tapBuffer);
    CZOFRAContext::destroy(context);
    useLevel(0);
}
BENCHMARK(BM_Convolution)
    ->Name("convolution/taps")
    ->ArgNames({"", "level0"})
    ->ArgsProduct({{4096, 44100}, {0, 1}});

// ---- the transform comparison -------------------------------------------------------------------

struct RealFft {
    std::vector<uint8_t> specMem, initMem, workMem;
    FftRealSpec* record = nullptr;
    explicit RealFft(int32_t order) {
        int32_t s = 0, i = 0, w = 0;
        fftRealGetSize(order, kFftNoScale, 1, &s, &i, &w);
        specMem.resize(size_t(s));
        initMem.resize(size_t(i) + 1);
        workMem.resize(size_t(w) + 1);
        fftRealInit(&record, order, kFftNoScale, 1, specMem.data(), initMem.data());
    }
};

using Transform = int32_t (*)(double*, const FftRealSpec*, uint8_t*);

// One thing to time: `step` runs one iteration (the copy, then the transform unless it is a baseline).
struct Case {
    std::string name; // "ours5", "ours0", "fftw", "copy" (+ direction)
    int order;
    std::function<void()> step;
    int64_t iterations = 1;
    std::vector<double> seconds; // per iteration, one per repetition
};

double timeBatch(Case& c) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < c.iterations; ++i)
        c.step();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count() / double(c.iterations);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Buffers of one size shared by all its cases.
struct SizeState {
    int order;
    size_t n;
    std::vector<double> source;
    std::vector<double> data;
    RealFft ours;
#ifdef MQD_HAVE_FFTW
    double* real = nullptr;
    fftw_complex* spectrum = nullptr;
    fftw_plan forward = nullptr, inverse = nullptr;
#endif
    explicit SizeState(int o) : order(o), n(size_t(1) << o), source(noise(n + 2, 1)), data(n + 2), ours(o) {
#ifdef MQD_HAVE_FFTW
        real = fftw_alloc_real(n);
        spectrum = fftw_alloc_complex(n / 2 + 1);
        forward = fftw_plan_dft_r2c_1d(int(n), real, spectrum, FFTW_MEASURE);
        inverse = fftw_plan_dft_c2r_1d(int(n), spectrum, real, FFTW_MEASURE);
#endif
    }
    ~SizeState() {
#ifdef MQD_HAVE_FFTW
        fftw_destroy_plan(forward);
        fftw_destroy_plan(inverse);
        fftw_free(real);
        fftw_free(spectrum);
#endif
    }
};

void addCases(SizeState& s, std::vector<Case>& cases) {
    double* data = s.data.data();
    const double* src = s.source.data();
    const size_t n = s.n;
    auto ours = [&s, data, src, n](Transform t) {
        return [&s, data, src, n, t] {
            std::memcpy(data, src, n * sizeof(double));
            t(data, s.ours.record, s.ours.workMem.data());
            benchmark::DoNotOptimize(data);
            benchmark::ClobberMemory();
        };
    };
    cases.push_back({"copy", s.order, [data, src, n] {
                         std::memcpy(data, src, n * sizeof(double));
                         benchmark::DoNotOptimize(data);
                         benchmark::ClobberMemory();
                     }});
    cases.push_back({"ours/forward", s.order, ours(fftRealForward)});
    cases.push_back({"ours/inverse", s.order, ours(fftRealInverse)});
    cases.push_back({"level0/forward", s.order, ours(fftRealForwardL0)});
    cases.push_back({"level0/inverse", s.order, ours(fftRealInverseL0)});
#ifdef MQD_HAVE_FFTW
    double* real = s.real;
    fftw_complex* spectrum = s.spectrum;
    fftw_plan forward = s.forward, inverse = s.inverse;
    cases.push_back({"fftw/forward", s.order, [real, src, n, forward] {
                         std::memcpy(real, src, n * sizeof(double));
                         fftw_execute(forward);
                         benchmark::DoNotOptimize(real);
                         benchmark::ClobberMemory();
                     }});
    // The inverse destroys its input: it starts from a copy of n + 2 doubles (N/2 + 1 bins).
    cases.push_back({"copy2", s.order, [spectrum, src, n] {
                         std::memcpy(spectrum, src, (n + 2) * sizeof(double));
                         benchmark::DoNotOptimize(spectrum);
                         benchmark::ClobberMemory();
                     }});
    cases.push_back({"fftw/inverse", s.order, [real, spectrum, src, n, inverse] {
                         std::memcpy(spectrum, src, (n + 2) * sizeof(double));
                         fftw_execute(inverse);
                         benchmark::DoNotOptimize(real);
                         benchmark::ClobberMemory();
                     }});
#endif
}

void compareTransforms() {
    selectProcessorLevel();
    std::vector<std::unique_ptr<SizeState>> sizes;
    std::vector<Case> cases;
    for (int order = kMinOrder; order <= kMaxOrder; ++order) {
        sizes.push_back(std::make_unique<SizeState>(order));
        addCases(*sizes.back(), cases);
    }
    // Batch lengths of about kBatchSeconds, from a warm-up run of each case.
    for (Case& c : cases) {
        c.iterations = 16;
        double t = timeBatch(c);
        c.iterations = std::max<int64_t>(1, int64_t(kBatchSeconds / std::max(t, 1e-9)));
        timeBatch(c);
    }
    std::vector<std::pair<size_t, int>> order;
    for (size_t i = 0; i < cases.size(); ++i)
        for (int r = 0; r < kRepetitions; ++r)
            order.push_back({i, r});
    std::mt19937 rng(std::random_device{}());
    std::shuffle(order.begin(), order.end(), rng);
    for (const auto& [i, r] : order)
        cases[i].seconds.push_back(timeBatch(cases[i]));

    auto find = [&](const std::string& name, int o) -> const Case* {
        for (const Case& c : cases)
            if (c.name == name && c.order == o) return &c;
        return nullptr;
    };
    auto net = [&](const std::string& name, const char* baseline, int o) {
        const Case* c = find(name, o);
        const Case* b = find(baseline, o);
        if (!c || !b) return -1.0;
        return median(c->seconds) - median(b->seconds);
    };
    std::printf("\nTransforms, median of %d interleaved repetitions minus the copy (ns), level %d:\n",
                kRepetitions, fftProcessorLevel());
    std::printf("%6s %10s %10s %10s %10s %10s %10s %8s\n", "N", "fwd ours", "fwd lvl0", "fwd fftw",
                "inv ours", "inv lvl0", "inv fftw", "copy");
    for (int o = kMinOrder; o <= kMaxOrder; ++o)
        std::printf("%6d %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %8.1f\n", 1 << o,
                    1e9 * net("ours/forward", "copy", o), 1e9 * net("level0/forward", "copy", o),
                    1e9 * net("fftw/forward", "copy", o), 1e9 * net("ours/inverse", "copy", o),
                    1e9 * net("level0/inverse", "copy", o), 1e9 * net("fftw/inverse", "copy2", o),
                    1e9 * median(find("copy", o)->seconds));
    auto ratio = [&](const char* who, const char* kind, int o) {
        const double ours = net(std::string(who) + "/" + kind, "copy", o);
        const double fftw =
            net(std::string("fftw/") + kind, std::string(kind) == "forward" ? "copy" : "copy2", o);
        if (ours < 0.0 || fftw <= 0.0) return std::string("n/a");
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", ours / fftw);
        return std::string(text);
    };
    std::printf("\n");
    for (int o = kMinOrder; o <= kMaxOrder; ++o)
        std::printf("fft %d ours/fftw forward %s inverse %s\n", 1 << o, ratio("ours", "forward", o).c_str(),
                    ratio("ours", "inverse", o).c_str());
    std::printf("\nlevel 0:\n");
    for (int o = kMinOrder; o <= kMaxOrder; ++o)
        std::printf("fft %d level0/fftw forward %s inverse %s\n", 1 << o,
                    ratio("level0", "forward", o).c_str(), ratio("level0", "inverse", o).c_str());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compareTransforms();
    return 0;
}
