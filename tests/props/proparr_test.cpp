// proparr_test.cpp -- property arrays: size vectors, set_size modes, index arithmetic, growth.
#include <gtest/gtest.h>

#include <complex>
#include <stdexcept>
#include <vector>

#include "VornProps.h"
#include "vorn_test.h"

namespace {

using sizes = std::vector<size_t>;
// The value size_t(-1) marks an index that was not given. In the four-value helpers below, the
// first X ends the list and later values are ignored. So (2, 3, X, 7) reads as (2, 3), and (X, 7)
// reads as no values at all.
constexpr size_t X = size_t(-1);

/// An array of n doubles 1, 2, ..., n with the stored size vector dims (none when empty).
VProparray<double> numbered(size_t n, const sizes& dims = {}) {
  // Elements are pushed one by one, so the array holds the values 1, 2, ..., n in linear order
  // before any size vector is set.
  VProparray<double> a;
  for (size_t i = 0; i < n; ++i) a.push_back(static_cast<double>(i + 1));
  // size_only stores dims without checking it against the element count. This lets the tests build
  // inconsistent size vectors on purpose. An empty dims leaves nothing stored, and the array then
  // reports {1, n}, or {0, 0} when n is 0.
  a.set_size(dims, VProparrayBase::size_only);
  return a;
}

// This copies the elements in linear order, so whole arrays can be compared with EXPECT_EQ.
std::vector<double> elements(const VProparray<double>& a) { return std::vector<double>(a.begin(), a.end()); }

// A single value n becomes the row {1, n} as a size but {0, n} as a position. No values gives {0,
// 0} for both. Two or more values are taken as they stand.
TEST(PropArray, ValuesToSizesAndPositions) {
  struct Case {
    size_t i, j, k, l;
    sizes size, pos;
  } const cases[] = {
      {5, X, X, X, {1, 5}, {0, 5}},
      {0, X, X, X, {0, 0}, {0, 0}},
      {X, 7, X, X, {0, 0}, {0, 0}},
      {2, 3, X, 7, {2, 3}, {2, 3}},
      {0, 5, X, X, {0, 5}, {0, 5}},
      {1, 2, 3, X, {1, 2, 3}, {1, 2, 3}},
      {1, 2, 3, 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VProparrayBase::val2size(c.i, c.j, c.k, c.l), c.size);
    EXPECT_EQ(VProparrayBase::val2pos(c.i, c.j, c.k, c.l), c.pos);
  }
  // Here the count comes first and the values are read from the pointer, so a count of 0 gives an
  // empty vector whatever the pointer holds.
  const size_t values[] = {4, 5, 6};
  EXPECT_EQ(VProparrayBase::ptr2size(3, values), (sizes{4, 5, 6}));
  EXPECT_EQ(VProparrayBase::ptr2pos(0, values), sizes{});
  // size() is the product of the extents. An empty vector gives 0, not 1, and any zero extent
  // gives 0, while {2, 3, 4} gives 24.
  EXPECT_EQ(VProparrayBase::size({}), 0u);
  EXPECT_EQ(VProparrayBase::size({1, 0}), 0u);
  EXPECT_EQ(VProparrayBase::size({2, 3, 4}), 24u);
  // The product 2^40 * 2^40 does not fit in size_t. The overflow is reported as an invalid size
  // vector instead of wrapping to a small count.
  EXPECT_VORN_THROW(VProparrayBase::size({size_t(1) << 40, size_t(1) << 40}),
                    "Invalid size vector in property array!");
}

// get_size(true) keeps a stored vector whose product equals the count, as with {2, 3} for 6
// elements. Row-like vectors ({0, 0}, {1, k}, {k}) are rewritten to match the count, so {1, 7}
// with 5 elements becomes {1, 5}. Any other mismatch, such as {3, 3} for 5 elements, throws.
TEST(PropArray, SizeVectorRepair) {
  struct Case {
    size_t n;
    sizes stored;
    sizes fixed;  ///< empty: get_size(true) throws
  } const cases[] = {
      {0, {}, {0, 0}},           {5, {}, {1, 5}},     {6, {2, 3}, {2, 3}},
      {5, {0, 0}, {1, 5}},       {5, {1, 7}, {1, 5}}, {5, {7}, {5}},
      {0, {1, 7}, {0, 0}},       {5, {3, 3}, {}},     {5, {2, 1, 1}, {}},
      {6, {2, 3, 1}, {2, 3, 1}},
  };
  for (const Case& c : cases) {
    const VProparray<double> a = numbered(c.n, c.stored);
    // The unrepaired view returns the stored vector as it is, even when it disagrees with the
    // count. When nothing is stored, it returns the row form of the count.
    EXPECT_EQ(a.get_size(false), c.stored.empty() ? VProparrayBase::val2size(c.n) : c.stored);
    // An inconsistent vector also makes get_rank and element access fail, because both go through
    // the checked size.
    if (c.fixed.empty()) {
      EXPECT_VORN_THROW(a.get_size(true), "Invalid size vector in property array!");
      EXPECT_VORN_THROW(a.get_rank(), "Invalid size vector in property array!");
      EXPECT_VORN_THROW(a(0, 0), "Invalid size vector in property array!");
    } else {
      EXPECT_EQ(a.get_size(true), c.fixed);
      EXPECT_EQ(a.get_rank(), c.fixed.size());
    }
  }
}

// Even size_only checks the product for overflow. After the refusal, the earlier implicit {1, 5}
// is still reported.
TEST(PropArray, OverflowingSizeVectorIsRefused) {
  VProparray<double> a = numbered(5);
  EXPECT_VORN_THROW(a.set_size({X, X}, VProparrayBase::size_only), "Invalid size vector in property array!");
  EXPECT_EQ(a.get_size(false), (sizes{1, 5}));
}

// A default array counts as an empty 0×0 matrix of rank 2 rather than as rankless.
TEST(PropArray, NewArray) {
  VProparray<double> a;
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.get_size(false), (sizes{0, 0}));
  EXPECT_EQ(a.get_rank(), 2u);
  EXPECT_EQ(a.userbits, 0u);
}

