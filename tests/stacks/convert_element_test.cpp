// convert_element_test.cpp -- stack element conversion between the twenty stack element types.
#include <gtest/gtest.h>

#include <cstring>

#include "../core/element_golden.h"
#include "stacks/convert_element.h"

namespace {

using namespace vorn::test;
using vorn::detail::convert_element;
using vorn::detail::visit_numeric_code;

/// convert_element of a pair as a Converter over buffers.
bool convert_elements(int src_dt, int dst_dt, const unsigned char* src, unsigned char* dst, size_t n) {
  bool handled = false;
  visit_numeric_code(src_dt, [&](auto src_tag) {
    visit_numeric_code(dst_dt, [&](auto dst_tag) {
      using S = typename decltype(src_tag)::type;
      using D = typename decltype(dst_tag)::type;
      handled = true;
      convert_each<D, S>(src, dst, n, [](S value) {
        D converted;
        convert_element<D, S>(converted, value);
        return converted;
      });
    });
  });
  return handled;
}

/// The real part of a split buffer conversion, which is what a real element takes of a complex one.
bool dt_convert_real_part(int src_dt, int dst_dt, const unsigned char* src, unsigned char* dst, size_t n) {
  if (!is_complex_code(src_dt) || is_complex_code(dst_dt)) return false;
  std::vector<unsigned char> imag(n * element_size(dst_dt));
  return vorn_dt_convert(src_dt, dst_dt, src, dst, n, nullptr, imag.data()) == 0;
}

TEST(ConvertElement, GoldenValues) { EXPECT_GT(check_golden(convert_elements), 120); }

TEST(ConvertElement, AgreesWithBufferConversionForEveryPair) {
  EXPECT_EQ(check_agreement(convert_elements, dt_convert_plain, real_codes()), 100);
  EXPECT_EQ(check_agreement(convert_elements, dt_convert_plain, numeric_codes()), 300);
  EXPECT_EQ(check_agreement(convert_elements, dt_convert_real_part, numeric_codes()), 100);
}

}  // namespace
