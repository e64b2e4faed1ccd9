// stack_info_test.cpp -- the stack description: getters and setters, lock rule, re-creation, copies.
#include <functional>
#include <memory>
#include <stdexcept>

#include "VornStacks.h"
#include "fake_remote_stack.h"
#include "vorn_test.h"

namespace {

using Sizes = std::vector<std::uint64_t>;
using Doubles = std::vector<double>;
using Strings = std::vector<std::string>;

/// Opens the members that the stack-file code reads and writes.
struct OpenInfo : VStackInfoImp {
  using VStackInfoImp::col_positions_;
  using VStackInfoImp::equidistant_;
  using VStackInfoImp::locked_;
  using VStackInfoImp::set_variable_size;
  using VStackInfoImp::set_variable_type;
  using VStackInfoImp::VStackInfoImp;
};

TEST(StackInfo, RankConstructorDefaults) {
  VStackInfoImp info(3);
  EXPECT_EQ(info.get_sizes(), (Sizes{0, 0, 0}));
  EXPECT_EQ(info.get_number_of_elements(), 0u);
  for (int dt : {0, int{VORN_DT_UINT8}, int{VORN_DT_DOUBLE}}) EXPECT_EQ(info.get_size(dt), 0u);
  EXPECT_EQ(info.get_lengths(), (Doubles{1.0, 1.0, 1.0}));
  EXPECT_EQ(info.get_offsets(), (Doubles{0.0, 0.0, 0.0}));
  EXPECT_EQ(info.get_labels(), (Strings{"", "", ""}));
  for (std::uint64_t axis = 0; axis < 3; ++axis) EXPECT_TRUE(info.is_equidistant(axis));
  EXPECT_EQ(info.get_dt(), 0);
  EXPECT_EQ(info.get_name(), "");
  EXPECT_EQ(info.get_description(), "");
}

// With rank 0 there are no axes, yet the element count is 1, the product of no sizes. Every
// axis-indexed getter and setter, set_variable_size included, throws VornError with id -15, and
// the rank is still 0 afterwards. A default VStackInfo handle reached through operator-> acts the
// same way.
TEST(StackInfo, RankZeroRefusesEveryAxis) {
  OpenInfo info;
  EXPECT_EQ(info.get_rank(), 0u);
  EXPECT_EQ(info.get_number_of_elements(), 1u);
  const std::vector<std::function<void()>> calls = {
      [&] { info.set_len(0, 1.0); },        [&] { info.set_off(0, 1.0); },
      [&] { info.set_label(0, "x"); },      [&] { info.set_units(0, si::value()); },
      [&] { info.set_col_labels(0, {}); },  [&] { info.set_col_positions(0, {}); },
      [&] { info.get_dimension_size(0); },  [&] { info.get_length(0); },
      [&] { info.get_offset(0); },          [&] { info.get_label(0); },
      [&] { info.get_col_labels(0); },      [&] { info.get_col_positions(0); },
      [&] { info.get_col_position(0, 0); }, [&] { info.is_equidistant(0); },
      [&] { info.get_units(0); },           [&] { info.set_variable_size(4); },
  };
  // ADD_FAILURE is reached only when a call returns normally, so each accepted axis is reported on
  // its own while the loop goes on to the next call.
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "accepted an axis of a rank-0 description";
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_msg(), "Invalid axis specified!");
      EXPECT_EQ(e.get_id(), -15);
    }
  }
  EXPECT_EQ(info.get_rank(), 0u);
  VStackInfo handle;
  EXPECT_EQ(handle->get_rank(), 0u);
  EXPECT_VORN_THROW(handle->get_length(0), "Invalid axis specified!");
}

// Re-creating with more axes keeps the per-axis values of the axes that were already there: axis 0
// keeps length 5 and axis 1 keeps label "y", while the new axis 2 gets defaults. With sizes 2, 3
// and 4 there are 24 elements. get_size(0) counts them at the description's own single type, 24 *
// 4 = 96 bytes, and at doubles 24 * 8 = 192.
TEST(StackInfo, RecreationKeepsRemainingAxes) {
  VStackInfoImp info;
  info.create({2, 3}, VORN_DT_SINGLE);
  info.set_len(0, 5.0);
  info.set_label(1, "y");
  info.create({2, 3, 4}, VORN_DT_SINGLE);
  EXPECT_EQ(info.get_lengths(), (Doubles{5.0, 1.0, 1.0}));
  EXPECT_EQ(info.get_labels(), (Strings{"", "y", ""}));
  EXPECT_EQ(info.get_offset(2), 0.0);
  EXPECT_TRUE(info.is_equidistant(2));
  EXPECT_EQ(info.get_number_of_elements(), 24u);
  EXPECT_EQ(info.get_size(0), 96u);
  EXPECT_EQ(info.get_size(VORN_DT_DOUBLE), 192u);
  // A zero in any axis size makes the element count zero.
  info.create({5, 0, 7}, VORN_DT_SINGLE);
  EXPECT_EQ(info.get_number_of_elements(), 0u);
}

