// equality_test.cpp -- deep equality of property values, and type information of type codes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <typeindex>

#include "VornProps.h"
#include "vorn_test.h"

namespace {

// Quiet NaN constants: the cases expect equality to treat NaN as equal to NaN, unlike the built-in
// == on double and float.
const double nan = std::numeric_limits<double>::quiet_NaN();
const float nanf = std::numeric_limits<float>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Copies a fixed bit pattern into a double with memcpy, which avoids type punning through pointer
// casts. The "NaN payloads" cases need a NaN whose bits differ from nan and still compares equal
// to it.
double other_nan() {
  const unsigned long long bits = 0xFFF8000000000123ULL;  // negative, with a payload
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Wraps the elements in a VProparray<T>, then overrides its shape with set_size(size_only) and
// sets userbits. The equality cases pass shapes that need not match the element count, such as {5,
// 5} over two elements.
template <class T>
VProp array_of(std::initializer_list<T> elements, std::vector<size_t> dims = {},
               unsigned long long userbits = 0) {
  VProparray<T> a;
  for (const T& e : elements) a.push_back(e);
  a.set_size(dims, VProparrayBase::size_only);
  a.userbits = userbits;
  return VProp(a);
}

// Members keep the listed order, which matters because the "struct order" case expects the same
// members in another order to compare unequal.
VProp structure(std::initializer_list<std::pair<std::string, VProp>> members) {
  VPropstruct s;
  for (const auto& m : members) s.push_back(m);
  return VProp(s);
}

// init_array makes the value a cell array before any element is written, so an empty list still
// gives a cell array. Each v(i++) then grows it to i + 1 elements and assigns into that slot.
VProp cells(std::initializer_list<VProp> elements) {
  VProp v;
  size_t i = 0;
  v.init_array<VProp>();
  for (const VProp& e : elements) v(i++) = e;
  return v;
}

// One comparison: a name printed on failure, two operands, and the expected result of a == b.
struct Case {
  const char* name;
  VProp a, b;
  bool equal;
};

// Equality requires the same type code, so uint8 against int8, single against double, and a scalar
// against a one-element array all differ. NaNs are equal whatever their payload, -0.0 equals 0.0,
// and strings compare by their text whatever encoding built them. Array shapes and userbits are
// ignored, but element counts, struct member order and key case all count.
TEST(PropEquality, AcrossEveryKind) {
  VPropstruct one_member;
  one_member.emplace_back("a", VProp(1));
  // Three two-element struct arrays. structs1 and structs2 hold one_member at position 1 and
  // structs3 holds it at position 0, so only the first two are equal.
  VProparray<VPropstruct> structs1(1, 2), structs2(1, 2), structs3(1, 2);
  structs1[1] = one_member;
  structs2[1] = one_member;
  structs3[0] = one_member;

  const Case cases[] = {
      {"empty", VProp(), VProp(), true},
      {"empty and value", VProp(), VProp(0), false},
      {"uint8 and int8", VProp(static_cast<unsigned char>(5)), VProp(static_cast<char>(5)), false},
      {"single and double", VProp(1.0f), VProp(1.0), false},
      {"scalar and array", VProp(1.0), array_of<double>({1.0}), false},
      {"int64", VProp(7LL), VProp(7LL), true},
      {"uint64 differs", VProp(7ULL), VProp(8ULL), false},
      {"NaN", VProp(nan), VProp(nan), true},
      {"NaN payloads", VProp(nan), VProp(other_nan()), true},
      {"single NaN", VProp(nanf), VProp(nanf), true},
      {"NaN and number", VProp(nan), VProp(1.0), false},
      {"signed zeros", VProp(-0.0), VProp(0.0), true},
      {"infinities", VProp(inf), VProp(inf), true},
      {"opposite infinities", VProp(inf), VProp(-inf), false},
      {"double arrays with NaN", array_of<double>({nan, 2}), array_of<double>({nan, 2}), true},
      {"complex NaN", VProp(std::complex<float>(nanf, 1)), VProp(std::complex<float>(nanf, 1)), true},
      {"complex imag", VProp(std::complex<short>(1, 2)), VProp(std::complex<short>(1, 3)), false},
      {"complex swapped", VProp(std::complex<short>(1, 2)), VProp(std::complex<short>(2, 1)), false},
      {"complex arrays", array_of<std::complex<double>>({{1, nan}}),
       array_of<std::complex<double>>({{1, nan}}), true},
      {"RGB", VProp(_s_vorn_RGB(1, 2, 3)), VProp(_s_vorn_RGB(1, 2, 3)), true},
      {"RGB reversed", VProp(_s_vorn_RGB(1, 2, 3)), VProp(_s_vorn_RGB(3, 2, 1)), false},
      {"logical", VProp(true), VProp(true), true},
      {"shapes ignored", array_of<unsigned char>({1, 2, 3, 4, 5, 6}, {2, 3}),
       array_of<unsigned char>({1, 2, 3, 4, 5, 6}, {3, 2}), true},
      {"inconsistent shape ignored", array_of<unsigned char>({1, 2}, {5, 5}), array_of<unsigned char>({1, 2}),
       true},
      {"userbits ignored", array_of<int>({1}, {}, 1), array_of<int>({1}, {}, 2), true},
      {"counts differ", array_of<int>({1, 2, 3}), array_of<int>({1, 2, 3, 4}), false},
      {"empty arrays", array_of<unsigned char>({}, {0, 7}), array_of<unsigned char>({}), true},
      {"logical arrays", array_of<bool>({true, false, true}), array_of<bool>({true, false, true}), true},
      {"logical arrays differ", array_of<bool>({true, false, true}), array_of<bool>({true, false, false}),
       false},
      {"strings case", VProp(L"abc"), VProp(L"ABC"), false},
      {"strings blank", VProp(L"abc"), VProp(L"abc "), false},
      {"strings by encoding", VProp("\xC2\xB5"), VProp(VPropstring("\xB5", VPropstring::windows1252)), true},
      {"string arrays", array_of<VPropstring>({L"a", L""}), array_of<VPropstring>({L"a", L""}), true},
      {"struct order", structure({{"a", VProp(1)}, {"b", VProp(2)}}),
       structure({{"b", VProp(2)}, {"a", VProp(1)}}), false},
      {"struct key case", structure({{"a", VProp(1)}}), structure({{"A", VProp(1)}}), false},
      {"struct values", structure({{"a", VProp(1)}}), structure({{"a", VProp(2)}}), false},
      {"empty structs", VProp(VPropstruct()), VProp(VPropstruct()), true},
      {"nested structs", structure({{"s", structure({{"x", VProp(nan)}})}}),
       structure({{"s", structure({{"x", VProp(nan)}})}}), true},
      {"cells", cells({VProp(), VProp(L"s")}), cells({VProp(), VProp(L"s")}), true},
      {"cells order", cells({VProp(), VProp(L"s")}), cells({VProp(L"s"), VProp()}), false},
      {"empty cells", VProp(VProparray<VProp>()), VProp(VProparray<VProp>()), true},
      {"cells and structs", VProp(VProparray<VProp>()), VProp(VProparray<VPropstruct>()), false},
      {"struct arrays", VProp(structs1), VProp(structs2), true},
      {"struct arrays differ", VProp(structs1), VProp(structs3), false},
  };
  // Each case runs in both orders to show the comparison is symmetric. Each left operand is also
  // compared with itself, which checks reflexivity even for values holding NaN.
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.b == c.a, c.equal) << c.name;
    EXPECT_TRUE(c.a == c.a) << c.name;
  }
}

