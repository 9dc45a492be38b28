/*
 * Wraps POSIX descriptors and path calls, handing failures back as errno values. A File owns one
 * descriptor: open() stores it only after its checks have passed, reads, writes and seeks work on
 * it, and close() or the destructor gives it up, -1 meaning closed. Opens for writing and folder
 * creation first consult one process-wide fault record guarded by a mutex. The write error found
 * there at open is copied into the File, so later changes to the record do not reach it.
 */
#include "Platform/File.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace mqd::platform {

namespace {

struct FileFault {
    std::mutex lock;
    std::string folder;
    int openError = 0;
    int writeError = 0;
};

FileFault& fileFault() {
    static FileFault* fault = new FileFault(); // never destroyed: files may close at exit
    return *fault;
}

// Says whether a folder is set, so that the usual case without a fault takes no lock.
std::atomic<bool> g_hasFault{false};

// The fault of a path: its open error and its write error (0, 0 outside the faulty folder).
void faultOf(const char* path, int& openError, int& writeError) {
    openError = 0;
    writeError = 0;
    if (!g_hasFault.load(std::memory_order_acquire) || path == nullptr) return;
    FileFault& f = fileFault();
    std::lock_guard<std::mutex> guard(f.lock);
    // A plain comparison of leading bytes: the path must be spelled as the folder was, since
    // neither is resolved first.
    if (f.folder.empty() || std::strncmp(path, f.folder.c_str(), f.folder.size()) != 0) return;
    openError = f.openError;
    writeError = f.writeError;
}

} // namespace

void setFileFault(const char* folder, int openError, int writeError) {
    FileFault& f = fileFault();
    std::lock_guard<std::mutex> guard(f.lock);
    f.folder = folder != nullptr ? folder : "";
    f.openError = openError;
    f.writeError = writeError;
    // Stored while the lock is still held, so that with two callers the flag ends up matching the
    // folder that was set last.
    g_hasFault.store(!f.folder.empty(), std::memory_order_release);
}

File::~File() {
    close();
}

// The source is left at -1, so its destructor does not close the descriptor that now belongs to
// this object.
File::File(File&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_writeFault(std::exchange(other.m_writeFault, 0)) {}

File& File::operator=(File&& other) noexcept {
    // Without this test a move onto itself would close the file it is meant to keep.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_writeFault = std::exchange(other.m_writeFault, 0);
    }
    return *this;
}

int File::open(const char* path, FileMode mode) {
    if (m_fd >= 0) return EBUSY;
    if (path == nullptr) return EINVAL;
    // Opened without waiting: a FIFO would otherwise hold the thread until another process opened
    // its other end. Whatever is not a regular file is then refused before anything is read.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case FileMode::read:
        flags |= O_RDONLY;
        break;
    case FileMode::rewrite:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case FileMode::readWrite:
        flags |= O_RDWR | O_CREAT;
        break;
    case FileMode::append:
        // Write-only, so that a file the user may write but not read can be appended to.
        flags |= O_WRONLY | O_CREAT;
        break;
    }
    int openFault = 0, writeFault = 0;
    // Reading is exempt from faults. The test comes before the system call, so a refused rewrite
    // neither creates the file nor cuts it to length 0.
    if (mode != FileMode::read) {
        faultOf(path, openFault, writeFault);
        if (openFault != 0) return openFault;
    }
    int fd;
    do
        fd = ::open(path, flags, 0666);
    while (fd < 0 && errno == EINTR);
    // A FIFO opened for writing without a reader: not a file either.
    if (fd < 0) return errno == ENXIO ? kNotRegularFile : errno;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // Saved first, because the close below may overwrite errno.
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    }
    // Reads and writes of a regular file may wait for the disk as usual.
    const int status = fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is taken out; the other status flags are written back as they were read.
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    // Set last, so a failed open leaves the object closed and ready for another try.
    m_fd = fd;
    m_writeFault = writeFault;
    return 0;
}

