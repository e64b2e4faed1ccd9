// stack_region_test.cpp -- fitting regions to stacks, and describing a region of a stack.
#include "VornStacks.h"
#include "stack_test_util.h"
#include "vorn_test.h"

namespace {

using vorn::test::region;
using Sizes = std::vector<std::uint64_t>;
using Indices = std::vector<std::int64_t>;
using Order = std::vector<std::uint64_t>;
// An end of kEnd stands for the full size of that axis, as the second case shows with 3.
constexpr std::int64_t kEnd = VStackRegion::end_of_axis;

// Each case gives the stack sizes, the region, the extents expected in region axis order, and
// whether the region lies wholly inside the stack. It also gives the part read from the stack
// (src) and where that part lands in the result (dst).
struct FitCase {
  const char* what;
  Sizes stack;
  VStackRegion region;
  Sizes extents;
  bool fits;
  Indices src_begin, src_end;
  Order src_order;
  Indices dst_begin, dst_end;
  Order dst_order;
};

// In "permuted, past the end", region axis 0 is stack axis 1 with 3 cells, and axis 1 is stack
// axis 0 from 2 to 6 with 4 cells, giving extents 3, 4. src is clipped to 2..4 in stack order, and
// dst covers 0..3 and 0..2 in order 1, 0. In "fixed plane", stack axis 1 is held at 1 and put last
// in src order. When an extra axis range leaves out index 0, its dst end is 0.
TEST(StackRegion, ValidateFitsTheRegionToTheStack) {
  const FitCase cases[] = {
      {"inside",
       {4, 3},
       region({1, 0}, {3, 3}, {0, 1}),
       {2, 3},
       true,
       {1, 0},
       {3, 3},
       {0, 1},
       {0, 0},
       {2, 3},
       {0, 1}},
      {"before the start, end marker",
       {4, 3},
       region({-1, 0}, {2, kEnd}, {0, 1}),
       {3, 3},
       false,
       {0, 0},
       {2, 3},
       {0, 1},
       {1, 0},
       {3, 3},
       {0, 1}},
      {"permuted, past the end",
       {4, 3},
       region({2, 0}, {6, 3}, {1, 0}),
       {3, 4},
       false,
       {2, 0},
       {4, 3},
       {0, 1},
       {0, 0},
       {3, 2},
       {1, 0}},
      {"fixed plane",
       {4, 3, 5},
       region({0, 1, 2}, {4, 2, 3}, {2, 0}),
       {1, 4},
       true,
       {0, 1, 2},
       {4, 2, 3},
       {0, 2, 1},
       {0, 0},
       {1, 4},
       {1, 0}},
      {"axis beyond the stack",
       {4, 3},
       region({0, 0, 0}, {4, 3, 1}, {0, 1, 2}),
       {4, 3, 1},
       false,
       {0, 0},
       {4, 3},
       {0, 1},
       {0, 0, 0},
       {4, 3, 1},
       {0, 1, 2}},
      {"axis beyond the stack missing index 0",
       {4, 3},
       region({0, 0, -3}, {4, 3, -1}, {0, 1, 2}),
       {4, 3, 2},
       false,
       {0, 0},
       {4, 3},
       {0, 1},
       {0, 0, 0},
       {4, 3, 0},
       {0, 1, 2}},
  };
  for (const FitCase& c : cases) {
    VStackImp stack(c.stack.size());
    stack.create(c.stack, VORN_DT_UINT8);
    // fits starts at the wrong answer so the test sees validate write it.
    bool fits = !c.fits;
    VStackRegion src, dst;
    EXPECT_EQ(c.region.validate(&stack, fits, src, dst), c.extents) << c.what;
    EXPECT_EQ(fits, c.fits) << c.what;
    EXPECT_EQ(src.begin, c.src_begin) << c.what;
    EXPECT_EQ(src.end, c.src_end) << c.what;
    EXPECT_EQ(src.axis_order, c.src_order) << c.what;
    EXPECT_EQ(src.dt, VORN_DT_UINT8) << c.what;
    EXPECT_EQ(dst.begin, c.dst_begin) << c.what;
    EXPECT_EQ(dst.end, c.dst_end) << c.what;
    EXPECT_EQ(dst.axis_order, c.dst_order) << c.what;
  }
}

// An end list of the wrong length, a begin past its end, or fewer axes than the stack rank give id
// -1. A repeated or out-of-range permutation gives id -15.
TEST(StackRegion, ValidateRefusesMalformedRegions) {
  VStackImp stack(2);
  stack.create({4, 3}, VORN_DT_UINT8);
  bool fits;
  const struct {
    VStackRegion region;
    const char* message;
    int id;
  } cases[] = {
      {region({0, 0}, {1, 1, 1}, {0, 1}), "Called on invalid region!", -1},
      {region({3, 0}, {2, 3}, {0, 1}), "Called on invalid region!", -1},
      {region({0}, {4}, {0}), "Called on invalid region!", -1},
      {region({0, 0}, {4, 3}, {0, 0}), "Invalid permutation!", -15},
      {region({0, 0}, {4, 3}, {2}), "Invalid permutation!", -15},
  };
  for (const auto& c : cases) {
    try {
      c.region.validate(&stack, fits);
      ADD_FAILURE() << c.message;
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_msg(), c.message);
      EXPECT_EQ(e.get_id(), c.id);
    }
  }
}

