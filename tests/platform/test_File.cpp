// Files and folders over the POSIX calls.
#include "Platform/File.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/TempDirTest.h"

using namespace mqd::platform;

namespace {

class FileTest : public TempDirTest {
protected:
    FileTest() : TempDirTest("mqd-platform-file") {}

    static std::string cwd() {
        char buf[PATH_MAX];
        return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
    }
    static void writeBytes(const std::string& p, std::size_t n, char fill) {
        File f;
        ASSERT_EQ(f.open(p.c_str(), FileMode::rewrite), 0);
        std::vector<char> bytes(n, fill);
        std::size_t done = 0;
        ASSERT_EQ(f.write(bytes.data(), n, done), 0);
        ASSERT_EQ(done, n);
        ASSERT_EQ(f.close(), 0);
    }
    static std::int64_t sizeOf(const std::string& p) {
        File f;
        std::int64_t size = -1;
        EXPECT_EQ(f.open(p.c_str(), FileMode::read), 0);
        EXPECT_EQ(f.size(size), 0);
        return size;
    }
};

} // namespace

TEST_F(FileTest, WriteReadSeekAndSizeRoundTrip) {
    const std::string p = path("data.bin");
    {
        File f;
        ASSERT_EQ(f.open(p.c_str(), FileMode::rewrite), 0);
        EXPECT_TRUE(f.isOpen());
        const char text[] = "0123456789";
        std::size_t done = 0;
        ASSERT_EQ(f.write(text, 10, done), 0);
        EXPECT_EQ(done, 10u);
        std::int64_t pos = -1, size = -1;
        EXPECT_EQ(f.position(pos), 0);
        EXPECT_EQ(pos, 10);
        EXPECT_EQ(f.size(size), 0);
        EXPECT_EQ(size, 10);
        char back[4];
        EXPECT_EQ(f.read(back, 4, done), EBADF) << "a file opened for writing cannot be read";
    }
    File f;
    ASSERT_EQ(f.open(p.c_str(), FileMode::read), 0);
    std::int64_t pos = -1;
    ASSERT_EQ(f.seek(4, SeekFrom::begin, pos), 0);
    EXPECT_EQ(pos, 4);
    char buf[16] = {};
    std::size_t done = 0;
    // Asking for 8 bytes at position 4 of 10 gives the 6 that are there, then 0 at the end.
    ASSERT_EQ(f.read(buf, 8, done), 0);
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(std::string(buf, 6), "456789");
    ASSERT_EQ(f.read(buf, 8, done), 0);
    EXPECT_EQ(done, 0u);
    // Seeking relative to the current position and to the end; past the end is allowed.
    EXPECT_EQ(f.seek(-3, SeekFrom::end, pos), 0);
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(f.seek(-2, SeekFrom::current, pos), 0);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(f.seek(20, SeekFrom::begin, pos), 0);
    ASSERT_EQ(f.read(buf, 1, done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(f.seek(-1, SeekFrom::begin, pos), EINVAL);
    EXPECT_EQ(f.close(), 0);
    EXPECT_EQ(f.close(), 0) << "closing twice is harmless";
    EXPECT_FALSE(f.isOpen());
}

TEST_F(FileTest, RewriteTruncatesAndReadWriteKeepsContent) {
    const std::string p = path("record");
    writeBytes(p, 100, 'a');
    writeBytes(p, 10, 'b');
    EXPECT_EQ(sizeOf(p), 10);

    // Appending: open keeping the content, move to the end, write.
    writeBytes(p, 100, 'a');
    {
        File f;
        ASSERT_EQ(f.open(p.c_str(), FileMode::readWrite), 0);
        std::int64_t size = 0, pos = 0;
        ASSERT_EQ(f.size(size), 0);
        ASSERT_EQ(f.seek(size, SeekFrom::begin, pos), 0);
        std::size_t done = 0;
        ASSERT_EQ(f.write("0123456789", 10, done), 0);
        ASSERT_EQ(f.seek(0, SeekFrom::begin, pos), 0);
        std::vector<char> all(200);
        ASSERT_EQ(f.read(all.data(), all.size(), done), 0);
        ASSERT_EQ(done, 110u);
        EXPECT_EQ(std::string(all.data(), 100), std::string(100, 'a'));
        EXPECT_EQ(std::string(all.data() + 100, 10), "0123456789");
    }
    // Read-write creates a missing file.
    File created;
    EXPECT_EQ(created.open(path("new").c_str(), FileMode::readWrite), 0);
    EXPECT_TRUE(fileExists(path("new").c_str()));
}

TEST_F(FileTest, MissingFilesAndClosedFilesReportSystemCodes) {
    File f;
    EXPECT_EQ(f.open(path("missing").c_str(), FileMode::read), 2);
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.open(path("no-folder/file").c_str(), FileMode::rewrite), ENOENT);
    EXPECT_EQ(f.open(m_dir.c_str(), FileMode::read), EISDIR);
    EXPECT_FALSE(f.isOpen());

    std::int64_t v = 0;
    std::size_t done = 7;
    char c = 0;
    EXPECT_EQ(f.size(v), EBADF);
    EXPECT_EQ(f.position(v), EBADF);
    EXPECT_EQ(f.read(&c, 1, done), EBADF);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(f.write(&c, 1, done), EBADF);

    ASSERT_EQ(f.open(path("x").c_str(), FileMode::rewrite), 0);
    EXPECT_EQ(f.open(path("y").c_str(), FileMode::rewrite), EBUSY) << "an open file is not replaced";
}

// Anything but a regular file is refused at once: a FIFO without a writer (or, for writing,
// without a reader) would otherwise hold the thread, a device could be read for ever. The
// FIFO's bytes and the devices are left as they were.
TEST_F(FileTest, OnlyRegularFilesOpenAndNothingElseWaits) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = path("device");
    ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
    struct Case {
        std::string path;
        int expected;
    };
    for (const Case& c : {Case{fifo, kNotRegularFile}, Case{device, kNotRegularFile},
                          Case{"/dev/null", kNotRegularFile}, Case{m_dir, EISDIR}}) {
        for (FileMode mode : {FileMode::read, FileMode::rewrite, FileMode::readWrite, FileMode::append}) {
            SCOPED_TRACE(c.path + " mode " + std::to_string(int(mode)));
            File f;
            EXPECT_EQ(f.open(c.path.c_str(), mode), c.expected);
            EXPECT_FALSE(f.isOpen());
        }
    }
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // A regular file behind a link still opens and reads.
    writeBytes(path("plain"), 3, 'x');
    ASSERT_EQ(symlink(path("plain").c_str(), path("link").c_str()), 0);
    File f;
    ASSERT_EQ(f.open(path("link").c_str(), FileMode::read), 0);
    char bytes[4] = {};
    std::size_t done = 0;
    EXPECT_EQ(f.read(bytes, 4, done), 0);
    EXPECT_EQ(done, 3u);
}

