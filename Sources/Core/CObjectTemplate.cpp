/*
 * Keeps a template's body in one of three places: the caller's memory, the inline array, or an
 * allocated block. The record holds one reference to the string table from construction to
 * destruction.
 */
#include "Core/CObjectTemplate.h"

#include <cstring>

#include "Core/CBlockAllocator.h"
#include "Core/CObjectStringTable.h"

namespace mqd {

// The table must not be null. Bytes referenced in place must outlive the record; otherwise 32
// bytes still fit inline and 33 go to the heap.
CObjectTemplate::CObjectTemplate(CObjectStringTable* table, const CString& tag, const uint8_t* bytes,
                                 uint32_t size, bool referenceInPlace)
    : bodySize(size), inPlace(referenceInPlace), classTag(tag), strings(table) {
    strings->addRef();
    if (inPlace) {
        body = bytes;
    } else if (size <= uint32_t(kInlineBody)) {
        std::memcpy(bodyStorage, bytes, size);
        body = bodyStorage;
    } else {
        heapBody = static_cast<uint8_t*>(CBlockAllocator::allocate(size));
        std::memcpy(heapBody, bytes, size);
        body = heapBody;
    }
}

CObjectTemplate::~CObjectTemplate() {
    if (heapBody) CBlockAllocator::free(heapBody);
    strings->releaseRef();
}

void* CObjectTemplate::operator new(std::size_t size) {
    return CBlockAllocator::allocate(size);
}

void CObjectTemplate::operator delete(void* block) noexcept {
    CBlockAllocator::free(block);
}

} // namespace mqd
