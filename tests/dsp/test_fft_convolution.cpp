// Tests of the partitioned FFT convolution: the plan search, the kernels, the latency and the
// independence from how the input is split into calls.

#include "Core/CBlockAllocator.h"
#include "fft/FftEngine.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/CZOFRAConvolver.h"
#include "kernels/CZOFRARealDFTSetup.h"
#include "kernels/CZOFRARealDFTWorkspace.h"
#include "kernels/ZOFRAConvolutionKernels.h"

#include "KernelTestUtil.h"
#include "dsp/NoiseTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

using dsptest::noise;

namespace {

class ConvolutionTest : public ::testing::Test {
protected:
    ~ConvolutionTest() override { CZOFRAContext::destroy(context); }

    // A tap list of the given taps, split into chunks of at most chunkSize taps.
    ZOFRATapList makeTaps(const std::vector<double>& taps, int32_t chunkSize) {
        chunks.clear();
        chunks.reserve(taps.size() / size_t(chunkSize) + 1);
        for (size_t at = 0; at < taps.size(); at += size_t(chunkSize)) {
            const int32_t n = int32_t(std::min(taps.size() - at, size_t(chunkSize)));
            const ZOFRABufferHandle h = context->takeBuffer(n * 8);
            std::copy(taps.begin() + long(at), taps.begin() + long(at) + n, context->bufferSamples(h));
            chunks.push_back({context, h, n, nullptr});
        }
        for (size_t i = 0; i + 1 < chunks.size(); ++i)
            chunks[i].next = &chunks[i + 1];
        return {int32_t(taps.size()), chunks.empty() ? nullptr : &chunks[0]};
    }

    // Runs the convolver over the input in calls of the given sizes (cycled), one processing block
    // of B samples at a time as the FIR module does, and returns the output.
    std::vector<double> run(CZOFRAConvolver& conv, int32_t B, const std::vector<double>& input,
                            const std::vector<int32_t>& callSizes) {
        const ZOFRABufferHandle in = context->takeBuffer(B * 8);
        const ZOFRABufferHandle out = context->takeBuffer(B * 8);
        std::vector<double> result;
        size_t pos = 0, call = 0;
        while (pos < input.size()) {
            const int32_t n = int32_t(std::min<size_t>(size_t(callSizes[call++ % callSizes.size()]),
                                                       std::min<size_t>(size_t(B), input.size() - pos)));
            std::copy(input.begin() + long(pos), input.begin() + long(pos) + n, context->bufferSamples(in));
            conv.start(in);
            conv.process(in, out, n);
            result.insert(result.end(), context->bufferSamples(out), context->bufferSamples(out) + n);
            pos += size_t(n);
        }
        context->releaseBuffer(in);
        context->releaseBuffer(out);
        return result;
    }

    static std::vector<std::pair<int32_t, int32_t>> groupsOf(const CZOFRAConvolver& conv) {
        std::vector<std::pair<int32_t, int32_t>> g;
        for (const CZOFRAPartitionGroup* group : conv.groups)
            g.push_back({group->partitionCount, group->partitionSize});
        return g;
    }

