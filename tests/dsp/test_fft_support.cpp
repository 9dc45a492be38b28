// Tests of the FFT engine's spectrum products, processor level selection, processor queries and
// scratch allocation.

#include "fft/FftEngine.h"
#include "fft/FftInternal.h"

#include "dsp/NoiseTestSupport.h"

#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

// ---- spectrum products --------------------------------------------------------------------------

TEST(FftSpectrum, ComplexMultiplyAndAccumulateFollowTheFormulas) {
    const double a[] = {1.5, -2.0, 0.25, 3.0, -1.0, 0.5};
    const double b[] = {-0.5, 4.0, 2.0, -1.0, 0.75, 0.125};
    for (int32_t n : {1, 2, 3}) { // the paired steps and the odd last element
        std::vector<double> d(6, 9.0), acc = {0.5, -0.25, 1.0, 2.0, -3.0, 0.0};
        std::vector<double> accIn = acc;
        ASSERT_EQ(fftComplexMultiply(a, b, d.data(), n), kFftOk);
        ASSERT_EQ(fftComplexMultiplyAdd(a, b, acc.data(), n), kFftOk);
        for (int32_t k = 0; k < n; ++k) {
            EXPECT_EQ(d[2 * k], a[2 * k] * b[2 * k] - a[2 * k + 1] * b[2 * k + 1]);
            EXPECT_EQ(d[2 * k + 1], a[2 * k + 1] * b[2 * k] + a[2 * k] * b[2 * k + 1]);
            EXPECT_EQ(acc[2 * k], (a[2 * k] * b[2 * k] + accIn[2 * k]) - a[2 * k + 1] * b[2 * k + 1]);
            EXPECT_EQ(acc[2 * k + 1], (a[2 * k + 1] * b[2 * k] + accIn[2 * k + 1]) + a[2 * k] * b[2 * k + 1]);
        }
        for (int32_t k = 2 * n; k < 6; ++k)
            EXPECT_EQ(d[k], 9.0); // nothing past n
    }
    // dst the same array as a source, and sources exchanged: the same bits.
    std::vector<double> inPlace(a, a + 6), swapped(6);
    ASSERT_EQ(fftComplexMultiply(inPlace.data(), b, inPlace.data(), 3), kFftOk);
    ASSERT_EQ(fftComplexMultiply(b, a, swapped.data(), 3), kFftOk);
    EXPECT_EQ(inPlace, swapped);
}

TEST(FftSpectrum, StatusesWriteNothing) {
    double a[2] = {1, 2}, d[2] = {7, 7};
    EXPECT_EQ(fftComplexMultiply(a, a, d, 0), kFftErrSize);
    EXPECT_EQ(fftComplexMultiply(a, a, nullptr, 1), kFftErrNullPtr);
    EXPECT_EQ(fftComplexMultiply(nullptr, a, d, 0), kFftErrNullPtr); // null check first
    EXPECT_EQ(fftComplexMultiplyAdd(a, nullptr, d, 1), kFftErrNullPtr);
    EXPECT_EQ(fftComplexMultiplyAdd(a, a, d, -1), kFftErrSize);
    EXPECT_EQ(fftPackedMultiply(a, a, d, 0), kFftErrSize);
    EXPECT_EQ(fftComplexSquare(nullptr, 0), kFftErrNullPtr);
    EXPECT_EQ(fftComplexSquare(d, 0), kFftErrSize);
    EXPECT_EQ(d[0], 7);
    EXPECT_EQ(d[1], 7);
}

