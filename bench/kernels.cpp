// Per-sample cost of the kernels at the block sizes the process graph runs (32, 128 and 512
// samples): the compressor's stages, the main arithmetic and mixing kernels, the meter and the tube
// shaper, each called directly on its buffers; and the fixed cost of issuing a call through the
// kernel context. The "ns/sample" column is the time per processed sample.

#include "fft/FftEngine.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRAKernels.h"
#include "tools/common/DemoSignal.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kMaxBlock = 512;

std::vector<double> noise(int n, unsigned seed, double lo = -1.0, double hi = 1.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<double> x(n);
    for (double& v : x)
        v = u(rng);
    return x;
}

void countSamples(benchmark::State& state, int block) {
    state.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(block) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void blockSizes(benchmark::internal::Benchmark* b) {
    b->Arg(32)->Arg(128)->Arg(512);
}

// --- Arithmetic and mixing ------------------------------------------------------------------

// Runs a stateless kernel on plain buffers (output, then up to four inputs).
void arithmetic(benchmark::State& state, ZOFRAKernelFunction kernel, double constant) {
    const int block = static_cast<int>(state.range(0));
    std::vector<double> out(kMaxBlock), a = noise(kMaxBlock, 1), b = noise(kMaxBlock, 2),
                                        c = noise(kMaxBlock, 3), d = noise(kMaxBlock, 4, 0.0, 1.0);
    ZOFRAKernelCall call{};
    call.sampleCount = block;
    call.constant = constant;
    double* args[] = {out.data(), a.data(), b.data(), c.data(), d.data()};
    for (int i = 0; i < 5; ++i)
        call.argData[i] = reinterpret_cast<unsigned char*>(args[i]);
    for (auto _ : state) {
        kernel(&call);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, block);
}

#define ARITHMETIC(name, constant)                                                                           \
    void BM_##name(benchmark::State& s) {                                                                    \
        arithmetic(s, ZOFRA_##name, constant);                                                               \
    }                                                                                                        \
    BENCHMARK(BM_##name)->Apply(blockSizes);

ARITHMETIC(copy, 0.0)
ARITHMETIC(add2, 0.0)
ARITHMETIC(add4, 0.0)
ARITHMETIC(add2i, 0.0)
ARITHMETIC(add2mul, 0.5)
ARITHMETIC(mulc, 0.5)
ARITHMETIC(mul2, 0.0)
ARITHMETIC(mul2addi, 0.0)
ARITHMETIC(div2, 0.0)
ARITHMETIC(abs, 0.0)
ARITHMETIC(max2, 0.0)
ARITHMETIC(min4, 0.0)
ARITHMETIC(mix, 0.3)
ARITHMETIC(mixb, 0.0)
ARITHMETIC(mixbc, 0.7)
ARITHMETIC(fill0, 0.0)
ARITHMETIC(fillc, 0.25)

#undef ARITHMETIC

// --- Compressor stages ----------------------------------------------------------------------

// Detector levels (noise magnitudes with louder and quieter stretches) and the gain the release
// stage makes of them, which is what the attack, transient and envelope stages see.
struct StageInputs {
    std::vector<double> level, gain;
    StageInputs() : level(noise(kMaxBlock, 5, 0.0, 1.0)), gain(kMaxBlock) {
        for (int i = 0; i < kMaxBlock; ++i)
            level[i] *= (i / 64) % 2 ? 4.0 : 0.3;
        BrakkRlsState r{};
        r.releaseTime = 0.1;
        r.drive = 4.0;
        run(ZOFRA_brakkrlsi, 0, 48000.0, &r, nullptr, nullptr);
        run(ZOFRA_brakkrls, kMaxBlock, 0.0, gain.data(), &r, level.data());
    }
    static void run(ZOFRAKernelFunction kernel, int n, double constant, void* a0, void* a1, void* a2,
                    void* a3 = nullptr) {
        ZOFRAKernelCall call{};
        call.sampleCount = n;
        call.constant = constant;
        void* args[] = {a0, a1, a2, a3};
        for (int i = 0; i < 4; ++i)
            call.argData[i] = static_cast<unsigned char*>(args[i]);
        kernel(&call);
    }
};

// Runs a stage's process kernel block after block on one state (initialised by `init` at 48 kHz
// after `setup` wrote its settings), the way a module does.
template <typename StateT, typename Setup>
void stage(benchmark::State& state, ZOFRAKernelFunction process, ZOFRAKernelFunction init, Setup setup,
           bool fromGain, bool twoInputs = false) {
    const int block = static_cast<int>(state.range(0));
    static const StageInputs inputs;
    std::vector<double> out(kMaxBlock);
    StateT s{};
    setup(&s);
    StageInputs::run(init, 0, 48000.0, &s, nullptr, nullptr);
    double* in = const_cast<double*>(fromGain ? inputs.gain.data() : inputs.level.data());
    double* in2 = const_cast<double*>(inputs.gain.data());
    int offset = 0;
    for (auto _ : state) {
        // Walk through the input so that the stage sees changing levels.
        StageInputs::run(process, block, 0.0, out.data(), &s, in + offset,
                         twoInputs ? in2 + offset : nullptr);
        offset = (offset + block) % kMaxBlock;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, block);
}

// The settings of the transient and envelope stages, shared by their two variants.
void setTransient(BrakkTRState* t) {
    t->frequency = 300.0;
    t->attackTime = 0.003;
    t->releaseTime = 0.05;
}
void setEnvelope(BrakkEnvState* e) {
    e->frequency = 200.0;
    e->gain = 10.0;
    e->releaseTime = 0.02;
}

void BM_brakkrls(benchmark::State& s) {
    stage<BrakkRlsState>(
        s, ZOFRA_brakkrls, ZOFRA_brakkrlsi,
        [](BrakkRlsState* r) {
            r->releaseTime = 0.1;
            r->drive = 4.0;
        },
        false);
}
void BM_brakkrls_inverse(benchmark::State& s) {
    stage<BrakkRlsState>(
        s, ZOFRA_brakkrls, ZOFRA_brakkrlsi,
        [](BrakkRlsState* r) {
            r->releaseTime = 0.1;
            r->drive = 4.0;
            r->inverse = 1;
        },
        false);
}
template <int Mode> void BM_brakkatk(benchmark::State& s) {
    stage<BrakkAtkState>(
        s, ZOFRA_brakkatk, ZOFRA_brakkatki,
        [](BrakkAtkState* a) {
            a->attackTime = 0.005;
            a->attackMode = Mode;
        },
        true);
}
void BM_brakktr(benchmark::State& s) {
    stage<BrakkTRState>(s, ZOFRA_brakktr, ZOFRA_brakktri, setTransient, true);
}
void BM_brakktr2(benchmark::State& s) {
    stage<BrakkTRState>(s, ZOFRA_brakktr2, ZOFRA_brakktri, setTransient, true);
}
void BM_brakkenv(benchmark::State& s) {
    stage<BrakkEnvState>(s, ZOFRA_brakkenv, ZOFRA_brakkenvi, setEnvelope, true);
}
void BM_brakkenv2(benchmark::State& s) {
    stage<BrakkEnvState>(s, ZOFRA_brakkenv2, ZOFRA_brakkenvi, setEnvelope, true, true);
}
BENCHMARK(BM_brakkrls)->Apply(blockSizes);
BENCHMARK(BM_brakkrls_inverse)->Apply(blockSizes);
BENCHMARK_TEMPLATE(BM_brakkatk, 0)->Apply(blockSizes);
BENCHMARK_TEMPLATE(BM_brakkatk, 1)->Apply(blockSizes);
BENCHMARK_TEMPLATE(BM_brakkatk, 2)->Apply(blockSizes);
BENCHMARK(BM_brakktr)->Apply(blockSizes);
BENCHMARK(BM_brakktr2)->Apply(blockSizes);
BENCHMARK(BM_brakkenv)->Apply(blockSizes);
BENCHMARK(BM_brakkenv2)->Apply(blockSizes);

// The cosines of a release table set (three per row, 127 rows, at a release time of 0.1 s and
// 48 kHz): the library's std::cos one at a time against ZOFRACosines, which gives the same bits.
std::vector<double> releaseTableArguments() {
    std::vector<double> x;
    const double w0 = 6.283185307179586 / 48000.0;
    for (int k = 1; k < 128; ++k) {
        const double wk = w0 / (127.0 * 0.1 / k);
        for (double f : {7.56, 1.31, 1.5})
            x.push_back(f * wk);
    }
    return x;
}
void BM_cosines_library(benchmark::State& s) {
    const std::vector<double> x = releaseTableArguments();
    std::vector<double> out(x.size());
    for (auto _ : s) {
        for (size_t i = 0; i < x.size(); ++i)
            out[i] = std::cos(x[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countSamples(s, static_cast<int>(x.size()));
}
// Argument: the processor level of the block passes (0 baseline, 5 AVX, skipped without it).
void BM_cosines_series(benchmark::State& s) {
    selectProcessorLevel();
    const int32_t level = static_cast<int32_t>(s.range(0));
    if (level == 5 && fftProcessorLevel() != 5) {
        s.SkipWithError("no AVX");
        return;
    }
    ZOFRABrakkBlocksUseLevel(level);
    const std::vector<double> x = releaseTableArguments();
    std::vector<double> out(x.size());
    for (auto _ : s) {
        ZOFRACosines(out.data(), x.data(), static_cast<int32_t>(x.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ZOFRABrakkBlocksUseLevel(-1);
    countSamples(s, static_cast<int>(x.size()));
}
BENCHMARK(BM_cosines_library);
BENCHMARK(BM_cosines_series)->Arg(0)->Arg(5);

// Two release stages (two channel groups of one channel each: dual mono, mid and side), each in
// a call of its own (0) and both in one call (1), on the magnitudes of the demonstration's two
// channels, as the key of dual mono gives them. Arguments: the block size, and the processor
// level of the block passes (0 baseline, 5 AVX, skipped without it).
template <int Form> void BM_releasePair(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    selectProcessorLevel();
    const int32_t level = static_cast<int32_t>(state.range(1));
    if (level == 5 && fftProcessorLevel() != 5) {
        state.SkipWithError("no AVX");
        return;
    }
    ZOFRABrakkBlocksUseLevel(level);
    constexpr int kFrames = 48000; // a second: a kick, a noise burst and the tone between
    static const std::vector<double> levels = [] {
        const std::vector<float> x = mqdtools::demoSignal(kFrames, 48000.0);
        std::vector<double> m(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            m[(i % 2) * kFrames + i / 2] = std::fabs(double(x[i]));
        return m;
    }();
    std::vector<double> outA(kMaxBlock), outB(kMaxBlock);
    BrakkRlsState a{}, b{};
    a.releaseTime = 0.1;
    a.drive = 4.0;
    b.releaseTime = 0.25;
    b.drive = 2.0;
    StageInputs::run(ZOFRA_brakkrlsi, 0, 48000.0, &a, nullptr, nullptr);
    StageInputs::run(ZOFRA_brakkrlsi, 0, 48000.0, &b, nullptr, nullptr);
    double* inA = const_cast<double*>(levels.data());
    double* inB = const_cast<double*>(levels.data() + kFrames);
    int offset = 0;
    for (auto _ : state) {
        if constexpr (Form == 1) {
            ZOFRAKernelCall call{};
            call.sampleCount = block;
            void* args[] = {outA.data(), &a, inA + offset, outB.data(), &b, inB + offset};
            for (int i = 0; i < 6; ++i)
                call.argData[i] = static_cast<unsigned char*>(args[i]);
            ZOFRA_brakkrlsx2(&call);
        } else {
            StageInputs::run(ZOFRA_brakkrls, block, 0.0, outA.data(), &a, inA + offset);
            StageInputs::run(ZOFRA_brakkrls, block, 0.0, outB.data(), &b, inB + offset);
        }
        offset += block;
        if (offset + block > kFrames) offset = 0;
        benchmark::DoNotOptimize(outA.data());
        benchmark::DoNotOptimize(outB.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, block);
}
BENCHMARK_TEMPLATE(BM_releasePair, 0)->ArgsProduct({{64, 512}, {0, 5}});
BENCHMARK_TEMPLATE(BM_releasePair, 1)->ArgsProduct({{64, 512}, {0, 5}});

// The two attack stages and the transient stage that read one release stage's gain, as the
// compressor's tree has them: each in a call of its own (0), the attack stages in one call and the
// transient stage alone (1), all three in one call (2). Each stage waits at every sample for its
// own chain; running them side by side fills those waits.
template <int Form> void BM_gainStages(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    static const StageInputs inputs;
    std::vector<double> outA(kMaxBlock), outB(kMaxBlock), outT(kMaxBlock);
    BrakkAtkState a{}, b{};
    a.attackTime = 0.005;
    b.attackTime = 0.012;
    StageInputs::run(ZOFRA_brakkatki, 0, 48000.0, &a, nullptr, nullptr);
    StageInputs::run(ZOFRA_brakkatki, 0, 48000.0, &b, nullptr, nullptr);
    BrakkTRState t{};
    setTransient(&t);
    StageInputs::run(ZOFRA_brakktri, 0, 48000.0, &t, nullptr, nullptr);
    double* gain = const_cast<double*>(inputs.gain.data());
    int offset = 0;
    for (auto _ : state) {
        double* in = gain + offset;
        ZOFRAKernelCall call{};
        call.sampleCount = block;
        if constexpr (Form == 2) {
            void* args[] = {outA.data(), &a, in, outB.data(), &b, outT.data(), &t};
            for (int i = 0; i < 7; ++i)
                call.argData[i] = static_cast<unsigned char*>(args[i]);
            ZOFRA_brakkatktr(&call);
        } else if constexpr (Form == 1) {
            void* args[] = {outA.data(), &a, in, outB.data(), &b, in};
            for (int i = 0; i < 6; ++i)
                call.argData[i] = static_cast<unsigned char*>(args[i]);
            ZOFRA_brakkatkx2(&call);
            StageInputs::run(ZOFRA_brakktr, block, 0.0, outT.data(), &t, in);
        } else {
            StageInputs::run(ZOFRA_brakkatk, block, 0.0, outA.data(), &a, in);
            StageInputs::run(ZOFRA_brakkatk, block, 0.0, outB.data(), &b, in);
            StageInputs::run(ZOFRA_brakktr, block, 0.0, outT.data(), &t, in);
        }
        offset = (offset + block) % kMaxBlock;
        benchmark::DoNotOptimize(outA.data());
        benchmark::DoNotOptimize(outT.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, block);
}
BENCHMARK_TEMPLATE(BM_gainStages, 0)->Apply(blockSizes);
BENCHMARK_TEMPLATE(BM_gainStages, 1)->Apply(blockSizes);
BENCHMARK_TEMPLATE(BM_gainStages, 2)->Apply(blockSizes);

// --- Meter and tube shaper ------------------------------------------------------------------

void BM_tubeamp(benchmark::State& s) {
    stage<ZOFRATubeState>(
        s, ZOFRA_tubeamp, ZOFRA_tubeampi,
        [](ZOFRATubeState* t) {
            t->cutoff = 20.0;
            t->bias = 0.3;
            t->curvature = 0.7;
            t->drive = 2.0;
            t->level = 1.0;
        },
        false);
}
BENCHMARK(BM_tubeamp)->Apply(blockSizes);

// Two or three paired tube calls run together as a plan runs the tube stages of two or three
// channel pairs (the kernel's form for calls together), on the demonstration's channels, each
// pair's settings apart, outputs apart from inputs (a plan's steady case), with the joined scratch
// of a plan. Arguments: the block size, the calls (2 or 3) and the processor level of the block
// passes (0 baseline, 5 AVX, skipped without it). ns/sample is per frame of the block, all channels.
void BM_tubeampTogether(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    const int calls = static_cast<int>(state.range(1));
    selectProcessorLevel();
    const int32_t level = static_cast<int32_t>(state.range(2));
    if (level == 5 && fftProcessorLevel() != 5) {
        state.SkipWithError("no AVX");
        return;
    }
    ZOFRABrakkBlocksUseLevel(level);
    constexpr int kFrames = 48000;
    static const std::vector<float> demo = mqdtools::demoSignal(kFrames, 48000.0);
    std::vector<std::vector<double>> x(6, std::vector<double>(kFrames)), y(6, std::vector<double>(kMaxBlock));
    ZOFRATubeState st[6];
    for (int c = 0; c < 6; ++c) {
        for (int i = 0; i < kFrames; ++i)
            x[size_t(c)][size_t(i)] = double(demo[size_t(2 * i + c % 2)]) * (0.5 + 0.1 * c);
        st[c] = ZOFRATubeState{};
        st[c].cutoff = 20.0;
        st[c].bias = c % 2 ? -0.2 : 0.3;
        st[c].curvature = 0.1 * (c + 1);
        st[c].drive = 1.5 + c;
        st[c].level = 1.0;
        StageInputs::run(ZOFRA_tubeampi, 0, 48000.0, &st[c], nullptr, nullptr);
    }
    const ZOFRACallsTogether* together = ZOFRACallsTogetherOf(&zofra::tubeampx2);
    alignas(32) static double scratch[ZOFRA_JOINED_SCRATCH_DOUBLES];
    t_zofraJoinedScratch = scratch;
    ZOFRAKernelCall c[3]{};
    int offset = 0;
    for (auto _ : state) {
        for (int k = 0; k < calls; ++k) {
            c[k].sampleCount = block;
            void* args[] = {
                y[size_t(2 * k)].data(),     &st[2 * k],     x[size_t(2 * k)].data() + offset,
                y[size_t(2 * k + 1)].data(), &st[2 * k + 1], x[size_t(2 * k + 1)].data() + offset};
            for (int i = 0; i < 6; ++i)
                c[k].argData[i] = static_cast<unsigned char*>(args[i]);
        }
        if (calls == 3)
            together->runThree(&c[0], &c[1], &c[2]);
        else
            together->run(&c[0], &c[1]);
        offset += block;
        if (offset + block > kFrames) offset = 0;
        for (auto& out : y)
            benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    t_zofraJoinedScratch = nullptr;
    ZOFRABrakkBlocksUseLevel(-1);
    countSamples(state, block);
}
BENCHMARK(BM_tubeampTogether)->ArgsProduct({{64, 512}, {2, 3}, {0, 5}});

// The meters also at the 64 frames of a host's small blocks, where an open editor's meters weigh
// most.
void meterBlockSizes(benchmark::internal::Benchmark* b) {
    b->Arg(32)->Arg(64)->Arg(128)->Arg(512);
}

// A level meter of 16 block results of 64 samples at 48 kHz.
struct LevelMeter {
    std::vector<double> history = std::vector<double>(16);
    ZOFRAMeterState m{};
    LevelMeter() {
        m.historyLength = 16;
        m.blockLength = 64;
        m.integrationTime = 0.01;
        m.releaseTime = 0.3;
        m.referenceTime = 1.0;
        StageInputs::run(ZOFRA_meteri, 0, 48000.0, history.data(), &m, nullptr);
    }
};

void BM_metersub(benchmark::State& s) {
    const int block = static_cast<int>(s.range(0));
    std::vector<double> x = noise(kMaxBlock, 6);
    double readings[2];
    LevelMeter a;
    for (auto _ : s) {
        StageInputs::run(ZOFRA_metersub, block, 1.0, a.history.data(), &a.m, readings, x.data());
        benchmark::ClobberMemory();
    }
    countSamples(s, block);
}
BENCHMARK(BM_metersub)->Apply(meterBlockSizes);

// Two channels' level meters (the time per frame of both): two calls, then one paired call.
struct TwoMeters {
    std::vector<double> x = noise(kMaxBlock, 6), y = noise(kMaxBlock, 7);
    double readings[4];
    LevelMeter a, b;
};

void BM_metersub_twoCalls(benchmark::State& s) {
    const int block = static_cast<int>(s.range(0));
    TwoMeters t;
    for (auto _ : s) {
        StageInputs::run(ZOFRA_metersub, block, 1.0, t.a.history.data(), &t.a.m, t.readings, t.x.data());
        StageInputs::run(ZOFRA_metersub, block, 1.0, t.b.history.data(), &t.b.m, t.readings + 2, t.y.data());
        benchmark::ClobberMemory();
    }
    countSamples(s, block);
}
BENCHMARK(BM_metersub_twoCalls)->Apply(meterBlockSizes);

void BM_metersub2(benchmark::State& s) {
    const int block = static_cast<int>(s.range(0));
    TwoMeters t;
    for (auto _ : s) {
        ZOFRAKernelCall call{};
        call.sampleCount = block;
        call.constant = 1.0;
        void* args[] = {t.a.history.data(), &t.a.m,    t.x.data(), t.b.history.data(), &t.b.m,
                        t.y.data(),         t.readings};
        for (int i = 0; i < 7; ++i)
            call.argData[i] = static_cast<unsigned char*>(args[i]);
        ZOFRA_metersub2(&call);
        benchmark::ClobberMemory();
    }
    countSamples(s, block);
}
BENCHMARK(BM_metersub2)->Apply(meterBlockSizes);

// The editor's two meter groups, as a steady plan runs them (the time per frame of the group):
// four level meters in one loop (Form 0), and two level meters with a relative gain-reduction
// meter (Form 1), at the default settings (30 readings a second, a second's hold, 2 ms
// integration) on noise. Arguments: the block size, and the processor level (0
// baseline, 5 AVX with one meter in each lane, skipped without it).
template <int Form> void BM_meterGroup(benchmark::State& s) {
    const int block = static_cast<int>(s.range(0));
    selectProcessorLevel();
    const int32_t level = static_cast<int32_t>(s.range(1));
    if (level == 5 && fftProcessorLevel() != 5) {
        s.SkipWithError("no AVX");
        return;
    }
    ZOFRABrakkBlocksUseLevel(level);
    const int count = Form == 0 ? 4 : 3;
    std::vector<double> x[4], history[4];
    ZOFRAMeterState m[4] = {};
    double* h[4];
    ZOFRAMeterState* st[4];
    const double* in[4];
    for (int k = 0; k < count; ++k) {
        x[k] = noise(kMaxBlock, 20 + k);
        history[k].assign(30, 0.0);
        const bool reduction = Form == 1 && k == 2;
        m[k].initialValue = reduction ? 1.0 : 0.0;
        m[k].historyLength = 30;
        m[k].blockLength = 1600;
        m[k].integrationTime = 0.002;
        m[k].releaseTime = reduction ? 0.2 : 0.3;
        m[k].referenceTime = 1.0;
        m[k].relative = reduction;
        StageInputs::run(ZOFRA_meteri, 0, 48000.0, history[k].data(), &m[k], nullptr);
        h[k] = history[k].data();
        st[k] = &m[k];
        in[k] = x[k].data();
    }
    if (Form == 1)
        for (double& v : x[2])
            v = 1.0 - 0.5 * std::fabs(v); // a gain signal
    const double gains[4] = {1.0, 1.0, 1.0, 1.0};
    double readings[8];
    for (auto _ : s) {
        if (Form == 0)
            ZOFRAMeterLevels(h, st, in, 4, block, gains, readings);
        else
            ZOFRAMeterLevelsAndReduction(h, st, in, block, gains, readings);
        benchmark::ClobberMemory();
    }
    ZOFRABrakkBlocksUseLevel(-1);
    countSamples(s, block);
}
void meterGroupArgs(benchmark::internal::Benchmark* b) {
    for (int level : {0, 5})
        for (int block : {64, 512})
            b->Args({block, level});
}
BENCHMARK_TEMPLATE(BM_meterGroup, 0)->Apply(meterGroupArgs);
BENCHMARK_TEMPLATE(BM_meterGroup, 1)->Apply(meterGroupArgs);

// --- Issuing through the context ------------------------------------------------------------

// The fixed cost of one call: a record from the pool, references taken and dropped, a tiny kernel.
void BM_issueFill8(benchmark::State& s) {
    CZOFRAContext* ctx = CZOFRAContext::create();
    ZOFRABufferHandle out = ctx->takeBuffer(8 * 8);
    for (auto _ : s) {
        ctx->issueCallWithConstant(&zofra::fillc, 8, 1.0, out);
        benchmark::ClobberMemory();
    }
    CZOFRAContext::destroy(ctx);
}
BENCHMARK(BM_issueFill8);

// A release stage issued through the context with its state in a pooled buffer, as a module does.
void BM_brakkrls_issued(benchmark::State& s) {
    const int block = static_cast<int>(s.range(0));
    CZOFRAContext* ctx = CZOFRAContext::create();
    ZOFRABufferHandle out = ctx->takeBuffer(kMaxBlock * 8), in = ctx->takeBuffer(kMaxBlock * 8);
    ZOFRABufferHandle st = ctx->takeBuffer(sizeof(BrakkRlsState));
    std::vector<double> x = noise(kMaxBlock, 5, 0.0, 1.0);
    std::memcpy(ctx->bufferData(in), x.data(), sizeof(double) * kMaxBlock);
    auto* r = reinterpret_cast<BrakkRlsState*>(ctx->bufferData(st));
    std::memset(r, 0, sizeof(*r));
    r->releaseTime = 0.1;
    r->drive = 4.0;
    ctx->issueCallWithConstant(&zofra::brakkrlsi, 0, 48000.0, st);
    for (auto _ : s) {
        ctx->issueCall(&zofra::brakkrls, block, out, st, in);
        benchmark::ClobberMemory();
    }
    countSamples(s, block);
    CZOFRAContext::destroy(ctx);
}
BENCHMARK(BM_brakkrls_issued)->Apply(blockSizes);

} // namespace
