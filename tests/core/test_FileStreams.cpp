// File reader and writer over the platform's file calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "StreamTestSupport.h"
#include "tests/TempDirTest.h"

namespace test_FileStreams {

using namespace mqd;
using namespace streamtest;

namespace {

// Runs the file writer and reader against real files in a temporary folder and compares the bytes
// on disk, the positions and the full error texts. Calls report failure through a returned CError
// pointer, so a null result means success. store goes through the writer while load goes through
// the standard library, which keeps the two sides of a comparison independent. Further tests cover
// access rights, reads past the end and how a CString name becomes a path on disk.
class FileStreams : public TempDirTest {
protected:
    FileStreams() : TempDirTest("mqd-core-files") {}

    static Bytes load(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Must return void, as the ASSERT macros leave only the function they stand in. After a
    // failure here the calling test goes on, so the failure shows up again in its later checks.
    static void store(const std::string& p, const Bytes& bytes) {
        CFileWriter w;
        ASSERT_EQ(w.open(CString(p.c_str()), 0, false), nullptr);
        ASSERT_EQ(w.write(bytes.data(), int32_t(bytes.size())), nullptr);
        ASSERT_EQ(w.close(), nullptr);
    }
};

TEST_F(FileStreams, WriteReadSeekAndSize) {
    const std::string p = path("values.bin");
    {
        CFileWriter w;
        ASSERT_EQ(w.open(CString(p.c_str()), 0, false), nullptr);
        EXPECT_EQ(str(w.name()), p);
        ASSERT_EQ(w.writeInt(0x01020304), nullptr);
        // Negative zero equals positive zero in a comparison, so only the sign bit can show
        // whether the double survived bit for bit.
        ASSERT_EQ(w.writeDouble(-0.0), nullptr);
        ASSERT_EQ(w.writeString(CString("caf\xE9")), nullptr);
        int64_t pos = 0, size = 0;
        ASSERT_EQ(w.getPosition(pos), nullptr);
        ASSERT_EQ(w.getSize(size), nullptr);
        // 4 bytes for the integer, 8 for the double, 4 that come with the string and 5 for its
        // text: the four Latin-1 characters take five bytes because E9 is stored as C3 A9.
        EXPECT_EQ(pos, 4 + 8 + 4 + 5);
        EXPECT_EQ(size, pos);
        // Overwrite the integer in place.
        ASSERT_EQ(w.setPosition(0), nullptr);
        ASSERT_EQ(w.writeInt(7), nullptr);
        ASSERT_EQ(w.close(), nullptr);
        EXPECT_TRUE(w.name().isEmpty());
    }
    CFileReader r;
    ASSERT_EQ(r.open(CString(p.c_str()), 0), nullptr);
    EXPECT_EQ(r.getDataPointer(), nullptr);
    int64_t size = 0;
    ASSERT_EQ(r.getSize(size), nullptr);
    EXPECT_EQ(size, 21);
    int32_t i = 0;
    ASSERT_EQ(r.readInt(i), nullptr);
    EXPECT_EQ(i, 7);
    double d = 1;
    ASSERT_EQ(r.readDouble(d), nullptr);
    EXPECT_TRUE(std::signbit(d) && d == 0.0);
    CString s;
    ASSERT_EQ(r.readString(s), nullptr);
    EXPECT_EQ(str(s), "caf\xC3\xA9");
    int64_t pos = 0;
    ASSERT_EQ(r.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 21);

    ASSERT_EQ(r.setPosition(4), nullptr);
    // consume moves relative to the current position: 4 + 8 = 12 skips the double, and the -12
    // below leads back to 0, where the integer is read again.
    ASSERT_EQ(r.consume(8), nullptr);
    ASSERT_EQ(r.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 12);
    ASSERT_EQ(r.consume(-12), nullptr);
    ASSERT_EQ(r.readInt(i), nullptr);
    EXPECT_EQ(i, 7);
}

TEST_F(FileStreams, MissingFile) {
    const std::string p = path("missing.bin");
    CFileReader r;
    // Error 2 is ENOENT. A failed open leaves the reader closed and without a name, which is why
    // the messages below show empty quotes and error 9, EBADF.
    EXPECT_EQ(message(r.open(CString(p.c_str()), 0)),
              "Unable to open file '" + p + "' for reading (error 2, flags 0).");
    EXPECT_FALSE(r.isOpen());
    EXPECT_TRUE(r.name().isEmpty());
    // A closed reader's operations fail with their own messages and the system's code.
    uint8_t b[4];
    EXPECT_EQ(message(r.read(b, 4)), "Unable to read from file '' (error 9).");
    int64_t size;
    EXPECT_EQ(message(r.getSize(size)), "Unable to get file's '' size (error 9).");

    CFileWriter w;
    const std::string inMissingFolder = path("no/such/folder.bin");
    EXPECT_EQ(message(w.open(CString(inMissingFolder.c_str()), 0, false)),
              "Unable to open file '" + inMissingFolder + "' for rewriting (error 2, flags 0).");
    EXPECT_EQ(message(w.open(CString(inMissingFolder.c_str()), 0, true)),
              "Unable to open file '" + inMissingFolder + "' for appending (error 2, flags 0).");
}

TEST_F(FileStreams, RewriteAndAppend) {
    const Bytes hundred = noise(100), ten = noise(10, 99);
    const std::string p = path("data.bin");
    store(p, hundred);
    // The second content is shorter than the first, so leftover bytes 10 to 99 would show in the
    // loaded file.
    store(p, ten);
    EXPECT_EQ(load(p), ten); // rewriting cuts the old content

    store(p, hundred);
    {
        CFileWriter w;
        ASSERT_EQ(w.open(CString(p.c_str()), 0, true), nullptr);
        int64_t pos = 0;
        ASSERT_EQ(w.getPosition(pos), nullptr);
        EXPECT_EQ(pos, 100);
        ASSERT_EQ(w.write(ten.data(), 10), nullptr);
    } // closed by the destructor
    Bytes both = hundred;
    both.insert(both.end(), ten.begin(), ten.end());
    EXPECT_EQ(load(p), both);

    const std::string fresh = path("fresh.bin");
    CFileWriter w;
    ASSERT_EQ(w.open(CString(fresh.c_str()), 0, true), nullptr);
    ASSERT_EQ(w.write(ten.data(), 10), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_EQ(load(fresh), ten);
}

TEST_F(FileStreams, AppendingNeedsOnlyWriteAccess) {
    const Bytes ten = noise(10, 7);
    const std::string p = path("write-only.bin");
    store(p, ten);
    // Write permission only, for a user who is not exempt from permissions: the test's own user,
    // or "nobody" when the tests run as root.
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    ASSERT_EQ(chown(p.c_str(), user, gid_t(-1)), 0);
    ASSERT_EQ(chmod(path("").c_str(), 0711), 0); // the folder may be passed through
    ASSERT_EQ(chmod(p.c_str(), 0200), 0);
    // A process that gives up root through setuid cannot take it back, so the append runs in a
    // child and reports through its exit code: 0 for success, 1 for a stream error, 3 when the
    // user could not be changed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && setuid(user) != 0) _exit(3);
        CFileWriter w;
        CError* e = w.open(CString(p.c_str()), 0, true);
        if (e == nullptr) e = w.write(ten.data(), 10);
        if (e == nullptr) e = w.close();
        // _exit skips destructors and exit handlers, so the child neither repeats the fixture's
        // cleanup nor flushes output buffers copied from the parent. The writer is therefore
        // closed by hand above.
        _exit(e == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(chmod(p.c_str(), 0600), 0);
    Bytes both = ten;
    both.insert(both.end(), ten.begin(), ten.end());
    EXPECT_EQ(load(p), both);
}

TEST_F(FileStreams, ReadingBeyondTheEnd) {
    const std::string p = path("ten.bin");
    store(p, noise(10));
    CFileReader r;
    ASSERT_EQ(r.open(CString(p.c_str()), 0), nullptr);
    ASSERT_EQ(r.setPosition(4), nullptr);
    uint8_t buf[8];
    // Only 6 of the 10 bytes lie behind position 4. read wants the full count and fails, whereas
    // readStreamed below lowers count to what it got, first 6 and then 0, and reports no error at
    // the end.
    EXPECT_EQ(message(r.read(buf, 8)),
              "Unable to read from file '" + p + "' (required 8 bytes, read 6 bytes).");
    ASSERT_EQ(r.setPosition(4), nullptr);
    int32_t count = 8;
    ASSERT_EQ(r.readStreamed(buf, count), nullptr);
    EXPECT_EQ(count, 6);
    count = 8;
    ASSERT_EQ(r.readStreamed(buf, count), nullptr);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(r.setPosition(20), nullptr); // past the end is allowed
    EXPECT_EQ(message(r.read(buf, 1)),
              "Unable to read from file '" + p + "' (required 1 bytes, read 0 bytes).");
    EXPECT_NE(message(r.setPosition(-1)), "");
}

TEST_F(FileStreams, NamesWithBackslashesAndLatin1) {
    const std::string p = path("sep.bin");
    store(p, noise(3));
    std::string back = p;
    for (char& c : back)
        if (c == '/') c = '\\';
    CFileReader r;
    ASSERT_EQ(r.open(CString(back.c_str()), 0), nullptr);
    EXPECT_EQ(str(r.name()), back); // kept as given
    int64_t size = 0;
    ASSERT_EQ(r.getSize(size), nullptr);
    EXPECT_EQ(size, 3);
    ASSERT_EQ(r.close(), nullptr);
    std::string missing = back + "x";
    EXPECT_EQ(message(r.open(CString(missing.c_str()), 0)),
              "Unable to open file '" + str(CString(missing.c_str())) + "' for reading (error 2, flags 0).");

    // An 8-bit name counts as Latin-1: the file on disk carries the UTF-8 form.
    const std::string latin = path("caf\xE9.bin");
    CFileWriter w;
    ASSERT_EQ(w.open(CString(latin.c_str()), 0, false), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_EQ(access(path("caf\xC3\xA9.bin").c_str(), F_OK), 0);

    // A 16-bit name: a surrogate pair is one character of four UTF-8 bytes on disk.
    std::u16string wideName;
    // The detour through unsigned char keeps a byte such as E9 at 0x00E9; a signed char would
    // widen to 0xFFE9.
    for (char c : path("a"))
        wideName += char16_t(static_cast<unsigned char>(c));
    // The pair D83D DE00 stands for U+1F600, so it must become F0 9F 98 80 and not two groups of
    // three bytes.
    wideName += u"\u20AC\xD83D\xDE00.bin";
    ASSERT_EQ(w.open(CString(wideName.c_str(), int32_t(wideName.size())), 0, false), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_EQ(access(path("a\xE2\x82\xAC\xF0\x9F\x98\x80.bin").c_str(), F_OK), 0);

    // A surrogate without its partner stays part of the name: the file is not the one without it.
    std::u16string lone = wideName.substr(0, wideName.size() - 6) + u"\xD800.bin"; // after the euro sign
    // The 6 units cut off above are the pair and the four of ".bin". D800 alone becomes ED A0 80,
    // the three-byte pattern applied to the unit itself.
    ASSERT_EQ(w.open(CString(lone.c_str(), int32_t(lone.size())), 0, false), nullptr);
    ASSERT_EQ(w.close(), nullptr);
    EXPECT_EQ(access(path("a\xE2\x82\xAC\xED\xA0\x80.bin").c_str(), F_OK), 0);
    EXPECT_NE(access(path("a\xE2\x82\xAC.bin").c_str(), F_OK), 0);
}

TEST(FileSystemPath, CharactersSeparatorsAndSurrogates) {
    struct Row {
        std::u16string name;
        std::string want;
    };
    using namespace std::string_literals; // rows may hold a character 0
    // In the row cut by a character 0, D83D has lost its partner and becomes ED A0 BD. In the last
    // row D800 is followed by another high unit, so it stands alone while the pair behind it is
    // still joined.
    const Row rows[] = {
        {u"a\\b\\"s, "a/b/"s},
        {u"\u00E9\u20AC\U0001F600"s, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"s},
        {u"a\0b"s, "a"s},                      // the name ends at a character 0
        {u"\xD83D\0\xDE00"s, "\xED\xA0\xBD"s}, // a pair cut by it
        // A surrogate without its partner keeps its place in the name as the bytes of its unit.
        {u"x\xD800y"s, "x\xED\xA0\x80y"s},
        {u"x\xDBFF"s, "x\xED\xAF\xBF"s},
        {u"\xDC00\xD800"s, "\xED\xB0\x80\xED\xA0\x80"s}, // low before high: two lone units
        {u"\xD800\xD83D\xDE00\\\xDFFF"s, "\xED\xA0\x80\xF0\x9F\x98\x80/\xED\xBF\xBF"s},
    };
    for (const Row& r : rows)
        EXPECT_EQ(fileSystemPath(CString(r.name.data(), int32_t(r.name.size()))), r.want)
            << "row " << (&r - rows);
    // An 8-bit name counts as Latin-1.
    EXPECT_EQ(fileSystemPath(CString("caf\xE9\\x")), "caf\xC3\xA9/x");
}

// A second close and a close of a writer that was never opened both return null, so callers need
// not track the state.
TEST_F(FileStreams, CloseTwice) {
    const std::string p = path("c.bin");
    store(p, noise(3));
    CFileReader r;
    ASSERT_EQ(r.open(CString(p.c_str()), 0), nullptr);
    EXPECT_EQ(r.close(), nullptr);
    EXPECT_EQ(r.close(), nullptr);
    EXPECT_FALSE(r.isOpen());
    CFileWriter w;
    EXPECT_EQ(w.close(), nullptr);
}

} // namespace

} // namespace test_FileStreams