TEST(FftSpectrum, PackedMultiplyAndSquare) {
    const double a[] = {2.0, 3.0, 1.0, -1.0};
    const double b[] = {5.0, 7.0, 2.0, 4.0};
    double d[4] = {9, 9, 9, 9};
    ASSERT_EQ(fftPackedMultiply(a, b, d, 1), kFftOk);
    EXPECT_EQ(d[0], 10.0);
    EXPECT_EQ(d[1], 9.0);
    ASSERT_EQ(fftPackedMultiply(a, b, d, 2), kFftOk); // DC and Nyquist as two real products
    EXPECT_EQ(d[1], 21.0);
    EXPECT_EQ(d[2], 9.0);
    ASSERT_EQ(fftPackedMultiply(a, b, d, 3), kFftOk); // DC, then one complex product from position 1
    EXPECT_EQ(d[0], 10.0);
    EXPECT_EQ(d[1], 3.0 * 7.0 - 1.0 * 2.0);
    EXPECT_EQ(d[2], 1.0 * 7.0 + 3.0 * 2.0);
    EXPECT_EQ(d[3], 9.0);
    ASSERT_EQ(fftPackedMultiply(a, b, d, 4), kFftOk);
    EXPECT_EQ(d[1], 21.0);
    EXPECT_EQ(d[2], 1.0 * 2.0 - (-1.0) * 4.0);
    EXPECT_EQ(d[3], -1.0 * 2.0 + 1.0 * 4.0);

    double s[10] = {0, 1, 3, 4, 1, 1, -2, 0.5, 0.25, -3};
    ASSERT_EQ(fftComplexSquare(s, 5), kFftOk);
    EXPECT_EQ(s[0], -1.0);
    EXPECT_EQ(s[1], 0.0);
    EXPECT_EQ(s[2], -7.0);
    EXPECT_EQ(s[3], 24.0);
    EXPECT_EQ(s[4], 0.0);
    EXPECT_EQ(s[5], 2.0);
    EXPECT_EQ(s[8], 0.0625 - 9.0);
    EXPECT_EQ(s[9], -1.5);
}

// ---- processor level ----------------------------------------------------------------------------

struct FakeCpu {
    uint64_t features;
    const char* vendor;
};

class FftProcessorLevel : public ::testing::Test {
protected:
    void use(const FakeCpu& cpu) {
        mqd::platform::CpuInfo info;
        info.identified = true;
        info.features = cpu.features;
        std::memcpy(info.vendor, cpu.vendor, 12);
        mqd::platform::setCpuInfoOverride(info);
        fftForgetProcessorState();
    }
    void TearDown() override {
        mqd::platform::clearCpuInfoOverride();
        fftForgetProcessorState();
        selectProcessorLevel();
    }
};

TEST_F(FftProcessorLevel, LevelFollowsTheFeatureTable) {
    const uint64_t base = kFftFeatureMMX | kFftFeatureSSE | kFftFeatureSSE2;
    struct Row {
        uint64_t features;
        const char* vendor;
        int32_t level, status;
    } rows[] = {
        {base, "GenuineIntel", 0, 36},
        {base | kFftFeatureSSE3, "GenuineIntel", 1, 0},
        {base | kFftFeatureSSE3 | kFftFeatureMOVBE, "GenuineIntel", 1, 0}, // MOVBE without SSSE3
        {base | kFftFeatureSSE3 | kFftFeatureSSSE3, "GenuineIntel", 2, 0},
        {base | kFftFeatureSSSE3 | kFftFeatureMOVBE, "GenuineIntel", 3, 0},
        {base | kFftFeatureSSSE3 | kFftFeatureSSE41, "GenuineIntel", 4, 0},
        {base | kFftFeatureSSE41 | kFftFeatureAVX, "GenuineIntel", 4, 0}, // AVX state not enabled
        {base | kFftFeatureAVX | kFftFeatureAVXEnabled, "GenuineIntel", 5, 0},
        {base | kFftFeatureSSE41 | kFftFeatureAVX | kFftFeatureAVXEnabled, "AuthenticAMD", 5, 20},
        {base, "AuthenticAMD", 0, 20},
    };
    for (const Row& r : rows) {
        use({r.features, r.vendor});
        EXPECT_EQ(selectProcessorLevel(), r.status) << std::hex << r.features << " " << r.vendor;
        EXPECT_EQ(fftProcessorLevel(), r.level) << std::hex << r.features << " " << r.vendor;
    }
}

