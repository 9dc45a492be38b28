// Processor identification for the FFT engine: the feature mask, the vendor check, the largest-cache
// query and the engine's 32-byte aligned scratch allocation.

#include "fft/FftInternal.h"

#include "Platform/CpuFeatures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

bool platformCpuid(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]) {
    return mqd::platform::cpuidQuery(leaf, subLeaf, regs);
}

const FftCpuIdSource kPlatformSource = {platformCpuid};
// Only the pointer is kept, so a source given to fftSetCpuIdSource must stay alive for as long as
// it is installed.
std::atomic<const FftCpuIdSource*> gSource{&kPlatformSource};

// Process-wide caches; concurrent first calls compute the same values.
std::atomic<bool> gMaskBuilt{false};
std::atomic<uint64_t> gMask{0};
// Status 1 means that the size has not been queried yet; any other value is the finished status
// that belongs to gCacheSize.
std::atomic<int32_t> gCacheStatus{1};
std::atomic<int32_t> gCacheSize{0};

constexpr uint64_t kGetInfoTag = 0x616f666e69746567ull; // "getinfoa" stored little-endian

bool runCpuid(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]) {
    return gSource.load(std::memory_order_acquire)->cpuid(leaf, subLeaf, regs);
}

// Writes *maxLeaf as soon as leaf 0 answers, even for another vendor, and leaves it untouched when
// the query fails.
bool vendorIsGenuineIntel(uint32_t* maxLeaf) {
    uint32_t r[4] = {};
    if (!runCpuid(0, 0, r)) return false;
    if (maxLeaf) *maxLeaf = r[0];
    char vendor[12];
    std::memcpy(vendor, &r[1], 4);     // EBX
    std::memcpy(vendor + 4, &r[3], 4); // EDX
    std::memcpy(vendor + 8, &r[2], 4); // ECX
    return std::memcmp(vendor, "GenuineIntel", 12) == 0;
}

// Leaf-2 cache descriptors and their sizes, largest first.
struct CacheDescriptors {
    int32_t size;
    uint8_t codes[9];
    // Only the first count codes are compared. The zero-filled rest of the array would otherwise
    // match zero bytes in the registers.
    int32_t count;
};
const CacheDescriptors kDescriptorTable[] = {
    {24 << 20, {0xEC}, 1},
    {18 << 20, {0xEB}, 1},
    {16 << 20, {0x4D}, 1},
    {12 << 20, {0xEA, 0x4C}, 2},
    {8 << 20, {0xE4, 0xDE, 0x4B, 0x47}, 4},
    {6 << 20, {0x4E, 0x4A}, 2},
    {4 << 20, {0xE3, 0xDD, 0xD8, 0x49, 0x29, 0x46}, 6},
    {3 << 20, {0x48}, 1},
    {2 << 20, {0xE2, 0xDC, 0xD7, 0xD2, 0x25, 0x7D, 0x85, 0x45}, 8},
    {1 << 20, {0xD6, 0xD1, 0x23, 0x87, 0x7C, 0x78, 0x84, 0x44}, 8},
    {512 << 10, {0xD0, 0x22, 0x7B, 0x80, 0x86, 0x3E, 0x7F, 0x83, 0x43}, 9},
    {384 << 10, {0x3D}, 1},
    {256 << 10, {0x21, 0x7A, 0x82, 0x3C, 0x3F, 0x42}, 6},
    {192 << 10, {0x3A}, 1},
    {128 << 10, {0x79, 0x39, 0x3B, 0x41}, 4},
};

} // namespace

void fftSetCpuIdSource(const FftCpuIdSource* source) {
    // The source is switched before the caches are cleared, so the next cache-size query starts
    // over with the new one. Null brings back the platform source.
    gSource.store(source ? source : &kPlatformSource, std::memory_order_release);
    fftForgetProcessorState();
}

void fftForgetProcessorState() {
    gMaskBuilt.store(false);
    gMask.store(0);
    gCacheStatus.store(1);
    gCacheSize.store(0);
}

