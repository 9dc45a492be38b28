// Tests of the FFT engine: size query and set-up, forward and inverse real transforms against
// long-double references, spectrum products, processor level selection and the engine's helpers.

#include "fft/FftEngine.h"
#include "fft/FftInternal.h"

#include "dsp/FftReferenceSupport.h"
#include "dsp/NoiseTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

using dsptest::maxAbs;
using dsptest::maxError;
using dsptest::noise;
using dsptest::refInverse;
using dsptest::refPacked;

namespace {

// Memory of one transform set-up, with the data placed at a chosen alignment.
struct Plan {
    std::vector<uint8_t> specMem, initMem, workMem;
    FftRealSpec* fftSetup = nullptr;
    int32_t specSize = 0, initSize = 0, workSize = 0;

    explicit Plan(int32_t order, int32_t flag = kFftNoScale) {
        EXPECT_EQ(fftRealGetSize(order, flag, 1, &specSize, &initSize, &workSize), kFftOk);
        specMem.assign(size_t(specSize), 0);
        initMem.assign(size_t(initSize) + 1, 0);
        workMem.assign(size_t(workSize) + 1, 0);
        EXPECT_EQ(fftRealInit(&fftSetup, order, flag, 1, specMem.data(), initSize ? initMem.data() : nullptr),
                  kFftOk);
    }
};

// A buffer of n doubles whose first element sits at offset (alignment) modulo 32 bytes.
struct Data {
    std::vector<uint8_t> raw;
    double* p;
    Data(size_t n, size_t offset) : raw(n * 8 + 64) {
        uint8_t* base = fftAlign32(raw.data());
        p = reinterpret_cast<double*>(base + offset);
    }
};

// A transform result against its long-double reference: the largest error and the bound of an
// accurate transform of N points, 8 log2(N) eps max|reference| (log2 N taken as at least 1). The
// bound is tight enough that one twiddle off by 1e-12 breaks it.
struct Accuracy {
    long double error = 0, bound = 0;
    bool ok() const { return error <= bound; }
};
Accuracy accuracy(const double* got, const std::vector<long double>& want) {
    const long double peak = maxAbs(want);
    const long double log2N = std::max<long double>(1.0L, std::log2((long double)want.size()));
    return {maxError(got, want), 8.0L * log2N * (long double)DBL_EPSILON * peak};
}
std::ostream& operator<<(std::ostream& os, const Accuracy& a) {
    return os << "error " << (double)a.error << " bound " << (double)a.bound;
}

std::vector<long double> scaled(std::vector<long double> v, long double k) {
    for (long double& x : v)
        x *= k;
    return v;
}

// ---- size query and set-up ----------------------------------------------------------------------

TEST(FftRealSetup, SizeQueryGivesTheExpectedSizes) {
    struct Row {
        int32_t order, fftSetup, init, work;
    } rows[] = {{0, 168, 0, 0},
                {5, 168, 0, 0},
                {6, 704, 0, 0},
                {7, 2368, 0, 1056},
                {8, 4480, 0, 2080},
                {10, 17152, 0, 8224},
                {11, 33 * 1024 + 256, 2 * 2048 + 64, 16 * 1024 + 32}};
    for (const Row& r : rows) {
        int32_t s = -1, i = -1, w = -1;
        ASSERT_EQ(fftRealGetSize(r.order, kFftNoScale, 1, &s, &i, &w), kFftOk) << r.order;
        EXPECT_EQ(s, r.fftSetup) << r.order;
        EXPECT_EQ(i, r.init) << r.order;
        EXPECT_EQ(w, r.work) << r.order;
    }
    int32_t s17, s18, i, w;
    ASSERT_EQ(fftRealGetSize(17, 8, 1, &s17, &i, &w), kFftOk);
    ASSERT_EQ(fftRealGetSize(18, 8, 1, &s18, &i, &w), kFftOk);
    EXPECT_LT(s18, s17); // factored real tables from order 18
    ASSERT_EQ(fftRealGetSize(28, 8, 1, &s18, &i, &w), kFftOk);
    EXPECT_GT(s18, 0);
}

TEST(FftRealSetup, SizeQueryStatuses) {
    int32_t s = 7, i = 7, w = 7;
    EXPECT_EQ(fftRealGetSize(-1, 8, 1, &s, &i, &w), kFftErrOrder);
    EXPECT_EQ(fftRealGetSize(31, 3, 1, &s, &i, &w), kFftErrOrder);
    EXPECT_EQ(fftRealGetSize(29, 3, 1, &s, &i, &w), kFftErrFlag);
    EXPECT_EQ(fftRealGetSize(30, 3, 1, &s, &i, &w), kFftErrFlag);
    EXPECT_EQ(fftRealGetSize(29, 8, 1, &s, &i, &w), kFftErrOrder);
    EXPECT_EQ(fftRealGetSize(7, 8, 1, nullptr, &i, &w), kFftErrNullPtr);
    EXPECT_EQ(fftRealGetSize(7, 0, 1, &s, &i, &w), kFftErrFlag);
    EXPECT_EQ(s, 7); // nothing written on failure
    EXPECT_EQ(i, 7);
    EXPECT_EQ(w, 7);
}

TEST(FftRealSetup, InitStatusesAndScaleFields) {
    std::vector<uint8_t> mem(20000);
    FftRealSpec* fftSetup = nullptr;
    EXPECT_EQ(fftRealInit(nullptr, 7, 8, 1, mem.data(), nullptr), kFftErrNullPtr);
    EXPECT_EQ(fftRealInit(&fftSetup, 29, 8, 1, mem.data(), nullptr), kFftErrOrder);
    EXPECT_EQ(fftRealInit(&fftSetup, 7, 8, 1, nullptr, nullptr), kFftErrNullPtr);
    EXPECT_EQ(fftRealInit(&fftSetup, 7, 3, 1, mem.data(), nullptr), kFftErrFlag);
    EXPECT_EQ(fftSetup, nullptr);
    EXPECT_EQ(reinterpret_cast<FftRealSpec*>(fftAlign32(mem.data()))->id, 0);
    EXPECT_EQ(fftRealInit(&fftSetup, 11, 8, 1, mem.data(), nullptr), kFftErrNullPtr); // needs the init buffer
    EXPECT_EQ(fftSetup, nullptr);
    for (int32_t order : {0, 3, 5, 7, 10}) { // built-in sine table: no init buffer needed
        EXPECT_EQ(fftRealInit(&fftSetup, order, 8, 1, mem.data(), nullptr), kFftOk) << order;
        EXPECT_EQ(fftSetup->id, kFftRealSpecId);
        EXPECT_EQ(fftSetup->scale, 0.0);
        EXPECT_EQ(fftSetup->scaleForward, 0);
        EXPECT_EQ(fftSetup->scaleInverse, 0);
    }
    ASSERT_EQ(fftRealInit(&fftSetup, 8, 4, 1, mem.data(), nullptr), kFftOk);
    EXPECT_EQ(fftSetup->scale, 1.0 / std::sqrt(256.0));
    EXPECT_EQ(fftSetup->scaleForward, 1);
    EXPECT_EQ(fftSetup->scaleInverse, 1);
    ASSERT_EQ(fftRealInit(&fftSetup, 8, 2, 1, mem.data(), nullptr), kFftOk);
    EXPECT_EQ(fftSetup->scale, 1.0 / 256);
    EXPECT_EQ(fftSetup->scaleForward, 0);
    EXPECT_EQ(fftSetup->scaleInverse, 1);
    ASSERT_EQ(fftRealInit(&fftSetup, 6, 8, 1, mem.data(), nullptr), kFftOk);
    EXPECT_EQ(fftSetup->bitReverseTable, nullptr);
    EXPECT_EQ(fftSetup->passTwiddles, nullptr);
    EXPECT_NE(fftSetup->forwardPostTable, nullptr);
    EXPECT_NE(fftSetup->inversePreTable, nullptr);
    EXPECT_EQ(fftSetup->workBytes, 0);
}

// The tables must fit the queried sizes even when specMem is not 32-byte aligned: everything past
// specSize stays untouched.
TEST(FftRealSetup, TablesStayInsideTheQueriedMemory) {
    for (int32_t order = 0; order <= 20; ++order) {
        for (size_t misalign : {size_t(0), size_t(8), size_t(24)}) {
            int32_t s, i, w;
            ASSERT_EQ(fftRealGetSize(order, 8, 1, &s, &i, &w), kFftOk);
            std::vector<uint8_t> fftSetup(size_t(s) + 64 + 256, 0xA5), init(size_t(i) + 64 + 256, 0xA5);
            uint8_t* specMem = fftAlign32(fftSetup.data()) + misalign;
            uint8_t* initMem = fftAlign32(init.data()) + misalign;
            FftRealSpec* rec = nullptr;
            ASSERT_EQ(fftRealInit(&rec, order, 8, 1, specMem, i ? initMem : nullptr), kFftOk) << order;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(rec) % 32, 0u);
            EXPECT_GE(reinterpret_cast<uint8_t*>(rec), specMem);
            for (size_t k = size_t(specMem - fftSetup.data()) + size_t(s); k < fftSetup.size(); ++k)
                ASSERT_EQ(fftSetup[k], 0xA5) << "order " << order << " fftSetup overrun at " << k;
            for (size_t k = size_t(initMem - init.data()) + size_t(i); k < init.size(); ++k)
                ASSERT_EQ(init[k], 0xA5) << "order " << order << " init overrun";
            if (rec->workBytes > 0) {
                EXPECT_LE(rec->workBytes + 32, w) << order;
            }
            if (order >= 20) {
                EXPECT_GE(rec->workBytes, 131072);
            }
        }
    }
}

