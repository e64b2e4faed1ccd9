// reader_test.cpp -- Json::Reader: every accepted form and error text, chunks split anywhere,
// round trips with the writer, nesting limit.
#include <charconv>
#include <random>
#include <sstream>

#include "json_test_support.h"
#include "vorn_test.h"

namespace {

using Json::Array;
using Json::Map;
using Json::Reader;
using Json::Value;
using vorn::test::to_text;

// complete is read's return, text holds the object or the error message, and consumed is how far
// cur moved.
struct Outcome {
  bool complete = false;
  std::string text;  // the object's compact text, or the error message
  std::ptrdiff_t consumed = 0;
};

// A single read over the whole input; on Unexpected the message replaces the text and complete
// stays false. consumed is measured after either path, since read advances cur even when it
// throws.
Outcome read_all(const std::string& input) {
  Reader reader;
  Outcome outcome;
  const char* const begin = input.data();
  const char* cur = begin;
  try {
    outcome.complete = reader.read(cur, begin + input.size());
    outcome.text = to_text(reader.object());
  } catch (const Reader::Unexpected& e) {
    outcome.text = e.what();
  }
  outcome.consumed = cur - begin;
  return outcome;
}

// Whitespace includes \v and \f, and -0 reads as integer 0 while -0.0 keeps its sign. "1." and
// leading zeros are accepted, a repeated key keeps its last value even of another kind, and keys
// sort bytewise ("" < "A" < "b").
TEST(JsonReader, AcceptedTexts) {
  struct Case {
    const char* input;
    const char* object;
  } cases[] = {
      {R"({"a":1})", R"({"a":1})"},
      {" \t\n\v\f\r{ \"a\" : 1 , \"b\" : [ 1 , 2 ] }", R"({"a":1,"b":[1,2]})"},
      {"{}", "{}"},
      {"{ }", "{}"},
      {R"({"a":[]})", R"({"a":[]})"},
      {R"({"a":[ ]})", R"({"a":[]})"},
      {R"({"a":[[],[[]],{}]})", R"({"a":[[],[[]],{}]})"},
      {R"({"a":{"b":[true,false,null,{}]}})", R"({"a":{"b":[true,false,null,{}]}})"},
      {R"({"a":1e5})", R"({"a":100000.0})"},
      {R"({"a":1E+2})", R"({"a":100.0})"},
      {R"({"a":2.5})", R"({"a":2.5})"},
      {R"({"a":-0})", R"({"a":0})"},
      {R"({"a":-0.0})", R"({"a":-0.0})"},
      {R"({"a":1.})", R"({"a":1.0})"},
      {R"({"a":007})", R"({"a":7})"},
      {R"({"a":-9223372036854775808})", R"({"a":-9223372036854775808})"},
      // Too small for a double is no error: such a number rounds to 0 or a subnormal.
      {R"({"a":1e-400})", R"({"a":0.0})"},
      {R"({"a":-1e-400})", R"({"a":-0.0})"},
      {R"({"a":4.9e-324})", R"({"a":4.940656458e-324})"},
      // The longest leading part that forms a number counts; the rest of the text is ignored.
      {R"({"a":1-2})", R"({"a":1})"},
      {R"({"a":1.5.3})", R"({"a":1.5})"},
      {R"({"a":1e})", R"({"a":1.0})"},
      {R"({"a":"\/"})", R"({"a":"/"})"},
      {R"({"a":"\"\\\b\f\n\r\t"})", "{\"a\":\"\\\"\\\\\b\f\n\r\t\"}"},
      {"{\"a\":\"x\ny\x01\x80\xff\"}", "{\"a\":\"x\ny\x01\x80\xff\"}"},
      {R"({"a":1,"a":"z"})", R"({"a":"z"})"},
      {R"({"a":{"x":1},"a":[2]})", R"({"a":[2]})"},
      {R"({"":0,"b":1,"A":2})", R"({"":0,"A":2,"b":1})"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = read_all(c.input);
    EXPECT_TRUE(outcome.complete) << c.input;
    EXPECT_EQ(outcome.text, c.object) << c.input;
    // The whole input is consumed: read stops right after the closing brace.
    EXPECT_EQ(outcome.consumed, std::ptrdiff_t(std::string(c.input).size())) << c.input;
  }
}

TEST(JsonReader, ErrorsNameTheCharacterAndTheContext) {
  struct Case {
    std::string input;
    std::string message;
    std::ptrdiff_t consumed;  // cur stands right behind the offending character
  } cases[] = {
      {"\xEF\xBB\xBF{}", "Unexpected '\xEF' character in object value", 1},
      {"x", "Unexpected 'x' character in object value", 1},
      {"[1]", "Unexpected '[' character in object value", 1},
      {R"({"a":[1,]})", "Unexpected ']' character in value value", 9},
      {R"({"a":1,})", "Unexpected '}' character in object value", 8},
      {R"({,})", "Unexpected ',' character in object value", 2},
      {R"({1:2})", "Unexpected '1' character in object value", 2},
      {R"({"a" 1})", "Unexpected '1' character in object value", 6},
      {R"({"a":})", "Unexpected '}' character in value value", 6},
      {R"({"a":[1 2]})", "Unexpected '2' character in array value", 9},
      {R"({"a":1 "b":2})", "Unexpected '\"' character in object value", 8},
      {R"({"a":tru})", "Unexpected '}' character in 'true' value", 9},
      {R"({"a":tRue})", "Unexpected 'R' character in 'true' value", 7},
      {R"({"a":fals})", "Unexpected '}' character in 'false' value", 10},
      {R"({"a":nul})", "Unexpected '}' character in 'null' value", 9},
      {R"({"a":-})", "Unexpected '-' string in number value", 7},
      {R"({"a":9223372036854775808})", "Unexpected '9223372036854775808' string in number value", 25},
      {R"({"a":1e400})", "Unexpected '1e400' string in number value", 11},
      {R"({"a":+1})", "Unexpected '+' character in value value", 6},
      {R"({"a":.5})", "Unexpected '.' character in value value", 6},
      {"{\"a\":\x80}", "Unexpected '\x80' character in value value", 6},
      {R"({"a":"\u0041"})", "Unexpected '\\u' string in string value", 8},
      {R"({"a":"\x"})", "Unexpected '\\x' string in string value", 8},
  };
  for (const Case& c : cases) {
    const Outcome outcome = read_all(c.input);
    EXPECT_FALSE(outcome.complete) << c.input;
    EXPECT_EQ(outcome.text, c.message) << c.input;
    EXPECT_EQ(outcome.consumed, c.consumed) << c.input;
  }
}

// Each call gets a one-byte range and consumes it, and only the final '}' returns true, so the
// reader keeps its state between calls.
TEST(JsonReader, OneCharacterPerCall) {
  const std::string input = R"({"a":1})";
  Reader reader;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char* cur = input.data() + i;
    EXPECT_EQ(reader.read(cur, input.data() + i + 1), i + 1 == input.size()) << i;
    EXPECT_EQ(cur, input.data() + i + 1);
  }
  EXPECT_EQ(to_text(reader.object()), R"({"a":1})");
}

