// file_system.h -- POSIX file access for the byte streams: exclusive opening, complete transfers.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vorn::platform {

/// The system calls of the file layer. Every call goes through this table so that a test can
/// make a call fail, report EINTR or move fewer bytes than asked.
struct FileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*flock)(int fd, int operation);
  int (*fstat)(int fd, struct stat* status);
  int (*ftruncate)(int fd, off_t length);
  int (*unlink)(const char* path);
};

/// The table in use; starts with the system's own calls.
FileCalls& file_calls();
/// The system's own calls.
const FileCalls& system_file_calls();

/// How a file is opened.
enum class FileOpen {
  read_existing,   ///< read only; the file must exist
  create_always,   ///< read and write; created, or emptied once the lock is held
  update_existing  ///< read and write; the file must exist
};

/// Opens a regular file with an exclusive lock held for as long as the descriptor is open, so a
/// second opener (in this process or another) fails until it is closed. Returns the descriptor
/// (close-on-exec), or -1 with errno set; a path that names no regular file, or one already
/// locked, fails (EISDIR/EINVAL, EWOULDBLOCK).
int open_locked(const std::string& utf8_path, FileOpen how);
/// Closes a descriptor; returns the call's result.
int close_file(int fd);
/// Reads exactly count bytes, looping over partial reads and EINTR. Returns false at an error
/// (errno set) or at the end of the file before count bytes (errno 0).
bool read_fully(int fd, void* buffer, uint64_t count);
/// Writes exactly count bytes, looping over partial writes and EINTR. Returns false at an error
/// (errno set).
bool write_fully(int fd, const void* buffer, uint64_t count);
/// Moves the file position (whence as for lseek); returns the position reached or ~0 at an error.
uint64_t seek_file(int fd, uint64_t offset, int whence);
/// Deletes a file; returns 0, or -1 with errno set.
int remove_file(const std::string& utf8_path);
/// The size of an open file in bytes, or ~0 at an error (errno set).
uint64_t file_size(int fd);
/// Cuts an open file to length bytes; returns 0, or -1 with errno set.
int truncate_file(int fd, uint64_t length);

/// UTF-8 text of UTF-32 text; false (and nothing useful in out) for a value that is no Unicode
/// scalar value, or for an embedded zero, which no path may hold.
bool utf8_path_from_wide(const std::wstring& wide, std::string& out);

}  // namespace vorn::platform
