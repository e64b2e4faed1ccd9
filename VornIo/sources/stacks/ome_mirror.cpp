// ome_mirror.cpp -- mirrors sizes, physical lengths and offsets of a stack description into its OME Image.
#include "stacks/ome_mirror.h"

#include <stdexcept>
#include <typeinfo>

namespace vorn::stacks {

namespace {

using OmePlane = Ome::Plane<Json::SignalingReference>;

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

/// Every plane gets the same position along X or Y, in the unit of the pixel size.
template <class PositionMember, class UnitMember, class UnitField>
void set_plane_positions(OmeImage& image, PositionMember position, UnitMember unit, double offset,
                         UnitField& image_unit) {
  for (const auto& plane : image.Planes.views) {
    ((*plane).*position).set(Json::Value(offset));
    ((*plane).*unit).set(image_unit);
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
  switch (axis_role(image, axis)) {
    case AxisRole::X:
      set_plane_positions(image, &OmePlane::PositionX, &OmePlane::PositionXUnit, offset,
                          image.PhysicalSizeXUnit);
      break;
    case AxisRole::Y:
      set_plane_positions(image, &OmePlane::PositionY, &OmePlane::PositionYUnit, offset,
                          image.PhysicalSizeYUnit);
      break;
    case AxisRole::Z: {
      // The offset is the centre of the axis; each plane sits at the centre of its own slice.
      if (image.SizeZ.is_null() || image.PhysicalSizeZ.is_null()) break;
      const double centre = 0.5 * static_cast<double>(image.SizeZ.get<int64_t>() - 1);
      const double step = image.PhysicalSizeZ.get<double>();
      for (const auto& plane : image.Planes.views) {
        const double z = static_cast<double>(plane->TheZ.get<int64_t>());
        plane->PositionZ.set(Json::Value(offset + (z - centre) * step));
        plane->PositionZUnit.set(image.PhysicalSizeZUnit);
      }
      break;
    }
    case AxisRole::T: {
      const bool timed = !image.TimeIncrement.is_null() && !image.SizeT.is_null();
      const double centre = timed ? 0.5 * static_cast<double>(image.SizeT.get<int64_t>() - 1) : 0.0;
      const double step = timed ? image.TimeIncrement.get<double>() : 0.0;
      for (const auto& plane : image.Planes.views) {
        const double t =
            timed ? offset + (static_cast<double>(plane->TheT.get<int64_t>()) - centre) * step : 0.0;
        // The record only holds times after the start; earlier (or NaN) planes get none.
        if (timed && t > 0.0) {
          plane->DeltaT.set(Json::Value(t));
          plane->DeltaTUnit.set(image.TimeIncrementUnit);
        } else {
          plane->DeltaT.set(Json::Value());
          plane->DeltaTUnit.set(Json::Value());
        }
      }
      break;
    }
    default:
      break;
  }
}

void set_ome_offsets(OmeImage& image, const std::vector<double>& offsets) {
  for (std::uint64_t axis = 0; axis < offsets.size(); ++axis) set_ome_offset(image, axis, offsets[axis]);
}

}  // namespace vorn::stacks
