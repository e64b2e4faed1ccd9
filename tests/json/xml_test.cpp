// xml_test.cpp -- the XML form of JSON values: write_xml output and errors, XmlReader typing and errors.
#include <cmath>
#include <sstream>

#include "json_test_support.h"
#include "vorn_test.h"

namespace {

using Json::Array;
using Json::Map;
using Json::Value;
using Json::XmlReader;
using vorn::test::parse;
using vorn::test::to_text;

// Tests Json::write_xml and Json::XmlReader, which map a JSON object tree to XML and back. In the
// written form each object key is an element name and scalar members of a nested object become
// attributes. The member keyed "" is the element's content, an array repeats its element, and null
// members are left out. Every output starts with the declaration. XmlReader types element text
// back into integers, doubles, bools or strings, and gathers repeated elements into arrays.
// read_xml wraps a single read, recording completion, the error text and how far the cursor moved.
// Later tests feed the reader piece by piece and across several documents into one target.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string xml_of(const Value& value) {
  std::ostringstream os;
  // The declaration is written before anything else, so even failing writes leave it in the
  // stream.
  Json::write_xml(value, os);
  return os.str();
}

// complete is read's result, error holds an XmlReader::Unexpected message, and consumed counts the
// characters the cursor advanced past.
struct Read {
  Value target;
  std::string error;
  bool complete = false;
  std::ptrdiff_t consumed = 0;
};

Read read_xml(const std::string& text) {
  Read result;
  XmlReader reader(result.target);
  const char* const begin = text.data();
  const char* cur = begin;
  try {
    // read advances cur by reference, so consumed is valid even when an exception stops it
    // partway.
    result.complete = reader.read(cur, begin + text.size());
  } catch (const XmlReader::Unexpected& e) {
    result.error = e.what();
  }
  result.consumed = cur - begin;
  return result;
}

TEST(JsonXml, WriterExamplesAndRoundTrips) {
  struct Case {
    const char* json;  // the tree, as JSON text
    std::string xml;   // what follows the declaration
    // reads_back marks rows whose XML, without the declaration, reads back to the same JSON text.
    bool reads_back;
  } cases[] = {
      {R"({"a":{"x":"q","":{"b":[1,2]}}})", R"(<a x="q"><b>1</b><b>2</b></a>)", true},
      {R"({"a":null,"b":"","c":{}})", "<c/>", false},
      {R"({"s":"x<y&z"})", "<s>x&lt;y&amp;z</s>", true},
      {R"({"a":{"k":"say \"hi\" 'n' <&>"}})", R"(<a k="say &quot;hi&quot; &apos;n&apos; &lt;&amp;&gt;"/>)",
       true},
      {R"({"d":3.0,"e":-2.5,"f":1e-05})", "<d>3.0</d><e>-2.5</e><f>1e-05</f>", false},
      {R"({"b":true,"i":-5,"n":false})", "<b>true</b><i>-5</i><n>false</n>", false},
      {R"({"m":{"":"text","a":1,"z":null}})", R"(<m a="1">text</m>)", false},
      {R"({"e":{"":{}}})", "<e></e>", false},
      {R"({"ome:OME":{"xmlns:ome":"n","":{"ome:Image":[{"ID":"Image:1"},{"ID":"Image:2"}]}}})",
       R"(<ome:OME xmlns:ome="n"><ome:Image ID="Image:1"/><ome:Image ID="Image:2"/></ome:OME>)", true},
  };
  for (const Case& c : cases) {
    const std::string json = c.json;
    const Value tree = parse(json);
    EXPECT_EQ(xml_of(tree), declaration + c.xml) << json;
    if (c.reads_back) {
      Read back = read_xml(c.xml);
      EXPECT_TRUE(back.complete) << c.xml;
      EXPECT_EQ(to_text(back.target), to_text(tree)) << c.xml;
    }
  }
  // UTF-8 bytes are copied through without character references.
  EXPECT_EQ(xml_of(Map{{"u", "\xC2\xB5"}}), declaration + "<u>\xC2\xB5</u>");
  EXPECT_EQ(xml_of(Map{{"d", 3.0}}), declaration + "<d>3.0</d>");
  // Text with a decimal point reads back as a double, matching the writer's 3.0 form.
  EXPECT_TRUE(read_xml("<d>3.0</d>").target["d"].is<double>());
}

TEST(JsonXml, WriterLeavesItsArgumentAlone) {
  const Value null;
  EXPECT_EQ(xml_of(null), declaration);
  EXPECT_TRUE(null.is<Json::Null>());
}

