// equality.cpp -- deep equality of property values, NaN equal to NaN.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <type_traits>

#include "VornProps.h"
#include "props/dispatch.h"

namespace {

template <class T>
bool _s_is_equal(const T& a, const T& b) {
  return a == b;
}

// A NaN equals any NaN; otherwise ordinary floating-point equality (+0 == -0).
bool _s_is_equal(const float& a, const float& b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool _s_is_equal(const double& a, const double& b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool _s_is_equal(const _s_vorn_RGB& a, const _s_vorn_RGB& b) {
  return static_cast<int>(a) == static_cast<int>(b);
}

bool _s_is_equal(const VPropstring& a, const VPropstring& b) {
  return a == static_cast<const std::wstring&>(b);
}

bool _s_is_equal(const VProp& a, const VProp& b) { return a == b; }

template <class T>
bool _s_is_equal(const std::complex<T>& a, const std::complex<T>& b) {
  return _s_is_equal(a.real(), b.real()) && _s_is_equal(a.imag(), b.imag());
}

// Members by position: key first, then value; the first difference ends the walk.
bool _s_is_equal(const VPropstruct& a, const VPropstruct& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first || !(a[i].second == b[i].second)) return false;
  return true;
}

template <class Iterator>
bool _s_is_equal(Iterator first1, Iterator last1, Iterator first2) {
  for (; first1 != last1; ++first1, ++first2)
    if (!_s_is_equal(*first1, *first2)) return false;
  return true;
}

bool _s_is_equal(std::vector<bool>::const_iterator first1, std::vector<bool>::const_iterator last1,
                 std::vector<bool>::const_iterator first2) {
  for (; first1 != last1; ++first1, ++first2)
    if (*first1 != *first2) return false;
  return true;
}

template <class T>
struct _s_plain_number : std::bool_constant<std::is_arithmetic<T>::value && !std::is_same<T, bool>::value> {};
template <class T>
struct _s_plain_number<std::complex<T>> : _s_plain_number<T> {};

// Elements that are equal bit for bit are equal under every rule above (a NaN equals itself), so
// numbers are compared a block of bytes at a time, and element by element only in a block whose
// bytes differ.
template <class T>
bool _s_is_equal_numbers(const T* a, const T* b, size_t n) {
  constexpr size_t block = 16384 / sizeof(T);
  for (size_t i = 0; i < n; i += block) {
    const size_t m = std::min(block, n - i);
    if (std::memcmp(a + i, b + i, m * sizeof(T)) != 0 && !_s_is_equal(a + i, a + i + m, b + i)) return false;
  }
  return true;
}

// Element counts and elements; size vectors and user bits take no part.
template <class T>
bool _s_is_equal(const VProparray<T>& a, const VProparray<T>& b) {
  if (a.size() != b.size()) return false;
  if constexpr (_s_plain_number<T>::value)
    return _s_is_equal_numbers(a.data(), b.data(), a.size());
  else
    return _s_is_equal(a.cbegin(), a.cend(), b.cbegin());
}

template <class H>
bool _s_compare_held(const VProp& lhs, const VProp& rhs) {
  const H* p_rhs = nullptr;
  const H* p_lhs = nullptr;
  rhs.get(p_rhs);
  lhs.get(p_lhs);
  return _s_is_equal(*p_lhs, *p_rhs);
}

template <class T>
bool _s_compare(const VProp& lhs, const VProp& rhs, bool is_array) {
  return is_array ? _s_compare_held<VProparray<T>>(lhs, rhs) : _s_compare_held<T>(lhs, rhs);
}

}  // namespace

bool VProp::operator==(const VProp& other) const {
  if (type() != other.type()) return false;
  const int code = other.get_id();
  const bool is_array = code < 0;
  const int base_code = code & ~VORN_DT_ARRAY;
  if (base_code == VORN_DT_NONE) return true;
  bool equal = false;
  vorn::props::dispatch_base_code(base_code, [&](auto tag) {
    using T = typename decltype(tag)::type;
    equal = _s_compare<T>(*this, other, is_array);
  });
  return equal;
}
