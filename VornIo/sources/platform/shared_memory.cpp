// shared_memory.cpp -- named shared-memory segments on boost.interprocess (POSIX shm).
#include "VornSharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <boost/interprocess/exceptions.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/shared_memory_internal.h"

namespace bip = boost::interprocess;

namespace vorn::platform {

SegmentCreatedHook segment_created_hook = nullptr;

void check_segment_name(std::string const& name) {
  // A name that reaches shm_open names a file below /dev/shm: refuse anything that could
  // point elsewhere or that the platform would cut short.
  const std::size_t start = (!name.empty() && name[0] == '/') ? 1 : 0;
  const bool valid = name.size() > start && name.size() <= 255 && name.find('\0') == std::string::npos &&
                     name.find('/', start) == std::string::npos;
  if (!valid) throw bip::interprocess_exception("Invalid shared memory name");
}

namespace {

/// count, once the range of count bytes from offset is known to lie inside the segment.
std::size_t _s_checked(const Vorn::SharedMemory& segment, std::uint64_t offset, std::uint64_t count) {
  if (offset > segment.size() || count > segment.size() - offset)
    throw bip::interprocess_exception("Transfer outside the shared memory segment");
  return static_cast<std::size_t>(count);
}

/// Moves count bytes at offset of the segment's file by repeated calls of
/// step(bytes done, file offset, bytes left), which returns what one system call returns.
template <class Step>
void _s_transfer(const Vorn::SharedMemory& segment, std::uint64_t offset, std::uint64_t count, int stalled,
                 Step&& step) {
  _s_checked(segment, offset, count);
  for (std::uint64_t done = 0; done < count;) {
    const ssize_t moved = step(done, offset + done, count - done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) throw bip::interprocess_exception(bip::error_info(errno));
    if (moved == 0) throw bip::interprocess_exception(bip::error_info(stalled));
    done += static_cast<std::uint64_t>(moved);
  }
}

/// Reserves the pages of a segment's first `size` bytes that are not there yet; the system's error
/// number, or 0. Without it, a first touch through a mapping on a full tmpfs raises SIGBUS.
int _s_reserve(int fd, std::uint64_t size) {
  return size == 0 ? 0 : ::posix_fallocate(fd, 0, static_cast<off_t>(size));
}

}  // namespace

SegmentFile::SegmentFile(Vorn::SharedMemory& segment)
    : segment_(segment), fd_(::shm_open(segment.segment_.name_.c_str(), O_RDWR | O_CLOEXEC, 0)) {}

SegmentFile::~SegmentFile() {
  if (fd_ >= 0) ::close(fd_);
}

void SegmentFile::write(std::uint64_t offset, const void* bytes, std::uint64_t count) {
  const auto* from = static_cast<const char*>(bytes);
  if (fd_ < 0) {
    std::copy_n(from, _s_checked(segment_, offset, count), static_cast<char*>(segment_.data()) + offset);
    return;
  }
  // A write that moves nothing is a full file system.
  _s_transfer(segment_, offset, count, ENOSPC, [&](std::uint64_t done, std::uint64_t at, std::uint64_t left) {
    return ::pwrite(fd_, from + done, left, static_cast<off_t>(at));
  });
}

void SegmentFile::read(std::uint64_t offset, void* bytes, std::uint64_t count) {
  auto* to = static_cast<char*>(bytes);
  if (fd_ < 0) {
    std::copy_n(static_cast<const char*>(segment_.data()) + offset, _s_checked(segment_, offset, count), to);
    return;
  }
  // The file ends before the mapping does: another process shrank the segment.
  _s_transfer(segment_, offset, count, EIO, [&](std::uint64_t done, std::uint64_t at, std::uint64_t left) {
    return ::pread(fd_, to + done, left, static_cast<off_t>(at));
  });
}

Vorn::SharedMemory* SegmentFile::create_unreserved(std::uint64_t size) {
  return new Vorn::SharedMemory(size, false);
}

void SegmentFile::reserve() {
  if (fd_ < 0) return;
  if (const int rc = _s_reserve(fd_, segment_.size())) throw bip::interprocess_exception(bip::error_info(rc));
}

void SegmentFile::populate(Vorn::SharedMemory& segment) {
  vorn::platform::populate(segment.data(), segment.size());
}

}  // namespace vorn::platform

namespace Vorn {

namespace {

std::string new_segment_name() {
  // A generator per name: boost seeds it afresh from the system's random source.
  boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

}  // namespace

SharedMemory::Segment::Segment(std::uint64_t size, bool reserve)
    : memory_(bip::create_only, new_segment_name().c_str(), bip::read_write, bip::permissions(0600)),
      name_(memory_.get_name()),
      owner_(true) {
  try {
    memory_.truncate(static_cast<bip::offset_t>(size));
    if (reserve) {
      if (const int rc = vorn::platform::_s_reserve(memory_.get_mapping_handle().handle, size))
        throw bip::interprocess_exception(bip::error_info(rc));
    }
    if (vorn::platform::segment_created_hook) vorn::platform::segment_created_hook(memory_.get_name());
  } catch (...) {
    bip::shared_memory_object::remove(memory_.get_name());
    throw;
  }
}

SharedMemory::Segment::Segment(std::string const& name)
    : memory_((vorn::platform::check_segment_name(name), bip::open_only), name.c_str(), bip::read_write),
      name_(memory_.get_name()),
      owner_(false) {
  // The creator may have left holes (a sparse segment): reserve them now, so that a full tmpfs is
  // an error here and not a SIGBUS at the first write through the mapping. Filled pages stay.
  bip::offset_t size = 0;
  if (!memory_.get_size(size) || size <= 0) return;
  if (const int rc =
          vorn::platform::_s_reserve(memory_.get_mapping_handle().handle, static_cast<std::uint64_t>(size)))
    throw bip::interprocess_exception(("Cannot reserve the pages of shared memory segment '" + name +
                                       "': " + vorn::platform::os_error_text(rc))
                                          .c_str());
}

SharedMemory::Segment::~Segment() {
  if (owner_) bip::shared_memory_object::remove(name_.c_str());
}

void SharedMemory::Segment::close_handle() { bip::shared_memory_object().swap(memory_); }

SharedMemory::SharedMemory(std::uint64_t size) : SharedMemory(size, true) {}

SharedMemory::SharedMemory(std::uint64_t size, bool reserve)
    : segment_(size, reserve), region_(segment_.memory_, bip::read_write) {
  segment_.close_handle();
}

SharedMemory::SharedMemory(std::string const& name)
    : segment_(name), region_(segment_.memory_, bip::read_write) {
  segment_.close_handle();
}

SharedMemory::~SharedMemory() = default;

char const* SharedMemory::id() const {
  // A caller may have opened the segment as "/<name>"; the platform name has one leading "/".
  const char* name = segment_.name_.c_str();
  return name[0] == '/' ? name + 1 : name;
}

std::uint64_t SharedMemory::size() const { return region_.get_size(); }

void* SharedMemory::data() { return region_.get_size() == 0 ? nullptr : region_.get_address(); }

}  // namespace Vorn
