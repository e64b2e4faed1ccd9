// values_test.cpp -- the conversions of a reply's "result" into the declared result types, and the
// JSON form of keys.
#include "client/ProxyValues.h"
#include "vorn_test.h"

namespace {

/// The value that the JSON text `text` reads as.
Json::Value parse(const std::string& text) {
  // Wrapping the text as member "r" of an object lets a bare scalar such as 7 or null go through
  // the reader; the value is then taken back out by that key.
  const std::string message = "{\"r\":" + text + "}";
  Json::Reader reader;
  const char* cursor = message.data();
  // EXPECT rather than ASSERT, so a parse failure is reported with the offending text and the
  // lookup of "r" still runs.
  EXPECT_TRUE(reader.read(cursor, message.data() + message.size())) << text;
  return reader.object().at("r");
}

// A refused conversion shows up as std::bad_cast thrown from Proxy::result_as, which the refusal
// helper below relies on.
template <class R>
R convert(const std::string& text) {
  Json::Value result = parse(text);
  return Proxy::result_as<R>(result);
}

/// Every text must throw std::bad_cast for R.
template <class R>
void expect_refused(std::initializer_list<const char*> texts) {
  for (const char* text : texts) EXPECT_THROW(convert<R>(text), std::bad_cast) << text;
}

TEST(ResultConversion, Int) {
  // Whole-valued numbers such as 7.0 and -0.0 are accepted; INT_MIN is written -2147483647 - 1
  // because the literal 2147483648 does not fit int before negation.
  const std::pair<const char*, int> accepted[] = {
      {"7", 7}, {"7.0", 7}, {"-2147483648", -2147483647 - 1}, {"2147483647", 2147483647}, {"-0.0", 0}};
  for (const auto& [text, value] : accepted) EXPECT_EQ(convert<int>(text), value) << text;
  // Out-of-range values are refused rather than wrapped: 2147483648 is one past INT_MAX and
  // 4294967296 is 2^32, as are fractions, 1e300 and every non-number.
  expect_refused<int>({"7.5", "4294967296", "2147483648", "\"7\"", "true", "null", "[7]", "1e300"});
}

TEST(ResultConversion, Size) {
  const std::pair<const char*, std::size_t> accepted[] = {
      {"0", 0}, {"3", 3}, {"9223372036854775807", 9223372036854775807u}, {"1e19", 10000000000000000000u}};
  for (const auto& [text, value] : accepted) EXPECT_EQ(convert<std::size_t>(text), value) << text;
  expect_refused<std::size_t>({"-1", "-1.0", "0.5", "18446744073709551616.0", "\"3\"", "true", "null"});
}

TEST(ResultConversion, DoubleStringObjectValueVoid) {
  EXPECT_EQ(convert<double>("3"), 3.0);
  EXPECT_EQ(convert<double>("2.5"), 2.5);
  expect_refused<double>({"true", "\"1\"", "null", "[1]"});

  // Null reads as an empty string, and further down as an empty object, but void accepts only null
  // and refuses even 0, an empty string and an empty array.
  EXPECT_EQ(convert<std::string>("null"), "");
  EXPECT_EQ(convert<std::string>("\"a\\\"b\""), "a\"b");
  expect_refused<std::string>({"1", "true", "[\"a\"]", "{}"});

  EXPECT_TRUE(convert<Json::Object>("null").empty());
  EXPECT_EQ(convert<Json::Object>("{\"a\":1}").at("a"), Json::Value(1));
  expect_refused<Json::Object>({"[]", "1", "\"x\"", "true"});

  EXPECT_EQ(convert<Json::Value>("true"), Json::Value(true));
  EXPECT_EQ(convert<Json::Value>("[1,\"x\"]"), parse("[1,\"x\"]"));

  convert<void>("null");
  expect_refused<void>({"0", "true", "\"\"", "[]", "{}"});
}

TEST(ResultConversion, Vectors) {
  // Null reads as an empty vector and a bare scalar as a one-element vector; each element follows
  // its own type's rule, so 2.0 is a size_t but 1.5 and -1 are not.
  EXPECT_EQ(convert<std::vector<std::string>>("null"), std::vector<std::string>{});
  EXPECT_EQ(convert<std::vector<std::string>>("\"a\""), std::vector<std::string>{"a"});
  EXPECT_EQ(convert<std::vector<std::string>>("[null,\"b\"]"), (std::vector<std::string>{"", "b"}));
  EXPECT_EQ(convert<std::vector<double>>("[1,2.5]"), (std::vector<double>{1.0, 2.5}));
  EXPECT_EQ(convert<std::vector<double>>("4"), std::vector<double>{4.0});
  EXPECT_EQ(convert<std::vector<std::size_t>>("[512,2.0]"), (std::vector<std::size_t>{512, 2}));
  expect_refused<std::vector<std::string>>({"[1]", "[\"a\",true]"});
  expect_refused<std::vector<double>>({"true", "[1,\"x\"]"});
  expect_refused<std::vector<std::size_t>>({"[-1]", "[1.5]", "{}"});
}

TEST(ResultConversion, ObjectResultsAreKeys) {
  const std::pair<const char*, vorn_uint64> keys[] = {
      {"0", 0}, {"5", 5}, {"5.0", 5}, {"-1", 18446744073709551615ull}, {"-9223372036854775808", 1ull << 63}};
  for (const auto& [text, key] : keys) EXPECT_EQ(convert<Proxy::ObjectKey>(text).value, key) << text;
  expect_refused<Proxy::ObjectKey>({"null", "5.5", "\"5\"", "true", "[5]"});
}

TEST(KeyValue, KeepsAllSixtyFourBits) {
  const std::pair<vorn_uint64, const char*> keys[] = {
      {0, "{\"k\":0}"}, {1ull << 63, "{\"k\":-9223372036854775808}"}, {~0ull, "{\"k\":-1}"}};
  for (const auto& [key, text] : keys) {
    Json::Map message;
    message["k"] = Proxy::key_value(key);
    EXPECT_EQ(Proxy::text_of(message), text);
  }
  // A plain size_t vector holding 2^63 is refused with bad_cast instead of being written the way
  // key_value writes it.
  EXPECT_THROW(Json::Value(std::vector<std::size_t>{1, std::size_t(1) << 63}), std::bad_cast);
}

TEST(MapAt, MissingKey) {
  Json::Map empty;
  // Map::at on a missing key throws out_of_range with this message.
  EXPECT_THROW_MSG(empty.at("method"), std::out_of_range, "Invalid Object key");
}

}  // namespace
