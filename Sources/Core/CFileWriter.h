// Output stream over a file. Thin: every operation is one call of the platform's file API, and
// every failure names the file and carries the system's error code (errno).
#pragma once

#include <cstdint>

#include "Core/CPosOutputStream.h"
#include "Core/CString.h"
#include "Platform/File.h"

namespace mqd {

class CFileWriter : public CPosOutputStream {
public:
    CFileWriter() = default;
    // Closes an open file; an error from that is written to the debug log.
    ~CFileWriter() override;

    // Opens a file for writing. With append an existing file keeps its content and writing
    // continues at its end; without it the file is created empty or cut to length 0. Names as
    // for CFileReader::open.
    CError* open(const CString& name, int32_t flags, bool append);
    // Closes the file if one is open and empties the name. Nothing is flushed or truncated.
    CError* close();

    CError* write(const void* buffer, int32_t count) override;
    CError* getPosition(int64_t& position) override;
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& size) override;

    const CString& name() const { return m_name; }
    // The system's error code (errno) of the last call that failed on it, 0 before any failed.
    int lastCode() const { return m_lastCode; }
    bool isOpen() const { return m_file.isOpen(); }

private:
    // Keeps a failure's code for lastCode() and returns the code.
    int noted(int code) {
        if (code != 0) m_lastCode = code;
        return code;
    }

    platform::File m_file;
    CString m_name;
    int m_lastCode = 0;
};

} // namespace mqd
