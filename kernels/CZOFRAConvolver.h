// Partitioned FFT convolution of a long FIR filter with a latency of one processing block.
//
// plan() searches the cheapest split of the filter into groups of equal-sized partitions (small
// partitions first for the one-block latency, larger ones further into the filter) and builds the
// groups. The owner then calls, per processing block, start() and then process() on every group
// with the same input and output buffers; the output is the input convolved with the taps, delayed
// by exactly the block size B.
#pragma once

#include "Core/CArray.h"
#include "kernels/CZOFRAPartitionGroup.h"
#include "kernels/ZOFRAConvolutionKernels.h"

#include <cstddef>
#include <cstdint>

class CZOFRAContext;

class CZOFRAConvolver {
public:
    // Smallest and largest block size (and partition size): 2^5 and 2^14.
    static constexpr int32_t kMinBlock = 32;
    static constexpr int32_t kMaxBlock = 16384;

    CZOFRAConvolver() = default;
    ~CZOFRAConvolver() = default; // groups are destroyed last first by the owning array
    CZOFRAConvolver(const CZOFRAConvolver&) = delete;
    CZOFRAConvolver& operator=(const CZOFRAConvolver&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    // Empties the convolver, then plans and builds its groups for block size B and the taps. An
    // empty tap list leaves no groups. Returns false, leaving no groups, when B is not a power of two
    // from 32 to 16384, the tap total is negative, or a transform set-up cannot be made. Taps whose
    // plan at B is kept (keepAhead) take the kept plan and copy its partitions' spectra.
    bool plan(CZOFRAContext* context, int32_t blockSize, const ZOFRATapList* taps);
    // Keeps for the process the plan of these taps at block size B with its partitions' spectra,
    // computed here as plan() computes them (the same bits): for a thread that may block (it takes
    // memory from the C heap), so that a later plan() of the same taps at the same block, on any
    // thread, copies the spectra instead of transforming the taps. Returns whether the plan is
    // kept: false for what plan() refuses, no taps, or no room left among the kept plans. Kept
    // plans are never changed or freed.
    static bool keepAhead(int32_t blockSize, const double* taps, int32_t tapCount);
    // Empties the convolver and plans it as `like`, a convolver of the same context that holds the
    // taps wanted: the same groups, with the spectra of its partitions copied rather than made
    // again. Returns false, leaving no groups, when `like` has none or a set-up cannot be made.
    bool planLike(CZOFRAContext* context, const CZOFRAConvolver& like);
    // How many plans have transformed taps in this process (every thread), and how many have
    // copied the spectra of a kept plan instead.
    static uint64_t plansMade();
    static uint64_t plansFromKept();
    // The recursive search for the cheapest plan from exponent e with r taps left.
    void searchPlan(double costSoFar, int32_t tapsRemaining, int32_t exponent);

    // The convolution starts again at the next block, as after plan() with the same taps (the same
    // output from there on), without transforming the taps again.
    void restart();
    // Per processing block: start() then process() on every group.
    void start(ZOFRABufferHandle input);
    void process(ZOFRABufferHandle input, ZOFRABufferHandle output, int32_t n);

    mqd::CArray<CZOFRAPartitionGroup*, 4, true> groups;
    int32_t exponentLimit = 9;
    double bestCost = 0.0;
    mqd::CArray<int32_t, 8> bestPlan; // pairs (exponent, partition count)
    mqd::CArray<int32_t, 8> path;     // the search's current partial plan

private:
    void empty();
};
