// VornJson.h -- JSON values, exact number casts, the compact text writer and the incremental reader.
//
// Json::Value and Json::Map are header code shared by the library and the Python module: both
// compile the same definitions and pass values to each other by reference and by value. Only the
// Qt constructors, the error types and the writer and reader live inside the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <list>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "VornCore.h"

class QDateTime;
class QUuid;

namespace Ome {
// The OME pixel type and dimension order (VornOme.h); values are positions in their name tables.
enum Type : std::int32_t;
enum DimensionOrder : std::int32_t;
}  // namespace Ome

namespace Json {

/// The type error of the JSON and OME code: every failed conversion, every inexact number cast
/// and every access of the wrong kind. what() is "bad cast".
class VORN_API BadCast : public std::bad_cast {
 public:
  BadCast() noexcept = default;
  ~BadCast() override;
  const char* what() const noexcept override;
};

/// The alternative of the null kind; carries nothing.
struct Null {};
inline bool operator==(const Null&, const Null&) { return true; }
inline bool operator!=(const Null&, const Null&) { return false; }

class Value;

/// The array kind: a list, so elements never move in memory while the list lives. Reaching
/// element i walks i links; size() is constant time.
using Array = std::list<Value>;

/// The object kind: members ordered by ascending byte-wise key (the empty key first), keys
/// unique, member values never move in memory while the map lives.
struct Map : std::map<std::string, Value> {
  using std::map<std::string, Value>::map;
  Map() = default;
  Map(const Map&) = default;
  Map(Map&&) = default;
  Map& operator=(const Map&) = default;
  Map& operator=(Map&&) = default;
  ~Map() = default;

  /// The value of the member named key.
  /// Throws std::out_of_range "Invalid Object key" when there is no such member.
  Value& at(const std::string& key);
  const Value& at(const std::string& key) const;
};

/// The name of the object kind in the signatures of the remote interfaces.
using Object = Map;

// ---------------------------------------------------------------------------
// Exact number casts.
// ---------------------------------------------------------------------------

namespace detail {

/// T with the constness of V.
template <class V, class T>
using like_t = std::conditional_t<std::is_const<V>::value, const T, T>;

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
constexpr bool is_integer = std::is_integral<T>::value && !std::is_same<T, bool>::value;

/// True when the integer v has the same value in To. Written without mixed-sign comparisons.
template <class To, class From>
constexpr bool integer_in_range(From v) {
  using to_limits = std::numeric_limits<To>;
  if constexpr (std::is_signed<From>::value == std::is_signed<To>::value)
    return v >= to_limits::min() && v <= to_limits::max();
  else if constexpr (std::is_signed<From>::value)
    return v >= 0 && static_cast<std::make_unsigned_t<From>>(v) <= to_limits::max();
  else
    return v <= static_cast<std::make_unsigned_t<To>>(to_limits::max());
}

}  // namespace detail

/// The exact conversion of a JSON number into an integer type To, or of an integer into int64.
///
/// - From a floating source: the source must be an integer within To's range (fractions, NaN,
///   infinities and everything out of range are refused); for 64-bit unsigned targets every integral
///   double from 0 up to the largest double below 2^64 converts.
/// - From an integer source: the value must be representable in To.
/// Range and integrality are checked before converting, so no conversion is ever undefined.
/// Throws Json::BadCast ("bad cast") when the source does not convert exactly.
template <class To, class From>
To exact_cast(const From& from) {
  static_assert(detail::is_integer<To>, "exact_cast converts to integer types only");
  if constexpr (std::is_floating_point<From>::value) {
    // Both bounds are powers of two (or zero) and therefore exact doubles.
    constexpr double low = static_cast<double>(std::numeric_limits<To>::min());
    constexpr double high = 2.0 * static_cast<double>((std::numeric_limits<To>::max() >> 1) + 1);
    if (!(from >= low && from < high)) throw BadCast();
    const To to = static_cast<To>(from);
    if (static_cast<From>(to) != from) throw BadCast();
    return to;
  } else {
    static_assert(detail::is_integer<From>, "exact_cast converts from numbers only");
    if (!detail::integer_in_range<To>(from)) throw BadCast();
    return static_cast<To>(from);
  }
}

// ---------------------------------------------------------------------------
// The value.
// ---------------------------------------------------------------------------

/// A JSON value of seven kinds, in this fixed order. A plain value: copying copies the whole tree.
class VORN_API Value {
 public:
  enum Kind : std::uint32_t {
    null_kind = 0,
    bool_kind = 1,
    int64_kind = 2,
    double_kind = 3,
    string_kind = 4,
    array_kind = 5,
    object_kind = 6,
  };

