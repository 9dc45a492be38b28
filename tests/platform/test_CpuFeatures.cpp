// Processor features: real detection and injected feature sets.
#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace mqd::platform;

// Any injected set is cleared first, because cpuInfo() hands back such a set while one is in place
// and the last lines compare its answer with real detection.
TEST(CpuFeatures, RealDetectionReportsTheBaselineOfX86_64) {
    clearCpuInfoOverride();
    const CpuInfo info = detectCpuInfo();
    ASSERT_TRUE(info.identified);
#if defined(__x86_64__)
    EXPECT_TRUE(info.has(kCpuSSE2));
    EXPECT_TRUE(info.has(kCpuSSE | kCpuMMX));
#endif
    EXPECT_EQ(std::strlen(info.vendor), 12u);
    if (info.has(kCpuAVXEnabled)) {
        EXPECT_TRUE(info.has(kCpuAVX)) << "usable AVX state implies AVX";
    }

    // The vendor string comes from leaf 0 in the order EBX, EDX, ECX.
    std::uint32_t r[4];
    ASSERT_TRUE(cpuidQuery(0, 0, r));
    // Leaf 0 gives twelve characters with no terminator, so the thirteenth byte stays zero to end
    // the string for the comparison.
    char vendor[13] = {};
    std::memcpy(vendor, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    EXPECT_STREQ(info.vendor, vendor);

    const CpuInfo cached = cpuInfo();
    EXPECT_EQ(cached.features, info.features);
    EXPECT_STREQ(cached.vendor, info.vendor);
}

TEST(CpuFeatures, QueryBeyondTheHighestLeafFails) {
    std::uint32_t r[4];
    ASSERT_TRUE(cpuidQuery(0, 0, r));
    const std::uint32_t highest = r[0];
    // The nonzero fill shows that a failing query clears all four registers; zeros here would also
    // pass if it left them alone.
    r[0] = r[1] = r[2] = r[3] = 7;
    EXPECT_FALSE(cpuidQuery(highest + 1, 0, r));
    EXPECT_EQ(r[0] | r[1] | r[2] | r[3], 0u);
}

TEST(CpuFeatures, InjectedSetReplacesDetectionUntilCleared) {
    const CpuInfo real = detectCpuInfo();
    CpuInfo fake;
    fake.identified = true;
    fake.features = kCpuSSE2 | kCpuSSE3 | kCpuMOVBE | kCpuAVX; // AVX without the OS state
    std::strcpy(fake.vendor, "AuthenticAMD");
    setCpuInfoOverride(fake);

    CpuInfo seen = cpuInfo();
    EXPECT_EQ(seen.features, fake.features);
    EXPECT_STREQ(seen.vendor, "AuthenticAMD");
    EXPECT_TRUE(seen.has(kCpuAVX));
    // has() wants every bit of its mask. The fake set holds AVX but not the enabled bit, so the
    // pair fails although AVX alone passes.
    EXPECT_FALSE(seen.has(kCpuAVX | kCpuAVXEnabled));
    EXPECT_EQ(detectCpuInfo().features, real.features) << "detection itself ignores the injected set";

    // A default CpuInfo still counts as an injected set: cpuInfo() must return it as it is and not
    // fall back to detection.
    CpuInfo none; // a processor that cannot be identified
    setCpuInfoOverride(none);
    EXPECT_FALSE(cpuInfo().identified);
    EXPECT_FALSE(cpuInfo().has(kCpuSSE2));

    clearCpuInfoOverride();
    seen = cpuInfo();
    EXPECT_EQ(seen.features, real.features);
    EXPECT_STREQ(seen.vendor, real.vendor);
}