// Long number arrays are compared block by block as bytes first: elements that differ in their
// bits but are equal (zeros of both signs, NaNs with other payloads) must still compare equal, in
// any block, the last partial one included.
template <class T>
VProp long_array(size_t n, size_t at, T value) {
  // Creates a 1 x n array that is identical in both operands except at index at.
  VProparray<T> a(1, n);
  // Fills with i % 100 so that static_cast<T> is valid for every element type used, complex
  // included.
  for (size_t i = 0; i < n; ++i) a[i] = static_cast<T>(i % 100);
  a[at] = value;
  return VProp(a);
}

TEST(PropEquality, LongArraysElementByElementWhereBytesDiffer) {
  // 10007 is prime, so it is a multiple of no block size above one and the last block is always
  // partial. The chosen indices spread the differing element over the array: 0, 3000, 4096, 5000,
  // 8000, 9000 and n - 1.
  const size_t n = 10007;
  const Case cases[] = {
      {"double signed zeros", long_array(n, 5000, -0.0), long_array(n, 5000, 0.0), true},
      {"double NaN payloads", long_array(n, 9000, nan), long_array(n, 9000, other_nan()), true},
      {"double last element", long_array(n, n - 1, 1.0), long_array(n, n - 1, 2.0), false},
      {"double first element", long_array(n, 0, nan), long_array(n, 0, 0.0), false},
      {"single signed zeros", long_array(n, 4096, -0.0f), long_array(n, 4096, 0.0f), true},
      {"complex NaN parts", long_array(n, 3000, std::complex<double>(nan, 1)),
       long_array(n, 3000, std::complex<double>(other_nan(), 1)), true},
      {"complex imag", long_array(n, 3000, std::complex<double>(0, 1)),
       long_array(n, 3000, std::complex<double>(0, -1)), false},
      {"int32", long_array(n, 8000, 7), long_array(n, 8000, 8), false},
      {"int32 equal", long_array(n, 8000, 7), long_array(n, 8000, 7), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.b == c.a, c.equal) << c.name;
  }
}

