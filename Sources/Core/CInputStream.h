// Abstract input stream: every reader of bytes (memory blocks, files, zlib streams, embedded
// resources) is one, so that one decoder serves every source.
//
// Stored values are little-endian and packed: a stored integer is 4 bytes, a stored double the
// 8 bytes of its IEEE 754 form, a stored string a u32 byte count (at most 61440) followed by that
// many bytes of UTF-8 without terminator. A compressed container is a u32 id, a u32 payload size,
// a u32 Adler-32 of those four size bytes, then the payload as a zlib stream.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace mqd {

class CByteBuffer;
class CError;
class CString;

// The id of a compressed container: four ASCII letters, the first one in the low byte, so that
// the id is stored in reading order ("abnk" is stored as 61 62 6E 6B).
constexpr uint32_t containerId(const char (&letters)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(letters[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[3])) << 24;
}

class CInputStream : public CCheckedObject {
public:
    // Longest stored string that a reader accepts, in bytes of UTF-8.
    static constexpr int32_t kMaxStringBytes = 61440;
    // Largest payload size that a compressed container may declare, and the most that its zlib
    // stream may yield beyond that size.
    static constexpr int32_t kMaxContainerBytes = 64 * 1024 * 1024;

    // Pointer to the bytes that the next read would return, when the stream reads memory that
    // stays valid as long as the stream does; null otherwise.
    virtual const uint8_t* getDataPointer();
    // Skips count bytes.
    virtual CError* consume(int32_t count) = 0;
    // Reads exactly count bytes; fewer available is an error.
    virtual CError* read(void* buffer, int32_t count) = 0;
    // Reads up to count bytes; count becomes the number read, 0 at the end of the data.
    virtual CError* readStreamed(void* buffer, int32_t& count);
    // Bytes left to read, or -1 when the stream cannot tell (a zlib stream, say).
    virtual int64_t remainingBytes();
    // The next `count` bytes where they lie, when the stream reads memory and holds at least that
    // many: a reader of many small fields takes them from there and consumes what it used. Null
    // otherwise; the fields are then read one by one, which reports a shortage as reading does.
    const uint8_t* peek(int32_t count);

    CError* readInt(int32_t& value);
    CError* readInt(uint32_t& value);
    CError* readDouble(double& value);
    // Reads a stored string, decoded as CString::appendUtf8 does. Every character fits the
    // text's width: an 8-bit text is widened at the first character above 255, and a character
    // beyond U+FFFF becomes a surrogate pair.
    // A negative length word reads as the empty text (keeping the text's width). On failure
    // the text is left as it was.
    CError* readString(CString& text);
    // Reads one compressed container whose id must be expectedId. The payload is the first
    // `size` bytes (the header's size, at most kMaxContainerBytes) that the zlib stream yields;
    // the stream is then inflated to its end, so that damaged data or a wrong check fails the
    // read, while bytes it holds beyond the size are dropped. A size of 0 with nothing after the
    // header is an empty payload. On failure data is left as it was. A container is the last
    // thing read from its stream: the source is read ahead in pieces of up to 32768 bytes.
    CError* readCompressedData(CByteBuffer& data, uint32_t expectedId);
    // Reads a sized block (int32 byte count n, then n bytes) into the buffer, which is emptied
    // first. A negative count, or one beyond what the stream has left (beyond 64 MiB when the
    // stream cannot tell), is refused before anything is allocated; the buffer is then empty.
    CError* readBlock(CByteBuffer& data);
    // Skips a sized block (with skip); a negative count is refused. `size`, when given, receives
    // the count.
    CError* skipBlock(int32_t* size = nullptr);
    // Skips count bytes with consume. A stream that does not hold its bytes in memory first
    // refuses a count beyond what it has left, when it can tell: a file may be positioned past its
    // end without complaint, so a cut file would otherwise pass as whole.
    CError* skip(int32_t count);

    // Decimal text of a 64-bit number, for messages.
    static CString numberText(int64_t value);
};

} // namespace mqd