// A record whose tables were copied from the process's kept record of the order (at any alignment
// of its memory, whatever that memory held) holds what a computed one holds: the same header, the
// same tables at the same offsets, and transforms of the same bits both ways, also of odd inputs
// (signed zeros, subnormals, huge values, infinities and NaN) and with each scaling flag.
TEST(FftRealSetup, ACopyOfTheKeptTablesTransformsAsAComputedSetUp) {
    auto offsetOf = [](const FftRealSpec* rec, const void* p) {
        return p ? reinterpret_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(rec)
                 : ptrdiff_t(-1);
    };
    for (int32_t order : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 20}) {
        ASSERT_NE(fftRealKeepSetup(order), nullptr) << order;
        EXPECT_EQ(fftRealKeepSetup(order), fftRealKeptSetup(order)) << "kept once: " << order;
        const size_t N = size_t(1) << order;
        std::vector<double> x = noise(N, 700 + order);
        const double odd[] = {-0.0, 0.0, 4.9e-324, -2.2e-308, 1e300, -1e300, INFINITY, -INFINITY, NAN};
        for (size_t i = 0; i < N && i < std::size(odd); ++i)
            x[(i * 7919) % N] = odd[i];
        // The large orders (blocked plans) once, the others with every flag and alignment.
        const bool large = order > 16;
        for (int32_t flag : {kFftNoScale, kFftScaleForward, kFftScaleInverse, kFftScaleSqrt}) {
            if (large && flag != kFftNoScale) continue;
            for (size_t misalign : {size_t(0), size_t(8), size_t(24)}) {
                if (large && misalign != 24) continue;
                int32_t s, i, w;
                ASSERT_EQ(fftRealGetSize(order, flag, 3, &s, &i, &w), kFftOk);
                std::vector<uint8_t> computedMem(size_t(s) + 64, 0), copiedMem(size_t(s) + 64, 0xC3),
                    init(size_t(i) + 64), work(size_t(w) + 64);
                uint8_t* a = fftAlign32(computedMem.data()) + 8; // the computed record elsewhere
                uint8_t* b = fftAlign32(copiedMem.data()) + misalign;
                FftRealSpec *computed = nullptr, *copied = nullptr;
                ASSERT_EQ(fftRealInit(&computed, order, flag, 3, a, i ? init.data() : nullptr), kFftOk);
                ASSERT_EQ(fftRealInitFromKept(&copied, order, flag, 3, b, s), kFftOk) << order;
                ASSERT_EQ(reinterpret_cast<uintptr_t>(copied) % 32, 0u);
                EXPECT_GE(reinterpret_cast<uint8_t*>(copied), b);
                EXPECT_EQ(copied->id, computed->id);
                EXPECT_EQ(copied->order, computed->order);
                EXPECT_EQ(copied->hint, 3);
                EXPECT_EQ(copied->scaleForward, computed->scaleForward);
                EXPECT_EQ(copied->scaleInverse, computed->scaleInverse);
                EXPECT_EQ(std::memcmp(&copied->scale, &computed->scale, sizeof(double)), 0);
                EXPECT_EQ(copied->workBytes, computed->workBytes);
                EXPECT_EQ(offsetOf(copied, copied->bitReverseTable),
                          offsetOf(computed, computed->bitReverseTable));
                EXPECT_EQ(offsetOf(copied, copied->passTwiddles), offsetOf(computed, computed->passTwiddles));
                EXPECT_EQ(offsetOf(copied, copied->forwardPostTable),
                          offsetOf(computed, computed->forwardPostTable));
                EXPECT_EQ(offsetOf(copied, copied->inversePreTable),
                          offsetOf(computed, computed->inversePreTable));
                for (int d = 0; d < 3; ++d)
                    EXPECT_EQ(offsetOf(copied, copied->outerTwiddles[d]),
                              offsetOf(computed, computed->outerTwiddles[d]));
                // The tables: every byte after the record up to the end of the smaller memory.
                const size_t tail = size_t(s) - size_t(std::max(reinterpret_cast<uint8_t*>(copied) - b,
                                                                reinterpret_cast<uint8_t*>(computed) - a));
                EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(copied) + sizeof(FftRealSpec),
                                      reinterpret_cast<uint8_t*>(computed) + sizeof(FftRealSpec),
                                      tail - sizeof(FftRealSpec)),
                          0)
                    << "order " << order << " flag " << flag << " misalign " << misalign;
                std::vector<double> u = x, v = x;
                ASSERT_EQ(fftRealForward(u.data(), computed, work.data()), kFftOk);
                ASSERT_EQ(fftRealForward(v.data(), copied, work.data()), kFftOk);
                ASSERT_EQ(std::memcmp(u.data(), v.data(), N * 8), 0) << "forward order " << order;
                ASSERT_EQ(fftRealInverse(u.data(), computed, work.data()), kFftOk);
                ASSERT_EQ(fftRealInverse(v.data(), copied, work.data()), kFftOk);
                ASSERT_EQ(std::memcmp(u.data(), v.data(), N * 8), 0) << "inverse order " << order;
            }
        }
    }
    // Refusals: nothing kept for the order, memory too small, bad arguments.
    std::vector<uint8_t> mem(4096);
    FftRealSpec* rec = nullptr;
    int32_t s, i, w;
    ASSERT_EQ(fftRealGetSize(8, kFftNoScale, 1, &s, &i, &w), kFftOk);
    EXPECT_EQ(fftRealKeptSetup(28), nullptr); // never kept in this process
    EXPECT_EQ(fftRealInitFromKept(&rec, 28, kFftNoScale, 1, mem.data(), int32_t(mem.size())), kFftErrContext);
    EXPECT_EQ(fftRealInitFromKept(&rec, 8, kFftNoScale, 1, mem.data(), s - 1), kFftErrSize);
    EXPECT_EQ(fftRealInitFromKept(&rec, 8, 3, 1, mem.data(), s), kFftErrFlag);
    EXPECT_EQ(fftRealInitFromKept(&rec, 29, kFftNoScale, 1, mem.data(), s), kFftErrOrder);
    EXPECT_EQ(fftRealInitFromKept(nullptr, 8, kFftNoScale, 1, mem.data(), s), kFftErrNullPtr);
    EXPECT_EQ(fftRealInitFromKept(&rec, 8, kFftNoScale, 1, nullptr, s), kFftErrNullPtr);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(fftRealKeepSetup(-1), nullptr);
    EXPECT_EQ(fftRealKeepSetup(29), nullptr);
}

