#include "Core/CObjectStringTable.h"

namespace mqd {

void CObjectStringTable::setEntry(CString& entry, const uint8_t* text, const uint8_t* end) {
    entry.assignText("");
    const uint8_t* p = text;
    while (p < end && *p != 0) {
        const uint8_t lead = *p++;
        uint32_t ch;
        int32_t following;
        if (lead < 0x80) {
            ch = lead;
            following = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            ch = lead & 0x1F;
            following = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            ch = lead & 0x0F;
            following = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            ch = lead & 0x07;
            following = 3;
        } else {
            continue; // not the start of a character
        }
        for (int32_t i = 0; i < following; i++) {
            if (p >= end || *p == 0) return; // the text ends inside the sequence
            ch = (ch << 6) | (*p++ & 0x3F);
        }
        entry.appendChar(ch & 0xFFFF);
    }
}

} // namespace mqd
