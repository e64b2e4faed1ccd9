// memory.h -- large private buffers straight from the system: fresh zero pages, huge pages where
// allowed, faulted in bulk when the library fills them.
#pragma once

#include <cstdint>

namespace vorn::platform {

/// Buffers of at least this many bytes come from their own mapping (one transparent huge page).
constexpr std::uint64_t large_buffer_size = std::uint64_t(2) << 20;

/// A new private mapping of `size` bytes (above 0), all bytes 0. It starts on a huge-page
/// boundary and asks for transparent huge pages, which the system grants where it allows them;
/// its pages are faulted in lazily. Throws std::bad_alloc when the system refuses.
void* map_buffer(std::uint64_t size);
/// Releases a mapping of map_buffer with the same size.
void unmap_buffer(void* address, std::uint64_t size);
/// Faults the pages of a range in with one call, writable, for memory that the library is about
/// to fill: one fault per page costs far more than this on virtual machines. Does nothing where
/// the system cannot do it; never fails.
void populate(void* address, std::uint64_t size);

}  // namespace vorn::platform
