// iterator_test.cpp -- the typed cursors: visiting order, typed access, errors.
#include <complex>

#include "VornStacks.h"
#include "stack_test_util.h"
#include "vorn_test.h"

namespace {

using vorn::test::filled_stack;
using vorn::test::region;
using Sizes = std::vector<std::uint64_t>;

/// The values (= linear indices) a cursor visits.
std::vector<int> visit(const VStackInterface& stack, const VStackRegion& r) {
  // Each element is read as vorn_int32 whatever the stack's element type is, so the same helper
  // serves every typed stack.
  std::vector<int> seen;
  const auto cursor = stack.get_iterator(r);
  for (; !cursor->is_end(); ++*cursor) {
    vorn_int32 value;
    cursor->get(value);
    seen.push_back(value);
  }
  return seen;
}

// With sizes {4, 3, 2}, an element's index is x + 4y + 12z, and the first axis in a region's order
// is walked fastest. The "block" case runs x and y over 1..2 and z over 0..1, giving 5, 6, 9, 10,
// 17, 18, 21, 22.
TEST(StackIterator, VisitsTheRegionInItsOrder) {
  const VStackImp cube = filled_stack<vorn_int16>({4, 3, 2});
  const VStackImp flat = filled_stack<vorn_int16>({3, 2});
  const VStackImp hollow = filled_stack<vorn_int16>({0, 3});
  std::vector<int> all(24);
  for (int i = 0; i < 24; ++i) all[i] = i;
  // In "partial order", only axis 0 is walked and y = 2, z = 1 stay at the region's start, giving
  // 21 and 22. "No walked axis" yields only the start element 2 + 4 + 12 = 18. "Empty outside the
  // stack" shows that a region whose start passes its end is accepted and simply yields nothing.
  const struct {
    const char* what;
    const VStackImp& stack;
    VStackRegion region;
    std::vector<int> expected;
  } cases[] = {
      {"full", cube, region({0, 0, 0}, {4, 3, 2}, {0, 1, 2}), all},
      {"block", cube, region({1, 1, 0}, {3, 3, 2}, {0, 1, 2}), {5, 6, 9, 10, 17, 18, 21, 22}},
      {"permuted", flat, region({0, 0}, {3, 2}, {1, 0}), {0, 3, 1, 4, 2, 5}},
      {"single element", cube, region({3, 2, 1}, {4, 3, 2}, {0, 1, 2}), {23}},
      {"empty", cube, region({2, 0, 0}, {2, 3, 2}, {0, 1, 2}), {}},
      {"empty outside the stack", cube, region({9, 0, 0}, {5, 3, 2}, {0, 1, 2}), {}},
      {"partial order at the region's planes", cube, region({1, 2, 1}, {3, 3, 2}, {0}), {21, 22}},
      {"no walked axis", cube, region({2, 1, 1}, {3, 2, 2}, {}), {18}},
      {"end marker on an empty axis", hollow, region({0, 0}, {VStackRegion::end_of_axis, 3}, {0, 1}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(visit(c.stack, c.region), c.expected) << c.what;
}

// The four regions fail because an end passes size 4, a start is negative, the fixed y plane 3
// lies past size 3, or the region has more axes than the stack.
TEST(StackIterator, RefusesRegionsOutsideTheStackAndWrongTypes) {
  const VStackImp stack = filled_stack<vorn_uint16>({4, 3});
  const struct {
    VStackRegion region;
  } outside[] = {
      {region({0, 0}, {5, 3}, {0, 1})},
      {region({-1, 0}, {4, 3}, {0, 1})},
      {region({0, 3}, {4, 4}, {0})},  // the fixed plane lies past the stack
      {region({0, 0, 0}, {4, 3, 1}, {0, 1, 2})},
  };
  for (const auto& c : outside) {
    try {
      // The stack is uint16 and the cursor int16, yet the region error is what comes out. The
      // region is checked before the type.
      VStackInterface::iterator<vorn_int16> cursor(&stack, c.region);  // the region error comes first
      ADD_FAILURE() << "accepted";
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_msg(), "Cannot create iterator over region exceeding the stack!");
      EXPECT_EQ(e.get_id(), -15);
    }
  }
  const VStackRegion inside = region({0, 0}, {4, 3}, {0, 1});
  EXPECT_VORN_THROW((VStackInterface::iterator<vorn_int16>(&stack, inside)), "Invalid iterator type!");
  EXPECT_VORN_THROW((VStackInterface::const_iterator<vorn_int16>(&stack, inside)), "Invalid iterator type!");
  // A stack that was never created has no element type, so get_iterator itself refuses.
  VStackImp untyped(1);
  EXPECT_VORN_THROW(untyped.get_iterator(inside), "Invalid type!");
}

TEST(StackIterator, ReadsAndWritesAsAnyElementType) {
  // The fill starts at 254 and wraps in uint8.
  VStackImp bytes = filled_stack<vorn_uint8>({3}, 254);  // 254, 255, 0
  VStackRegion all;
  all.create(&bytes, 0);
  auto cursor = bytes.get_iterator(all);
  // get_iterator hands out a const_iterator typed with the stack's own element type.
  EXPECT_NE(dynamic_cast<VStackInterface::const_iterator<vorn_uint8>*>(cursor.get()), nullptr);
  double d;
  cursor->get(d);
  EXPECT_EQ(d, 254.0);
  cursor->set(-1.0);  // truncated to 64 bits, low byte
  EXPECT_EQ(bytes.get_data_ptr()[0], 255);
  // The real part 300 keeps its low byte, 300 − 256 = 44, and the imaginary part is dropped.
  cursor->set(std::complex<vorn_int32>(300, 5));
  EXPECT_EQ(bytes.get_data_ptr()[0], 44);
  vorn_uint8 same;
  cursor->get(same);
  EXPECT_EQ(same, 44);

  VStackImp complex_stack(1);
  complex_stack.create({1}, VORN_DT_COMPLEX | VORN_DT_SINGLE);
  *reinterpret_cast<std::complex<float>*>(complex_stack.get_data_ptr()) = {1.5f, -2.5f};
  VStackRegion one;
  one.create(&complex_stack, 0);
  auto c = complex_stack.get_iterator(one);
  float real;
  // Reading a complex element as a real type gives its real part.
  c->get(real);
  EXPECT_EQ(real, 1.5f);
  std::complex<double> both;
  c->get(both);
  EXPECT_EQ(both, std::complex<double>(1.5, -2.5));
}

// Post-increment returns a reference to the element it leaves, so writing through it after the
// cursor has ended still changes stack element 1.
TEST(StackIterator, PostIncrementReturnsTheElementAndEnds) {
  VStackImp stack = filled_stack<vorn_int32>({2});
  VStackRegion all;
  all.create(&stack, 0);
  VStackInterface::iterator<vorn_int32> it(&stack, all);
  EXPECT_EQ(it++, 0);
  vorn_int32& last = it++;
  EXPECT_EQ(last, 1);
  EXPECT_TRUE(it.is_end());
  last = 7;
  EXPECT_EQ(reinterpret_cast<vorn_int32*>(stack.get_data_ptr())[1], 7);
}

}  // namespace
