// Compressed container of 1 MB of plausible data (the doubles of a smooth signal, as stored
// state holds them): writing it, reading it, and the round trip of both.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Times the compressed container's write and read paths on one fixed payload that each benchmark
// builds before its timed loop. The write and read helpers use the same id and abort the process
// on an error, so a failed call never counts as a timing. The benchmarks that read compare the
// result with the payload once the loop is over.
constexpr uint32_t kId = mqd::containerId("abnk");
constexpr int kBytes = 1 << 20;

// Sums three sines into 131072 doubles (1048576 / 8), about 2.7 s at 48 kHz; with nothing random
// in it, each benchmark compresses the same bytes.
mqd::CByteBuffer payload() {
    std::vector<double> x(kBytes / sizeof(double));
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        x[i] = 0.5 * std::sin(2.0 * M_PI * 220.0 * t) + 0.25 * std::sin(2.0 * M_PI * 3.1 * t) +
               0.1 * std::cos(2.0 * M_PI * 1234.5 * t);
    }
    return mqd::CByteBuffer(x.data(), kBytes);
}

void write(const mqd::CByteBuffer& data, mqd::CByteBuffer& stored) {
    mqd::CMemoryWriteBuffer out;
    // A non-null result means failure, and the error object is the caller's to delete.
    if (mqd::CError* e = out.writeCompressedData(data, kId)) {
        delete e;
        std::abort();
    }
    out.takeData(stored, false);
}

void read(const mqd::CByteBuffer& stored, mqd::CByteBuffer& back) {
    mqd::CMemoryReader in(stored.data(), stored.size());
    if (mqd::CError* e = in.readCompressedData(back, kId)) {
        delete e;
        std::abort();
    }
}

void BM_ContainerWrite(benchmark::State& state) {
    const mqd::CByteBuffer data = payload();
    mqd::CByteBuffer stored;
    for (auto _ : state) {
        write(data, stored);
        benchmark::DoNotOptimize(stored.data());
    }
    // Throughput counts uncompressed bytes, so it does not depend on how well the data compresses.
    state.SetBytesProcessed(state.iterations() * kBytes);
    state.counters["stored_bytes"] = stored.size();
}

void BM_ContainerRead(benchmark::State& state) {
    const mqd::CByteBuffer data = payload();
    mqd::CByteBuffer stored, back;
    // Stored once ahead of the loop, so that only reading is timed.
    write(data, stored);
    for (auto _ : state) {
        read(stored, back);
        benchmark::DoNotOptimize(back.data());
    }
    // Checks the last iteration's result only, outside the timing.
    if (!(back == data)) state.SkipWithError("payload differs");
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_ContainerRoundTrip(benchmark::State& state) {
    const mqd::CByteBuffer data = payload();
    mqd::CByteBuffer stored, back;
    for (auto _ : state) {
        write(data, stored);
        read(stored, back);
        benchmark::DoNotOptimize(back.data());
    }
    if (!(back == data)) state.SkipWithError("payload differs");
    // Each iteration counts the payload once, though it is both written and read.
    state.SetBytesProcessed(state.iterations() * kBytes);
}

BENCHMARK(BM_ContainerWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
