// Shared facts of one instance's audio side (tag "audio:audio-env"): processing flag, sample
// rate, block size, latency, running time, and the lock that serialises them with the queue of
// parameter changes bound for the audio side. The wrapper writes the fields from the host's
// calls; writes of the processing flag and the sample rate hold the lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CObject.h"
#include "Platform/Lock.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

class CAudioEnv : public CObject {
public:
    static CObject* create(CObjectClassRecord* record);
    CError* init() override;

    // The next seed of the anti-denormal noise generators (process-wide counter started from the
    // clock when the library is loaded).
    static int32_t nextNoiseSeed();
    // Makes the seeds go on from `next` (tests that render twice and compare the bits).
    static void restartNoiseSeeds(int32_t next);

    platform::Lock m_lock;
    uint8_t m_processing = 0;
    double m_sampleRate = 44100.0;
    int32_t m_blockSize = 512;
    // Output latency in frames: written on the audio thread, read by the host thread.
    std::atomic<int32_t> m_latency{0};
    double m_vizFrameRate = 0.0;
    // Seconds processed so far: advanced by the audio thread after each block, read as the time
    // stamp of parameter changes and visualisation data on the host's and the editor's threads.
    std::atomic<double> m_runningTime{0.0};

    // The last few different values of a kind that the graph met, newest replacing oldest: noted
    // on whatever thread builds or updates the part that meets them, read by the wrapper only while
    // nothing processes.
    template <typename T, int32_t N> struct RecentValues {
        void note(const T& value) {
            for (int32_t i = 0; i < count; i++)
                if (values[i] == value) return;
            values[next] = value;
            next = (next + 1) % N;
            if (count < N) count++;
        }
        const T* begin() const { return values; }
        const T* end() const { return values + count; }
        T values[N] = {};
        int32_t count = 0;
        int32_t next = 0;
    };

    // The settings of the compressor stages' tables met lately (those a host automates left out),
    // noted when the stages make or copy their tables, so that the start of processing makes their
    // tables at the other oversampling rates ahead of the audio thread (an oversampling change then
    // copies them).
    void noteStageTables(const ZOFRABrakkTableKey& key) { m_stageKeys.note(key); }
    RecentValues<ZOFRABrakkTableKey, 8> m_stageKeys;

    // The lengths in frames of the cross-fades the graph's parts were set up with lately (their fade
    // time at the rates they run at), so that the start of processing makes those fades' values
    // ahead and the fades read them.
    void noteFadeLength(int32_t frames) { m_fadeLengths.note(frames); }
    RecentValues<int32_t, 8> m_fadeLengths;
};

} // namespace mqd