// Without clear the second object's members join the first map. read stops after the first '}',
// leaving cur on the next '{', and an empty range returns false.
TEST(JsonReader, ObjectsAccumulateUntilCleared) {
  const std::string input = R"({"a":1}{"b":2})";
  for (bool clear : {false, true}) {
    Reader reader;
    const char* cur = input.data();
    const char* const end = cur + input.size();
    ASSERT_TRUE(reader.read(cur, end));
    EXPECT_EQ(*cur, '{');
    if (clear) reader.clear();
    ASSERT_TRUE(reader.read(cur, end));
    EXPECT_EQ(cur, end);
    EXPECT_EQ(to_text(reader.object()), clear ? R"({"b":2})" : R"({"a":1,"b":2})");
    EXPECT_FALSE(reader.read(cur, end));
  }
}

// Reads a stream of messages fed in the given chunks; returns the text of every object.
std::vector<std::string> read_stream(const std::string& stream, const std::vector<std::size_t>& cuts) {
  Reader reader;
  std::vector<std::string> objects;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : stream.size();
    const char* cur = stream.data() + from;
    const char* const end = stream.data() + to;
    // A chunk may end several objects, so read repeats until it returns false. clear keeps each
    // object separate.
    while (reader.read(cur, end)) {
      objects.push_back(to_text(reader.object()));
      reader.clear();
    }
    from = to;
  }
  return objects;
}

// Spaces and a CRLF lie between messages, and the strings hold escapes, quotes and UTF-8, so cuts
// fall inside every kind of token.
const char* const corpus[] = {
    R"({"id":0,"method":"Orrery.active_measurement","params":[-4611686018427387904]})",
    R"({"id":0,"result":-4611686018427387904})",
    R"( {"id":1,"method":"Measurement.set_parameter","params":[7,"stage.x",-12.75e-3]} )",
    R"({"error":"","id":1,"result":null})",
    "{\"method\":\"call\",\"params\":18446744073709}\r\n",
    R"({"id":2,"result":{"name":"a \"quoted\" \\ name\/","sizes":[512,512,1e2],"ok":true,"no":false}})",
    "{\"id\":3,\"result\":[[],{},[[1.]],{\"\":\"\\b\\f\\n\\r\\t\"},\"\xc2\xb5m\"]}",
    R"({"method":"Stack.delete","params":[123]})",
};

