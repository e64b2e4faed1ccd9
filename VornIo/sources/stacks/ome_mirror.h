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

/// What an axis offset writes into every plane, taken from the record when the offset is set:
/// the planes follow the physical size and time increment of that moment, also when they are
/// written later.
struct PlaneOffset {
  enum Role { none, x, y, z, t } role = none;
  double offset = 0.0;
  bool timed = false;   // t: a time increment is known
  double centre = 0.0;  // z, t: the index of the axis centre
  double step = 0.0;    // z, t: the physical size or time increment
  Json::Value unit;     // the unit of the positions or times
};

/// The channel and plane lists of a description's record, built when they are first needed.
///
/// A stack can have millions of planes, and most descriptions are made and copied without anyone
/// reading their planes (a stack file opened, a stack read): until build() the mirror keeps
/// what it would have written into the lists, and build() writes it in the same order. From
/// then on, a caller may hold the record, and the lists are written at once.
class OmeLists {
 public:
  /// Writes the sizes as set_ome_sizes does; the lists follow them.
  void set_sizes(OmeImage& image, std::vector<std::uint64_t> sizes);
  /// As set_ome_offset and set_ome_offsets.
  void set_offset(OmeImage& image, std::uint64_t axis, double offset);
  void set_offsets(OmeImage& image, const std::vector<double>& offsets);
  /// Builds the lists with everything kept for them; nothing once they are built.
  void build(OmeImage& image);

 private:
  /// The lists rebuilt for sizes, or an offset written into the planes.
  struct Change {
    bool lists;
    std::int64_t planes_z, planes_t, channels;
    PlaneOffset offset;
  };
  void keep(Change change);

  bool built_ = false;
  std::vector<Change> changes_;
};

}  // namespace vorn::stacks