// ---- transforms against the references ----------------------------------------------------------

// Unscaled and scaled (1/sqrt(N) both ways) transforms at every order up to the blocked plan, on
// aligned and only 8-byte aligned data, against the long-double DFT of the input (forward) and of the
// spectrum actually produced (inverse).
TEST(FftRealTransform, ForwardAndInverseMatchTheDirectDftAtOrders0To15) {
    for (int32_t order = 0; order <= 15; ++order) {
        const size_t N = size_t(1) << order;
        for (int32_t flag : {kFftNoScale, kFftScaleSqrt}) {
            Plan plan(order, flag);
            const long double k = flag == kFftNoScale ? 1.0L : 1.0L / sqrtl((long double)N);
            const std::vector<double> x = noise(N, 100 + order);
            const std::vector<long double> want = scaled(refPacked(x), k);
            for (size_t offset : {size_t(0), size_t(8)}) {
                Data d(N, offset);
                std::memcpy(d.p, x.data(), N * 8);
                ASSERT_EQ(fftRealForward(d.p, plan.fftSetup, plan.workMem.data() + offset), kFftOk);
                const Accuracy fwd = accuracy(d.p, want);
                EXPECT_TRUE(fwd.ok())
                    << "forward order " << order << " flag " << flag << " offset " << offset << ": " << fwd;
                const std::vector<double> spectrum(d.p, d.p + N);
                const std::vector<long double> back = scaled(refInverse(spectrum), k);
                ASSERT_EQ(fftRealInverse(d.p, plan.fftSetup, offset ? nullptr : plan.workMem.data()), kFftOk);
                const Accuracy inv = accuracy(d.p, back);
                EXPECT_TRUE(inv.ok())
                    << "inverse order " << order << " flag " << flag << " offset " << offset << ": " << inv;
                const long double gain = flag == kFftNoScale ? (long double)N : 1.0L;
                long double rt = 0;
                for (size_t n = 0; n < N; ++n)
                    rt = std::max(rt, fabsl((long double)d.p[n] / gain - x[n]));
                EXPECT_LE(rt, 1e-14L * order + 1e-15L) << "round trip order " << order;
            }
        }
    }
}

