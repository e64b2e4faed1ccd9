// dt_convert.cpp -- vorn_dt_convert: typed buffer conversion in plain, split and merge mode.
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "VornCore.h"
#include "core/element_dispatch.h"
#include "core/element_rules.h"

namespace {

using namespace vorn::detail;
using byte = unsigned char;

struct Buffers {
  const byte* src;
  const byte* src_imag;
  byte* dst;
  byte* dst_imag;
  size_t n;
};

using Kernel = void (*)(const Buffers&);

// Elements are moved through memcpy: the caller's buffers need not be aligned, and a conversion in
// place reads and writes one buffer as two types without breaking the aliasing rules.
template <class T>
inline T load(const byte* p) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <class T>
inline void store(byte* p, const T& value) {
  std::memcpy(p, &value, sizeof value);
}

inline bool overlaps(const byte* a, size_t a_bytes, const byte* b, size_t b_bytes) {
  const auto a0 = reinterpret_cast<std::uintptr_t>(a);
  const auto b0 = reinterpret_cast<std::uintptr_t>(b);
  return a != nullptr && b != nullptr && a0 < b0 + b_bytes && b0 < a0 + a_bytes;
}

// Element i of every input is read before element i of every output is written. When an output
// with the larger stride overlaps an input (a widening conversion in place), it runs from the end,
// so that no element is overwritten before it has been read.
template <size_t out_size, size_t in_size, class Step>
inline void for_each_element(size_t begin, size_t n, bool overlapping, Step step) {
  if (out_size > in_size && overlapping) {
    for (size_t i = n; i-- > begin;) step(i);
  } else {
    for (size_t i = begin; i < n; ++i) step(i);
  }
}

#if defined(__SSE2__)
// The x86 truncating conversion gives exactly trunc32 for every input, INT_MIN for NaN, infinities
// and values outside the 32-bit range, which no portable loop can say without the range selects
// that keep it from vectorizing well. Converts the elements in blocks of 16 and returns how many
// it converted; loads precede the stores of each block, so it also runs in place.
template <class F>
inline __m128i trunc32_x4(const byte* src) {
  if constexpr (std::is_same_v<F, vorn_single>) {
    return _mm_cvttps_epi32(_mm_loadu_ps(reinterpret_cast<const float*>(src)));
  } else {
    const __m128i lo = _mm_cvttpd_epi32(_mm_loadu_pd(reinterpret_cast<const double*>(src)));
    const __m128i hi = _mm_cvttpd_epi32(_mm_loadu_pd(reinterpret_cast<const double*>(src) + 2));
    return _mm_unpacklo_epi64(lo, hi);
  }
}

template <class D, class F>
size_t trunc32_blocks(const byte* src, byte* dst, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i t[4];
    for (int k = 0; k < 4; ++k) t[k] = trunc32_x4<F>(src + (i + 4 * k) * sizeof(F));
    if constexpr (sizeof(D) == 4) {
      for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (i + 4 * k) * 4), t[k]);
    } else {
      // Keep the low 16 bits sign-extended, so that the saturating pack is exact.
      for (int k = 0; k < 4; ++k) t[k] = _mm_srai_epi32(_mm_slli_epi32(t[k], 16), 16);
      __m128i w0 = _mm_packs_epi32(t[0], t[1]), w1 = _mm_packs_epi32(t[2], t[3]);
      if constexpr (sizeof(D) == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 2), w0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 2 + 16), w1);
      } else {
        // The same for the low 8 bits of each 16-bit lane.
        w0 = _mm_srai_epi16(_mm_slli_epi16(w0, 8), 8);
        w1 = _mm_srai_epi16(_mm_slli_epi16(w1, 8), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi16(w0, w1));
      }
    }
  }
  return i;
}
#endif

// Same value type: the bits are copied unchanged.
template <size_t element_size>
void copy_elements(const Buffers& b) {
  std::memmove(b.dst, b.src, b.n * element_size);
}

// The steps take copies of the pointers: a store through a byte pointer could change a pointer held
// in memory, which would keep the loops from vectorizing.
template <class D, class S>
void convert_plain(const Buffers& b) {
  const bool overlapping = overlaps(b.dst, b.n * sizeof(D), b.src, b.n * sizeof(S));
  size_t done = 0;
#if defined(__SSE2__)
  if constexpr (truncates_in_32_bits<D, S>)
    if (!overlapping || b.dst == b.src) done = trunc32_blocks<D, S>(b.src, b.dst, b.n);
#endif
  const byte* src = b.src;
  byte* dst = b.dst;
  for_each_element<sizeof(D), sizeof(S)>(done, b.n, overlapping, [=](size_t i) {
    store(dst + i * sizeof(D), convert<D, S>(load<S>(src + i * sizeof(S))));
  });
}

