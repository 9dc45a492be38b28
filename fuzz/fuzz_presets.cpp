// Preset and bank records, bare and in their compressed containers (the form of preset and bank
// files). A refused record leaves the preset or bank as it was; an accepted one writes again into
// bytes that read back the same.
#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "FuzzSupport.h"

#include <memory>

using namespace mqd;
using namespace mqdfuzz;

namespace {

CAudioPreset* makePreset(const char* name, int entries) {
    auto* p = new CAudioPreset();
    p->setName(CString(name));
    for (int i = 0; i < entries; i++) {
        const uint8_t bytes[] = {uint8_t(i), 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        p->setEntry(CString(i % 2 ? "gain" : "threshold"), CByteBuffer(bytes, int32_t(sizeof bytes)));
        p->setEntry(CString(i == 2 ? "ratio" : "attack"), CByteBuffer(bytes, 4));
    }
    return p;
}

template <class T> Bytes record(const T& r, bool container) {
    return writeBytes([&](COutputStream& s) { return container ? r.writeContainer(s) : r.write(s); });
}

// Reads a record of type T from the bytes, bare or in its container, and checks the promises.
template <class T> void readRecord(const T& seeded, const uint8_t* data, int32_t size, bool container) {
    T target;
    target.assign(seeded);
    const Bytes before = record(target, false);
    CMemoryReader reader(data, size);
    CError* e = container ? target.readContainer(reader) : target.read(reader);
    if (e) {
        delete e;
        fuzzCheck(record(target, false) == before, "a refused record changed its target");
        return;
    }
    const Bytes once = record(target, container);
    T again;
    CMemoryReader r2(once.data(), int32_t(once.size()));
    e = container ? again.readContainer(r2) : again.read(r2);
    fuzzCheck(e == nullptr, "a written record did not read back");
    delete e;
    fuzzCheck(record(again, false) == record(target, false), "a written record read back differently");
}

CAudioPresetBank& seededBank() {
    static CAudioPresetBank bank;
    if (bank.presetCount() == 0) {
        bank.setName(CString("Factory"));
        bank.appendPreset(makePreset("Init", 1));
        bank.appendPreset(makePreset("Vocal \xC4", 3));
        bank.appendPreset(new CAudioPreset());
    }
    return bank;
}

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    std::unique_ptr<CAudioPreset> empty(new CAudioPreset()), one(makePreset("Drums", 3));
    for (bool container : {false, true}) {
        const uint8_t c = container ? 2 : 0;
        out.push_back(tagged(c, record(*empty, container)));
        out.push_back(tagged(c, record(*one, container)));
        out.push_back(tagged(uint8_t(c | 1), record(seededBank(), container)));
        CAudioPresetBank none;
        out.push_back(tagged(uint8_t(c | 1), record(none, container)));
    }
    return out;
}

// First byte: bit 0 bank (else preset), bit 1 in its container (else the bare record).
void readInput(const uint8_t* data, size_t size) {
    const bool bank = data[0] & 1, container = data[0] & 2;
    if (bank) {
        readRecord(seededBank(), data + 1, int32_t(size - 1), container);
    } else {
        std::unique_ptr<CAudioPreset> p(makePreset("Kept", 2));
        readRecord(*p, data + 1, int32_t(size - 1), container);
    }
}

} // namespace

MQD_FUZZ_ENTRIES(seeds, nullptr, 1, 1u << 20, readInput)
