// The value format of a parameter: what a value storage, a change record and a parameter's
// information record must agree on before values move between them.
#pragma once

#include <cstdint>

namespace mqd {

struct CAudioParamFormat {
    // Data types of a parameter's values.
    static constexpr uint32_t kNumeric = 0;
    static constexpr uint32_t kString = 1; // every value is the id of a string item
    static constexpr uint32_t kRaw = 2;    // every value is the id of a byte-block item

    int32_t elementSize = 0; // components per element
    uint32_t dataType = kNumeric;
    bool singleGroup = false;
    bool singleElement = false;
    uint32_t defCounter = 0; // raised by the live parameter on every redefinition

    bool holdsItems() const { return dataType != kNumeric; }
    bool operator==(const CAudioParamFormat& o) const {
        return elementSize == o.elementSize && dataType == o.dataType && singleGroup == o.singleGroup &&
               singleElement == o.singleElement && defCounter == o.defCounter;
    }
    bool operator!=(const CAudioParamFormat& o) const { return !(*this == o); }
};

} // namespace mqd