// One twiddle entry off by 1e-12 (in the last complex pass, in the outer passes of the blocked plan,
// in the real post- and pre-processing tables) takes the result outside the accuracy bound.
TEST(FftRealTransform, AccuracyBoundCatchesOneWrongTwiddle) {
    struct Case {
        int32_t order;
        const char* table;
        bool inverse;
    } cases[] = {{6, "post", false},   {7, "pass", false},  {7, "pre", true},    {10, "pass", false},
                 {10, "post", false},  {10, "pass", true},  {15, "pass", false}, {15, "post", false},
                 {16, "outer", false}, {16, "post", false}, {16, "outer", true}};
    for (const Case& c : cases) {
        const size_t N = size_t(1) << c.order;
        Plan plan(c.order);
        const bool inverse = c.inverse;
        const std::vector<double> x = noise(N, 300 + c.order);
        const std::vector<long double> want = inverse ? refInverse(x) : refPacked(x);
        auto run = [&] {
            std::vector<double> v = x;
            EXPECT_EQ(inverse ? fftRealInverse(v.data(), plan.fftSetup, plan.workMem.data())
                              : fftRealForward(v.data(), plan.fftSetup, plan.workMem.data()),
                      kFftOk);
            return accuracy(v.data(), want);
        };
        ASSERT_TRUE(run().ok()) << c.order << " " << c.table << " " << inverse << ": " << run();
        double* entry = nullptr;
        if (std::strcmp(c.table, "post") == 0) {
            entry = plan.fftSetup->forwardPostTable + N / 8; // halfway through the bins
        } else if (std::strcmp(c.table, "pre") == 0) {
            entry = plan.fftSetup->inversePreTable + N / 8;
        } else if (std::strcmp(c.table, "outer") == 0) {
            entry = plan.fftSetup->outerTwiddles[0] + 9; // the second position of the first outer pass
        } else {
            // The entry of k = 1 at the middle position pair of the last pass.
            int32_t radices[8];
            const int32_t passes = fftPassPlan(c.order - 1, radices);
            int64_t span = radices[0], offset = 0;
            for (int32_t p = 1; p < passes - 1; ++p) {
                offset += 2 * span * (radices[p] - 1);
                span *= radices[p];
            }
            offset += (span / 4) * 4 * (radices[passes - 1] - 1);
            entry = plan.fftSetup->passTwiddles + offset;
        }
        *entry += 1e-12;
        const Accuracy off = run();
        EXPECT_FALSE(off.ok()) << c.order << " " << c.table << " " << inverse << ": " << off;
    }
}

