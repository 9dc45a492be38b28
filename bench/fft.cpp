// Speed of the FFT engine's real transforms against FFTW's (used here only as the yardstick),
// forward and inverse, sizes 64 to 16384, and the cost per sample of the partitioned convolution
// of 4096- and 44100-tap filters on 128-sample blocks.
//
// After the benchmark tables one line per size compares the two engines:
//   fft N ours/fftw forward R inverse R
// where R is our time divided by FFTW's (below 1: ours is faster).

#include "fft/FftEngine.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/CZOFRAConvolver.h"

#include <benchmark/benchmark.h>

#ifdef MQD_HAVE_FFTW
#include <fftw3.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMinOrder = 6;  // 64
constexpr int kMaxOrder = 14; // 16384

std::vector<double> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x)
        v = u(rng);
    return x;
}

struct RealFft {
    std::vector<uint8_t> fftSetup, init, work;
    FftRealSpec* record = nullptr;
    explicit RealFft(int32_t order) {
        int32_t s = 0, i = 0, w = 0;
        fftRealGetSize(order, kFftNoScale, 1, &s, &i, &w);
        fftSetup.resize(size_t(s));
        init.resize(size_t(i) + 1);
        work.resize(size_t(w) + 1);
        fftRealInit(&record, order, kFftNoScale, 1, fftSetup.data(), init.data());
    }
};

// Every timed transform starts from the same input (copied in), so repeated unscaled transforms
// cannot run away to infinities; both engines pay for the same copy.
template <bool Forward> void BM_Ours(benchmark::State& state) {
    const int32_t order = int32_t(state.range(0));
    const size_t n = size_t(1) << order;
    selectProcessorLevel();
    RealFft fft(order);
    const std::vector<double> source = noise(n, 1);
    std::vector<double> data(n);
    for (auto _ : state) {
        std::memcpy(data.data(), source.data(), n * sizeof(double));
        if (Forward)
            fftRealForward(data.data(), fft.record, fft.work.data());
        else
            fftRealInverse(data.data(), fft.record, fft.work.data());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_Ours<true>)->Name("ours/forward")->DenseRange(kMinOrder, kMaxOrder);
BENCHMARK(BM_Ours<false>)->Name("ours/inverse")->DenseRange(kMinOrder, kMaxOrder);

#ifdef MQD_HAVE_FFTW
template <bool Forward> void BM_Fftw(benchmark::State& state) {
    const int order = int(state.range(0));
    const int n = 1 << order;
    double* real = fftw_alloc_real(size_t(n));
    fftw_complex* spectrum = fftw_alloc_complex(size_t(n / 2 + 1));
    fftw_plan plan = Forward ? fftw_plan_dft_r2c_1d(n, real, spectrum, FFTW_MEASURE)
                             : fftw_plan_dft_c2r_1d(n, spectrum, real, FFTW_MEASURE);
    const std::vector<double> source = noise(size_t(n) + 2, 1);
    for (auto _ : state) {
        if (Forward)
            std::memcpy(real, source.data(), size_t(n) * sizeof(double));
        else
            std::memcpy(spectrum, source.data(), size_t(n + 2) * sizeof(double));
        fftw_execute(plan);
        benchmark::DoNotOptimize(real);
        benchmark::DoNotOptimize(spectrum);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
    fftw_destroy_plan(plan);
    fftw_free(real);
    fftw_free(spectrum);
}
BENCHMARK(BM_Fftw<true>)->Name("fftw/forward")->DenseRange(kMinOrder, kMaxOrder);
BENCHMARK(BM_Fftw<false>)->Name("fftw/inverse")->DenseRange(kMinOrder, kMaxOrder);
#endif

// A long filter on 128-sample blocks, as the FIR module runs it; the counter is the cost of one
// output sample.
void BM_Convolution(benchmark::State& state) {
    constexpr int32_t kBlock = 128;
    const int32_t taps = int32_t(state.range(0));
    selectProcessorLevel();
    CZOFRAContext* context = CZOFRAContext::create();
    const ZOFRABufferHandle tapBuffer = context->takeBuffer(taps * 8);
    const std::vector<double> values = noise(size_t(taps), 3);
    std::copy(values.begin(), values.end(), context->bufferSamples(tapBuffer));
    ZOFRATapChunk chunk{context, tapBuffer, taps, nullptr};
    const ZOFRATapList list{taps, &chunk};
    auto* conv = new CZOFRAConvolver();
    if (!conv->plan(context, kBlock, &list))
        state.SkipWithError("convolution plan failed");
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
    state.counters["s/sample"] =
        benchmark::Counter(double(kBlock), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
    delete conv;
    context->releaseBuffer(in);
    context->releaseBuffer(out);
    context->releaseBuffer(tapBuffer);
    CZOFRAContext::destroy(context);
}
BENCHMARK(BM_Convolution)->Name("convolution/taps")->Arg(4096)->Arg(44100);

// Console output as usual, keeping each run's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                seconds[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    for (int order = kMinOrder; order <= kMaxOrder; ++order) {
        const std::string arg = "/" + std::to_string(order);
        auto ratio = [&](const char* kind) {
            auto ours = reporter.seconds.find(std::string("ours/") + kind + arg);
            auto fftw = reporter.seconds.find(std::string("fftw/") + kind + arg);
            if (ours == reporter.seconds.end() || fftw == reporter.seconds.end() || fftw->second <= 0.0)
                return std::string("n/a");
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", ours->second / fftw->second);
            return std::string(text);
        };
        std::printf("fft %d ours/fftw forward %s inverse %s\n", 1 << order, ratio("forward").c_str(),
                    ratio("inverse").c_str());
    }
    return 0;
}
