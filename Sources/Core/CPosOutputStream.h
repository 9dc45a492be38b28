// Output stream with a position and a size; positions are absolute byte offsets from the start.
#pragma once

#include <cstdint>

#include "Core/COutputStream.h"

namespace mqd {

class CPosOutputStream : public COutputStream {
public:
    virtual CError* getPosition(int64_t& position) = 0;
    virtual CError* setPosition(int64_t position) = 0;
    virtual CError* getSize(int64_t& size) = 0;
};

} // namespace mqd
