// stack_position.cpp -- the position of a stack in global coordinates.
#include "VornStacks.h"

VStackPosition::VStackPosition() = default;
VStackPosition::VStackPosition(const VStackPosition& other) = default;
// Both move operations delegate to the copy, so the moved-from position keeps its contents.
VStackPosition::VStackPosition(VStackPosition&& other)
    : VStackPosition(static_cast<const VStackPosition&>(other)) {}
VStackPosition& VStackPosition::operator=(const VStackPosition& other) = default;
VStackPosition& VStackPosition::operator=(VStackPosition&& other) {
  return *this = static_cast<const VStackPosition&>(other);
}
VStackPosition::~VStackPosition() = default;

void VStackPosition::create(const std::vector<std::uint64_t>& sizes, std::uint64_t global_axes) {
  const std::uint64_t rank = sizes.size();
  // A count of 0 uses the rank, e.g. sizes {4, 5} give two global axes.
  if (global_axes == 0) global_axes = rank;
  if (rank > global_axes)
    throw VornError("VStackPosition::create", __FILE__,
                    __LINE__)("Rank cannot be larger than the number of global axes!");
  // Global axes get names and offsets; the projection maps each stack axis, a column, onto the
  // global axes, the rows.
  axes.set_size({global_axes}, VProparrayBase::resize_always);
  offset.set_size({global_axes}, VProparrayBase::resize_always);
  projection.set_size({global_axes, rank}, VProparrayBase::resize_always);
  // Only the diagonal of the leading square is written: rank 2 with 3 global axes gives ones at
  // (0,0) and (1,1).
  for (std::uint64_t i = 0; i < rank; ++i) projection(i, i) = 1.0;
}

// The first rank global axes are named after the description's axis labels; further global axes
// keep what set_size left.
void VStackPosition::create(const VStackInfoInterface* info, std::uint64_t global_axes) {
  create(info->get_sizes(), global_axes);
  for (std::uint64_t axis = 0; axis < info->get_rank(); ++axis)
    axes[axis] = info->get_label(axis);  // one-dimensional: linear index
}

bool VStackPosition::is_valid_for(const VStackInfoInterface* info) const {
  const auto axes_size = axes.get_size(true);
  const auto offset_size = offset.get_size(true);
  // Names and offsets must be one-dimensional lists of the same length, and the projection must
  // have one row per global axis and one column per axis of info.
  if (axes_size.size() != 1 || offset_size.size() != 1 || axes.size() != offset.size()) return false;
  const auto projection_size = projection.get_size(true);
  return projection_size.size() == 2 && projection_size[0] == axes.size() &&
         projection_size[1] == info->get_rank();
}
