// stack_copy_test.cpp -- copying stacks and regions with conversion, padding and permutation.
#include <algorithm>
#include <complex>
#include <stdexcept>
#include <typeinfo>

#include "VornStacks.h"
#include "segment_guard.h"
#include "stack_test_util.h"
#include "vorn_test.h"

namespace {

using vorn::test::elements;
using vorn::test::filled_stack;
using vorn::test::region;
using Sizes = std::vector<std::uint64_t>;

/// What copying `r` of a source of these sizes (element i = i + 1) must give, index by index:
/// destination index -> source index (region order, begin and planes), 0 outside the source.
std::vector<int> reference_copy(const Sizes& sizes, const VStackRegion& r, Sizes& out_sizes) {
  // One output size per axis listed in axis_order; axes left out of the order contribute a single
  // plane at their begin index.
  out_sizes.clear();
  for (std::uint64_t a : r.axis_order) {
    // end_of_axis stands for the source's size on that axis.
    const std::int64_t end =
        r.end[a] == VStackRegion::end_of_axis ? static_cast<std::int64_t>(sizes[a]) : r.end[a];
    // For example begin -1 and end 5 on an axis of size 4 give 6, one padded element on each side.
    out_sizes.push_back(static_cast<std::uint64_t>(end - r.begin[a]));
  }
  std::uint64_t count = 1;
  for (std::uint64_t s : out_sizes) count *= s;
  // Every source element is nonzero (element i = i + 1), so 0 here marks a destination element
  // that falls outside the source.
  std::vector<int> out(count, 0);
  for (std::uint64_t linear = 0; linear < count; ++linear) {
    // Axes not in axis_order keep their begin index for every destination element.
    std::vector<std::int64_t> index(r.begin.begin(), r.begin.end());
    std::uint64_t rest = linear;
    // The first axis in axis_order varies fastest in the destination.
    for (std::size_t k = 0; k < out_sizes.size(); ++k) {
      index[r.axis_order[k]] += static_cast<std::int64_t>(rest % out_sizes[k]);
      rest /= out_sizes[k];
    }
    std::int64_t source = 0, stride = 1;
    bool inside = true;
    for (std::size_t a = 0; a < index.size(); ++a) {
      // Axes beyond the source's rank have size 1, so only index 0 on them lies inside the source.
      const std::int64_t size = a < sizes.size() ? static_cast<std::int64_t>(sizes[a]) : 1;
      if (index[a] < 0 || index[a] >= size) inside = false;
      source += index[a] * stride;
      stride *= size;
    }
    // For sizes {4, 3, 2} and index {1, 2, 1}: source = 1 + 2 * 4 + 1 * 12 = 21, stored as 22.
    out[linear] = inside ? static_cast<int>(source) + 1 : 0;
  }
  return out;
}

// Each region is copied and compared element by element with reference_copy, covering padding,
// permutation, dropped axes and an extra axis beyond the source's rank.
TEST(StackCopy, RegionsAgainstReference) {
  const Sizes sizes{4, 3, 2};
  const VStackImp source = filled_stack<vorn_int32>(sizes, 1);
  constexpr std::int64_t kEnd = VStackRegion::end_of_axis;
  const VStackRegion cases[] = {
      region({0, 0, 0}, {4, 3, 2}, {0, 1, 2}),         // whole
      region({1, 0, 0}, {3, 3, 2}, {0, 1, 2}),         // block in order
      region({0, 0, 0}, {4, 3, 2}, {2, 0, 1}),         // permuted
      region({0, 0, 0}, {4, 3, 2}, {1, 0, 2}),         // transposed planes
      region({-1, 0, 0}, {5, kEnd, 2}, {0, 1, 2}),     // padded on both sides
      region({0, 0, 1}, {4, 3, 2}, {0, 1}),            // one plane
      region({1, -1, 1}, {3, 2, 2}, {1, 0}),           // plane, padded, permuted
      region({0, 0, 0, -1}, {4, 3, 2, 2}, {0, 3, 1}),  // extra axis around index 0
      region({0, 0, 0, 1}, {4, 3, 2, 3}, {0, 3}),      // extra axis missing index 0
      region({0, 0, 0, 1}, {4, 3, 2, 2}, {0, 1, 2}),   // whole source, extra plane past index 0
      region({5, 0, 0}, {7, 3, 2}, {0, 1, 2}),         // entirely past the source
      region({0, 0, 7}, {4, 3, 8}, {0, 1}),            // a plane outside the source
  };
  for (const VStackRegion& r : cases) {
    Sizes expected_sizes;
    const std::vector<int> expected = reference_copy(sizes, r, expected_sizes);
    // The target starts with a different size and nonzero contents; any 99 left over shows the
    // copy did not resize and overwrite it fully.
    VStackImp target = filled_stack<vorn_int32>({3}, 99);  // stale contents must not survive
    target.copy(&source, r);
    ASSERT_EQ(target.get_sizes(), expected_sizes);
    EXPECT_EQ(elements<vorn_int32>(target), expected);
  }
}

TEST(StackCopy, ConvertsWholeStacks) {
  const VStackImp shorts = filled_stack<vorn_int16>({3, 2}, -2);
  VStackImp target;
  // Converting int16 values -2 .. 3 to single keeps the values.
  target.copy(&shorts, VORN_DT_SINGLE);
  EXPECT_EQ(target.get_dt(), VORN_DT_SINGLE);
  EXPECT_EQ(elements<vorn_single>(target), (std::vector<vorn_single>{-2, -1, 0, 1, 2, 3}));
  // Type 0 keeps the source's element type.
  target.copy(&shorts, 0);
  EXPECT_EQ(target.get_dt(), VORN_DT_INT16);
  EXPECT_EQ(elements<vorn_int16>(target), elements<vorn_int16>(shorts));
  // Converting to complex gives an imaginary part of 0.
  target.copy(&shorts, VORN_DT_COMPLEX | VORN_DT_SINGLE);
  EXPECT_EQ(elements<std::complex<float>>(target)[0], std::complex<float>(-2, 0));

  VStackImp complex_source(1);
  complex_source.create({2}, VORN_DT_COMPLEX | VORN_DT_DOUBLE);
  auto* values = reinterpret_cast<std::complex<double>*>(complex_source.get_data_ptr());
  values[0] = {2.9, 7.0};
  values[1] = {-1.5, 3.0};
  // Complex to real keeps the real part, and the conversion to int16 then gives 2.9 -> 2 and -1.5
  // -> -1.
  target.copy(&complex_source, VORN_DT_DOUBLE);
  EXPECT_EQ(elements<vorn_double>(target), (std::vector<vorn_double>{2.9, -1.5}));
  target.copy(&complex_source, VORN_DT_INT16);
  EXPECT_EQ(elements<vorn_int16>(target), (std::vector<vorn_int16>{2, -1}));
}

TEST(StackCopy, ConvertsInsideRegions) {
  const VStackImp bytes = filled_stack<vorn_uint8>({2, 3}, 250);  // 250 .. 255
  VStackImp target;
  // Axis order {1, 0} transposes 2 x 3 into 3 x 2, walking source indices 0, 2, 4, 1, 3, 5;
  // converted to int8, 250 becomes -6, 252 becomes -4, and so on.
  target.copy(&bytes, region({0, 0}, {2, 3}, {1, 0}, VORN_DT_INT8));
  EXPECT_EQ(target.get_sizes(), (Sizes{3, 2}));
  EXPECT_EQ(elements<vorn_int8>(target), (std::vector<vorn_int8>{-6, -4, -2, -5, -3, -1}));
}

TEST(StackCopy, IntoItselfAndIntoASharingStack) {
  VStackImp stack = filled_stack<vorn_int32>({2, 3}, 1);
  // Source and destination are the same object, so the transpose must not read elements it has
  // already overwritten: {1, 2, 3, 4, 5, 6} becomes {1, 3, 5, 2, 4, 6}.
  stack.copy(&stack, region({0, 0}, {2, 3}, {1, 0}));
  EXPECT_EQ(stack.get_sizes(), (Sizes{3, 2}));
  EXPECT_EQ(elements<vorn_int32>(stack), (std::vector<vorn_int32>{1, 3, 5, 2, 4, 6}));

  // sharing is a copy of stack and uses the same buffer.
  VStackImp sharing(stack);
  // Rows 1 and 2 of the 3 x 2 stack are 3, 5 and 4, 6; writing them into sharing must leave stack
  // unchanged.
  sharing.copy(&stack, region({1, 0}, {3, 2}, {0, 1}));
  EXPECT_EQ(elements<vorn_int32>(sharing), (std::vector<vorn_int32>{3, 5, 4, 6}));
  EXPECT_EQ(elements<vorn_int32>(stack), (std::vector<vorn_int32>{1, 3, 5, 2, 4, 6}));

  // A null source is refused by both copy overloads.
  EXPECT_VORN_THROW(stack.copy(nullptr, 0), "Invalid source stack!");
  EXPECT_VORN_THROW(stack.copy(nullptr, region({0}, {1}, {0})), "Invalid source stack!");
}

TEST(StackCopy, FailureAfterSizingLeavesNoUnsetBytes) {
  VStackImp source = filled_stack<vorn_int32>({64}, 1);
  // A negative length throws bad_cast but is kept in the description, so the next copy of this
  // stack fails too.
  EXPECT_THROW(source.set_len(0, -5.0), std::bad_cast);  // stored all the same
  VStackImp target;
  // That copy fails after the target was sized to 64 * 4 = 256 bytes, and those bytes must be zero
  // rather than left unset.
  EXPECT_THROW(target.copy(&source, 0), std::bad_cast);
  EXPECT_EQ(target.get_size(0), 256u);
  EXPECT_EQ(elements<vorn_int32>(target), std::vector<vorn_int32>(64, 0));
}

TEST(StackCopy, SourceWithoutElementTypeLeavesNoUnsetBytes) {
  VStackImp untyped;  // rank 0: one element of no type, and no bytes
  VStackImp target;
  // The copy fails for lack of a source type, yet the target still holds its one uint32 element,
  // zeroed.
  EXPECT_VORN_THROW(target.copy(&untyped, VORN_DT_UINT32), "Invalid type!");
  EXPECT_EQ(elements<vorn_uint32>(target), std::vector<vorn_uint32>{0});
}

TEST(StackCopy, SharedDestinationRefusesEveryCopy) {
  const VStackImp source = filled_stack<vorn_uint8>({4});
  VStackImp target = filled_stack<vorn_uint8>({4});
  target.share();
  // A shared target refuses even a copy of the same size and type, and keeps its bytes 0, 1, 2, 3.
  EXPECT_THROW_MSG(target.copy(&source, 0), std::runtime_error, "Cannot resize shared data");
  EXPECT_EQ(elements<vorn_uint8>(target), (std::vector<vorn_uint8>{0, 1, 2, 3}));
}

/// Regions of every shape on small stacks of rank 0 to 3: a copy (also into the source itself)
/// gives the reference, and a cursor visits the same elements or refuses what leaves the stack.
TEST(StackCopy, RandomRegionsAgainstReference) {
  std::uint64_t state = 12345;
  // A linear congruential step with a fixed seed; random(n) takes high bits of the state modulo n,
  // giving 0 .. n - 1.
  const auto random = [&state](int n) {  // a fixed sequence: failures reproduce
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
  };
  for (int round = 0; round < 5000; ++round) {
    // Stack rank 0 to 3, each size 1 to 4.
    Sizes sizes(random(4));
    for (std::uint64_t& size : sizes) size = 1 + random(4);
    const std::size_t rank = sizes.size() + random(2);  // perhaps one axis beyond the stack
    std::vector<std::int64_t> begin(rank), end(rank);
    std::vector<std::uint64_t> order(rank);
    for (std::size_t a = 0; a < rank; ++a) {
      const int size = a < sizes.size() ? static_cast<int>(sizes[a]) : 1;
      // begin runs from -2 to size + 1, and end from begin to begin + size + 2, so empty ranges
      // and padding on either side all occur.
      begin[a] = random(size + 4) - 2;
      end[a] = begin[a] + random(size + 3);
      order[a] = a;
    }
    // Shuffles the axis order by swapping each position with a random earlier or equal one.
    for (std::size_t a = rank; a > 1; --a) std::swap(order[a - 1], order[random(static_cast<int>(a))]);
    // Keeps 0 to rank of the shuffled axes; the dropped ones become single planes at begin.
    order.resize(random(static_cast<int>(rank) + 1));
    const VStackRegion r = region(begin, end, order);
    SCOPED_TRACE(testing::Message() << "round " << round);

    Sizes expected_sizes;
    const std::vector<int> expected = reference_copy(sizes, r, expected_sizes);
    const VStackImp source = filled_stack<vorn_int32>(sizes, 1);
    VStackImp target = filled_stack<vorn_int32>({3}, 99);
    target.copy(&source, r);
    ASSERT_EQ(target.get_sizes(), expected_sizes);
    ASSERT_EQ(elements<vorn_int32>(target), expected);
    // The same region copied into its own source must give the same result as copying from a
    // separate stack.
    VStackImp self = filled_stack<vorn_int32>(sizes, 1);
    self.copy(&self, r);
    ASSERT_EQ(elements<vorn_int32>(self), expected);

    // A cursor walks only regions inside the stack, along the stack's own axes.
    bool inside = !expected.empty() && std::find(expected.begin(), expected.end(), 0) == expected.end();
    for (std::uint64_t a : order) inside = inside && a < sizes.size();
    // A cursor over an empty region yields nothing; over an inside region it yields the same
    // values, in the same order, as the copy.
    if (r.is_empty() || inside) {
      std::vector<int> seen;
      for (const auto cursor = source.get_iterator(r); !cursor->is_end(); ++*cursor) {
        vorn_int32 value;
        cursor->get(value);
        seen.push_back(value);
      }
      ASSERT_EQ(seen, r.is_empty() ? std::vector<int>() : expected);
    } else if (!expected.empty()) {
      // A nonempty region that leaves the stack must be refused when the cursor is made.
      ASSERT_THROW(source.get_iterator(r), VornError);
    }
  }
}

}  // namespace
