// zlib streams and the compressed container, including damaged containers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

#include <zlib.h>

#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CInputStream.h"
#include "Core/CInputZipStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputZipStream.h"
#include "StreamTestSupport.h"

namespace test_ZipStreams {

using namespace mqd;
using namespace streamtest;

namespace {

// Tests raw zlib streams and the container built on them, which is a header of 12 bytes followed
// by one zlib stream. The header holds an id, the payload size and an Adler-32 of the four size
// bytes, each 4 bytes with the lowest first. container writes one into a RecordingStream and
// readBack reads it from memory, so the damage tests take a good container, change bytes and
// compare the error text. withDeclaredSize keeps the header check valid, which lets a false size
// get past it to the later checks.
constexpr uint32_t kDstr = containerId("dstr");
// With the lowest byte first the id reads 0x6B6E6261, or 1802396257, the number shown in the error
// for a wrong id.
constexpr uint32_t kAbnk = containerId("abnk");

Bytes container(const Bytes& payload, uint32_t id) {
    CByteBuffer data(payload.data(), int32_t(payload.size()));
    RecordingStream out;
    EXPECT_EQ(out.writeCompressedData(data, id), nullptr);
    return out.all;
}

// Reads a container from memory into a buffer that holds "previous" bytes beforehand; returns
// the error message (empty on success) and checks that a failure leaves the buffer alone.
std::string readBack(const Bytes& stored, uint32_t id, Bytes* payload = nullptr) {
    const Bytes previous = {'p', 'r', 'e', 'v'};
    CByteBuffer data(previous.data(), 4);
    CMemoryReader in(stored.data(), int32_t(stored.size()));
    std::string err = message(in.readCompressedData(data, id));
    if (!err.empty()) {
        EXPECT_EQ(bytesOf(data), previous) << err;
    } else if (payload != nullptr) {
        *payload = bytesOf(data);
    }
    return err;
}

// The lowest byte comes first: 3001 = 0x0BB9 is stored as B9 0B 00 00.
void setLE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// Gives a container a new size field with a matching header check.
Bytes withDeclaredSize(Bytes stored, uint32_t size) {
    // The size has to be in place before the check is computed, since bytes 4 to 7 are what it
    // covers. The container is passed by value, so the caller's copy keeps its old header.
    setLE32(stored, 4, size);
    setLE32(stored, 8, uint32_t(adler32(1, stored.data() + 4, 4)));
    return stored;
}

TEST(Container, LayoutOfEmptyAndSmallPayloads) {
    // The check over four zero bytes has a low half of 1 and a high half of 1 + 1 + 1 + 1 = 4,
    // hence 01 00 04 00. An empty payload still gets a full zlib stream of 8 bytes.
    EXPECT_EQ(container({}, kDstr), (Bytes{0x64, 0x73, 0x74, 0x72, 0,    0,    0,    0,    0x01, 0x00,
                                           0x04, 0x00, 0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
    // Size bytes 3, 0, 0, 0 give a low half of 1 + 3 = 4 and a high half of 4 * 4 = 16, hence 04
    // 00 10 00.
    Bytes three = container({1, 2, 3}, containerId("aprs"));
    EXPECT_EQ(Bytes(three.begin(), three.begin() + 12),
              (Bytes{0x61, 0x70, 0x72, 0x73, 3, 0, 0, 0, 0x04, 0x00, 0x10, 0x00}));
}

TEST(Container, PayloadIsAPlainZlibStream) {
    // What follows the header is what zlib's own one-shot compressor makes at the default level.
    Bytes payload = noise(5000);
    payload.insert(payload.end(), 20000, 'a');
    Bytes stored = container(payload, kAbnk);
    uLongf n = compressBound(uLong(payload.size()));
    Bytes expect(n);
    ASSERT_EQ(compress2(expect.data(), &n, payload.data(), uLong(payload.size()), Z_DEFAULT_COMPRESSION),
              Z_OK);
    expect.resize(n);
    EXPECT_EQ(Bytes(stored.begin() + 12, stored.end()), expect);
}

TEST(Container, RoundTrips) {
    Bytes compressible(100000);
    for (size_t i = 0; i < compressible.size(); ++i)
        compressible[i] = uint8_t((i * i) >> 7);
    // Noise hardly shrinks, so the two large noise payloads fill more than one output piece of
    // 32768 bytes, while the small ones cover the empty stream and very short input.
    const Bytes payloads[] = {{}, {42}, noise(32), noise(33), noise(40000), compressible, noise(200000)};
    for (const Bytes& p : payloads) {
        SCOPED_TRACE(p.size());
        Bytes back;
        EXPECT_EQ(readBack(container(p, kAbnk), kAbnk, &back), "");
        EXPECT_EQ(back, p);
    }
}

TEST(Container, RoundTripThroughAFile) {
    char dir[] = "/tmp/mqd-core-zip-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string p = std::string(dir) + "/bank.cbf";
    const Bytes payload = noise(70000);
    {
        CFileWriter w;
        ASSERT_EQ(w.open(CString(p.c_str()), 0, false), nullptr);
        ASSERT_EQ(w.writeCompressedData(CByteBuffer(payload.data(), int32_t(payload.size())), kAbnk),
                  nullptr);
        ASSERT_EQ(w.close(), nullptr);
    }
    CFileReader r;
    ASSERT_EQ(r.open(CString(p.c_str()), 0), nullptr);
    CByteBuffer back;
    ASSERT_EQ(r.readCompressedData(back, kAbnk), nullptr);
    EXPECT_EQ(bytesOf(back), payload);
    ASSERT_EQ(r.close(), nullptr);

    // Cut short inside the zlib stream, and inside the header.
    const Bytes whole = [&] {
        // Reads the stored file whole. 80000 bytes are room enough, because zlib adds only a few
        // dozen bytes to 70000 that do not compress.
        std::FILE* f = std::fopen(p.c_str(), "rb");
        Bytes b(80000);
        b.resize(std::fread(b.data(), 1, b.size(), f));
        std::fclose(f);
        return b;
    }();
    // Half of the file still contains the full header, so the error comes from the zlib stream,
    // and back must keep the payload read before.
    ASSERT_EQ(truncate(p.c_str(), off_t(whole.size() / 2)), 0);
    ASSERT_EQ(r.open(CString(p.c_str()), 0), nullptr);
    EXPECT_EQ(message(r.readCompressedData(back, kAbnk)), "Premature end of file.");
    EXPECT_EQ(bytesOf(back), payload);
    ASSERT_EQ(r.close(), nullptr);
    // 7 bytes are the id and 3 of the 4 size bytes, so here the file reader itself reports the
    // short read.
    ASSERT_EQ(truncate(p.c_str(), 7), 0);
    ASSERT_EQ(r.open(CString(p.c_str()), 0), nullptr);
    EXPECT_EQ(message(r.readCompressedData(back, kAbnk)),
              "Unable to read from file '" + p + "' (required 4 bytes, read 3 bytes).");
    ASSERT_EQ(r.close(), nullptr);
    EXPECT_EQ(std::system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
}

TEST(Container, DamageIsReportedAndNothingIsStored) {
    const Bytes payload = noise(3000);
    const Bytes good = container(payload, kAbnk);
    const Bytes empty = container({}, kDstr);
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    auto flip = [](Bytes b, size_t at, uint8_t mask) {
        b[at] ^= mask;
        return b;
    };
    struct Case {
        const char* what;
        Bytes stored;
        uint32_t id;
        std::string error; // empty: any error
    };
    // The header is read in steps of 4 bytes, so cuts at 2, 6 and 10 fail at positions 0, 4 and 8.
    // An offset of size - 2 lies in the 4-byte check value that ends a zlib stream, so the data
    // inflates completely before the error appears. 3001 is one more than the payload yields. A
    // size of 64 << 20 = 67108864 is still tried and fails for lack of data, while one more is
    // refused as too large.
    const Case cases[] = {
        {"nothing at all",
         {},
         kAbnk,
         "Premature end of memory resource while reading (pos 0, count 4, size 0)."},
        {"header cut in the id", cut(good, 2), kAbnk,
         "Premature end of memory resource while reading (pos 0, count 4, size 2)."},
        {"header cut in the size", cut(good, 6), kAbnk,
         "Premature end of memory resource while reading (pos 4, count 4, size 6)."},
        {"header cut in the check", cut(good, 10), kAbnk,
         "Premature end of memory resource while reading (pos 8, count 4, size 10)."},
        {"wrong id", empty, kAbnk,
         "Invalid ID encountered when reading compressed data (expected 1802396257, read 1920234340)."},
        {"size byte 0 changed", flip(good, 4, 0x01), kAbnk, ""},
        {"size byte 3 changed", flip(good, 7, 0x80), kAbnk, ""},
        {"check changed", flip(good, 9, 0x10), kAbnk, ""},
        {"nothing after the header", cut(good, 12), kAbnk, "Premature end of file."},
        {"payload cut short", cut(good, good.size() / 2), kAbnk, "Premature end of file."},
        {"zlib trailer cut", cut(good, good.size() - 1), kAbnk, "Premature end of file."},
        {"zlib header damaged", flip(good, 12, 0xFF), kAbnk, ""},
        {"zlib data damaged", flip(good, 200, 0x5A), kAbnk, ""},
        {"zlib trailer damaged", flip(good, good.size() - 2, 0x01), kAbnk,
         "zlib inflate error -3 (incorrect data check)."},
        {"declared size larger than the data", withDeclaredSize(good, 3001), kAbnk, "Premature end of file."},
        // The stream is inflated to its end even when the declared size is reached earlier.
        {"declared size smaller, trailer damaged", withDeclaredSize(flip(good, good.size() - 2, 0x01), 10),
         kAbnk, "zlib inflate error -3 (incorrect data check)."},
        {"declared size smaller, trailer cut", withDeclaredSize(cut(good, good.size() - 1), 10), kAbnk,
         "Premature end of file."},
        {"declared size smaller, data damaged", withDeclaredSize(flip(good, good.size() - 300, 0x5A), 10),
         kAbnk, ""},
        {"declared size 0, zlib data damaged", withDeclaredSize(flip(good, 200, 0x5A), 0), kAbnk, ""},
        {"declared size 0, stream cut", withDeclaredSize(cut(good, 100), 0), kAbnk, "Premature end of file."},
        {"declared size of 64 MiB", withDeclaredSize(good, 64 << 20), kAbnk, "Premature end of file."},
        {"declared size above 64 MiB", withDeclaredSize(good, (64 << 20) + 1), kAbnk,
         "Compressed data size 67108865 is too large."},
        {"declared size of 4 GiB", withDeclaredSize(good, 0xFFFFFFFFu), kAbnk,
         "Compressed data size 4294967295 is too large."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err = readBack(c.stored, c.id);
        EXPECT_NE(err, "");
        if (!c.error.empty()) {
            EXPECT_EQ(err, c.error);
        }
    }
    // A changed size byte fails on the header check, before any zlib data is looked at.
    for (size_t i = 4; i < 8; ++i) {
        // In byte 7 the flipped bit adds 67108864 to the size of 3000, which exceeds the limit of
        // 64 MiB. The error is still about the check, so the check has to come before the size
        // limit.
        Bytes bad = flip(good, i, 0x04);
        std::string err = readBack(bad, kAbnk);
        EXPECT_EQ(err.rfind("Invalid CRC encountered when reading compressed data (expected ", 0), 0u) << err;
    }
    // "expected" is the check stored in the header and "read" the one computed from the size bytes
    // found, here 3001 instead of 3000.
    Bytes bad = flip(good, 4, 0x01);
    EXPECT_EQ(readBack(bad, kAbnk), "Invalid CRC encountered when reading compressed data (expected " +
                                        std::to_string(int32_t(adler32(1, good.data() + 4, 4))) + ", read " +
                                        std::to_string(int32_t(adler32(1, bad.data() + 4, 4))) + ").");
}

// The declared size picks the payload out of what the zlib stream yields; a valid stream that
// yields more is accepted, and a size of 0 needs nothing after the header at all.
TEST(Container, DeclaredSizeBoundsThePayload) {
    const Bytes five = {1, 2, 3, 4, 5};
    const Bytes payload = noise(3000);
    // Even an empty payload is written with a zlib stream behind it, so the result is cut to its
    // header to have a size of 0 with nothing following.
    Bytes headerOnly = container({}, kAbnk);
    headerOnly.resize(12);
    struct Case {
        const char* what;
        Bytes stored;
        Bytes expect;
    };
    const Case cases[] = {
        {"size 2 of 5 bytes", withDeclaredSize(container(five, kAbnk), 2), {1, 2}},
        {"size 2999 of 3000 bytes", withDeclaredSize(container(payload, kAbnk), 2999),
         Bytes(payload.begin(), payload.end() - 1)},
        {"size 0 of 3000 bytes", withDeclaredSize(container(payload, kAbnk), 0), {}},
        {"size 0, nothing after the header", headerOnly, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with a byte in it, so an empty result has to be stored by the read and cannot be
        // left over.
        Bytes back = {9};
        EXPECT_EQ(readBack(c.stored, kAbnk, &back), "");
        EXPECT_EQ(back, c.expect);
    }
}

// Zlib streams of zeros: memory for a large declared size is only taken as the data really
// yields it, and the part of a stream beyond the declared size may not yield more than 64 MiB.
TEST(Container, SizeBombsAreBounded) {
    const Bytes zeros(1 << 20, 0);
    Bytes back;
    // 1048576 - 1000 bytes remain beyond the declared size, well under 64 MiB, so they are
    // inflated and dropped.
    EXPECT_EQ(readBack(withDeclaredSize(container(zeros, kAbnk), 1000), kAbnk, &back), "");
    EXPECT_EQ(back, Bytes(1000, 0));
    EXPECT_EQ(readBack(withDeclaredSize(container(zeros, kAbnk), 64 << 20), kAbnk), "Premature end of file.");

    // 64 MiB + 1001 zeros under a size of 1000: one byte too many comes after the payload.
    RecordingStream bomb;
    ASSERT_EQ(bomb.writeInt(kAbnk), nullptr);
    ASSERT_EQ(bomb.writeInt(1000), nullptr);
    // Holds the place of the header check; withDeclaredSize fills it in later.
    ASSERT_EQ(bomb.writeInt(0), nullptr);
    {
        COutputZipStream zip;
        ASSERT_EQ(zip.open(bomb, -1), nullptr);
        // 64 MiB and 1001 bytes are written in total. With 1000 of them declared, 67108865 are
        // left over, one above the limit; with 1001 declared, exactly 67108864 remain and are
        // accepted.
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(zip.write(zeros.data(), int32_t(zeros.size())), nullptr);
        ASSERT_EQ(zip.write(zeros.data(), 1001), nullptr);
        ASSERT_EQ(zip.close(), nullptr);
    }
    EXPECT_EQ(readBack(withDeclaredSize(bomb.all, 1000), kAbnk),
              "Compressed data holds more than 67108864 bytes beyond those read.");
    // One byte fewer is accepted.
    EXPECT_EQ(readBack(withDeclaredSize(bomb.all, 1001), kAbnk, &back), "");
    EXPECT_EQ(back, Bytes(1001, 0));
}

// Every cut of a container, and thousands of containers with a few bytes changed at random,
// either fail with an error or read back the original payload; none may crash or read outside
// its data (the sanitizer build checks the latter).
TEST(Container, EveryCutAndRandomDamageIsHandled) {
    Bytes payload(3000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t((i * 7) ^ (i >> 5));
    const Bytes good = container(payload, kAbnk);
    for (size_t n = 0; n < good.size(); ++n) {
        const Bytes cut(good.begin(), good.begin() + ptrdiff_t(n));
        ASSERT_NE(readBack(cut, kAbnk), "") << "cut at " << n;
    }
    // The fixed seed makes each run damage the same bytes, so a failing round can be repeated.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 3000; ++round) {
        Bytes bad = good;
        // The mask lies between 1 and 255 and so changes the byte, but two flips can hit the same
        // byte and cancel out. A successful read is therefore allowed, provided the payload is the
        // original.
        const int flips = 1 + int(rng() % 3);
        for (int f = 0; f < flips; ++f)
            bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
        Bytes back;
        const std::string err = readBack(bad, kAbnk, &back);
        if (err.empty()) {
            ASSERT_EQ(back, payload) << "round " << round;
        }
    }
}

TEST(Container, ErrorsCarryTheirLocations) {
    Bytes stored = container({}, kDstr);
    CMemoryReader in(stored.data(), int32_t(stored.size()));
    CByteBuffer data;
    std::string all = allText(in.readCompressedData(data, kAbnk));
    EXPECT_NE(all.find("Sources/Core/CInputStream( "), std::string::npos) << all;
    EXPECT_EQ(all.find("@mqdstr_"), std::string::npos) << all;
}

TEST(Container, WriteFailuresAreReported) {
    CByteBuffer data(noise(100).data(), 100);
    // The target runs full at the first byte, inside the size field, right after the header of 12
    // bytes and inside the zlib stream.
    for (int64_t room : {0, 5, 12, 20}) {
        SCOPED_TRACE(room);
        RecordingStream out(room);
        std::string err = allText(out.writeCompressedData(data, kAbnk));
        EXPECT_NE(err.find("Target is full."), std::string::npos);
        EXPECT_LE(int64_t(out.all.size()), room);
    }
}

// ---------------------------------------------------------------------------------------------
// zlib streams

TEST(ZipStreams, ManySmallWritesAndReads) {
    Bytes payload = noise(60000);
    payload.insert(payload.end(), 50000, 'x');
    RecordingStream target;
    {
        COutputZipStream zip;
        ASSERT_EQ(zip.open(target, -1), nullptr);
        size_t at = 0;
        // The step runs from 1 to 17 and starts again, so the pieces do not line up with the
        // stream's own buffer; n is cut to what is left at the end.
        for (int32_t step = 1; at < payload.size(); step = step % 17 + 1) {
            const int32_t n = int32_t(std::min<size_t>(size_t(step), payload.size() - at));
            ASSERT_EQ(zip.write(payload.data() + at, n), nullptr);
            at += size_t(n);
        }
        ASSERT_EQ(zip.write(payload.data(), 0), nullptr);
        const size_t beforeClose = target.pieces.size();
        ASSERT_EQ(zip.close(), nullptr);
        EXPECT_EQ(target.pieces.size(), beforeClose + 1); // the rest comes with close
        EXPECT_FALSE(zip.isOpen());
    }
    ASSERT_GE(target.pieces.size(), 2u);
    // Only the last piece may be shorter, as the work buffer is passed on when it is full.
    for (size_t i = 0; i + 1 < target.pieces.size(); ++i)
        EXPECT_EQ(target.pieces[i], COutputZipStream::kPieceSize);
    EXPECT_LE(target.pieces.back(), COutputZipStream::kPieceSize);

    // Read back in small odd pieces from a source that hands out a few bytes at a time.
    class Trickle : public CMemoryReader {
    public:
        using CMemoryReader::CMemoryReader;
        // count carries the wish in and the number delivered out. Capping it at 1000 makes the zip
        // stream ask for input again and again, even in the middle of one read.
        CError* readStreamed(void* buffer, int32_t& count) override {
            count = std::min(count, 1000);
            return CMemoryReader::readStreamed(buffer, count);
        }
    } source(target.all.data(), int32_t(target.all.size()));
    CInputZipStream in;
    ASSERT_EQ(in.open(source), nullptr);
    Bytes back(payload.size());
    size_t at = 0;
    for (int32_t step = 3; at < back.size(); step = step * 7 % 4093 + 1) {
        const int32_t n = int32_t(std::min<size_t>(size_t(step), back.size() - at));
        ASSERT_EQ(in.read(back.data() + at, n), nullptr);
        at += size_t(n);
    }
    EXPECT_EQ(back, payload);
    EXPECT_EQ(in.readEnd(0), nullptr);
    uint8_t one;
    EXPECT_EQ(message(in.read(&one, 1)), "Premature end of file.");
    EXPECT_EQ(in.close(), nullptr);
}

TEST(ZipStreams, OutputReachesTargetInWholePieces) {
    const Bytes payload = noise(40000);
    RecordingStream target;
    COutputZipStream zip;
    ASSERT_EQ(zip.open(target, -1), nullptr);
    ASSERT_EQ(zip.write(payload.data(), int32_t(payload.size())), nullptr);
    // 40000 bytes of noise compress to more than one piece; the remainder waits in the stream
    // until close.
    ASSERT_EQ(target.pieces, (std::vector<int32_t>{32768}));
    ASSERT_EQ(zip.close(), nullptr);
    ASSERT_EQ(target.pieces.size(), 2u);
    EXPECT_LE(target.pieces[1], 32768);
    ASSERT_EQ(zip.close(), nullptr); // closing again does nothing
    EXPECT_EQ(target.pieces.size(), 2u);
}

TEST(ZipStreams, ClosedStreamsAndConsume) {
    COutputZipStream out;
    uint8_t b[4] = {};
    EXPECT_EQ(message(out.write(b, 4)), "Output stream not specified.");
    CInputZipStream in;
    EXPECT_EQ(message(in.read(b, 4)), "Input stream not specified.");
    EXPECT_EQ(message(in.consume(1)), "Consuming is not supported in zip streams.");
    Bytes stored = container({1, 2, 3}, kDstr);
    // The zip stream knows nothing of the container, so the source starts behind the 12 header
    // bytes.
    CMemoryReader source(stored.data() + 12, int32_t(stored.size()) - 12);
    ASSERT_EQ(in.open(source), nullptr);
    EXPECT_EQ(message(in.consume(1)), "Consuming is not supported in zip streams.");
    EXPECT_EQ(in.close(), nullptr);
    EXPECT_EQ(in.close(), nullptr);
}

TEST(ZipStreams, TargetFailureWhileFinishing) {
    // The room of 100 is too small for the compressed noise, yet the write succeeds because the
    // output does not reach the target before close.
    RecordingStream target(100);
    COutputZipStream zip;
    ASSERT_EQ(zip.open(target, -1), nullptr);
    const Bytes payload = noise(1000);
    ASSERT_EQ(zip.write(payload.data(), 1000), nullptr); // still inside the work buffer
    std::string err = allText(zip.close());
    EXPECT_NE(err.find("Target is full."), std::string::npos);
    EXPECT_NE(err.find("Sources/Core/COutputZipStream( "), std::string::npos);
    // A failed close still closes the stream, so the next close has nothing to do and does not
    // report the error again.
    EXPECT_FALSE(zip.isOpen());
    EXPECT_EQ(zip.close(), nullptr);
}

TEST(ZipStreams, DestructorFinishesAnOpenStream) {
    RecordingStream target;
    {
        COutputZipStream zip;
        ASSERT_EQ(zip.open(target, -1), nullptr);
        ASSERT_EQ(zip.write("hello", 5), nullptr);
    }
    Bytes back(5);
    // uncompress takes n as the room in back and returns Z_OK only for a complete stream, so the
    // destructor must have written the trailer as well.
    uLongf n = 5;
    ASSERT_EQ(uncompress(back.data(), &n, target.all.data(), uLong(target.all.size())), Z_OK);
    EXPECT_EQ(back, (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

} // namespace

} // namespace test_ZipStreams
