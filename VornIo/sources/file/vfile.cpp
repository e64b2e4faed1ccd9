// vfile.cpp -- VFileAccess string helpers and VFile on a POSIX file descriptor.
#include "VFile.h"

#include <cerrno>

#include "file/byte_order.h"
#include "file/stream_position.h"
#include "platform/file_system.h"

namespace {

using vorn::platform::FileOpen;

// The transfer messages print the low 32 bits of the count as a signed number.
int _s_count_text(uint64_t count) { return static_cast<int>(static_cast<uint32_t>(count)); }

}  // namespace

// The length is taken as 32 bits, the size of the little-endian prefix that read_str reads back
// when given npos; without with_length the reader must know the length from elsewhere.
void VFileAccess::write_str(const std::string& text, bool with_length) {
  const uint32_t length = static_cast<uint32_t>(text.size());
  if (with_length) {
    unsigned char prefix[4];
    vorn::detail::store_le(prefix, length);
    write(prefix, sizeof prefix);
  }
  write(text.data(), length);
}

// A length of npos means the length is read first from a 4-byte little-endian prefix. A length
// beyond remaining() is refused before the string is resized, so a bad prefix cannot force a large
// allocation. When remaining() reports npos (size unknown), any length passes the check.
void VFileAccess::read_str(std::string& text, uint64_t length) {
  if (length == npos) {
    unsigned char prefix[4];
    read(prefix, sizeof prefix);
    length = vorn::detail::load_le<uint32_t>(prefix);
  }
  if (length == 0) {
    text.clear();
    return;
  }
  if (length > remaining())
    throw VornError("VFileAccess::read_str", __FILE__, __LINE__)("Failed reading %d bytes from file!",
                                                                 _s_count_text(length))(VORN_ERR_FILE_IO);
  text.resize(length);
  read(&text[0], length);
}

VFile::VFile() = default;

VFile::VFile(const std::string& path, mode m) { open(path, m); }

VFile::VFile(const VPropstring& path, mode m) { open(path, m); }

// Only a descriptor opened by open() is closed here; an attached one is left to whoever attached
// it.
VFile::~VFile() {
  if (opened_by_open_ && handle_ >= 0) vorn::platform::close_file(handle_);  // nobody to tell
}

namespace {

// Checks the state and the mode before anything touches the file system.
FileOpen _s_open_how(int handle, VFile::mode m) {
  // The handle is checked first, so reopening an open object throws before the mode is looked at.
  // Writing maps to create_always and appending to update_existing.
  if (handle >= 0) throw VornError("VFile::open", __FILE__, __LINE__)("File already open or attached!");
  switch (m) {
    case VFile::mode_read:
      return FileOpen::read_existing;
    case VFile::mode_write:
      return FileOpen::create_always;
    case VFile::mode_append:
      return FileOpen::update_existing;
    default:
      throw VornError("VFile::open", __FILE__, __LINE__)("Invalid file mode when opening file.");
  }
}

}  // namespace

// open_locked's descriptor, or a negative value on failure, goes to adopt_opened, which raises the
// error.
void VFile::open(const std::string& path, mode m) {
  const FileOpen how = _s_open_how(handle_, m);
  adopt_opened(vorn::platform::open_locked(path, how), m);
}

void VFile::open(const VPropstring& path, mode m) {
  const FileOpen how = _s_open_how(handle_, m);
  std::string utf8;
  // A wide path that does not convert to UTF-8 is passed on as -1, so it fails with the same
  // message as a failed open.
  adopt_opened(vorn::platform::utf8_path_from_wide(path, utf8) ? vorn::platform::open_locked(utf8, how) : -1,
               m);
}

// opened_by_open_ marks the descriptor as owned, which lets close() and the destructor close it.
void VFile::adopt_opened(int fd, mode m) {
  if (fd < 0) throw VornError("VFile::open", __FILE__, __LINE__)("Could not open file!");
  handle_ = fd;
  opened_by_open_ = true;
  mode_ = m;
}

// Closing a closed object does nothing. An attached descriptor cannot be closed here; detach()
// hands it back instead.
void VFile::close() {
  if (handle_ < 0) return;
  if (!opened_by_open_)
    throw VornError("VFile::close", __FILE__, __LINE__)("File not opened with open(), cannot close.");
  // The descriptor is gone whatever close reports; a failure (a network file system reports
  // deferred write errors here) still means the file may not hold what was written.
  const int result = vorn::platform::close_file(handle_);
  // The object is reset before any throw, so after a failed close it is closed and can be opened
  // again.
  handle_ = -1;
  mode_ = mode_none;
  if (result != 0)
    throw VornError("VFile::close", __FILE__, __LINE__)("Failed closing file!").do_oserr()(VORN_ERR_FILE_IO);
}