// Two values with equal content compare equal even when one member's info has been reset with
// set_info. Comparing a copy must also leave the shared holder intact.
TEST(PropEquality, InfosAndSharingPlayNoPart) {
  VProp a = structure({{"x", VProp(nan)}});
  VProp b = structure({{"x", VProp(nan)}});
  a.get<VPropstruct>()[0].second.set_info(boost::shared_ptr<VPropInfo>());
  EXPECT_TRUE(a == b);
  const VProp copy(a);
  EXPECT_TRUE(copy == a);
  // Without this check, an == that un-shared holders would still pass the equality tests above
  // while cloning data.
  EXPECT_EQ(copy.value_ptr(), a.value_ptr()) << "comparing un-shares nothing";
}

// Maps type codes to types. The 0x80000000 bit gives the VProparray of the element type,
// 0x40000000 gives its complex, and both together give an array of complex. Codes naming no single
// type give void: zero, the array bit alone, all bits set, two element bits combined (3), and
// complex of bool or _s_vorn_RGB. Code 2048 yields unsigned int, as 16 does.
TEST(PropTypeInfo, CodesToTypes) {
  struct TypeCase {
    unsigned int code;
    std::type_index expected;
  } const cases[] = {
      {0, typeid(void)},
      {0x80000000u, typeid(void)},
      {0xFFFFFFFFu, typeid(void)},
      {1, typeid(unsigned char)},
      {2, typeid(char)},
      {16, typeid(unsigned int)},
      {2048, typeid(unsigned int)},
      {0x80000800u, typeid(VProparray<unsigned int>)},
      {1024, typeid(_s_vorn_RGB)},
      {4096, typeid(unsigned long long)},
      {8192, typeid(long long)},
      {0x10000, typeid(bool)},
      {0x40010000u, typeid(void)},
      {0x40000400u, typeid(void)},
      {0x40000800u, typeid(void)},
      {0xC0000040u, typeid(VProparray<std::complex<float>>)},
      {0x40002000u, typeid(std::complex<long long>)},
      {0x80004000u, typeid(VProparray<VProp>)},
      {0x8000, typeid(VPropstruct)},
      {16384, typeid(VProp)},
      {0x20000, typeid(VPropstring)},
      {0x80020000u, typeid(VProparray<VPropstring>)},
      {3, typeid(void)},
  };
  // Codes are cast to int because array codes exceed INT_MAX. A failing code is printed in hex.
  for (const TypeCase& c : cases)
    EXPECT_EQ(std::type_index(vorn_dt_get_type(static_cast<int>(c.code))), c.expected) << std::hex << c.code;
}

TEST(PropTypeInfo, InverseOfHeldIdentities) {
  const VProp values[] = {VProp(1.0),
                          VProp('c'),
                          VProp(std::complex<int>(1, 1)),
                          VProp(L"s"),
                          VProp(VPropstruct()),
                          VProp(VProparray<VProp>()),
                          VProp(VProparray<bool>()),
                          VProp(VProparray<std::complex<unsigned short>>()),
                          VProp(_s_vorn_RGB())};
  // Round trip: the type that vorn_dt_get_type returns for each value's own id must be the type
  // the value holds.
  for (const VProp& v : values) EXPECT_TRUE(vorn_dt_get_type(v.get_id()) == v.type()) << v.get_id();
}

}  // namespace
