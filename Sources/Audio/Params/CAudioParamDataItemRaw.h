#pragma once

#include "Audio/Params/CAudioParamDataItem.h"
#include "Core/CByteBuffer.h"

namespace mqd {

// A byte-block item, stored as a 32-bit size and the bytes.
class CAudioParamDataItemRaw : public CAudioParamDataItem {
public:
    CAudioParamDataItemRaw() = default;
    explicit CAudioParamDataItemRaw(const CByteBuffer& bytes) : m_bytes(bytes) {}

    CAudioParamDataItem* clone() const override;
    CError* write(COutputStream& stream) const override;
    CError* read(CInputStream& stream) override;
    int32_t getType() const override { return 2; }
    bool assignFrom(const CAudioParamDataItem& other) override;

    CByteBuffer m_bytes;
};

} // namespace mqd
