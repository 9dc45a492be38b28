#include "Core/CResourceReader.h"

#include <cerrno>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceTable.h"
#include "Core/CString.h"

namespace mqd {

CResourceReader::~CResourceReader() {
    delete m_inner;
}

CError* CResourceReader::open(const CString& name) {
    delete m_inner;
    m_inner = nullptr;
    m_embedded = false;

    SResourceEntry entry;
    if (CResourceTable::find(name, entry)) {
        m_inner = new CMemoryReader(entry.payload, static_cast<int32_t>(entry.size));
        m_embedded = true;
        m_entry = entry;
        return nullptr;
    }
    auto* file = new CFileReader();
    m_inner = file;
    // Only an absolute path reaches the file system. A relative name would be looked up in
    // whatever the host's current folder is, where a stray file could stand in for built-in
    // data; it fails as a missing file does.
    if (fileSystemPath(name).rfind('/', 0) != 0)
        return MQD_ANNOTATE(CFileReader::openError(name, ENOENT, 0), CString::emptyString);
    if (CError* e = file->open(name, 0)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

void CResourceReader::releaseResidentPages() {
    if (m_embedded) CResourceTable::releasePages(m_entry.payload, m_entry.size);
}

// Using a reader that was never opened is a caller's mistake; it is reported instead of crashing.
CError* CResourceReader::notOpen() const {
    return MQD_ERROR(CString::emptyString, "@mqdstr_CResourceReader_NotOpen Resource reader is not open.");
}

const uint8_t* CResourceReader::getDataPointer() {
    return m_inner != nullptr ? m_inner->getDataPointer() : nullptr;
}

CError* CResourceReader::consume(int32_t count) {
    if (m_inner == nullptr) return notOpen();
    if (CError* e = m_inner->consume(count)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CResourceReader::read(void* buffer, int32_t count) {
    if (m_inner == nullptr) return notOpen();
    if (CError* e = m_inner->read(buffer, count)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CResourceReader::readStreamed(void* buffer, int32_t& count) {
    if (m_inner == nullptr) return notOpen();
    if (CError* e = m_inner->readStreamed(buffer, count)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CResourceReader::getPosition(int64_t& position) {
    if (m_inner == nullptr) return notOpen();
    if (CError* e = m_inner->getPosition(position)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CResourceReader::setPosition(int64_t position) {
    if (m_inner == nullptr) return notOpen();
    if (CError* e = m_inner->setPosition(position)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

CError* CResourceReader::getSize(int64_t& size) {
    if (m_inner == nullptr) return notOpen();
    if (CError* e = m_inner->getSize(size)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

} // namespace mqd