// reshape accepts only a vector with the same element count, and an empty vector drops the stored
// size. size_only never moves elements. resize_always changes the count to match, so an empty
// vector clears the array. resize_on_change leaves the elements alone on an empty vector, and
// otherwise changes the count in linear order without re-laying out by position. It first checks
// the old stored size, so {3, 3} over 5 elements throws. Every failure keeps both the elements and
// the size.
TEST(PropArray, SetSizeModes) {
  using M = VProparrayBase::set_mode;
  struct Case {
    const char* name;
    size_t n;
    sizes before;
    sizes set;
    M mode;
    const char* error;
    std::vector<double> after;
    sizes size_after;
  } const cases[] = {
      {"reshape same count", 6, {}, {2, 3}, M::reshape, nullptr, {1, 2, 3, 4, 5, 6}, {2, 3}},
      {"reshape other count", 5, {}, {2, 3}, M::reshape, "Invalid size set!", {1, 2, 3, 4, 5}, {1, 5}},
      {"reshape to none", 5, {5}, {}, M::reshape, nullptr, {1, 2, 3, 4, 5}, {1, 5}},
      {"size only", 5, {}, {3, 3}, M::size_only, nullptr, {1, 2, 3, 4, 5}, {3, 3}},
      {"always to none", 5, {}, {}, M::resize_always, nullptr, {}, {0, 0}},
      {"on change to none", 5, {}, {}, M::resize_on_change, nullptr, {1, 2, 3, 4, 5}, {1, 5}},
      {"on change grows", 6, {2, 3}, {2, 4}, M::resize_on_change, nullptr, {1, 2, 3, 4, 5, 6, 0, 0}, {2, 4}},
      {"on change keeps linear order",
       6,
       {2, 3},
       {3, 3},
       M::resize_on_change,
       nullptr,
       {1, 2, 3, 4, 5, 6, 0, 0, 0},
       {3, 3}},
      {"on change shrinks", 6, {2, 3}, {2, 2}, M::resize_on_change, nullptr, {1, 2, 3, 4}, {2, 2}},
      {"on change checks the old size",
       5,
       {3, 3},
       {2, 4},
       M::resize_on_change,
       "Invalid size vector in property array!",
       {1, 2, 3, 4, 5},
       {3, 3}},
      {"always same count keeps", 3, {}, {1, 3}, M::resize_always, nullptr, {1, 2, 3}, {1, 3}},
      {"always grows with zeros", 2, {}, {2, 2}, M::resize_always, nullptr, {1, 2, 0, 0}, {2, 2}},
      {"overflowing size",
       2,
       {},
       {size_t(1) << 40, size_t(1) << 40},
       M::resize_always,
       "Invalid size vector in property array!",
       {1, 2},
       {1, 2}},
  };
  for (const Case& c : cases) {
    VProparray<double> a = numbered(c.n, c.before);
    a.userbits = 9;
    if (c.error) {
      // SCOPED_TRACE puts the case name into failures reported inside EXPECT_VORN_THROW.
      SCOPED_TRACE(c.name);
      EXPECT_VORN_THROW(a.set_size(c.set, c.mode), c.error);
    } else {
      a.set_size(c.set, c.mode);
    }
    EXPECT_EQ(elements(a), c.after) << c.name;
    EXPECT_EQ(a.get_size(false), c.size_after) << c.name;
    EXPECT_EQ(a.userbits, 9u) << c.name;
  }
}

