// One change of a parameter's values: the group it addresses (kAllGroups for every group at
// once), the run of elements it writes, whether the group ends after that run, the format the
// change was made for, the values and the items that string and raw values name. The record owns
// neither values nor items.
#pragma once

#include <cstdint>

#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamFormat.h"
#include "Core/CArray.h"

namespace mqd {

class CError;
class CInputStream;
class COutputStream;

// What a change read from a stream points to; must outlive every use of the record.
struct CAudioParamChangeBuffer {
    CAudioParamData data;
    CArray<double, 16> values;
};

struct CAudioParamChange {
    static constexpr int32_t kAllGroups = 9999;

    int32_t group = 0;
    int32_t startElement = 0;
    int32_t elementCount = 0;
    bool truncate = false;
    const void* sender = nullptr; // carried along, never stored
    CAudioParamFormat format;
    const double* values = nullptr; // elementCount * elementSize values
    const CAudioParamData* data = nullptr;

    // Number of values the record carries (0 for a damaged size). Records of string and raw
    // values carry one item id per element, whatever their element size says.
    int64_t valueCount() const {
        if (elementCount <= 0 || format.elementSize <= 0) return 0;
        return format.holdsItems() ? elementCount : int64_t(elementCount) * format.elementSize;
    }

    // The whole of group 0 as one value: what a scalar setting (a flag, a mode, the host's state)
    // writes.
    static CAudioParamChange scalar(const CAudioParamFormat& format, const double* value,
                                    const void* sender) {
        CAudioParamChange c;
        c.elementCount = 1;
        c.truncate = true;
        c.sender = sender;
        c.format = format;
        c.values = value;
        return c;
    }

    CError* write(COutputStream& stream) const;
    // Reads a stored record into `change`, its values and items kept in `buffer` (which should be
    // empty). On failure neither the record nor the buffer is changed.
    static CError* read(CAudioParamChangeBuffer& buffer, CInputStream& stream, CAudioParamChange& change);
};

} // namespace mqd
