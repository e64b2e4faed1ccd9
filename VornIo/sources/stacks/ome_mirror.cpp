// ome_mirror.cpp -- mirrors sizes, physical lengths and offsets of a stack description into its OME Image.
#include "stacks/ome_mirror.h"

#include <iterator>
#include <stdexcept>
#include <typeinfo>
#include <utility>

namespace vorn::stacks {

namespace {

enum class AxisRole { X, Y, Z, C, T, None };

/// Axis 0 is X and axis 1 Y; axes 2 to 4 take the roles of the dimension order's last three
/// letters. Anything else has no role.
AxisRole axis_role(const OmeImage& image, std::uint64_t axis) {
  if (axis == 0) return AxisRole::X;
  if (axis == 1) return AxisRole::Y;
  if (axis > 4) return AxisRole::None;
  static const char* const kOrders[] = {"XYZCT", "XYZTC", "XYCTZ", "XYCZT", "XYTCZ", "XYTZC"};
  const int order = static_cast<int>(image.DimensionOrder.get<Ome::DimensionOrder>());
  if (order < 0 || order > 5) return AxisRole::None;
  switch (kOrders[order][axis]) {
    case 'Z':
      return AxisRole::Z;
    case 'C':
      return AxisRole::C;
    default:
      return AxisRole::T;
  }
}

const char* const kMicrometre = "\xC2\xB5m";

/// The physical size of one pixel of an X, Y or Z axis from the length of the whole axis.
/// 0 and 1 mean that no length is known: one pixel.
template <class SizeField, class PhysicalField, class UnitField>
void set_pixel_size(SizeField& size, PhysicalField& physical, UnitField& unit, double length) {
  if (length == 0.0 || length == 1.0) {
    physical.set(Json::Value(1));
    unit.set(Json::Value("pixel"));
    return;
  }
  if (size.is_null()) return;  // sizes never mirrored (a zero size): nothing to divide by
  const double pixels = static_cast<double>(size.template get<int64_t>());
  physical.set(Json::Value(length / pixels));
  // Lengths above 0.01 are micrometres, smaller ones metres.
  unit.set(Json::Value(length > 0.01 ? kMicrometre : "m"));
}

/// What an offset on the axis writes into the planes, from the record as it is now.
PlaneOffset plane_offset(const OmeImage& image, std::uint64_t axis, double offset) {
  PlaneOffset planes;
  planes.offset = offset;
  switch (axis_role(image, axis)) {
    case AxisRole::X:
      planes.role = PlaneOffset::x;
      planes.unit = image.PhysicalSizeXUnit.value();
      break;
    case AxisRole::Y:
      planes.role = PlaneOffset::y;
      planes.unit = image.PhysicalSizeYUnit.value();
      break;
    case AxisRole::Z:
      if (image.SizeZ.is_null() || image.PhysicalSizeZ.is_null()) break;
      planes.role = PlaneOffset::z;
      // The offset is the centre of the axis; each plane sits at the centre of its own slice.
      planes.centre = 0.5 * static_cast<double>(image.SizeZ.get<int64_t>() - 1);
      planes.step = image.PhysicalSizeZ.get<double>();
      planes.unit = image.PhysicalSizeZUnit.value();
      break;
    case AxisRole::T:
      planes.role = PlaneOffset::t;
      planes.timed = !image.TimeIncrement.is_null() && !image.SizeT.is_null();
      if (planes.timed) {
        planes.centre = 0.5 * static_cast<double>(image.SizeT.get<int64_t>() - 1);
        planes.step = image.TimeIncrement.get<double>();
        planes.unit = image.TimeIncrementUnit.value();
      }
      break;
    default:
      break;
  }
  return planes;
}

void write_plane_offset(OmeImage& image, const PlaneOffset& planes) {
  for (const auto& plane : image.Planes.views) {
    switch (planes.role) {
      case PlaneOffset::x:
        plane->PositionX.set(Json::Value(planes.offset));
        plane->PositionXUnit.set(planes.unit);
        break;
      case PlaneOffset::y:
        plane->PositionY.set(Json::Value(planes.offset));
        plane->PositionYUnit.set(planes.unit);
        break;
      case PlaneOffset::z: {
        const double z = static_cast<double>(plane->TheZ.get<int64_t>());
        plane->PositionZ.set(Json::Value(planes.offset + (z - planes.centre) * planes.step));
        plane->PositionZUnit.set(planes.unit);
        break;
      }
      case PlaneOffset::t: {
        const double t =
            planes.timed ? planes.offset +
                               (static_cast<double>(plane->TheT.get<int64_t>()) - planes.centre) * planes.step
                         : 0.0;
        // The record only holds times after the start; earlier (or NaN) planes get none.
        if (planes.timed && t > 0.0) {
          plane->DeltaT.set(Json::Value(t));
          plane->DeltaTUnit.set(planes.unit);
        } else {
          plane->DeltaT.set(Json::Value());
          plane->DeltaTUnit.set(Json::Value());
        }
        break;
      }
      case PlaneOffset::none:
        return;
    }
  }
}

/// Checks the sizes and writes SizeX..SizeT; the lists are left to the caller.
void write_ome_sizes(OmeImage& image, std::vector<std::uint64_t> sizes) {
  for (std::uint64_t size : sizes)
    if (size == 0) throw std::invalid_argument("Unsupported zero size");
  if (sizes.size() > 5) throw std::invalid_argument("Unsupported number of sizes");
  sizes.resize(5, 1);
  image.SizeX.set(Json::Value(sizes[0]));
  image.SizeY.set(Json::Value(sizes[1]));
  for (std::uint64_t axis = 2; axis < 5; ++axis) {
    switch (axis_role(image, axis)) {
      case AxisRole::Z:
        image.SizeZ.set(Json::Value(sizes[axis]));
        break;
      case AxisRole::C:
        image.SizeC.set(Json::Value(sizes[axis]));
        break;
      case AxisRole::T:
        image.SizeT.set(Json::Value(sizes[axis]));
        break;
      default:
        break;
    }
  }
}

}  // namespace

int ome_type2dt(Ome::Type type) {
  // Indexed by the OME pixel type: bit (no element type), int8, int16, int32, uint8, uint16,
  // uint32, float, double, complex, double-complex.
  static const int kCodes[] = {0,
                               VORN_DT_INT8,
                               VORN_DT_INT16,
                               VORN_DT_INT32,
                               VORN_DT_UINT8,
                               VORN_DT_UINT16,
                               VORN_DT_UINT32,
                               VORN_DT_SINGLE,
                               VORN_DT_DOUBLE,
                               VORN_DT_COMPLEX | VORN_DT_SINGLE,
                               VORN_DT_COMPLEX | VORN_DT_DOUBLE};
  const int index = static_cast<int>(type);
  if (index <= 0 || index > 10) throw std::invalid_argument("Unsupported stack type");
  return kCodes[index];
}

void check_ome_sizes(const OmeImage& image, const std::vector<std::uint64_t>& sizes) {
  if (sizes.size() > 5) throw std::invalid_argument("Unsupported number of sizes");
  // A size the record cannot hold fails like the record would.
  for (std::uint64_t size : sizes) Json::Value checked(size);
  // Without a dimension order the last three sizes are not written, and channels and planes
  // are built from what the record holds: it must hold them.
  if (axis_role(image, 2) == AxisRole::None &&
      (image.SizeZ.is_null() || image.SizeC.is_null() || image.SizeT.is_null()))
    throw std::bad_cast();
}

void set_ome_sizes(OmeImage& image, std::vector<std::uint64_t> sizes) {
  write_ome_sizes(image, std::move(sizes));
  image.create_channels();
  image.create_planes();
}

void set_ome_length(OmeImage& image, std::uint64_t axis, double length) {
  switch (axis_role(image, axis)) {
    case AxisRole::X:
      set_pixel_size(image.SizeX, image.PhysicalSizeX, image.PhysicalSizeXUnit, length);
      break;
    case AxisRole::Y:
      set_pixel_size(image.SizeY, image.PhysicalSizeY, image.PhysicalSizeYUnit, length);
      break;
    case AxisRole::Z:
      set_pixel_size(image.SizeZ, image.PhysicalSizeZ, image.PhysicalSizeZUnit, length);
      break;
    case AxisRole::T: {
      if (image.SizeT.is_null()) break;
      const int64_t points = image.SizeT.get<int64_t>();
      if (length == 0.0 || points == 1) {
        image.TimeIncrement.set(Json::Value());
        image.TimeIncrementUnit.set(Json::Value());
      } else {
        image.TimeIncrement.set(Json::Value(length / static_cast<double>(points)));
        image.TimeIncrementUnit.set(Json::Value("s"));
      }
      break;
    }
    default:
      break;  // the record has no length for a channel axis or an axis without a role
  }
}

void set_ome_lengths(OmeImage& image, const std::vector<double>& lengths) {
  for (std::uint64_t axis = 0; axis < lengths.size(); ++axis) set_ome_length(image, axis, lengths[axis]);
}

void set_ome_offset(OmeImage& image, std::uint64_t axis, double offset) {
  write_plane_offset(image, plane_offset(image, axis, offset));
}

void set_ome_offsets(OmeImage& image, const std::vector<double>& offsets) {
  for (std::uint64_t axis = 0; axis < offsets.size(); ++axis) set_ome_offset(image, axis, offsets[axis]);
}

// ---------------------------------------------------------------------------
// OmeLists
// ---------------------------------------------------------------------------

void OmeLists::set_sizes(OmeImage& image, std::vector<std::uint64_t> sizes) {
  write_ome_sizes(image, std::move(sizes));
  if (built_) {
    image.create_channels();
    image.create_planes();
    return;
  }
  // Read now, and refused now, as the lists would read and refuse them.
  const std::int64_t channels = OmeImage::size_of(image.SizeC);
  const std::int64_t planes_z = OmeImage::size_of(image.SizeZ), planes_t = OmeImage::size_of(image.SizeT);
  image.plane_count(planes_z, planes_t, channels);
  keep({true, planes_z, planes_t, channels, {}});
}

void OmeLists::set_offset(OmeImage& image, std::uint64_t axis, double offset) {
  PlaneOffset planes = plane_offset(image, axis, offset);
  if (built_)
    write_plane_offset(image, planes);
  else if (planes.role != PlaneOffset::none)
    keep({false, 0, 0, 0, std::move(planes)});
}

void OmeLists::set_offsets(OmeImage& image, const std::vector<double>& offsets) {
  for (std::uint64_t axis = 0; axis < offsets.size(); ++axis) set_offset(image, axis, offsets[axis]);
}

// Only what build() would write again is dropped: an offset that a later offset of the same axis
// rewrites in every plane, and lists that later lists of at least as many elements rebuild.
void OmeLists::keep(Change change) {
  if (change.lists) {
    if (!changes_.empty()) {
      const Change& last = changes_.back();
      if (last.lists && last.channels <= change.channels &&
          last.planes_z * last.planes_t * last.channels <=
              change.planes_z * change.planes_t * change.channels)
        changes_.pop_back();
    }
  } else {
    for (auto it = changes_.rbegin(); it != changes_.rend() && !it->lists; ++it) {
      if (it->offset.role == change.offset.role) {
        changes_.erase(std::next(it).base());
        break;
      }
    }
  }
  changes_.push_back(std::move(change));
}

void OmeLists::build(OmeImage& image) {
  if (built_) return;
  for (const Change& change : changes_) {
    if (change.lists) {
      image.create_channels(change.channels);
      image.create_planes(change.planes_z, change.planes_t, change.channels);
    } else {
      write_plane_offset(image, change.offset);
    }
  }
  built_ = true;
  changes_.clear();
}

}  // namespace vorn::stacks
