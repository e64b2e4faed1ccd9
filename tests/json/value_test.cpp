// value_test.cpp -- Json::Value: conversions, equality, exact casts, element access.
#include <QDateTime>
#include <QUuid>
#include <cmath>
#include <cstring>
#include <limits>

#include "json_test_support.h"
#include "vorn_test.h"

namespace {

using Json::Array;
using Json::Map;
using Json::Value;
using vorn::test::to_text;

// Table-driven tests of Json::Value. Each row is copied into a local Value, converted or accessed,
// then compared with an expected Value, or with the text that to_text produces. The helpers
// identical, object_of and convert are shared by the tables: convert turns a Target tag into one
// as<T>() call, and identical compares doubles by bit pattern so NaN rows can be checked. The
// tests pin down these rules: as<T>() either rewrites the stored alternative in place, even
// through a const Value, or throws a bad cast and leaves the value untouched; index and key access
// grow a value; and copies are deep.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Same kind and the same bits for doubles (so NaN matches NaN), equal otherwise.
bool identical(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  // Reached only when both kinds are double. Because bits are compared, NaN matches NaN here even
  // though == rejects it, and -0.0 differs from 0.0 even though == accepts them.
  if (a.is<double>()) return std::memcmp(a.get_if<double>(), b.get_if<double>(), sizeof(double)) == 0;
  return a == b;
}

// A Map with one member, returned as a Value; the rows use it to build small objects inline.
Value object_of(const char* key, const Value& item) {
  Map map;
  map.emplace(key, item);
  return map;
}

enum class Target { number, integer, text, array, object };

// The result of as<T>() is discarded, so the only observable effects are the in-place change or
// the exception.
void convert(Value& value, Target target) {
  switch (target) {
    case Target::number:
      value.as<double>();
      break;
    case Target::integer:
      value.as<std::int64_t>();
      break;
    case Target::text:
      value.as<std::string>();
      break;
    case Target::array:
      value.as<Array>();
      break;
    case Target::object:
      value.as<Map>();
      break;
  }
}

TEST(JsonValue, AsConvertsInPlaceOrLeavesTheValueUnchanged) {
  // 2^53 + 1 has no exact double, so converting it to number rounds to 9007199254740992.0 (2^53),
  // as the third row expects.
  const Value two53_plus_1 = std::int64_t{9007199254740993};
  // The rows show the conversion rules. A double becomes int64 only when it is integral and in
  // range: -2^63 converts but 2^63 throws. Null becomes "", an empty Map or an empty Array, but
  // never a number. Any scalar or object becomes a one-element array.
  struct Case {
    Value source;
    Target target;
    bool converts;
    Value expected;  // for a failing case: unused, the source must be unchanged
  } cases[] = {
      {2.5, Target::number, true, 2.5},
      {std::int64_t{3}, Target::number, true, 3.0},
      {two53_plus_1, Target::number, true, 9007199254740992.0},
      {Value(), Target::number, false, {}},
      {true, Target::number, false, {}},
      {"1", Target::number, false, {}},
      {std::int64_t{-7}, Target::integer, true, std::int64_t{-7}},
      {3.0, Target::integer, true, std::int64_t{3}},
      {-0.0, Target::integer, true, std::int64_t{0}},
      {-9223372036854775808.0, Target::integer, true, std::numeric_limits<std::int64_t>::min()},
      {9223372036854775808.0, Target::integer, false, {}},
      {2.5, Target::integer, false, {}},
      {1e300, Target::integer, false, {}},
      {nan_value, Target::integer, false, {}},
      {infinity, Target::integer, false, {}},
      {Value(), Target::integer, false, {}},
      {"x", Target::text, true, "x"},
      {Value(), Target::text, true, ""},
      {std::int64_t{1}, Target::text, false, {}},
      {Array{}, Target::text, false, {}},
      {object_of("k", 1), Target::object, true, object_of("k", 1)},
      {Value(), Target::object, true, Map()},
      {Array{1}, Target::object, false, {}},
      {"", Target::object, false, {}},
      {Array{1, "a"}, Target::array, true, Array{1, "a"}},
      {Value(), Target::array, true, Array()},
      {true, Target::array, true, Array{true}},
      {std::int64_t{4}, Target::array, true, Array{4}},
      {2.5, Target::array, true, Array{2.5}},
      {"s", Target::array, true, Array{"s"}},
      {object_of("k", Value()), Target::array, true, Array{object_of("k", Value())}},
  };
  int row = 0;
  for (Case& c : cases) {
    // The row index in the trace names the failing row.
    SCOPED_TRACE(row++);
    // Works on a copy, so c.source stays available to prove that a failing conversion changed
    // nothing.
    Value value = c.source;
    if (c.converts) {
      convert(value, c.target);
      EXPECT_TRUE(identical(value, c.expected)) << to_text(value);
    } else {
      EXPECT_THROW_MSG(convert(value, c.target), std::bad_cast, "bad cast");
      // The value must keep both its kind and its bits after the throw.
      EXPECT_TRUE(identical(value, c.source));
    }
  }
}

TEST(JsonValue, ConstValueConvertsInPlace) {
  const Value number(std::int64_t{1});
  // The reference points at the stored double, so after this call the value's kind itself is
  // double, not int64.
  const double& read = number.as<double>();
  EXPECT_EQ(read, 1.0);
  EXPECT_TRUE(number.is<double>());
  EXPECT_FALSE(number.is<std::int64_t>());

  // An integral double such as 4.0 is rewritten to int64 4 by the same in-place rule.
  const Value integral(4.0);
  EXPECT_EQ(integral.as<std::int64_t>(), 4);
  EXPECT_TRUE(integral.is<std::int64_t>());
}

TEST(JsonValue, ValueReadsOfOtherIntegersLeaveTheValueAlone) {
  // Reading as an integer type other than int64 only returns a copy: wide stays double after both
  // calls. 3e9 fits unsigned long long but is rejected for int.
  const Value wide(3e9);
  EXPECT_EQ(wide.as<unsigned long long>(), 3000000000ull);
  EXPECT_THROW(wide.as<int>(), Json::BadCast);
  EXPECT_TRUE(wide.is<double>());
  const Value negative(std::int64_t{-1});
  EXPECT_EQ(negative.as<int>(), -1);
  EXPECT_THROW(negative.as<std::uint64_t>(), std::bad_cast);
  // A string is never parsed as a number, even "1".
  EXPECT_THROW(Value("1").as<int>(), std::bad_cast);
}

TEST(JsonValue, VectorsConvertElementwise) {
  Value value(std::vector<double>{1.5, 2});
  // Each element is stored as a double, so 2 is written as 2.0.
  EXPECT_EQ(to_text(value), "[1.5,2.0]");
  Value mixed(Array{1, 2.0});
  EXPECT_EQ(mixed.as<std::vector<double>>(), (std::vector<double>{1, 2}));
  // as<std::vector<double>> rewrites the stored int64 1 to the double 1.0 inside the array.
  EXPECT_EQ(to_text(mixed), "[1.0,2.0]");  // each element converted in place
  Value single("a");
  // A scalar converts to a one-element vector, like the scalar-to-array rows above.
  EXPECT_EQ(single.as<std::vector<std::string>>(), std::vector<std::string>{"a"});
  // 2^63 is above the int64 maximum, so building the Value throws before any element is kept.
  EXPECT_THROW(Value(std::vector<std::size_t>{std::size_t{1} << 63}), std::bad_cast);
}

TEST(JsonValue, Equality) {
  struct Case {
    Value a, b;
    // Equality requires the same kind: int64 1 differs from double 1.0 and true differs from 1.
    // Doubles compare as IEEE numbers, so NaN != NaN and -0.0 == 0.0. Strings compare every byte,
    // including an embedded NUL.
    bool equal;
  } cases[] = {
      {Value(), Json::Null(), true},
      {nan_value, nan_value, false},
      {-0.0, 0.0, true},
      {std::int64_t{1}, 1.0, false},
      {true, true, true},
      {true, std::int64_t{1}, false},
      {"ab", "ab", true},
      {"ab", std::string("ab\0", 3), false},
      {Array{1, 2}, Array{1, 2}, true},
      {Array{1, 2}, Array{2, 1}, false},
      {Array{1}, Array{1, Value()}, false},
      {object_of("a", 1), object_of("a", 1), true},
      {object_of("a", 1), object_of("b", 1), false},
      {object_of("a", 1), object_of("a", 1.0), false},
      {Map(), Array(), false},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
  Value number(std::int64_t{1});
  const Value other(1.0);
  // After the in-place conversion both values hold double 1.0, so they now compare equal.
  number.as<double>();
  EXPECT_EQ(number, other);
}

// exact_cast at the edges of every integer target, from double and from int64.
template <class T>
void check_exact_cast_edges() {
  using limits = std::numeric_limits<T>;
  SCOPED_TRACE(typeid(T).name());
  constexpr bool wide = sizeof(T) == 8;
  EXPECT_EQ(Json::exact_cast<T>(static_cast<double>(limits::min())), limits::min());
  EXPECT_EQ(Json::exact_cast<T>(-0.0), T(0));
  // (max >> 1) + 1 cannot overflow, and the doubling happens in double. This gives one more than
  // max: 128 for an 8-bit signed type, 256 for an 8-bit unsigned one, and 2^64 for a 64-bit
  // unsigned one.
  const double above = 2.0 * static_cast<double>((limits::max() >> 1) + 1);  // 2^bits, exact
  EXPECT_THROW(Json::exact_cast<T>(above), Json::BadCast);
  // For 8-byte types max has no exact double, so the largest double below above is used instead:
  // 2^64 - 2048 = 18446744073709549568 for uint64, which also appears as a literal further down.
  const double top = wide ? std::nextafter(above, 0.0) : static_cast<double>(limits::max());
  EXPECT_EQ(Json::exact_cast<T>(top), static_cast<T>(top));
  // The next double below min: a tiny negative number for unsigned types, or a value just under
  // -2^(bits-1) for signed ones. Either way it is out of range.
  EXPECT_THROW(Json::exact_cast<T>(std::nextafter(static_cast<double>(limits::min()), -1e300)),
               Json::BadCast);
  EXPECT_THROW(Json::exact_cast<T>(0.5), Json::BadCast);
  EXPECT_THROW(Json::exact_cast<T>(nan_value), Json::BadCast);
  EXPECT_THROW(Json::exact_cast<T>(-infinity), Json::BadCast);
  // max + 1 and min - 1 fit in int64 only for narrower targets. For 8-byte types these int64
  // checks would overflow.
  if constexpr (!wide) {
    EXPECT_EQ(Json::exact_cast<T>(static_cast<std::int64_t>(limits::max())), limits::max());
    EXPECT_THROW(Json::exact_cast<T>(static_cast<std::int64_t>(limits::max()) + 1), Json::BadCast);
    EXPECT_THROW(Json::exact_cast<T>(static_cast<std::int64_t>(limits::min()) - 1), Json::BadCast);
  }
  EXPECT_EQ(Json::exact_cast<T>(static_cast<std::int64_t>(limits::min())), limits::min());
}

TEST(JsonValue, ExactCastEdges) {
  check_exact_cast_edges<vorn_int8>();
  check_exact_cast_edges<signed char>();
  check_exact_cast_edges<vorn_uint8>();
  check_exact_cast_edges<vorn_int16>();
  check_exact_cast_edges<vorn_uint16>();
  check_exact_cast_edges<vorn_int32>();
  check_exact_cast_edges<vorn_uint32>();
  check_exact_cast_edges<vorn_int64>();
  check_exact_cast_edges<vorn_uint64>();
  check_exact_cast_edges<std::int64_t>();
  check_exact_cast_edges<std::uint64_t>();

  EXPECT_EQ(Json::exact_cast<vorn_uint8>(255.0), 255);
  EXPECT_EQ(Json::exact_cast<vorn_uint32>(std::int64_t{4294967295}), 4294967295u);
  EXPECT_THROW(Json::exact_cast<vorn_uint32>(std::int64_t{-1}), Json::BadCast);
  EXPECT_THROW(Json::exact_cast<vorn_uint64>(std::int64_t{-1}), Json::BadCast);
  EXPECT_EQ(Json::exact_cast<vorn_uint64>(18446744073709549568.0), 18446744073709549568ull);
  // 2^63 exceeds the int64 maximum by one, so it is rejected, while the next line converts 2^63 -
  // 1 exactly.
  EXPECT_THROW(Json::exact_cast<std::int64_t>(vorn_uint64{1} << 63), Json::BadCast);
  EXPECT_EQ(Json::exact_cast<std::int64_t>(vorn_uint64{9223372036854775807}), 9223372036854775807);
}

TEST(JsonValue, IntegerConstructors) {
  // Unsigned inputs are stored as int64, so 2^63 - 1 is the largest one accepted; the next two
  // lines throw at 2^63.
  EXPECT_EQ(*Value(std::uint64_t{9223372036854775807}).get_if<std::int64_t>(), 9223372036854775807);
  EXPECT_THROW_MSG(Value(std::uint64_t{9223372036854775808u}), std::bad_cast, "bad cast");
  EXPECT_THROW(Value(vorn_uint64{1} << 63), Json::BadCast);
  EXPECT_EQ(*Value(vorn_int64{-5}).get_if<std::int64_t>(), -5);
  EXPECT_EQ(*Value(vorn_int8{-128}).get_if<std::int64_t>(), -128);
  EXPECT_EQ(*Value(vorn_uint32{4294967295u}).get_if<std::int64_t>(), 4294967295);
  EXPECT_TRUE(Value(true).is<bool>());
  // A float is widened and stored as double.
  EXPECT_TRUE(Value(1.5f).is<double>());
}

TEST(JsonValue, IndexAccessGrowsAndWraps) {
  Value null;
  // Indexing null turns it into an array of index + 1 nulls (here 4) and returns a reference to
  // the last one.
  Value& last = null[3];
  EXPECT_EQ(to_text(null), "[null,null,null,null]");
  EXPECT_EQ(&last, &null.as<Array>().back());

  Value text("x");
  // Indexing a scalar first wraps it into a one-element array.
  EXPECT_EQ(*text[0].get_if<std::string>(), "x");
  EXPECT_EQ(to_text(text), "[\"x\"]");

  Value list(Array{0, 1, 2, 3, 4, 5});
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(*list[i].get_if<std::int64_t>(), std::int64_t(i));
  // An index of size_t max would need one more element than size_t can count; it throws
  // length_error and leaves the six elements in place.
  EXPECT_THROW(list[std::size_t(-1)], std::length_error);
  EXPECT_EQ(list.size(), 6u);
}

TEST(JsonValue, KeyAccess) {
  Value flag(true);
  // Key access on a non-null, non-object value throws and keeps the bool.
  EXPECT_THROW_MSG(flag["k"], std::bad_cast, "bad cast");
  EXPECT_TRUE(flag.is<bool>());
  Value null;
  // On null, key access creates an object holding the key with a null member; chained keys nest
  // objects.
  null["k"];
  EXPECT_EQ(to_text(null), "{\"k\":null}");
  null["k"]["j"] = 2;
  EXPECT_EQ(to_text(null), "{\"k\":{\"j\":2}}");

  Map map;
  // Map::at throws out_of_range with this message through both the mutable and the const overload.
  EXPECT_THROW_MSG(map.at("missing"), std::out_of_range, "Invalid Object key");
  const Map& constant = map;
  EXPECT_THROW_MSG(constant.at("missing"), std::out_of_range, "Invalid Object key");
}

TEST(JsonValue, SizeAndKeyOrder) {
  Map three{{"a", 1}, {"b", 2}, {"c", 3}};
  struct Case {
    Value value;
    std::size_t size;
  } cases[] = {{Value(), 0}, {"", 1}, {three, 1}, {Array(), 0}, {Array{1, 2}, 2}, {false, 1}};
  for (const Case& c : cases) EXPECT_EQ(c.value.size(), c.size) << to_text(c.value);

  Map keys{{"b", 1}, {"A", 2}, {"a", 3}, {"", 4}};
  std::string order;
  for (const auto& member : keys) order += "[" + member.first + "]";
  // Keys iterate in byte order: "" sorts first, and 'A' (65) comes before 'a' (97).
  EXPECT_EQ(order, "[][A][a][b]");
}

TEST(JsonValue, AssignmentFromInsideTheOwnTree) {
  Value tree;
  tree["a"]["b"] = Array{1, "x"};
  tree["c"] = 1;
  // The source is a subtree of the destination, so it must stay valid while tree is overwritten;
  // the c member is dropped.
  tree = tree["a"];
  EXPECT_EQ(to_text(tree), "{\"b\":[1,\"x\"]}");
  tree = tree["b"][1];
  EXPECT_EQ(to_text(tree), "\"x\"");

  Value list(Array{Array{1, 2}, 3});
  // Moving an element into its own parent, and then self-assignment through a const reference,
  // must both leave [1,2].
  list = std::move(list[0]);
  EXPECT_EQ(to_text(list), "[1,2]");
  const Value& itself = list;
  list = itself;
  EXPECT_EQ(to_text(list), "[1,2]");
}

TEST(JsonValue, CopiesAreDeep) {
  Value original;
  original["a"][1] = "x";
  Value copy = original;
  // Changing the copy's nested element must leave the original's array untouched.
  copy["a"][1] = "y";
  EXPECT_EQ(to_text(original), "{\"a\":[null,\"x\"]}");
  EXPECT_EQ(to_text(copy), "{\"a\":[null,\"y\"]}");
}

TEST(JsonValue, VisitPassesTheAlternative) {
  struct KindName {
    std::string operator()(const Json::Null&) const { return "null"; }
    std::string operator()(const bool&) const { return "bool"; }
    std::string operator()(const std::int64_t&) const { return "int64"; }
    std::string operator()(const double&) const { return "double"; }
    std::string operator()(const std::string&) const { return "string"; }
    std::string operator()(const Array&) const { return "array"; }
    std::string operator()(const Map&) const { return "object"; }
  };
  // 1 selects the int64 overload and 1.0 the double one, matching the kinds that == keeps apart.
  const Value values[] = {Value(), true, 1, 1.0, "s", Array(), Map()};
  std::string names;
  for (const Value& v : values) names += Json::visit(KindName{}, v) + " ";
  EXPECT_EQ(names, "null bool int64 double string array object ");
}

TEST(JsonValue, QtConstructors) {
  const QUuid uuid("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}");
  const std::string text = *Value(uuid).get_if<std::string>();
  EXPECT_EQ(text, "urn:uuid:67c8770b-44f1-410a-ab9a-f9b5446f13ee");
  // "urn:uuid:" (9 characters) plus the 36-character hyphenated form gives 45.
  EXPECT_EQ(text.size(), 45u);

  const QDateTime time(QDate(2015, 1, 2), QTime(3, 4, 5), Qt::UTC);
  // A UTC time is written in ISO form with a trailing Z and no fractional seconds.
  EXPECT_EQ(*Value(time).get_if<std::string>(), "2015-01-02T03:04:05Z");
}

}  // namespace
