/*
 * Decides from the stored bytes of three entries whether a preset needs M/S pairs or a side chain
 * that the set-up lacks. Each entry is decoded into a temporary storage and its first group
 * tested, so no live parameter is involved.
 */
#include "Audio/Params/CAudioPresetRouting.h"

#include <cmath>

#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Params/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"

namespace mqd {

bool CAudioPresetRouting::testEntry(const CByteBuffer& bytes, int32_t kind) {
    CMemoryReader reader(bytes.data(), bytes.size());
    CString defName;
    if (CError* e = reader.readString(defName)) {
        delete e;
        return false;
    }
    CAudioParamFormat f;
    f.elementSize = 1;
    CAudioParamStorage s;
    s.setFormat(f);
    if (CError* e = s.load(reader)) {
        delete e;
        return false;
    }
    if (s.groupCount() < 1) return false;
    const double* v = s.groupValues(0);
    for (int32_t i = 0; i < s.elementCount(0); i++) {
        const double n = std::round(v[i]); // halves away from zero
        // Values are compared after rounding, so 0.4 counts as 0 and 0.5 as 1. For kNotIdentity
        // the elements 0, 1, 2 are not in use, while 1, 0 are.
        if (kind == kNotIdentity ? n != double(i) : n != 0.0) return true;
    }
    return false;
}

bool CAudioPresetRouting::isCompatible(const CAudioPreset& preset, bool hasMSPairs, bool hasSideChain) {
    const CByteBuffer* ms = preset.entry(CString("ms-pairs"));
    const CByteBuffer* sc = preset.entry(CString("sidechain"));
    const CByteBuffer* mute = preset.entry(CString("sidechain-mute"));
    // An entry the preset lacks counts as not in use, so a preset with none of the three fits
    // every set-up.
    const bool msUsed = ms && testEntry(*ms, kAnyNonZero);
    const bool scUsed = (sc && testEntry(*sc, kNotIdentity)) || (mute && testEntry(*mute, kAnyNonZero2));
    return !(msUsed && !hasMSPairs) && !(scUsed && !hasSideChain);
}

} // namespace mqd
