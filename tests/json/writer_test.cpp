// writer_test.cpp -- the compact JSON text: number forms, escapes, key order, stream state.
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

#include "json_test_support.h"
#include "vorn_test.h"

namespace {

using Json::Array;
using Json::Map;
using Json::Value;
using vorn::test::to_text;

// Tests the compact JSON text written by operator<< for Value and Map, mostly through to_text.
// Integral doubles keep a trailing .0, so 3.0 and int64 3 give different text. Other doubles use
// the forms these rows pin down, with up to ten significant digits and exponent form for some
// magnitudes. In strings only the quote and backslash are escaped: control bytes, high bytes and
// NUL pass through raw. Object keys come out in sorted order with no separator between top-level
// values. The writer ignores the stream's format flags, precision and locale and leaves them as it
// found them. It throws on non-finite numbers, keeping the partial output, and writes nothing to a
// failed stream.
TEST(JsonWriter, Numbers) {
  struct Case {
    Value value;
    const char* text;
  } cases[] = {
      {3.0, "3.0"},
      {-2.0, "-2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e20, "100000000000000000000.0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1.0 / 3.0, "0.3333333333"},
      {0.00001, "1e-05"},
      {0.000000025, "2.5e-08"},
      {123456789012.5, "1.23456789e+11"},
      {1234.5678901234, "1234.56789"},
      {9007199254740993.0, "9007199254740992.0"},
      {std::numeric_limits<double>::max(), nullptr},  // 309 digits and ".0", checked below
      {std::numeric_limits<double>::denorm_min(), "4.940656458e-324"},
      {std::int64_t{0}, "0"},
      {std::int64_t{-42}, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
  };
  for (const Case& c : cases) {
    const std::string text = to_text(c.value);
    if (c.text) {
      EXPECT_EQ(text, c.text);
    } else {
      // The largest double has 309 integer digits; adding ".0" makes 311 characters.
      EXPECT_EQ(text.size(), 311u);
      EXPECT_EQ(text.substr(0, 6), "179769");
      EXPECT_EQ(text.substr(309), ".0");
    }
  }
}

TEST(JsonWriter, ExampleObjectAndEscapes) {
  Map object;
  object["b"] = Array{1, 2.5, "x"};
  object["a"] = Value();
  std::ostringstream os;
  // b was inserted first, yet a is written first because keys are written in sorted order.
  os << object;
  EXPECT_EQ(os.str(), "{\"a\":null,\"b\":[1,2.5,\"x\"]}");
  EXPECT_EQ(os.str().size(), 26u);

  struct Case {
    Value value;
    std::string text;
  } cases[] = {
      {"a\"b", "\"a\\\"b\""},
      {"line\nfeed\t\x01\xff", "\"line\nfeed\t\x01\xff\""},
      {std::string("nul\0byte", 8), std::string("\"nul\0byte\"", 10)},
      {Map{{"back\\slash", true}}, "{\"back\\\\slash\":true}"},
      {Map{{"", false}, {"A", Array()}, {"a", Map()}}, "{\"\":false,\"A\":[],\"a\":{}}"},
      // Value(...) around each inner array: a braced list of one array would copy it with clang.
      {Array{Value(Array{Value(Array{})})}, "[[[]]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_text(c.value), c.text);
  // Two enclosing quotes, a, backslash, quote, b: 6 bytes.
  EXPECT_EQ(to_text("a\"b").size(), 6u);
}

TEST(JsonWriter, LongTextsPassThroughWhole) {
  const std::string text(5000, 'q');
  Map object{{"k", text + "\"" + text}};
  EXPECT_EQ(to_text(object), "{\"k\":\"" + text + "\\\"" + text + "\"}");
}

TEST(JsonWriter, LeavesTheStreamStateAlone) {
  std::ostringstream os;
  os << std::scientific << std::setprecision(3);
  // Neither the scientific flag nor precision 3 affects the JSON numbers, and both are still set
  // afterwards for the plain 1.5.
  os << Value(Array{2.5, 3.0, 7});
  EXPECT_EQ(os.str(), "[2.5,3.0,7]");
  EXPECT_EQ(os.precision(), 3);
  EXPECT_EQ(os.flags() & std::ios_base::floatfield, std::ios_base::scientific);
  os << 1.5;
  EXPECT_EQ(os.str(), "[2.5,3.0,7]1.500e+00");

  std::ostringstream hex;
  // hex and showpos are ignored for integers too.
  hex << std::hex << std::showpos << Value(255);
  EXPECT_EQ(hex.str(), "255");
}

TEST(JsonWriter, ObjectsFollowEachOtherWithoutSeparator) {
  std::ostringstream os;
  os << Map{{"a", 1}} << Map{{"b", 2}};
  EXPECT_EQ(os.str(), "{\"a\":1}{\"b\":2}");
}

TEST(JsonWriter, RefusesNonFiniteNumbers) {
  // HUGE_VAL is positive infinity, so this covers NaN and both infinities.
  for (double number : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    std::ostringstream os;
    const Map object{{"a", 1}, {"b", number}};
    EXPECT_THROW_MSG(os << object, std::invalid_argument, "Non-finite number");
    EXPECT_EQ(os.str(), "{\"a\":1,\"b\":");  // what was written before stays
  }
}

TEST(JsonWriter, FailedStreamsKeepTheirState) {
  std::ostringstream os;
  os.setstate(std::ios_base::failbit);
  // With failbit already set nothing is appended.
  os << Value(1);
  EXPECT_EQ(os.str(), "");
  // A stream with no buffer ends up with badbit set.
  std::ostream detached(nullptr);
  detached << Value(1);
  EXPECT_TRUE(detached.bad());
}

TEST(JsonWriter, IndependentOfTheLocale) {
  vorn::test::DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << comma.reason();
  // The stream is created after the locale switch, so it uses the decimal comma unless the writer
  // overrides it.
  std::ostringstream os;  // takes the decimal-comma global locale
  os << Map{{"a", Array{1234567, 2.5, 1e20, 1234.5678901234}}};
  EXPECT_EQ(os.str(), "{\"a\":[1234567,2.5,100000000000000000000.0,1234.56789]}");
}

}  // namespace