TEST_F(FileTest, ExistenceQueriesAndDelete) {
    const std::string p = path("f");
    writeBytes(p, 1, 'x');
    EXPECT_TRUE(fileExists(p.c_str()));
    EXPECT_FALSE(directoryExists(p.c_str()));
    EXPECT_TRUE(directoryExists(m_dir.c_str()));
    EXPECT_FALSE(fileExists(m_dir.c_str()));
    EXPECT_EQ(deleteFile(p.c_str()), 0);
    EXPECT_FALSE(fileExists(p.c_str()));
    EXPECT_EQ(deleteFile(p.c_str()), ENOENT);
    EXPECT_NE(deleteFile(m_dir.c_str()), 0) << "folders are not deleted as files";
    EXPECT_TRUE(directoryExists(m_dir.c_str()));
}

// What a rename over an older file needs first: the new content on the disk. A file that cannot be
// flushed is reported (the caller then keeps the older file), and nothing waits on a FIFO.
TEST_F(FileTest, SyncFlushesWrittenFilesAndReportsWhatItCannotFlush) {
    const std::string p = path("written");
    writeBytes(p, 300, 'y');
    EXPECT_EQ(syncFile(p.c_str()), 0);
    EXPECT_EQ(sizeOf(p), 300);
    EXPECT_EQ(syncFile(path("missing").c_str()), ENOENT);
    EXPECT_EQ(syncFile(nullptr), EINVAL);
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NE(syncFile(fifo.c_str()), 0);
    // Folders: best effort, whether or not they exist.
    syncFolder(m_dir.c_str());
    syncFolder(path("missing").c_str());
    syncFolder(nullptr);
    EXPECT_TRUE(directoryExists(m_dir.c_str()));
}