// Each refused change must leave the sizes, type, element count, axis label and the SizeX field of
// the metadata record exactly as they were. The loop below checks this after every refusal.
TEST(StackInfo, RefusedChangesLeaveEverythingAsBefore) {
  OpenInfo info;
  info.create({4, 3}, VORN_DT_UINT16);
  info.set_label(0, "x");
  const struct {
    const char* what;
    std::function<void()> call;
  } refusals[] = {
      {"product",
       [&] {
         // 2^32 * 2^32 = 2^64 elements, which does not fit a 64-bit count.
         info.create({1ull << 32, 1ull << 32}, VORN_DT_UINT16);
       }},
      {"type",
       [&] {
         info.create({5, 5}, VORN_DT_UINT64);
       }},
      {"record sizes",
       [&] {
         // Six axes of size 1 hold a single element, so this refusal cannot come from the element
         // count.
         info.create({1, 1, 1, 1, 1, 1}, VORN_DT_UINT8);
       }},
      {"record size", [&] { info.create({1ull << 63}, VORN_DT_UINT8); }},
      {"variable size", [&] { info.set_variable_size(1ull << 62); }},
      {"variable type", [&] { info.set_variable_type(VORN_DT_UINT8); }},
  };
  for (const auto& r : refusals) {
    EXPECT_ANY_THROW(r.call()) << r.what;
    EXPECT_EQ(info.get_sizes(), (Sizes{4, 3})) << r.what;
    EXPECT_EQ(info.get_dt(), VORN_DT_UINT16) << r.what;
    EXPECT_EQ(info.get_number_of_elements(), 12u) << r.what;
    EXPECT_EQ(info.get_label(0), "x") << r.what;
    // SizeX still reads 4, so the record was not written before the refusal came.
    EXPECT_EQ(info.meta_data().SizeX.get<int64_t>(), 4) << r.what;
  }
  EXPECT_VORN_THROW(info.create({1ull << 32, 1ull << 32}, VORN_DT_UINT16),
                    "The product exceeds the maximum size.");
  EXPECT_THROW_MSG(info.create({5, 5}, VORN_DT_UINT64), std::invalid_argument, "Unsupported data type");
  EXPECT_VORN_THROW(info.set_variable_type(VORN_DT_UINT8), "The type is already set to 4.");

  // An untyped description has type 0. It refuses an unsupported type and stays at 0, then takes a
  // supported one, and that also writes the matching Ome type into the record.
  OpenInfo untyped(1);
  EXPECT_THROW_MSG(untyped.set_variable_type(VORN_DT_INT64), std::invalid_argument, "Unsupported data type");
  EXPECT_EQ(untyped.get_dt(), 0);
  untyped.set_variable_type(VORN_DT_SINGLE);
  EXPECT_EQ(untyped.get_dt(), VORN_DT_SINGLE);
  EXPECT_EQ(untyped.meta_data().Type.get<Ome::Type>(), Ome::get_type(VORN_DT_SINGLE));

  OpenInfo sized(3);
  sized.create({3, 4, 5}, VORN_DT_UINT8);
  // Only the last axis changes, so the count becomes 3 * 4 * 10 = 120.
  sized.set_variable_size(10);
  EXPECT_EQ(sized.get_sizes(), (Sizes{3, 4, 10}));
  EXPECT_EQ(sized.get_number_of_elements(), 120u);
}

// 2^62 one-byte elements come to exactly 2^62 bytes. As doubles the same count needs 2^65 bytes,
// so get_size throws instead of returning a wrapped value.
TEST(StackInfo, ByteCountBeyond64BitsIsAnError) {
  VStackInfoImp info;
  info.create({1ull << 62}, VORN_DT_UINT8);
  EXPECT_EQ(info.get_size(0), 1ull << 62);
  EXPECT_VORN_THROW(info.get_size(VORN_DT_DOUBLE), "The product exceeds the maximum size.");
}

