// cast_element_test.cpp -- the element converters of property casts.
#include <gtest/gtest.h>

#include <cstring>

#include "../core/element_golden.h"
#include "cast/cast_element.h"

namespace {

using namespace vorn::test;
using vorn::detail::_s_cast_element;
using vorn::detail::is_cast_pair;
using vorn::detail::visit_numeric_code;

/// The element converter of a pair as a Converter over buffers; false for a pair without one.
bool cast_elements(int src_dt, int dst_dt, const unsigned char* src, unsigned char* dst, size_t n) {
  // handled stays false when either code is not visited or the pair has no converter. Note that
  // is_cast_pair takes the destination type first.
  bool handled = false;
  visit_numeric_code<true>(src_dt, [&](auto src_tag) {
    visit_numeric_code<true>(dst_dt, [&](auto dst_tag) {
      using S = typename decltype(src_tag)::type;
      using D = typename decltype(dst_tag)::type;
      // The test is made at compile time, so a converter is instantiated only for pairs that have
      // one.
      if constexpr (is_cast_pair<D, S>) {
        handled = true;
        convert_each<D, S>(src, dst, n, [](const S& value) {
          D converted;
          _s_cast_element<D, S>(value, converted);
          return converted;
        });
      }
    });
  });
  return handled;
}

std::vector<int> cast_codes() {
  // Logical and complex logical are added to the numeric codes, because casts accept them.
  std::vector<int> codes = numeric_codes();
  codes.push_back(lgc);
  codes.push_back(cx | lgc);
  return codes;
}

TEST(CastElement, ExactlyTheCastPairsHaveConverters) {
  int pairs = 0, complex_to_real = 0;
  for (int s : cast_codes())
    for (int d : cast_codes()) {
      unsigned char byte = 0;
      // With n = 0 no byte is read or written, so the call only reports whether a converter
      // exists. A single byte can therefore serve as both source and destination.
      if (cast_elements(s, d, &byte, &byte, 0)) {
        ++pairs;
        if (is_complex_code(s) && !is_complex_code(d)) ++complex_to_real;
      }
    }
  // 363 of the 22 x 22 pairs have converters, and none of them goes from a complex source to a
  // real destination.
  EXPECT_EQ(pairs, 363);
  EXPECT_EQ(complex_to_real, 0);
}

TEST(CastElement, GoldenValues) { EXPECT_GT(check_golden(cast_elements), 130); }

TEST(CastElement, AgreesWithBufferConversion) {
  EXPECT_EQ(check_agreement(cast_elements, dt_convert_plain, numeric_codes()), 300);
}

// Logical has no buffer conversion: every kind to logical and back over the grid, against the
// rules written out once more.
TEST(CastElement, LogicalIsNonzeroAndZeroOne) {
  for (int s : real_codes()) {
    const std::vector<Element> grid = grid_values(s);
    for (const Element& e : grid) {
      bool is_true = false;
      ASSERT_TRUE(cast_elements(s, lgc, e.data(), reinterpret_cast<unsigned char*>(&is_true), 1));
      bool nonzero = false;
      visit_numeric_code(s, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The is_real_kind guard compiles the memcpy only for real types.
        if constexpr (vorn::detail::is_real_kind<T>) {
          T v;
          std::memcpy(&v, e.data(), sizeof v);
          // The test uses == 0, so -0.0 counts as false and NaN counts as true.
          nonzero = !(v == 0);
        }
      });
      EXPECT_EQ(is_true, nonzero) << vorn_dt_get_name(s) << " 0x" << hex(e.data(), element_size(s));
    }
    for (const bool b : {false, true}) {
      Element from_logical{}, from_uint8{};
      const unsigned char as_uint8 = b;
      // Converting back is compared with the uint8 values 0 and 1 through the plain buffer
      // conversion. This fixes false to zero and true to one in every kind.
      ASSERT_TRUE(cast_elements(lgc, s, reinterpret_cast<const unsigned char*>(&b), from_logical.data(), 1));
      ASSERT_TRUE(dt_convert_plain(u8, s, &as_uint8, from_uint8.data(), 1));
      EXPECT_EQ(from_logical, from_uint8) << vorn_dt_get_name(s);
    }
  }
}

}  // namespace