TEST(JsonXml, WriterErrors) {
  struct Case {
    Value value;
    // The rows show that output before the failing name or value stays. An array or object cannot
    // be an attribute, and an array directly inside an array has no element form. Names must pass
    // the writer's own check, which rejects a leading digit, '-', '.' and spaces.
    std::string written;  // what stays in the stream
    std::string message;
  } cases[] = {
      {Map{{"a", Map{{"k", Array{1}}}}}, "<a k=", "No xml attribute"},
      {Map{{"a", Map{{"k", Map()}}}}, "<a k=", "No xml attribute"},
      {Map{{"a", Array{Value(Array{1})}}}, "<a>", "No xml content"},  // Value(): see the writer test
      {Map{{"1a", 1}}, "", "Invalid xml name: 1a"},
      {Map{{"a-b", 1}}, "", "Invalid xml name: a-b"},
      {Map{{"a", Map{{"x.y", 1}}}}, "<a", "Invalid xml name: x.y"},
      {Map{{"a", Map{{"ok", 1}, {"x y", 2}}}}, "<a ok=\"1\"", "Invalid xml name: x y"},
      {Map{{"a", std::nan("")}}, "<a>", "Non-finite number"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    EXPECT_THROW_MSG(Json::write_xml(c.value, os), std::invalid_argument, c.message);
    EXPECT_EQ(os.str(), declaration + c.written);
  }
  std::ostringstream os;
  // A non-object top level throws a bad cast after the declaration is out.
  EXPECT_THROW_MSG(Json::write_xml(Value(1), os), std::bad_cast, "bad cast");
  EXPECT_EQ(os.str(), declaration);
}

TEST(JsonXml, ReaderTypesText) {
  struct Case {
    std::string text;
    Value expected;
  } cases[] = {
      {"42", 42},
      {"-0", 0},
      {"4.5", 4.5},
      {"1e5", 100000.0},
      {"99999999999999999999", 1e20},
      {" true", true},
      {"\n\tfalse", false},
      {"true ", "true "},
      {"True", "True"},
      {"-", "-"},
      {"1.5.3", "1.5.3"},
      {"42 ", "42 "},
      {"1e400", "1e400"},
      {"1e-400", 0.0},
      {"+1", "+1"},
      {"&lt;b&gt;", "<b>"},
      {"&amp; x", "& x"},
      {"&quot;&apos;", "\"'"},
      {"x\xC2\xB5\xff", "x\xC2\xB5\xff"},
      {"", Value()},
      {"   ", Value()},
  };
  for (const Case& c : cases) {
    Read read = read_xml("<v>" + c.text + "</v>");
    EXPECT_TRUE(read.complete) << c.text << read.error;
    EXPECT_EQ(to_text(read.target), to_text(Map{{"v", c.expected}})) << c.text;
    // Checked separately, so a value that prints the same but has another kind still fails.
    EXPECT_EQ(read.target["v"].kind(), c.expected.kind()) << c.text;
  }
}

TEST(JsonXml, ReaderStructures) {
  struct Case {
    std::string xml;
    std::string json;
  } cases[] = {
      {"<a v=''/>", R"({"a":{"v":""}})"},
      {"<a v=\"\"/>", R"({"a":{"v":""}})"},
      {"<a></a>", R"({"a":null})"},
      {"<a/>", R"({"a":null})"},
      {"<a />", R"({"a":null})"},
      {" \n<a x = '1' y=\"t&amp;\" >text</a >", R"({"a":{"":"text","x":1,"y":"t&"}})"},
      {"<r><b/><b/></r>", R"({"r":{"":{"b":null}}})"},
      {"<r><b>1</b><b/><b>2</b></r>", R"({"r":{"":{"b":[1,null,2]}}})"},
      {"<r>\n  <b k='1'/>\n  <b k='2'><c>x</c></b>\n</r>",
       R"({"r":{"":{"b":[{"k":1},{"":{"c":"x"},"k":2}]}}})"},
      {"<?xml version=\"1.0\" encoding='UTF-8'?>\n<a>1</a>", R"({"a":1})"},
      {"<?xml version=\"1.0\"><a>1</a>", R"({"a":1})"},
      {"<a>\xC2\xB5</a>", "{\"a\":\"\xC2\xB5\"}"},
  };
  for (const Case& c : cases) {
    Read read = read_xml(c.xml);
    EXPECT_TRUE(read.complete) << c.xml << read.error;
    // A complete read of a single document must use up the whole input.
    EXPECT_EQ(read.consumed, std::ptrdiff_t(c.xml.size())) << c.xml;
    EXPECT_EQ(to_text(read.target), c.json) << c.xml;
  }
}

TEST(JsonXml, ReaderErrors) {
  struct Case {
    std::string xml;
    std::string message;
  } cases[] = {
      {"x", "Unexpected x at the beginning"},
      {"<a>x<b/></a>", "Unexpected b after value"},
      {"<a><b/>x</a>", "Unexpected x at the beginning"},
      {"<a x=\"1\">t<b/></a>", "Unexpected b after content"},
      {"<?xml version=\"1.0\"?><?xml version=\"1.0\"?>", "Unexpected version duplicate attribute"},
      {"<a x=\"1\" x=\"2\"/>", "Unexpected x duplicate attribute"},
      {"<a>&#65;</a>", "Unexpected &#65; reference"},
      {"<a>&nbsp;</a>", "Unexpected &nbsp; reference"},
      {"<!-- c -->", "Unexpected ! in tag name"},
      {"<![CDATA[x]]>", "Unexpected ! in tag name"},
      {"<1>", "Unexpected 1 in tag name"},
      {"</a>", "Unexpected a end tag at the beginning"},
      {"<a></b>", "Unexpected b end tag"},
      {"<?foo?>", "Unexpected foo processing tag"},
      {"<?xml>", "Unexpected > in tag xml"},
      {"<a-b/>", "Unexpected - in tag a"},
      {"<a\x80>", "Unexpected \x80 in tag a"},
      {"<a x=\"1\"$>", "Unexpected $ in tag"},
      {"<a/ >", "Unexpected   in tag"},
      {"<a x 1/>", "Unexpected 1 in attribute"},
      {"<a x=1/>", "Unexpected 1 in attribute"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_xml(c.xml).error, c.message) << c.xml;

  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  // 100000 unclosed opening tags must stop at the nesting limit rather than recurse without bound.
  EXPECT_EQ(read_xml(deep).error, "Unexpected a beyond the nesting limit");
}

TEST(JsonXml, ReaderKeepsReadingIntoTheSameTarget) {
  Value target;
  XmlReader reader(target);
  std::istringstream in("<?xml version=\"1.0\"?><a>1</a> <a>2</a><?xml version=\"1.0\"?><b/>");
  // Each read returns true after one top-level element and stops right after it, leaving the space
  // unread.
  ASSERT_TRUE(reader.read(in));
  EXPECT_EQ(in.peek(), ' ');
  EXPECT_EQ(to_text(target), R"({"a":1})");
  ASSERT_TRUE(reader.read(in));
  // A second element with the same name in the same target turns the member into an array.
  EXPECT_EQ(to_text(target), R"({"a":[1,2]})");
  reader.clear();  // forgets the declaration's attributes, so the next one is no duplicate
  ASSERT_TRUE(reader.read(in));
  EXPECT_EQ(to_text(target), R"({"a":[1,2],"b":null})");
  // At the end of input read returns false.
  EXPECT_FALSE(reader.read(in));
}

TEST(JsonXml, ReaderSplitAnywhere) {
  const std::string xml = R"(<?xml version="1.0"?><r a='x&amp;y'><b>1</b><b>&lt;2&gt;</b><c/></r>)";
  const Read whole = read_xml(xml);
  ASSERT_TRUE(whole.complete);
  // Every cut position, including inside tags, attribute values and entities, must resume from cur
  // on the second call and give the same tree as one whole read.
  for (std::size_t cut = 0; cut <= xml.size(); ++cut) {
    Value target;
    XmlReader reader(target);
    const char* cur = xml.data();
    const char* const middle = xml.data() + cut;
    bool complete = reader.read(cur, middle);
    const char* const end = xml.data() + xml.size();
    if (!complete) complete = reader.read(cur, end);
    EXPECT_TRUE(complete);
    EXPECT_EQ(to_text(target), to_text(whole.target)) << cut;
  }
}

TEST(JsonXml, IndependentOfTheLocale) {
  vorn::test::DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << comma.reason();
  const Value tree = Map{{"a", Map{{"x", 2.5}, {"", Map{{"b", Array{1234567, 0.125, 3.0}}}}}}};
  const std::string xml = xml_of(tree);
  // Numbers are written with a point despite the comma locale, and reading back gives an equal
  // tree, so the reader also ignores the locale.
  EXPECT_EQ(xml, declaration + R"(<a x="2.5"><b>1234567</b><b>0.125</b><b>3.0</b></a>)");
  Read read = read_xml(xml.substr(declaration.size()));
  EXPECT_TRUE(read.complete) << read.error;
  EXPECT_EQ(read.target, tree);
  EXPECT_EQ(read_xml("<v>1e-400</v>").target, Value(Map{{"v", 0.0}}));
}

}  // namespace