TEST(FftRealTransform, KnownVectors) {
    for (int32_t order = 1; order <= 12; ++order) {
        const int32_t N = 1 << order;
        Plan plan(order);
        std::vector<double> v(N, 0.0);
        // Unit impulse: flat spectrum.
        v[0] = 1.0;
        ASSERT_EQ(fftRealForward(v.data(), plan.fftSetup, nullptr), kFftOk);
        EXPECT_NEAR(v[0], 1.0, 1e-15);
        EXPECT_NEAR(v[1], 1.0, 1e-15);
        for (int32_t k = 1; k < N / 2; ++k) {
            EXPECT_NEAR(v[2 * k], 1.0, 1e-14) << order;
            EXPECT_NEAR(v[2 * k + 1], 0.0, 1e-14) << order;
        }
        // Constant: DC only.
        std::fill(v.begin(), v.end(), 1.0);
        ASSERT_EQ(fftRealForward(v.data(), plan.fftSetup, nullptr), kFftOk);
        EXPECT_NEAR(v[0], N, 1e-12);
        for (int32_t i = 1; i < N; ++i)
            EXPECT_NEAR(v[i], 0.0, 1e-12) << order;
        if (N >= 4) {
            // Cosine and sine at bin k.
            const int32_t k = N / 4 - 1 > 0 ? N / 4 - 1 : 1;
            for (int32_t n = 0; n < N; ++n)
                v[n] = std::cos(2 * M_PI * ((k * n) % N) / N);
            ASSERT_EQ(fftRealForward(v.data(), plan.fftSetup, nullptr), kFftOk);
            EXPECT_NEAR(v[2 * k], N / 2.0, 1e-11);
            EXPECT_NEAR(v[2 * k + 1], 0.0, 1e-11);
            for (int32_t n = 0; n < N; ++n)
                v[n] = std::sin(2 * M_PI * ((k * n) % N) / N);
            ASSERT_EQ(fftRealForward(v.data(), plan.fftSetup, nullptr), kFftOk);
            EXPECT_NEAR(v[2 * k + 1], -N / 2.0, 1e-11);
            // Inverse of element M/2 = (a, b): x[n] = 2 (a cos(pi n / 2) - b sin(pi n / 2)).
            std::fill(v.begin(), v.end(), 0.0);
            v[N / 2] = 0.75;
            v[N / 2 + 1] = -0.5;
            ASSERT_EQ(fftRealInverse(v.data(), plan.fftSetup, nullptr), kFftOk);
            for (int32_t n = 0; n < N; ++n)
                EXPECT_NEAR(v[n], 2 * (0.75 * std::cos(M_PI * n / 2) + 0.5 * std::sin(M_PI * n / 2)), 1e-11);
        }
        // Inverse of the Nyquist value alone: c (-1)^n.
        std::fill(v.begin(), v.end(), 0.0);
        v[1] = 3.0;
        ASSERT_EQ(fftRealInverse(v.data(), plan.fftSetup, nullptr), kFftOk);
        for (int32_t n = 0; n < N; ++n)
            EXPECT_NEAR(v[n], (n & 1) ? -3.0 : 3.0, 1e-12) << order;
    }
}