  /// The kind that stores T; Json::Null, bool, int64_t, double, std::string, Json::Array, Json::Map.
  template <class T>
  static constexpr std::uint32_t kind_of() {
    if constexpr (std::is_same<T, Null>::value)
      return null_kind;
    else if constexpr (std::is_same<T, bool>::value)
      return bool_kind;
    else if constexpr (std::is_same<T, std::int64_t>::value)
      return int64_kind;
    else if constexpr (std::is_same<T, double>::value)
      return double_kind;
    else if constexpr (std::is_same<T, std::string>::value)
      return string_kind;
    else if constexpr (std::is_same<T, Array>::value)
      return array_kind;
    else if constexpr (std::is_same<T, Map>::value)
      return object_kind;
    else
      return 7;
  }

  /// Null.
  Value() noexcept { new (&storage_.null) Null(); }
  Value(const Null&) noexcept : Value() {}
  Value(const bool& flag) noexcept : kind_(bool_kind) { storage_.flag = flag; }
  /// An int64 from any integer type (char counts as the 8-bit signed element type).
  /// Throws Json::BadCast for an unsigned number above 9223372036854775807.
  template <class T, std::enable_if_t<detail::is_integer<T>, int> = 0>
  Value(const T& number) : kind_(int64_kind) {
    storage_.integer = exact_cast<std::int64_t>(number);
  }
  /// A double, unchanged (NaN and infinities included).
  Value(const double& number) noexcept : kind_(double_kind) { storage_.number = number; }
  Value(const std::string& text) : kind_(string_kind) { new (&storage_.string) std::string(text); }
  Value(std::string&& text) noexcept : kind_(string_kind) {
    new (&storage_.string) std::string(std::move(text));
  }
  /// A copy of the zero-terminated text.
  Value(const char* const& text) : kind_(string_kind) { new (&storage_.string) std::string(text); }
  Value(const Array& array) : kind_(array_kind) { new (&storage_.array) Array(array); }
  Value(Array&& array) noexcept : kind_(array_kind) { new (&storage_.array) Array(std::move(array)); }
  Value(const Map& object) : kind_(object_kind) { new (&storage_.object) Map(object); }
  Value(Map&& object) noexcept : kind_(object_kind) { new (&storage_.object) Map(std::move(object)); }
  /// An array with one element per vector element, in order, each made by the constructor for T.
  template <class T>
  Value(const std::vector<T>& items) : kind_(array_kind) {
    new (&storage_.array) Array();
    try {
      for (const auto& item : items) storage_.array.emplace_back(static_cast<const T&>(item));
    } catch (...) {
      storage_.array.~Array();
      throw;
    }
  }
  /// The ISO 8601 text of the date-time (QDateTime::toString(Qt::ISODate)). Library only.
  Value(const QDateTime& time);
  /// "urn:uuid:" followed by the 36 characters of the UUID text without braces. Library only.
  Value(const QUuid& uuid);
  /// The name of the pixel type ("bit" ... "double-complex"). Library only.
  /// Throws std::invalid_argument "Invalid enumeration value" for a value outside the table.
  Value(const Ome::Type& type);
  /// The name of the dimension order ("XYZCT" ... "XYTZC"). Library only.
  /// Throws std::invalid_argument "Invalid enumeration value" for a value outside the table.
  Value(const Ome::DimensionOrder& order);