// Complex S into two buffers of real D.
template <class D, class S>
void convert_split(const Buffers& b) {
  using SP = part_t<S>;
  const bool overlapping = overlaps(b.dst, b.n * sizeof(D), b.src, b.n * sizeof(S)) ||
                           overlaps(b.dst_imag, b.n * sizeof(D), b.src, b.n * sizeof(S));
  const byte* src = b.src;
  byte *dst = b.dst, *dst_imag = b.dst_imag;
  for_each_element<sizeof(D), sizeof(S)>(0, b.n, overlapping, [=](size_t i) {
    const SP re = load<SP>(src + i * sizeof(S));
    const SP im = load<SP>(src + i * sizeof(S) + sizeof(SP));
    store(dst + i * sizeof(D), convert_real<D, SP>(re));
    store(dst_imag + i * sizeof(D), convert_real<D, SP>(im));
  });
}

// Two buffers of real S into complex D.
template <class D, class S>
void convert_merge(const Buffers& b) {
  using DP = part_t<D>;
  const bool overlapping = overlaps(b.dst, b.n * sizeof(D), b.src, b.n * sizeof(S)) ||
                           overlaps(b.dst, b.n * sizeof(D), b.src_imag, b.n * sizeof(S));
  const byte *src = b.src, *src_imag = b.src_imag;
  byte* dst = b.dst;
  for_each_element<sizeof(D), sizeof(S)>(0, b.n, overlapping, [=](size_t i) {
    const S re = load<S>(src + i * sizeof(S));
    const S im = load<S>(src_imag + i * sizeof(S));
    store(dst + i * sizeof(D), D(convert_real<DP, S>(re), convert_real<DP, S>(im)));
  });
}

void packed_to_rgb(const Buffers& b) {
  for (size_t i = 0; i < b.n; ++i)
    store(b.dst + i * sizeof(_s_vorn_RGB),
          _s_vorn_RGB(load<vorn_packed_rgb>(b.src + i * sizeof(vorn_packed_rgb))));
}

void rgb_to_packed(const Buffers& b) {
  const bool overlapping = overlaps(b.dst, b.n * sizeof(vorn_packed_rgb), b.src, b.n * sizeof(_s_vorn_RGB));
  const byte* src = b.src;
  byte* dst = b.dst;
  for_each_element<sizeof(vorn_packed_rgb), sizeof(_s_vorn_RGB)>(0, b.n, overlapping, [=](size_t i) {
    const int value = load<_s_vorn_RGB>(src + i * sizeof(_s_vorn_RGB));
    store(dst + i * sizeof(vorn_packed_rgb), static_cast<vorn_packed_rgb>(value));
  });
}

Kernel select_rgb_kernel(int src_dt, int dst_dt) {
  const bool src_rgb = src_dt == VORN_DT_RGB, dst_rgb = dst_dt == VORN_DT_RGB;
  if (!src_rgb && src_dt != VORN_DT_PACKED_RGB) return nullptr;
  if (!dst_rgb && dst_dt != VORN_DT_PACKED_RGB) return nullptr;
  if (src_rgb == dst_rgb)
    return src_rgb ? &copy_elements<sizeof(_s_vorn_RGB)> : &copy_elements<sizeof(vorn_packed_rgb)>;
  return src_rgb ? &rgb_to_packed : &packed_to_rgb;
}

// The kernel of a combination, or null when it is not handled.
Kernel select_kernel(int src_dt, int dst_dt, bool split, bool merge) {
  if (split && merge) return nullptr;
  if (!split && !merge) {
    if (Kernel rgb = select_rgb_kernel(src_dt, dst_dt)) return rgb;
  }
  Kernel kernel = nullptr;
  visit_numeric_code(src_dt, [&](auto src_tag) {
    visit_numeric_code(dst_dt, [&](auto dst_tag) {
      using S = typename decltype(src_tag)::type;
      using D = typename decltype(dst_tag)::type;
      constexpr bool s_complex = is_complex_kind<S>, d_complex = is_complex_kind<D>;
      if (split) {
        if constexpr (s_complex && !d_complex) kernel = &convert_split<D, S>;
      } else if (merge) {
        if constexpr (!s_complex && d_complex) kernel = &convert_merge<D, S>;
      } else if constexpr (std::is_same_v<D, S>) {
        kernel = &copy_elements<sizeof(D)>;
      } else if constexpr (d_complex || !s_complex) {
        kernel = &convert_plain<D, S>;
      }
    });
  });
  return kernel;
}

}  // namespace

extern "C" int vorn_dt_convert(int src_dt, int dst_dt, const void* src, void* dst, size_t n,
                               const void* src_imag, void* dst_imag) {
  const Kernel kernel = select_kernel(src_dt, dst_dt, dst_imag != nullptr, src_imag != nullptr);
  if (kernel == nullptr) return -1;
  // With n = 0 the buffers may be null, which memmove must not see.
  if (n > 0)
    kernel(Buffers{static_cast<const byte*>(src), static_cast<const byte*>(src_imag), static_cast<byte*>(dst),
                   static_cast<byte*>(dst_imag), n});
  return 0;
}