TEST(FftRealTransform, SmallOrdersAndScalingFlags) {
    {
        Plan p0(0, kFftScaleInverse);
        double x = 5.0;
        ASSERT_EQ(fftRealInverse(&x, p0.fftSetup, nullptr), kFftOk);
        EXPECT_EQ(x, 5.0); // 1/N = 1
        Plan p1(1);
        double y[2] = {2.0, 7.0};
        ASSERT_EQ(fftRealForward(y, p1.fftSetup, nullptr), kFftOk);
        EXPECT_EQ(y[0], 9.0);
        EXPECT_EQ(y[1], -5.0);
    }
    {
        double x[4] = {1.0, 0.0, 0.0, 0.0};
        Plan p(2);
        ASSERT_EQ(fftRealInverse(x, p.fftSetup, nullptr), kFftOk);
        for (double v : x)
            EXPECT_EQ(v, 1.0);
        double y[4] = {1.0, 0.0, 0.0, 0.0};
        Plan q(2, kFftScaleInverse);
        ASSERT_EQ(fftRealInverse(y, q.fftSetup, nullptr), kFftOk);
        for (double v : y)
            EXPECT_EQ(v, 0.25);
    }
    // Forward then inverse under one set-up: flags 1, 2 and 4 give the input back, flag 8 gives N times.
    for (int32_t order : {0, 1, 2, 3, 4, 5, 6, 7, 9, 13}) {
        const int32_t N = 1 << order;
        for (int32_t flag : {1, 2, 4, 8}) {
            Plan plan(order, flag);
            const std::vector<double> x = noise(N, 7 + order);
            std::vector<double> v = x;
            ASSERT_EQ(fftRealForward(v.data(), plan.fftSetup, plan.workMem.data()), kFftOk);
            if (flag == 1) {
                EXPECT_NEAR(v[0], refPacked(x)[0] / N, 1e-14);
            } else if (flag == 4) {
                EXPECT_NEAR(v[0], refPacked(x)[0] / std::sqrt(double(N)), 1e-13);
            }
            ASSERT_EQ(fftRealInverse(v.data(), plan.fftSetup, plan.workMem.data()), kFftOk);
            const double gain = flag == 8 ? N : 1.0;
            for (int32_t n = 0; n < N; ++n)
                ASSERT_NEAR(v[n], gain * x[n], 1e-13 * gain) << order << "/" << flag;
        }
    }
}