// Begin past end makes a region empty, and its pixel count throws. A default region counts 1, the
// product of no extents. The count ignores stack bounds: 3 * 5 = 15.
TEST(StackRegion, EmptinessAndPixelCount) {
  const VStackRegion reversed = region({0, 3}, {4, 2}, {0, 1});
  EXPECT_TRUE(reversed.is_empty());
  EXPECT_VORN_THROW(reversed.get_num_pixels(), "Invalid region!");
  EXPECT_FALSE(VStackRegion().is_empty());
  EXPECT_EQ(VStackRegion().get_num_pixels(), 1u);
  EXPECT_EQ(region({-1, 0}, {2, 5}, {0, 1}).get_num_pixels(), 15u);
}

// A whole-stack region spans 0 to each size in natural order and takes the stack's type. The
// physical region of rank 2 starts at zeros with an identity matrix.
TEST(StackRegion, CreateWholeStack) {
  VStackRegion r;
  r.create(Sizes{4, 3}, 0);
  EXPECT_EQ(r.begin, (Indices{0, 0}));
  EXPECT_EQ(r.end, (Indices{4, 3}));
  EXPECT_EQ(r.axis_order, (Order{0, 1}));
  EXPECT_EQ(r.dt, 0);
  VStackImp stack(Ome::type_uint16, {4, 3}, Ome::order_XYZTC);
  r.create(&stack, 0);
  EXPECT_EQ(r.dt, VORN_DT_UINT16);

  const VStackPhysicalRegion physical(2);
  EXPECT_EQ(physical.begin, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(physical.end, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(physical.matrix, (std::vector<double>{1.0, 0.0, 0.0, 1.0}));
  EXPECT_EQ(physical.dt, 0);
}

// Length 10 over 100 cells gives a spacing of 0.1, with cell i centred at -5 + 0.1 * (i + 0.5).
// Cells 50 to 99 give length 5 and centre 2.5, and cells -10 to 9 give length 2 and centre -5.
// Cells before index 0 get empty column labels.
TEST(StackRegion, DescriptionOfARegionKeepsPhysicalExtentAndCentre) {
  VStackInfoImp source(1);
  source.create({100}, VORN_DT_UINT8);
  source.set_len(0, 10.0);
  source.set_label(0, "x");
  source.set_col_labels(0, std::vector<std::string>(100, "c"));
  const struct {
    std::int64_t begin, end;
    std::uint64_t size;
    double length, offset;
  } cases[] = {{50, 100, 50, 5.0, 2.5}, {-10, 10, 20, 2.0, -5.0}, {0, kEnd, 100, 10.0, 0.0}};
  for (const auto& c : cases) {
    VStackInfoImp target;
    target.create(&source, region({c.begin}, {c.end}, {0}));
    EXPECT_EQ(target.get_sizes(), Sizes{c.size});
    EXPECT_DOUBLE_EQ(target.get_length(0), c.length);
    EXPECT_DOUBLE_EQ(target.get_offset(0), c.offset);
    EXPECT_EQ(target.get_label(0), "x");
    EXPECT_EQ(target.get_dt(), VORN_DT_UINT8);
    const std::vector<std::string>& labels = target.get_col_labels(0);
    ASSERT_EQ(labels.size(), c.size);
    EXPECT_EQ(labels.front(), c.begin < 0 ? "" : "c");
  }
}

// Explicit positions carry over per cell, and the two cells before index 0 read 0 here. Length and
// offset stay at 1 and 0.
TEST(StackRegion, DescriptionOfARegionOfExplicitPositions) {
  VStackInfoImp source(1);
  source.create({100}, VORN_DT_UINT8);
  std::vector<double> positions(100);
  for (int i = 0; i < 100; ++i) positions[i] = i;
  source.set_col_positions(0, positions);
  VStackInfoImp target;
  target.create(&source, region({-2}, {3}, {0}));
  EXPECT_EQ(target.get_sizes(), Sizes{5});
  EXPECT_FALSE(target.is_equidistant(0));
  EXPECT_EQ(target.get_col_positions(0), (std::vector<double>{0, 0, 0, 1, 2}));
  EXPECT_EQ(target.get_length(0), 1.0);
  EXPECT_EQ(target.get_offset(0), 0.0);
}

// Source axis 2 is fixed at index 3, whose plane sits at 2, so that 2 moves into the third global
// offset. The 3 by 2 projection maps target axis 0 to global axis 1.
TEST(StackRegion, DroppedAxisMovesIntoThePositionOffset) {
  VStackInfoImp source(3);
  source.create({4, 3, 5}, VORN_DT_UINT8);
  source.set_len(2, 10.0);  // planes at -4, -2, 0, 2, 4
  source.set_name("src");
  VStackInfoImp target;
  target.create(&source, region({0, 0, 3}, {4, 3, 4}, {1, 0}));
  EXPECT_EQ(target.get_sizes(), (Sizes{3, 4}));
  EXPECT_EQ(target.get_name(), "src");
  const VStackPosition& pos = target.get_stack_position();
  ASSERT_EQ(pos.offset.size(), 3u);
  EXPECT_EQ(pos.offset, (std::vector<double>{0.0, 0.0, 2.0}));
  // target axis 0 is source axis 1, target axis 1 source axis 0
  EXPECT_EQ(pos.projection, (std::vector<double>{0, 1, 0, 1, 0, 0}));
}

}  // namespace
