// Reader of named data: the embedded resource of that name when there is one, otherwise the file
// whose absolute path is that name. Offset 0 is the first payload byte and the size is the
// payload's.
#pragma once

#include <cstdint>

#include "Core/CPosInputStream.h"
#include "Core/CResourceTable.h"

namespace mqd {

class CString;

class CResourceReader : public CPosInputStream {
public:
    CResourceReader() = default;
    ~CResourceReader() override;
    CResourceReader(const CResourceReader&) = delete;
    CResourceReader& operator=(const CResourceReader&) = delete;

    // Opens the named data, closing whatever was open. The name matches an embedded resource
    // only with exactly the same characters (case-sensitive, 8-bit and 16-bit alike); otherwise
    // the file of that name is opened when the name is an absolute path ('\' counts as '/'). A
    // relative name that is not embedded fails with the file reader's open error for a missing
    // file (code 2, flags 0), whatever the current folder holds. After a failed open the reader
    // holds a closed file reader whose operations fail with its messages.
    CError* open(const CString& name);

    // Through an embedded resource: a pointer into the library's own data, valid while the
    // library is loaded. Through a file: null.
    const uint8_t* getDataPointer() override;
    CError* consume(int32_t count) override;
    CError* read(void* buffer, int32_t count) override;
    CError* readStreamed(void* buffer, int32_t& count) override;
    CError* getPosition(int64_t& position) override;
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& size) override;

    // Whether the open data is an embedded resource.
    bool isEmbedded() const { return m_embedded; }
    // An embedded resource read for good: its pages go back to the system, which reads them
    // again from the library's file when anything (a set that keeps pixels in place) reads them
    // later. Nothing for a file.
    void releaseResidentPages();

private:
    CError* notOpen() const;

    CPosInputStream* m_inner = nullptr;
    bool m_embedded = false;
    SResourceEntry m_entry{};
};

} // namespace mqd
