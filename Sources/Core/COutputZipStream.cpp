/*
 * Runs zlib's deflate over the written bytes and collects its output in one work buffer. Whenever
 * the buffer fills, it goes to the target as one piece; closing flushes the rest and frees zlib's
 * state. A non-null target marks the stream as open, and writing needs a successful open first.
 * The position in the buffer is kept in zlib's own next_out and avail_out between calls.
 */
#include "Core/COutputZipStream.h"

#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "Core/CString.h"

namespace mqd {

namespace {

CString zlibMessage(const z_stream& z) {
    return CString(z.msg);
}

} // namespace

COutputZipStream::COutputZipStream() {
    m_work.allocate(kPieceSize);
}

COutputZipStream::~COutputZipStream() {
    if (CError* e = close()) CError::logAndDelete(e);
}

CError* COutputZipStream::open(COutputStream& target, int32_t level) {
    // If finishing the previous stream fails, the new target is not attached.
    if (CError* e = close()) return MQD_ANNOTATE(e, CString::emptyString);
    m_zlib = z_stream{};
    // deflateInit reads these three fields, so they must be set before it.
    m_zlib.zalloc = zipAlloc;
    m_zlib.zfree = zipFree;
    m_zlib.opaque = nullptr;
    const int r = deflateInit(&m_zlib, level);
    if (r != Z_OK)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_COutputZipStream_open_deflateInit zlib deflateInit error %1 (%2).",
                         CString::fromInt(r), zlibMessage(m_zlib));
    m_zlib.next_in = nullptr;
    m_zlib.avail_in = 0;
    m_zlib.next_out = m_work.data();
    m_zlib.avail_out = kPieceSize;
    // Set last, so that a failed deflateInit leaves the stream closed.
    m_target = &target;
    return nullptr;
}

CError* COutputZipStream::write(const void* buffer, int32_t count) {
    if (m_target == nullptr)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_COutputZipStream_write_NoStream Output stream not specified.");
    if (count < 0)
        return MQD_ERROR(CString::emptyString, "@mqdstr_COutputZipStream_write_Count Invalid byte count %1.",
                         CString::fromInt(count));
    // The cast only satisfies zlib's non-const field; deflate does not change the input.
    m_zlib.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    m_zlib.avail_in = static_cast<uInt>(count);
    // Ends when the input is consumed, though zlib may still hold compressed bytes for a later
    // call or close(). A count of 0 never calls deflate, which would report an error for lack of
    // progress.
    while (m_zlib.avail_in > 0) {
        // A full buffer was already handed to the target when it filled, so it can be reused.
        if (m_zlib.avail_out == 0) {
            m_zlib.next_out = m_work.data();
            m_zlib.avail_out = kPieceSize;
        }
        const int r = deflate(&m_zlib, Z_NO_FLUSH);
        if (r != Z_OK)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_COutputZipStream_write_deflate zlib deflate error %1 (%2).",
                             CString::fromInt(r), zlibMessage(m_zlib));
        if (m_zlib.avail_out == 0) {
            if (CError* e = m_target->write(m_work.data(), kPieceSize))
                return MQD_ANNOTATE(e, CString::emptyString);
        }
    }
    return nullptr;
}

CError* COutputZipStream::close() {
    if (m_target == nullptr) return nullptr;
    COutputStream* target = m_target;
    // Cleared before any step that can fail, so the stream counts as closed and a second close()
    // does nothing.
    m_target = nullptr;

    CError* error = nullptr;
    for (;;) {
        if (m_zlib.avail_out == 0) {
            m_zlib.next_out = m_work.data();
            m_zlib.avail_out = kPieceSize;
        }
        // Z_OK means that more output is waiting for room, so the call is repeated until
        // Z_STREAM_END.
        const int r = deflate(&m_zlib, Z_FINISH);
        if (r == Z_STREAM_END) break;
        if (r != Z_OK) {
            error = MQD_ERROR(CString::emptyString,
                              "@mqdstr_COutputZipStream_close_deflate zlib deflate error %1 (%2).",
                              CString::fromInt(r), zlibMessage(m_zlib));
            break;
        }
        if (m_zlib.avail_out == 0) {
            if (CError* e = target->write(m_work.data(), kPieceSize)) {
                error = MQD_ANNOTATE(e, CString::emptyString);
                break;
            }
        }
    }
    if (error == nullptr) {
        // With 32000 bytes still available, 768 are written. If the stream ended just as the
        // buffer filled, the loop left before its own write and all 32768 go out here.
        const int32_t used = kPieceSize - static_cast<int32_t>(m_zlib.avail_out);
        if (CError* e = target->write(m_work.data(), used)) error = MQD_ANNOTATE(e, CString::emptyString);
    }
    // zlib's state is released on every path; its complaint only counts when all else went well.
    const int r = deflateEnd(&m_zlib);
    if (error == nullptr && r != Z_OK)
        error = MQD_ERROR(CString::emptyString,
                          "@mqdstr_COutputZipStream_close_deflateEnd zlib deflateEnd error %1 (%2).",
                          CString::fromInt(r), zlibMessage(m_zlib));
    return error;
}

} // namespace mqd
