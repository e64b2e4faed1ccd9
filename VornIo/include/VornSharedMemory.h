// VornSharedMemory.h -- named shared-memory segments that carry stack data between processes.
#pragma once

#include <cstdint>
#include <string>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include "VornCore.h"

namespace vorn::platform {
struct SegmentFile;
}

namespace Vorn {

/// One named POSIX shared-memory segment, mapped read/write into this process.
///
/// A segment is either created with a size (this object invents a random UUID name, owns the
/// segment and removes it when destroyed) or opened by the name someone else handed out (this
/// object only maps it). Mappings outlive the owner: after the owner is gone the name can no
/// longer be opened, but existing mappings keep their bytes until they are released.
///
/// Objects are neither copied nor assigned; they are held through
/// `boost::shared_ptr<Vorn::SharedMemory>` and the last holder destroys them. Not synchronised.
class VORN_API SharedMemory {
 public:
  /// Creates a new segment of `size` bytes, mode 0600, with its space reserved up front (a full
  /// `/dev/shm` fails here, never later with SIGBUS), and maps it. This object owns it. Like an
  /// opened one, it keeps no file descriptor open once mapped.
  /// Throws `boost::interprocess::interprocess_exception` when the segment cannot be created,
  /// sized or mapped; `size` 0 cannot be mapped and throws. A failed constructor leaves no
  /// segment behind.
  explicit SharedMemory(std::uint64_t size);

  /// Opens the existing segment `name` read/write and maps all of it; this object does not own
  /// it. `name` is outside input: it must be non-empty, at most 255 bytes, free of NUL and of
  /// "/" except as its first character, else `boost::interprocess::interprocess_exception`
  /// "Invalid shared memory name". A name without a segment, or a segment that cannot be
  /// mapped, throws `boost::interprocess::interprocess_exception`. Pages that the creator left
  /// unreserved (a sparse segment) are reserved first; when that fails (a full `/dev/shm`), it
  /// throws "Cannot reserve the pages of shared memory segment '<name>': <system's text>" instead
  /// of a later SIGBUS.
  explicit SharedMemory(std::string const& name);

  /// Unmaps; the owner then removes the segment by name (a failed removal is ignored). Never
  /// throws.
  ~SharedMemory();

  SharedMemory(SharedMemory const&) = delete;
  SharedMemory& operator=(SharedMemory const&) = delete;

  /// The segment's name without the leading "/" of the platform name: for a created segment the
  /// 36-character text of a random (version 4) UUID. Valid while this object lives.
  char const* id() const;

  /// Size of the mapping in bytes, which is the size its creator gave the segment.
  std::uint64_t size() const;

  /// Address of the first mapped byte; null when `size()` is 0.
  void* data();

 private:
  friend struct vorn::platform::SegmentFile;

  /// The segment handle and who removes it; built before the mapping and released after it. The
  /// handle's descriptor is closed as soon as the segment is mapped (a process may hold many
  /// segments, but few descriptors); the name stays.
  struct Segment {
    Segment(std::uint64_t size, bool reserve);
    Segment(std::string const& name);
    ~Segment();
    Segment(Segment const&) = delete;
    Segment& operator=(Segment const&) = delete;
    void close_handle();

    boost::interprocess::shared_memory_object memory_;
    std::string name_;
    bool owner_ = false;
  };

  /// A new segment whose space is reserved only if `reserve` is set (see vorn::platform::SegmentFile).
  SharedMemory(std::uint64_t size, bool reserve);

  Segment segment_;
  boost::interprocess::mapped_region region_;
};

}  // namespace Vorn
