/*
 * Turns stored counts, byte runs and doubles into checked results; a null return means success,
 * otherwise the CError goes to the caller. readDoubleBlock, and readBytes above the inline size,
 * build one allocator block through readGrowing, while readDoublesInto passes values through a
 * fixed stack chunk to a sink. Both routes first ask remainingBytes what the stream can still
 * give. No state is kept between calls, but each read moves the stream on, so calls must follow
 * the order of the stored data.
 */
#include "Audio/Params/CAudioParamStreamIO.h"

#include <cstring>

#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CPosInputStream.h"

namespace mqd {

namespace {
constexpr int32_t kChunkBytes = 64 * 1024;
constexpr int32_t kChunkDoubles = 512;
// Largest single read into a growing block.
constexpr uint64_t kMaxReadBytes = 1u << 30;

// Bytes the stream still holds when it can tell (a stream with a position and a size), else -1.
int64_t remainingBytes(CInputStream& stream) {
    // An error from either query is deleted and becomes -1, so callers go on without the early
    // check instead of failing.
    auto* positioned = dynamic_cast<CPosInputStream*>(&stream);
    if (positioned == nullptr) return -1;
    int64_t position = 0, size = 0;
    CError* e = positioned->getPosition(position);
    if (e == nullptr) e = positioned->getSize(size);
    if (e != nullptr) {
        delete e;
        return -1;
    }
    // A position at or past the end must give 0, since callers take a negative result for an
    // unknown size.
    return size > position ? size - position : 0;
}

// Reads `total` bytes into a new block of the small-block allocator. A stream that knows how many
// bytes it holds is checked first and the block made once; otherwise the block grows
// geometrically as the bytes arrive, never by the stored size alone, so a damaged size ends in an
// end-of-data error after little work.
CError* readGrowing(CInputStream& stream, uint64_t total, uint8_t*& out) {
    out = nullptr;
    if (total == 0) return nullptr;
    const int64_t remaining = remainingBytes(stream);
    if (remaining >= 0 && total > uint64_t(remaining))
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioParamStreamIO_readGrowing_PastEnd Stored data of %1 bytes runs past "
                         "the end of the data (%2 bytes remain).",
                         CInputStream::numberText(int64_t(total)), CInputStream::numberText(remaining));
    uint8_t* block = nullptr;
    uint64_t capacity = 0;
    uint64_t have = 0;
    // With an unknown size and a total of 200000, the capacity goes 65536, 131072, 200000 and the
    // reads take 65536, 65536 and 68928 bytes. With a known size the first pass allocates the
    // whole total.
    while (have < total) {
        if (have == capacity) {
            uint64_t next =
                remaining >= 0 ? total : (capacity < uint64_t(kChunkBytes) ? kChunkBytes : 2 * capacity);
            if (next > total) next = total;
            block = static_cast<uint8_t*>(CBlockAllocator::reallocate(block, next));
            capacity = next;
        }
        // The stream takes a 32-bit length, so a larger block is filled by several reads without
        // growing in between.
        const uint64_t chunk = capacity - have < kMaxReadBytes ? capacity - have : kMaxReadBytes;
        if (CError* e = stream.read(block + have, int32_t(chunk))) {
            CBlockAllocator::free(block);
            return MQD_ANNOTATE(e, CString::emptyString);
        }
        have += chunk;
    }
    out = block;
    return nullptr;
}

} // namespace

CError* CAudioParamStreamIO::readCount(CInputStream& stream, int32_t& count) {
    int32_t v = 0;
    if (CError* e = stream.readInt(v)) return MQD_ANNOTATE(e, CString::emptyString);
    // The stored value is unsigned, so one of 2^31 or more arrives negative; the message casts it
    // back, and -1 shows as 4294967295.
    if (v < 0)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioParamStreamIO_readCount_TooLarge Stored count %1 is out of range.",
                         CString::fromDouble(double(uint32_t(v)), 0));
    count = v;
    return nullptr;
}

CError* CAudioParamStreamIO::readBytes(CInputStream& stream, CByteBuffer& out, int32_t size) {
    if (size < 0)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioParamStreamIO_readBytes_Size Invalid byte count %1.",
                         CString::fromInt(size));
    if (size <= CByteBuffer::kInlineBytes) {
        uint8_t tmp[CByteBuffer::kInlineBytes];
        if (size > 0)
            if (CError* e = stream.read(tmp, size)) return MQD_ANNOTATE(e, CString::emptyString);
        out.assign(tmp, size);
        return nullptr;
    }
    // The buffer is touched only after the whole read succeeded, so an error leaves its old
    // content. The finished block passes to the buffer and is not freed here.
    uint8_t* block = nullptr;
    if (CError* e = readGrowing(stream, uint64_t(size), block)) return MQD_ANNOTATE(e, CString::emptyString);
    out.adopt(block, size);
    return nullptr;
}

CError* CAudioParamStreamIO::readDoublesInto(CInputStream& stream, int64_t count, void* target,
                                             void (*sink)(void*, const double*, int32_t)) {
    const int64_t remaining = remainingBytes(stream);
    // Dividing the remaining bytes avoids an overflow in count * 8. With 20 bytes left the limit
    // is 2 values, so a count of 3 is refused.
    if (remaining >= 0 && count > remaining / int64_t(sizeof(double)))
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_CAudioParamStreamIO_readDoubles_PastEnd Stored values (%1) run past the end "
            "of the data (%2 bytes remain).",
            CInputStream::numberText(count), CInputStream::numberText(remaining));
    double chunk[kChunkDoubles];
    while (count > 0) {
        int32_t n = count < kChunkDoubles ? int32_t(count) : kChunkDoubles;
        if (CError* e = stream.read(chunk, n * int32_t(sizeof(double))))
            return MQD_ANNOTATE(e, CString::emptyString);
        // Chunks already handed over stay in the target when a later read fails.
        sink(target, chunk, n);
        count -= n;
    }
    return nullptr;
}

CError* CAudioParamStreamIO::readDoubleBlock(CInputStream& stream, int64_t count, double*& block) {
    block = nullptr;
    if (count <= 0) return nullptr;
    // Keeps the byte total within int64_t, which readGrowing also needs to print it in its error.
    if (count > INT64_MAX / int64_t(sizeof(double)))
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioParamStreamIO_readDoubleBlock_Count Stored value count %1 is out of "
                         "range.",
                         CInputStream::numberText(count));
    uint8_t* bytes = nullptr;
    if (CError* e = readGrowing(stream, uint64_t(count) * sizeof(double), bytes))
        return MQD_ANNOTATE(e, CString::emptyString);
    block = reinterpret_cast<double*>(bytes);
    return nullptr;
}

} // namespace mqd