// Computed positions are cell centres spread over the length and centred on zero. Length 8 over 4
// cells gives a spacing of 2 and centres -3, -1, 1 and 3. Index 4 equals the size, so it is
// refused with id -15.
TEST(StackInfo, ColumnPositions) {
  OpenInfo info(1);
  info.create(Sizes{4}, VORN_DT_UINT8);
  info.set_len(0, 8.0);
  EXPECT_EQ(info.get_col_positions(0), (Doubles{-3.0, -1.0, 1.0, 3.0}));
  EXPECT_EQ(info.get_col_position(0, 3), 3.0);
  try {
    info.get_col_position(0, 4);
    ADD_FAILURE();
  } catch (VornError& e) {
    EXPECT_STREQ(e.get_msg(), "Invalid pixel position!");
    EXPECT_EQ(e.get_id(), -15);
  }
  info.set_len(0, 4.0);  // computed positions follow the length
  EXPECT_EQ(info.get_col_positions(0), (Doubles{-1.5, -0.5, 0.5, 1.5}));
  EXPECT_EQ(info.get_col_position(0, 0), -1.5);
  // The computed list follows re-creation: 3 cells give 3 positions, and 0 cells give an empty
  // list in which every index is refused.
  info.create(Sizes{3}, VORN_DT_UINT8);
  EXPECT_EQ(info.get_col_positions(0).size(), 3u);
  info.create(Sizes{0}, VORN_DT_UINT8);
  EXPECT_TRUE(info.get_col_positions(0).empty());
  EXPECT_VORN_THROW(info.get_col_position(0, 0), "Invalid pixel position!");

  info.create(Sizes{3}, VORN_DT_UINT8);
  // Explicit positions make the axis non-equidistant. A list of the wrong length is refused and
  // leaves the old list in place, and an empty list brings back equidistant positions.
  info.set_col_positions(0, {0.5, 2.0, 7.0});
  EXPECT_FALSE(info.is_equidistant(0));
  EXPECT_EQ(info.get_col_position(0, 2), 7.0);
  EXPECT_VORN_THROW(info.set_col_positions(0, {1.0}), "Wrong number of positions!");
  EXPECT_EQ(info.get_col_positions(0), (Doubles{0.5, 2.0, 7.0}));
  info.set_col_positions(0, {});
  EXPECT_TRUE(info.is_equidistant(0));

  // Explicit positions that no longer fit the axis are read as equidistant, never past their end.
  info.set_col_positions(0, {0.5, 2.0, 7.0});
  info.create(Sizes{5}, VORN_DT_UINT8);
  EXPECT_TRUE(info.is_equidistant(0));
  EXPECT_EQ(info.get_col_position(0, 4), info.get_col_positions(0)[4]);
  // OpenInfo lets the test write 2 positions for a 5-cell axis and clear the equidistant flag
  // directly.
  info.col_positions_[0] = {1.0, 2.0};  // as a file reader may leave it
  info.equidistant_[0] = false;
  EXPECT_TRUE(info.is_equidistant(0));
  // Spacing is 4 / 5 = 0.8, so the centres run -1.6, -0.8, 0, 0.8, 1.6, and index 4 gives 1.6.
  EXPECT_DOUBLE_EQ(info.get_col_position(0, 4), 1.6);  // length 4 over 5 cells
  EXPECT_EQ(info.get_col_positions(0).size(), 5u);
  EXPECT_TRUE(info.is_equidistant(0));  // and stays so once its positions were computed
}

// Column labels must match the axis size or be empty, and a refused list keeps the old labels. The
// list setters set leading axes from a shorter list and drop values past the rank from a longer
// one.
TEST(StackInfo, ColumnLabelsAndListSetters) {
  VStackInfoImp info(3);
  info.create({4, 2, 2}, VORN_DT_UINT8);
  info.set_col_labels(0, {"a", "b", "c", "d"});
  EXPECT_VORN_THROW(info.set_col_labels(0, {"a", "b", "c"}), "Wrong number of labels!");
  EXPECT_EQ(info.get_col_labels(0), (Strings{"a", "b", "c", "d"}));
  info.set_col_labels(0, {});
  EXPECT_TRUE(info.get_col_labels(0).empty());

  info.set_len({2.0});
  EXPECT_EQ(info.get_lengths(), (Doubles{2.0, 1.0, 1.0}));
  info.set_off({1.0, 2.0, 3.0, 4.0, 5.0});
  EXPECT_EQ(info.get_offsets(), (Doubles{1.0, 2.0, 3.0}));
  info.set_labels({"x", "y", "z", "t"});
  EXPECT_EQ(info.get_labels(), (Strings{"x", "y", "z"}));
}

