// ome_mirror.h -- what a stack description mirrors into its OME Image record.
#pragma once

#include <cstdint>
#include <vector>

#include "VornStacks.h"

namespace vorn::stacks {

using OmeImage = Ome::Image<Json::SignalingReference>;

/// The element type code of an OME pixel type; std::invalid_argument "Unsupported stack type"
/// for bit or any other value.
int ome_type2dt(Ome::Type type);

/// Throws what set_ome_sizes would throw for these sizes (a zero size aside, which the
/// description never mirrors), so that a caller can check before it changes anything: also
/// std::bad_cast for a record whose dimension order was cleared and that holds no SizeZ, SizeC
/// or SizeT to build its channels and planes from.
void check_ome_sizes(const OmeImage& image, const std::vector<std::uint64_t>& sizes);

/// Writes SizeX..SizeT in the record's dimension order and rebuilds channels and planes.
/// std::invalid_argument "Unsupported zero size" / "Unsupported number of sizes".
void set_ome_sizes(OmeImage& image, std::vector<std::uint64_t> sizes);

/// Mirrors an axis length into the physical size (X, Y, Z) or time increment (T). An axis
/// without such a role, or whose record size is not set, is skipped.
void set_ome_length(OmeImage& image, std::uint64_t axis, double length);
void set_ome_lengths(OmeImage& image, const std::vector<double>& lengths);

/// Mirrors an axis offset (the centre of the axis) into every plane's position (X, Y, Z) or
/// time (T). A plane whose time would not be above 0 gets none.
void set_ome_offset(OmeImage& image, std::uint64_t axis, double offset);
void set_ome_offsets(OmeImage& image, const std::vector<double>& offsets);

}  // namespace vorn::stacks
