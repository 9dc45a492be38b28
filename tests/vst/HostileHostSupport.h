// A host that misbehaves in every way at once, for the stress test and its long-run command: its
// audio thread hands over new buffer addresses every block, in-place buffers, null pins, 32- and
// 64-bit blocks in turn, 0 to 2,560 frames (now and then 65,536), changes the sample rate and
// block size without a suspend and applies programs between blocks; beside it one thread sets odd
// and normal parameter values, one restores program chunks, one suspends and resumes (with the
// block size changed between) and one sets random parameters. Every thread draws from its own
// generator seeded from one seed, so a run is repeatable in what each thread does (not in how
// the threads meet). Afterwards the host behaves again: it resumes properly and processes music,
// which must come out alive.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "VstHostSupport.h"

namespace vsttest {

struct HostileRun {
    // What one run found: blocks processed, samples that were not finite, and whether the
    // instance sounded once the host behaved again.
    long blocks = 0;
    long badSamples = 0;
    long chunksRestored = 0;
    long suspendCycles = 0;
    bool aliveAfter = false;
    double peakAfter = 0.0;
};

class HostileHost {
public:
    HostileHost(AEffect* effect, uint64_t seed) : m_effect(effect), m_seed(seed) {}

    // Runs `blocks` blocks on the audio thread with the other threads busy beside it (or, with
    // `seconds` above 0, blocks until that long has passed: the long runs of ./run stress), then
    // lets the host behave and processes `goodBlocks` blocks of music.
    HostileRun run(long blocks, double seconds = 0.0, int goodBlocks = 64) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        HostileRun result;
        AEffect* e = m_effect;
        const VstInt32 programs = std::max<VstInt32>(1, e->numPrograms);
        // The program chunks the chunk thread restores, read while nothing else runs.
        std::vector<std::vector<uint8_t>> chunks;
        for (VstInt32 p = 0; p < programs; p++) {
            call(e, effSetProgram, 0, p);
            void* data = nullptr;
            const VstIntPtr size = call(e, effGetChunk, 1, 0, &data);
            if (size > 0 && data)
                chunks.emplace_back(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        }
        std::atomic<bool> stop{false};
        std::atomic<long> chunkCount{0}, cycles{0}, processed{0};
        // The threads beside the audio thread pace themselves by its blocks: each acts once the
        // audio thread has processed a few blocks since its last act, so that changes meet
        // blocks that run (a storm faster than the blocks only finds the gate closed).
        // Odd seeds pace the threads so; even ones let them act as fast as they can, a few
        // yields apart, so that their calls also fall inside the blocks.
        const bool paced = m_seed % 2 == 1;
        auto waitBlocks = [&](long from, long count) {
            if (!paced) {
                for (long i = 0; i < count; i++)
                    std::this_thread::yield();
                return;
            }
            while (!stop.load(std::memory_order_relaxed) &&
                   processed.load(std::memory_order_relaxed) < from + count)
                std::this_thread::yield();
        };

        // Odd and normal values of every parameter.
        std::thread oddValues([&] {
            std::mt19937_64 rng(m_seed * 7 + 1);
            const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 -1.0f,
                                 2.0f,
                                 1e-40f,
                                 0.0f,
                                 1.0f,
                                 0.5f};
            while (!stop.load(std::memory_order_relaxed)) {
                const VstInt32 index = VstInt32(rng() % uint64_t(std::max(1, e->numParams)));
                const float v = rng() % 3 == 0 ? odd[rng() % 9] : float(rng() % 1001) / 1000.0f;
                e->setParameter(e, index, v);
                (void)e->getParameter(e, index);
                waitBlocks(processed.load(), long(rng() % 4));
            }
        });
        // Program chunks restored on a thread of their own.
        std::thread chunkThread([&] {
            std::mt19937_64 rng(m_seed * 7 + 2);
            while (!stop.load(std::memory_order_relaxed) && !chunks.empty()) {
                std::vector<uint8_t>& c = chunks[rng() % chunks.size()];
                if (call(e, effSetChunk, 1, VstIntPtr(c.size()), c.data())) chunkCount++;
                waitBlocks(processed.load(), long(rng() % 6));
            }
        });
        // Suspend and resume, with the block size changed between.
        std::thread mains([&] {
            std::mt19937_64 rng(m_seed * 7 + 3);
            const VstInt32 sizes[] = {32, 64, 256, 512, 1024, 2560};
            while (!stop.load(std::memory_order_relaxed)) {
                call(e, effMainsChanged, 0, 0);
                call(e, effSetBlockSize, 0, sizes[rng() % 6]);
                call(e, effMainsChanged, 0, 1);
                cycles++;
                waitBlocks(processed.load(), 1 + long(rng() % 12));
            }
        });
        // Random parameters in the normal range.
        std::thread randomParams([&] {
            std::mt19937_64 rng(m_seed * 7 + 4);
            while (!stop.load(std::memory_order_relaxed)) {
                const VstInt32 index = VstInt32(rng() % uint64_t(std::max(1, e->numParams)));
                e->setParameter(e, index, float(rng() % 10001) / 10000.0f);
                waitBlocks(processed.load(), long(rng() % 3));
            }
        });