bool fftVendorIsGenuineIntel() {
    const mqd::platform::CpuInfo info = mqd::platform::cpuInfo();
    return std::memcmp(info.vendor, "GenuineIntel", 12) == 0;
}

// Returns 1 with the mask, or 0 with *mask untouched. The mask is stored before the release store
// of gMaskBuilt, so a thread that sees the flag set also sees the mask.
int32_t detectProcessorFeatures(uint64_t* mask) {
    if (gMaskBuilt.load(std::memory_order_acquire)) {
        *mask = gMask.load(std::memory_order_relaxed);
        return 1;
    }
    // The platform layer reads cpuid leaf 1, XCR0 (only when OSXSAVE and AVX are set) and, on
    // family-11 processors, leaf 0x20000001, into the same bit layout as the engine's mask.
    const mqd::platform::CpuInfo info = mqd::platform::cpuInfo();
    // A failed identification is not cached, so the next call tries again.
    if (!info.identified) return 0;
    gMask.store(info.features, std::memory_order_relaxed);
    gMaskBuilt.store(true, std::memory_order_release);
    *mask = info.features;
    return 1;
}

// *mask is input as well as output. If it holds kGetInfoTag on entry, registers[0] and
// registers[2] choose the leaf and sub-leaf; otherwise leaf 1 is read. Registers may be null when
// only the mask is wanted.
int32_t getProcessorFeatures(uint64_t* mask, uint32_t* registers) {
    if (!mask) return kFftErrNullPtr;
    const bool askLeaf = *mask == kGetInfoTag;
    uint64_t features = 0;
    if (!detectProcessorFeatures(&features)) return kFftWarnNoFeatures;
    if (registers) {
        const uint32_t leaf = askLeaf ? registers[0] : 1;
        const uint32_t sub = askLeaf ? registers[2] : 0;
        // The answer goes to a local array first, so a failed query leaves the caller's registers
        // and mask as they were.
        uint32_t r[4] = {};
        if (!runCpuid(leaf, sub, r)) return kFftWarnNoFeatures;
        std::memcpy(registers, r, sizeof r);
    }
    *mask = features;
    return kFftOk;
}

int32_t fftLevelFromFeatures(uint64_t mask, bool genuineIntel, int32_t* level) {
    int32_t status = kFftOk;
    // Tests run from the highest level down and the first match wins. AVX counts only together
    // with its enabled bit; without that bit the processor falls through to the SSE tests.
    if ((mask & kFftFeatureAVX) && (mask & kFftFeatureAVXEnabled))
        *level = 5;
    else if (mask & kFftFeatureSSE41)
        *level = 4;
    else if ((mask & kFftFeatureMOVBE) && (mask & kFftFeatureSSSE3))
        *level = 3;
    else if (mask & kFftFeatureSSSE3)
        *level = 2;
    else if (mask & kFftFeatureSSE3)
        *level = 1;
    else {
        *level = 0;
        status = kFftWarnNoFeatures;
    }
    // The vendor warning replaces the status set above, but the level stays valid: a mask with
    // only SSE3 from another vendor gives level 1 and kFftWarnNotGenuineIntel.
    if (!genuineIntel) status = kFftWarnNotGenuineIntel;
    return status;
}

int32_t fftCacheSizeFromDescriptors(const uint32_t regs[4], int32_t* size) {
    if ((regs[0] & 0xFF) != 1) {
        *size = 0;
        return kFftWarnNoCacheSize;
    }
    // At most 15 bytes are filled: three from the first register, whose low byte was checked
    // above, and four from each of the others.
    uint8_t bytes[16];
    int32_t count = 0;
    for (int r = 0; r < 4; ++r) {
        if (regs[r] & 0x80000000u) continue; // this register carries no descriptors
        for (int b = (r == 0 ? 1 : 0); b < 4; ++b)
            bytes[count++] = uint8_t(regs[r] >> (8 * b));
    }
    // Rows are searched from the largest size down, so the first hit is the largest cache. With
    // bytes 0x3B (128 KB) and 0x43 (512 KB) present, the 512 KB row matches first.
    for (const CacheDescriptors& row : kDescriptorTable)
        for (int32_t i = 0; i < row.count; ++i)
            for (int32_t j = 0; j < count; ++j)
                if (bytes[j] == row.codes[i]) {
                    *size = row.size;
                    return kFftOk;
                }
    *size = 0;
    return kFftWarnNoCacheSize;
}

