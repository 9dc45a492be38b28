// Template record: what an object read from a template node keeps to create objects from the
// template later: the class tag, the body bytes (referenced in place in an embedded tree, copied
// otherwise) and the string table that resolves the indices in the body.
#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace mqd {

class CObjectStringTable;

class CObjectTemplate {
public:
    static constexpr int32_t kInlineBody = 32;

    // Takes a reference to the table; copies the body unless inPlace.
    CObjectTemplate(CObjectStringTable* strings, const CString& classTag, const uint8_t* body, uint32_t size,
                    bool inPlace);
    ~CObjectTemplate();
    CObjectTemplate(const CObjectTemplate&) = delete;
    CObjectTemplate& operator=(const CObjectTemplate&) = delete;

    const uint8_t* bodyEnd() const { return body + bodySize; }
    bool bodyIsInline() const { return body == bodyStorage; }

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    uint8_t bodyStorage[kInlineBody];
    uint8_t* heapBody = nullptr;
    uint32_t bodySize = 0;
    bool inPlace = false;
    const uint8_t* body = nullptr;
    CString classTag;
    CObjectStringTable* strings = nullptr;
};

} // namespace mqd
