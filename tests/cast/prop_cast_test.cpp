// prop_cast_test.cpp -- vorn_prop_cast: acceptance and refusals, reshaping, the kernel families.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../core/element_golden.h"
#include "VornPropCast.h"
#include "cast/cast_kernels.h"
#include "vorn_test.h"

namespace {

using namespace vorn::test;
using vorn::detail::_s_cast_element;
using vorn::detail::is_cast_pair;
using vorn::detail::visit_numeric_code;
using Sizes = std::vector<size_t>;

constexpr int kArray = VORN_DT_ARRAY;

/// The 22 numeric kinds of casts: the ten numeric codes, logical, and their complex codes.
std::vector<int> cast_kinds() {
  std::vector<int> kinds = numeric_codes();
  kinds.push_back(lgc);
  kinds.push_back(cx | lgc);
  return kinds;
}

/// Calls f(type_tag<T>{}) for the value type of a cast kind.
template <class F>
void visit_kind(int kind, F&& f) {
  ASSERT_TRUE(visit_numeric_code<true>(kind, f)) << std::hex << kind;
}

/// A property holding a T, or a VProparray<T> of the elements, decoded from element bytes.
template <class T>
T element_of(const Element& e) {
  T value;
  std::memcpy(&value, e.data(), sizeof value);
  return value;
}

template <class T>
VProparray<T> array_of(const std::vector<Element>& elements) {
  VProparray<T> array;
  for (const Element& e : elements) array.push_back(element_of<T>(e));
  return array;
}

/// Every kind of value the library can make, scalar and array: empty, the 21 numeric scalars and
/// arrays (no cplx_logical), RGB, a string, a structure, and cell, structure and string arrays.
std::vector<VProp> library_values() {
  std::vector<VProp> values{VProp(),
                            VProp(_s_vorn_RGB(1, 2, 3)),
                            VProp("text"),
                            VProp(VPropstruct()),
                            VProp(VProparray<VProp>(1, 2)),
                            VProp(VProparray<VPropstruct>(1, 2)),
                            VProp(VProparray<VPropstring>(1, 2))};
  for (int kind : cast_kinds()) {
    visit_kind(kind, [&](auto tag) {
      using T = typename decltype(tag)::type;
      if constexpr (vorn_prop_is_held<T>::value) {
        values.emplace_back(T(1));
        values.emplace_back(VProparray<T>(1, 3));
      }
    });
  }
  return values;
}

/// Caller storage for one cast: a scalar of the kind, a VProparray of it, or raw bytes for a
/// kind without storage. Raw bytes and scalars start as a fill pattern.
class Destination {
 public:
  explicit Destination(int dst_type) {
    std::memset(bytes_, 0x5A, sizeof bytes_);
    if ((dst_type & kArray) == 0) return;
    visit_numeric_code<true>(dst_type & ~kArray, [&](auto tag) {
      using T = typename decltype(tag)::type;
      // Held as a member: arrays are never destroyed as anything but their own type.
      struct Held {
        VProparray<T> array{2, 2};
      };
      const auto held = std::make_shared<Held>();
      const std::shared_ptr<VProparray<T>> array(held, &held->array);
      array->userbits = 99;
      array_ = array;
      describe_ = [array] { return describe_array(*array); };
    });
  }
  void* get() { return array_ ? array_.get() : static_cast<void*>(bytes_); }
  /// The destination's state as text: size vector, userbits, elements; or the raw bytes.
  std::string state() const { return array_ ? describe_() : hex(bytes_, sizeof bytes_); }

  template <class T>
  static std::string describe_array(const VProparray<T>& array) {
    std::string s;
    for (size_t d : array.get_size(false)) s += std::to_string(d) + ",";
    s += " userbits " + std::to_string(array.userbits) + ":";
    for (size_t k = 0; k < array.size(); ++k) {
      const T value = array[k];
      s += " " + hex(reinterpret_cast<const unsigned char*>(&value), sizeof value);
    }
    return s;
  }

