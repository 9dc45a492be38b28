#include "Core/COutputStream.h"

#include <cstring>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputZipStream.h"
#include "Core/CString.h"

namespace mqd {

namespace {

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
    // The characters are encoded through a small staging area into a private buffer, so that the
    // target sees the length and then the bytes in as few writes as the buffer has blocks.
    CMemoryWriteBuffer encoded;
    uint8_t stage[128];
    int32_t used = 0;
    const int32_t length = text.length();
    for (int32_t i = 0; i < length; ++i) {
        uint32_t c = text.charAt(i);
        if (c == 0) break;
        if (c >= 0xD800 && c <= 0xDFFF) {
            // A high surrogate followed by a low one is one character beyond U+FFFF; a unit
            // without its partner stands for no character and is left out.
            const uint32_t low = text.charAt(i + 1);
            if (c > 0xDBFF || low < 0xDC00 || low > 0xDFFF) continue;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        if (static_cast<int32_t>(sizeof stage) - used < 4) {
            if (CError* e = encoded.write(stage, used)) return MQD_ANNOTATE(e, CString::emptyString);
            used = 0;
        }
        if (c < 0x80) {
            stage[used++] = static_cast<uint8_t>(c);
        } else if (c < 0x800) {
            stage[used++] = static_cast<uint8_t>(0xC0 | (c >> 6));
            stage[used++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            stage[used++] = static_cast<uint8_t>(0xE0 | (c >> 12));
            stage[used++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            stage[used++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else {
            stage[used++] = static_cast<uint8_t>(0xF0 | (c >> 18));
            stage[used++] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
            stage[used++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            stage[used++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        }
    }
    if (CError* e = encoded.write(stage, used)) return MQD_ANNOTATE(e, CString::emptyString);

    // A reader refuses longer texts; writing one would store data that cannot be read back.
    if (encoded.size() > CInputStream::kMaxStringBytes)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_COutputStream_writeString_StringDataTooLong String length %1 too long in "
                         "writeString().",
                         CString::fromInt(encoded.size()));
    if (CError* e = writeInt(encoded.size())) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = encoded.writeTo(*this)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* COutputStream::writeCompressedData(const CByteBuffer& data, uint32_t id) {
    if (CError* e = writeInt(id)) return MQD_ANNOTATE(e, CString::emptyString);
    CMemoryWriteBuffer header;
    if (CError* e = header.writeInt(data.size())) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = header.writeTo(*this)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = writeInt(header.adler32())) return MQD_ANNOTATE(e, CString::emptyString);
    COutputZipStream zip;
    if (CError* e = zip.open(*this, -1)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = zip.write(data.data(), data.size())) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = zip.close()) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

} // namespace mqd
