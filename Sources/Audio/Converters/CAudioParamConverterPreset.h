#pragma once

#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Core/CByteBuffer.h"
#include "Core/CInputStream.h"

namespace mqd {

// Whole-numbered values that index the presets of a preset list kept in the application data.
// The list is read once while the shared tree loads; an empty list shows "Reserve" for every value.
// The parameter's range is room for a list of that many entries ("mode" holds 20 for the 13 modes
// of the shipped list); the slots beyond the list are no choice of their own (they reset what the
// list's presets set), so hosts, controls and typed values reach the list's entries only: the
// positions 0..1 span the first to the last entry, and a typed number stops at the last.
class CAudioParamConverterPreset : public CAudioParamConverterEnum {
public:
    static constexpr uint32_t kListContainerId = containerId("alst");

    static CObject* create(CObjectClassRecord* record);
    // Reads the list named by "store-name".
    CError* init() override;

    CString valueToText(const CAudioParamInfo& info, int32_t c, double value, const CAudioParamData* data,
                        int32_t form) const override;

    // Fills the lists from the bytes of a preset-list record: a leading count (0 or below: no
    // list), then a bank whose preset names are "group:name;host name". Returns the read error,
    // leaving the lists empty.
    CError* loadList(const CByteBuffer& bytes);

protected:
    // The value of the list's last entry, within the component's range; the maximum when the list
    // is empty (every value then reads "Reserve" alike).
    double reachableMax(const CAudioParamInfo& info, int32_t c) const override;
};

} // namespace mqd
