// stack_region.cpp -- regions of stacks: fitting a region to a stack, and describing a region of a stack.
#include <algorithm>

#include "VornStacks.h"
#include "stacks/stacks_internal.h"

namespace {

/// A stack size as a signed index bound; no stack with data comes near the limit.
std::int64_t signed_size(std::uint64_t size) {
  // Sizes above INT64_MAX become INT64_MAX.
  return size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size);
}

/// end - begin for end >= begin, exact in unsigned arithmetic.
std::uint64_t extent(std::int64_t begin, std::int64_t end) {
  // e.g. begin -3 and end 5 give 8, even where end - begin would overflow int64.
  return static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(begin);
}

/// -value without overflow for the most negative index.
std::int64_t negated(std::int64_t value) {
  return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(value));
}

[[noreturn]] void invalid_region(int line) {
  // The caller passes its own line so the error points at the failed check.
  throw VornError("VStackRegion::validate", __FILE__, line)("Called on invalid region!");
}

}  // namespace

VStackRegion::VStackRegion() = default;
VStackRegion::VStackRegion(const VStackRegion&) = default;
VStackRegion::VStackRegion(VStackRegion&&) = default;
VStackRegion& VStackRegion::operator=(const VStackRegion&) = default;
VStackRegion& VStackRegion::operator=(VStackRegion&&) = default;
VStackRegion::~VStackRegion() = default;

void VStackRegion::create(const VStackInfoInterface* info, int type) {
  // A type of 0 takes info's type.
  create(std::vector<std::uint64_t>(info->get_sizes()), type != 0 ? type : info->get_dt());
}

// Makes the region the whole stack: begin 0 and end the size on each axis, with the identity
// order.
void VStackRegion::create(std::vector<std::uint64_t> sizes, int type) {
  dt = type;
  const std::size_t rank = sizes.size();
  begin.assign(rank, 0);
  end.resize(rank);
  axis_order.resize(rank);
  for (std::size_t axis = 0; axis < rank; ++axis) {
    end[axis] = signed_size(sizes[axis]);
    axis_order[axis] = axis;
  }
}

// Only axes present in both begin and end are checked; a rank-0 region is not empty.
bool VStackRegion::is_empty() const {
  const std::size_t rank = std::min(begin.size(), end.size());
  for (std::size_t axis = 0; axis < rank; ++axis)
    if (begin[axis] >= end[axis]) return true;
  return false;
}

// Multiplies the extents of all axes; a rank-0 region counts 1 pixel and a zero-width axis gives
// 0.
std::uint64_t VStackRegion::get_num_pixels() const {
  std::uint64_t count = 1;
  const std::size_t rank = std::min(begin.size(), end.size());
  for (std::size_t axis = 0; axis < rank; ++axis) {
    if (begin[axis] > end[axis])
      throw VornError("VStackRegion::get_num_pixels", __FILE__, __LINE__)("Invalid region!");
    count *= extent(begin[axis], end[axis]);
  }
  return count;
}

// For callers that need only the result sizes and the fit flag.
std::vector<std::uint64_t> VStackRegion::validate(const VStackInfoInterface* info, bool& fits) const {
  VStackRegion rgn_src, rgn_dst;
  return validate(info, fits, rgn_src, rgn_dst);
}