TEST_F(FftProcessorLevel, UnidentifiedProcessorKeepsLevelZero) {
    mqd::platform::CpuInfo info; // identified = false
    mqd::platform::setCpuInfoOverride(info);
    fftForgetProcessorState();
    EXPECT_EQ(selectProcessorLevel(), kFftWarnNoFeatures);
    EXPECT_EQ(fftProcessorLevel(), 0);
    uint64_t mask = 5;
    EXPECT_EQ(detectProcessorFeatures(&mask), 0);
    EXPECT_EQ(getProcessorFeatures(&mask, nullptr), kFftWarnNoFeatures);
    EXPECT_EQ(getProcessorFeatures(nullptr, nullptr), kFftErrNullPtr);
}

// Whether this machine can run the level-5 variant (AVX with its register state enabled).
bool machineRunsLevelFive() {
    return mqd::platform::detectCpuInfo().has(mqd::platform::kCpuAVX | mqd::platform::kCpuAVXEnabled);
}

const FakeCpu kLevelCpus[6] = {
    {kFftFeatureSSE2, "GenuineIntel"},
    {kFftFeatureSSE2 | kFftFeatureSSE3, "GenuineIntel"},
    {kFftFeatureSSE2 | kFftFeatureSSSE3, "GenuineIntel"},
    {kFftFeatureSSE2 | kFftFeatureSSSE3 | kFftFeatureMOVBE, "GenuineIntel"},
    {kFftFeatureSSE2 | kFftFeatureSSE41, "GenuineIntel"},
    {kFftFeatureSSE2 | kFftFeatureSSE41 | kFftFeatureAVX | kFftFeatureAVXEnabled, "GenuineIntel"},
};

// Level 5 has variants of its own for the transforms and the complex products; the other rows and
// levels hold the level-0 variant.
TEST_F(FftProcessorLevel, LevelFiveRoutesToItsOwnVariants) {
    const int32_t ownRows[] = {kFftRowComplexMultiply, kFftRowComplexMultiplyAdd, kFftRowRealForward,
                               kFftRowRealInverse};
    for (int32_t row : ownRows) {
        EXPECT_NE(fftDispatchSlot(row, 5), fftDispatchSlot(row, 0)) << row;
        for (int32_t level = 1; level < 5; ++level)
            EXPECT_EQ(fftDispatchSlot(row, level), fftDispatchSlot(row, 0)) << row << " " << level;
    }
    EXPECT_EQ(fftDispatchSlot(kFftRowRealForward, 5), reinterpret_cast<const void*>(fftRealForwardL5));
    EXPECT_EQ(fftDispatchSlot(kFftRowRealForward, 0), reinterpret_cast<const void*>(fftRealForwardL0));
    EXPECT_NE(fftKernelsL5.complexTransform, fftKernelsL0.complexTransform);
    EXPECT_EQ(fftDispatchSlot(kFftRowCount, 0), nullptr);
    EXPECT_EQ(fftDispatchSlot(kFftRowRealInit, 6), nullptr);
}

// Puts the engine at a level through a made-up processor with that level's features; the entry
// points then run that level's variants.
class FftLevelBits : public FftProcessorLevel {
protected:
    void atLevel(int32_t level) {
        use(kLevelCpus[level]);
        selectProcessorLevel();
        ASSERT_EQ(fftProcessorLevel(), level);
    }
};

// A zeroed block of memory.
struct ZeroedBytes {
    explicit ZeroedBytes(size_t n) : bytes(static_cast<uint8_t*>(std::calloc(n == 0 ? 1 : n, 1))) {}
    ~ZeroedBytes() { std::free(bytes); }
    ZeroedBytes(const ZeroedBytes&) = delete;
    ZeroedBytes& operator=(const ZeroedBytes&) = delete;
    uint8_t* data() const { return bytes; }
    uint8_t* bytes;
};

