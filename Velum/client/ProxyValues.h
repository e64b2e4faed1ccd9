// ProxyValues.h -- conversions between the values on the wire and the client's C++ types.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "VornCore.h"
#include "VornJson.h"

namespace Json {

/// Deleter of the non-owning pointers that carry a remote object key: does nothing.
struct NonDeleter {
  template <class T>
  void operator()(T*) const {}
};

}  // namespace Json

namespace Proxy {

/// The compact JSON text of an object, as it goes on the wire (digits never grouped, whatever the
/// global locale).
std::string text_of(Json::Map const& object);

/// A remote object key or slot id as the JSON integer that carries it: the same 64 bits, read as
/// a signed number (keys of 2^63 and above travel as negative integers and come back unchanged).
inline Json::Value key_value(vorn_uint64 key) { return Json::Value(static_cast<vorn_int64>(key)); }

/// The key that a non-owning object result carries in its pointer value.
template <class T>
vorn_uint64 key_of(boost::shared_ptr<T> const& object) {
  return static_cast<vorn_uint64>(reinterpret_cast<std::uintptr_t>(object.get()));
}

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

/// An object result: the key (an integer, or a double holding one) as the value of a pointer
/// that owns nothing and must never be dereferenced; the proxy layer reads the key back from it.
template <class T>
struct Result<boost::shared_ptr<T>> {
  static boost::shared_ptr<T> from(Json::Value& result) {
    const auto key = static_cast<vorn_uint64>(result.as<std::int64_t>());
    return boost::shared_ptr<T>(reinterpret_cast<T*>(static_cast<std::uintptr_t>(key)), Json::NonDeleter());
  }
};

/// Converts the "result" of a reply into R (see Result).
template <class R>
R result_as(Json::Value& result) {
  return Result<R>::from(result);
}

}  // namespace Proxy
