// property_json.cpp -- the bridge between property trees and JSON values, both directions.
#include <cctype>
#include <string_view>

#include "VornJsonProps.h"
#include "core/element_rules.h"
#include "props/dispatch.h"
#include "props/paths_internal.h"

namespace Json {
namespace {

using vorn::props::type_tag;

// Names the property's type for WrongTypeError. Single and double both read "decimal", since JSON
// has one number kind. A scalar cell and unknown codes read "unsupported".
const char* type_name(const VProp& prop) {
  const int code = prop.get_id();
  const bool array = (code & VORN_DT_ARRAY) != 0;
  switch (code & ~VORN_DT_ARRAY) {
    case VORN_DT_UINT8:
      return array ? "8 bit unsigned integer array" : "8 bit unsigned integer";
    case VORN_DT_INT8:
      return array ? "8 bit signed integer array" : "8 bit signed integer";
    case VORN_DT_UINT16:
      return array ? "16 bit unsigned integer array" : "16 bit unsigned integer";
    case VORN_DT_INT16:
      return array ? "16 bit signed integer array" : "16 bit signed integer";
    case VORN_DT_UINT32:
      return array ? "32 bit unsigned integer array" : "32 bit unsigned integer";
    case VORN_DT_INT32:
      return array ? "32 bit signed integer array" : "32 bit signed integer";
    case VORN_DT_SINGLE:
    case VORN_DT_DOUBLE:
      return array ? "decimal array" : "decimal";
    case VORN_DT_UINT64:
      return array ? "64 bit unsigned integer array" : "64 bit unsigned integer";
    case VORN_DT_INT64:
      return array ? "64 bit signed integer array" : "64 bit signed integer";
    case VORN_DT_CELL:
      return array ? "array" : "unsupported";
    case VORN_DT_STRUCT:
      return array ? "structure array" : "structure";
    case VORN_DT_LOGICAL:
      return array ? "boolean array" : "boolean";
    case VORN_DT_CHAR:
      return array ? "string array" : "string";
    default:
      return "unsupported";
  }
}

/// The type error of the bridge: the property's type did not fit.
class WrongTypeError : public std::invalid_argument {
 public:
  // A 32-bit signed array, for example, gives "Property has 32 bit signed integer array type".
  explicit WrongTypeError(const VProp& prop)
      : std::invalid_argument(std::string("Property has ") + type_name(prop) + " type") {}
};

// bool is arithmetic but is kept out, so it takes its own branches, never the numeric conversions.
template <class T>
constexpr bool is_number = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

/// Element types that have a JSON form, scalar or as array elements.
template <class T>
constexpr bool is_json_element = is_number<T> || std::is_same_v<T, bool> || std::is_same_v<T, VPropstring> ||
                                 std::is_same_v<T, VPropstruct> || std::is_same_v<T, VProp>;

/// Calls f(type_tag<T>{}) for a property's base element type; false for a type without one.
template <class F>
bool dispatch(const VProp& prop, F&& f) {
  // The array flag is masked off, so a scalar and an array of the same base type reach the same
  // type_tag.
  return vorn::props::dispatch_base_code(prop.get_id() & ~VORN_DT_ARRAY, std::forward<F>(f));
}

/// Sizes along which an array nests as JSON arrays.
std::vector<size_t> get_shape(const VProparrayBase& array) {
  // An empty array gives no shape and becomes []. One element gives {1}. Otherwise extents of 1
  // are dropped: sizes 3×1×4 give {3,4}, three JSON arrays of four entries.
  const size_t n = array.size();
  if (n == 0) return {};
  if (n == 1) return {1};
  std::vector<size_t> shape;
  for (size_t extent : array.get_size(true))
    if (extent != 1) shape.push_back(extent);
  return shape;
}

// --- Property to JSON --------------------------------------------------------

// `levels` counts the levels of the tree above a value, as paths count them: the walk refuses a
// tree deeper than paths can build, so that its recursion stays within that limit.
Value value_of(const VProp& prop, size_t levels);
Value object_of(const VPropstruct& members, size_t levels);

// Integers and bool go into Value as they are; float and double are widened to double.
template <class T>
Value element_value(const T& element, size_t levels) {
  if constexpr (std::is_same_v<T, VPropstring>)
    return Value(static_cast<std::string>(element));
  else if constexpr (std::is_same_v<T, VPropstruct>)
    return object_of(element, levels);
  else if constexpr (std::is_same_v<T, VProp>)
    return value_of(element, levels);
  else if constexpr (std::is_floating_point_v<T>)
    return Value(static_cast<double>(element));
  else
    return Value(element);  // bool, or an integer through its exact int64 form
}

// One recursion per shape level. The cursor walks the elements in stored order, so with shape
// {3,4} elements 0–3 form the first inner array.
template <class It>
Value nested_array(const std::vector<size_t>& shape, size_t level, It& cursor, size_t levels) {
  Array entries;
  for (size_t i = 0; i < shape[level]; ++i) {
    if (level + 1 == shape.size())
      entries.push_back(element_value(static_cast<const typename It::value_type&>(*cursor++), levels));
    else
      entries.push_back(nested_array(shape, level + 1, cursor, levels));
  }
  return Value(std::move(entries));
}

template <class T>
Value array_value(const VProparray<T>& array, size_t levels) {
  const std::vector<size_t> shape = get_shape(array);
  if (shape.empty()) return Value(Array());
  // The cursor is passed by reference, so each inner array goes on from where the previous one
  // stopped.
  auto cursor = array.cbegin();
  // An element is a level, but a structure of a structure array only with its member.
  return nested_array(shape, 0, cursor, std::is_same_v<T, VPropstruct> ? levels : levels + 1);
}

// Each member counts one level below its structure.
Value object_of(const VPropstruct& members, size_t levels) {
  Map object;
  for (const auto& [name, value] : members) object[name] = value_of(value, levels + 1);
  return Value(std::move(object));
}

Value value_of(const VProp& prop, size_t levels) {
  // The depth is checked before anything is converted, so an over-deep tree throws instead of
  // recursing on.
  if (levels > vorn::props::max_path_levels)
    throw std::invalid_argument("Property nested deeper than " +
                                std::to_string(vorn::props::max_path_levels) + " levels");
  Value result;
  const bool array = (prop.get_id() & VORN_DT_ARRAY) != 0;
  const bool known = dispatch(prop, [&](auto tag) {
    using T = typename decltype(tag)::type;
    // Element types without a JSON form throw inside the lambda; codes that dispatch does not know
    // at all throw after it returns false.
    if constexpr (!is_json_element<T>) {
      throw WrongTypeError(prop);
    } else if (array) {
      result = array_value(prop.get_array<T>(), levels);
    } else if constexpr (std::is_same_v<T, VProp>) {
      throw WrongTypeError(prop);  // no single cell exists outside a cell array
    } else {
      result = element_value(prop.get<T>(), levels);
    }
  });
  if (!known) throw WrongTypeError(prop);
  return result;
}

// --- JSON into a property ------------------------------------------------------

/// Writes value into target when they differ; true when written.
template <class T>
bool store(T& target, const T& value) {
  // Equal values leave the target untouched and return false, which lets callers report whether
  // anything changed.
  if (target == value) return false;
  target = value;
  return true;
}

/// The number of an int64 or double entry as T; throws std::bad_cast when it does not fit.
template <class T>
T number_from(const Value& entry, bool prefer_double) {
  const auto* integer = entry.get_if<std::int64_t>();
  const auto* number = entry.get_if<double>();
  // Floating targets take a double through convert_real, or an integer by plain conversion.
  // Integer targets go through exact_cast. They try the int64 first unless prefer_double is set,
  // then the double, then the int64 as a last resort (the case where prefer_double was set but the
  // entry holds an integer).
  if constexpr (std::is_floating_point_v<T>) {
    (void)prefer_double;
    if (number) return vorn::detail::convert_real<T, double>(*number);
    if (integer) return static_cast<T>(*integer);
  } else {
    if (integer && !prefer_double) return exact_cast<T>(*integer);
    if (number) return exact_cast<T>(*number);
    if (integer) return exact_cast<T>(*integer);
  }
  throw BadCast();
}

bool write_object(const Map& object, VPropstruct& members);

/// Writes one array entry into a stored element; throws std::bad_cast for an entry of the wrong
/// kind (the caller reports it for the whole array).
template <class T, class Ref>
bool write_element(const Value& entry, Ref&& element) {
  // A cell element goes back through set_value, so it may take any JSON kind that fits its current
  // type.
  if constexpr (std::is_same_v<T, VProp>) {
    return set_value(entry, element);
  } else if constexpr (std::is_same_v<T, VPropstruct>) {
    const Map* object = entry.get_if<Map>();
    if (!object) throw BadCast();
    return write_object(*object, element);
  } else if constexpr (std::is_same_v<T, VPropstring>) {
    const std::string* text = entry.get_if<std::string>();
    if (!text) throw BadCast();
    return store<VPropstring>(element, VPropstring(*text, VPropstring::local));
  } else if constexpr (std::is_same_v<T, bool>) {
    const bool* flag = entry.get_if<bool>();
    if (!flag) throw BadCast();
    // An equal flag writes nothing and returns false.
    if (static_cast<bool>(element) == *flag) return false;
    element = *flag;
    return true;
  } else {
    // The element is read into a copy and assigned back only when the new value differs.
    T stored = element;
    const T value = number_from<T>(entry, false);
    if (!store(stored, value)) return false;
    element = stored;
    return true;
  }
}

template <class T>
class ArrayWriter {
 public:
  ArrayWriter(VProparray<T>& array, const VProp& prop) : array_(array), prop_(prop) {}

