// Speed of the FFT engine's real transforms at a few orders (FFTW's real transform of the same
// size as the yardstick when it is available) and the throughput of the partitioned convolution
// of a 4096-tap filter on 512-sample blocks.

#include "fft/FftEngine.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/CZOFRAConvolver.h"

#include <benchmark/benchmark.h>

#ifdef MQD_HAVE_FFTW
#include <fftw3.h>
#endif

#include <random>
#include <vector>

namespace {

std::vector<double> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x)
        v = u(rng);
    return x;
}

struct RealFft {
    std::vector<uint8_t> spec, init, work;
    FftRealSpec* record = nullptr;
    explicit RealFft(int32_t order) {
        int32_t s = 0, i = 0, w = 0;
        fftRealGetSize(order, kFftNoScale, 1, &s, &i, &w);
        spec.resize(size_t(s));
        init.resize(size_t(i) + 1);
        work.resize(size_t(w) + 1);
        fftRealInit(&record, order, kFftNoScale, 1, spec.data(), init.data());
    }
};

void BM_RealForward(benchmark::State& state) {
    const int32_t order = int32_t(state.range(0));
    selectProcessorLevel();
    RealFft fft(order);
    std::vector<double> data = noise(size_t(1) << order, 1);
    for (auto _ : state) {
        fftRealForward(data.data(), fft.record, fft.work.data());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t(1) << order));
}
BENCHMARK(BM_RealForward)->Arg(6)->Arg(8)->Arg(10)->Arg(13)->Arg(15)->Arg(17)->Arg(20);

void BM_RealInverse(benchmark::State& state) {
    const int32_t order = int32_t(state.range(0));
    selectProcessorLevel();
    RealFft fft(order);
    std::vector<double> data = noise(size_t(1) << order, 2);
    for (auto _ : state) {
        fftRealInverse(data.data(), fft.record, fft.work.data());
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t(1) << order));
}
BENCHMARK(BM_RealInverse)->Arg(6)->Arg(8)->Arg(10)->Arg(13)->Arg(15)->Arg(17)->Arg(20);

#ifdef MQD_HAVE_FFTW
void BM_FftwRealForward(benchmark::State& state) {
    const int order = int(state.range(0));
    const int n = 1 << order;
    double* in = fftw_alloc_real(size_t(n));
    fftw_complex* out = fftw_alloc_complex(size_t(n / 2 + 1));
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    const std::vector<double> x = noise(size_t(n), 1);
    std::copy(x.begin(), x.end(), in);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}
BENCHMARK(BM_FftwRealForward)->Arg(6)->Arg(8)->Arg(10)->Arg(13)->Arg(15)->Arg(17)->Arg(20);
#endif

// A 4096-tap filter on 512-sample blocks, as the FIR module runs it: samples per second.
void BM_Convolution4096Taps(benchmark::State& state) {
    constexpr int32_t kBlock = 512;
    constexpr int32_t kTaps = 4096;
    selectProcessorLevel();
    CZOFRAContext* context = CZOFRAContext::create();
    const ZOFRABufferHandle tapBuffer = context->takeBuffer(kTaps * 8);
    const std::vector<double> taps = noise(kTaps, 3);
    std::copy(taps.begin(), taps.end(), context->bufferSamples(tapBuffer));
    ZOFRATapChunk chunk{context, tapBuffer, kTaps, nullptr};
    const ZOFRATapList list{kTaps, &chunk};
    auto* conv = new CZOFRAConvolver();
    conv->plan(context, kBlock, &list);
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
    state.counters["groups"] = double(conv->groups.count());
    delete conv;
    context->releaseBuffer(in);
    context->releaseBuffer(out);
    context->releaseBuffer(tapBuffer);
    CZOFRAContext::destroy(context);
}
BENCHMARK(BM_Convolution4096Taps);

} // namespace