// The handle is taken as given, without a validity check. opened_by_open_ is cleared, so close()
// refuses it and the destructor leaves it open.
void VFile::attach(const int& handle, mode m) {
  if (handle_ >= 0) throw VornError("VFile::attach", __FILE__, __LINE__)("File already open or attached!");
  handle_ = handle;
  mode_ = m;
  opened_by_open_ = false;
}

// Hands back the descriptor (-1 when none) without closing it. opened_by_open_ is left as it was;
// the next open or attach sets it again.
int VFile::detach() {
  const int handle = handle_;
  handle_ = -1;
  mode_ = mode_none;
  return handle;
}

// The chunk size sizes the buffers of segments on this file, so zero is refused.
void VFile::set_chunk_size(uint32_t size) {
  if (size == 0)
    throw VornError("VFile::set_chunk_size", __FILE__,
                    __LINE__)("Invalid chunk size!")(VORN_ERR_INVALID_ARGUMENT);
  chunk_size_ = size;
}

// errno is set so that do_oserr has a reason to report for a path that cannot be converted.
void VFile::remove(const VPropstring& path) {
  std::string utf8;
  if (!vorn::platform::utf8_path_from_wide(path, utf8)) {
    errno = EINVAL;
    throw VornError("VFile::remove", __FILE__, __LINE__)("Could not remove file.").do_oserr();
  }
  remove(utf8);
}

void VFile::remove(const std::string& path) {
  if (vorn::platform::remove_file(path) != 0)
    throw VornError("VFile::remove", __FILE__, __LINE__)("Could not remove file.").do_oserr();
}

void VFile::check_handle(const char* operation) const {
  if (handle_ < 0) throw VornError(operation, __FILE__, __LINE__)("File not open!");
}

// The result of seek_file is returned unchecked; position_of and move_to below turn failures into
// errors.
uint64_t VFile::tell() const {
  check_handle("VFile::tell");
  return vorn::platform::seek_file(handle_, 0, SEEK_CUR);
}

// npos seeks to the end of the file, so its result is the file size.
uint64_t VFile::seek(uint64_t position) {
  check_handle("VFile::seek");
  if (position == npos) return vorn::platform::seek_file(handle_, 0, SEEK_END);
  return vorn::platform::seek_file(handle_, position, SEEK_SET);
}

// read_fully must deliver the whole count. The message shows the count through _s_count_text, so 3
// GiB (0xC0000000) prints as -1073741824.
void VFile::read(void* buffer, uint64_t count) {
  check_handle("VFile::read");
  if (!vorn::platform::read_fully(handle_, buffer, count))
    throw VornError("VFile::read", __FILE__, __LINE__)("Failed reading %d bytes from file!",
                                                       _s_count_text(count))
        .do_oserr()(VORN_ERR_FILE_IO);
}

void VFile::write(const void* buffer, uint64_t count) {
  check_handle("VFile::write");
  if (!vorn::platform::write_fully(handle_, buffer, count))
    throw VornError("VFile::write", __FILE__, __LINE__)("Failed writing %d bytes to file!",
                                                        _s_count_text(count))
        .do_oserr()(VORN_ERR_FILE_IO);
}

// npos means the amount is unknown: no file open, or the size or position cannot be found. A
// position at or past the end gives 0.
uint64_t VFile::remaining() {
  if (handle_ < 0) return npos;
  const uint64_t position = tell();
  const uint64_t size = vorn::platform::file_size(handle_);
  if (size == npos || position == npos) return npos;
  return position < size ? size - position : 0;
}

// Failure is reported through false and errno, not an exception; EBADF when no file is open.
bool VFile::truncate(uint64_t size) {
  if (handle_ < 0) {
    errno = EBADF;
    return false;
  }
  return vorn::platform::truncate_file(handle_, size) == 0;
}

namespace vorn::detail {

// Turns tell()'s npos into an error, so callers always get a real position.
uint64_t position_of(const VFileAccess& stream, const char* operation) {
  const uint64_t position = stream.tell();
  if (position == VFileAccess::npos)
    throw VornError(operation, __FILE__, __LINE__)("Could not find the position in file!")
        .do_oserr()(VORN_ERR_FILE_IO);
  return position;
}

void move_to(VFileAccess& stream, uint64_t position, const char* operation) {
  // npos is refused before seeking, since seek(npos) would go to the end of the file. A seek that
  // lands anywhere other than the requested position also fails.
  if (position == VFileAccess::npos || stream.seek(position) != position)
    throw VornError(operation, __FILE__, __LINE__)("Could not move to position %llu in file!",
                                                   static_cast<unsigned long long>(position))
        .do_oserr()(VORN_ERR_FILE_IO);
}

}  // namespace vorn::detail
