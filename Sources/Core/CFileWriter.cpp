/*
 * Writes bytes to a file through the platform's file API and turns each nonzero system code into
 * an error object that names the file. The calls pass their code through noted() first, so
 * lastCode() still has it after the error has been consumed. open() comes first, since it stores
 * the name that the later messages quote, and close() clears that name again.
 */
#include "Core/CFileWriter.h"

#include <cerrno>
#include <string>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CInputStream.h"

namespace mqd {

CFileWriter::~CFileWriter() {
    if (CError* e = close()) CError::logAndDelete(e);
}

CError* CFileWriter::open(const CString& name, int32_t flags, bool append) {
    const int code = noted(m_file.open(fileSystemPath(name).c_str(),
                                       append ? platform::FileMode::append : platform::FileMode::rewrite));
    if (code != 0)
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_CFileWriter_open_Error Unable to open file '%1' for %2 (error %3, flags %4).", name,
            CString(append ? "appending" : "rewriting"), CString::fromInt(code), CString::fromInt(flags));
    // The size is used as an offset from the beginning: a file of 100 bytes starts at position
    // 100, so new bytes follow the old ones.
    if (append) {
        int64_t size;
        if (CError* e = getSize(size)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = setPosition(size)) return MQD_ANNOTATE(e, CString::emptyString);
    }
    // Stored only once every step has succeeded; a failed open() leaves the earlier name in place.
    m_name = name;
    return nullptr;
}

CError* CFileWriter::close() {
    // Closing a file that is not open only empties the name; a failed close keeps it for the message.
    if (CError* e = MQD_FILE_ERROR(noted(m_file.isOpen() ? m_file.close() : 0),
                                   "@mqdstr_CFileWriter_close_Error Unable to close file '%1' "
                                   "after writing (error %2).",
                                   m_name))
        return e;
    m_name.clear();
    return nullptr;
}

CError* CFileWriter::write(const void* buffer, int32_t count) {
    size_t done = 0;
    // A negative count must be caught before the cast, which would turn -1 into the largest
    // size_t.
    const int code = noted(count < 0 ? EINVAL : m_file.write(buffer, static_cast<size_t>(count), done));
    if (CError* e = MQD_FILE_ERROR(
            code, "@mqdstr_CFileWriter_write_WriteError Unable to write to file '%1' (error %2).", m_name))
        return e;
    // A write can report code 0 yet store fewer bytes than asked; that counts as a failure too,
    // but leaves lastCode() unchanged.
    if (done != static_cast<size_t>(count))
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_CFileWriter_write_WriteErrorCount Unable to write to file '%1' (required %2 "
            "bytes, written %3 bytes).",
            m_name, CString::fromInt(count), CString::fromInt(static_cast<int32_t>(done)));
    return nullptr;
}

CError* CFileWriter::getPosition(int64_t& position) {
    return MQD_FILE_ERROR(
        noted(m_file.position(position)),
        "@mqdstr_CFileWriter_getPosition_Error Unable to get file writing position for file "
        "'%1' (error %2).",
        m_name);
}

CError* CFileWriter::setPosition(int64_t position) {
    // Required by seek() as an output; the resulting position is not used.
    int64_t now;
    return MQD_FILE_ERROR(
        noted(m_file.seek(position, platform::SeekFrom::begin, now)),
        "@mqdstr_CFileWriter_setPosition_Error Unable to set file writing position for file "
        "'%1' (error %2).",
        m_name);
}

CError* CFileWriter::getSize(int64_t& size) {
    return MQD_FILE_ERROR(
        noted(m_file.size(size)),
        "@mqdstr_CFileWriter_getSize_Error Unable to get file size of file '%1' (error %2).", m_name);
}

} // namespace mqd
