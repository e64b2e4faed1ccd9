// typed_access_test.cpp -- exact typed reads, mismatch errors, initialising and element access.
#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "VornProps.h"
#include "vorn_test.h"

namespace {

using sizes = std::vector<size_t>;
// The value size_t(-1) marks an index argument that was not given.
constexpr size_t X = size_t(-1);

/// Runs read and returns the mismatch message it throws ("" when it does not throw).
template <class Read>
std::string mismatch(Read read) {
  try {
    read();
  } catch (VornError& e) {
    return e.get_msg();
  }
  return "";
}

template <class T>
std::string read_const(const VProp& v) {
  return mismatch([&] { v.get<T>(); });
}

// This wraps a 1×n array of zeros.
VProp array_of_doubles(size_t n) { return VProp(VProparray<double>(1, n)); }

// The stored type is named first and the requested type second, and array types add []. A type
// missing from the name table shows as none. No conversion is made between int32 and double,
// between signed and unsigned, or between a scalar and its array.
TEST(TypedAccess, MismatchNamesBothTypes) {
  struct Case {
    std::string actual;
    const char* expected;
  } const cases[] = {
      {read_const<double>(VProp()), "Type mismatch: found none, expected double"},
      {read_const<double>(VProp(3)), "Type mismatch: found int32, expected double"},
      {read_const<double>(array_of_doubles(2)), "Type mismatch: found double[], expected double"},
      {read_const<VProparray<double>>(VProp(1.0)), "Type mismatch: found double, expected double[]"},
      {read_const<unsigned char>(VProp('a')), "Type mismatch: found int8, expected uint8"},
      {read_const<unsigned int>(VProp(_s_vorn_RGB(1, 2, 3))), "Type mismatch: found none, expected uint32"},
      {read_const<_s_vorn_RGB>(VProp(7u)), "Type mismatch: found uint32, expected none"},
      {read_const<VProparray<VPropstring>>(VProp(L"x")), "Type mismatch: found char, expected char[]"},
      {read_const<VProp>(VProp(VProparray<VProp>())), "Type mismatch: found cell[], expected cell"},
      {read_const<std::complex<bool>>(VProp(1.0f)), "Type mismatch: found single, expected cplx_logical"},
      {read_const<VProparray<std::complex<bool>>>(VProp(1.0f)),
       "Type mismatch: found single, expected cplx_logical[]"},
      {read_const<VProparray<_s_vorn_RGB>>(VProp(1.0f)), "Type mismatch: found single, expected none[]"},
      {read_const<std::complex<short>>(VProp(VPropstruct())),
       "Type mismatch: found struct, expected cplx_int16"},
      {read_const<VPropstruct>(VProp(VProparray<VPropstruct>())),
       "Type mismatch: found struct[], expected struct"},
      {read_const<long long>(VProp(5ULL)), "Type mismatch: found uint64, expected int64"},
      {read_const<bool>(VProp(VProparray<bool>())), "Type mismatch: found logical[], expected logical"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(TypedAccess, MismatchErrorSite) {
  try {
    VProp(3).get<double>();
    FAIL() << "no error";
  } catch (VornError& e) {
    // The site is the one inside the header, not the caller's, so these expectations move with the
    // header's layout.
    EXPECT_STREQ(e.get_func(), "VProp::get");
    EXPECT_EQ(std::string(e.get_file()), "VornIo/include/VornProps.h");
    EXPECT_EQ(e.get_line(), 734);
    EXPECT_EQ(e.get_id(), -1);
  }
}

TEST(TypedAccess, ReadsEveryKindExactly) {
  EXPECT_EQ(VProp(static_cast<unsigned char>(200)).get<unsigned char>(), 200);
  EXPECT_EQ(VProp('a').get<char>(), 'a');
  EXPECT_EQ(VProp(std::complex<int>(1, 2)).get<std::complex<int>>(), std::complex<int>(1, 2));
  // The colour converts to an int with the first component in the low byte: 1 + 2*256 + 3*65536.
  EXPECT_EQ(static_cast<int>(VProp(_s_vorn_RGB(1, 2, 3)).get<_s_vorn_RGB>()), 1 + 2 * 256 + 3 * 65536);
  EXPECT_EQ(VProp(L"w").get<VPropstring>(), L"w");
  EXPECT_TRUE(VProp(VPropstruct()).get<VPropstruct>().empty());
  EXPECT_EQ(VProp(VProparray<VPropstring>(1, 2)).get_array<VPropstring>().size(), 2u);
  EXPECT_EQ(VProp(VProparray<std::complex<float>>(3)).get_array<std::complex<float>>().size(), 3u);
}

TEST(TypedAccess, CopyOutAndPointerOut) {
  const VProp d(2.5);
  double out = 0;
  // get(out) copies the value out, while get(p) points p at the stored value itself.
  d.get(out);
  EXPECT_EQ(out, 2.5);
  const double* p = nullptr;
  d.get(p);
  EXPECT_EQ(p, d.value_ptr());

  const VProp i(3);
  out = -1;
  // On a mismatch, neither form writes to its target.
  EXPECT_VORN_THROW(i.get(out), "Type mismatch: found int32, expected double");
  EXPECT_EQ(out, -1);
  p = nullptr;
  EXPECT_VORN_THROW(i.get(p), "Type mismatch: found int32, expected double");
  EXPECT_EQ(p, nullptr);

  VProparray<double> arr(2, 2);
  arr.userbits = 3;
  VProparray<double> copied;
  // Copying an array out also copies its size vector and userbits.
  VProp(arr).get(copied);
  EXPECT_EQ(copied.get_size(false), (sizes{2, 2}));
  EXPECT_EQ(copied.userbits, 3u);
}

TEST(TypedAccess, WriteNeverReachesAnotherCopy) {
  // Copies share their value until a mutable access. The write through a then un-shares it, so b
  // still sees 1.0.
  VProp a(1.0), b(a);
  a.get<double>() = 7.0;
  EXPECT_EQ(std::as_const(b).get<double>(), 1.0);
  EXPECT_EQ(std::as_const(a).get<double>(), 7.0);

  VProp c(1.0), d(c);
  EXPECT_VORN_THROW(c.get<int>(), "Type mismatch: found double, expected int32");
  // Un-sharing happens before the type check, so a failed mutable get still splits c from d.
  EXPECT_NE(c.value_ptr(), d.value_ptr()) << "the failing mutable access still un-shared";
  EXPECT_EQ(std::as_const(c).get<double>(), 1.0);
  EXPECT_EQ(std::as_const(d).get<double>(), 1.0);

  VProp empty;
  // A mutable get on an empty VProp does not create a value; it throws and leaves the VProp empty.
  EXPECT_VORN_THROW(empty.get<double>(), "Type mismatch: found none, expected double");
  EXPECT_TRUE(empty.empty());

  VProp arr(VProparray<std::complex<double>>(1, 2)), arr2(arr);
  // A write through a mutable array element also un-shares, so arr2 keeps its zero.
  arr.get_array<std::complex<double>>()[1] = {1, 1};
  EXPECT_EQ(std::as_const(arr2).get_array<std::complex<double>>()[1], std::complex<double>(0, 0));
}

TEST(TypedAccess, InitArrayAndStruct) {
  VProp v;
  // On an empty VProp, init_array creates an empty 0×0 array of the requested type.
  EXPECT_TRUE(v.init_array<double>().empty());
  EXPECT_EQ(v.get_id(), static_cast<int>(0x80000080u));
  EXPECT_EQ(v.get_array<double>().get_size(true), (sizes{0, 0}));

  VProp five(VProparray<double>(1, 5));
  const void* held = five.value_ptr();
  EXPECT_EQ(five.init_array<double>().size(), 5u);
  // An array of the right type is returned as it stands, with the same storage.
  EXPECT_EQ(five.value_ptr(), held);

  VProp scalar(1.0);
  EXPECT_VORN_THROW(scalar.init_array<double>(), "Type mismatch: found double, expected double[]");
  EXPECT_EQ(std::as_const(scalar).get<double>(), 1.0);

  VProp sized;
  // The count argument only shapes a newly created array as {1, n}. An existing array keeps its
  // length.
  EXPECT_EQ(sized.init_array<double>(4).size(), 4u);
  EXPECT_EQ(std::as_const(sized).get_array<double>().get_size(true), (sizes{1, 4}));
  VProp two(VProparray<double>(1, 2));
  EXPECT_EQ(two.init_array<double>(4).size(), 2u) << "an existing array is not resized";

  VProp s;
  EXPECT_TRUE(s.init_struct().empty());
  EXPECT_EQ(s.get_id(), 0x8000);
  VProp sa{VProparray<VPropstruct>()};
  // init_struct accepts only a single struct, not a struct array.
  EXPECT_VORN_THROW(sa.init_struct(), "Type mismatch: found struct[], expected struct");
}

// Mutable cell access on an empty VProp creates a cell array and grows it to fit. A single index i
// gives {1, i+1} with linear slot i, and (1, 2) gives {2, 3} with slot 1 + 2*2 = 5. Indices after
// the first X are ignored, and every other cell stays empty.
TEST(TypedAccess, CellAccessGrows) {
  struct Case {
    const char* name;
    size_t i, j, k, l;
    sizes size_after;
    size_t linear;
  } const cases[] = {
      {"single index", 2, X, X, X, {1, 3}, 2},
      {"two indices", 1, 2, X, X, {2, 3}, 5},
      {"index 0", 0, X, X, X, {1, 1}, 0},
      {"no index", X, X, X, X, {1, 1}, 0},
      {"later indices ignored", 3, X, 5, X, {1, 4}, 3},
  };
  for (const Case& c : cases) {
    VProp v;
    VProp& cell = v(c.i, c.j, c.k, c.l);
    cell = 9;
    EXPECT_EQ(v.get_id(), static_cast<int>(0x80004000u)) << c.name;
    const VProparray<VProp>& cells = std::as_const(v).get_array<VProp>();
    EXPECT_EQ(cells.get_size(true), c.size_after) << c.name;
    EXPECT_EQ(cells[c.linear].get<int>(), 9) << c.name;
    for (size_t n = 0; n < cells.size(); ++n) EXPECT_EQ(cells[n].empty(), n != c.linear) << c.name;
  }
}

TEST(TypedAccess, ConstCellAccessNeverGrows) {
  VProp v;
  v(2) = 1;
  v(4) = 2;
  EXPECT_EQ(std::as_const(v).get_array<VProp>().get_size(true), (sizes{1, 5}));
  EXPECT_EQ(std::as_const(v)(4).get<int>(), 2);
  VProp w;
  // Calling w(2) without assigning anything still grows the array to {1, 3}.
  w(2);
  // Const access never grows the array, so index 4 is out of bounds for 3 columns.
  EXPECT_VORN_THROW(std::as_const(w)(4), "Index 1 out of bounds! (4 >= 3)!");
  const VProp none;
  EXPECT_VORN_THROW(none(0), "Type mismatch: found none, expected cell[]");
  VProp d(1.0);
  EXPECT_VORN_THROW(d(0), "Type mismatch: found double, expected cell[]");
  EXPECT_EQ(std::as_const(d).get<double>(), 1.0);
  VProp grid;
  // Calling grid(1, 1) makes a 2×2 array. Since only the last dimension grows, row 2 stays out of
  // bounds.
  grid(1, 1);
  EXPECT_EQ(&grid(1), &std::as_const(grid).get_array<VProp>()[2]) << "a single index is row 0, column i";
  EXPECT_VORN_THROW(grid(2, 0), "Index 0 out of bounds! (2 >= 2)!");
}

TEST(TypedAccess, StructArrayAccess) {
  VProp v;
  // Struct-array access on an empty VProp creates the array, and the new struct can be filled in
  // place.
  v.s(0).emplace_back("x", VProp(1));
  EXPECT_EQ(v.get_id(), static_cast<int>(0x80008000u));
  EXPECT_EQ(std::as_const(v).get_array<VPropstruct>().size(), 1u);
  // s(1, 1) fails because the first dimension never grows on a non-empty array. s(0, 2) grows the
  // last dimension to 3.
  EXPECT_VORN_THROW(v.s(1, 1), "Index 0 out of bounds! (1 >= 1)!");
  v.s(0, 2);
  EXPECT_EQ(std::as_const(v).get_array<VPropstruct>().get_size(true), (sizes{1, 3}));
  EXPECT_EQ(std::as_const(v).s(0).find("x")->second.get<int>(), 1);
  VProp single(VPropstruct{});
  EXPECT_VORN_THROW(single.s(0), "Type mismatch: found struct, expected struct[]");
  EXPECT_VORN_THROW(std::as_const(v).s(5), "Index 1 out of bounds! (5 >= 3)!");
}

TEST(TypedAccess, CellWriteChangesOneCopyOnly) {
  VProp v;
  v(0) = 1.0;
  v(1) = 2.0;
  VProp w(v);
  v(0) = 5.0;
  EXPECT_EQ(std::as_const(w)(0).get<double>(), 1.0);
  EXPECT_EQ(std::as_const(v)(0).get<double>(), 5.0);
  EXPECT_EQ(std::as_const(w)(1).value_ptr(), std::as_const(v)(1).value_ptr())
      << "untouched cells still share";
}

}  // namespace
