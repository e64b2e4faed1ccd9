// file_system.cpp -- POSIX file access for the byte streams, through a table tests can swap.
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace vorn::platform {

namespace {

int _s_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

const FileCalls kSystemCalls = {&_s_open, &::close, &::read,      &::write, &::lseek,
                                &::flock, &::fstat, &::ftruncate, &::unlink};

// Linux moves at most this much in one read or write call.
constexpr uint64_t kMaxTransfer = 0x7ffff000;

// Moves count bytes with as many calls as it takes, retrying interrupted ones. A call that moves
// nothing ends the transfer with errno set to error_without_progress.
template <class Byte, class Call>
bool _s_transfer_fully(Byte* p, uint64_t count, int error_without_progress, Call call) {
  while (count > 0) {
    const ssize_t moved = call(p, static_cast<size_t>(std::min(count, kMaxTransfer)));
    if (moved < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (moved == 0) {
      errno = error_without_progress;
      return false;
    }
    p += moved;
    count -= static_cast<uint64_t>(moved);
  }
  return true;
}

bool _s_has_zero(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

FileCalls& file_calls() {
  static FileCalls calls = kSystemCalls;
  return calls;
}

const FileCalls& system_file_calls() { return kSystemCalls; }

int open_locked(const std::string& utf8_path, FileOpen how) {
  if (_s_has_zero(utf8_path)) {
    errno = EINVAL;
    return -1;
  }
  const FileCalls& sys = file_calls();
  // O_NONBLOCK keeps a FIFO from blocking the open; it has no effect on the regular files we keep.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (how) {
    case FileOpen::read_existing:
      flags |= O_RDONLY;
      break;
    case FileOpen::create_always:
      flags |= O_RDWR | O_CREAT;
      break;
    case FileOpen::update_existing:
      flags |= O_RDWR;
      break;
  }
  int fd;
  do fd = sys.open(utf8_path.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;

  auto fail = [&](int error) {
    sys.close(fd);
    errno = error;
    return -1;
  };
  struct stat status;
  if (sys.fstat(fd, &status) != 0) return fail(errno);
  if (!S_ISREG(status.st_mode)) return fail(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
  int locked;
  do locked = sys.flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) return fail(errno);
  // Emptying only now: a file another opener holds is never truncated under it.
  if (how == FileOpen::create_always && sys.ftruncate(fd, 0) != 0) return fail(errno);
  return fd;
}

int close_file(int fd) {
  // Not retried on EINTR: Linux releases the descriptor whatever close reports.
  return file_calls().close(fd);
}

bool read_fully(int fd, void* buffer, uint64_t count) {
  // A read of nothing is the end of the file: no system error to report.
  return _s_transfer_fully(static_cast<unsigned char*>(buffer), count, 0,
                           [fd](unsigned char* p, size_t n) { return file_calls().read(fd, p, n); });
}

bool write_fully(int fd, const void* buffer, uint64_t count) {
  // A write of nothing without an error would spin forever: give up.
  return _s_transfer_fully(static_cast<const unsigned char*>(buffer), count, EIO,
                           [fd](const unsigned char* p, size_t n) { return file_calls().write(fd, p, n); });
}

uint64_t seek_file(int fd, uint64_t offset, int whence) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EINVAL;
    return ~uint64_t(0);
  }
  const off_t reached = file_calls().lseek(fd, static_cast<off_t>(offset), whence);
  return reached < 0 ? ~uint64_t(0) : static_cast<uint64_t>(reached);
}

int remove_file(const std::string& utf8_path) {
  if (_s_has_zero(utf8_path)) {
    errno = EINVAL;
    return -1;
  }
  return file_calls().unlink(utf8_path.c_str());
}

uint64_t file_size(int fd) {
  struct stat status;
  if (file_calls().fstat(fd, &status) != 0) return ~uint64_t(0);
  return static_cast<uint64_t>(status.st_size);
}

int truncate_file(int fd, uint64_t length) {
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EINVAL;
    return -1;
  }
  int result;
  do result = file_calls().ftruncate(fd, static_cast<off_t>(length));
  while (result != 0 && errno == EINTR);
  return result;
}

bool utf8_path_from_wide(const std::wstring& wide, std::string& out) {
  out.clear();
  out.reserve(wide.size());
  for (wchar_t ch : wide) {
    const auto c = static_cast<uint32_t>(ch);
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

}  // namespace vorn::platform
