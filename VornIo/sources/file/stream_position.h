// stream_position.h -- positioning a byte stream where a position that is not reached must stop the caller.
#pragma once

#include <cstdint>

#include "VFile.h"

namespace vorn::detail {

/// The stream's position; a position the stream cannot tell is "Could not find the position in
/// file!" (-3) with the system's error, raised as `operation`.
uint64_t position_of(const VFileAccess& stream, const char* operation);
/// Moves the stream to `position`; a move that does not get there is "Could not move to position
/// %llu in file!" (-3) with the system's error, raised as `operation`. A writer that went on from
/// wherever a failed move left the stream would overwrite bytes it must keep.
void move_to(VFileAccess& stream, uint64_t position, const char* operation);

}  // namespace vorn::detail