// Maps the region onto the stack: res holds the result's size along each axis of axis_order,
// rgn_src the part of the stack that exists, in stack axes, and rgn_dst where that part lands in
// the result. Example: sizes {10, 20}, begin {-2, 5}, end {4, end_of_axis}, order {1, 0} give res
// {15, 6}, source 0..4 by 5..20, destination 0..15 by 2..6, fits false.
std::vector<std::uint64_t> VStackRegion::validate(const VStackInfoInterface* info, bool& fits,
                                                  VStackRegion& rgn_src, VStackRegion& rgn_dst) const {
  const std::size_t rank_in = begin.size();
  const std::size_t rank_src = info->get_rank();
  const std::size_t n_order = axis_order.size();
  std::vector<std::uint64_t> res(n_order, 0);
  fits = true;
  // Both helper regions start from full extents with identity orders; rgn_dst starts all zero
  // because res is still zero here.
  rgn_src.create(info, 0);
  rgn_dst.create(res, 0);

  // Every stack axis needs a begin: a shorter region has no plane for its last axes.
  if (end.size() != rank_in || rank_in < rank_src) invalid_region(__LINE__);
  std::vector<std::int64_t> size(rank_src);
  for (std::size_t axis = 0; axis < rank_src; ++axis)
    size[axis] = signed_size(info->get_dimension_size(axis));

  std::vector<std::int64_t> end_corr(rank_in);
  for (std::size_t axis = 0; axis < rank_in; ++axis) {
    end_corr[axis] = end[axis];
    // end_of_axis runs to the stack's size on a stack axis, and to a single plane, begin + 1, on
    // an axis past the stack.
    if (end[axis] == end_of_axis)
      end_corr[axis] = axis < rank_src ? size[axis] : (begin[axis] < INT64_MAX ? begin[axis] + 1 : INT64_MAX);
    if (end_corr[axis] < begin[axis]) invalid_region(__LINE__);
  }

  // The order, and the block axes along which the stack has only index 0.
  std::vector<bool> ax_used(rank_in, false);
  std::vector<std::size_t> map_inv(rank_in, 0);
  for (std::size_t j = 0; j < n_order; ++j) {
    const std::uint64_t a = axis_order[j];
    // Each order entry must name a distinct axis of the region; axes may be left out, so n_order
    // may be below rank_in.
    if (a >= rank_in || ax_used[a])
      throw VornError("VStackRegion::validate", __FILE__,
                      __LINE__)("Invalid permutation!")(VORN_ERR_INVALID_ARGUMENT);
    ax_used[a] = true;
    map_inv[a] = j;
    // An axis past the stack rank meets the stack only at index 0, so the result holds data in at
    // most one plane there.
    if (a >= rank_src) {
      fits = false;
      res[j] = extent(begin[a], end_corr[a]);
      if (begin[a] > 0 || end_corr[a] <= 0) {
        rgn_dst.begin[j] = rgn_dst.end[j] = 0;  // the block misses index 0: nothing of the stack
      } else {
        // e.g. begin -3 on such an axis puts the stack's plane at result index 3.
        rgn_dst.begin[j] = negated(begin[a]);
        rgn_dst.end[j] = rgn_dst.begin[j] + 1;
      }
    }
  }
  // A plane of an axis beyond the stack other than index 0 holds nothing of the stack.
  bool plane_misses = false;
  for (std::size_t a = rank_src; a < rank_in; ++a)
    if (!ax_used[a] && begin[a] != 0) plane_misses = true;

  // The stack's axes, in storage order.
  std::size_t k = 0;
  for (std::size_t i = 0; i < rank_src; ++i) {
    if (ax_used[i]) {
      const std::size_t j = map_inv[i];
      res[j] = extent(begin[i], end_corr[i]);
      // A negative begin starts the stack's data that far into the result; an end past the size is
      // clipped to it.
      if (begin[i] >= 0) {
        rgn_dst.begin[j] = 0;
        rgn_src.begin[i] = begin[i];
      } else {
        fits = false;
        rgn_dst.begin[j] = negated(begin[i]);
        rgn_src.begin[i] = 0;
      }
      if (end_corr[i] <= size[i]) {
        rgn_src.end[i] = std::max<std::int64_t>(0, end_corr[i]);
      } else {
        fits = false;
        rgn_src.end[i] = size[i];
      }
      // The destination extent equals the clipped source extent, so both regions hold the same
      // number of pixels along this axis.
      rgn_dst.end[j] = rgn_dst.begin[j] + (rgn_src.end[i] - rgn_src.begin[i]);
      // Both orders list the k-th placed axis pair at the same position, in increasing stack-axis
      // order.
      rgn_dst.axis_order[k] = j;
      rgn_src.axis_order[k] = i;
      ++k;
    } else if (begin[i] >= 0 && begin[i] < size[i]) {
      rgn_src.begin[i] = begin[i];
      rgn_src.end[i] = begin[i] + 1;
    } else {
      rgn_src.begin[i] = rgn_src.end[i] = 0;
    }
  }
  // Emptying axis 0 of both regions makes each hold no pixels.
  if (plane_misses) {
    if (rank_src > 0) rgn_src.begin[0] = rgn_src.end[0] = 0;
    if (n_order > 0) rgn_dst.begin[0] = rgn_dst.end[0] = 0;
  }

  // The unplaced axes complete both orders, in increasing order.
  std::size_t m = k;
  // Afterwards rgn_src.axis_order lists every stack axis once and rgn_dst.axis_order every result
  // axis once.
  for (std::size_t i = 0; i < rank_src; ++i)
    if (!ax_used[i]) rgn_src.axis_order[m++] = i;
  m = k;
  for (std::size_t j = 0; j < n_order; ++j)
    if (axis_order[j] >= rank_src) rgn_dst.axis_order[m++] = j;
  return res;
}

