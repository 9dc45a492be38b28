// Host state chunks through the binding's dispatcher (effSetChunk), as a host restores a project:
// the bank or the current preset of a real instance, either as the host hands them over or as a
// record that the program wraps into a well-formed chunk (so that damage reaches the preset and
// parameter readers behind the container's check). A refused chunk changes nothing the host could
// store; an accepted one is stored again as a chunk that restores to the same bytes.
#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "FuzzSupport.h"
#include "PluginSupport.h"

using namespace mqd;
using namespace mqdfuzz;

namespace {

constexpr size_t kHeader = 16; // zero bytes before the container

uint32_t idOf(bool preset) {
    return preset ? CAudioPreset::kContainerId : CAudioPresetBank::kContainerId;
}

// The record inside a chunk, or empty.
Bytes recordOf(const Bytes& chunk, bool preset) {
    if (chunk.size() <= kHeader) return {};
    CMemoryReader r(chunk.data() + kHeader, int32_t(chunk.size() - kHeader));
    CByteBuffer payload;
    if (CError* e = r.readCompressedData(payload, idOf(preset))) {
        delete e;
        return {};
    }
    return Bytes(payload.data(), payload.data() + payload.size());
}

// A well-formed chunk around a record.
Bytes chunkAround(const uint8_t* record, size_t size, bool preset) {
    CByteBuffer payload(record, int32_t(size));
    Bytes out(kHeader, 0);
    Bytes c = writeBytes([&](COutputStream& s) { return s.writeCompressedData(payload, idOf(preset)); });
    out.insert(out.end(), c.begin(), c.end());
    return out;
}

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    const VstIntPtr programs = fuzzEffect()->numPrograms;
    for (VstIntPtr p = 0; p < programs && p < 4; p++) {
        dispatch(effSetProgram, 0, p);
        out.push_back(tagged(1, chunk(true)));
    }
    dispatch(effSetProgram, 0, 0);
    out.push_back(tagged(0, chunk(false)));
    // The records themselves, to be wrapped (selector bit 1).
    out.push_back(tagged(3, recordOf(chunk(true), true)));
    out.push_back(tagged(2, recordOf(chunk(false), false)));
    return out;
}

// Made once, before the first input.
void setUp() {
    fuzzEffect();
}

// First byte: bit 0 a preset chunk (else a bank chunk), bit 1 the rest is the record to wrap.
void readInput(const uint8_t* data, size_t size) {
    const bool preset = data[0] & 1;
    const Bytes bankBefore = chunk(false), presetBefore = chunk(true);
    Bytes input = data[0] & 2 ? chunkAround(data + 1, size - 1, preset) : Bytes(data + 1, data + size);
    const VstIntPtr accepted = dispatch(effSetChunk, preset ? 1 : 0, VstIntPtr(input.size()), input.data());
    if (!accepted) {
        fuzzCheck(chunk(false) == bankBefore && chunk(true) == presetBefore,
                  "a refused chunk changed the state");
        return;
    }
    Bytes stored = chunk(preset);
    fuzzCheck(!stored.empty(), "no chunk after an accepted one");
    fuzzCheck(dispatch(effSetChunk, preset ? 1 : 0, VstIntPtr(stored.size()), stored.data()) == 1,
              "a stored chunk was refused");
    fuzzCheck(chunk(preset) == stored, "a stored chunk restored differently");
}

} // namespace

MQD_FUZZ_ENTRIES(seeds, setUp, 1, 1u << 20, readInput)
