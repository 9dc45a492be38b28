// Throughput of representative kernels on 512-sample blocks: issued through the kernel context
// (as the process graph does) and, for the arithmetic kernels, called directly.

#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRAKernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kBlock = 512;

std::vector<double> noise(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x)
        v = u(rng);
    return x;
}

// Calls a kernel directly on plain buffers (out, a, b, c, d).
void directKernel(benchmark::State& state, ZOFRAKernelFunction kernel, double constant) {
    std::vector<double> out(kBlock), a = noise(kBlock, 1), b = noise(kBlock, 2), c = noise(kBlock, 3),
                                     d = noise(kBlock, 4);
    ZOFRAKernelCall call{};
    call.sampleCount = kBlock;
    call.constant = constant;
    double* args[] = {out.data(), a.data(), b.data(), c.data(), d.data()};
    for (int i = 0; i < 5; ++i)
        call.argData[i] = reinterpret_cast<unsigned char*>(args[i]);
    for (auto _ : state) {
        kernel(&call);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_copy(benchmark::State& s) {
    directKernel(s, ZOFRA_copy, 0.0);
}
void BM_add4(benchmark::State& s) {
    directKernel(s, ZOFRA_add4, 0.0);
}
void BM_mulc(benchmark::State& s) {
    directKernel(s, ZOFRA_mulc, 0.5);
}
void BM_mix(benchmark::State& s) {
    directKernel(s, ZOFRA_mix, 0.3);
}
void BM_mixbc(benchmark::State& s) {
    directKernel(s, ZOFRA_mixbc, 0.7);
}
void BM_max4(benchmark::State& s) {
    directKernel(s, ZOFRA_max4, 0.0);
}
BENCHMARK(BM_copy);
BENCHMARK(BM_add4);
BENCHMARK(BM_mulc);
BENCHMARK(BM_mix);
BENCHMARK(BM_mixbc);
BENCHMARK(BM_max4);

// A stateful kernel issued through the context with its state in a pooled buffer.
template <typename StateT, typename Setup>
void issuedStage(benchmark::State& state, const ZOFRAKernelDescriptor* process,
                 const ZOFRAKernelDescriptor* init, Setup setup, double inputScale, double inputOffset) {
    CZOFRAContext* ctx = CZOFRAContext::create();
    ZOFRABufferHandle out = ctx->takeBuffer(kBlock * 8), in = ctx->takeBuffer(kBlock * 8);
    ZOFRABufferHandle st = ctx->takeBuffer(sizeof(StateT));
    std::vector<double> x = noise(kBlock, 5);
    for (double& v : x)
        v = std::fabs(v) * inputScale + inputOffset;
    std::memcpy(ctx->bufferData(in), x.data(), sizeof(double) * kBlock);
    std::memset(ctx->bufferData(st), 0, sizeof(StateT));
    setup(reinterpret_cast<StateT*>(ctx->bufferData(st)));
    ctx->issueCallWithConstant(init, 0, 48000.0, st);
    for (auto _ : state) {
        ctx->issueCall(process, kBlock, out, st, in);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    CZOFRAContext::destroy(ctx);
}

void BM_brakkrls(benchmark::State& s) {
    issuedStage<BrakkRlsState>(
        s, &zofra::brakkrls, &zofra::brakkrlsi,
        [](BrakkRlsState* r) {
            r->releaseTime = 0.1;
            r->drive = 4.0;
        },
        1.0, 0.0);
}
void BM_brakkatk(benchmark::State& s) {
    issuedStage<BrakkAtkState>(
        s, &zofra::brakkatk, &zofra::brakkatki,
        [](BrakkAtkState* a) {
            a->attackTime = 0.005;
            a->attackMode = 1;
        },
        0.5, 0.4);
}
void BM_tubeamp(benchmark::State& s) {
    issuedStage<ZOFRATubeState>(
        s, &zofra::tubeamp, &zofra::tubeampi,
        [](ZOFRATubeState* t) {
            t->cutoff = 20.0;
            t->bias = 0.3;
            t->curvature = 0.7;
            t->drive = 2.0;
            t->level = 1.0;
        },
        1.0, -0.5);
}
void BM_meter(benchmark::State& s) {
    CZOFRAContext* ctx = CZOFRAContext::create();
    ZOFRABufferHandle hist = ctx->takeBuffer(16 * 8), st = ctx->takeBuffer(sizeof(ZOFRAMeterState));
    ZOFRABufferHandle in = ctx->takeBuffer(kBlock * 8);
    std::vector<double> x = noise(kBlock, 6);
    std::memcpy(ctx->bufferData(in), x.data(), sizeof(double) * kBlock);
    auto* m = reinterpret_cast<ZOFRAMeterState*>(ctx->bufferData(st));
    std::memset(m, 0, sizeof(*m));
    m->historyLength = 16;
    m->blockLength = 64;
    m->integrationTime = 0.01;
    m->releaseTime = 0.3;
    m->referenceTime = 1.0;
    ctx->issueCallWithConstant(&zofra::meteri, 0, 48000.0, hist, st);
    for (auto _ : s) {
        ctx->issueCall(&zofra::meter, kBlock, hist, st, in);
        benchmark::ClobberMemory();
    }
    s.SetItemsProcessed(s.iterations() * kBlock);
    CZOFRAContext::destroy(ctx);
}
BENCHMARK(BM_brakkrls);
BENCHMARK(BM_brakkatk);
BENCHMARK(BM_tubeamp);
BENCHMARK(BM_meter);

// Issue overhead: a tiny kernel through the context.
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

} // namespace
