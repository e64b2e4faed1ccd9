// segment_guard.h -- checks that no shared-memory segment created by a test outlives it.
#pragma once

#include <string>

namespace vorn::test {

/// Whether a segment of this name (without leading "/") exists in /dev/shm.
bool segment_exists(const std::string& name);

/// Names of segments this process created that still exist.
std::string leftover_segments();

}  // namespace vorn::test
