// Input stream over a file. Thin: every operation is one call of the platform's file API, and
// every failure names the file and carries the system's error code (errno; 2 for a missing file).
#pragma once

#include <cstdint>
#include <string>

#include "Core/CError.h"
#include "Core/CPosInputStream.h"
#include "Core/CString.h"
#include "Platform/File.h"

namespace mqd {

class CFileReader : public CPosInputStream {
public:
    CFileReader() = default;
    // Closes an open file; an error from that is written to the debug log.
    ~CFileReader() override;

    // Opens an existing file for reading. The name may be 8-bit (Latin-1) or 16-bit text and may
    // use '\' between folders; it is kept as given for messages. Flags are accepted for callers
    // that ask for exclusive access (bits 0 and 1), which POSIX files do not enforce.
    CError* open(const CString& name, int32_t flags);
    // The system's code of the last open() (0 when it succeeded): tells a missing file (ENOENT)
    // from one that is there but cannot be read.
    int openCode() const { return m_openCode; }
    // The error that open() gives for a file that cannot be opened: the name, the system's code
    // and the flags.
    static CError* openError(const CString& name, int code, int32_t flags);
    // Closes the file if one is open and empties the name.
    CError* close();

    CError* consume(int32_t count) override;
    CError* read(void* buffer, int32_t count) override;
    CError* readStreamed(void* buffer, int32_t& count) override;
    CError* getPosition(int64_t& position) override;
    // A position past the end is allowed; reads there find no bytes.
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& size) override;

    const CString& name() const { return m_name; }
    bool isOpen() const { return m_file.isOpen(); }

private:
    platform::File m_file;
    CString m_name;
    int m_openCode = 0;
};

// The path handed to the system for a file name: its characters as UTF-8 (8-bit names count as
// Latin-1, a surrogate pair is one character) up to the first character 0, with '\' turned
// into '/'. Unlike CString::encodeUtf8, which leaves them out, a surrogate unit without its
// partner is written as the three bytes of its unit value, so that every name keeps its own file.
std::string fileSystemPath(const CString& name);

// What a file stream returns for a call of the platform's file API that gave the system's error
// `code`: null for 0, otherwise a new error at the caller's line (MQD_FILE_ERROR passes it) whose
// message names the file as %1 and the code as %2, and `detail` (a count or a position) as %3
// where the message has one.
CError* fileCallError(int code, CSourcePath source, int32_t line, const char* message, const CString& name,
                      int64_t detail = 0);

} // namespace mqd

// fileCallError at this line: (code, message, name [, detail]).
#define MQD_FILE_ERROR(code, message, ...)                                                                   \
    ::mqd::fileCallError((code),                                                                             \
                         [] {                                                                                \
                             constexpr ::mqd::CSourcePath mqdPath = ::mqd::sourcePathOf(__FILE__);           \
                             return mqdPath;                                                                 \
                         }(),                                                                                \
                         __LINE__, (message), __VA_ARGS__)