  Value(const Value& other) : kind_(other.kind_) { construct_from(other); }
  Value(Value&& other) noexcept : kind_(other.kind_) { construct_from(std::move(other)); }
  /// Replaces the content by a copy of other. Safe when other lies inside this value's own tree
  /// (v = v["a"]): the source is copied before the old content is released.
  Value& operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
  }
  /// Safe when other lies inside this value's own tree: the source is moved out first.
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      Value taken(std::move(other));
      destroy();
      kind_ = taken.kind_;
      construct_from(std::move(taken));
    }
    return *this;
  }
  ~Value() { destroy(); }

  /// The kind, 0 to 6.
  std::uint32_t kind() const noexcept { return kind_; }

  /// True exactly when the value is of T's kind; no numeric widening.
  template <class T>
  bool is() const noexcept {
    static_assert(kind_of<T>() < 7, "not a JSON kind");
    return kind_ == kind_of<T>();
  }

  /// The alternative when the value is of T's kind, else nullptr. Never converts.
  template <class T>
  T* get_if() noexcept {
    return is<T>() ? &alternative<T>() : nullptr;
  }
  template <class T>
  const T* get_if() const noexcept {
    return is<T>() ? &alternative<T>() : nullptr;
  }

  /// The value read as T, converting it in place where the conversion table allows:
  /// - double: an int64 becomes the nearest double;
  /// - int64_t: a double holding an exact integer in the int64 range becomes that int64;
  /// - std::string, Json::Map: null becomes an empty string or object;
  /// - Json::Array: null becomes an empty array, any other value a one-element array holding it;
  /// - Json::Value: the value itself.
  /// Returns a reference to the alternative. The const form converts the stored value too (the
  /// change is seen by every holder). Other integer types T (int, uint64_t, ...) return a T read
  /// through Json::exact_cast from an int64 or double without changing the value; std::vector<T>
  /// converts as Json::Array does and reads every element with as<T>().
  /// Throws Json::BadCast when no conversion applies; the value is then unchanged.
  template <class T>
  decltype(auto) as() {
    if constexpr (std::is_same<T, Value>::value) {
      return static_cast<Value&>(*this);
    } else if constexpr (kind_of<T>() < 7) {
      static_assert(kind_of<T>() > bool_kind, "no conversion to null or bool");
      convert_to(kind_of<T>());
      return static_cast<T&>(alternative<T>());
    } else {
      return std::as_const(*this).template as<T>();
    }
  }
  template <class T>
  decltype(auto) as() const {
    if constexpr (std::is_same<T, Value>::value) {
      return static_cast<const Value&>(*this);
    } else if constexpr (kind_of<T>() < 7) {
      static_assert(kind_of<T>() > bool_kind, "no conversion to null or bool");
      convert_to(kind_of<T>());
      return static_cast<const T&>(alternative<T>());
    } else if constexpr (detail::is_integer<T>) {
      if (kind_ == int64_kind) return exact_cast<T>(storage_.integer);
      if (kind_ == double_kind) return exact_cast<T>(storage_.number);
      throw BadCast();
    } else {
      static_assert(detail::is_vector<T>::value, "as<T>() reads JSON kinds, integers and vectors");
      return as_vector(static_cast<T*>(nullptr));
    }
  }

  /// The member named key of an object; a null value first becomes an empty object, and a
  /// missing member is inserted as null. Throws Json::BadCast for any other kind.
  Value& operator[](const std::string& key) { return as<Map>()[key]; }
  /// Element i of the array form (see as<Json::Array>); the array grows with null elements to
  /// i + 1 elements when it is shorter. Throws std::length_error for an index no list can reach.
  Value& operator[](std::size_t index) {
    Array& array = as<Array>();
    const std::size_t count = array.size();
    if (index >= count) {
      if (index >= array.max_size()) throw std::length_error("Json::Value index too large");
      array.resize(index + 1);
      return array.back();
    }
    // Walk from the nearer end; the element reached is the same.
    if (index <= count / 2) return *std::next(array.begin(), static_cast<std::ptrdiff_t>(index));
    return *std::prev(array.end(), static_cast<std::ptrdiff_t>(count - index));
  }

  /// The length of an array, 0 for null, 1 for every other kind.
  std::size_t size() const noexcept {
    if (kind_ == array_kind) return storage_.array.size();
    return kind_ == null_kind ? 0 : 1;
  }

  template <class Visitor, class V>
  friend decltype(auto) visit_value(Visitor&& visitor, V& value);

 private:
  union Storage {
    Null null;
    bool flag;
    std::int64_t integer;
    double number;
    std::string string;
    Array array;
    Map object;
    Storage() noexcept {}
    ~Storage() {}
  };

  template <class T>
  T& alternative() const noexcept {
    if constexpr (std::is_same<T, Null>::value)
      return storage_.null;
    else if constexpr (std::is_same<T, bool>::value)
      return storage_.flag;
    else if constexpr (std::is_same<T, std::int64_t>::value)
      return storage_.integer;
    else if constexpr (std::is_same<T, double>::value)
      return storage_.number;
    else if constexpr (std::is_same<T, std::string>::value)
      return storage_.string;
    else if constexpr (std::is_same<T, Array>::value)
      return storage_.array;
    else
      return storage_.object;
  }

  template <class T>
  std::vector<T> as_vector(std::vector<T>*) const {
    const Array& array = as<Array>();
    std::vector<T> items;
    items.reserve(array.size());
    for (const Value& item : array) items.push_back(item.as<T>());
    return items;
  }

  /// Converts the stored value in place to the kind `to` (string, array, object, int64, double).
  void convert_to(std::uint32_t to) const {
    if (kind_ == to) return;
    switch (to) {
      case double_kind:
        if (kind_ != int64_kind) throw BadCast();
        storage_.number = static_cast<double>(storage_.integer);
        break;
      case int64_kind:
        if (kind_ != double_kind) throw BadCast();
        storage_.integer = exact_cast<std::int64_t>(storage_.number);
        break;
      case string_kind:
        if (kind_ != null_kind) throw BadCast();
        new (&storage_.string) std::string();
        break;
      case object_kind:
        if (kind_ != null_kind) throw BadCast();
        new (&storage_.object) Map();
        break;
      case array_kind:
        if (kind_ == null_kind) {
          new (&storage_.array) Array();
        } else {
          check_kind();
          Array wrapped;
          wrapped.push_back(std::move(const_cast<Value&>(*this)));
          destroy();
          new (&storage_.array) Array(std::move(wrapped));
        }
        break;
      default:
        throw BadCast();
    }
    kind_ = to;
  }

  void check_kind() const {
    if (kind_ > object_kind) throw BadCast();
  }

  /// Constructs the alternative of kind_ from other's (kind_ already copied).
  template <class V>
  void construct_from(V&& other) {
    using Source = std::conditional_t<std::is_lvalue_reference<V>::value, const Value&, Value&&>;
    switch (kind_) {
      case null_kind:
        new (&storage_.null) Null();
        break;
      case bool_kind:
        storage_.flag = other.storage_.flag;
        break;
      case int64_kind:
        storage_.integer = other.storage_.integer;
        break;
      case double_kind:
        storage_.number = other.storage_.number;
        break;
      case string_kind:
        new (&storage_.string) std::string(static_cast<Source>(other).storage_.string);
        break;
      case array_kind:
        new (&storage_.array) Array(static_cast<Source>(other).storage_.array);
        break;
      case object_kind:
        new (&storage_.object) Map(static_cast<Source>(other).storage_.object);
        break;
      default:
        kind_ = null_kind;
        new (&storage_.null) Null();
        throw BadCast();
    }
  }

  void destroy() const noexcept {
    switch (kind_) {
      case string_kind:
        storage_.string.~basic_string();
        break;
      case array_kind:
        storage_.array.~Array();
        break;
      case object_kind:
        storage_.object.~Map();
        break;
      default:
        break;
    }
    kind_ = null_kind;
  }

  // Mutable: as<T>() converts the stored value in place also through a const reference.
  mutable std::uint32_t kind_ = null_kind;
  mutable Storage storage_;
};

