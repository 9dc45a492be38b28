// Whether a routing preset fits the current set-up: a preset that uses M/S pairs or the side
// chain cannot be loaded where the set-up has none. The preset manager asks before it offers a
// routing preset.
#pragma once

#include <cstdint>

namespace mqd {

class CAudioPreset;
class CByteBuffer;

class CAudioPresetRouting {
public:
    // What an entry's group 0 is tested for.
    enum Kind : int32_t {
        kAnyNonZero = 0,  // "ms-pairs": some element is not 0
        kNotIdentity = 1, // "sidechain": element i is not i somewhere
        kAnyNonZero2 = 2, // "sidechain-mute": some element is not 0
    };

    static bool isCompatible(const CAudioPreset& preset, bool hasMSPairs, bool hasSideChain);
    // Reads the entry (definition name, then a numeric storage of element size 1); unreadable
    // bytes count as not in use.
    static bool testEntry(const CByteBuffer& bytes, int32_t kind);
};

} // namespace mqd
