// A stack of image layers, drawn in order (the first layer at the bottom).
//
// Stream form: int32 layer count L (0..64), then L layers.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Gfx/CImageLayer.h"

namespace mqd {

class CError;
class CInputStream;
class COutputStream;

class CImage : public CCheckedObject {
public:
    static constexpr int32_t kMaxLayers = 64;

    ~CImage() override;

    // Replaces the layers. A count outside 0..64 fails. When a layer fails to read, the entries
    // after it stay null.
    CError* read(CInputStream& stream);
    CError* write(COutputStream& stream) const;
    void clear();

    // Entries may be null after a failed read.
    CArray<CImageLayer*, 4, true> layers;
};

} // namespace mqd
