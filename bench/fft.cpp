// Speed of the FFT engine's real transforms against FFTW's (used here only as the yardstick),
// forward and inverse, sizes 64 to 16384, and the cost per sample of the partitioned convolution
// of 4096- and 44100-tap filters on 128-sample blocks.
//
// The convolution runs as Google Benchmark cases, at the selected processor level and at level 0.
// The transforms are compared by a run of our own, so that the engines see the same machine state.
// A trial times, for one size and one direction, each of: the copy that every timed transform starts
// from (the unscaled transforms would otherwise run away to infinities), our transform at the
// selected level, our level-0 transform and FFTW's (planned with FFTW_MEASURE before any timing, the
// fastest of five plans),
// each as a short batch, in a random order. All trials of all repetitions run in one random order.
// A time is the median over the repetitions minus the median copy; a ratio is the median over the
// repetitions of (ours - copy) / (FFTW - its copy) within one trial, which cancels the slow and
// fast spells of a busy machine. The summary has one line per size:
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
constexpr int kRepetitions = 51;
constexpr double kBatchSeconds = 2e-4;

// Every buffer starts on a 64-byte boundary, so that alignment does not change from run to run.
template <class T> struct Aligned64 {
    using value_type = T;
    Aligned64() = default;
    template <class U> Aligned64(const Aligned64<U>&) {}
    T* allocate(size_t count) {
        return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t(64)));
    }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(64)); }
    template <class U> bool operator==(const Aligned64<U>&) const { return true; }
};
template <class T> using AlignedVector = std::vector<T, Aligned64<T>>;

AlignedVector<double> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    AlignedVector<double> x(n);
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
    const AlignedVector<double> values = noise(size_t(taps), 3);
    std::copy(values.begin(), values.end(), context->bufferSamples(tapBuffer));
    ZOFRATapChunk chunk{context, tapBuffer, taps, nullptr};
    const ZOFRATapList list{taps, &chunk};
    auto* conv = new CZOFRAConvolver();
    if (!conv->plan(context, kBlock, &list)) state.SkipWithError("convolution plan failed");
    const ZOFRABufferHandle in = context->takeBuffer(kBlock * 8);
    const ZOFRABufferHandle out = context->takeBuffer(kBlock * 8);
    const AlignedVector<double> x = noise(kBlock, 4);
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
    AlignedVector<uint8_t> specMem, initMem, workMem;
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
    Case(std::string caseName, int caseOrder, std::function<void()> caseStep)
        : name(std::move(caseName)), order(caseOrder), step(std::move(caseStep)) {}
    std::string name; // "ours", "level0", "fftw" or "copy", "/" and the direction
    int order;
    std::function<void()> step;
    int64_t iterations = 1;
    std::vector<double> seconds; // per iteration, one per repetition (trial)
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

#ifdef MQD_HAVE_FFTW
// FFTW_MEASURE picks its plan by timing, which a busy machine can mislead; five plans made afresh
// (the planner's memory cleared before each) and the fastest of them kept give FFTW its due and the
// same plan from run to run.
template <class MakePlan, class Reset> fftw_plan bestPlan(MakePlan make, Reset reset) {
    fftw_plan best = nullptr;
    double bestSeconds = 0.0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        fftw_forget_wisdom();
        fftw_plan plan = make();
        std::vector<double> t;
        for (int r = 0; r < 9; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 64; ++i) {
                reset(); // the inverse destroys its input
                fftw_execute(plan);
            }
            t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(t.begin(), t.end());
        if (!best || t[4] < bestSeconds) {
            if (best) fftw_destroy_plan(best);
            best = plan;
            bestSeconds = t[4];
        } else {
            fftw_destroy_plan(plan);
        }
    }
    return best;
}
#endif

// Buffers of one size shared by all its cases.
struct SizeState {
    int order;
    size_t n;
    AlignedVector<double> source;
    AlignedVector<double> data;
    RealFft ours;
#ifdef MQD_HAVE_FFTW
    AlignedVector<double> realMem, spectrumMem;
    double* real = nullptr;
    fftw_complex* spectrum = nullptr;
    fftw_plan forward = nullptr, inverse = nullptr;
#endif
    explicit SizeState(int o) : order(o), n(size_t(1) << o), source(noise(n + 2, 1)), data(n + 2), ours(o) {
#ifdef MQD_HAVE_FFTW
        realMem.resize(n);
        spectrumMem.resize(n + 2);
        real = realMem.data();
        spectrum = reinterpret_cast<fftw_complex*>(spectrumMem.data());
        auto resetReal = [&] { std::memcpy(real, source.data(), n * sizeof(double)); };
        auto resetSpectrum = [&] { std::memcpy(spectrum, source.data(), (n + 2) * sizeof(double)); };
        forward =
            bestPlan([&] { return fftw_plan_dft_r2c_1d(int(n), real, spectrum, FFTW_MEASURE); }, resetReal);
        inverse = bestPlan([&] { return fftw_plan_dft_c2r_1d(int(n), spectrum, real, FFTW_MEASURE); },
                           resetSpectrum);
#endif
    }
    ~SizeState() {
#ifdef MQD_HAVE_FFTW
        fftw_destroy_plan(forward);
        fftw_destroy_plan(inverse);
#endif
    }
};