// ---------------------------------------------------------------------------
// The description of a region of another stack.
// ---------------------------------------------------------------------------

void VStackInfoImp::create(const VStackInfoInterface* info, const VStackRegion& region) {
  check_source(info);
  if (info == static_cast<const VStackInfoInterface*>(this)) {
    // Describing a region of itself: read from a snapshot, since this description changes.
    const VStackInfoImp source(*this);
    create(&source, region);
    return;
  }
  // A region type of 0 keeps the source's type.
  const int dt = region.dt != 0 ? region.dt : info->get_dt();
  bool fits = false;
  const std::vector<std::uint64_t> res = region.validate(info, fits);
  // create checks the lock, the type and the result sizes before this description changes.
  create(res, dt);

  const VStackPosition pos = info->get_stack_position();
  const std::uint64_t g_src = pos.axes.size();
  const std::uint64_t rank_src = info->get_rank();
  VStackPosition pos_new;
  // The new position has enough global axes for both the source's and the result's; the rows
  // copied from the source are overwritten below.
  pos_new.create(this, std::max<std::uint64_t>(g_src, get_rank()));

  set_description(std::string(info->get_description()));
  set_name(std::string(info->get_name()));

  std::vector<bool> axis_used(std::max<std::uint64_t>(rank_src, get_rank()), false);
  for (std::size_t j = 0; j < region.axis_order.size(); ++j) {
    const std::uint64_t a = region.axis_order[j];
    // Result axes for block axes past the source get no label, length, offset or per-index values
    // from it.
    if (a >= rank_src) continue;
    set_label(j, info->get_label(a));
    axis_used[a] = true;

    // Source indices b .. e - 1 land at target positions p onward.
    const std::uint64_t source_size = info->get_dimension_size(a);
    const std::uint64_t n = res[j];
    const std::int64_t first = region.begin[a];
    const auto clip = [source_size](std::int64_t index) {
      return index <= 0 ? 0 : std::min(source_size, static_cast<std::uint64_t>(index));
    };
    // b..e is the part of the source this axis reads and p where it starts in the result; e.g.
    // begin -2 and end 4 on a source of 10 give b 0, e 4, p 2.
    const std::uint64_t b = clip(first), e = clip(region.end[a]);
    const std::uint64_t p = first < 0 ? static_cast<std::uint64_t>(negated(first)) : 0;

    if (info->is_equidistant(a)) {
      // Keep the block's physical extent and centre.
      double length = 1.0, offset = 0.0;
      if (source_size != 0) {
        const double L = info->get_length(a), N = static_cast<double>(source_size);
        length = L * static_cast<double>(n) / N;
        // e.g. L 10, N 5, offset 0, begin 1 and n 2 give length 4 and offset -5 + 2 + 2 = -1, the
        // centre of source cells 1 and 2.
        offset = info->get_offset(a) - L / 2 + static_cast<double>(first) * L / N + length / 2;
      }
      set_len(j, length);
      set_off(j, offset);
    } else {
      // Explicit positions are copied into place; result indices with no source index get 0.0.
      set_len(j, 1.0);
      set_off(j, 0.0);
      const std::vector<double>& source_positions = info->get_col_positions(a);
      std::vector<double> positions(n, 0.0);
      for (std::uint64_t i = b; i < e && i < source_positions.size() && p + (i - b) < n; ++i)
        positions[p + (i - b)] = source_positions[i];
      set_col_positions(j, positions);
    }

    const std::vector<std::string>& source_labels = info->get_col_labels(a);
    if (!source_labels.empty()) {
      // Result indices without a source index get empty labels.
      std::vector<std::string> labels(get_dimension_size(j));
      for (std::uint64_t i = b; i < e && i < source_labels.size() && p + (i - b) < labels.size(); ++i)
        labels[p + (i - b)] = source_labels[i];
      set_col_labels(j, labels);
    }

    // Column j of the projection takes source axis a's column, so the result axis points the same
    // way in global coordinates; rows past g_src keep the identity from create.
    for (std::uint64_t g = 0; g < g_src; ++g) pos_new.projection(g, j) = pos.projection(g, a);
  }

  for (std::uint64_t g = 0; g < g_src; ++g) {
    pos_new.axes[g] = pos.axes[g];
    pos_new.offset[g] = pos.offset[g];
  }

  // A source axis held at one plane moves that plane's coordinate into the offset.
  for (std::uint64_t i = 0; i < rank_src; ++i) {
    if (axis_used[i]) continue;
    const std::int64_t index = region.begin[i];
    const std::uint64_t count = info->get_dimension_size(i);
    double c = 0.0;
    if (index >= 0 && static_cast<std::uint64_t>(index) < count) {
      // The stored or computed position of the held index; outside a non-equidistant axis c stays
      // 0, leaving the offset unchanged.
      c = info->get_col_position(i, static_cast<std::uint64_t>(index));
    } else if (info->is_equidistant(i)) {
      // Outside the axis: the centre of that cell on the axis's equidistant grid.
      const double L = info->get_length(i);
      c = count == 0 ? info->get_offset(i)
                     : info->get_offset(i) - L / 2.0 +
                           (L / static_cast<double>(count)) * (static_cast<double>(index) + 0.5);
    }
    // Adds c along the held axis's projection column, e.g. a held plane at coordinate 3 with
    // column (0, 0, 1) adds 3 to global offset 2.
    for (std::uint64_t g = 0; g < g_src; ++g) pos_new.offset[g] += c * pos.projection(g, i);
  }
  // Throws if the built position does not match the new rank.
  set_stack_position(pos_new);
}

// ---------------------------------------------------------------------------
// Physical regions.
// ---------------------------------------------------------------------------

VStackPhysicalRegion::VStackPhysicalRegion(std::uint64_t n) : begin(n, 0.0), end(n, 0.0) {
  // An n-dimensional box with begin and end at 0 and ones on the diagonal of the matrix.
  matrix.set_size({n, n}, VProparrayBase::resize_always);
  for (std::uint64_t i = 0; i < n; ++i) matrix(i, i) = 1.0;
}
VStackPhysicalRegion::VStackPhysicalRegion(const VStackPhysicalRegion&) = default;
VStackPhysicalRegion::VStackPhysicalRegion(VStackPhysicalRegion&&) = default;
VStackPhysicalRegion& VStackPhysicalRegion::operator=(const VStackPhysicalRegion&) = default;
VStackPhysicalRegion& VStackPhysicalRegion::operator=(VStackPhysicalRegion&&) = default;
VStackPhysicalRegion::~VStackPhysicalRegion() = default;
