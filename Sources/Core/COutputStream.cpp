/*
 * Turns numbers, strings and compressed containers into bytes and passes them to the virtual write
 * of the concrete stream. Multi-byte numbers go out lowest byte first. A null result means
 * success; the first error ends the operation, and bytes written before it stay in the stream.
 */
#include "Core/COutputStream.h"

#include <cstring>

#include "Core/CBlockAllocator.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputZipStream.h"
#include "Core/CString.h"

namespace mqd {

namespace {

// Shifts make the order independent of the machine: 0x01020304 is stored as 04 03 02 01.
void storeLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace

CError* COutputStream::writeInt(int32_t value) {
    return writeInt(static_cast<uint32_t>(value));
}

CError* COutputStream::writeInt(uint32_t value) {
    uint8_t b[4];
    storeLE32(b, value);
    if (CError* e = write(b, 4)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

// Copies the bit pattern unchanged, low half first: 1.0 becomes six 00 bytes, then F0 3F.
CError* COutputStream::writeDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint8_t b[8];
    storeLE32(b, static_cast<uint32_t>(bits));
    storeLE32(b + 4, static_cast<uint32_t>(bits >> 32));
    if (CError* e = write(b, 8)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* COutputStream::writeString(const CString& text) {
    const int32_t n = text.utf8Length();
    // A reader refuses longer texts; writing one would store data that cannot be read back.
    if (n > CInputStream::kMaxStringBytes)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_COutputStream_writeString_StringDataTooLong String length %1 too long in "
                         "writeString().",
                         CString::fromInt(n));
    // The encoded characters go out in one write after the length.
    uint8_t localBytes[128];
    // Texts of up to 128 bytes need no allocation.
    uint8_t* bytes = n > int32_t(sizeof localBytes)
                         ? static_cast<uint8_t*>(CBlockAllocator::allocate(uint64_t(n)))
                         : localBytes;
    text.encodeUtf8(bytes, n);
    CError* error = writeInt(n);
    // An empty text is stored as its length 0 alone.
    if (error == nullptr && n > 0) error = write(bytes, n);
    // Freed before the error is examined, so a failed write does not leak the block.
    if (bytes != localBytes) CBlockAllocator::free(bytes);
    if (error != nullptr) return MQD_ANNOTATE(error, CString::emptyString);
    return nullptr;
}

// The order is id, payload size, checksum of the header buffer, then the zlib stream. The size is
// that of the uncompressed data.
CError* COutputStream::writeCompressedData(const CByteBuffer& data, uint32_t id) {
    if (CError* e = writeInt(id)) return MQD_ANNOTATE(e, CString::emptyString);
    CMemoryWriteBuffer header;
    if (CError* e = header.writeInt(data.size())) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = header.writeTo(*this)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = writeInt(header.adler32())) return MQD_ANNOTATE(e, CString::emptyString);
    COutputZipStream zip;
    if (CError* e = zip.open(*this, -1)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = zip.write(data.data(), data.size())) return MQD_ANNOTATE(e, CString::emptyString);
    // Closing here returns an error from the final bytes to the caller; the destructor could only
    // log it.
    if (CError* e = zip.close()) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

} // namespace mqd