// With locked_ set, each listed setter throws and nothing changes: sizes, name, lengths and the
// acquisition date stay as they were. create and set_info are refused as well.
TEST(StackInfo, LockedDescriptionRefusesEverySetter) {
  OpenInfo info(2);
  info.create({4, 3}, VORN_DT_UINT8);
  info.set_name("kept");
  info.locked_ = true;
  const std::vector<std::function<void()>> setters = {
      [&] {
        info.create({2, 2}, VORN_DT_UINT8);
      },
      [&] { info.create(&info, 0); },
      [&] { info.set_info(&info); },
      [&] { info.set_name("x"); },
      [&] { info.set_acquisition_date(); },
      [&] { info.set_description("x"); },
      [&] { info.set_len(0, 2.0); },
      [&] { info.set_len({2.0}); },
      [&] { info.set_off(0, 2.0); },
      [&] { info.set_off({2.0}); },
      [&] { info.set_labels({"x"}); },
      [&] { info.set_col_labels(0, {}); },
      [&] { info.set_col_positions(0, {}); },
      [&] { info.set_label(0, "x"); },
      [&] { info.set_units(0, si::value()); },
      [&] { info.set_data_units(si::value()); },
  };
  for (const auto& setter : setters) EXPECT_VORN_THROW(setter(), "Cannot set values. Object locked!");
  EXPECT_EQ(info.get_sizes(), (Sizes{4, 3}));
  EXPECT_EQ(info.get_name(), "kept");
  EXPECT_EQ(info.get_lengths(), (Doubles{1.0, 1.0}));
  EXPECT_TRUE(info.meta_data().AcquisitionDate.is_null());

  // Some paths still write while locked. set_stack_position works, set_variable_size changes the
  // last axis from 3 to 5, and a direct write to the metadata record is what get_name then
  // returns.
  VStackPosition position;
  position.create(&info, 0);
  info.set_stack_position(position);
  info.set_variable_size(5);
  EXPECT_EQ(info.get_sizes(), (Sizes{4, 5}));
  info.meta_data().Name.set(Json::Value("through the record"));
  EXPECT_EQ(info.get_name(), "through the record");
  // The copy constructor carries the lock flag over.
  OpenInfo copy(info);
  EXPECT_TRUE(copy.locked_);
}

// Creating from another description takes type, sizes, lengths, offsets, labels, name,
// description, column labels and explicit positions. It does not take units, so the metre on axis
// 0 becomes dimensionless, and the stack position is rebuilt for the target.
TEST(StackInfo, CreateFromAnotherTakesAllButUnits) {
  VStackInfoImp source(2);
  source.create({3, 2}, VORN_DT_INT16);
  source.set_len({6.0, 4.0});
  source.set_off({1.0, 2.0});
  source.set_labels({"x", "y"});
  source.set_name("n");
  source.set_description("d");
  source.set_col_labels(0, {"a", "b", "c"});
  source.set_col_positions(1, {0.0, 9.0});
  si::value metre;
  metre.set_value("m", 1.0);
  source.set_units(0, metre);

  VStackInfoImp target(1);
  target.create(&source, 0);
  EXPECT_EQ(target.get_dt(), VORN_DT_INT16);
  EXPECT_EQ(target.get_sizes(), (Sizes{3, 2}));
  EXPECT_EQ(target.get_lengths(), (Doubles{6.0, 4.0}));
  EXPECT_EQ(target.get_offsets(), (Doubles{1.0, 2.0}));
  EXPECT_EQ(target.get_labels(), (Strings{"x", "y"}));
  EXPECT_EQ(target.get_name(), "n");
  EXPECT_EQ(target.get_description(), "d");
  EXPECT_EQ(target.get_col_labels(0), (Strings{"a", "b", "c"}));
  EXPECT_FALSE(target.is_equidistant(1));
  EXPECT_EQ(target.get_col_positions(1), (Doubles{0.0, 9.0}));
  EXPECT_TRUE(target.get_units(0).is_dimensionless());
  EXPECT_TRUE(target.get_stack_position().is_valid_for(&target));

  // A non-zero type argument overrides the source type, and a null source throws.
  VStackInfoImp wider(1);
  wider.create(&source, VORN_DT_DOUBLE);
  EXPECT_EQ(wider.get_dt(), VORN_DT_DOUBLE);
  EXPECT_VORN_THROW(wider.create(nullptr, 0), "Invalid source description!");
}