static_assert(sizeof(Value) == 56, "one layout for the library and the module");

/// Calls visitor with the alternative of the value's kind (Json::Null, bool, int64_t, double,
/// std::string, Json::Array, Json::Map; const when the value is const) and returns its result.
/// Throws Json::BadCast for a kind outside 0 to 6.
template <class Visitor, class V>
decltype(auto) visit_value(Visitor&& visitor, V& value) {
  static_assert(std::is_same<std::remove_const_t<V>, Value>::value, "visits a Json::Value");
  switch (value.kind_) {
    case Value::null_kind:
      return visitor(static_cast<detail::like_t<V, Null>&>(value.storage_.null));
    case Value::bool_kind:
      return visitor(static_cast<detail::like_t<V, bool>&>(value.storage_.flag));
    case Value::int64_kind:
      return visitor(static_cast<detail::like_t<V, std::int64_t>&>(value.storage_.integer));
    case Value::double_kind:
      return visitor(static_cast<detail::like_t<V, double>&>(value.storage_.number));
    case Value::string_kind:
      return visitor(static_cast<detail::like_t<V, std::string>&>(value.storage_.string));
    case Value::array_kind:
      return visitor(static_cast<detail::like_t<V, Array>&>(value.storage_.array));
    case Value::object_kind:
      return visitor(static_cast<detail::like_t<V, Map>&>(value.storage_.object));
    default:
      throw BadCast();
  }
}

