/*
 * Inflates a zlib stream pulled piece by piece from another input stream. The z_stream carries the
 * state from call to call: compressed bytes not yet used stay in m_work, where next_in points, and
 * a new piece is fetched once they are used up. A caller opens the stream, reads the bytes it
 * expects and may then drain the rest with readEnd, so that the check value at the end of the
 * stream is verified as well. m_source doubles as the open flag, and m_ended records that zlib has
 * reported the end.
 */
#include "Core/CInputZipStream.h"

#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace mqd {

namespace {

CString zlibMessage(const z_stream& z) {
    return CString(z.msg);
}

} // namespace

CInputZipStream::CInputZipStream() {
    // Allocated once and used again by every open; next_in points into this buffer while
    // compressed bytes wait.
    m_work.allocate(kPieceSize);
}

CInputZipStream::~CInputZipStream() {
    if (CError* e = close()) CError::logAndDelete(e);
}

// Replaces the whole content of m_work, so it may run only when avail_in is 0. A source at its end
// leaves avail_in at 0 without an error, which the callers test for and report.
CError* CInputZipStream::refill() {
    int32_t count = kPieceSize;
    if (CError* e = m_source->readStreamed(m_work.data(), count))
        return MQD_ANNOTATE(e, CString::emptyString);
    m_zlib.next_in = m_work.data();
    m_zlib.avail_in = static_cast<uInt>(count);
    return nullptr;
}

CError* CInputZipStream::open(CInputStream& source) {
    if (CError* e = close()) return MQD_ANNOTATE(e, CString::emptyString);
    m_zlib = z_stream{};
    int32_t count = kPieceSize;
    // The first piece is read directly rather than through refill, because m_source is still null
    // here. An empty source passes this point; the shortage shows in the first read that asks for
    // bytes.
    if (CError* e = source.readStreamed(m_work.data(), count)) return MQD_ANNOTATE(e, CString::emptyString);
    m_zlib.next_in = m_work.data();
    m_zlib.avail_in = static_cast<uInt>(count);
    m_zlib.zalloc = zipAlloc;
    m_zlib.zfree = zipFree;
    m_zlib.opaque = nullptr;
    // zlib allocates its state in this call, so the allocator fields have to be set before it.
    const int r = inflateInit(&m_zlib);
    if (r != Z_OK)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CInputZipStream_open_inflateInit zlib inflateInit error %1 (%2).",
                         CString::fromInt(r), zlibMessage(m_zlib));
    // Set last, so that close does nothing after a failed open and inflateEnd never meets a state
    // that was not set up.
    m_source = &source;
    m_ended = false;
    return nullptr;
}

CError* CInputZipStream::read(void* buffer, int32_t count) {
    if (m_source == nullptr)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CInputZipStream_read_NoStream Input stream not specified.");
    if (count < 0)
        return MQD_ERROR(CString::emptyString, "@mqdstr_CInputZipStream_read_Count Invalid byte count %1.",
                         CString::fromInt(count));
    // The output fields are set anew for each call, while the input fields carry over from the
    // call before.
    m_zlib.next_out = static_cast<Bytef*>(buffer);
    m_zlib.avail_out = static_cast<uInt>(count);
    while (m_zlib.avail_out > 0) {
        // Once zlib has seen the end of the stream nothing more can come out of it.
        if (m_ended)
            return MQD_ERROR(CString::emptyString, "@mqdstr_CInputZipStream_read_EOF Premature end of file.");
        if (m_zlib.avail_in == 0) {
            if (CError* e = refill()) return MQD_ANNOTATE(e, CString::emptyString);
            if (m_zlib.avail_in == 0)
                return MQD_ERROR(CString::emptyString,
                                 "@mqdstr_CInputZipStream_read_EOF Premature end of file.");
        }
        // May stop early, with the output full or the input used up; the loop then goes round
        // again. If the stream ends with output still wanted, the next round fails on m_ended. If
        // the output fills first, m_ended can stay false although every payload byte is out, and
        // readEnd then finishes the stream.
        const int r = inflate(&m_zlib, Z_SYNC_FLUSH);
        if (r == Z_STREAM_END)
            m_ended = true;
        else if (r != Z_OK)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).",
                             CString::fromInt(r), zlibMessage(m_zlib));
    }
    return nullptr;
}

CError* CInputZipStream::consume(int32_t) {
    return MQD_ERROR(
        CString::emptyString,
        "@mqdstr_CInputZipStream_consume_Unsupported Consuming is not supported in zip streams.");
}

CError* CInputZipStream::readEnd(int32_t maxExtra) {
    if (m_source == nullptr)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CInputZipStream_readEnd_NoStream Input stream not specified.");
    uint8_t scratch[4096];
    int64_t extra = 0;
    while (!m_ended) {
        if (m_zlib.avail_in == 0) {
            if (CError* e = refill()) return MQD_ANNOTATE(e, CString::emptyString);
            if (m_zlib.avail_in == 0)
                return MQD_ERROR(CString::emptyString,
                                 "@mqdstr_CInputZipStream_readEnd_EOF Premature end of file.");
        }
        m_zlib.next_out = scratch;
        m_zlib.avail_out = sizeof scratch;
        const int r = inflate(&m_zlib, Z_SYNC_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CInputZipStream_readEnd_inflate zlib inflate error %1 (%2).",
                             CString::fromInt(r), zlibMessage(m_zlib));
        extra += static_cast<int64_t>(sizeof scratch - m_zlib.avail_out);
        // Tested after every round, so at most one scratch buffer is inflated past the limit. With
        // maxExtra 5000 a first round of 4096 bytes passes and a second full one, making 8192,
        // fails. A stream that ends in the round that crosses the limit fails too.
        if (extra > maxExtra)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CInputZipStream_readEnd_TooMuchData Compressed data holds more than %1 "
                             "bytes beyond those read.",
                             CString::fromInt(maxExtra));
        if (r == Z_STREAM_END) m_ended = true;
    }
    return nullptr;
}

CError* CInputZipStream::close() {
    if (m_source == nullptr) return nullptr;
    // Cleared before inflateEnd, so the stream counts as closed even when that call fails, and a
    // second close returns at once.
    m_source = nullptr;
    const int r = inflateEnd(&m_zlib);
    if (r != Z_OK)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CInputZipStream_close_inflateEnd zlib inflateEnd error %1 (%2).",
                         CString::fromInt(r), zlibMessage(m_zlib));
    return nullptr;
}

} // namespace mqd
