// Images addressed by index (slots may be empty), with named index ranges. The empty name is a
// valid range name.
//
// Stream form: int32 version 1, int32 range count, per range a stored-string name and int32
// first and last, int32 image count, per image an int32 index (0..65535) and the image.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CDataSet.h"
#include "Core/CInputStream.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Gfx/CImage.h"

namespace mqd {

struct CImageRange {
    int32_t first = 0;
    int32_t last = 0;
};

class CImageSet : public CDataSet {
public:
    static constexpr uint32_t kTypeId = containerId("imgs");
    static constexpr int32_t kMaxIndex = 65535;

    ~CImageSet() override;

    uint32_t getTypeId() const override { return kTypeId; }
    // Replaces images and ranges. An index outside 0..65535 fails the read; an image that fails
    // to read is not stored, those before it stay. Another version than 1 leaves the set empty.
    CError* read(CInputStream& stream) override;
    CError* write(COutputStream& stream) override;

    // The range of that name, inserted (0, 0) when missing.
    CImageRange& insertRange(const CString& name);
    // Deletes the images (last index first) and empties the ranges.
    void clear();
    // The image at the index, or null.
    const CImage* imageAt(int32_t index) const { return images.valueAt(index, nullptr); }

    CArray<CImage*, 4, true> images;
    CSortedMap<CString, CImageRange> ranges;
};
} // namespace mqd
