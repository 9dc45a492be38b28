// What the benchmark programs that load a plug-in library share: the answers of a minimal host to
// the plug-in's callback, the processor and wall clocks, the median of a sample, and the reading
// of the command line's options and of a checked count among them.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Plugin/sdk/AEffect.h"
#include "Plugin/sdk/VstStructures.h"

namespace benchhost {

// The answer of a host running at `rate` in blocks of `block` frames, at process level `level`, to
// the plug-in's callback: its names are "bench"; its time information is `time` (none where
// null); what the plug-in reports (latency, automation, edits, a changed display) is taken and
// otherwise ignored.
inline VstIntPtr answer(VstInt32 opcode, void* ptr, double rate, VstInt32 block, VstInt32 level,
                        VstTimeInfo* time = nullptr) {
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(time);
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

// The time of a clock in seconds: by default the wall clock that only moves forward; the
// processor time of the process or of the calling thread with CLOCK_PROCESS_CPUTIME_ID or
// CLOCK_THREAD_CPUTIME_ID.
inline double clockSeconds(clockid_t clock = CLOCK_MONOTONIC) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The calling thread's processor time in seconds.
inline double threadSeconds() {
    return clockSeconds(CLOCK_THREAD_CPUTIME_ID);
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

// Reads the command line's options in turn: each takes the word after it as its value, except the
// lone flags named in `flags`. take(name, value) keeps one (value null for a flag, and for an
// option that ends the line without its value) and returns false for an option it does not know
// or a value it refuses; readOptions then stops and returns false.
template <typename Take>
bool readOptions(int argc, char** argv, std::initializer_list<const char*> flags, Take&& take) {
    for (int i = 1; i < argc; i++) {
        const std::string name = argv[i];
        const bool flag = std::any_of(flags.begin(), flags.end(), [&](const char* f) { return name == f; });
        const char* value = !flag && i + 1 < argc ? argv[++i] : nullptr;
        if (!take(name, value)) return false;
    }
    return true;
}

} // namespace benchhost