        std::mt19937_64 rng(m_seed * 7 + 5);
        const float rates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f, 192000.0f};
        // The length and the sample width hold for runs of blocks (so that blocks alike follow
        // each other, as a host's do) and change at random between runs.
        VstInt32 length = 512;
        bool doubles = false;
        for (long b = 0; seconds > 0.0 ? std::chrono::steady_clock::now() < until : b < blocks; b++) {
            if (rng() % 8 == 0) length = VstInt32(rng() % 2561);
            if (rng() % 16 == 0) doubles = !doubles;
            VstInt32 frames = length;
            if (rng() % 200 == 0) frames = 65536;
            if (rng() % 50 == 0) frames = 0;
            if (rng() % 60 == 0) call(e, effSetSampleRate, 0, 0, nullptr, rates[rng() % 5]);
            if (rng() % 60 == 0) call(e, effSetBlockSize, 0, VstIntPtr(1 + rng() % 4096));
            if (rng() % 40 == 0) call(e, effSetProgram, 0, VstIntPtr(rng() % uint64_t(programs)));
            if (rng() % 30 == 0) {
                const float odd[] = {std::numeric_limits<float>::quiet_NaN(), -3.0f, 7.0f, 0.0f, 1.0f};
                e->setParameter(e, VstInt32(rng() % uint64_t(std::max(1, e->numParams))), odd[rng() % 5]);
            }
            result.badSamples += processHostile(rng, frames, doubles);
            result.blocks++;
            processed.fetch_add(1, std::memory_order_relaxed);
        }
        stop = true;
        oddValues.join();
        chunkThread.join();
        mains.join();
        randomParams.join();
        result.chunksRestored = chunkCount.load();
        result.suspendCycles = cycles.load();

        // The host behaves again: a proper suspend and resume, then music.
        call(e, effMainsChanged, 0, 0);
        call(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        call(e, effSetBlockSize, 0, 512);
        call(e, effSetProgram, 0, 0);
        for (VstInt32 i = 0; i < e->numParams; i++)
            e->setParameter(e, i, e->getParameter(e, i));
        call(e, effMainsChanged, 0, 1);
        Block block(e, 512);
        for (int b = 0; b < goodBlocks; b++) {
            if (!block.process(e)) result.badSamples++;
            for (auto& c : block.out)
                for (float s : c)
                    result.peakAfter = std::max(result.peakAfter, double(std::fabs(s)));
        }
        result.aliveAfter = result.peakAfter > 1e-3;
        return result;
    }

private:
    // One block as the hostile host hands it over: fresh buffers at an offset that moves every
    // block, outputs that are the inputs now and then, null pins, 32- or 64-bit. Returns the
    // number of output samples that are not finite.
    long processHostile(std::mt19937_64& rng, VstInt32 frames, bool doubles) {
        AEffect* e = m_effect;
        const int32_t ins = std::max(0, e->numInputs), outs = std::max(0, e->numOutputs);
        const size_t n = size_t(frames);
        const size_t shift = size_t(rng() % 7);
        const bool inPlace = rng() % 5 == 0;
        const int nullEvery = rng() % 6 == 0 ? 2 + int(rng() % 3) : 0;
        m_inStore.assign(size_t(ins) * (n + 8), 0.0);
        m_outStore.assign(size_t(outs) * (n + 8), 0.0);
        for (int32_t c = 0; c < ins; c++) {
            double* d = m_inStore.data() + size_t(c) * (n + 8) + shift;
            for (size_t i = 0; i < n; i++)
                d[i] = 0.5 * std::sin(double(m_phase + int64_t(i)) * (0.01 + 0.003 * c));
        }
        m_phase += int64_t(n);
        if (doubles) return processAs(m_inStore, m_outStore, frames, shift, inPlace, nullEvery);
        m_inFloat.assign(m_inStore.begin(), m_inStore.end());
        m_outFloat.assign(m_outStore.size(), 0.0f);
        return processAs(m_inFloat, m_outFloat, frames, shift, inPlace, nullEvery);
    }

    // The block through the entry of the samples' width: one pin a channel at `shift` samples into
    // its stretch of `inStore` and `outStore`, the outputs the inputs where `inPlace`, every
    // `nullEvery`-th input pin null (one that is also an output stays). Returns the output
    // samples that are not finite.
    template <typename Sample>
    long processAs(std::vector<Sample>& inStore, std::vector<Sample>& outStore, VstInt32 frames, size_t shift,
                   bool inPlace, int nullEvery) {
        AEffect* e = m_effect;
        const int32_t ins = std::max(0, e->numInputs), outs = std::max(0, e->numOutputs);
        const size_t n = size_t(frames);
        std::vector<Sample*> in(static_cast<size_t>(ins)), out(static_cast<size_t>(outs));
        for (int32_t c = 0; c < ins; c++)
            in[size_t(c)] = inStore.data() + size_t(c) * (n + 8) + shift;
        for (int32_t c = 0; c < outs; c++)
            out[size_t(c)] =
                inPlace && c < ins ? in[size_t(c)] : outStore.data() + size_t(c) * (n + 8) + shift;
        for (int32_t c = 0; nullEvery && c < ins; c += nullEvery)
            if (!(inPlace && c < outs)) in[size_t(c)] = nullptr;
        if constexpr (sizeof(Sample) == sizeof(double))
            e->processDoubleReplacing(e, in.data(), out.data(), frames);
        else
            e->processReplacing(e, in.data(), out.data(), frames);
        long bad = 0;
        for (Sample* o : out)
            for (size_t i = 0; o && i < n; i++)
                if (!std::isfinite(o[i])) bad++;
        return bad;
    }

    AEffect* m_effect;
    uint64_t m_seed;
    int64_t m_phase = 0;
    std::vector<double> m_inStore, m_outStore;
    std::vector<float> m_inFloat, m_outFloat;
};

} // namespace vsttest
