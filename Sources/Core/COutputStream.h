// Abstract output stream: every writer of bytes (memory, files, zlib streams) is one. The stored
// forms are those read by CInputStream.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace mqd {

class CByteBuffer;
class CError;
class CString;

class COutputStream : public CCheckedObject {
public:
    // Writes count bytes.
    virtual CError* write(const void* buffer, int32_t count) = 0;

    CError* writeInt(int32_t value);
    CError* writeInt(uint32_t value);
    CError* writeDouble(double value);
    // Writes a stored string: the UTF-8 length, then the UTF-8 bytes of the characters before
    // the first 0 (CString::encodeUtf8), in one write each. A surrogate pair is written as its
    // one character (4 bytes of UTF-8); a surrogate unit without its partner is left out. A text
    // whose UTF-8 form is longer than a reader accepts (61440 bytes) is refused before anything
    // is written.
    CError* writeString(const CString& text);
    // Writes one compressed container with the bytes as payload, compressed at zlib's default
    // level.
    CError* writeCompressedData(const CByteBuffer& data, uint32_t id);
};

} // namespace mqd
