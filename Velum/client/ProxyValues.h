// ProxyValues.h -- conversions between the values on the wire and the client's C++ types.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "VornCore.h"
#include "VornJson.h"

namespace Proxy {

/// The key of a remote object as a reply's "result" names it: a number chosen by the host (0 is
/// the application), which the proxy layer turns into a new proxy.
struct ObjectKey {
  vorn_uint64 value;
};

/// The compact JSON text of an object, as it goes on the wire (digits never grouped, whatever the
/// global locale).
std::string text_of(Json::Map const& object);

/// A remote object key or slot id as the JSON integer that carries it: the same 64 bits, read as
/// a signed number (keys of 2^63 and above travel as negative integers and come back unchanged).
inline Json::Value key_value(vorn_uint64 key) { return Json::Value(static_cast<vorn_int64>(key)); }

/// Result<R>::from(result) converts the "result" of a reply into the declared result type R of a
/// call, changing the value in place where the JSON value's own accessors do; a value of a kind
/// that R does not accept throws std::bad_cast.
template <class R>
struct Result {
  static R from(Json::Value& result) { return std::move(result.as<R>()); }
};

/// void: only null is accepted.
template <>
struct Result<void> {
  static void from(Json::Value& result) {
    if (!result.is<Json::Null>()) throw Json::BadCast();
  }
};

/// int: an integer, or a whole double, within the signed 32-bit range.
template <>
struct Result<int> {
  static int from(Json::Value& result) { return result.as<int>(); }
};

/// std::size_t: a non-negative integer, or a whole double from 0 up to below 2^64.
template <>
struct Result<std::size_t> {
  static std::size_t from(Json::Value& result) { return result.as<std::uint64_t>(); }
};

/// Vectors: the result taken as an array (null is empty, any other single value one element),
/// each element converted by the element's rule.
template <class T>
struct Result<std::vector<T>> {
  static std::vector<T> from(Json::Value& result) {
    Json::Array& elements = result.as<Json::Array>();
    std::vector<T> values;
    values.reserve(result.size());
    for (Json::Value& element : elements) values.push_back(Result<T>::from(element));
    return values;
  }
};

/// An object result: the key, an integer (its 64 bits as sent) or a double holding one.
template <>
struct Result<ObjectKey> {
  static ObjectKey from(Json::Value& result) {
    return ObjectKey{static_cast<vorn_uint64>(result.as<std::int64_t>())};
  }
};

/// Converts the "result" of a reply into R (see Result).
template <class R>
R result_as(Json::Value& result) {
  return Result<R>::from(result);
}

}  // namespace Proxy