int File::close() {
    m_writeFault = 0;
    if (m_fd < 0) return 0;
    const int fd = std::exchange(m_fd, -1);
    // The descriptor is released even when close reports an error; it must not be closed again.
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

int File::read(void* buffer, std::size_t count, std::size_t& done) {
    done = 0;
    char* p = static_cast<char*>(buffer);
    // One call may deliver less than asked. With count 10 and a first result of 4, the next round
    // asks for 6 bytes at p + 4. A signal that interrupts the call just repeats it.
    while (done < count) {
        const ssize_t n = ::read(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // The end of the file is not an error: the result is 0 with done below count, so the
        // caller has to compare the two.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int File::write(const void* buffer, std::size_t count, std::size_t& done) {
    done = 0;
    // An injected fault leaves done at 0; an empty write still succeeds, as there is nothing to
    // fail.
    if (m_writeFault != 0 && count > 0) return m_writeFault;
    const char* p = static_cast<const char*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // No progress and no error: going on could loop forever, so it is reported as an I/O
        // error.
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int File::seek(std::int64_t offset, SeekFrom from, std::int64_t& position) {
    const int whence = from == SeekFrom::begin ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    // On failure the caller's position variable keeps its old value.
    if (result < 0) return errno;
    position = static_cast<std::int64_t>(result);
    return 0;
}

int File::position(std::int64_t& position) {
    return seek(0, SeekFrom::current, position);
}

int File::size(std::int64_t& size) {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return errno;
    size = static_cast<std::int64_t>(st.st_size);
    return 0;
}

int deleteFile(const char* path) {
    if (path == nullptr) return EINVAL;
    return ::unlink(path) == 0 ? 0 : errno;
}

int syncFile(const char* path) {
    if (path == nullptr) return EINVAL;
    // Opened without waiting, so a FIFO of that name cannot hold the thread.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    // The error is taken before the close, which could replace errno.
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

void syncFolder(const char* path) {
    if (path == nullptr) return;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool fileExists(const char* path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts and a dangling one does not.
    return path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(const char* path) {
    struct stat st {};
    return path != nullptr && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int listFolder(const char* path, std::vector<std::string>& names) {
    names.clear();
    if (path == nullptr) return EINVAL;
    DIR* dir = ::opendir(path);
    if (dir == nullptr) return errno;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // Copied at once, since the entry's storage may be reused by the next readdir.
        names.emplace_back(name);
    }
    ::closedir(dir);
    return 0;
}

int fileIdentity(const char* path, FileIdentity& identity) {
    struct stat st {};
    if (path == nullptr) return EINVAL;
    if (::lstat(path, &st) != 0) return errno;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    // Modification time as one count of nanoseconds: 2 s and 5 ns give 2000000005.
    identity.changedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return 0;
}

int createDirectory(const char* path) {
    if (path == nullptr || path[0] == 0) return EINVAL;
    int openFault = 0, writeFault = 0;
    faultOf(path, openFault, writeFault);
    // A folder that is already there succeeds even under a fault, as nothing has to be made.
    if (openFault != 0 && !directoryExists(path)) return openFault;
    if (::mkdir(path, 0777) == 0) return 0;
    const int err = errno;
    // Another process may have made it in the meantime; a file of that name is still an error.
    if (err == EEXIST) return directoryExists(path) ? 0 : ENOTDIR;
    return err;
}

int createDirectoryPath(const char* path) {
    if (path == nullptr || path[0] == 0) return EINVAL;
    const std::string full(path);
    std::string accumulated;
    std::size_t i = 0;
    // Grows the path one name at a time and checks it after each. For "/a//b/" the folders tested
    // are "/a" and "/a/b"; the doubled separator is reduced to one and the last one adds no name.
    // A leading "/" is kept, so an absolute path stays absolute, and without it the names are
    // relative to the current directory.
    while (i < full.size()) {
        if (full[i] == '/') {
            // One '/' for a run of separators.
            if (accumulated.empty() || accumulated.back() != '/') accumulated.push_back('/');
            ++i;
            continue;
        }
        std::size_t end = full.find('/', i);
        if (end == std::string::npos) end = full.size();
        accumulated.append(full, i, end - i);
        if (!directoryExists(accumulated.c_str())) {
            const int err = createDirectory(accumulated.c_str());
            if (err != 0) return err;
        }
        i = end;
    }
    return 0;
}

} // namespace mqd::platform
