// Data items: the texts and byte blocks that string and raw parameter values refer to by id.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace mqd {

class CError;
class CInputStream;
class COutputStream;

class CAudioParamDataItem : public CCheckedObject {
public:
    ~CAudioParamDataItem() override;
    // A new item of the same class holding a copy of the content.
    virtual CAudioParamDataItem* clone() const = 0;
    virtual CError* write(COutputStream& stream) const = 0;
    // Replaces the content by what the stream holds. On failure the content is unchanged.
    virtual CError* read(CInputStream& stream) = 0;
    // The data type of the item: 1 string, 2 raw.
    virtual int32_t getType() const = 0;
    // Takes a copy of the content of an item of the same type (keeping its own room where it
    // suffices); false, and nothing changed, for an item of another type.
    virtual bool assignFrom(const CAudioParamDataItem& other) = 0;
};

} // namespace mqd
