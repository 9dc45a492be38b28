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

    // The settings of the compressor stages' tables met lately (the last few different ones, those
    // a host automates left out): noted by the stages when they make or copy their tables, on
    // whatever thread builds them, so that the start of processing makes their tables at the other
    // oversampling rates ahead of the audio thread (an oversampling change then copies them). The
    // wrapper reads them only while nothing processes.
    static constexpr int32_t kStageKeys = 8;
    void noteStageTables(const ZOFRABrakkTableKey& key) {
        for (int32_t i = 0; i < m_stageKeyCount; i++)
            if (m_stageKeys[i] == key) return;
        m_stageKeys[m_stageKeyNext] = key;
        m_stageKeyNext = (m_stageKeyNext + 1) % kStageKeys;
        if (m_stageKeyCount < kStageKeys) m_stageKeyCount++;
    }
    ZOFRABrakkTableKey m_stageKeys[kStageKeys] = {};
    int32_t m_stageKeyCount = 0;
    int32_t m_stageKeyNext = 0;
};

} // namespace mqd