/// Visits a value: see visit_value.
template <class Visitor>
decltype(auto) visit(Visitor&& visitor, Value& value) {
  return visit_value(std::forward<Visitor>(visitor), value);
}
template <class Visitor>
decltype(auto) visit(Visitor&& visitor, const Value& value) {
  return visit_value(std::forward<Visitor>(visitor), value);
}

/// Equal kinds and equal content: doubles compare numerically (NaN is unequal to everything,
/// 0.0 equals -0.0), strings byte by byte, arrays element by element, objects member by member in
/// key order. int64 1 and double 1.0 are unequal.
VORN_API bool operator==(const Value& a, const Value& b);
inline bool operator!=(const Value& a, const Value& b) { return !(a == b); }

inline Value& Map::at(const std::string& key) {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("Invalid Object key");
  return it->second;
}
inline const Value& Map::at(const std::string& key) const {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("Invalid Object key");
  return it->second;
}

// ---------------------------------------------------------------------------
// The incremental reader.
// ---------------------------------------------------------------------------

/// Reads a stream of back-to-back top-level JSON objects delivered in chunks split anywhere.
///
/// For every chunk call read() until it returns false; each time it returns true, take the
/// complete object from object() and call clear() before reading on. All parse state stays in
/// the reader between calls. After an error the reader is to be destroyed.
///
/// Accepted text: objects at the top level, white space between tokens, strings with the escapes
/// \" \\ \/ \b \f \n \r \t (no \u; every other byte is copied unchanged), numbers, true, false,
/// null. Nesting is limited to 512 open arrays and objects. A repeated member name replaces the
/// earlier value.
class VORN_API Reader {
 public:
  /// The syntax error. what() is "Unexpected '<c>' character in <context> value" or
  /// "Unexpected '<text>' string in <context> value", with the contexts "object", "array", "value",
  /// "'true'", "'false'", "'null'", "number", "string", and "too deeply nested" for an array or
  /// object opened beyond the nesting limit.
  class VORN_API Unexpected : public std::runtime_error {
   public:
    Unexpected(char c, const std::string& context);
    Unexpected(const std::string& text, const std::string& context);
    ~Unexpected() override;
  };

  /// The deepest nesting of arrays and objects, the top-level object included.
  static constexpr std::size_t max_depth = 512;

  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  /// Consumes characters from cur towards end. Returns true as soon as a top-level object closed,
  /// with cur right behind its '}'; false when cur reached end first.
  /// Throws Reader::Unexpected on a syntax error, with cur right behind the offending character.
  bool read(const char*& cur, const char* const& end);
  /// All members read so far; complete after read() returned true.
  const Map& object() const { return *root_.get_if<Map>(); }
  /// Removes all members of the top-level object. Only while no object is open.
  void clear();

 private:
  bool handle(char c);
  bool structure(char c);
  bool match_letter(int& matched, const char* word, char c);
  void string_char(char c);
  void end_number();
  void open_container(char c);
  void close_container();

  Value root_;
  std::vector<Value*> open_;
  std::string key_;
  std::string number_;
  std::string* string_target_ = nullptr;
  Value* slot_ = nullptr;
  Array* array_ = nullptr;
  Map* object_ = nullptr;
  bool in_number_ = false;
  bool escape_ = false;
  int true_letters_ = 0;
  int false_letters_ = 0;
  int null_letters_ = 0;
  bool expect_key_ = false;
  bool expect_colon_ = false;
};

// ---------------------------------------------------------------------------
// The XML form of JSON values.
// ---------------------------------------------------------------------------
//
// An element is a member of an object: its key is the element's name. A scalar value is the
// element's text. An object value holds the attributes (members with non-empty keys and scalar
// values) and, under the empty key, the content: an object of child elements or a scalar text.
// Repeated child elements are one array member. Null stands for an absent or empty element.