TEST(JsonReader, ChunksSplitAnywhere) {
  std::string stream;
  for (const char* message : corpus) stream += message;
  // The stream read in one chunk is the reference, and it must give one object per message, each
  // equal to that message parsed alone.
  const std::vector<std::string> expected = read_stream(stream, {});
  ASSERT_EQ(expected.size(), std::size(corpus));
  for (std::size_t i = 0; i < std::size(corpus); ++i)
    EXPECT_EQ(expected[i], to_text(vorn::test::parse(corpus[i])));

  // Every cut point is tried, including 0 and the end, which give an empty chunk.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut)
    EXPECT_EQ(read_stream(stream, {cut}), expected) << cut;
  for (std::size_t step : {1, 2, 3, 7}) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = step; at < stream.size(); at += step) cuts.push_back(at);
    EXPECT_EQ(read_stream(stream, cuts), expected) << step;
  }
}

// Random trees whose doubles have at most 10 significant digits, so the text is exact.
class TreeMaker {
 public:
  explicit TreeMaker(unsigned seed) : random_(seed) {}

  Value object(int depth) {
    Map map;
    const int members = pick(0, 5);
    for (int i = 0; i < members; ++i) map[text()] = value(depth + 1);
    return map;
  }

 private:
  // Both bounds are included.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // The alphabet mixes quotes, backslash, control bytes, bytes above 0x7f and JSON punctuation, so
  // keys and strings exercise escaping. The minus 2 drops the terminating NUL from the inclusive
  // range.
  std::string text() {
    static const char alphabet[] = "ab\"\\/\n\t\x01\x7f\x80\xc2\xb5 {}[]:,";
    std::string s(static_cast<std::size_t>(pick(0, 6)), ' ');
    for (char& c : s) c = alphabet[pick(0, sizeof alphabet - 2)];
    return s;
  }

  // A 9-digit mantissa with an exponent from -320 to 300 reaches subnormals; from_chars parses it
  // without depending on the locale.
  double number() {
    const std::string decimal =
        std::to_string(pick(-999999999, 999999999)) + "e" + std::to_string(pick(-320, 300));
    double d = 0;
    std::from_chars(decimal.data(), decimal.data() + decimal.size(), d);
    return d;
  }

  Value value(int depth) {
    // Below depth 4, arrays and objects (5 and 6) may appear; deeper, only scalars, which bounds
    // the tree.
    switch (pick(0, depth < 4 ? 6 : 4)) {
      case 0:
        return Value();
      case 1:
        return pick(0, 1) == 1;
      case 2:
        // The full int64 range, extremes included.
        return std::int64_t(std::uniform_int_distribution<long long>(LLONG_MIN, LLONG_MAX)(random_));
      case 3:
        return number();
      case 4:
        return text();
      case 5: {
        Array array;
        const int n = pick(0, 4);
        for (int i = 0; i < n; ++i) array.push_back(value(depth + 1));
        return array;
      }
      default:
        return object(depth);
    }
  }

  std::mt19937 random_;
};

TEST(JsonReader, WriteThenReadGivesTheSameTree) {
  // The fixed seed makes every run build the same 300 trees.
  TreeMaker maker(20260101);
  for (int i = 0; i < 300; ++i) {
    const Value tree = maker.object(0);
    const std::string text = to_text(tree);
    EXPECT_EQ(Value(vorn::test::parse(text)), tree) << text;
  }
}

TEST(JsonReader, DeepNestingIsRefused) {
  struct Case {
    std::string open;
    char bracket;
  } cases[] = {{"[", '['}, {"{\"a\":", '{'}};
  for (const Case& c : cases) {
    std::string input = "{\"a\":";
    for (int i = 0; i < 100000; ++i) input += c.open;
    const Outcome outcome = read_all(input);
    EXPECT_EQ(outcome.text,
              std::string("Unexpected '") + c.bracket + "' character in too deeply nested value");
    // 5 bytes of prefix, 511 openers accepted, then the 512th nested bracket is refused right
    // after being read.
    EXPECT_EQ(outcome.consumed, std::ptrdiff_t(5 + 511 * c.open.size() + 1));
  }
  // Exactly 511 nested arrays inside the object still read.
  std::string deepest = "{\"a\":" + std::string(511, '[') + std::string(511, ']') + "}";
  EXPECT_TRUE(read_all(deepest).complete);
}

TEST(JsonReader, IndependentOfTheLocale) {
  vorn::test::DecimalCommaLocale comma;
  // The test is skipped when no decimal-comma locale can be made active.
  if (!comma.active()) GTEST_SKIP() << comma.reason();
  const Outcome outcome = read_all(R"({"a":2.5,"b":1234567,"c":1e3,"d":-1e-400,"e":1.5e-310})");
  // Under a decimal-comma locale, '.' is still read and written as the decimal point, and no
  // grouping appears in 1234567.
  EXPECT_EQ(outcome.text, R"({"a":2.5,"b":1234567,"c":1000.0,"d":-0.0,"e":1.5e-310})");
}

}  // namespace
