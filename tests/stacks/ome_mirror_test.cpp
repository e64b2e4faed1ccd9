// ome_mirror_test.cpp -- what a stack description mirrors into its OME Image record.
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <stdexcept>
#include <typeinfo>

#include "../json/json_test_support.h"
#include "VornStacks.h"
#include "stacks/ome_mirror.h"
#include "vorn_test.h"

namespace {

using Sizes = std::vector<std::uint64_t>;
using Image = Ome::Image<Json::SignalingReference>;

// A null size counts as 0, so a missing size never matches an expected positive size.
std::int64_t size_of(const Json::Field<Ome::PositiveInteger>& field) {
  return field.is_null() ? 0 : field.get<int64_t>();
}

// A default description has rank zero and mirrors a single pixel and a single plane.
TEST(OmeMirror, RankZeroIsOnePixel) {
  VStackInfoImp info;
  Image& image = info.meta_data();
  for (auto* field : {&image.SizeX, &image.SizeY, &image.SizeZ, &image.SizeC, &image.SizeT})
    EXPECT_EQ(size_of(*field), 1);
  EXPECT_EQ(image.Planes.views.size(), 1u);
}

// The first two sizes are always X and Y; 10 and 3 then fill the next two axes of the order, and
// the fifth axis gets 1. For example, XYCTZ gives C 10, T 3, Z 1, and every order gives 10 × 3 × 1
// = 30 planes.
TEST(OmeMirror, SizesFollowTheDimensionOrder) {
  const struct {
    Ome::DimensionOrder order;
    std::int64_t x, y, z, c, t;
  } cases[] = {
      {Ome::order_XYZCT, 512, 256, 10, 3, 1}, {Ome::order_XYZTC, 512, 256, 10, 1, 3},
      {Ome::order_XYCTZ, 512, 256, 1, 10, 3}, {Ome::order_XYCZT, 512, 256, 3, 10, 1},
      {Ome::order_XYTCZ, 512, 256, 1, 3, 10}, {Ome::order_XYTZC, 512, 256, 3, 1, 10},
  };
  for (const auto& c : cases) {
    VStackInfoImp info(Ome::type_uint8, {512, 256, 10, 3}, c.order);
    Image& image = info.meta_data();
    EXPECT_EQ(image.Type.get<Ome::Type>(), Ome::type_uint8);
    EXPECT_EQ(image.DimensionOrder.get<Ome::DimensionOrder>(), c.order);
    EXPECT_EQ(size_of(image.SizeX), c.x);
    EXPECT_EQ(size_of(image.SizeY), c.y);
    EXPECT_EQ(size_of(image.SizeZ), c.z);
    EXPECT_EQ(size_of(image.SizeC), c.c);
    EXPECT_EQ(size_of(image.SizeT), c.t);
    EXPECT_EQ(image.Planes.views.size(), 30u);
  }
  EXPECT_THROW_MSG(VStackInfoImp(Ome::type_bit, {2}, Ome::order_XYZTC), std::invalid_argument,
                   "Unsupported stack type");
}

// A sixth size exceeds the five axes of the record. create with a zero size does not throw; it
// leaves the earlier X of 7 in the record.
TEST(OmeMirror, SizesTheRecordCannotHold) {
  VStackInfoImp info;
  EXPECT_THROW_MSG(info.create({1, 1, 1, 1, 1, 1}, VORN_DT_UINT8), std::invalid_argument,
                   "Unsupported number of sizes");
  EXPECT_THROW_MSG(vorn::stacks::set_ome_sizes(info.meta_data(), {1, 1, 1, 1, 1, 0}), std::invalid_argument,
                   "Unsupported zero size");
  // A zero size keeps the sizes mirrored before.
  info.create({7, 2}, VORN_DT_UINT8);
  info.create({0, 2}, VORN_DT_UINT8);
  EXPECT_EQ(size_of(info.meta_data().SizeX), 7);
}

TEST(OmeMirror, LengthsBecomePixelSizes) {
  const struct {
    double length;
    double physical;
    const char* unit;
  } cases[] = {{1.0, 1.0, "pixel"},
               {0.0, 1.0, "pixel"},
               {50.0, 0.5, "\xC2\xB5m"},
               {0.005, 0.00005, "m"},
               {0.01, 0.0001, "m"}};
  for (const auto& c : cases) {
    VStackInfoImp info(Ome::type_uint8, {100, 100, 100}, Ome::order_XYZTC);
    for (std::uint64_t axis = 0; axis < 3; ++axis) info.set_len(axis, c.length);
    Image& image = info.meta_data();
    EXPECT_DOUBLE_EQ(image.PhysicalSizeX.get<double>(), c.physical);
    EXPECT_DOUBLE_EQ(image.PhysicalSizeY.get<double>(), c.physical);
    EXPECT_DOUBLE_EQ(image.PhysicalSizeZ.get<double>(), c.physical);
    EXPECT_EQ(image.PhysicalSizeXUnit.as<std::string>(), c.unit);
    EXPECT_EQ(image.PhysicalSizeZUnit.as<std::string>(), c.unit);
  }
  VStackInfoImp info(Ome::type_uint8, {100}, Ome::order_XYZTC);
  // The mirror rejects a negative length with std::bad_cast, but only after the description has
  // stored it.
  EXPECT_THROW(info.set_len(0, -5.0), std::bad_cast);
  EXPECT_EQ(info.get_length(0), -5.0);  // the description keeps its own value
}

// 10 time points over length 10 give 1 s per point. A single point or a zero length leaves the
// increment null.
TEST(OmeMirror, TimeIncrement) {
  const struct {
    std::uint64_t points;
    double length;
    bool set;
  } cases[] = {{1, 10.0, false}, {10, 0.0, false}, {10, 10.0, true}};
  for (const auto& c : cases) {
    VStackInfoImp info(Ome::type_uint8, {2, 2, 1, c.points}, Ome::order_XYZTC);
    info.set_len(3, c.length);
    Image& image = info.meta_data();
    EXPECT_EQ(!image.TimeIncrement.is_null(), c.set);
    if (c.set) {
      EXPECT_DOUBLE_EQ(image.TimeIncrement.get<double>(), 1.0);
      EXPECT_EQ(image.TimeIncrementUnit.as<std::string>(), "s");
    }
  }
}

// An offset is the centre of its axis. Five slices of 2 centred on 10 give PositionZ 6, 8, 10, 12,
// 14, which is 6 + 2z. X has no length, so its position stays 7 pixels.
TEST(OmeMirror, OffsetsBecomePlanePositions) {
  VStackInfoImp info(Ome::type_uint8, {4, 4, 5, 3}, Ome::order_XYZTC);
  info.set_off(0, 7.0);
  info.set_len(2, 10.0);  // 5 slices of 2
  info.set_off(2, 10.0);
  info.set_len(3, 3.0);  // 3 time points of 1
  info.set_off(3, 1.5);  // 0.5, 1.5, 2.5
  for (const auto& plane : info.meta_data().Planes.views) {
    const std::int64_t z = plane->TheZ.get<int64_t>(), t = plane->TheT.get<int64_t>();
    EXPECT_EQ(plane->PositionX.get<double>(), 7.0);
    EXPECT_EQ(plane->PositionXUnit.as<std::string>(), "pixel");
    EXPECT_DOUBLE_EQ(plane->PositionZ.get<double>(), 6.0 + 2.0 * z);
    EXPECT_EQ(plane->PositionZUnit.as<std::string>(), "\xC2\xB5m");
    EXPECT_DOUBLE_EQ(plane->DeltaT.get<double>(), 0.5 + t);
    EXPECT_EQ(plane->DeltaTUnit.as<std::string>(), "s");
  }
  // The first planes of a time axis centred on 0 have no time after the start: they get none.
  info.set_off(3, 0.0);
  for (const auto& plane : info.meta_data().Planes.views) {
    EXPECT_EQ(plane->DeltaT.is_null(), plane->TheT.get<int64_t>() < 2);
    EXPECT_EQ(plane->DeltaTUnit.is_null(), plane->TheT.get<int64_t>() < 2);
  }
  // Without a time increment every plane's time is cleared.
  info.set_len(3, 0.0);
  info.set_off(3, 5.0);
  for (const auto& plane : info.meta_data().Planes.views) EXPECT_TRUE(plane->DeltaT.is_null());
}

// Each shape is created, given lengths and offsets, and then copied through create, which must
// reproduce its sizes.
TEST(OmeMirror, FourAndFiveAxesWithDefaultValues) {
  for (const Sizes& sizes : {Sizes{8, 8, 4, 3}, Sizes{8, 8, 4, 3, 2}, Sizes{8, 8, 4, 3, 2}}) {
    VStackInfoImp info(sizes.size());
    EXPECT_NO_THROW(info.create(sizes, VORN_DT_UINT16));
    EXPECT_NO_THROW(info.set_len(std::vector<double>(sizes.size(), 1.0)));
    EXPECT_NO_THROW(info.set_off(std::vector<double>(sizes.size(), 0.0)));
    VStackInfoImp copy(sizes.size());
    EXPECT_NO_THROW(copy.create(&info, 0));
    EXPECT_EQ(copy.get_sizes(), sizes);
  }
  // The channel axis and axes beyond the record have no physical length there; the values stay.
  VStackInfoImp info(Ome::type_uint8, {4, 4, 2, 2, 3}, Ome::order_XYZTC);
  info.set_len(4, 9.0);
  info.set_off(4, -1.0);
  EXPECT_EQ(info.get_length(4), 9.0);
  EXPECT_EQ(info.get_offset(4), -1.0);
  EXPECT_NO_THROW(vorn::stacks::set_ome_length(info.meta_data(), 5, 9.0));
  EXPECT_NO_THROW(vorn::stacks::set_ome_offset(info.meta_data(), 5, 9.0));
  VStackInfoImp zero(2);
  EXPECT_NO_THROW(zero.set_len({5.0, 5.0}));  // sizes never mirrored: nothing to divide by
  EXPECT_EQ(zero.get_lengths(), (std::vector<double>{5.0, 5.0}));
}

// The label and the length together choose the unit. "PositionZ" gives micrometres at length 100
// and metres at 0.001, while a lowercase "z" or an empty label stays dimensionless.
TEST(OmeMirror, UnitsOfAxes) {
  si::value micrometre, metre, second;
  metre.set_value("m", 1.0);
  micrometre.set_value("m", 1.0);
  micrometre *= 1e-6;
  second.set_value("s", 1.0);
  const struct {
    const char* label;
    double length;
    const si::value* unit;  // null: the dimensionless one
  } cases[] = {
      {"PositionZ", 100.0, &micrometre},
      {"PositionZ", 0.001, &metre},
      {"X", 1.0, &micrometre},
      {"Y", 0.0, &metre},
      {"z", 100.0, nullptr},
      {"", 100.0, nullptr},
  };
  for (const auto& c : cases) {
    VStackInfoImp info(1);
    info.create(Sizes{10}, VORN_DT_UINT8);
    info.set_label(0, c.label);
    info.set_len(0, c.length);
    const si::value unit = info.get_units(0);
    if (c.unit)
      EXPECT_TRUE(unit == *c.unit) << c.label << " " << c.length;
    else
      EXPECT_TRUE(unit.is_dimensionless()) << c.label;
  }
  VStackInfoImp info(1);
  info.create(Sizes{10}, VORN_DT_UINT8);
  info.set_label(0, "X");
  // An explicit unit replaces the one chosen from the label and length.
  info.set_units(0, second);
  EXPECT_TRUE(info.get_units(0) == second);
}

/// A description that shows its record's tree as it is, without building the lists.
class Inspected : public VStackInfoImp {
 public:
  using VStackInfoImp::VStackInfoImp;
  // The virtual base VStackInfoInterface is initialised by the most derived class. Without naming
  // it here, the copy would default-construct that part instead of copying it.
  Inspected(const Inspected& other) : VStackInfoInterface(other), VStackInfoImp(other) {}
  /// The number of plane and channel elements in the tree.
  std::size_t elements(const char* tag) const {
    const Json::Value* node = &meta_root_;
    for (const char* key : {"", "ome:Pixels", "", tag}) {
      const Json::Map* object = node->get_if<Json::Map>();
      const auto found = object ? object->find(key) : Json::Map::const_iterator();
      if (!object || found == object->end()) return 0;
      node = &found->second;
    }
    return node->size();
  }
};

// The lists are built when the record is first handed out, and hold then exactly what building
// them with every change would have written: the record of a description whose record was handed
// out at once, and so written at every change, is the same after any sequence of changes.
TEST(OmeMirror, ListsBuiltWhenNeededHoldWhatEveryChangeWrote) {
  // A fixed seed makes every round reproducible when a failure is reported.
  std::srand(7);
  const auto pick = [](int n) { return std::rand() % n; };
  const Sizes shapes[] = {{4, 4}, {2, 3, 4}, {2, 2, 3, 2}, {2, 2, 2, 3, 2}, {3, 3, 1, 5}, {2, 2, 0}};
  for (int round = 0; round < 200; ++round) {
    Inspected lazy(3), eager(3);
    // Handing out eager's record at once makes every later change write its lists straight away;
    // lazy builds them only when asked.
    eager.meta_data();
    const int steps = 1 + pick(8);
    for (int step = 0; step < steps; ++step) {
      const std::uint64_t axis = static_cast<std::uint64_t>(pick(5));
      // pick(7) − 2 spans −2..4, so the values run from −3.0 to 6.0 in steps of 1.5. The negative
      // ones make some changes throw, and both descriptions must then throw alike.
      const double value = (pick(7) - 2) * 1.5;
      const auto both = [&](const std::function<void(VStackInfoImp&)>& change) {
        bool lazy_threw = false, eager_threw = false;
        try {
          change(lazy);
        } catch (const std::exception&) {
          lazy_threw = true;
        }
        try {
          change(eager);
        } catch (const std::exception&) {
          eager_threw = true;
        }
        EXPECT_EQ(lazy_threw, eager_threw) << "round " << round << ", step " << step;
      };
      const Sizes& shape = shapes[pick(6)];
      switch (pick(6)) {
        case 0:
          both([&](VStackInfoImp& info) { info.create(shape, VORN_DT_UINT8); });
          break;
        case 1:
          both([&](VStackInfoImp& info) { info.set_len(axis, value); });
          break;
        case 2:
          both([&](VStackInfoImp& info) { info.set_off(axis, value); });
          break;
        case 3:
          both([&](VStackInfoImp& info) { info.set_off(std::vector<double>(5, value)); });
          break;
        case 4:
          // Adding 3.0 moves the lengths to the range 0.0..9.0.
          both([&](VStackInfoImp& info) { info.set_len(std::vector<double>(3, value + 3.0)); });
          break;
        default:
          if (pick(3) == 0) lazy.meta_data();  // from now on the lists are written at once
          break;
      }
    }
    // Copying lazy must not build its lists: the copy holds as many plane entries as lazy does at
    // that moment.
    const Inspected copy(lazy);
    EXPECT_EQ(copy.elements("ome:Plane"), lazy.elements("ome:Plane"));
    EXPECT_EQ(lazy.meta_data().Object.value(), eager.meta_data().Object.value()) << "round " << round;
    EXPECT_EQ(lazy.meta_data().Planes.views.size(), eager.meta_data().Planes.views.size());
    // A copy of the copy, built only now, must still match the record that was written at every
    // change.
    EXPECT_EQ(Inspected(copy).meta_data().Object.value(), eager.meta_data().Object.value());
  }
}

// 1000 × 1000 gives a million planes. Setting lengths and offsets, copying, and reading the name
// must leave the lists unbuilt.
TEST(OmeMirror, ListsOfManyPlanesWaitUntilNeeded) {
  Inspected info(Ome::type_uint8, {1, 1, 1000, 1000}, Ome::order_XYZTC);
  info.set_len({1.0, 1.0, 20.0, 10.0});
  info.set_off({0.0, 0.0, 5.0, 6.0});
  const Inspected copy(info);
  EXPECT_EQ(info.elements("ome:Plane"), 0u);
  EXPECT_EQ(copy.elements("ome:Channel"), 0u);
  EXPECT_EQ(info.get_name(), "");
  // Z 3 × T 1 × C 2 gives 6 planes and 2 channels. Plane 5 = z + 3 × (t + c) = 2 + 3 × 1. Its
  // PositionZ is the offset 3.0 at centre slice 1, plus one slice, giving 4.0.
  Sizes sizes = {2, 2, 3, 1, 2};
  VStackInfoImp few(Ome::type_uint8, sizes, Ome::order_XYZTC);
  few.set_off({1.0, 2.0, 3.0, 4.0});
  const Image& image = few.meta_data();
  EXPECT_EQ(image.Planes.views.size(), 6u);
  EXPECT_EQ(image.Channels.views.size(), 2u);
  // Plane 5 is z 2, t 0, c 1; without a time increment it has no time.
  EXPECT_EQ(vorn::test::to_text(image.Planes.views[5]->Object.value()),
            R"({"DeltaT":null,"DeltaTUnit":null,"ExposureTime":null,"ExposureTimeUnit":null,"PositionX":1.0,)"
            R"("PositionXUnit":"pixel","PositionY":2.0,"PositionYUnit":"pixel","PositionZ":4.0,)"
            R"("PositionZUnit":"pixel","TheC":1,"TheT":0,"TheZ":2})");
}

// tzset makes the C library re-read TZ. TZ is restored before the check, so later tests run in the
// original zone whatever the result.
TEST(OmeMirror, AcquisitionDateCarriesTheLocalOffset) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  setenv("TZ", "UTC-05:30", 1);  // POSIX sign: 5:30 east of UTC
  tzset();
  VStackInfoImp info;
  info.set_acquisition_date();
  const std::string text = info.meta_data().AcquisitionDate.as<std::string>();
  if (saved)
    setenv("TZ", previous.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30)"))) << text;
}

}  // namespace
