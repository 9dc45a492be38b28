// The instance under a host that misbehaves in every way at once (HostileHostSupport.h): its
// audio thread processes blocks of any length at new addresses, in place and with null pins,
// changing the rate, the block size and the program between them, while four other threads set
// odd values, restore program chunks, suspend and resume, and set random parameters. Each fault
// alone the instance survives; together they once reached a cross-fade that ended inside the
// fade step and crashed the audio thread. Every output sample stays finite and, once the host
// behaves again, the instance sounds.
//
// MQD_HOSTILE_SEEDS ("1,2,3") and MQD_HOSTILE_BLOCKS (blocks a seed) or MQD_HOSTILE_SECONDS set
// a longer run; `./run stress` runs it for minutes over several seeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Application.h"
#include "HangGuard.h"
#include "HostileHostSupport.h"

using namespace vsttest;

namespace {

std::vector<uint64_t> seedsFromEnvironment(std::vector<uint64_t> fallback) {
    const char* text = std::getenv("MQD_HOSTILE_SEEDS");
    if (!text || !*text) return fallback;
    std::vector<uint64_t> seeds;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty()) seeds.push_back(std::strtoull(part.c_str(), nullptr, 10));
    return seeds.empty() ? fallback : seeds;
}

long blocksFromEnvironment(long fallback) {
    const char* text = std::getenv("MQD_HOSTILE_BLOCKS");
    const long n = text ? std::atol(text) : 0;
    return n > 0 ? n : fallback;
}

// MQD_HOSTILE_SECONDS: a run of that long a seed instead of a number of blocks (./run stress).
double secondsFromEnvironment() {
    const char* text = std::getenv("MQD_HOSTILE_SECONDS");
    const double s = text ? std::atof(text) : 0.0;
    return s > 0.0 ? s : 0.0;
}

} // namespace

TEST(HostileHostStress, EveryFaultAtOnceLeavesTheOutputFiniteAndTheInstanceAlive) {
    // An odd seed paces the other threads by the audio thread's blocks, an even one lets them run
    // free (HostileHost): one of each.
    const std::vector<uint64_t> seeds = seedsFromEnvironment({11, 28});
    const long blocks = blocksFromEnvironment(800);
    const double seconds = secondsFromEnvironment();
    for (uint64_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempAppData appData;
        AEffect* e = mqd::createVstEffect(&ThreadSafeHost::callback, nullptr);
        ASSERT_NE(e, nullptr);
        resume(e, 48000.0f, 512);
        hangguard::Watchdog watchdog("the hostile host's run",
                                     hangguard::kBound * std::max<long>(1, blocks / 600) +
                                         std::chrono::seconds(long(seconds * 2)));
        HostileHost host(e, seed);
        const HostileRun run = host.run(blocks, seconds);
        watchdog.disarm();
        std::printf("seed %llu: %ld blocks, %ld chunks restored, %ld suspend cycles, peak after %.3f\n",
                    static_cast<unsigned long long>(seed), run.blocks, run.chunksRestored, run.suspendCycles,
                    run.peakAfter);
        if (seconds == 0.0) {
            EXPECT_EQ(run.blocks, blocks);
        }
        EXPECT_EQ(run.badSamples, 0);
        EXPECT_TRUE(run.aliveAfter) << "peak after the host behaved again: " << run.peakAfter;
        call(e, effMainsChanged, 0, 0);
        call(e, effClose);
        mqd::appShutdown();
    }
}