  // The JSON must match the array's current shape exactly; it cannot resize the array. An empty
  // array takes only [].
  bool write(const Value& value) {
    const std::vector<size_t> shape = get_shape(array_);
    const Array* entries = value.get_if<Array>();
    if (!entries) throw WrongTypeError(prop_);
    if (shape.empty()) {
      if (!entries->empty()) throw WrongTypeError(prop_);
      return false;
    }
    // The cursor restarts at the first element for each write, so a writer can be used again.
    cursor_ = 0;
    return write_level(*entries, shape, 0);
  }

 private:
  // Each level must hold exactly shape[level] entries, and inner levels must be arrays. A
  // mismatch, or an element of the wrong kind, throws WrongTypeError for the whole property.
  // Elements written before the failure stay written.
  bool write_level(const Array& entries, const std::vector<size_t>& shape, size_t level) {
    if (entries.size() != shape[level]) throw WrongTypeError(prop_);
    bool written = false;
    for (const Value& entry : entries) {
      if (level + 1 < shape.size()) {
        const Array* inner = entry.get_if<Array>();
        if (!inner) throw WrongTypeError(prop_);
        written |= write_level(*inner, shape, level + 1);
      } else {
        try {
          written |= write_element<T>(entry, array_[cursor_++]);
        } catch (const std::bad_cast&) {
          throw WrongTypeError(prop_);
        }
      }
    }
    return written;
  }

