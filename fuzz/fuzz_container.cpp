// Compressed containers (the form of preset and bank files, host chunks and application-data
// records): header, declared size, zlib stream and its check. A refused container leaves the
// target buffer as it was; an accepted one never yields more than the size limit.
#include "Core/CInputStream.h"
#include "Core/CInputZipStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "FuzzSupport.h"

#include <cstring>

using namespace mqd;
using namespace mqdfuzz;

namespace {

constexpr uint32_t kIds[] = {containerId("aprs"), containerId("abnk"), containerId("dstr"),
                             containerId("test")};

Bytes container(const Bytes& payload, uint32_t id) {
    CByteBuffer data(payload.data(), int32_t(payload.size()));
    return writeBytes([&](COutputStream& s) { return s.writeCompressedData(data, id); });
}

std::vector<Bytes> seeds() {
    Bytes text(300);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = uint8_t("compressor "[i % 11]);
    Bytes noise(2000);
    uint32_t x = 1;
    for (uint8_t& b : noise) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    std::vector<Bytes> out;
    for (uint8_t k = 0; k < 4; k++) {
        out.push_back(tagged(k, container({}, kIds[k])));
        out.push_back(tagged(k, container(text, kIds[k])));
        out.push_back(tagged(uint8_t(k | 4), container(noise, kIds[k])));
    }
    return out;
}

// First byte: bits 0-1 the expected id, bit 2 reads the inflated stream directly instead of
// through the container reader.
void readInput(const uint8_t* data, size_t size) {
    const uint8_t selector = data[0];
    CMemoryReader reader(data + 1, int32_t(size - 1));
    if (selector & 4) {
        CInputZipStream zip;
        if (CError* e = zip.open(reader)) {
            drop(e);
            return;
        }
        uint8_t piece[4096];
        for (int i = 0; i < 64; i++) {
            int32_t n = int32_t(sizeof piece);
            CError* e = zip.readStreamed(piece, n);
            if (e || n == 0) {
                drop(e);
                break;
            }
        }
        drop(zip.readEnd(1 << 20));
        return;
    }
    const uint8_t previous[] = {'k', 'e', 'e', 'p'};
    CByteBuffer target(previous, 4);
    CError* e = reader.readCompressedData(target, kIds[selector & 3]);
    if (e) {
        delete e;
        fuzzCheck(target.size() == 4 && std::memcmp(target.data(), previous, 4) == 0,
                  "a refused container changed the target");
    } else {
        fuzzCheck(target.size() <= CInputStream::kMaxContainerBytes, "payload beyond the limit");
    }
}

} // namespace

MQD_FUZZ_ENTRIES(seeds, nullptr, 1, 1u << 20, readInput)
