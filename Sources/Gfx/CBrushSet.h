// The brushes of one brush resource, in stream order.
//
// Stream form: int32 version 1, int32 brush count, the brushes.
#pragma once

#include "Core/CArray.h"
#include "Core/CDataSet.h"
#include "Core/CInputStream.h"
#include "Gfx/CBrush.h"

namespace mqd {

class CBrushSet : public CDataSet {
public:
    static constexpr uint32_t kTypeId = containerId("brsh");

    uint32_t getTypeId() const override { return kTypeId; }
    // Replaces the brushes. A brush that fails to read is dropped and the error returned; those
    // before it stay. A version other than 1 leaves the set empty and succeeds.
    CError* read(CInputStream& stream) override;
    CError* write(COutputStream& stream) override;

    // The brush whose size lies closest to the width (the first of equal distances), or null.
    const CBrush* findBrush(double width) const;

    CArray<CBrush*, 4, true> brushes;
};

} // namespace mqd