/// Writes the XML declaration <?xml version="1.0" encoding="UTF-8"?> and then every member of
/// the object value as an element, without white space. Null and empty-string elements and null
/// attributes are left out; an element without content closes with "/>". Text is escaped with
/// &lt; &gt; &amp; &apos; &quot;; numbers are written as by operator<<. A null value gives the
/// declaration alone; the value is never changed.
/// Throws (the text written so far stays in the stream):
/// - Json::BadCast when value is neither an object nor null;
/// - std::invalid_argument "No xml attribute" for an array or object among the attributes;
/// - std::invalid_argument "No xml content" for an array as an element's content;
/// - std::invalid_argument "Invalid xml name: <name>" for an element or attribute name that is not
///   a letter followed by letters, digits, '_' or ':';
/// - std::invalid_argument "Non-finite number" for a NaN or infinite double.
VORN_API void write_xml(const Value& value, std::ostream& out);

/// Reads XML documents into a JSON value, one top-level element per successful read, by the
/// convention of write_xml. Text is typed: exactly true or false gives a bool, a whole text of
/// number characters that starts with '-' or a digit an int64 (or a double when it does not fit),
/// anything else a string. Leading white space of element text is dropped, trailing kept; empty
/// element text leaves the element null. Entity references: lt gt amp apos quot.
/// Not accepted: comments, CDATA, document types, numeric references, processing instructions other
/// than xml, mixed content. Nesting is limited to 512 open elements.
/// The attributes of XML declarations are collected until clear(); after an error the reader is to
/// be destroyed.
class VORN_API XmlReader {
 public:
  /// The syntax error. what() is "Unexpected <character or text> <place>", with the places
  /// "at the beginning", "in tag name", "in tag <name>", "in tag", "in attribute",
  /// "duplicate attribute", "processing tag", "end tag at the beginning", "end tag", "after value",
  /// "after content", "reference" and "beyond the nesting limit".
  class VORN_API Unexpected : public std::runtime_error {
   public:
    Unexpected(char c, const std::string& place);
    Unexpected(const std::string& text, const std::string& place);
    ~Unexpected() override;
  };

  /// The deepest nesting of open elements.
  static constexpr std::size_t max_depth = 512;

  /// Binds the reader to target, which is set to null. target must outlive the reader.
  explicit XmlReader(Value& target);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  /// Reads characters with in.get() until a top-level element is complete (true; the stream stands
  /// right behind its last '>') or the stream fails (false).
  bool read(std::istream& in);
  /// The same over [cur, end); cur is advanced past each character read.
  bool read(const char*& cur, const char* const& end);
  /// Forgets the attributes of the declarations read so far.
  void clear();

 private:
  using Member = Map::value_type;

  bool read(char c);
  bool tag_name(char c, bool name_complete);
  bool after_name(char c);
  void attribute(char c, bool name_complete);
  void text(char c);
  void open_element();
  Value& current_value() const;

  Map declaration_;
  Value& target_;
  std::vector<Member*> open_;
  Value* slot_ = nullptr;
  std::string token_;
  std::string entity_;
  bool in_tag_ = false;
  bool after_name_ = false;
  bool declaration_tag_ = false;
  bool end_tag_ = false;
  bool closing_ = false;
  bool in_attribute_ = false;
  bool attribute_named_ = false;
  bool attribute_equals_ = false;
  bool in_name_ = false;
  char terminator_ = 0;
  bool in_entity_ = false;
};

}  // namespace Json

/// Writes the value as compact JSON text: no white space, object members in key order, strings
/// with only backslash and double quote escaped, int64 in decimal digits, integral doubles with a
/// decimal point and one zero ("3.0"), other doubles as printf's "%.10g". Numbers are written
/// independently of the stream's locale and format state, which is left as it was; nothing is
/// added before or after the value. Write errors are left in the stream's state.
/// Throws std::invalid_argument "Non-finite number" for a NaN or infinite double (what was
/// written before it stays in the stream), Json::BadCast for a kind outside 0 to 6.
VORN_API std::ostream& operator<<(std::ostream& os, const Json::Value& value);
/// Writes the object as compact JSON text, as a value of kind object would be written.
VORN_API std::ostream& operator<<(std::ostream& os, const Json::Map& object);
