#include "Platform/CpuFeatures.h"

#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace mqd::platform {

namespace {

std::mutex g_mutex;
bool g_detected = false;
CpuInfo g_detectedInfo;
bool g_overridden = false;
CpuInfo g_override;

#if defined(__x86_64__) || defined(__i386__)
// XCR0, the register of enabled state components. Only called when the processor says that the
// operating system has turned on xgetbv (OSXSAVE).
std::uint64_t readXcr0() {
    std::uint32_t lo = 0, hi = 0;
    __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}
#endif

} // namespace

bool cpuidQuery(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t regs[4]) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) return false;
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
    return true;
#else
    (void)leaf;
    (void)subleaf;
    return false;
#endif
}

CpuInfo detectCpuInfo() {
    CpuInfo info;
    std::uint32_t r[4];
    if (!cpuidQuery(0, 0, r)) return info;
    // The vendor string is EBX, EDX, ECX in that order.
    std::memcpy(info.vendor + 0, &r[1], 4);
    std::memcpy(info.vendor + 4, &r[3], 4);
    std::memcpy(info.vendor + 8, &r[2], 4);
    info.vendor[12] = 0;
    if (!cpuidQuery(1, 0, r)) return info;
    info.identified = true;
    const std::uint32_t eax = r[0], ecx = r[2], edx = r[3];
    struct Bit {
        std::uint32_t reg;
        int bit;
        std::uint64_t feature;
    };
    const Bit bits[] = {
        {edx, 23, kCpuMMX},  {edx, 25, kCpuSSE},   {edx, 26, kCpuSSE2},  {ecx, 0, kCpuSSE3},
        {ecx, 9, kCpuSSSE3}, {ecx, 22, kCpuMOVBE}, {ecx, 19, kCpuSSE41}, {ecx, 20, kCpuSSE42},
        {ecx, 28, kCpuAVX},  {ecx, 25, kCpuAES},   {ecx, 1, kCpuPCLMUL},
    };
    for (const Bit& b : bits)
        if (b.reg & (1u << b.bit)) info.features |= b.feature;
#if defined(__x86_64__) || defined(__i386__)
    // AVX registers are usable only when the operating system saves them: OSXSAVE and AVX set, and
    // XCR0 enables both the SSE (bit 1) and the AVX (bit 2) state.
    const std::uint32_t osxsaveAndAvx = (1u << 27) | (1u << 28);
    if ((ecx & osxsaveAndAvx) == osxsaveAndAvx && (readXcr0() & 6u) == 6u) info.features |= kCpuAVXEnabled;
    if (((eax >> 8) & 0xFu) == 11u) {
        // This leaf lies outside the ranges that leaf 0 and leaf 0x80000000 announce, so it is run
        // without the range check.
        unsigned a = 0, b = 0, c = 0, d = 0;
        __cpuid_count(0x20000001u, 0, a, b, c, d);
        if (d & 2u) info.features |= kCpuFamily11Ext;
    }
#else
    (void)eax;
#endif
    return info;
}

CpuInfo cpuInfo() {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_overridden) return g_override;
    if (!g_detected) {
        g_detectedInfo = detectCpuInfo();
        g_detected = true;
    }
    return g_detectedInfo;
}

void setCpuInfoOverride(const CpuInfo& info) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_override = info;
    g_override.vendor[12] = 0;
    g_overridden = true;
}

void clearCpuInfoOverride() {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_overridden = false;
}

} // namespace mqd::platform