// Forward and inverse transforms of one order at levels 0 and 5 give the same bytes: unscaled and (up
// to order 18) scaled; odd orders run on data that is only 8-byte aligned.
void expectSameBitsAtLevelsZeroAndFive(int32_t order, const std::function<void(int32_t)>& atLevel) {
    const size_t N = size_t(1) << order;
    for (int32_t flag : {kFftNoScale, kFftScaleSqrt}) {
        if (order > 18 && flag != kFftNoScale) continue;
        int32_t specSize = 0, initSize = 0, workSize = 0;
        ASSERT_EQ(fftRealGetSize(order, flag, 1, &specSize, &initSize, &workSize), kFftOk);
        // Zeroed by calloc, whose large blocks are fresh pages that are zero already (a vector
        // cleared them byte by byte, some hundred megabytes at order 24).
        const ZeroedBytes specMem(static_cast<size_t>(specSize)), initMem(static_cast<size_t>(initSize) + 1),
            workMem(static_cast<size_t>(workSize) + 1);
        ASSERT_TRUE(specMem.data() && initMem.data() && workMem.data());
        FftRealSpec* fftSetup = nullptr;
        ASSERT_EQ(fftRealInit(&fftSetup, order, flag, 1, specMem.data(), initMem.data()), kFftOk);
        const size_t offset = order % 2;
        // Values in [-1, 1) from a 64-bit xorshift generator (cheap enough for 2^24 values). The
        // buffers are filled by memcpy: a vector's copy is a memmove, which the address sanitizer
        // runs byte by byte, and that took longer than the transforms of 2^24 points.
        const size_t bytes = (N + 1) * sizeof(double);
        std::unique_ptr<double[]> x(new double[N + 1]), levelZero(new double[N + 1]),
            levelFive(new double[N + 1]);
        dsptest::xorshiftFill(x.get(), N + 1, 0x9E3779B97F4A7C15ull + uint64_t(order * 16 + flag));
        for (bool forward : {true, false}) {
            for (int32_t level : {0, 5}) {
                atLevel(level);
                double* v = (level == 0 ? levelZero : levelFive).get();
                std::memcpy(v, x.get(), bytes);
                const int32_t status = forward ? fftRealForward(v + offset, fftSetup, workMem.data())
                                               : fftRealInverse(v + offset, fftSetup, workMem.data());
                ASSERT_EQ(status, kFftOk);
            }
            EXPECT_EQ(std::memcmp(levelZero.get(), levelFive.get(), bytes), 0)
                << (forward ? "forward" : "inverse") << " order " << order << " flag " << flag;
        }
    }
}

TEST_F(FftLevelBits, RealTransformsAtOrders0To20) {
    if (!machineRunsLevelFive()) GTEST_SKIP() << "this processor cannot run level 5";
    for (int32_t order = 0; order <= 20; ++order)
        expectSameBitsAtLevelsZeroAndFive(order, [this](int32_t level) { atLevel(level); });
}

// Order 24 runs the blocked plan with its nested level (leaves of 2^15 points split again).
TEST_F(FftLevelBits, RealTransformsThroughTheNestedBlockedLevel) {
    if (!machineRunsLevelFive()) GTEST_SKIP() << "this processor cannot run level 5";
    expectSameBitsAtLevelsZeroAndFive(24, [this](int32_t level) { atLevel(level); });
}

