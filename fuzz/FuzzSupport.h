// Helpers of the fuzz programs. Each program reads one kind of outside bytes; libFuzzer calls
// its LLVMFuzzerTestOneInput with generated inputs. A program started with MQD_FUZZ_SEEDS set to
// a folder writes its seed inputs there (made by our own writers) and ends: `./run fuzz` seeds
// each corpus that way before fuzzing it. MQD_FUZZ_ENTRIES (at the end) defines both entries.
//
// A reader may refuse any input with an error; what it must never do is crash, read or write
// outside its bytes (the sanitizers check every access), leak, or break what it promises for the
// bytes it accepts. A broken promise ends the run through fuzzCheck().
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"

namespace mqdfuzz {

using Bytes = std::vector<uint8_t>;

// Drops an error (the reader's refusal is a valid outcome).
inline void drop(mqd::CError* e) {
    delete e;
}

// Ends the run when a promise of the reader is broken; libFuzzer keeps the input.
inline void fuzzCheck(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Runs a writer against a memory stream and returns what it wrote (empty when it failed).
template <typename F> Bytes writeBytes(F&& writer) {
    mqd::CMemoryWriteBuffer buf(256);
    if (mqd::CError* e = writer(buf)) {
        delete e;
        return {};
    }
    mqd::CByteBuffer out;
    buf.takeData(out, true);
    return Bytes(out.data(), out.data() + out.size());
}

inline void putInt(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A seed with a selector byte in front (programs that read several record kinds take the kind
// from the first byte).
inline Bytes tagged(uint8_t selector, const Bytes& body) {
    Bytes b{selector};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Reads records one after another while `readOne` accepts them (at most 1000); every accepted
// record moves `reader` on, and never past its end.
template <typename Reader, typename F> void readEach(Reader& reader, F&& readOne) {
    for (int i = 0; i < 1000; i++) {
        const int32_t at = reader.position();
        if (!readOne()) return;
        fuzzCheck(reader.position() > at && reader.position() <= reader.size(), "record position");
    }
}

// Writes the seeds into the folder named by MQD_FUZZ_SEEDS and ends the process; returns when the
// variable is not set.
inline void writeSeedsIfAsked(const std::vector<Bytes>& seeds) {
    const char* dir = std::getenv("MQD_FUZZ_SEEDS");
    if (dir == nullptr || *dir == 0) return;
    int written = 0;
    for (size_t i = 0; i < seeds.size(); i++) {
        const std::string path = std::string(dir) + "/seed-" + std::to_string(i);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) continue;
        if (!seeds[i].empty()) std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
        std::fclose(f);
        written++;
    }
    std::fprintf(stderr, "%d seeds written to %s\n", written, dir);
    std::exit(written == int(seeds.size()) ? 0 : 1);
}

// The entries' work (see MQD_FUZZ_ENTRIES).
inline int initializeProgram(std::vector<Bytes> (*seeds)(), void (*setUp)()) {
    writeSeedsIfAsked(seeds());
    if (setUp != nullptr) setUp();
    return 0;
}

inline int readProgramInput(const uint8_t* data, size_t size, size_t minSize, size_t maxSize,
                            void (*read)(const uint8_t*, size_t)) {
    if (size >= minSize && size <= maxSize) read(data, size);
    return 0;
}

} // namespace mqdfuzz

// The libFuzzer entries of a program: LLVMFuzzerInitialize writes the seeds that SEEDS() makes when
// MQD_FUZZ_SEEDS asks for them (and ends there), then calls SET_UP() unless it is nullptr;
// LLVMFuzzerTestOneInput hands every input of MIN_SIZE to MAX_SIZE bytes to READ(data, size) and
// skips the others.
#define MQD_FUZZ_ENTRIES(SEEDS, SET_UP, MIN_SIZE, MAX_SIZE, READ)                                            \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                                                     \
        return mqdfuzz::initializeProgram(SEEDS, SET_UP);                                                    \
    }                                                                                                        \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                                \
        return mqdfuzz::readProgramInput(data, size, MIN_SIZE, MAX_SIZE, READ);                              \
    }
