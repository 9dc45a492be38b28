#include "Core/CObjectStringTable.h"

#include <cstring>

namespace mqd {

void CObjectStringTable::setEntry(CString& entry, const uint8_t* text, const uint8_t* end) {
    entry.assignText("");
    if (text == nullptr || end <= text) return;
    // The text ends at its first 0 byte, even one that stands inside a sequence: handing only the
    // bytes before it to the decoder makes such a sequence a truncated one, which ends the text.
    const std::size_t available = std::size_t(end - text);
    const void* nul = std::memchr(text, 0, available);
    const std::size_t length = nul ? std::size_t(static_cast<const uint8_t*>(nul) - text) : available;
    entry.appendUtf8(text, length);
}

} // namespace mqd