// The other entry points: the products with odd and even counts, in place and accumulating, the
// packed multiply, the square, the size query and the set-up give the same bits at every level.
TEST_F(FftLevelBits, ProductsSizesAndSetUps) {
    if (!machineRunsLevelFive()) GTEST_SKIP() << "this processor cannot run level 5";
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-4.0, 4.0);
    auto fill = [&](size_t n) {
        std::vector<double> v(n);
        for (double& x : v)
            x = u(rng);
        return v;
    };
    for (int32_t n : {1, 2, 3, 8, 65, 1001}) {
        const std::vector<double> a = fill(2 * size_t(n) + 1), b = fill(2 * size_t(n) + 1),
                                  d = fill(2 * size_t(n) + 1);
        std::vector<double> results[6];
        for (int32_t level = 0; level <= 5; ++level) {
            atLevel(level);
            std::vector<double> out;
            std::vector<double> t = d;
            ASSERT_EQ(fftComplexMultiply(a.data(), b.data(), t.data(), n), kFftOk);
            out.insert(out.end(), t.begin(), t.end());
            t = d;
            ASSERT_EQ(fftComplexMultiplyAdd(a.data() + 1, b.data(), t.data() + 1, n), kFftOk);
            out.insert(out.end(), t.begin(), t.end());
            t = a; // in place: dst is src1
            ASSERT_EQ(fftComplexMultiply(t.data(), b.data(), t.data(), n), kFftOk);
            out.insert(out.end(), t.begin(), t.end());
            t = d;
            ASSERT_EQ(fftPackedMultiply(a.data(), b.data(), t.data(), 2 * n + 1), kFftOk);
            out.insert(out.end(), t.begin(), t.end());
            t = a;
            ASSERT_EQ(fftComplexSquare(t.data(), n), kFftOk);
            out.insert(out.end(), t.begin(), t.end());
            results[level] = out;
        }
        for (int32_t level = 1; level <= 5; ++level)
            EXPECT_EQ(
                std::memcmp(results[level].data(), results[0].data(), results[0].size() * sizeof(double)), 0)
                << "n " << n << " level " << level;
    }
    // One memory block for both set-ups of an order, so that the records' table addresses agree too.
    std::vector<uint8_t> specMem, initMem;
    for (int32_t order : {0, 6, 7, 12, 16, 19}) {
        int32_t sizes[2][3];
        std::vector<uint8_t> records[2];
        for (int32_t i = 0; i < 2; ++i) {
            atLevel(i == 0 ? 0 : 5);
            ASSERT_EQ(fftRealGetSize(order, kFftScaleForward, 1, &sizes[i][0], &sizes[i][1], &sizes[i][2]),
                      kFftOk);
            specMem.assign(size_t(sizes[0][0]), 0xA5);
            initMem.assign(size_t(sizes[0][1]) + 1, 0);
            FftRealSpec* fftSetup = nullptr;
            ASSERT_EQ(fftRealInit(&fftSetup, order, kFftScaleForward, 1, specMem.data(), initMem.data()),
                      kFftOk);
            records[i] = specMem;
        }
        EXPECT_EQ(std::memcmp(sizes[0], sizes[1], sizeof sizes[0]), 0) << order;
        EXPECT_EQ(records[0], records[1]) << order;
    }
}

// ---- processor queries with a made-up processor -------------------------------------------------

struct FakeRegisters {
    uint32_t leaf0[4];
    uint32_t leaf1[4];
    uint32_t leaf2[4];
    uint32_t leaf4[4][4];
    int calls;
};
FakeRegisters gFake;

bool fakeCpuid(uint32_t leaf, uint32_t sub, uint32_t regs[4]) {
    ++gFake.calls;
    const uint32_t* src = nullptr;
    if (leaf == 0) src = gFake.leaf0;
    if (leaf == 1) src = gFake.leaf1;
    if (leaf == 2) src = gFake.leaf2;
    if (leaf == 4 && sub < 4) src = gFake.leaf4[sub];
    if (leaf == 4 && sub >= 4) {
        std::memset(regs, 0, 16);
        return true;
    }
    if (!src) return false;
    std::memcpy(regs, src, 16);
    return true;
}
const FftCpuIdSource kFakeSource = {fakeCpuid};

class FftProcessorQuery : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&gFake, 0, sizeof gFake);
        // "GenuineIntel": EBX "Genu", EDX "ineI", ECX "ntel"
        gFake.leaf0[1] = 0x756e6547u;
        gFake.leaf0[3] = 0x49656e69u;
        gFake.leaf0[2] = 0x6c65746eu;
        fftSetCpuIdSource(&kFakeSource);
    }
    void TearDown() override { fftSetCpuIdSource(nullptr); }
};

