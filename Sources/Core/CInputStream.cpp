#include "Core/CInputStream.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include <zlib.h>

#include "Core/CBlockAllocator.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputZipStream.h"
#include "Core/CPosInputStream.h"
#include "Core/CString.h"

namespace mqd {

namespace {

uint32_t loadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A payload is inflated into a block that starts at this size (or the declared size when that
// is smaller) and doubles as bytes actually arrive, so that a large declared size costs memory
// only as far as the compressed data really yields it.
constexpr int32_t kFirstPayloadPiece = 65536;

} // namespace

CString CInputStream::numberText(int64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%" PRId64, value);
    return CString(buf);
}

const uint8_t* CInputStream::getDataPointer() {
    return nullptr;
}

CError* CInputStream::readStreamed(void* buffer, int32_t& count) {
    if (CError* e = read(buffer, count)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

int64_t CInputStream::remainingBytes() {
    return -1;
}

const uint8_t* CInputStream::peek(int32_t count) {
    if (count < 0) return nullptr;
    const uint8_t* data = getDataPointer();
    if (data == nullptr) return nullptr;
    return remainingBytes() >= count ? data : nullptr;
}

int64_t CPosInputStream::remainingBytes() {
    int64_t position = 0;
    int64_t size = 0;
    CError* e = getPosition(position);
    if (e == nullptr) e = getSize(size);
    if (e != nullptr) {
        delete e;
        return -1;
    }
    return size > position ? size - position : 0;
}

namespace {

// Reads the byte count of a sized block and checks it against what the stream can still give.
CError* readBlockSize(CInputStream& stream, int32_t& n) {
    if (CError* e = stream.readInt(n)) return MQD_ANNOTATE(e, CString::emptyString);
    if (n < 0)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CInputStream_readBlock_NegativeSize Invalid block size %1.",
                         CString::fromInt(n));
    return nullptr;
}

} // namespace

CError* CInputStream::readBlock(CByteBuffer& data) {
    data.clear();
    int32_t n = 0;
    if (CError* e = readBlockSize(*this, n)) return MQD_ANNOTATE(e, CString::emptyString);
    const int64_t remaining = remainingBytes();
    const int64_t limit = remaining >= 0 ? remaining : int64_t(kMaxContainerBytes);
    if (n > limit)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CInputStream_readBlock_TooLong Block size %1 exceeds the %2 bytes "
                         "available.",
                         CString::fromInt(n), numberText(limit));
    uint8_t* bytes = data.allocate(n);
    if (n > 0) {
        if (CError* e = read(bytes, n)) {
            data.clear();
            return MQD_ANNOTATE(e, CString::emptyString);
        }
    }
    return nullptr;
}

CError* CInputStream::skipBlock(int32_t* size) {
    int32_t n = 0;
    if (CError* e = readBlockSize(*this, n)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = skip(n)) return MQD_ANNOTATE(e, CString::emptyString);
    if (size != nullptr) *size = n;
    return nullptr;
}

CError* CInputStream::skip(int32_t count) {
    // Memory-backed streams report the overrun themselves, in their own words.
    if (getDataPointer() == nullptr) {
        const int64_t remaining = remainingBytes();
        if (remaining >= 0 && count > remaining)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CInputStream_skip_BeyondEnd Unable to skip %1 bytes: %2 are left.",
                             CString::fromInt(count), numberText(remaining));
    }
    return consume(count); // annotated by the caller, as any error of consume
}

CError* CInputStream::readInt(int32_t& value) {
    uint32_t u = 0;
    if (CError* e = readInt(u)) return e;
    value = static_cast<int32_t>(u);
    return nullptr;
}

CError* CInputStream::readInt(uint32_t& value) {
    uint8_t b[4];
    if (CError* e = read(b, 4)) return MQD_ANNOTATE(e, CString::emptyString);
    value = loadLE32(b);
    return nullptr;
}

CError* CInputStream::readDouble(double& value) {
    uint8_t b[8];
    if (CError* e = read(b, 8)) return MQD_ANNOTATE(e, CString::emptyString);
    const uint64_t bits = static_cast<uint64_t>(loadLE32(b)) | static_cast<uint64_t>(loadLE32(b + 4)) << 32;
    std::memcpy(&value, &bits, sizeof value);
    return nullptr;
}

CError* CInputStream::readString(CString& text) {
    int32_t length = 0;
    if (CError* e = readInt(length)) return MQD_ANNOTATE(e, CString::emptyString);
    if (length > kMaxStringBytes)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CInputStream_readString_StringDataTooLong String length %1 too long in "
                         "readString().",
                         CString::fromInt(length));
    // A negative length word stands for the empty text; nothing follows it.
    if (length < 0) {
        text.clear();
        return nullptr;
    }
    const uint32_t n = static_cast<uint32_t>(length);

