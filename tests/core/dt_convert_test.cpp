// dt_convert_test.cpp -- typed buffer conversion: golden values, modes, refusals, in-place use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "VornCore.h"
#include "element_golden.h"

namespace {

using namespace vorn::test;

// check_golden counts the golden cases the plain converter accepts; logical and complex-to-real
// pairs are refused in plain mode, so only a lower bound is checked.
TEST(DtConvert, GoldenValues) { EXPECT_GT(check_golden(dt_convert_plain), 120); }

TEST(DtConvert, SplitAndMergeGoldenValues) {
  const vorn_cplx<vorn_int32> cplx_in[2] = {{3, -4}, {-7, 8}};
  float re[3] = {9, 9, 9}, im[3] = {9, 9, 9};
  // Split mode: a complex source with dst_imag set sends real parts to re and imaginary parts to
  // im; the untouched third 9 shows that n bounds the writes.
  ASSERT_EQ(vorn_dt_convert(cx | i32, sgl, cplx_in, re, 2, nullptr, im), 0);
  EXPECT_EQ(std::vector<float>(re, re + 3), (std::vector<float>{3.0f, -7.0f, 9.0f}));
  EXPECT_EQ(std::vector<float>(im, im + 3), (std::vector<float>{-4.0f, 8.0f, 9.0f}));

  const vorn_uint8 real_in[2] = {5, 0}, imag_in[2] = {250, 128};
  vorn_cplx<vorn_int8> merged[3] = {{1, 1}, {1, 1}, {1, 1}};
  // Merge mode: a real source with src_imag set builds complex elements; 250 wraps to int8 -6 and
  // 128 to -128.
  ASSERT_EQ(vorn_dt_convert(u8, cx | i8, real_in, merged, 2, imag_in, nullptr), 0);
  EXPECT_EQ(merged[0], vorn_cplx<vorn_int8>(5, -6));
  EXPECT_EQ(merged[1], vorn_cplx<vorn_int8>(0, -128));
  EXPECT_EQ(merged[2], vorn_cplx<vorn_int8>(1, 1));
}

// Split gives the two parts of the plain complex conversion; merge gives the plain conversion of the
// complex number the two parts make. Checked for all 200 combinations over the grid.
TEST(DtConvert, SplitAndMergeAgreeWithPlainComplexConversion) {
  int combinations = 0;
  for (int base_s : real_codes())
    for (int base_d : real_codes()) {
      const std::vector<Element> grid = grid_elements(cx | base_s);
      const size_t n = grid.size(), s_part = element_size(base_s), d_part = element_size(base_d);
      std::vector<unsigned char> cplx(n * 2 * s_part), re(n * s_part), im(n * s_part);
      for (size_t i = 0; i < n; ++i) {
        // A complex grid element holds the real part in its first s_part bytes and the imaginary
        // part in the next s_part, which the two following copies split into re and im.
        std::memcpy(&cplx[i * 2 * s_part], grid[i].data(), 2 * s_part);
        std::memcpy(&re[i * s_part], grid[i].data(), s_part);
        std::memcpy(&im[i * s_part], grid[i].data() + s_part, s_part);
      }
      std::vector<unsigned char> plain(n * 2 * d_part), merged(plain.size()), d_re(n * d_part),
          d_im(n * d_part);
      ASSERT_EQ(vorn_dt_convert(cx | base_s, cx | base_d, cplx.data(), plain.data(), n, nullptr, nullptr), 0);
      // Split output, checked below against the halves of the plain result.
      ASSERT_EQ(vorn_dt_convert(cx | base_s, base_d, cplx.data(), d_re.data(), n, nullptr, d_im.data()), 0);
      // Merge input from the split copies must rebuild exactly the plain conversion.
      ASSERT_EQ(vorn_dt_convert(base_s, cx | base_d, re.data(), merged.data(), n, im.data(), nullptr), 0);
      EXPECT_EQ(merged, plain) << vorn_dt_get_name(base_s) << " to " << vorn_dt_get_name(base_d);
      for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(std::memcmp(&d_re[i * d_part], &plain[i * 2 * d_part], d_part), 0);
        EXPECT_EQ(std::memcmp(&d_im[i * d_part], &plain[i * 2 * d_part + d_part], d_part), 0);
      }
      ++combinations;
    }
  // 10 real bases for the source times 10 for the destination gives 100.
  EXPECT_EQ(combinations, 100);
}

TEST(DtConvert, SameTypeCopiesBitsUnchanged) {
  const unsigned int signalling_nan = 0x7fa00001u;
  unsigned int out = 0;
  // Same-type conversion copies bits, so the NaN payload stays exactly as given.
  ASSERT_EQ(vorn_dt_convert(sgl, sgl, &signalling_nan, &out, 1, nullptr, nullptr), 0);
  EXPECT_EQ(out, signalling_nan);
  const unsigned long long nan_pair[2] = {0x7ff0000000000123ull, 0xfff8000000000456ull};
  unsigned long long pair_out[2] = {};
  ASSERT_EQ(vorn_dt_convert(cx | dbl, cx | dbl, nan_pair, pair_out, 1, nullptr, nullptr), 0);
  EXPECT_EQ(pair_out[0], nan_pair[0]);
  EXPECT_EQ(pair_out[1], nan_pair[1]);
}

