// equality.cpp -- deep equality of property values, NaN equal to NaN.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <type_traits>
#include <vector>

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

template <class T>
bool _s_is_equal(const std::complex<T>& a, const std::complex<T>& b) {
  return _s_is_equal(a.real(), b.real()) && _s_is_equal(a.imag(), b.imag());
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

// The values inside containers are compared with an explicit stack, not by recursion, so that
// comparing takes the same stack at any depth of the trees. A frame is a run of pairs still to
// compare: cells, structure members (key, then value) or structures of a structure array.
struct _s_frame {
  enum kind_t { cells, members, structs } kind;
  const void* a;
  const void* b;
  size_t n;
};

// Compares what a and b hold, apart from the values inside containers: for those it pushes a
// frame.
bool _s_compare_level(const VProp& a, const VProp& b, std::vector<_s_frame>& frames) {
  if (a.type() != b.type()) return false;
  const int code = b.get_id();
  switch (code) {
    case VORN_DT_STRUCT: {
      const VPropstruct &sa = a.get<VPropstruct>(), &sb = b.get<VPropstruct>();
      if (sa.size() != sb.size()) return false;
      if (!sa.empty()) frames.push_back({_s_frame::members, sa.data(), sb.data(), sa.size()});
      return true;
    }
    case VORN_DT_ARRAY | VORN_DT_CELL: {
      const VProparray<VProp>&ca = a.get_array<VProp>(), &cb = b.get_array<VProp>();
      if (ca.size() != cb.size()) return false;
      if (!ca.empty()) frames.push_back({_s_frame::cells, ca.data(), cb.data(), ca.size()});
      return true;
    }
    case VORN_DT_ARRAY | VORN_DT_STRUCT: {
      const VProparray<VPropstruct>&ea = a.get_array<VPropstruct>(), &eb = b.get_array<VPropstruct>();
      if (ea.size() != eb.size()) return false;
      if (!ea.empty()) frames.push_back({_s_frame::structs, ea.data(), eb.data(), ea.size()});
      return true;
    }
    default:
      break;
  }
  const bool is_array = code < 0;
  const int base_code = code & ~VORN_DT_ARRAY;
  if (base_code == VORN_DT_NONE) return true;
  bool equal = false;
  vorn::props::dispatch_base_code(base_code, [&](auto tag) {
    using T = typename decltype(tag)::type;
    if constexpr (!std::is_same_v<T, VProp> && !std::is_same_v<T, VPropstruct>)
      equal = _s_compare<T>(a, b, is_array);
  });
  return equal;
}

}  // namespace

bool VProp::operator==(const VProp& other) const {
  std::vector<_s_frame> frames;
  if (!_s_compare_level(*this, other, frames)) return false;
  while (!frames.empty()) {
    _s_frame& top = frames.back();
    if (top.n == 0) {
      frames.pop_back();
      continue;
    }
    --top.n;
    // The frame is advanced before anything is pushed: pushing may move it.
    switch (top.kind) {
      case _s_frame::cells: {
        const VProp* a = static_cast<const VProp*>(top.a);
        const VProp* b = static_cast<const VProp*>(top.b);
        top.a = a + 1;
        top.b = b + 1;
        if (!_s_compare_level(*a, *b, frames)) return false;
        break;
      }
      case _s_frame::members: {
        const auto* a = static_cast<const VPropstruct::value_type*>(top.a);
        const auto* b = static_cast<const VPropstruct::value_type*>(top.b);
        top.a = a + 1;
        top.b = b + 1;
        if (a->first != b->first || !_s_compare_level(a->second, b->second, frames)) return false;
        break;
      }
      case _s_frame::structs: {
        const VPropstruct* a = static_cast<const VPropstruct*>(top.a);
        const VPropstruct* b = static_cast<const VPropstruct*>(top.b);
        top.a = a + 1;
        top.b = b + 1;
        if (a->size() != b->size()) return false;
        if (!a->empty()) frames.push_back({_s_frame::members, a->data(), b->data(), a->size()});
        break;
      }
    }
  }
  return true;
}
