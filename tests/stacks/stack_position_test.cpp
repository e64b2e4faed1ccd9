// stack_position_test.cpp -- the position of a stack in global coordinates.
#include "VornStacks.h"
#include "vorn_test.h"

namespace {

using Sizes = std::vector<std::uint64_t>;
using Doubles = std::vector<double>;

// With 0 as the global rank, the stack rank is used and the projection is the identity. With 5,
// the projection is 5 by 3, and each run of five values has a 1 at its own global axis. A global
// rank below the stack rank is refused and leaves the 5 axes in place.
TEST(StackPosition, CreateShapesAxesOffsetsAndIdentity) {
  VStackPosition position;
  position.create(Sizes{100, 200, 5}, 0);
  EXPECT_EQ(position.axes.size(), 3u);
  EXPECT_EQ(position.offset, (Doubles{0, 0, 0}));
  EXPECT_EQ(position.projection, (Doubles{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  position = VStackPosition();
  position.create(Sizes{100, 200, 5}, 5);
  EXPECT_EQ(position.axes.size(), 5u);
  EXPECT_EQ(position.projection.get_size(true), (std::vector<size_t>{5, 3}));
  EXPECT_EQ(position.projection, (Doubles{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_VORN_THROW(position.create(Sizes{100, 200, 5}, 2),
                    "Rank cannot be larger than the number of global axes!");
  EXPECT_EQ(position.axes.size(), 5u);
}

// Each axis label becomes a global axis name, and an empty label gives an empty name.
TEST(StackPosition, AxisNamesFromLabels) {
  VStackInfoImp info(3);
  info.create({2, 2, 2}, VORN_DT_UINT8);
  info.set_labels({"x", "y", ""});
  VStackPosition position;
  position.create(&info, 0);
  ASSERT_EQ(position.axes.size(), 3u);
  EXPECT_TRUE(position.axes[0] == std::string("x"));
  EXPECT_TRUE(position.axes[1] == std::string("y"));
  EXPECT_TRUE(position.axes[2].empty());
}

// A default position is valid for no description. One built for rank 3 becomes invalid once the
// description is re-created at rank 2, and reshaping the axes to 1 by 2 also invalidates it.
TEST(StackPosition, Validity) {
  VStackInfoImp rank0, rank3(3);
  rank3.create({2, 2, 2}, VORN_DT_UINT8);
  EXPECT_FALSE(VStackPosition().is_valid_for(&rank0));
  EXPECT_FALSE(VStackPosition().is_valid_for(&rank3));
  VStackPosition position;
  position.create(&rank3, 0);
  EXPECT_TRUE(position.is_valid_for(&rank3));
  rank3.create({2, 2}, VORN_DT_UINT8);
  EXPECT_FALSE(position.is_valid_for(&rank3));
  VStackPosition row;
  row.create(&rank3, 0);
  row.axes.set_size({1, 2}, VProparrayBase::reshape);
  EXPECT_FALSE(row.is_valid_for(&rank3));
}

// Re-creation keeps values at their linear places. Offsets 5 and 6 gain a 0, places 0 to 3 of the
// old identity are kept, and the new diagonal places 4 and 8 become 1.
TEST(StackPosition, RecreatedInPlaceKeepsLinearPlaces) {
  VStackPosition position;
  position.create(Sizes{2, 2}, 0);
  position.offset[0] = 5.0;
  position.offset[1] = 6.0;
  position.create(Sizes{2, 2, 2}, 3);
  EXPECT_EQ(position.offset, (Doubles{5.0, 6.0, 0.0}));
  // The old element (1, 1) at linear place 3 is now (0, 1).
  EXPECT_EQ(position.projection, (Doubles{1, 0, 0, 1, 1, 0, 0, 0, 1}));
}

// After a move, the source still holds the 1 by 1 identity, the same as the target.
TEST(StackPosition, MovingLeavesTheSource) {
  VStackPosition source;
  source.create(Sizes{2}, 0);
  VStackPosition moved(std::move(source));
  EXPECT_EQ(source.projection, (Doubles{1}));
  VStackPosition assigned;
  assigned = std::move(moved);
  EXPECT_EQ(moved.projection, (Doubles{1}));
  EXPECT_EQ(assigned.projection, (Doubles{1}));
}

}  // namespace