TEST(FftRealTransform, StatusesLeaveTheDataAlone) {
    Plan plan(7);
    std::vector<double> v(128, 2.5);
    EXPECT_EQ(fftRealForward(v.data(), nullptr, nullptr), kFftErrNullPtr);
    EXPECT_EQ(fftRealForward(nullptr, plan.fftSetup, nullptr), kFftErrNullPtr);
    EXPECT_EQ(fftRealInverse(nullptr, plan.fftSetup, nullptr), kFftErrNullPtr);
    FftRealSpec bad = *plan.fftSetup;
    bad.id = 3;
    EXPECT_EQ(fftRealForward(v.data(), &bad, nullptr), kFftErrContext);
    EXPECT_EQ(fftRealInverse(v.data(), &bad, nullptr), kFftErrContext);
    for (double x : v)
        EXPECT_EQ(x, 2.5);
}

// Blocked plan: comparison with the long-double FFT and round trip at orders 16, 17, 18 and 20
// (20 uses the tiled bit reversal; 18 the factored real tables).
TEST(FftRealTransform, BlockedOrdersMatchTheReference) {
    for (int32_t order : {16, 17, 18, 20}) {
        const size_t N = size_t(1) << order;
        Plan plan(order);
        const std::vector<double> x = noise(N, 900 + order);
        Data d(N, order == 17 ? 8 : 0);
        std::memcpy(d.p, x.data(), N * 8);
        ASSERT_EQ(fftRealForward(d.p, plan.fftSetup, plan.workMem.data()), kFftOk);
        const Accuracy fwd = accuracy(d.p, refPacked(x));
        EXPECT_TRUE(fwd.ok()) << "forward " << order << ": " << fwd;
        const std::vector<double> spectrum(d.p, d.p + N);
        ASSERT_EQ(fftRealInverse(d.p, plan.fftSetup, nullptr), kFftOk);
        if (order <= 18) { // the long-double reference of 2^20 points would take too long here
            const Accuracy inv = accuracy(d.p, refInverse(spectrum));
            EXPECT_TRUE(inv.ok()) << "inverse " << order << ": " << inv;
        }
        long double rt = 0;
        for (size_t n = 0; n < N; ++n)
            rt = std::max(rt, fabsl((long double)d.p[n] / N - x[n]));
        EXPECT_LE(rt, 1e-13L) << order;
    }
}

} // namespace
