// shared_memory_internal.h -- checks and a test seam of the shared-memory segments.
#pragma once

#include <cstdint>
#include <string>

namespace Vorn {
class SharedMemory;
}

namespace vorn::platform {

/// Refuses a segment name that did not come from this library's own naming: empty, longer than
/// 255 bytes, holding NUL, or "/" after an optional leading one.
void check_segment_name(std::string const& name);

/// Called with the name of every segment this process creates; null unless a test installs one
/// (to check that no segment outlives its test).
using SegmentCreatedHook = void (*)(const char* name);
extern SegmentCreatedHook segment_created_hook;

/// The file of a segment, opened again by the segment's name for a run of copies between memory
/// and the segment (a segment keeps no descriptor once it is mapped). Through the file the kernel
/// copies into or out of the segment's pages directly; a copy through this process's mapping
/// would first fault each page into the mapping, one fault per 4 KiB page, which on virtual
/// machines costs more than the copy itself. Where the name no longer opens (another process
/// removed it), the copies go through the mapping. Ranges must lie inside the segment. Errors
/// of the copies throw boost::interprocess::interprocess_exception with the system's error (a
/// segment made by another process without reserved space fails with ENOSPC on a full
/// /dev/shm).
struct SegmentFile {
  explicit SegmentFile(Vorn::SharedMemory& segment);
  ~SegmentFile();
  SegmentFile(const SegmentFile&) = delete;
  SegmentFile& operator=(const SegmentFile&) = delete;

  /// A new segment of `size` bytes, owned by the returned object, whose space is not reserved:
  /// for data that is written through the file next (a write to a full /dev/shm fails there
  /// with ENOSPC) or reserved before its first use through the mapping (see reserve). Reserving
  /// up front would zero every page only for the write to overwrite it.
  static Vorn::SharedMemory* create_unreserved(std::uint64_t size);

  void write(std::uint64_t offset, const void* bytes, std::uint64_t count);
  void read(std::uint64_t offset, void* bytes, std::uint64_t count);
  /// Reserves the pages of the whole segment that are not there yet (zero), so that a full
  /// /dev/shm fails here and not with SIGBUS at a first touch through the mapping.
  void reserve();

  /// Faults every page of the segment into this process's mapping in one call, for memory that
  /// the caller is about to fill through the mapping.
  static void populate(Vorn::SharedMemory& segment);

 private:
  Vorn::SharedMemory& segment_;
  int fd_ = -1;
};

}  // namespace vorn::platform