// The cases of one size: copy/forward, ours/forward, level0/forward, fftw/forward, then the same
// for the inverse with copy2/inverse (FFTW's inverse starts from N/2 + 1 bins, n + 2 doubles).
void addCases(SizeState& s, std::vector<Case>& cases) {
    double* data = s.data.data();
    const double* src = s.source.data();
    const size_t n = s.n;
    auto copyInto = [src](double* dst, size_t count) {
        return [dst, src, count] {
            std::memcpy(dst, src, count * sizeof(double));
            benchmark::DoNotOptimize(dst);
            benchmark::ClobberMemory();
        };
    };
    auto ours = [&s, data, src, n](Transform t) {
        return [&s, data, src, n, t] {
            std::memcpy(data, src, n * sizeof(double));
            t(data, s.ours.record, s.ours.workMem.data());
            benchmark::DoNotOptimize(data);
            benchmark::ClobberMemory();
        };
    };
    for (const char* kind : {"forward", "inverse"}) {
        const bool forward = std::strcmp(kind, "forward") == 0;
        const std::string k = kind;
        cases.push_back({"copy/" + k, s.order, copyInto(data, n)});
        cases.push_back({"ours/" + k, s.order, ours(forward ? fftRealForward : fftRealInverse)});
        cases.push_back({"level0/" + k, s.order, ours(forward ? fftRealForwardL0 : fftRealInverseL0)});
#ifdef MQD_HAVE_FFTW
        double* real = s.real;
        fftw_complex* spectrum = s.spectrum;
        if (forward) {
            fftw_plan plan = s.forward;
            cases.push_back({"copy2/" + k, s.order, copyInto(real, n)});
            cases.push_back({"fftw/" + k, s.order, [real, src, n, plan] {
                                 std::memcpy(real, src, n * sizeof(double));
                                 fftw_execute(plan);
                                 benchmark::DoNotOptimize(real);
                                 benchmark::ClobberMemory();
                             }});
        } else {
            fftw_plan plan = s.inverse;
            double* bins = reinterpret_cast<double*>(spectrum);
            cases.push_back({"copy2/" + k, s.order, copyInto(bins, n + 2)});
            cases.push_back({"fftw/" + k, s.order, [real, bins, src, n, plan] {
                                 std::memcpy(bins, src, (n + 2) * sizeof(double));
                                 fftw_execute(plan);
                                 benchmark::DoNotOptimize(real);
                                 benchmark::ClobberMemory();
                             }});
        }
#endif
    }
}

constexpr int kCasesPerTrial = 5;

void compareTransforms() {
    selectProcessorLevel();
    std::vector<std::unique_ptr<SizeState>> sizes;
    std::vector<Case> cases;
    for (int order = kMinOrder; order <= kMaxOrder; ++order) {
        sizes.push_back(std::make_unique<SizeState>(order));
        addCases(*sizes.back(), cases);
    }
    // Batch lengths of about kBatchSeconds, from the fastest of a few warm-up runs of each case (one
    // run that the system interrupts would otherwise leave a case with batches of a single, cold
    // iteration), and never fewer than 64 iterations.
    for (Case& c : cases) {
        c.iterations = 16;
        double t = timeBatch(c);
        for (int i = 0; i < 4; ++i)
            t = std::min(t, timeBatch(c));
        c.iterations = std::max<int64_t>(64, int64_t(kBatchSeconds / std::max(t, 1e-9)));
        timeBatch(c);
    }
    // Trials: consecutive runs of kCasesPerTrial cases (one size, one direction), in random order,
    // their cases shuffled too.
    const size_t trials = cases.size() / kCasesPerTrial;
    std::vector<size_t> schedule;
    for (size_t t = 0; t < trials; ++t)
        for (int r = 0; r < kRepetitions; ++r)
            schedule.push_back(t);
    std::mt19937 rng(std::random_device{}());
    std::shuffle(schedule.begin(), schedule.end(), rng);
    for (size_t t : schedule) {
        size_t members[kCasesPerTrial];
        for (int i = 0; i < kCasesPerTrial; ++i)
            members[i] = t * kCasesPerTrial + size_t(i);
        std::shuffle(members, members + kCasesPerTrial, rng);
        for (size_t i : members)
            cases[i].seconds.push_back(timeBatch(cases[i]));
    }

    auto find = [&](const std::string& name, int o) -> const Case* {
        for (const Case& c : cases)
            if (c.name == name && c.order == o) return &c;
        return nullptr;
    };
    auto net = [&](const std::string& who, const std::string& kind, int o) {
        const Case* c = find(who + "/" + kind, o);
        const Case* b = find((who == "fftw" ? "copy2/" : "copy/") + kind, o);
        if (!c || !b) return -1.0;
        return median(c->seconds) - median(b->seconds);
    };
    auto ratio = [&](const std::string& who, const std::string& kind, int o) {
        const Case* c = find(who + "/" + kind, o);
        const Case* b = find("copy/" + kind, o);
        const Case* f = find("fftw/" + kind, o);
        const Case* fb = find("copy2/" + kind, o);
        if (!c || !b || !f || !fb) return std::string("n/a");
        std::vector<double> r;
        for (size_t i = 0; i < c->seconds.size(); ++i)
            r.push_back((c->seconds[i] - b->seconds[i]) / (f->seconds[i] - fb->seconds[i]));
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", median(r));
        return std::string(text);
    };
    std::printf("\nTransforms, median of %d interleaved repetitions minus the copy (ns), level %d:\n",
                kRepetitions, fftProcessorLevel());
    std::printf("%6s %10s %10s %10s %10s %10s %10s %8s\n", "N", "fwd ours", "fwd lvl0", "fwd fftw",
                "inv ours", "inv lvl0", "inv fftw", "copy");
    for (int o = kMinOrder; o <= kMaxOrder; ++o)
        std::printf("%6d %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %8.1f\n", 1 << o,
                    1e9 * net("ours", "forward", o), 1e9 * net("level0", "forward", o),
                    1e9 * net("fftw", "forward", o), 1e9 * net("ours", "inverse", o),
                    1e9 * net("level0", "inverse", o), 1e9 * net("fftw", "inverse", o),
                    1e9 * median(find("copy/forward", o)->seconds));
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