TEST(DtConvert, Rgb) {
  const vorn_packed_rgb packed = 0xFF112233u;
  _s_vorn_RGB rgb[2] = {{7, 7, 7}, {7, 7, 7}};
  // Packed 0xFF112233 unpacks to b0=0x11, b1=0x22, b2=0x33 with the top byte dropped; rgb[1]
  // staying 7 shows that only one element is written.
  ASSERT_EQ(vorn_dt_convert(VORN_DT_PACKED_RGB, VORN_DT_RGB, &packed, rgb, 1, nullptr, nullptr), 0);
  EXPECT_EQ(std::vector<int>({rgb[0].b0, rgb[0].b1, rgb[0].b2, rgb[1].b0}),
            std::vector<int>({0x11, 0x22, 0x33, 7}));

  vorn_packed_rgb back[2] = {1, 1};
  ASSERT_EQ(vorn_dt_convert(VORN_DT_RGB, VORN_DT_PACKED_RGB, rgb, back, 1, nullptr, nullptr), 0);
  // Packing b0=0x11, b1=0x22, b2=0x33 puts b0 in the low byte, giving 0x332211 rather than the
  // original word; back[1] stays 1.
  EXPECT_EQ(back[0], 0x332211u);
  EXPECT_EQ(back[1], 1u);
  // Packed to packed copies the whole word, 0xFF top byte included.
  ASSERT_EQ(vorn_dt_convert(VORN_DT_PACKED_RGB, VORN_DT_PACKED_RGB, &packed, back, 1, nullptr, nullptr), 0);
  EXPECT_EQ(back[0], 0xFF112233u);
  _s_vorn_RGB copy{};
  ASSERT_EQ(vorn_dt_convert(VORN_DT_RGB, VORN_DT_RGB, rgb, &copy, 1, nullptr, nullptr), 0);
  EXPECT_EQ(int(copy), 0x332211);
}

// Which imaginary pointers call passes on: split gives dst_imag, merge gives src_imag, both gives
// both, plain gives neither.
enum Mode { kPlain, kSplit, kMerge, kBoth };

struct Refusal {
  int src_dt;
  int dst_dt;
  Mode mode;
};

// Nulls the imaginary pointers the mode does not use, so one table or loop can drive every mode.
int call(const Refusal& r, const void* src, void* dst, size_t n, const void* src_imag, void* dst_imag) {
  return vorn_dt_convert(r.src_dt, r.dst_dt, src, dst, n,
                         r.mode == kMerge || r.mode == kBoth ? src_imag : nullptr,
                         r.mode == kSplit || r.mode == kBoth ? dst_imag : nullptr);
}

TEST(DtConvert, RefusalsTouchNoBuffer) {
  const Refusal refusals[] = {
      {u8, lgc, kPlain},  // logical is no buffer element type
      {lgc, u8, kPlain},
      {u8, cx | u8, kBoth},  // both imaginary pointers
      {cx | sgl, cx | sgl, kBoth},
      {u8, u8, kSplit},              // split needs a complex source
      {cx | sgl, cx | dbl, kSplit},  // ... and a real destination
      {cx | sgl, cx | dbl, kMerge},  // merge needs a real source
      {u8, u8, kMerge},              // ... and a complex destination
      {cx | sgl, sgl, kPlain},       // plain never drops an imaginary part
      {cx | i64, u8, kPlain},
      {int(0x80000001u), u8, kPlain},  // array codes are compared whole
      {u8, int(0x80000040u), kPlain},
      {VORN_DT_UINT32, VORN_DT_PACKED_RGB, kPlain},
      {VORN_DT_PACKED_RGB, VORN_DT_UINT32, kPlain},
      {VORN_DT_RGB, u8, kPlain},
      {u8, VORN_DT_RGB, kPlain},
      {VORN_DT_RGB, VORN_DT_RGB, kSplit},
      {VORN_DT_PACKED_RGB, VORN_DT_RGB, kMerge},
      {cx | lgc, cx | dbl, kPlain},
      {VORN_DT_NONE, VORN_DT_NONE, kPlain},
      {VORN_DT_CELL, VORN_DT_CELL, kPlain},
      {VORN_DT_STRUCT, dbl, kPlain},
      {VORN_DT_CHAR, VORN_DT_CHAR, kPlain},
      {cx | VORN_DT_RGB, cx | VORN_DT_RGB, kPlain},
      {-1, dbl, kPlain},
  };
  for (const Refusal& r : refusals) {
    // Each buffer gets its own fill byte; a refused call must return -1 and leave dst and dst_imag
    // exactly as filled.
    std::vector<unsigned char> src(64, 0x11), src_imag(64, 0x22), dst(64, 0x33), dst_imag(64, 0x44);
    EXPECT_EQ(call(r, src.data(), dst.data(), 2, src_imag.data(), dst_imag.data()), -1)
        << std::hex << r.src_dt << " to " << r.dst_dt << " mode " << r.mode;
    EXPECT_EQ(dst, std::vector<unsigned char>(64, 0x33));
    EXPECT_EQ(dst_imag, std::vector<unsigned char>(64, 0x44));
  }
}

