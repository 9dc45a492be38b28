// What the benchmark programs that load a plug-in library share: the answers of a minimal host to
// the plug-in's callback, the thread's processor clock, the median of a sample and a checked
// count from the command line.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Plugin/sdk/AEffect.h"
#include "Plugin/sdk/VstStructures.h"

namespace benchhost {

// The answer of a host running at `rate` in blocks of `block` frames, at process level `level`, to
// the plug-in's callback: its names are "bench"; what the plug-in reports (latency, automation,
// edits, a changed display) is taken and otherwise ignored.
inline VstIntPtr answer(VstInt32 opcode, void* ptr, double rate, VstInt32 block, VstInt32 level) {
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetSampleRate:
        return VstIntPtr(rate);
    case audioMasterGetBlockSize:
        return block;
    case audioMasterGetCurrentProcessLevel:
        return level;
    case audioMasterGetVendorString:
    case audioMasterGetProductString:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "bench");
        return ptr ? 1 : 0;
    case audioMasterIOChanged:
    case audioMasterUpdateDisplay:
    case audioMasterAutomate:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        return 1;
    default:
        return 0;
    }
}

// The calling thread's processor time in seconds.
inline double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The median (of an even count, the mean of the two middle values); 0 for none.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// A whole number from low to high, the whole text; false (out unchanged) otherwise.
inline bool parseCount(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    const long v = text ? std::strtol(text, &end, 10) : 0;
    if (!text || !*text || *end || v < low || v > high) return false;
    out = int(v);
    return true;
}

} // namespace benchhost
