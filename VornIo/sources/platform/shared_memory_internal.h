// shared_memory_internal.h -- checks and a test seam of the shared-memory segments.
#pragma once

#include <string>

namespace vorn::platform {

/// Refuses a segment name that did not come from this library's own naming: empty, longer than
/// 255 bytes, holding NUL, or "/" after an optional leading one.
void check_segment_name(std::string const& name);

/// Called with the name of every segment this process creates; null unless a test installs one
/// (to check that no segment outlives its test).
using SegmentCreatedHook = void (*)(const char* name);
extern SegmentCreatedHook segment_created_hook;

}  // namespace vorn::platform