 private:
  alignas(16) unsigned char bytes_[16];
  std::shared_ptr<void> array_;
  std::function<std::string()> describe_;
};

bool is_numeric_kind(int kind) {
  return visit_numeric_code<true>(kind, [](auto) {});
}

// Every destination code, scalar and array, against every kind of value the library makes:
// accepted, or refused with the exact message and line and the destination untouched.
TEST(PropCast, AcceptanceMatrix) {
  std::vector<int> kinds = cast_kinds();
  for (int other : {0, 1024, 2048, 16384, 32768, 0x20000, 0x40000000, 0x40000400, 0x40000800, 0x40004000, 3,
                    0x40000003, 0x7FFFFFFF})
    kinds.push_back(other);
  int accepted[3] = {};
  for (const VProp& src : library_values()) {
    const int s = src.get_id() & ~kArray;
    const bool src_array = (src.get_id() & kArray) != 0;
    const bool s_real = is_numeric_kind(s) && !is_complex_code(s);
    for (int kind : kinds)
      for (int dst_type : {kind, kind | kArray}) {
        const bool dst_array = (dst_type & kArray) != 0;
        const int block = dst_array ? (src_array ? 1 : 2) : 0;
        static const int kBlockLines[] = {621, 617, 613};
        const int line = src_array && !dst_array ? 609 : kBlockLines[block];
        const bool ok = !(src_array && !dst_array) && is_numeric_kind(kind) &&
                        (is_complex_code(kind) ? is_numeric_kind(s) : s_real);
        Destination dst(dst_type);
        const std::string before = dst.state();
        const std::string what = std::to_string(src.get_id()) + " into " + std::to_string(dst_type);
        try {
          vorn_prop_cast(src, dst.get(), dst_type);
          EXPECT_TRUE(ok) << what << " was accepted";
          ++accepted[block];
        } catch (VornError& e) {
          EXPECT_FALSE(ok) << what << ": " << e.get_msg();
          EXPECT_EQ(std::string(e.get_msg()),
                    line == 609 ? "Cannot cast from array to scalar!" : "Invalid cast!")
              << what;
          EXPECT_EQ(e.get_line(), line) << what;
          EXPECT_EQ(std::string(e.get_func()), "vorn_prop_cast");
          EXPECT_EQ(e.get_id(), -1);
          EXPECT_EQ(dst.state(), before) << what;
        }
      }
  }
  // Per block: 21 makeable sources into each of 11 complex kinds, 11 real ones into 11 real kinds.
  for (int block = 0; block < 3; ++block) EXPECT_EQ(accepted[block], 11 * 21 + 11 * 11) << block;
}

TEST(PropCast, ScalarsIntoScalarsAndOneByOneArrays) {
  int as_int = 0;
  vorn_prop_cast(VProp(2.5), &as_int, i32);
  EXPECT_EQ(as_int, 2);

  VProparray<double> reshaped(2, 3);
  reshaped.userbits = 7;
  vorn_prop_cast(VProp(5), &reshaped, dbl | kArray);
  EXPECT_EQ(reshaped.get_size(false), Sizes({1, 1}));
  EXPECT_EQ(std::vector<double>(reshaped), std::vector<double>({5.0}));
  EXPECT_EQ(reshaped.userbits, 7u);

  VProparray<vorn_cplx<double>> complex_array(6);
  vorn_prop_cast(VProp(2.5), &complex_array, cx | dbl | kArray);
  EXPECT_EQ(std::vector<vorn_cplx<double>>(complex_array), std::vector<vorn_cplx<double>>({{2.5, 0.0}}));

  VProparray<bool> bits(40);
  bits.assign(40, true);
  vorn_prop_cast(VProp(vorn_uint8(0)), &bits, lgc | kArray);
  EXPECT_EQ(std::vector<bool>(bits), std::vector<bool>({false}));
  EXPECT_EQ(bits.get_size(false), Sizes({1, 1}));

  vorn_cplx<vorn_logical> pair(true, true);
  vorn_prop_cast(VProp(vorn_uint8(3)), &pair, cx | lgc);
  EXPECT_EQ(pair, vorn_cplx<vorn_logical>(true, false));

  vorn_cplx<float> narrowed;
  vorn_prop_cast(VProp(vorn_cplx<double>(1.5, -0.25)), &narrowed, cx | sgl);
  EXPECT_EQ(narrowed, vorn_cplx<float>(1.5f, -0.25f));
}

// The destination's size vector follows the source's as get_size(true) repairs it.
TEST(PropCast, ArraySizeVectors) {
  struct Case {
    Sizes stored;  // empty: none stored
    size_t count;
    Sizes expected;  // empty: "Invalid size vector in property array!"
  };
  const Case cases[] = {
      {{2, 3}, 6, {2, 3}},        {{}, 4, {1, 4}},     {{}, 0, {0, 0}},
      {{0, 5}, 0, {0, 5}},        {{1, 7}, 5, {1, 5}}, {{7}, 5, {5}},
      {{0, 0}, 5, {1, 5}},        {{2, 3}, 5, {}},     {{2, 3, 4}, 5, {}},
      {{2, 3, 4}, 24, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    VProparray<vorn_uint16> source;
    for (size_t k = 0; k < c.count; ++k) source.push_back(static_cast<vorn_uint16>(100 + k));
    source.set_size(c.stored, VProparrayBase::size_only);
    const VProp src(source);
    VProparray<vorn_int64> dst(10);
    dst.set_size({10}, VProparrayBase::reshape);
    dst.userbits = 5;
    const std::string before = Destination::describe_array(dst);
    if (c.expected.empty()) {
      EXPECT_VORN_THROW(vorn_prop_cast(src, &dst, i64 | kArray), "Invalid size vector in property array!");
      EXPECT_EQ(Destination::describe_array(dst), before);
      continue;
    }
    vorn_prop_cast(src, &dst, i64 | kArray);
    EXPECT_EQ(dst.get_size(false), c.expected);
    ASSERT_EQ(dst.size(), c.count);
    for (size_t k = 0; k < c.count; ++k) EXPECT_EQ(dst[k], static_cast<vorn_int64>(100 + k));
    EXPECT_EQ(dst.userbits, 5u);
  }
}

TEST(PropCast, LogicalArraysLongerThanOneWord) {
  const size_t n = 130;
  VProparray<vorn_uint8> bytes;
  for (size_t k = 0; k < n; ++k) bytes.push_back(k % 3 == 0 ? 0 : static_cast<vorn_uint8>(k));
  VProparray<vorn_logical> bits;
  vorn_prop_cast(VProp(bytes), &bits, lgc | kArray);
  VProparray<double> back;
  vorn_prop_cast(VProp(bits), &back, dbl | kArray);
  ASSERT_EQ(bits.size(), n);
  ASSERT_EQ(back.size(), n);
  for (size_t k = 0; k < n; ++k) {
    EXPECT_EQ(bits[k], k % 3 != 0) << k;
    EXPECT_EQ(back[k], k % 3 != 0 ? 1.0 : 0.0) << k;
  }
  EXPECT_EQ(back.get_size(false), Sizes({1, n}));
}

// An array cast onto itself (the destination is the array the source holds) keeps its values.
TEST(PropCast, ArrayOntoItselfKeepsItsValues) {
  VProparray<double> values(2, 2);
  values.assign({1.5, -0.0, 3.25, -7.0});
  VProp numbers(values);
  vorn_prop_cast(numbers, &numbers.get_array<double>(), dbl | kArray);
  EXPECT_EQ(numbers.get_array<double>().get_size(false), Sizes({2, 2}));
  EXPECT_EQ(std::vector<double>(numbers.get_array<double>()), std::vector<double>(values));
  EXPECT_TRUE(std::signbit(numbers.get_array<double>()[1]));

  VProparray<bool> flags;
  for (size_t k = 0; k < 70; ++k) flags.push_back(k % 5 == 1);
  VProp truth(flags);
  vorn_prop_cast(truth, &truth.get_array<bool>(), lgc | kArray);
  EXPECT_EQ(std::vector<bool>(truth.get_array<bool>()), std::vector<bool>(flags));
}

TEST(PropCast, SourceStaysShared) {
  const VProp a(VProparray<float>(1, 3)), b(a);
  VProparray<double> dst;
  vorn_prop_cast(a, &dst, dbl | kArray);
  EXPECT_EQ(a.value_ptr(), b.value_ptr());
  const VProp c(2.5f), d(c);
  double x;
  vorn_prop_cast(c, &x, dbl);
  EXPECT_EQ(c.value_ptr(), d.value_ptr());
}

// For every pair the library can reach, a three-element array cast gives element by element what
// the scalar casts give, and both give the element converter's value.
TEST(PropCast, FamiliesAgreeElementByElement) {
  int pairs = 0;
  for (int d : cast_kinds())
    for (int s : cast_kinds()) {
      visit_kind(d, [&](auto dst_tag) {
        visit_kind(s, [&](auto src_tag) {
          using D = typename decltype(dst_tag)::type;
          using S = typename decltype(src_tag)::type;
          // No property holds a cplx_logical value.
          if constexpr (is_cast_pair<D, S> && vorn_prop_is_held<S>::value) {
            ++pairs;
            const std::vector<Element> grid = grid_elements(s);
            for (size_t first = 0; first < grid.size(); first += 3) {
              const std::vector<Element> chunk(grid.begin() + first,
                                               grid.begin() + std::min(first + 3, grid.size()));
              VProparray<D> array_result;
              vorn_prop_cast(VProp(array_of<S>(chunk)), &array_result, d | kArray);
              ASSERT_EQ(array_result.size(), chunk.size());
              for (size_t k = 0; k < chunk.size(); ++k) {
                const S value = element_of<S>(chunk[k]);
                D expected, scalar_result;
                _s_cast_element<D, S>(value, expected);
                vorn_prop_cast(VProp(value), &scalar_result, d);
                VProparray<D> one_by_one;
                vorn_prop_cast(VProp(value), &one_by_one, d | kArray);
                const D from_array = array_result[k];
                const std::string what = std::string(vorn_dt_get_name(s)) + " 0x" +
                                         hex(chunk[k].data(), sizeof(S)) + " to " + vorn_dt_get_name(d);
                const auto bytes = [](const D& v) {
                  return hex(reinterpret_cast<const unsigned char*>(&v), sizeof v);
                };
                EXPECT_EQ(bytes(scalar_result), bytes(expected)) << what;
                EXPECT_EQ(bytes(from_array), bytes(expected)) << what;
                ASSERT_EQ(one_by_one.size(), 1u);
                EXPECT_EQ(bytes(one_by_one[0]), bytes(expected)) << what;
              }
            }
          }
        });
      });
    }
  EXPECT_EQ(pairs, 363 - 11);
}

// Kernels called directly with a source of another kind fail in the typed read and leave the
// destination as it was; this is how the eleven members from cplx_logical behave for every
// property the library makes.
TEST(PropCast, KernelsRefuseAnotherKindBeforeTouchingTheDestination) {
  using namespace vorn::detail;
  VProparray<vorn_cplx<double>> array(3);
  array.userbits = 4;
  const std::string before = Destination::describe_array(array);
  EXPECT_VORN_THROW((_s_cast_array_to_array<vorn_cplx<double>, vorn_cplx<bool>>(
                        VProp(VProparray<vorn_cplx<float>>(2)), &array)),
                    "Type mismatch: found cplx_single[], expected cplx_logical[]");
  EXPECT_VORN_THROW((_s_cast_scalar_to_array<vorn_cplx<double>, vorn_cplx<bool>>(VProp(1.0f), &array)),
                    "Type mismatch: found single, expected cplx_logical");
  EXPECT_EQ(Destination::describe_array(array), before);
  double x = 42;
  EXPECT_VORN_THROW((_s_cast_scalar_to_scalar<double, float>(VProp(), &x)),
                    "Type mismatch: found none, expected single");
  EXPECT_VORN_THROW((_s_cast_scalar_to_scalar<double, float>(VProp(VProparray<float>(2)), &x)),
                    "Type mismatch: found single[], expected single");
  EXPECT_EQ(x, 42);
}

}  // namespace
