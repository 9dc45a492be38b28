// Stored strings: a length word and UTF-8 bytes, read one after another until the bytes end. A
// refused string leaves the text as it was; an accepted one re-encodes within the length limit.
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "FuzzSupport.h"

using namespace mqd;
using namespace mqdfuzz;

namespace {

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    const char16_t wide[] = {u'K', u'n', 0x00E9, 0x20AC, 0xD83C, 0xDFB5, 0};
    for (const CString& s : {CString(""), CString("Gain"), CString("Preset \xE4 1"), CString(wide)}) {
        out.push_back(writeBytes([&](COutputStream& o) { return o.writeString(s); }));
    }
    Bytes two = out[1];
    two.insert(two.end(), out[3].begin(), out[3].end());
    out.push_back(two);
    Bytes negative;
    putInt(negative, 0xFFFFFFFFu);
    out.push_back(negative);
    return out;
}

void readInput(const uint8_t* data, size_t size) {
    CMemoryReader reader(data, int32_t(size));
    readEach(reader, [&] {
        CString text("before");
        if (CError* e = reader.readString(text)) {
            delete e;
            fuzzCheck(text.equals("before"), "a refused string changed the text");
            return false;
        }
        fuzzCheck(text.utf8Length() <= 4 * CInputStream::kMaxStringBytes, "string beyond the limit");
        // What was read can be written again.
        Bytes again = writeBytes([&](COutputStream& o) { return o.writeString(text); });
        (void)again;
        return true;
    });
}

} // namespace

MQD_FUZZ_ENTRIES(seeds, nullptr, 0, 1u << 20, readInput)
