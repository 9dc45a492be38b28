// Files: an open file and the file-system queries around it, over the POSIX calls. Names are
// UTF-8 with '/' between folders. Every fallible call returns 0 on success or the system's error
// code (errno: a missing file is 2, ENOENT).
//
// Only regular files are opened: a folder gives EISDIR, and anything else (a FIFO, a socket, a
// device) gives kNotRegularFile at once, without waiting for the other end of a FIFO.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mqd::platform {

// The error of File::open for a path that names neither a regular file nor a folder.
constexpr int kNotRegularFile = ENOTSUP;

enum class FileMode {
    read,      // an existing file, for reading
    rewrite,   // for writing; created when missing, cut to length 0 when it exists
    readWrite, // for reading and writing; created when missing, content kept
    append,    // for writing only; created when missing, content kept (the caller positions)
};

enum class SeekFrom { begin, current, end };

class File {
public:
    File() = default;
    ~File(); // closes an open file; a failure to close is lost here, call close() to see it

    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Opens the file; an open file must be closed first (EBUSY otherwise).
    int open(const char* path, FileMode mode);
    // Closes the file. Closing a closed file does nothing and succeeds.
    int close();
    bool isOpen() const { return m_fd >= 0; }

    // Reads up to count bytes, stopping early only at the end of the file; done = bytes read.
    int read(void* buffer, std::size_t count, std::size_t& done);
    // Writes count bytes; done = bytes written (less than count only with an error).
    int write(const void* buffer, std::size_t count, std::size_t& done);
    // Moves the position; a position past the end is allowed. position = the new position.
    int seek(std::int64_t offset, SeekFrom from, std::int64_t& position);
    // The current position.
    int position(std::int64_t& position);
    // The file's size in bytes.
    int size(std::int64_t& size);

private:
    int m_fd = -1;
    // The error every write fails with (a test's fault of the file's folder), 0 for none.
    int m_writeFault = 0;
};

// Deletes a file (not a folder).
int deleteFile(const char* path);

// Makes a written file's content durable (fsync), so that a rename over an older file cannot
// leave an empty one after a power failure; 0, or the error of opening or flushing it.
int syncFile(const char* path);
// Makes the renames inside a folder durable. Best effort: a failure here loses nothing already
// written, so nothing is reported.
void syncFolder(const char* path);

// True when the path names an existing regular file, or an existing folder.
bool fileExists(const char* path);
bool directoryExists(const char* path);

// The names in a folder (no "." and ".."), in no particular order; 0, or the error of opening it.
int listFolder(const char* path, std::vector<std::string>& names);

// What tells one file from another that later takes its name: the device, the file's number there
// and the time it was last changed. The name itself is not followed (lstat).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changedNs = 0;
};
int fileIdentity(const char* path, FileIdentity& identity);

// Creates one folder; succeeds when it exists already as a folder.
int createDirectory(const char* path);

// For tests: file-system faults below one folder (a path that starts with `folder`). Opening a
// file there for writing, or making a folder there, fails with `openError` when that is not 0
// (EACCES: a folder the user may not write); every write to a file opened there for writing fails
// with `writeError` when that is not 0 (ENOSPC: a full disk). A null or empty folder ends the
// fault. Files opened before keep what they had.
void setFileFault(const char* folder, int openError, int writeError);

// Creates every missing folder of the path in turn, from the first to the last; '/' separates
// folders, repeated and trailing separators add nothing. Folders created before a failure stay.
// The current directory is never changed. An empty path gives EINVAL.
int createDirectoryPath(const char* path);

} // namespace mqd::platform