TEST(PropArray, FailedAllocationLeavesArrayUnchanged) {
  VProparray<double> a = numbered(6, {2, 3});
  // The product 2^62 fits in size_t, unlike the 2^80 cases, so this failure is not an overflow
  // refusal. Any std::exception is accepted, and the array must then be unchanged.
  EXPECT_THROW(a.set_size({size_t(1) << 31, size_t(1) << 31}, VProparrayBase::resize_on_change),
               std::exception);
  EXPECT_EQ(a.get_size(false), (sizes{2, 3}));
  EXPECT_EQ(a.size(), 6u);
}

// Linear indices are column-major. For {2, 3}, position (1, 2) gives 1 + 2*2 = 5. A non-empty
// array grows only in its last dimension, so (1, 4) gives size {2, 5} and index 9. An empty array
// grows every dimension to pos+1. Extra trailing indices must be 0 and need grow; they then append
// extents of 1, as in {1, 6, 1}. An index of X plus one wraps to 0, so the size vector is invalid.
TEST(PropArray, GetIdx) {
  struct Case {
    const char* name;
    size_t n;
    sizes dims;
    sizes pos;
    bool grow;
    size_t idx;         ///< when no error
    const char* error;  ///< exact message, or null
    sizes size_after;   ///< get_size(false) afterwards
  } const cases[] = {
      {"row", 5, {}, {0, 3}, false, 3, nullptr, {1, 5}},
      {"rank too low", 5, {}, {3}, false, 0, "Input rank '1' too low (< '2')!", {1, 5}},
      {"rank too low even growing", 5, {}, {3}, true, 0, "Input rank '1' too low (< '2')!", {1, 5}},
      {"grow last dimension", 6, {2, 3}, {1, 4}, true, 9, nullptr, {2, 5}},
      {"no growth in first", 6, {2, 3}, {2, 0}, true, 0, "Index 0 out of bounds! (2 >= 2)!", {2, 3}},
      {"no growth without grow", 6, {2, 3}, {0, 3}, false, 0, "Index 1 out of bounds! (3 >= 3)!", {2, 3}},
      {"empty grows everywhere", 0, {}, {2, 3}, true, 11, nullptr, {3, 4}},
      {"extra rank of ones", 3, {1, 3}, {0, 1, 0}, true, 1, nullptr, {1, 3}},
      {"extra rank refused", 3, {1, 3}, {0, 1, 0}, false, 0, "Input rank '3' too high (> '2')!", {1, 3}},
      {"extra rank and growth", 3, {1, 3}, {0, 5, 0}, true, 5, nullptr, {1, 6, 1}},
      {"extra rank beyond", 3, {1, 3}, {0, 0, 1}, true, 0, "Index 2 out of bounds! (1 >= 1)!", {1, 3}},
      {"zero extent grows everywhere", 0, {0, 4}, {1, 1}, true, 3, nullptr, {2, 4}},
      {"index -1 cannot grow", 0, {}, {0, X}, true, 0, "Invalid size vector in property array!", {0, 0}},
  };
  for (const Case& c : cases) {
    VProparray<double> a = numbered(c.n, c.dims);
    const std::vector<double> before = elements(a);
    if (c.error) {
      SCOPED_TRACE(c.name);
      EXPECT_VORN_THROW(a.get_idx(c.pos, c.grow), c.error);
      // A failed lookup must leave the elements exactly as they were, even when grow was
      // requested.
      EXPECT_EQ(elements(a), before) << c.name;
    } else {
      EXPECT_EQ(a.get_idx(c.pos, c.grow), c.idx) << c.name;
      // After growth, the element count matches the product of the new size vector. Old values
      // keep their linear slots, and new slots are zero.
      EXPECT_EQ(a.size(), VProparrayBase::size(a.get_size(true))) << c.name;
      for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(a[i], before[i]) << c.name;
      for (size_t i = before.size(); i < a.size(); ++i) EXPECT_EQ(a[i], 0.0) << c.name;
    }
    EXPECT_EQ(a.get_size(false), c.size_after) << c.name;
  }
}