    CZOFRAContext* context = CZOFRAContext::create();
    std::vector<ZOFRATapChunk> chunks;
};

TEST_F(ConvolutionTest, PlanFindsTheCheapestSplit) {
    struct Row {
        int32_t block, taps;
        std::vector<std::pair<int32_t, int32_t>> groups; // (count, partition size)
    } rows[] = {
        {128, 4096, {{1, 128}, {3, 256}, {4, 1024}}},
        {128, 44100, {{3, 128}, {3, 512}, {3, 2048}, {5, 8192}}},
        {128, 253, {{2, 128}}},
        {8192, 100000, {{1, 8192}, {6, 16384}}},
    };
    for (const Row& r : rows) {
        const ZOFRATapList taps = makeTaps(std::vector<double>(size_t(r.taps), 0.001), 50000);
        CZOFRAConvolver conv;
        ASSERT_TRUE(conv.plan(context, r.block, &taps)) << r.block << "/" << r.taps;
        EXPECT_EQ(groupsOf(conv), r.groups) << r.block << "/" << r.taps;
        if (r.taps == 4096) {
            EXPECT_NEAR(conv.bestCost, 0.0157911, 1e-7);
        }
        EXPECT_EQ(conv.groups[0]->partitionSize, r.block); // the first partition matches the block
        for (const ZOFRATapChunk& c : chunks)
            context->releaseBuffer(c.handle);
    }
    EXPECT_FALSE(context->hasFailed());
}

TEST_F(ConvolutionTest, UnsupportedBlockSizesAreRefused) {
    const ZOFRATapList taps = makeTaps(std::vector<double>(300, 0.5), 300);
    CZOFRAConvolver conv;
    for (int32_t B : {0, -128, 16, 31, 48, 100, 1000, 32768, 65536}) {
        EXPECT_FALSE(conv.plan(context, B, &taps)) << B;
        EXPECT_EQ(conv.groups.count(), 0) << B;
    }
    EXPECT_TRUE(conv.plan(context, 32, &taps));
    EXPECT_TRUE(conv.plan(context, 16384, &taps));
    const ZOFRATapList none{0, nullptr};
    EXPECT_TRUE(conv.plan(context, 64, &none));
    EXPECT_EQ(conv.groups.count(), 0);
    const ZOFRATapList negative{-5, nullptr};
    EXPECT_FALSE(conv.plan(context, 64, &negative));
}

// A transform set-up that cannot be made (here: the buffer pool is exhausted) fails the plan
// instead of leaving groups whose transforms would run on a silent spare buffer.
TEST_F(ConvolutionTest, PlanFailsWhenTheTransformSetUpCannotBeMade) {
    const ZOFRATapList taps = makeTaps(std::vector<double>(500, 0.5), 500);
    std::vector<ZOFRABufferHandle> held;
    while (context->firstFreeSlot() != -1)
        held.push_back(context->takeBuffer(8));
    CZOFRAConvolver conv;
    EXPECT_FALSE(conv.plan(context, 64, &taps));
    EXPECT_EQ(conv.groups.count(), 0);
    for (ZOFRABufferHandle h : held)
        context->releaseBuffer(h);
    context->clearFailure();
    EXPECT_TRUE(conv.plan(context, 64, &taps));
    EXPECT_FALSE(context->hasFailed());
}

// Output equals the direct convolution of the input (held at its first value before the start)
// with the taps, delayed by B, whatever the split of the input into calls.
TEST_F(ConvolutionTest, MatchesDirectConvolutionForAnySplit) {
    const int32_t B = 64;
    const std::vector<double> tapValues = noise(1000, 3); // groups of 64, 128, 512
    const ZOFRATapList taps = makeTaps(tapValues, 333);   // chunks end inside partitions
    const std::vector<double> x = noise(3000, 4);
    std::vector<double> reference(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        long double acc = 0;
        for (size_t k = 0; k < tapValues.size(); ++k) {
            const long i = long(n) - B - long(k);
            acc += (long double)tapValues[k] * (i >= 0 ? x[size_t(i)] : x[0]);
        }
        reference[n] = double(acc);
    }
    std::vector<double> first;
    for (const std::vector<int32_t>& split : {std::vector<int32_t>{64}, {1}, {7, 64, 13, 50}, {33, 31}}) {
        CZOFRAConvolver conv;
        ASSERT_TRUE(conv.plan(context, B, &taps));
        ASSERT_GE(conv.groups.count(), 2);
        const std::vector<double> y = run(conv, B, x, split);
        ASSERT_EQ(y.size(), x.size());
        double worst = 0;
        for (size_t n = 0; n < y.size(); ++n)
            worst = std::max(worst, std::fabs(y[n] - reference[n]));
        EXPECT_LT(worst, 1e-11) << "split " << split[0];
        if (first.empty())
            first = y;
        else
            EXPECT_EQ(y, first) << "split " << split[0]; // bit for bit
    }
    EXPECT_FALSE(context->hasFailed());
}

TEST_F(ConvolutionTest, ImpulseGivesTheTapsAfterOneBlock) {
    const int32_t B = 128;
    const std::vector<double> tapValues = noise(600, 9);
    const ZOFRATapList taps = makeTaps(tapValues, 600);
    CZOFRAConvolver conv;
    ASSERT_TRUE(conv.plan(context, B, &taps));
    std::vector<double> x(1200, 0.0);
    const size_t t = 77;
    x[t] = 1.0;
    const std::vector<double> y = run(conv, B, x, {B});
    for (size_t n = 0; n < y.size(); ++n) {
        const long k = long(n) - long(t) - B;
        const double want = (k >= 0 && k < long(tapValues.size())) ? tapValues[size_t(k)] : 0.0;
        ASSERT_NEAR(y[n], want, 1e-13) << n;
    }
}

TEST_F(ConvolutionTest, ConstantInputGivesItsSteadyOutputFromTheFirstSample) {
    const int32_t B = 32;
    const std::vector<double> tapValues = noise(500, 5);
    double sum = 0;
    for (double v : tapValues)
        sum += v;
    const ZOFRATapList taps = makeTaps(tapValues, 500);
    CZOFRAConvolver conv;
    ASSERT_TRUE(conv.plan(context, B, &taps));
    const std::vector<double> y = run(conv, B, std::vector<double>(700, 0.5), {B});
    for (size_t n = 0; n < y.size(); ++n)
        ASSERT_NEAR(y[n], 0.5 * sum, 1e-12) << n;
}

TEST_F(ConvolutionTest, SetUpsAreSharedThroughThePool) {
    const ZOFRATapList taps = makeTaps(std::vector<double>(4096, 0.25), 4096);
    {
        CZOFRAConvolver conv;
        ASSERT_TRUE(conv.plan(context, 128, &taps));
    }
    CZOFRARealDFTWorkspace* ws = CZOFRARealDFTWorkspace::of(context);
    EXPECT_EQ(context->workspaces.find(ZOFRA_REAL_DFT_WORKSPACE_KEY)->value, ws);
    // Groups of 128, 256 and 1024 taps gave back set-ups of orders 8, 9 and 11.
    EXPECT_EQ(ws->idleCount(8), 1);
    EXPECT_EQ(ws->idleCount(9), 1);
    EXPECT_EQ(ws->idleCount(11), 1);
    const int32_t freeBefore = context->freeSlotCount();
    CZOFRAConvolver again;
    ASSERT_TRUE(again.plan(context, 128, &taps));
    EXPECT_EQ(ws->idleCount(8), 0); // reused, not rebuilt
    EXPECT_EQ(ws->idleCount(11), 0);
    EXPECT_LT(context->freeSlotCount(), freeBefore);
}

TEST_F(ConvolutionTest, ProcessWithoutStartPrimesTheGroupItself) {
    const int32_t B = 32;
    const std::vector<double> tapValues = noise(100, 6);
    const ZOFRATapList taps = makeTaps(tapValues, 100);
    CZOFRAConvolver withStart, withoutStart;
    ASSERT_TRUE(withStart.plan(context, B, &taps));
    ASSERT_TRUE(withoutStart.plan(context, B, &taps));
    const ZOFRABufferHandle in = context->takeBuffer(B * 8);
    const ZOFRABufferHandle out = context->takeBuffer(B * 8);
    const std::vector<double> x = noise(size_t(B), 8);
    std::copy(x.begin(), x.end(), context->bufferSamples(in));
    withStart.start(in);
    withStart.process(in, out, B);
    const std::vector<double> expected(context->bufferSamples(out), context->bufferSamples(out) + B);
    withoutStart.process(in, out, B); // would never reach a block boundary if it were not primed
    EXPECT_EQ(std::vector<double>(context->bufferSamples(out), context->bufferSamples(out) + B), expected);
    context->releaseBuffer(in);
    context->releaseBuffer(out);
}

// A restart forgets the history as a new plan of the same taps does, at any point within a block
// and in a convolver whose groups have turned over, and gives that plan's output bit for bit.
TEST_F(ConvolutionTest, ARestartGivesTheOutputOfANewPlanOfTheSameTaps) {
    const int32_t B = 64;
    const ZOFRATapList taps = makeTaps(noise(1000, 3), 1000);
    const std::vector<double> before = noise(2500, 11), after = noise(3000, 12);
    for (const std::vector<int32_t>& split : {std::vector<int32_t>{64}, {7, 64, 13, 50}}) {
        CZOFRAConvolver kept, fresh;
        ASSERT_TRUE(kept.plan(context, B, &taps));
        ASSERT_GE(kept.groups.count(), 2);
        run(kept, B, before, split);
        kept.restart();
        ASSERT_TRUE(fresh.plan(context, B, &taps));
        EXPECT_EQ(run(kept, B, after, split), run(fresh, B, after, split)) << "split " << split[0];
    }
    EXPECT_FALSE(context->hasFailed());
}

TEST_F(ConvolutionTest, APlanLikeAnotherGivesTheOutputOfANewPlanWithoutTransformingTheTaps) {
    const int32_t B = 64;
    const ZOFRATapList taps = makeTaps(noise(1000, 3), 1000);
    const std::vector<double> x = noise(3000, 12);
    // `like` has run for a while first: what it keeps of its taps must not have moved with it.
    CZOFRAConvolver like, fresh, copied;
    ASSERT_TRUE(like.plan(context, B, &taps));
    ASSERT_GE(like.groups.count(), 2);
    run(like, B, noise(2500, 11), {7, 64, 13, 50});
    ASSERT_TRUE(fresh.plan(context, B, &taps));
    const uint64_t plans = CZOFRAConvolver::plansMade();
    ASSERT_TRUE(copied.planLike(context, like));
    EXPECT_EQ(CZOFRAConvolver::plansMade(), plans);
    EXPECT_EQ(groupsOf(copied), groupsOf(fresh));
    EXPECT_EQ(run(copied, B, x, {7, 64, 13, 50}), run(fresh, B, x, {7, 64, 13, 50}));
    // A convolver without groups has nothing to be copied.
    CZOFRAConvolver empty, none;
    EXPECT_FALSE(none.planLike(context, empty));
    EXPECT_TRUE(none.groups.isEmpty());
    EXPECT_FALSE(context->hasFailed());
}

// A plan kept ahead (the taps transformed off the context) gives a later plan of the same taps at
// the same block its groups with the very spectra and DC sums that transforming them in the context
// gives, so the output is the same bit for bit; that plan transforms nothing. Taps split into chunks
// or not, partial last partitions, and one group or several.
TEST_F(ConvolutionTest, AKeptPlanGivesThePartitionsThatAPlanTransforms) {
    struct Row {
        int32_t block, taps, chunk;
    } rows[] = {{32, 100, 100}, {64, 1000, 333}, {128, 4097, 4097}, {1024, 9000, 2500}};
    for (const Row& r : rows) {
        const std::vector<double> tapValues = noise(size_t(r.taps), unsigned(900 + r.taps));
        const ZOFRATapList taps = makeTaps(tapValues, r.chunk);
        CZOFRAConvolver fresh, copied;
        ASSERT_TRUE(fresh.plan(context, r.block, &taps)); // before the plan is kept
        ASSERT_TRUE(CZOFRAConvolver::keepAhead(r.block, tapValues.data(), r.taps));
        ASSERT_TRUE(CZOFRAConvolver::keepAhead(r.block, tapValues.data(), r.taps)); // kept already
        const uint64_t transformed = CZOFRAConvolver::plansMade(),
                       fromKept = CZOFRAConvolver::plansFromKept();
        ASSERT_TRUE(copied.plan(context, r.block, &taps));
        EXPECT_EQ(CZOFRAConvolver::plansMade(), transformed);
        EXPECT_EQ(CZOFRAConvolver::plansFromKept(), fromKept + 1);
        ASSERT_EQ(groupsOf(copied), groupsOf(fresh)) << r.block << " " << r.taps;
        for (int32_t i = 0; i < fresh.bestPlan.count(); ++i)
            EXPECT_EQ(copied.bestPlan[i], fresh.bestPlan[i]);
        for (int32_t g = 0; g < fresh.groups.count(); ++g) {
            const CZOFRAPartitionGroup& a = *fresh.groups[g];
            const CZOFRAPartitionGroup& b = *copied.groups[g];
            EXPECT_EQ(a.isFirst, b.isFirst);
            EXPECT_EQ(std::memcmp(context->bufferSamples(a.dcSum), context->bufferSamples(b.dcSum), 8), 0);
            const ZOFRASpectrumNode* x = a.partitions.head;
            const ZOFRASpectrumNode* y = b.partitions.head;
            for (; x && y; x = x->next, y = y->next)
                ASSERT_EQ(std::memcmp(context->bufferSamples(x->handle), context->bufferSamples(y->handle),
                                      size_t(2 * a.partitionSize) * 8),
                          0)
                    << "block " << r.block << " taps " << r.taps << " group " << g;
            EXPECT_EQ(x, nullptr);
            EXPECT_EQ(y, nullptr);
        }
        const std::vector<double> x = noise(size_t(3 * r.taps), unsigned(r.block));
        EXPECT_EQ(run(copied, r.block, x, {7, r.block, 13}), run(fresh, r.block, x, {7, r.block, 13}));
        // Other taps, or the same at another block, are not that plan.
        std::vector<double> other = tapValues;
        other.back() = -other.back();
        const ZOFRATapList otherTaps = makeTaps(other, r.chunk);
        CZOFRAConvolver third, fourth;
        ASSERT_TRUE(third.plan(context, r.block, &otherTaps));
        const ZOFRATapList sameTaps = makeTaps(tapValues, r.chunk);
        ASSERT_TRUE(fourth.plan(context, 2 * r.block, &sameTaps));
        EXPECT_EQ(CZOFRAConvolver::plansMade(), transformed + 2);
    }
    // What plan() refuses is not kept.
    const std::vector<double> t = noise(200, 5);
    EXPECT_FALSE(CZOFRAConvolver::keepAhead(48, t.data(), 200));
    EXPECT_FALSE(CZOFRAConvolver::keepAhead(16, t.data(), 200));
    EXPECT_FALSE(CZOFRAConvolver::keepAhead(64, nullptr, 200));
    EXPECT_FALSE(CZOFRAConvolver::keepAhead(64, t.data(), 0));
    EXPECT_FALSE(context->hasFailed());
}

// A transform set-up made on a thread that processes audio computes its tables only while none of
// its order are kept, and never keeps any itself (that takes the C heap); one made on another
// thread keeps them for the process, and set-ups made afterwards on either thread copy them. The
// copied tables transform as the computed ones did, bit for bit.
TEST_F(ConvolutionTest, SetUpsComputeTheirTablesOnlyOnAnAudioThreadWithNoneKept) {
    constexpr int32_t kOrder = 17; // kept by no other test
    ASSERT_EQ(fftRealKeptSetup(kOrder), nullptr);
    auto transform = [&](const CZOFRARealDFTSetup& s) {
        std::vector<double> x = noise(size_t(1) << kOrder, 17);
        EXPECT_EQ(fftRealForward(x.data(),
                                 reinterpret_cast<const FftRealSpec*>(context->bufferData(s.specHandle)),
                                 context->bufferData(s.workBuffer)),
                  kFftOk);
        return x;
    };
    const uint64_t computed = CZOFRARealDFTSetup::tablesComputed();
    mqd::CBlockAllocator::setRealtimeThread(true);
    CZOFRARealDFTSetup onAudio;
    const int32_t status = onAudio.init(context, kOrder);
    mqd::CBlockAllocator::setRealtimeThread(false);
    ASSERT_EQ(status, kFftOk);
    EXPECT_EQ(CZOFRARealDFTSetup::tablesComputed(), computed + 1);
    EXPECT_EQ(fftRealKeptSetup(kOrder), nullptr);

    CZOFRARealDFTSetup offAudio;
    ASSERT_EQ(offAudio.init(context, kOrder), kFftOk);
    EXPECT_NE(fftRealKeptSetup(kOrder), nullptr);
    mqd::CBlockAllocator::setRealtimeThread(true);
    CZOFRARealDFTSetup copiedOnAudio;
    const int32_t copiedStatus = copiedOnAudio.init(context, kOrder);
    mqd::CBlockAllocator::setRealtimeThread(false);
    ASSERT_EQ(copiedStatus, kFftOk);
    EXPECT_EQ(CZOFRARealDFTSetup::tablesComputed(), computed + 1);
    const std::vector<double> want = transform(onAudio);
    EXPECT_EQ(transform(offAudio), want);
    EXPECT_EQ(transform(copiedOnAudio), want);
    EXPECT_FALSE(context->hasFailed());
}

// Two threads that keep the same plan, and the same set-up tables, at once publish one of each: both
// are told it is kept, both get the same record, and a plan afterwards copies the kept spectra.
TEST_F(ConvolutionTest, TwoThreadsKeepingThePlanAtOnceKeepOneAndAPlanCopiesIt) {
    constexpr int32_t kOrder = 14; // a partition of 8192 taps
    const std::vector<double> tapValues = noise(3000, 4242);
    std::atomic<int32_t> ready{0};
    bool kept[2] = {false, false};
    const FftRealSpec* records[2] = {nullptr, nullptr};
    auto keep = [&](int i) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        records[i] = fftRealKeepSetup(kOrder);
        kept[i] = CZOFRAConvolver::keepAhead(256, tapValues.data(), int32_t(tapValues.size()));
    };
    std::thread a(keep, 0), b(keep, 1);
    a.join();
    b.join();
    EXPECT_TRUE(kept[0]);
    EXPECT_TRUE(kept[1]);
    ASSERT_NE(records[0], nullptr);
    EXPECT_EQ(records[0], records[1]);
    EXPECT_EQ(fftRealKeptSetup(kOrder), records[0]);
    const ZOFRATapList taps = makeTaps(tapValues, 1000);
    const uint64_t transformed = CZOFRAConvolver::plansMade(), fromKept = CZOFRAConvolver::plansFromKept();
    CZOFRAConvolver conv;
    ASSERT_TRUE(conv.plan(context, 256, &taps));
    EXPECT_EQ(CZOFRAConvolver::plansMade(), transformed);
    EXPECT_EQ(CZOFRAConvolver::plansFromKept(), fromKept + 1);
    EXPECT_FALSE(conv.groups.isEmpty());
}