// set_info does not take the source's sizes, so 3 column labels meet 4 columns and are refused.
// The length and name copied before that point stay, and the target's column labels stay empty.
TEST(StackInfo, SetInfoStopsAtTheFirstRefusal) {
  VStackInfoImp source(1);
  source.create(Sizes{3}, VORN_DT_UINT8);
  source.set_len(0, 9.0);
  source.set_name("n");
  source.set_col_labels(0, {"a", "b", "c"});
  VStackInfoImp target(1);
  target.create(Sizes{4}, VORN_DT_UINT8);
  EXPECT_VORN_THROW(target.set_info(&source), "Wrong number of labels!");
  EXPECT_EQ(target.get_length(0), 9.0);
  EXPECT_EQ(target.get_name(), "n");
  EXPECT_TRUE(target.get_col_labels(0).empty());
}

// The copy shares no state with its source. Names and descriptions change independently, and the
// copy still reads its own values after the source is destroyed.
TEST(StackInfo, CopiesAreIndependent) {
  auto source = std::make_unique<VStackInfoImp>(2);
  source->create({4, 3}, VORN_DT_UINT8);
  source->set_name("source");
  source->set_description("text");
  VStackInfoImp copy(*source);
  copy.set_name("copy");
  EXPECT_EQ(source->get_name(), "source");
  source->set_description("changed");
  EXPECT_EQ(copy.get_description(), "text");
  source.reset();
  EXPECT_EQ(copy.get_name(), "copy");
  EXPECT_EQ(copy.get_description(), "text");
  EXPECT_EQ(copy.meta_data().SizeX.get<int64_t>(), 4);
  EXPECT_EQ(copy.meta_data().Planes.views.size(), 1u);
  copy.set_off(0, 2.5);  // the copied plane views write into the copy's own tree
  EXPECT_EQ(copy.meta_data().Planes.views[0]->PositionX.get<double>(), 2.5);
}

// The dimensions of the projection follow the rank: 2 by 2 for rank 2, and 3 by 3 after
// re-creating at rank 3.
TEST(StackInfo, StackPositionFollowsTheShape) {
  VStackInfoImp info(2);
  info.create({4, 3}, VORN_DT_UINT8);
  EXPECT_EQ(info.get_stack_position().projection.get_size(true), (std::vector<size_t>{2, 2}));
  info.create({4, 3, 2}, VORN_DT_UINT8);
  EXPECT_EQ(info.get_stack_position().projection.get_size(true), (std::vector<size_t>{3, 3}));
  VStackPosition other;
  other.create(Sizes{4, 3}, 0);
  try {
    // A position built for rank 2 does not match the rank-3 description and is refused with id -1.
    info.set_stack_position(other);
    ADD_FAILURE();
  } catch (VornError& e) {
    EXPECT_STREQ(e.get_msg(), "Invalid global stack position!");
    EXPECT_EQ(e.get_id(), -1);
  }
}

TEST(StackInfo, BuiltFromARemoteStack) {
  vorn::test::FakeRemoteStack remote;
  remote.sizes_ = {64, 64, 8};
  remote.labels_ = {"x", "y", "z"};
  remote.lengths_ = {32.0, 16.0, 4.0};
  remote.offsets_ = {1.0, 2.0, 3.0};
  remote.type_ = VORN_DT_UINT64;  // taken as it is
  VStackInfoImp info(remote);
  EXPECT_EQ(remote.calls, (Strings{"labels", "type", "sizes", "lengths", "offsets", "name", "description"}));
  EXPECT_EQ(info.get_sizes(), remote.sizes_);
  EXPECT_EQ(info.get_dt(), VORN_DT_UINT64);
  EXPECT_EQ(info.get_labels(), remote.labels_);
  EXPECT_EQ(info.get_lengths(), remote.lengths_);
  EXPECT_EQ(info.get_offsets(), remote.offsets_);
  EXPECT_EQ(info.get_name(), "fake");
  EXPECT_EQ(info.get_description(), "a fake stack");
  Ome::Image<Json::SignalingReference>& image = info.meta_data();
  EXPECT_TRUE(image.Type.is_null());
  EXPECT_EQ(image.DimensionOrder.get<Ome::DimensionOrder>(), Ome::order_XYZTC);
  EXPECT_EQ(image.SizeZ.get<int64_t>(), 8);
  EXPECT_EQ(image.Planes.views.size(), 8u);
}

}  // namespace