// Growing from {2, 3} to {2, 5} needs 10 elements. The capacity is exactly 10, with no geometric
// headroom.
TEST(PropArray, GrowthReservesExactly) {
  VProparray<double> a = numbered(6, {2, 3});
  a.get_idx({1, 4}, true);
  EXPECT_EQ(a.capacity(), 10u);
}

TEST(PropArray, FourIndexLookup) {
  const VProparray<double> a = numbered(6, {2, 3});
  // Index 1 on a 2×3 array means position (0, 1), which is 0 + 1*2 = 2.
  EXPECT_EQ(a.get_idx(1, X, X, X), 2u) << "a single index is row 0, column i";
  EXPECT_EQ(a.get_idx(X, X, X, X), 0u);
  EXPECT_EQ(a.get_idx(1, 2, X, X), 5u);
  EXPECT_EQ(a(1, 2), 6.0);
  EXPECT_VORN_THROW(a(2, 0), "Index 0 out of bounds! (2 >= 2)!");
  // The three-extent constructor gives rank 3. A single index counts as rank 2, so it is too low
  // for the cube.
  const VProparray<double> cube(2, 2, 2);
  EXPECT_VORN_THROW(cube.get_idx(1, X, X, X), "Input rank '2' too low (< '3')!");
}

// get_pos inverts the column-major arithmetic. An index past the end puts the remainder into the
// first zero-extent dimension, or into the last dimension when there is none. For {2, 3}, index 10
// becomes (0, 5). For {3, 0, 2}, index 7 becomes (1, 2, 0), since 1 + 2*3 = 7.
TEST(PropArray, GetPos) {
  struct Case {
    sizes dims;
    size_t n;
    size_t idx;
    sizes pos;
  } const cases[] = {
      {{}, 5, 3, {0, 3}},
      {{}, 5, 0, {0, 0}},
      {{2, 3}, 6, 10, {0, 5}},
      {{2, 3}, 6, 3, {1, 1}},
      {{2, 3, 2}, 12, 11, {1, 2, 1}},
      {{0, 4}, 0, 3, {3, 0}},
      {{3, 0, 2}, 0, 7, {1, 2, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(numbered(c.n, c.dims).get_pos(c.idx), c.pos);
}

TEST(PropArray, SizedConstructorAndGrowingAccess) {
  VProparray<double> a(2, 3);
  EXPECT_EQ(elements(a), std::vector<double>(6, 0.0));
  EXPECT_EQ(a.get_size(false), (sizes{2, 3}));
  // A mutable two-index call grows the last dimension to fit, giving {2, 5}. The written slot is 1
  // + 4*2 = 9.
  a(1, 4) = 7.0;
  EXPECT_EQ(a.get_size(false), (sizes{2, 5}));
  EXPECT_EQ(a[9], 7.0);
  // A single extent n makes a 1×n row, and 0 gives the 0×0 form.
  EXPECT_EQ(VProparray<double>(0).get_size(false), (sizes{0, 0}));
  EXPECT_EQ(VProparray<double>(4).get_size(false), (sizes{1, 4}));
}

TEST(PropArray, AccessFailsOnBadSizeVector) {
  VProparray<double> a = numbered(6);
  // Storing {4, 4} over 6 elements is allowed by size_only, but any later element access rejects
  // it.
  a.set_size({4, 4}, VProparrayBase::size_only);
  EXPECT_VORN_THROW(a(0, 0), "Invalid size vector in property array!");
  EXPECT_VORN_THROW(std::as_const(a)(0, 0), "Invalid size vector in property array!");
}

TEST(PropArray, ResizeKeepsElements) {
  // Both values of zero_fill are expected to give zeros in the new slots for doubles. resize
  // changes only the element count, never the size vector.
  for (bool zero_fill : {true, false}) {
    VProparray<double> a = numbered(4, {2, 2});
    a.userbits = 5;
    a.resize(6, zero_fill);
    EXPECT_EQ(elements(a), (std::vector<double>{1, 2, 3, 4, 0, 0}));
    a.resize(3, zero_fill);
    EXPECT_EQ(elements(a), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(a.get_size(false), (sizes{2, 2})) << "the size vector is not touched";
    EXPECT_EQ(a.userbits, 5u);
  }
  VProparray<double> b = numbered(2);
  b.resize(5, false);
  // Growing 2 elements to 5 without zero fill must leave a capacity of exactly 5.
  EXPECT_EQ(b.capacity(), 5u) << "without zero fill the capacity is reserved exactly";
}

TEST(PropArray, CopiesCarryUserbitsAndSize) {
  VProparray<double> a = numbered(6, {2, 3});
  a.userbits = 77;
  const VProparray<double> copy(a);
  VProparray<double> assigned;
  assigned = a;
  // The copy and the assigned array are checked alike for userbits, size vector and elements.
  for (const VProparray<double>* b : {&copy, static_cast<const VProparray<double>*>(&assigned)}) {
    EXPECT_EQ(b->userbits, 77u);
    EXPECT_EQ(b->get_size(false), (sizes{2, 3}));
    EXPECT_EQ(elements(*b), elements(a));
  }
}

TEST(PropArray, LogicalArrays) {
  VProparray<bool> a(1, 3);
  a(0, 1) = true;
  EXPECT_EQ(std::vector<bool>(a.begin(), a.end()), (std::vector<bool>{false, true, false}));
  // Growing a logical array appends false values, and the first row keeps its earlier contents in
  // linear order.
  a.set_size({2, 3}, VProparrayBase::resize_always);
  EXPECT_EQ(std::vector<bool>(a.begin(), a.end()),
            (std::vector<bool>{false, true, false, false, false, false}));
  a.resize(2, false);
  EXPECT_EQ(a.size(), 2u);
  EXPECT_TRUE(a[1]);
}

// Each element type starts as its own zero or empty value. For cells, this also holds for slots
// added later by set_size.
TEST(PropArray, ZeroElementsOfEveryKind) {
  VProparray<std::complex<short>> c(1, 2);
  EXPECT_EQ(c[1], std::complex<short>(0, 0));
  VProparray<VPropstring> s(1, 2);
  EXPECT_TRUE(s[1].empty());
  VProparray<VPropstruct> st(1, 2);
  EXPECT_TRUE(st[1].empty());
  VProparray<VProp> cells(1, 2);
  EXPECT_TRUE(cells[1].empty());
  cells.set_size({1, 4}, VProparrayBase::resize_always);
  EXPECT_TRUE(cells[3].empty());
}

TEST(PropArray, CellGrowthMovesValuesWithoutCopying) {
  // A single index on an empty cell array grows it to {1, 1} before the value is written.
  VProparray<VProp> cells;
  cells(0) = 1.0;
  cells[0].lock();
  // The address of the stored value is kept so it can be compared once the array has grown to six
  // cells.
  const void* held = cells[0].value_ptr();
  cells(5) = 2.0;  // grows through vorn_prop_reserve
  EXPECT_EQ(cells[0].value_ptr(), held) << "the locked value moved, not cloned";
}

}  // namespace