TEST(ConvolutionKernels, SpectrumProductCoversDcNyquistAndBins) {
    // s = 2: spectra of 8 doubles, elements 0 (DC), 1..3, 4 (Nyquist at position 1).
    const double a[8] = {2, 3, 1, 1, 2, -1, 0.5, 4};
    const double b[8] = {5, 7, 1, -1, 3, 2, 2, 0.25};
    double d[8] = {};
    kerneltest::run(ZOFRA_convmult, ZOFRAConvCount(5, 2), 0.0, {d, (void*)a, (void*)b});
    EXPECT_EQ(d[0], 10.0);
    EXPECT_EQ(d[1], 21.0);
    EXPECT_EQ(d[2], 2.0); // (1 + i)(1 - i) = 2
    EXPECT_EQ(d[3], 0.0);
    EXPECT_EQ(d[4], 8.0); // (2 - i)(3 + 2i) = 8 + i
    EXPECT_EQ(d[5], 1.0);
    kerneltest::run(ZOFRA_convmultadd, ZOFRAConvCount(2, 2), 1.0, {d, (void*)a, (void*)b}); // bins 1, 2
    EXPECT_EQ(d[0], 10.0);
    EXPECT_EQ(d[2], 4.0);
    EXPECT_EQ(d[4], 16.0);
    EXPECT_EQ(d[6], 0.5 * 2 - 4 * 0.25); // bin 3 untouched by the accumulate
    double c[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    kerneltest::run(ZOFRA_convmult, ZOFRAConvCount(1, 2), 4.0, {c, (void*)a, (void*)b}); // Nyquist only
    EXPECT_EQ(c[1], 21.0);
    EXPECT_EQ(c[0], 9.0);
    EXPECT_EQ(c[6], 9.0);
}

TEST(ConvolutionKernels, AcquireBuildsCurrentAndPreviousBlock) {
    double block[8] = {}, history[4] = {1, 2, 3, 4};
    const double input[4] = {10, 20, 30, 40};
    kerneltest::run(ZOFRA_convacquire, ZOFRAConvCount(4, 2), 0.5, {block, history, (void*)input});
    const double wantBlock[8] = {5, 10, 15, 20, 1, 2, 3, 4};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(block[i], wantBlock[i]);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(history[i], input[i] * 0.5);
}

} // namespace