TEST_F(FftProcessorQuery, LeafFourGivesTheLargestDataOrUnifiedCache) {
    gFake.leaf0[0] = 4;
    auto cache = [](uint32_t* r, uint32_t type, uint32_t ways, uint32_t line, uint32_t sets) {
        r[0] = type;
        r[1] = ((ways - 1) << 22) | (line - 1);
        r[2] = sets - 1;
    };
    cache(gFake.leaf4[0], 1, 8, 64, 64);    // 32 KiB data
    cache(gFake.leaf4[1], 2, 64, 64, 8192); // 32 MiB instruction cache: skipped
    cache(gFake.leaf4[2], 3, 16, 64, 8192); // 8 MiB unified
    int32_t size = 0;
    EXPECT_EQ(queryLargestCacheSize(&size), kFftOk);
    EXPECT_EQ(size, 8 << 20);
    // A second call answers from the cache without asking the processor.
    const int callsBefore = gFake.calls;
    size = 0;
    EXPECT_EQ(queryLargestCacheSize(&size), kFftOk);
    EXPECT_EQ(size, 8 << 20);
    EXPECT_EQ(gFake.calls, callsBefore);
    EXPECT_EQ(queryLargestCacheSize(nullptr), kFftErrNullPtr);
}

TEST_F(FftProcessorQuery, LeafTwoDescriptorsAndFailures) {
    gFake.leaf0[0] = 2;
    gFake.leaf2[0] = 0x00004301; // one round; descriptor 0x43 (512 KiB)
    gFake.leaf2[3] = 0x0000002C; // 0x2C is no cache size of the table
    gFake.leaf2[1] = 0x80000049; // bit 31: this register carries no descriptors (0x49 ignored)
    int32_t size = 0;
    EXPECT_EQ(queryLargestCacheSize(&size), kFftOk);
    EXPECT_EQ(size, 512 << 10);

    fftSetCpuIdSource(&kFakeSource);
    gFake.leaf2[0] = 0x00000001; // nothing known
    gFake.leaf2[1] = 0;
    gFake.leaf2[3] = 0;
    EXPECT_EQ(queryLargestCacheSize(&size), kFftWarnNoCacheSize);
    EXPECT_EQ(size, 0);

    fftSetCpuIdSource(&kFakeSource);
    gFake.leaf0[1] = 0x68747541u; // "Auth...": not GenuineIntel
    EXPECT_EQ(queryLargestCacheSize(&size), kFftWarnNoFeatures);
}

TEST_F(FftProcessorQuery, RegisterRecordFromLeafOneOrTheAskedLeaf) {
    gFake.leaf1[0] = 0x000906EA;
    gFake.leaf1[2] = 0x12345678;
    uint64_t mask = 0;
    uint32_t regs[4] = {7, 7, 7, 7};
    ASSERT_EQ(getProcessorFeatures(&mask, regs), kFftOk);
    EXPECT_EQ(regs[0], 0x000906EAu);
    EXPECT_EQ(regs[2], 0x12345678u);
    std::memcpy(&mask, "getinfoa", 8);
    uint32_t asked[4] = {0, 0, 0, 0};
    ASSERT_EQ(getProcessorFeatures(&mask, asked), kFftOk);
    EXPECT_EQ(asked[1], 0x756e6547u); // leaf 0
    EXPECT_EQ(mask & kFftFeatureSSE2, mqd::platform::cpuInfo().features & kFftFeatureSSE2);
}

// ---- scratch allocation -------------------------------------------------------------------------

TEST(FftAlignedAlloc, AlignsTo32AndFrees) {
    EXPECT_EQ(fftAlignedAlloc(0), nullptr);
    EXPECT_EQ(fftAlignedAlloc(-5), nullptr);
    fftAlignedFree(nullptr);
    for (int64_t size : {1, 8, 31, 32, 33, 1000, 65536}) {
        uint8_t* p = static_cast<uint8_t*>(fftAlignedAlloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        std::memset(p, 0x5A, size_t(size)); // the whole block is usable
        fftAlignedFree(p);
    }
}

} // namespace
