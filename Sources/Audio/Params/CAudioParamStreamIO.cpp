#include "Audio/Params/CAudioParamStreamIO.h"

#include <cstring>

#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"

namespace mqd {

namespace {
constexpr int32_t kChunkBytes = 64 * 1024;
constexpr int32_t kChunkDoubles = 512;
} // namespace

CError* CAudioParamStreamIO::readCount(CInputStream& stream, int32_t& count) {
    int32_t v = 0;
    if (CError* e = stream.readInt(v)) return MQD_ANNOTATE(e, CString::emptyString);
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
    // Grow with the data that arrives, never by the stored size alone.
    uint8_t* block = nullptr;
    int32_t have = 0;
    while (have < size) {
        int32_t chunk = size - have < kChunkBytes ? size - have : kChunkBytes;
        int64_t want = int64_t(have) + chunk;
        block = static_cast<uint8_t*>(CBlockAllocator::reallocate(block, uint64_t(want)));
        if (CError* e = stream.read(block + have, chunk)) {
            CBlockAllocator::free(block);
            return MQD_ANNOTATE(e, CString::emptyString);
        }
        have += chunk;
    }
    out.adopt(block, size);
    return nullptr;
}

CError* CAudioParamStreamIO::readDoublesInto(CInputStream& stream, int64_t count, void* target,
                                             void (*sink)(void*, const double*, int32_t)) {
    double chunk[kChunkDoubles];
    while (count > 0) {
        int32_t n = count < kChunkDoubles ? int32_t(count) : kChunkDoubles;
        if (CError* e = stream.read(chunk, n * int32_t(sizeof(double))))
            return MQD_ANNOTATE(e, CString::emptyString);
        sink(target, chunk, n);
        count -= n;
    }
    return nullptr;
}

CError* CAudioParamStreamIO::readDoubleBlock(CInputStream& stream, int64_t count, double*& block) {
    block = nullptr;
    if (count <= 0) return nullptr;
    int64_t have = 0;
    double* data = nullptr;
    while (have < count) {
        int64_t n = count - have < kChunkDoubles ? count - have : kChunkDoubles;
        data = static_cast<double*>(CBlockAllocator::reallocate(data, uint64_t(have + n) * sizeof(double)));
        if (CError* e = stream.read(data + have, int32_t(n * int64_t(sizeof(double))))) {
            CBlockAllocator::free(data);
            return MQD_ANNOTATE(e, CString::emptyString);
        }
        have += n;
    }
    block = data;
    return nullptr;
}

} // namespace mqd
