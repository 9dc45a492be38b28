// Application-data records: the file of a record in the per-user folder holds the fuzz input,
// the all-users folder a good record of the same key. Reading the key gives either the decoded
// user record or, when that place does not decode, the all-users record; never anything else.
// Text records ("dstr") decode to a text or the default. Whatever bytes a record holds are
// written and read back whole.
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Core/CApplicationData.h"
#include "Core/COutputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"
#include "Core/CSystem.h"
#include "FuzzSupport.h"

using namespace mqd;
using namespace mqdfuzz;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kAdat = containerId("adat");
constexpr uint32_t kDstr = containerId("dstr");
const Bytes kCommon = {'c', 'o', 'm', 'm', 'o', 'n'};

std::string g_root;
CApplicationData* g_store = nullptr;

Bytes container(const Bytes& payload, uint32_t id) {
    CByteBuffer data(payload.data(), int32_t(payload.size()));
    return writeBytes([&](COutputStream& s) { return s.writeCompressedData(data, id); });
}

void writeFile(const fs::path& p, const uint8_t* data, size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

void removeRoot() {
    std::error_code ec;
    if (!g_root.empty()) fs::remove_all(g_root, ec);
}

void setUp() {
    char pattern[] = "/tmp/mqd-fuzz-appdata-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    g_root = made;
    std::atexit(removeRoot);
    setenv("XDG_CONFIG_HOME", (g_root + "/user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (g_root + "/common").c_str(), 1);
    CSystem::moduleFolder = CString((g_root + "/module/").c_str());
    const Bytes common = container(kCommon, kAdat);
    writeFile(g_root + "/common/Maker/Fuzz/rec", common.data(), common.size());
    const Bytes text = container({'h', 'i'}, kDstr);
    writeFile(g_root + "/common/Maker/Fuzz/txt", text.data(), text.size());
    g_store = new CApplicationData(CString("Maker/Fuzz/"), CString("Fuzz/"), CString("FuzzStore_"));
}

std::vector<Bytes> seeds() {
    Bytes text;
    const char* t = "Window 120 80";
    text.assign(t, t + 13);
    return {tagged(0, container({'u', 's', 'e', 'r'}, kAdat)), tagged(0, container({}, kAdat)),
            tagged(1, container(text, kDstr)), tagged(0, container(text, kDstr)), tagged(2, text)};
}

Bytes bytesOf(const CByteBuffer& b) {
    return b.size() ? Bytes(b.data(), b.data() + b.size()) : Bytes();
}

// First byte: 0 a record file of the user folder, 1 a text record's file, 2 a record to write
// and read back.
void readInput(const uint8_t* data, size_t size) {
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 3) {
    case 0: {
        writeFile(g_root + "/user/Maker/Fuzz/rec", body, n);
        CByteBuffer out(kCommon.data(), 3);
        g_store->read(CString("rec"), out, kAdat, true);
        const Bytes got = bytesOf(out);
        if (got != kCommon) {
            // Then the user record decoded; it is exactly the container's payload.
            CMemoryReader r(body, int32_t(n));
            CByteBuffer direct;
            CError* e = r.readCompressedData(direct, kAdat);
            fuzzCheck(e == nullptr, "a record that does not decode hid the next place");
            delete e;
            fuzzCheck(bytesOf(direct) == got, "the record is not the container's payload");
        }
        break;
    }
    case 1: {
        writeFile(g_root + "/user/Maker/Fuzz/txt", body, n);
        CByteBuffer out;
        g_store->read(CString("txt"), out, kDstr, true);
        const CString text = CApplicationData::readString(g_store, CString("txt"), CString("default"));
        (void)text.utf8Length();
        break;
    }
    default: {
        CByteBuffer record(body, int32_t(n));
        CError* e = g_store->writeChecked(CString("written"), record, nullptr, kAdat);
        fuzzCheck(e == nullptr, "a record could not be written");
        CApplicationData fresh(CString("Maker/Fuzz/"), CString("Fuzz/"), CString("FuzzStore_"));
        CByteBuffer back;
        fresh.read(CString("written"), back, kAdat, true);
        fuzzCheck(bytesOf(back) == bytesOf(record), "a written record read back differently");
        break;
    }
    }
}

} // namespace

MQD_FUZZ_ENTRIES(seeds, setUp, 1, 1u << 18, readInput)
