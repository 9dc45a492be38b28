#include "Core/CFileReader.h"

#include <cerrno>
#include <string>

#include "Core/CError.h"

namespace mqd {

namespace {

// Appends the UTF-8 bytes of a text, as CString::encodeUtf8 writes them.
void appendUtf8Of(std::string& out, const CString& text) {
    const int32_t count = text.utf8Length();
    if (count <= 0) return;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(count));
    out.resize(at + static_cast<size_t>(text.encodeUtf8(reinterpret_cast<uint8_t*>(&out[at]), count)));
}

} // namespace

std::string fileSystemPath(const CString& name) {
    // Runs of whole characters go through the string's own encoder. A surrogate unit without its
    // partner has no character to encode, but it is part of the name all the same: dropping it
    // would make two different names address one file (and a name read from the system that
    // carries such a unit would no longer reach its file). It is written as the three bytes its
    // unit value gives, between the runs.
    std::string path;
    int32_t start = 0; // the first unit not yet written
    for (int32_t i = 0; i < name.length(); ++i) {
        const uint32_t c = name.charAt(i);
        if (c == 0) break;
        if (c < 0xD800 || c > 0xDFFF) continue;
        if (c <= 0xDBFF) {
            const uint32_t low = name.charAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                ++i; // a pair: one character of the run
                continue;
            }
        }
        if (i > start) appendUtf8Of(path, name.substring(start, i - start));
        path += static_cast<char>(0xE0 | (c >> 12));
        path += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        path += static_cast<char>(0x80 | (c & 0x3F));
        start = i + 1;
    }
    // The rest, up to the first character 0.
    if (start == 0)
        appendUtf8Of(path, name);
    else
        appendUtf8Of(path, name.substring(start));
    // Every byte of a multi-byte sequence is 0x80 or above, so a '\\' byte is always the
    // character itself.
    for (char& b : path)
        if (b == '\\') b = '/';
    return path;
}

CFileReader::~CFileReader() {
    if (CError* e = close()) CError::logAndDelete(e);
}

CError* CFileReader::open(const CString& name, int32_t flags) {
    const int code = m_file.open(fileSystemPath(name).c_str(), platform::FileMode::read);
    m_openCode = code;
    if (code != 0) return MQD_ANNOTATE(openError(name, code, flags), CString::emptyString);
    m_name = name;
    return nullptr;
}

CError* CFileReader::openError(const CString& name, int code, int32_t flags) {
    return MQD_ERROR(CString::emptyString,
                     "@mqdstr_CFileReader_open_OpenError Unable to open file '%1' for reading (error %2, "
                     "flags %3).",
                     name, CString::fromInt(code), CString::fromInt(flags));
}

CError* CFileReader::close() {
    // Closing a file that is not open only empties the name; a failed close keeps it for the message.
    if (CError* e = MQD_FILE_ERROR(m_file.isOpen() ? m_file.close() : 0,
                                   "@mqdstr_CFileReader_close_CloseError Unable to close file "
                                   "'%1' after reading (error %2).",
                                   m_name))
        return e;
    m_name.clear();
    return nullptr;
}

CError* CFileReader::consume(int32_t count) {
    int64_t position;
    return MQD_FILE_ERROR(m_file.seek(count, platform::SeekFrom::current, position),
                          "@mqdstr_CFileReader_consume_PosError Unable to increment file's '%1' consume "
                          "position by %3 (error %2).",
                          m_name, count);
}

CError* CFileReader::read(void* buffer, int32_t count) {
    size_t done = 0;
    const int code = count < 0 ? EINVAL : m_file.read(buffer, static_cast<size_t>(count), done);
    if (CError* e = MQD_FILE_ERROR(
            code, "@mqdstr_CFileReader_read_ReadError Unable to read from file '%1' (error %2).", m_name))
        return e;
    if (done != static_cast<size_t>(count))
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CFileReader_read_ReadBeyondEnd Unable to read from file '%1' (required %2 "
                         "bytes, read %3 bytes).",
                         m_name, CString::fromInt(count), CString::fromInt(static_cast<int32_t>(done)));
    return nullptr;
}

CError* CFileReader::readStreamed(void* buffer, int32_t& count) {
    size_t done = 0;
    const int code = count < 0 ? EINVAL : m_file.read(buffer, static_cast<size_t>(count), done);
    if (CError* e = MQD_FILE_ERROR(
            code, "@mqdstr_CFileReader_readStreamed_ReadError Unable to read from file '%1' (error %2).",
            m_name))
        return e;
    count = static_cast<int32_t>(done);
    return nullptr;
}

CError* CFileReader::getPosition(int64_t& position) {
    return MQD_FILE_ERROR(
        m_file.position(position),
        "@mqdstr_CFileReader_getPosition_PosError Unable to get file's '%1' reading position "
        "(error %2).",
        m_name);
}

CError* CFileReader::setPosition(int64_t position) {
    int64_t now;
    return MQD_FILE_ERROR(
        m_file.seek(position, platform::SeekFrom::begin, now),
        "@mqdstr_CFileReader_setPosition_PosError Unable to set file's '%1' reading position "
        "to %3 (error %2).",
        m_name, position);
}

CError* CFileReader::getSize(int64_t& size) {
    return MQD_FILE_ERROR(
        m_file.size(size),
        "@mqdstr_CFileReader_getSize_FileSizeError Unable to get file's '%1' size (error %2).", m_name);
}

CError* fileCallError(int code, CSourcePath source, int32_t line, const char* message, const CString& name,
                      int64_t detail) {
    if (code == 0) return nullptr;
    return CError::annotate(nullptr, CString(source.text, source.length), line, CString::emptyString,
                            CString(message), name, CString::fromInt(code), CInputStream::numberText(detail));
}

} // namespace mqd
