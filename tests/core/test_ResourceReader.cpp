// The embedded resource table (as generated from Data/resources.txt) and the resource reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "Core/CFileWriter.h"
#include "Core/CResourceReader.h"
#include "Core/CResourceTable.h"
#include "StreamTestSupport.h"
#include "tests/TempDirTest.h"

using namespace mqd;
using namespace streamtest;

namespace {

// Checks the table of embedded resources and the reader that serves a name from it or, failing
// that, from a file with an absolute path. The table is state shared by the whole process: the
// fixture registers the generated rows before each test and clears them afterwards, while the
// registration tests at the end fill it with small rows of their own. openDescriptors counts the
// entries of /proc/self/fd, so a test can see whether a reader holds a file open.
int openDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        // The count includes the dot entries and the descriptor of this listing itself, so only
        // the difference between two calls has a meaning.
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

class ResourceReader : public TempDirTest {
protected:
    ResourceReader() : TempDirTest("mqd-core-res") {}

    // The table is emptied first because registering adds to what is already there, and count()
    // must speak for the generated rows alone.
    void SetUp() override {
        CResourceTable::clear();
        ASSERT_EQ(CResourceTable::registerTable(embeddedResources), nullptr);
        TempDirTest::SetUp();
    }
    void TearDown() override {
        CResourceTable::clear();
        TempDirTest::TearDown();
    }
};

// Reads as many bytes as the whole size from the current position, so it has to be called right
// after an open. For an empty resource it also checks that a read of 0 bytes succeeds.
Bytes readAll(CResourceReader& r) {
    int64_t size = -1;
    EXPECT_EQ(r.getSize(size), nullptr);
    Bytes b(size_t(size > 0 ? size : 0));
    EXPECT_EQ(r.read(b.data(), int32_t(b.size())), nullptr);
    return b;
}

// The generated table holds the list's payloads byte for byte, with their size words.
TEST_F(ResourceReader, GeneratedTableHoldsThePayloads) {
    // Every row up to the closing null row is registered (the list holds more than test data).
    int32_t rows = 0;
    const SResourceRow* patternRow = nullptr;
    for (const SResourceRow* row = embeddedResources; row->data != nullptr; ++row) {
        ++rows;
        if (std::string(row->name) == "test/pattern.bin") patternRow = row;
    }
    // Rows of the same name replace each other, so equal numbers also show that no name occurs
    // twice in the list.
    EXPECT_EQ(CResourceTable::count(), rows);
    ASSERT_NE(patternRow, nullptr);
    Bytes pattern(5000);
    // Neighbouring bytes differ by 7 modulo 256, and a value returns only after 256 bytes, so data
    // shifted by a few bytes is noticed.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 7 + 3);
    const std::string hello = "Hello, embedded world!\n";
    struct Case {
        const char* name;
        Bytes payload;
    };
    const Case cases[] = {
        {"test/hello.txt", Bytes(hello.begin(), hello.end())},
        {"test/empty.bin", {}},
        {"test/pattern.bin", pattern},
        {"test/built.txt", Bytes(hello.begin(), hello.end())}, // made by the build
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResourceReader r;
        ASSERT_EQ(r.open(CString(c.name)), nullptr);
        EXPECT_TRUE(r.isEmbedded());
        EXPECT_EQ(readAll(r), c.payload);
    }
    // The rows address the size word, followed by the payload.
    EXPECT_EQ(patternRow->blockSize, 5004u);
    // 88 13 00 00 is 0x1388 = 5000 with the lowest byte first, and the block of 5004 bytes is that
    // word plus the payload.
    EXPECT_EQ(Bytes(patternRow->data, patternRow->data + 4), (Bytes{0x88, 0x13, 0, 0}));
}

TEST_F(ResourceReader, ReadsEmbeddedDataInPlace) {
    SResourceEntry entry{};
    ASSERT_TRUE(CResourceTable::find(CString("test/hello.txt"), entry));
    CResourceReader r;
    ASSERT_EQ(r.open(CString("test/hello.txt")), nullptr);
    // Equal addresses prove that the reader hands out the registered memory itself and makes no
    // copy.
    EXPECT_EQ(r.getDataPointer(), entry.payload);
    uint8_t buf[40];
    ASSERT_EQ(r.read(buf, 5), nullptr);
    EXPECT_EQ(r.getDataPointer(), entry.payload + 5);
    // 5 + 18 = 23 reaches the end of the text, where the pointer becomes null instead of pointing
    // one past the data.
    ASSERT_EQ(r.consume(18), nullptr);
    EXPECT_EQ(r.getDataPointer(), nullptr);
    int64_t pos = 0;
    ASSERT_EQ(r.getPosition(pos), nullptr);
    EXPECT_EQ(pos, 23);

    // The full text carries source locations after the message, so only its beginning is compared.
    // The failed read leaves the reader usable, as the jump back to 0 shows.
    std::string err = allText(r.read(buf, 1));
    EXPECT_EQ(err.rfind("Premature end of memory resource while reading (pos 23, count 1, size 23).", 0), 0u);
    EXPECT_NE(err.find("Sources/Core/CResourceReader( "), std::string::npos);
    ASSERT_EQ(r.setPosition(0), nullptr);
    ASSERT_EQ(r.read(buf, 5), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "Hello");
}

TEST_F(ResourceReader, NamesMatchExactly) {
    SResourceEntry entry{};
    EXPECT_FALSE(CResourceTable::find(CString("TEST/hello.txt"), entry));
    EXPECT_FALSE(CResourceTable::find(CString("hello.txt"), entry));
    EXPECT_FALSE(CResourceTable::find(CString("test/hello.txt "), entry));
    // A 16-bit name with the same characters matches.
    EXPECT_TRUE(CResourceTable::find(CString(u"test/hello.txt"), entry));

    // A name that is not embedded is tried as a file.
    CResourceReader r;
    EXPECT_EQ(message(r.open(CString("TEST/hello.txt"))),
              "Unable to open file 'TEST/hello.txt' for reading (error 2, flags 0).");
    EXPECT_FALSE(r.isEmbedded());
    uint8_t b;
    EXPECT_EQ(message(r.read(&b, 1)), "Unable to read from file '' (error 9)."); // a closed file reader
}

TEST_F(ResourceReader, FallsBackToFilesAndSwitches) {
    const std::string p = m_dir + "/data.bin";
    const Bytes bytes = noise(300);
    {
        CFileWriter w;
        ASSERT_EQ(w.open(CString(p.c_str()), 0, false), nullptr);
        ASSERT_EQ(w.write(bytes.data(), 300), nullptr);
    }
    // Taken after the writer's block, whose destructor has closed its file, so the difference
    // below belongs to the reader alone.
    const int before = openDescriptors();
    CResourceReader r;
    ASSERT_EQ(r.open(CString(p.c_str())), nullptr);
    EXPECT_FALSE(r.isEmbedded());
    EXPECT_EQ(r.getDataPointer(), nullptr);
    EXPECT_EQ(openDescriptors(), before + 1);
    EXPECT_EQ(readAll(r), bytes);

    // Opening an embedded name closes the file first, and the other way round.
    ASSERT_EQ(r.open(CString("test/hello.txt")), nullptr);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(r.isEmbedded());
    ASSERT_EQ(r.open(CString(p.c_str())), nullptr);
    EXPECT_EQ(openDescriptors(), before + 1);
    EXPECT_EQ(readAll(r), bytes);
}

// Only absolute paths reach the file system: a relative name that is not embedded fails as a
// missing file even when the current folder holds a file of that name.
TEST_F(ResourceReader, RelativeNamesNeverOpenFiles) {
    // One folder shares its name with embedded resources and the other differs from it only in
    // case. The files exist where the relative names point, so an error can only come from the
    // reader's refusal.
    ASSERT_EQ(std::system(("mkdir -p '" + m_dir + "/test' '" + m_dir + "/TEST'").c_str()), 0);
    for (const char* rel : {"stray.bin", "test/stray.bin", "TEST/hello.txt"}) {
        CFileWriter w;
        ASSERT_EQ(w.open(CString((m_dir + "/" + rel).c_str()), 0, false), nullptr);
        ASSERT_EQ(w.write("stray", 5), nullptr);
    }
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // The current folder belongs to the process and not to the test, so it is changed only for the
    // checks below and set back at the end.
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    struct Case {
        std::string name;
        std::string error; // empty: opens the file
    };
    // A leading backslash counts as a leading slash, so this name is absolute too.
    std::string backslashed = m_dir + "/stray.bin";
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    const Case cases[] = {
        {"stray.bin", "Unable to open file 'stray.bin' for reading (error 2, flags 0)."},
        {"./stray.bin", "Unable to open file './stray.bin' for reading (error 2, flags 0)."},
        {"test/stray.bin", "Unable to open file 'test/stray.bin' for reading (error 2, flags 0)."},
        {"TEST/hello.txt", "Unable to open file 'TEST/hello.txt' for reading (error 2, flags 0)."},
        {"", "Unable to open file '' for reading (error 2, flags 0)."},
        {m_dir + "/stray.bin", ""},
        {backslashed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResourceReader r;
        std::string err = allText(r.open(CString(c.name.c_str())));
        if (c.error.empty()) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(readAll(r), (Bytes{'s', 't', 'r', 'a', 'y'}));
        } else {
            EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
            EXPECT_NE(err.find("Sources/Core/CResourceReader( "), std::string::npos) << err;
            uint8_t b;
            EXPECT_NE(message(r.read(&b, 1)), ""); // a closed file reader
        }
    }
    // An embedded name still wins over everything.
    CResourceReader r;
    ASSERT_EQ(r.open(CString("test/hello.txt")), nullptr);
    EXPECT_TRUE(r.isEmbedded());
    ASSERT_EQ(chdir(before), 0);
}

TEST_F(ResourceReader, UnopenedReaderFailsCleanly) {
    CResourceReader r;
    uint8_t b;
    EXPECT_NE(message(r.read(&b, 1)), "");
    int64_t size;
    EXPECT_NE(message(r.getSize(size)), "");
    EXPECT_EQ(r.getDataPointer(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Registration

const unsigned char kFirst[] = {2, 0, 0, 0, 'a', 'b'};
const unsigned char kSecond[] = {3, 0, 0, 0, 'x', 'y', 'z'};
// Claims 200 bytes, but the block of 5 has only 5 - 4 = 1 left behind the size word.
const unsigned char kLying[] = {200, 0, 0, 0, 'q'};
// Adding the 4 bytes of the size word to this size in 32 bits would wrap round to 3 and seem to
// fit the block of 4.
const unsigned char kHuge[] = {0xFF, 0xFF, 0xFF, 0xFF};

TEST(ResourceTable, LaterRowsReplaceEarlierOnes) {
    CResourceTable::clear();
    // Both rows carry one name, so a single entry remains, with the size 3 and the payload address
    // of the second block.
    const SResourceRow rows[] = {
        {kFirst, "same", sizeof kFirst}, {kSecond, "same", sizeof kSecond}, {nullptr, nullptr, 0}};
    ASSERT_EQ(CResourceTable::registerTable(rows), nullptr);
    EXPECT_EQ(CResourceTable::count(), 1);
    SResourceEntry e{};
    ASSERT_TRUE(CResourceTable::find(CString("same"), e));
    EXPECT_EQ(e.size, 3u);
    EXPECT_EQ(e.payload, kSecond + 4);
    CResourceTable::clear();
}

TEST(ResourceTable, SizesBeyondTheirBlockAreRefused) {
    CResourceTable::clear();
    const SResourceRow good[] = {{kFirst, "first", sizeof kFirst}, {nullptr, nullptr, 0}};
    ASSERT_EQ(CResourceTable::registerTable(good), nullptr);
    struct Case {
        const char* what;
        SResourceRow row;
        std::string error;
    };
    const Case cases[] = {
        {"size word beyond the block",
         {kLying, "lying", sizeof kLying},
         "Embedded resource 'lying' claims 200 bytes but holds 1."},
        {"size word of 4 GiB",
         {kHuge, "huge", sizeof kHuge},
         "Embedded resource 'huge' claims 4294967295 bytes but holds 0."},
        {"block without a size word",
         {kFirst, "short", 3},
         "Embedded resource 'short' has no name or no size."},
        {"row without a name",
         {kFirst, nullptr, sizeof kFirst},
         "Embedded resource '' has no name or no size."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The valid row stands before the bad one, so if rows were registered while being checked,
        // "second" would stay behind. "first" was registered earlier and must survive.
        const SResourceRow rows[] = {{kSecond, "second", sizeof kSecond}, c.row, {nullptr, nullptr, 0}};
        EXPECT_EQ(message(CResourceTable::registerTable(rows)), c.error);
        // Nothing of a refused table is registered; what was there stays.
        EXPECT_EQ(CResourceTable::count(), 1);
        SResourceEntry e{};
        EXPECT_FALSE(CResourceTable::find(CString("second"), e));
        EXPECT_TRUE(CResourceTable::find(CString("first"), e));
    }
    CResourceTable::clear();
}

} // namespace