int32_t queryLargestCacheSize(int32_t* size) {
    if (!size) return kFftErrNullPtr;
    const int32_t cached = gCacheStatus.load(std::memory_order_acquire);
    if (cached != 1) {
        *size = gCacheSize.load(std::memory_order_relaxed);
        return cached;
    }
    // Another vendor, or a maximum leaf below 2, keeps this status with size 0, and that result is
    // cached like a successful one.
    int32_t status = kFftWarnNoFeatures;
    int32_t found = 0;
    uint32_t maxLeaf = 0;
    const bool intel = vendorIsGenuineIntel(&maxLeaf);
    if (intel && maxLeaf >= 2) {
        if (maxLeaf < 4) {
            uint32_t r[4] = {};
            status = runCpuid(2, 0, r) ? fftCacheSizeFromDescriptors(r, &found) : kFftWarnNoCacheSize;
        } else {
            int64_t largest = 0;
            // The loop normally ends at the first entry of type 0; the bound of 32 ends it for a
            // source that never reports one.
            for (uint32_t sub = 0; sub < 32; ++sub) {
                uint32_t r[4] = {};
                if (!runCpuid(4, sub, r)) break;
                const uint32_t type = r[0] & 0x1F;
                if (type == 0) break;
                if (type == 2) continue; // instruction cache
                // Each field holds its value minus one. For r[1] = 0x01C0003F and r[2] = 63 this
                // gives 8 ways, 1 partition, 64-byte lines and 64 sets, which is 32768 bytes.
                const int64_t ways = ((r[1] >> 22) & 0x3FF) + 1;
                const int64_t partitions = ((r[1] >> 12) & 0x3FF) + 1;
                const int64_t line = (r[1] & 0xFFF) + 1;
                const int64_t sets = int64_t(r[2]) + 1;
                const int64_t bytes = ways * partitions * line * sets;
                if (bytes > largest) largest = bytes;
            }
            if (largest > 0 && largest <= INT32_MAX) {
                found = int32_t(largest);
                status = kFftOk;
            } else {
                status = kFftWarnNoCacheSize;
            }
        }
    }
    // The size is stored before the status, whose release store publishes it: a reader that finds
    // a status other than 1 also finds the matching size.
    gCacheSize.store(found, std::memory_order_relaxed);
    gCacheStatus.store(status, std::memory_order_release);
    *size = found;
    return status;
}

// Returns null for a size of zero or less and when malloc fails. The block must be released with
// fftAlignedFree, because the pointer returned is not the one malloc gave.
void* fftAlignedAlloc(int64_t size) {
    if (size <= 0) return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(size_t(size) + 40));
    if (!raw) return nullptr;
    // Adding 39 and clearing the low five bits leaves 8 to 39 bytes in front, which the 40 extra
    // bytes cover. A raw address of 0x1000 gives 0x1020, and 0x1018 gives 0x1020 too, with exactly
    // 8 bytes before it.
    uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 39) & ~uintptr_t(31));
    std::memcpy(aligned - 8, &raw, sizeof raw);
    return aligned;
}

void fftAlignedFree(void* block) {
    if (!block) return;
    uint8_t* raw = nullptr;
    // Reads back the malloc pointer kept in the 8 bytes before the block, so only blocks from
    // fftAlignedAlloc may come here.
    std::memcpy(&raw, static_cast<uint8_t*>(block) - 8, sizeof raw);
    std::free(raw);
}

void* fftAllocBuffer(int64_t bytes) {
    return bytes <= 0 ? nullptr : fftAlignedAlloc(bytes);
}

void fftFreeBuffer(void* block) {
    fftAlignedFree(block);
}
