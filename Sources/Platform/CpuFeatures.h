// Processor features: what the processor's identification instruction (cpuid) says it can do,
// as a mask of feature bits plus the vendor string. Start-up refuses processors without SSE2 and
// the FFT engine picks its code path from the mask. Tests can put a made-up feature set in place
// of the real one to drive those choices.
#pragma once

#include <cstdint>

namespace mqd::platform {

// Feature bits (leaf 1 of cpuid unless noted).
enum CpuFeature : std::uint64_t {
    kCpuMMX = 0x1,
    kCpuSSE = 0x2,
    kCpuSSE2 = 0x4,
    kCpuSSE3 = 0x8,
    kCpuSSSE3 = 0x10,
    kCpuMOVBE = 0x20,
    kCpuSSE41 = 0x40,
    kCpuSSE42 = 0x80,
    kCpuAVX = 0x100,
    kCpuAVXEnabled = 0x200, // AVX present, and its register state enabled by the operating system
    kCpuAES = 0x400,
    kCpuPCLMUL = 0x800,
    kCpuFamily11Ext = 0x1000, // family-11 processors only: leaf 0x20000001, EDX bit 1
};

struct CpuInfo {
    bool identified = false;    // false when the processor could not be identified (mask then 0)
    std::uint64_t features = 0; // CpuFeature bits
    char vendor[13] = {};       // twelve characters from leaf 0 and a terminating zero

    bool has(std::uint64_t bits) const { return (features & bits) == bits; }
};

// The features in effect: the injected set when there is one, else the detected one (detected on
// the first call and kept).
CpuInfo cpuInfo();

// Reads the processor afresh, ignoring any injected set.
CpuInfo detectCpuInfo();

// Makes cpuInfo() answer with the given set until clearCpuInfoOverride().
void setCpuInfoOverride(const CpuInfo& info);
void clearCpuInfoOverride();

// Runs cpuid with the given leaf and sub-leaf into regs (EAX, EBX, ECX, EDX). False, with regs all
// zero, when the processor has no such leaf or no cpuid at all.
bool cpuidQuery(std::uint32_t leaf, std::uint32_t subleaf, std::uint32_t regs[4]);

} // namespace mqd::platform