// 20 numeric codes plus 11 others. Plain accepts 400 numeric pairs minus 100 complex-to-real, plus
// the 4 RGB and packed RGB pairs, giving 304. Split accepts complex to real and merge real to
// complex, 100 each, for 504 in all.
TEST(DtConvert, HandlesExactly504Combinations) {
  std::vector<int> codes = numeric_codes();
  for (int c :
       std::initializer_list<int>{VORN_DT_NONE, VORN_DT_LOGICAL, int(VORN_DT_COMPLEX | VORN_DT_LOGICAL),
                                  VORN_DT_RGB, VORN_DT_PACKED_RGB, VORN_DT_CELL, VORN_DT_STRUCT, VORN_DT_CHAR,
                                  int(0x80000001u), int(0xC0000040u), -1})
    codes.push_back(c);
  int handled[4] = {};
  for (int s : codes)
    for (int d : codes)
      for (Mode mode : {kPlain, kSplit, kMerge, kBoth}) {
        // A non-null marker serves as the imaginary pointer so that only the mode decides whether
        // the pointer is present; with n = 0 nothing is written to it.
        const char marker = 0;
        // n = 0: null buffers are allowed and nothing is touched.
        if (call({s, d, mode}, nullptr, nullptr, 0, &marker, const_cast<char*>(&marker)) == 0)
          ++handled[mode];
      }
  EXPECT_EQ(handled[kPlain], 304);
  EXPECT_EQ(handled[kSplit], 100);
  EXPECT_EQ(handled[kMerge], 100);
  EXPECT_EQ(handled[kBoth], 0);
}

// Converting in place (destination equal to source) gives what separate buffers give, for every
// handled combination: narrowing, widening and equal sizes, in all three modes.
TEST(DtConvert, InPlaceEqualsSeparateBuffers) {
  int combinations = 0;
  for (int s : numeric_codes())
    for (int d : numeric_codes())
      for (Mode mode : {kPlain, kSplit, kMerge}) {
        const Refusal combination{s, d, mode};
        // A probe with n = 0 and dummy non-null imaginary pointers skips combinations the
        // converter refuses.
        if (call(combination, nullptr, nullptr, 0, &s, const_cast<int*>(&d)) != 0) continue;
        const std::vector<Element> grid = grid_elements(s);
        const size_t n = grid.size(), s_size = element_size(s), d_size = element_size(d);
        std::vector<unsigned char> src(n * s_size), imag_in(n * s_size);
        for (size_t i = 0; i < n; ++i) {
          std::memcpy(&src[i * s_size], grid[i].data(), s_size);
          // The imaginary input is the grid shifted by 5, so it differs from the real input at
          // each index.
          std::memcpy(&imag_in[i * s_size], grid[(i + 5) % n].data(), s_size);
        }
        std::vector<unsigned char> expected(n * d_size), expected_imag(n * d_size), imag_out(n * d_size);
        ASSERT_EQ(call(combination, src.data(), expected.data(), n, imag_in.data(), expected_imag.data()), 0);

        // Sized for the larger element size, so widening conversions fit in place, with 8 spare
        // bytes filled with 0xEE.
        std::vector<unsigned char> buffer(n * std::max(s_size, d_size) + 8, 0xEE);
        std::memcpy(buffer.data(), src.data(), src.size());
        ASSERT_EQ(call(combination, buffer.data(), buffer.data(), n, imag_in.data(), imag_out.data()), 0);
        EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + n * d_size), expected)
            << vorn_dt_get_name(s) << " to " << vorn_dt_get_name(d) << " mode " << mode;
        // Only split mode writes imag_out; plain and merge pass no destination imaginary pointer.
        if (mode == kSplit) {
          EXPECT_EQ(imag_out, expected_imag);
        }
        ++combinations;
      }
  // Over numeric codes: 300 plain, 100 split and 100 merge combinations.
  EXPECT_EQ(combinations, 500);
}

TEST(DtConvert, ZeroElementsWithNullBuffers) {
  EXPECT_EQ(vorn_dt_convert(u8, dbl, nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(vorn_dt_convert(u8, u8, nullptr, nullptr, 0, nullptr, nullptr), 0);
  // Refusal depends on the codes alone, so u8 to logical fails even with n = 0.
  EXPECT_EQ(vorn_dt_convert(u8, lgc, nullptr, nullptr, 0, nullptr, nullptr), -1);
}

}  // namespace
