// Tests of the FFT engine's spectrum products, processor level selection, processor queries and
// scratch allocation.

#include "fft/FftEngine.h"
#include "fft/FftInternal.h"

#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstring>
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

TEST_F(FftProcessorLevel, EveryLevelGivesTheSameTransform) {
    int32_t s, i, w;
    ASSERT_EQ(fftRealGetSize(8, 8, 1, &s, &i, &w), kFftOk);
    std::vector<uint8_t> mem(static_cast<size_t>(s)), work(static_cast<size_t>(w));
    FftRealSpec* fftSetup = nullptr;
    ASSERT_EQ(fftRealInit(&fftSetup, 8, 8, 1, mem.data(), nullptr), kFftOk);
    std::vector<double> first;
    for (uint64_t f : {uint64_t(kFftFeatureSSE2), uint64_t(kFftFeatureSSE3), uint64_t(kFftFeatureSSSE3),
                       uint64_t(kFftFeatureSSSE3 | kFftFeatureMOVBE), uint64_t(kFftFeatureSSE41),
                       uint64_t(kFftFeatureAVX | kFftFeatureAVXEnabled)}) {
        use({f, "GenuineIntel"});
        selectProcessorLevel();
        std::vector<double> v(256);
        for (size_t n = 0; n < v.size(); ++n)
            v[n] = double((n * 37) % 11) - 5.0;
        ASSERT_EQ(fftRealForward(v.data(), fftSetup, work.data()), kFftOk);
        if (first.empty())
            first = v;
        else
            EXPECT_EQ(v, first) << "level " << fftProcessorLevel();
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
