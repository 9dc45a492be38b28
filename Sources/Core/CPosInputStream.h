// Input stream with a position and a size; positions are absolute byte offsets from the start.
#pragma once

#include <cstdint>

#include "Core/CInputStream.h"

namespace mqd {

class CPosInputStream : public CInputStream {
public:
    virtual CError* getPosition(int64_t& position) = 0;
    virtual CError* setPosition(int64_t position) = 0;
    virtual CError* getSize(int64_t& size) = 0;
    // Size minus position; -1 when either cannot be had.
    int64_t remainingBytes() override;
};

} // namespace mqd