    uint8_t localBytes[32];
    uint8_t* bytes = n > sizeof localBytes ? static_cast<uint8_t*>(CBlockAllocator::allocate(n)) : localBytes;
    CError* error = read(bytes, static_cast<int32_t>(n));
    if (error == nullptr) {
        // Only now that every byte has arrived is the text replaced, so that a failed read leaves
        // it as it was. The decoding keeps an 8-bit text 8-bit while every character fits and a
        // 16-bit text 16-bit.
        text.clear();
        text.appendUtf8(bytes, n);
    }
    if (bytes != localBytes) CBlockAllocator::free(bytes);
    if (error != nullptr) return MQD_ANNOTATE(error, CString::emptyString);
    return nullptr;
}

CError* CInputStream::readCompressedData(CByteBuffer& data, uint32_t expectedId) {
    uint32_t id = 0;
    if (CError* e = readInt(id)) return MQD_ANNOTATE(e, CString::emptyString);
    if (id != expectedId)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CInputStream_readCompressedData_InvalidData Invalid ID encountered when "
                         "reading compressed data (expected %1, read %2).",
                         CString::fromInt(static_cast<int32_t>(expectedId)),
                         CString::fromInt(static_cast<int32_t>(id)));
    uint8_t sizeBytes[4];
    if (CError* e = read(sizeBytes, 4)) return MQD_ANNOTATE(e, CString::emptyString);
    uint32_t check = 0;
    if (CError* e = readInt(check)) return MQD_ANNOTATE(e, CString::emptyString);
    const uint32_t computed = static_cast<uint32_t>(::adler32(::adler32(0L, Z_NULL, 0), sizeBytes, 4));
    if (computed != check)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CInputStream_readCompressedData_HeadCRC Invalid CRC encountered when "
                         "reading compressed data (expected %1, read %2).",
                         CString::fromInt(static_cast<int32_t>(check)),
                         CString::fromInt(static_cast<int32_t>(computed)));
    const uint32_t size = loadLE32(sizeBytes);
    // Refused before anything is allocated or inflated.
    if (size > static_cast<uint32_t>(kMaxContainerBytes))
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CInputStream_readCompressedData_TooLarge Compressed data size %1 is too "
                         "large.",
                         numberText(size));

    CInputZipStream zip;
    if (CError* e = zip.open(*this)) return MQD_ANNOTATE(e, CString::emptyString);
    // An empty payload with nothing at all after the header is accepted as it stands; any
    // compressed data that is there is checked like every other payload's.
    if (size == 0 && !zip.hasPendingInput()) {
        if (CError* e = zip.close()) return MQD_ANNOTATE(e, CString::emptyString);
        data.clear();
        return nullptr;
    }

    uint8_t* block = nullptr;
    int32_t capacity = 0;
    int32_t filled = 0;
    CError* error = nullptr;
    while (filled < static_cast<int32_t>(size)) {
        if (filled == capacity) {
            capacity = capacity == 0 ? kFirstPayloadPiece : capacity * 2;
            if (capacity > static_cast<int32_t>(size)) capacity = static_cast<int32_t>(size);
            block =
                static_cast<uint8_t*>(CBlockAllocator::reallocate(block, static_cast<uint64_t>(capacity)));
        }
        if ((error = zip.read(block + filled, capacity - filled)) != nullptr) break;
        filled = capacity;
    }
    // The rest of the zlib stream is inflated and dropped, so that zlib checks the payload's
    // Adler-32 in its trailer: damaged data fails even where it lies beyond the declared size.
    if (error == nullptr) error = zip.readEnd(kMaxContainerBytes);
    if (error == nullptr) error = zip.close();
    if (error != nullptr) {
        CBlockAllocator::free(block);
        return MQD_ANNOTATE(error, CString::emptyString);
    }
    data.adopt(block, static_cast<int32_t>(size));
    return nullptr;
}

} // namespace mqd
