// The preset manager's readers of outside bytes: a stored bank collection (the "alst" payload
// of the user banks), a preset file (".cpf") and a bank file (".cbf"). A refused collection gives
// an error and never a list to show; an accepted one writes back the same bytes. A refused file
// leaves the preset or bank it was read into as it was; an accepted one writes again into bytes
// that read back the same.
#include <fstream>
#include <memory>
#include <unistd.h>

#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "FuzzSupport.h"
#include "UI/Presets/CPresetManager.h"

using namespace mqd;
using namespace mqdfuzz;

namespace {

using BankList = CArray<CAudioPresetBank*, 4, true>;

std::string g_file;

void removeFile() {
    if (!g_file.empty()) ::unlink(g_file.c_str());
}

void setUp() {
    char pattern[] = "/tmp/mqd-fuzz-presetmanager-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) std::abort();
    ::close(fd);
    g_file = pattern;
    std::atexit(removeFile);
}

CAudioPresetBank* makeBank(const char* name, int presets) {
    auto* bank = new CAudioPresetBank();
    bank->setName(CString(name));
    for (int i = 0; i < presets; i++) {
        auto* p = new CAudioPreset();
        p->setName(CString(i % 2 ? "BKT:Lead" : "BKT:Init"));
        const uint8_t bytes[] = {uint8_t(i), 1, 2, 3, 4, 5, 6, 7};
        p->setEntry(CString("threshold"), CByteBuffer(bytes, int32_t(sizeof bytes)));
        bank->appendPreset(p);
    }
    return bank;
}

Bytes bytesOf(const CByteBuffer& b) {
    return b.size() ? Bytes(b.data(), b.data() + b.size()) : Bytes();
}

Bytes collection(std::initializer_list<CAudioPresetBank*> banks) {
    BankList list;
    for (CAudioPresetBank* b : banks)
        list.append(b);
    CByteBuffer out;
    if (CError* e = CPresetManager::serializeBanks(list, out)) drop(e);
    return bytesOf(out);
}

template <class T> Bytes record(const T& r) {
    return writeBytes([&](COutputStream& s) { return r.write(s); });
}

template <class T> Bytes container(const T& r) {
    return writeBytes([&](COutputStream& s) { return r.writeContainer(s); });
}

std::vector<Bytes> seeds() {
    std::unique_ptr<CAudioPresetBank> bank(makeBank("Mine", 3));
    return {tagged(0, collection({makeBank("One", 2), makeBank("", 0)})), tagged(0, collection({})),
            tagged(1, container(*bank->preset(1))), tagged(2, container(*bank))};
}

void writeInput(const uint8_t* data, size_t size) {
    std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// Reads the file into a target seeded with known content and checks the promises.
template <class T> void readFile(CError* (*reader)(const CString&, T&), const T& seeded) {
    T target;
    target.assign(seeded);
    const Bytes before = record(target);
    if (CError* e = reader(CString(g_file.c_str()), target)) {
        drop(e);
        fuzzCheck(record(target) == before, "a refused file changed what it was read into");
        return;
    }
    const Bytes once = record(target);
    T again;
    CMemoryReader r(once.data(), int32_t(once.size()));
    CError* e = again.read(r);
    fuzzCheck(e == nullptr, "a written record did not read back");
    drop(e);
    fuzzCheck(record(again) == once, "a written record read back differently");
}

// First byte: 0 a stored bank collection, 1 a preset file, 2 a bank file.
void readInput(const uint8_t* data, size_t size) {
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 3) {
    case 0: {
        BankList banks;
        CByteBuffer bytes(body, int32_t(n));
        if (CError* e = CPresetManager::parseBanks(bytes, banks)) {
            drop(e);
            break;
        }
        CByteBuffer again;
        CError* e = CPresetManager::serializeBanks(banks, again);
        fuzzCheck(e == nullptr, "an accepted collection did not write");
        drop(e);
        BankList reread;
        e = CPresetManager::parseBanks(again, reread);
        fuzzCheck(e == nullptr, "a written collection did not read back");
        drop(e);
        CByteBuffer twice;
        drop(CPresetManager::serializeBanks(reread, twice));
        fuzzCheck(bytesOf(twice) == bytesOf(again), "a written collection read back differently");
        break;
    }
    case 1: {
        writeInput(body, n);
        static std::unique_ptr<CAudioPresetBank> seeded(makeBank("Seed", 1));
        readFile<CAudioPreset>(&CPresetManager::readPresetFile, *seeded->preset(0));
        break;
    }
    default: {
        writeInput(body, n);
        static std::unique_ptr<CAudioPresetBank> seeded(makeBank("Seed", 2));
        readFile<CAudioPresetBank>(&CPresetManager::readBankFile, *seeded);
        break;
    }
    }
}

} // namespace

MQD_FUZZ_ENTRIES(seeds, setUp, 1, 1u << 18, readInput)