  VProparray<T>& array_;
  const VProp& prop_;
  size_t cursor_ = 0;
};

// Every key must name an existing member. Members not in the object keep their values. Errors are
// wrapped with the key, so a nested failure gathers one line per level. Members written before a
// failure stay written.
bool write_object(const Map& object, VPropstruct& members) {
  bool written = false;
  for (const auto& [key, value] : object) {
    auto member = members.find(key);
    if (member == members.end()) throw std::invalid_argument("No property '" + key + "'");
    try {
      written |= set_value(value, member->second);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("Invalid argument for property '" + key + "'\n" + e.what());
    }
  }
  return written;
}

// A numeric target is converted from the entry's own kind: a double entry is converted from its
// double (prefer_double), an integer entry from its int64.
bool write_scalar(const Value& value, VProp& prop) {
  bool written = false;
  const bool known = dispatch(prop, [&](auto tag) {
    using T = typename decltype(tag)::type;
    if constexpr (std::is_same_v<T, bool>) {
      const bool* flag = value.get_if<bool>();
      if (!flag) throw WrongTypeError(prop);
      written = store(prop.get<bool>(), *flag);
    } else if constexpr (is_number<T>) {
      // Strings, objects and other kinds are refused before any conversion is tried.
      if (!value.is<std::int64_t>() && !value.is<double>()) throw WrongTypeError(prop);
      T number;
      try {
        number = number_from<T>(value, value.is<double>());
      } catch (const std::bad_cast&) {
        throw WrongTypeError(prop);
      }
      written = store(prop.get<T>(), number);
    } else if constexpr (std::is_same_v<T, VPropstring>) {
      const std::string* text = value.get_if<std::string>();
      if (!text) throw WrongTypeError(prop);
      written = store(prop.get<VPropstring>(), VPropstring(*text, VPropstring::local));
    } else if constexpr (std::is_same_v<T, VPropstruct>) {
      const Map* object = value.get_if<Map>();
      if (!object) throw WrongTypeError(prop);
      written = write_object(*object, prop.get<VPropstruct>());
    } else {
      throw WrongTypeError(prop);
    }
  });
  if (!known) throw WrongTypeError(prop);
  return written;
}

// The array's element type picks the ArrayWriter. Types without a JSON form are refused like
// unknown codes.
bool write_array(const Value& value, VProp& prop) {
  bool written = false;
  const bool known = dispatch(prop, [&](auto tag) {
    using T = typename decltype(tag)::type;
    if constexpr (is_json_element<T>) {
      ArrayWriter<T> writer(prop.get_array<T>(), prop);
      written = writer.write(value);
    } else {
      throw WrongTypeError(prop);
    }
  });
  if (!known) throw WrongTypeError(prop);
  return written;
}

// --- Paths -----------------------------------------------------------------------

/// Reads an index the way a standard stream reads an unsigned number: leading white space,
/// an optional sign, digits up to the first other character. False when no number starts there
/// or it overflows.
bool read_index(const std::string& segment, size_t& index) {
  // Characters after the digits are ignored, so "2abc" reads as 2. An empty segment, or one
  // without a digit after the optional sign, fails.
  size_t i = 0;
  while (i < segment.size() && std::isspace(static_cast<unsigned char>(segment[i]))) ++i;
  bool negative = false;
  if (i < segment.size() && (segment[i] == '+' || segment[i] == '-')) negative = segment[i++] == '-';
  if (i == segment.size() || !std::isdigit(static_cast<unsigned char>(segment[i]))) return false;
  unsigned long long value = 0;
  for (; i < segment.size() && std::isdigit(static_cast<unsigned char>(segment[i])); ++i) {
    const unsigned digit = static_cast<unsigned>(segment[i] - '0');
    // Stops before value * 10 + digit would pass the largest unsigned long long.
    if (value > (~0ull - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // A negative number wraps: "-1" becomes the largest value, which then fails the caller's size
  // check.
  index = negative ? 0 - value : value;
  return true;
}

/// The walk of find_property; P is VProp or const VProp.
template <class P>
std::pair<P*, std::string> find_in(P& root, const std::string& full_path) {
  using Struct = std::conditional_t<std::is_const_v<P>, const VPropstruct, VPropstruct>;
  // Any step that cannot be taken returns none. A typed array stops the walk and returns itself
  // with the unused rest of the path: "a/3" on a structure with a numeric array a gives {a, "3"}.
  const std::pair<P*, std::string> none{nullptr, std::string()};
  P* current = &root;
  // Views into full_path: a step costs its own segment, not a copy of the rest of the path.
  std::string_view path = full_path;
  for (;;) {
    const size_t slash = path.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string segment(path.substr(0, slash));
    std::string_view rest = last ? std::string_view() : path.substr(slash + 1);
    Struct* members = nullptr;
    switch (current->get_id()) {
      case VORN_DT_STRUCT:
        members = &current->template get<VPropstruct>();
        break;
      // A cell array uses the segment as an index and goes on into the chosen cell.
      case VORN_DT_ARRAY | VORN_DT_CELL: {
        auto& cells = current->template get<VProparray<VProp>>();
        size_t index = 0;
        if (!read_index(segment, index) || index >= cells.size()) return none;
        if (last) return {&cells[index], std::string()};
        current = &cells[index];
        path = rest;
        continue;
      }
      case VORN_DT_ARRAY | VORN_DT_STRUCT: {
        // A structure array takes an index and a member name in one step: "s/1/name" picks member
        // name of element 1. When the index is the last segment, as in "s/1", the array itself is
        // returned with "1" unused.
        if (last) return {current, std::string(path)};
        auto& elements = current->template get<VProparray<VPropstruct>>();
        size_t index = 0;
        if (!read_index(segment, index) || index >= elements.size()) return none;
        members = &elements[index];
        path = rest;
        const size_t next_slash = path.find('/');
        const std::string name(path.substr(0, next_slash));
        rest = next_slash == std::string_view::npos ? std::string_view() : path.substr(next_slash + 1);
        auto member = members->find(name);
        if (member == members->end()) return none;
        if (next_slash == std::string_view::npos) return {&member->second, std::string()};
        current = &member->second;
        path = rest;
        continue;
      }
      default: {
        const int code = current->get_id();
        const int base = code & ~VORN_DT_ARRAY;
        // Plain arrays that the walk does not enter are those whose base type has a fixed size and
        // is neither complex nor RGB, plus char arrays.
        const bool typed_array =
            (code & VORN_DT_ARRAY) &&
            ((vorn_dt_get_size(base) > 0 && !(base & VORN_DT_COMPLEX) && base != VORN_DT_RGB) ||
             base == VORN_DT_CHAR);
        if (typed_array) return {current, std::string(path)};
        return none;
      }
    }
    auto member = members->find(segment);
    if (member == members->end()) return none;
    if (last) return {&member->second, std::string()};
    current = &member->second;
    path = rest;
  }
}

}  // namespace

// The root counts as level 0 toward max_path_levels.
Value get_value(const VProp& prop) { return value_of(prop, 0); }

Map get_parameters(const VProp& prop) {
  // Any property that is not a single structure gives an empty map.
  if (prop.get_id() != VORN_DT_STRUCT) return Map();
  return std::move(get_value(prop).as<Map>());
}

// Keys that to lacks are copied from from. When both sides hold objects they are merged
// recursively. Otherwise the value already in to stays.
void merge(const Map& from, Map& to) {
  for (const auto& [key, value] : from) {
    auto it = to.find(key);
    if (it == to.end()) {
      to.emplace(key, value);
    } else if (value.is<Map>() && it->second.is<Map>()) {
      merge(*value.get_if<Map>(), *it->second.get_if<Map>());
    }
  }
}

// Returns the property reached and the part of the path left unused; null when the path fails.
std::pair<VProp*, std::string> find_property(VProp& prop, const std::string& path) {
  return find_in(prop, path);
}

std::pair<const VProp*, std::string> find_property(const VProp& prop, const std::string& path) {
  return find_in(prop, path);
}

bool set_value(const Value& value, VProp& prop) {
  // Kinds beyond object_kind have no property form and throw BadCast, not a type error.
  if (value.kind() > Value::object_kind) throw BadCast();
  if (value.is<Null>()) throw WrongTypeError(prop);
  // The value must be an array exactly when the property is an array. The result is true only when
  // some stored value changed.
  if (prop.get_id() & VORN_DT_ARRAY) {
    if (!value.is<Array>()) throw WrongTypeError(prop);
    return write_array(value, prop);
  }
  if (value.is<Array>()) throw WrongTypeError(prop);
  return write_scalar(value, prop);
}

// The message reads "No parameter '<name>'".
NoParameterError::NoParameterError(const std::string& name)
    : std::invalid_argument("No parameter '" + name + "'") {}

NoParameterError::~NoParameterError() = default;

}  // namespace Json
