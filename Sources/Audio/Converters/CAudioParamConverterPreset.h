#pragma once

#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Core/CByteBuffer.h"
#include "Core/CInputStream.h"

namespace mqd {

// Whole-numbered values that index the presets of a preset list kept in the application data.
// The list is read once while the shared tree loads; an empty list shows "Reserve" for every value.
// Positions and typed numbers span the parameter's whole range as for any enumeration: "mode"
// holds 20 values for the 13 modes of the shipped list, and a value beyond the list ("Reserve")
// resets what the list's presets set (the registry's reset). The editor's lists leave those
// values out.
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
};

} // namespace mqd