TEST_F(FileTest, CreatesFolderPathLevelByLevelWithoutChangingTheCurrentDirectory) {
    const std::string before = cwd();
    ASSERT_FALSE(before.empty());

    // Repeated and trailing separators add nothing.
    const std::string target = m_dir + "//a/b///c/";
    EXPECT_EQ(createDirectoryPath(target.c_str()), 0);
    EXPECT_TRUE(directoryExists(path("a").c_str()));
    EXPECT_TRUE(directoryExists(path("a/b").c_str()));
    EXPECT_TRUE(directoryExists(path("a/b/c").c_str()));
    EXPECT_EQ(cwd(), before);

    // A path that exists already succeeds and changes nothing.
    struct stat st {};
    ASSERT_EQ(stat(path("a/b/c").c_str(), &st), 0);
    const auto inode = st.st_ino;
    EXPECT_EQ(createDirectoryPath(path("a/b/c").c_str()), 0);
    ASSERT_EQ(stat(path("a/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);

    // Only the missing levels below existing ones are made.
    EXPECT_EQ(createDirectoryPath(path("a/b/d/e").c_str()), 0);
    EXPECT_TRUE(directoryExists(path("a/b/d/e").c_str()));
    EXPECT_EQ(cwd(), before);
}

TEST_F(FileTest, FolderPathStopsAtTheFirstLevelThatCannotBeMade) {
    // "x" is made; "x/blocker" is a file, so "x/blocker/z" cannot be.
    ASSERT_EQ(createDirectory(path("x").c_str()), 0);
    writeBytes(path("x/blocker"), 1, 'b');
    EXPECT_NE(createDirectoryPath(path("x/blocker/z").c_str()), 0);
    EXPECT_TRUE(directoryExists(path("x").c_str()));
    EXPECT_FALSE(directoryExists(path("x/blocker/z").c_str()));

    EXPECT_EQ(createDirectoryPath(path("p/blocker-free/q").c_str()), 0);
    EXPECT_EQ(createDirectory(path("p").c_str()), 0) << "an existing folder counts as made";
    EXPECT_EQ(createDirectory(path("x/blocker").c_str()), ENOTDIR);
    EXPECT_EQ(createDirectoryPath(""), EINVAL);
}

TEST_F(FileTest, RelativeFolderPathsStartAtTheCurrentDirectory) {
    const std::string before = cwd();
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    const int rc = createDirectoryPath("r1/r2");
    const std::string during = cwd();
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(during, m_dir);
    EXPECT_TRUE(directoryExists(path("r1/r2").c_str()));
}

// The faults tests give a folder: below it, opening for writing and making folders fail with the
// open error, writes to files opened there with the write error; reading, other folders and the
// files opened before go on as usual, and clearing the fault ends it.
TEST_F(FileTest, AFolderFaultFailsWritesBelowItAlone) {
    const std::string faulty = path("faulty") + "/";
    ASSERT_EQ(createDirectory(path("faulty").c_str()), 0);
    writeBytes(faulty + "old", 3, 'o');
    File before;
    ASSERT_EQ(before.open((faulty + "before").c_str(), FileMode::rewrite), 0);
    struct Case {
        int openError, writeError;
    };
    for (const Case& c : {Case{EACCES, 0}, Case{0, ENOSPC}}) {
        SCOPED_TRACE(c.openError);
        setFileFault(faulty.c_str(), c.openError, c.writeError);
        File f;
        EXPECT_EQ(f.open((faulty + "new").c_str(), FileMode::rewrite), c.openError);
        std::size_t done = 1;
        if (f.isOpen()) {
            EXPECT_EQ(f.write("abc", 3, done), c.writeError);
            EXPECT_EQ(done, 0u);
        }
        EXPECT_EQ(createDirectory((faulty + "sub").c_str()), c.openError);
        EXPECT_EQ(createDirectory(path("faulty").c_str()), 0) << "an existing folder is still there";
        // Reading below it, and writing elsewhere or to a file opened before, are not touched.
        EXPECT_EQ(sizeOf(faulty + "old"), 3);
        writeBytes(path("elsewhere"), 2, 'e');
        EXPECT_EQ(before.write("b", 1, done), 0);
        setFileFault(nullptr, 0, 0);
        File after;
        EXPECT_EQ(after.open((faulty + "new").c_str(), FileMode::rewrite), 0);
        EXPECT_EQ(after.write("abc", 3, done), 0);
        deleteFile((faulty + "sub").c_str());
        ::rmdir((faulty + "sub").c_str());
    }
}

// A folder's names, and what tells a file from a later one of the same name.
TEST_F(FileTest, FolderNamesAndFileIdentities) {
    writeBytes(path("a"), 1, 'a');
    ASSERT_EQ(createDirectory(path("d").c_str()), 0);
    std::vector<std::string> names;
    ASSERT_EQ(listFolder(m_dir.c_str(), names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(listFolder(path("missing").c_str(), names), ENOENT);
    EXPECT_TRUE(names.empty());

    FileIdentity first, again, later;
    ASSERT_EQ(fileIdentity(path("a").c_str(), first), 0);
    ASSERT_EQ(fileIdentity(path("a").c_str(), again), 0);
    EXPECT_EQ(first.inode, again.inode);
    EXPECT_EQ(first.changedNs, again.changedNs);
    ASSERT_EQ(deleteFile(path("a").c_str()), 0);
    usleep(2000);
    writeBytes(path("a"), 1, 'b');
    ASSERT_EQ(fileIdentity(path("a").c_str(), later), 0);
    EXPECT_TRUE(later.inode != first.inode || later.changedNs != first.changedNs);
    EXPECT_EQ(fileIdentity(path("missing").c_str(), later), ENOENT);
}
