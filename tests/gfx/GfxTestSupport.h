// Helpers of the drawing-resource tests: little-endian stream builders, data-set bytes, embedded
// test resources, the UI scale and errors as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Core/Application.h"
#include "Core/CByteBuffer.h"
#include "Core/CDataSet.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CResourceTable.h"
#include "Core/CString.h"
#include "Gfx/CColor.h"
#include "core/ObjectTestSupport.h"
#include "core/StreamTestSupport.h"

namespace gfxtest {

using namespace mqd;

using ByteVector = std::vector<uint8_t>;

using objtest::errorText;
using objtest::u8;

// Little-endian stream builder for hand-made data sets.
struct Bytes {
    ByteVector v;
    Bytes& i32(int32_t x) {
        for (int k = 0; k < 4; k++)
            v.push_back(uint8_t(uint32_t(x) >> (8 * k)));
        return *this;
    }
    Bytes& f64(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        for (int k = 0; k < 8; k++)
            v.push_back(uint8_t(bits >> (8 * k)));
        return *this;
    }
    Bytes& str(const std::string& s) {
        i32(int32_t(s.size()));
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const ByteVector& b) {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
    Bytes& block(const ByteVector& b) {
        i32(int32_t(b.size()));
        return raw(b);
    }
};

// The bytes a data set writes.
inline ByteVector bytesOf(CDataSet& set) {
    CMemoryWriteBuffer out(2048);
    EXPECT_EQ(errorText(set.write(out)), "");
    CByteBuffer data;
    out.takeData(data, true);
    return ByteVector(data.data(), data.data() + data.size());
}

// Reads a data set from memory (the set may reference the bytes, which must outlive it).
inline std::string readFrom(CDataSet& set, const ByteVector& bytes) {
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    return errorText(set.read(reader));
}

// A reader that makes data sets copy what they read.
using CopyingReader = streamtest::UnsizedReader;

inline std::string readCopying(CDataSet& set, const ByteVector& bytes) {
    CopyingReader reader(bytes);
    return errorText(set.read(reader));
}

// Sets the UI scale for one test and puts the previous one back.
class ScaleGuard {
public:
    explicit ScaleGuard(double scale) : m_previous(uiScale()) { setUIScale(scale); }
    ~ScaleGuard() { setUIScale(m_previous); }

private:
    double m_previous;
};

// Registers bytes as an embedded resource; the block stays alive for the whole test program.
inline void registerResource(const std::string& name, const ByteVector& payload) {
    static std::deque<ByteVector> blocks;
    static std::deque<std::string> names;
    ByteVector block;
    const uint32_t n = uint32_t(payload.size());
    for (int k = 0; k < 4; k++)
        block.push_back(uint8_t(n >> (8 * k)));
    block.insert(block.end(), payload.begin(), payload.end());
    blocks.push_back(std::move(block));
    names.push_back(name);
    SResourceRow rows[2] = {{blocks.back().data(), names.back().c_str(), uint32_t(blocks.back().size())},
                            {nullptr, nullptr, 0}};
    ASSERT_EQ(errorText(CResourceTable::registerTable(rows)), "");
}

// Ramps where red = shade, green = 255 - shade, blue = a constant.
inline void setTestRamps(CColor& color, uint8_t blue) {
    uint8_t r[CColor::kRampBytes];
    for (int i = 0; i < 256; i++) {
        r[i] = uint8_t(i);
        r[256 + i] = uint8_t(255 - i);
        r[512 + i] = blue;
    }
    color.setOwnedRamps(r);
}

// A colour of one value at every shade.
inline void setFlatRamps(CColor& color, uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t r[CColor::kRampBytes];
    std::memset(r, red, 256);
    std::memset(r + 256, green, 256);
    std::memset(r + 512, blue, 256);
    color.setOwnedRamps(r);
}

} // namespace gfxtest
