// Property XML import: format detection, element forms, errors with locations, hostile input.
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "VornPropsXml.h"
#include "propsxml/xml_support.h"
#include "propsxml_test_trees.h"
#include "vorn_test.h"

namespace {

using vorn::test::array_of;
using vorn::test::read_data_file;

// Imports into a fresh value. Flags 0 lets the reader detect the format, as the detection table
// shows.
VProp import_xml(const std::string& xml, int flags = 0) {
  VProp prop;
  vorn_import_xml(xml, prop, flags);
  return prop;
}

// The message of the error that importing xml raises; "" when it reads.
std::string import_error(const std::string& xml, int flags = 0) {
  // Only a VornError is turned into a message. Any other exception escapes and fails the test.
  try {
    import_xml(xml, flags);
  } catch (VornError& e) {
    return e.get_msg();
  }
  return "";
}

// Reserves the full length first, since the hostile cases repeat a piece up to 200000 times.
std::string repeated(const std::string& text, size_t n) {
  std::string all;
  all.reserve(text.size() * n);
  for (size_t i = 0; i < n; ++i) all += text;
  return all;
}

// A format-2 document whose top element holds the given children.
std::string document(const std::string& children) {
  // The vprop_version="1" attribute is what lets flags 0 recognize the library's own format.
  return "<root idx=\"1\" type=\"struct\" size=\"1 1\" vprop_version=\"1\">" + children + "</root>";
}

// The member m of a format-2 document with the given element (named m).
VProp member(const std::string& element) { return import_xml(document(element))["m"]; }

// Adds the type id to ==, so a value with the right content but another type or array form does
// not pass.
bool same_bits(const VProp& a, const VProp& b) { return a == b && a.get_id() == b.get_id(); }

TEST(XmlImport, WorkedExampleReadsBack) {
  const std::string golden = read_data_file("worked_example.xml");
  // The golden file must read the same under auto-detection, explicit format 2 and 0x10002.
  for (int flags : {0, 2, 0x10002}) {
    const VProp tree = import_xml(golden, flags);
    EXPECT_TRUE(same_bits(tree, vorn::test::worked_example())) << flags;
    // The shapes, userbits and int16 array id of chosen members are checked directly as well.
    EXPECT_EQ(tree["roi"].get_arr(true)->get_size(false), std::vector<size_t>({2, 2}));
    EXPECT_EQ(tree["tags"].get_arr(true)->userbits, 1u);
    EXPECT_EQ(tree["s"].get_arr(true)->get_size(false), std::vector<size_t>({1, 2}));
    EXPECT_EQ(tree["v"].get_id(), int(VORN_DT_ARRAY | VORN_DT_INT16));
  }
}

// A version attribute of "1" is found with flags 0, 2 and 0x10002, but refused for format 1 and
// for 0x1002. An unmarked root needs an explicit format. Version 2 is refused as newer, and
// version 0 counts as no mark. The xml_tb_version attribute and an LVData document with a Version
// element are both detected. LVData without a Version element reads only when format 2 is asked
// for.
TEST(XmlImport, FormatDetection) {
  const std::string own = "<root idx=\"1\" type=\"double\" size=\"1 1\" vprop_version=\"1\">1.5</root>";
  const std::string unmarked = "<root idx=\"1\" type=\"double\" size=\"1 1\">1.5</root>";
  const std::string newer = "<root idx=\"1\" type=\"double\" size=\"1 1\" vprop_version=\"2\">1.5</root>";
  const std::string zero = "<root idx=\"1\" type=\"double\" size=\"1 1\" vprop_version=\"0\">1.5</root>";
  const std::string toolbox = "<x xml_tb_version=\"3\" type=\"double\">1.5</x>";
  const std::string lvdata =
      "<?xml version=\"1.0\" standalone=\"yes\" ?>\n<LVData>\n    <Version>8.2.1</Version>\n"
      "    <anything idx=\"1\" type=\"double\" size=\"1 1\">1.5</anything>\n</LVData>\n";
  const std::string lvdata_without_version = "<LVData><x type=\"double\">1.5</x></LVData>";
  const std::string no_match = "Specified format does not match the xml string!";
  const std::string undetermined = "Could not determine xml format!";
  const std::string newer_message = "Xml input of newer version than library!";
  const struct {
    std::string xml;
    int flags;
    std::string error;  // "" when 1.5 is read
  } cases[] = {
      {own, 0, ""},
      {own, 2, ""},
      {own, 0x10002, ""},
      {own, 1, no_match},
      {own, 0x1002, no_match},
      {unmarked, 0, undetermined},
      {unmarked, 1, ""},
      {unmarked, 2, ""},
      {unmarked, 3, ""},
      {newer, 0, newer_message},
      {newer, 2, newer_message},
      {zero, 0, undetermined},
      {toolbox, 0, ""},
      {lvdata, 0, ""},
      {lvdata, 1, ""},
      {lvdata, 2, no_match},
      {lvdata_without_version, 0, undetermined},
      {lvdata_without_version, 2, ""},
  };
  for (const auto& c : cases) {
    // Names the row, since the table gives no other hint of which case failed.
    SCOPED_TRACE(c.xml + " with flags " + std::to_string(c.flags));
    EXPECT_EQ(import_error(c.xml, c.flags), c.error);
    if (c.error.empty()) {
      // A row that reads must give exactly the double scalar 1.5, type included.
      EXPECT_TRUE(same_bits(import_xml(c.xml, c.flags), VProp(1.5)));
    }
  }

  // Each of these must fail with the parse prefix. They cover text without markup, empty input,
  // unclosed or mismatched tags, LVData without a value, a version that is not a number or has
  // eleven digits, and a document holding only a comment.
  const char* unparsable[] = {"1.5",
                              "",
                              "<root>",
                              "<a></b>",
                              "<LVData/>",
                              "<LVData><Version/><x/></LVData>",
                              "<LVData><Version>1</Version></LVData>",
                              "<r vprop_version=\"abc\"/>",
                              "<r vprop_version=\"99999999999\"/>",
                              "<!-- only a comment -->"};
  // rfind at position 0 is a starts-with test. The second import_error call only supplies the
  // message for the failure output.
  for (const char* xml : unparsable)
    EXPECT_EQ(import_error(xml).rfind("Error parsing XML properties:\n", 0), 0u)
        << xml << ": " << import_error(xml);
}

TEST(XmlImport, ElementForms) {
  VProparray<VPropstruct> two_empty(1, 2);
  // A double without size or with size "1 1" is a scalar, but isarr="0" or a one- or three-part
  // size makes it an array. Unreadable int32 text gives 0, and userbits "-1" becomes all ones.
  // Char text shorter than its size is padded with NULs, and longer text is kept whole. Bytes that
  // are no UTF-8 are dropped. isempty discards the children. Cell items without a type come back
  // as strings, and structure members are grouped by idx.
  const struct {
    std::string element;
    VProp expected;
    // Left empty, this skips the shape and userbits checks for that row.
    std::vector<size_t> sizes = {};  // of an array, when checked
    unsigned long long userbits = 0;
  } cases[] = {
      {R"(<m type="double" size="1 1" isarr="0">5</m>)", array_of<double>({5}), {1, 1}},
      {R"(<m type="double" size="1 1">5</m>)", VProp(5.0)},
      {R"(<m type="double">5</m>)", VProp(5.0)},
      {R"(<m type="double" size="1">5</m>)", array_of<double>({5}), {1}},
      {R"(<m type="double" size="1 1 1">5</m>)", array_of<double>({5}), {1, 1, 1}},
      {R"(<m type="int32" size="1 1">x</m>)", VProp(0)},
      {R"(<m type="int32" size="1 3" userbits="-1">1 2 3</m>)", array_of<int>({1, 2, 3}), {1, 3}, ~0ull},
      {R"(<m type="int32" size="1 2" userbits="9223372036854775813">1 2</m>)",
       array_of<int>({1, 2}),
       {1, 2},
       9223372036854775813ull},
      {R"(<m type="int32" size="0 0" userbits="0"></m>)", array_of<int>({}), {0, 0}},
      {R"(<m type="int32" size="0 0" />)", array_of<int>({}), {0, 0}},
      {R"(<m type="int32" size="" >7</m>)", VProp(7)},
      {R"(<m type="char" size="1 5">ab</m>)", VProp(VPropstring(std::wstring(L"ab\0\0\0", 5)))},
      {R"(<m type="char" size="1 5" isarr="1">ab</m>)", VProp(VPropstring(std::wstring(L"ab\0\0\0", 5)))},
      {R"(<m type="char" size="1 5"/>)", VProp(VPropstring(std::wstring(5, L'\0')))},
      {R"(<m type="char" size="0 0"/>)", VProp(VPropstring(L""))},
      {R"(<m type="char" size="1 3">   </m>)", VProp(VPropstring(L"   "))},
      {R"(<m type="char" size="1 3"></m>)", VProp(VPropstring(std::wstring(3, L'\0')))},
      {R"(<m type="char" size="1 1">abcdef</m>)", VProp(VPropstring(L"abcdef"))},
      {"<m type=\"char\" size=\"1 2\">\xF0\x9F\x98\x80</m>", VProp(VPropstring(L"\U0001F600"))},
      // Bytes that are no UTF-8 are skipped, and take no markup with them.
      {"<m type=\"char\" size=\"1 1\">\xE9t\xE9</m>", VProp(VPropstring(L"t"))},
      {"<m type=\"char\" size=\"1 2\">\xF0\x9Fx\xC3\xA9</m>", VProp(VPropstring(L"x\u00e9"))},
      {"<m type=\"char\" size=\"1 3\">\xF0\x9F\x98\x80</m>",
       VProp(VPropstring(std::wstring(L"\U0001F600\0", 2)))},
      {R"(<m type="cell" isempty="1" size="1 2"><item type="double">1</item></m>)", VProp()},
      {R"(<m type="cell" ischar="1" size="1 2"><a>x</a><b> y</b></m>)",
       array_of<VPropstring>({VPropstring(L"x"), VPropstring(L" y")}),
       {1, 2},
       1},
      {R"(<m type="cell" userbits="3" size="1 2"><item>x</item><item>y</item></m>)",
       array_of<VPropstring>({VPropstring(L"x"), VPropstring(L"y")}),
       {1, 2},
       3},
      {R"(<m type="cell" size="1 1"><q type="uint8">7</q></m>)",
       array_of<VProp>({VProp(vorn_uint8(7))}),
       {1, 1}},
      {R"(<m type="struct" size="1 2"><a idx="1" type="int8">1</a><b idx="1" type="int8">2</b>)"
       R"(<a idx="2" type="int8">3</a><b idx="2" type="int8">4</b></m>)",
       VProp(),
       {1, 2}},
      {R"(<m type="struct" size="1 2" />)", VProp(two_empty), {1, 2}},
      {R"(<m type="struct" size="0 0" />)", VProp(VProparray<VPropstruct>()), {0, 0}},
      {R"(<m type="struct" size="1 1" isarr="1"><a idx="1" type="double">1</a></m>)", VProp(), {1, 1}},
      {R"(<m type="struct"><a.b type="double">1</a.b></m>)", VProp()},
      {R"(<m type="complex"><re type="int16" size="1 2">1 2</re><im type="int16" size="1 2">3 4</im></m>)",
       array_of<std::complex<short>>({{1, 3}, {2, 4}}),
       {1, 2}},
      {R"(<m type="complex"><re type="double">1.5</re><im type="double">-Inf</im><x/></m>)",
       VProp(std::complex<double>(1.5, -HUGE_VAL))},
      {R"(<m type="cplx_int32" size="1 1">(1,-2)</m>)", VProp(std::complex<int>(1, -2))},
      {R"(<m type="logical" size="1 3">1 0 1</m>)", array_of<bool>({true, false, true}), {1, 3}},
      {R"(<m type="double" size="1 1">5<child/></m>)", VProp(5.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    VProp read;
    ASSERT_NO_THROW(read = member(c.element)) << import_error(document(c.element));
    // An empty expected value means the row is checked by its members further down. The isempty
    // row is the exception, because its expected result is that empty value.
    if (!c.expected.empty() || c.element.find("isempty") != std::string::npos) {
      EXPECT_TRUE(same_bits(read, c.expected)) << vorn_val2string(read);
    }
    if (!c.sizes.empty()) {
      // The ASSERT makes sure get_arr(true) below is only reached for arrays.
      ASSERT_NE(read.get_arr(false), nullptr);
      EXPECT_EQ(read.get_arr(true)->get_size(false), c.sizes);
      EXPECT_EQ(read.get_arr(true)->userbits, c.userbits);
    }
  }
  // The structure cases compared by members.
  const VProp s =
      member(R"(<m type="struct" size="1 2"><a idx="1" type="int8">1</a><b idx="1" type="int8">2</b>)"
             R"(<a idx="2" type="int8">3</a><b idx="2" type="int8">4</b></m>)");
  // Elements pair their members by idx: idx 1 gives a and b of the first structure, and idx 2
  // gives those of the second.
  const VProparray<VPropstruct>& elements = s.get_array<VPropstruct>();
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_TRUE(same_bits(elements[0]["b"], VProp(vorn_int8(2))));
  EXPECT_TRUE(same_bits(elements[1]["a"], VProp(vorn_int8(3))));
  // isarr="1" keeps a single structure as an array of one rather than a plain structure.
  const VProp one = member(R"(<m type="struct" size="1 1" isarr="1"><a idx="1" type="double">1</a></m>)");
  EXPECT_EQ(one.get_id(), int(VORN_DT_ARRAY | VORN_DT_STRUCT));
  // Inside a structure element a dotted name acts as a path, so it is read back through "a.b".
  const VProp dotted = member(R"(<m type="struct"><a.b type="double">1</a.b></m>)");
  EXPECT_TRUE(same_bits(dotted["a.b"], VProp(1.0)));
}

// Large structures find their members through an index: the same results as small ones.
TEST(XmlImport, ManyMembersAndRepeatedNames) {
  // Forty members m0 to m39 are followed by repeats of m3 and m39, a dotted p.q and a structure p.
  // The repeats overwrite in place, and p.q and p share one member p.
  std::string children;
  for (int i = 0; i < 40; ++i)
    children +=
        "<m" + std::to_string(i) + " type=\"int32\">" + std::to_string(i) + "</m" + std::to_string(i) + ">";
  children +=
      "<m3 type=\"int32\">103</m3><p.q type=\"int32\">7</p.q><p type=\"struct\"><r type=\"int32\">8</r></p>";
  children += "<m39 type=\"int32\">139</m39>";
  // The target already holds "first". The import adds to it, so "first" stays at index 0 and new
  // names are appended in the order first seen.
  VProp target;
  VPropstruct& existing = target.init_struct();
  existing["first"] = 1.0;
  vorn_import_xml(document(children), target, 0);
  const VPropstruct& s = target.get<VPropstruct>();
  ASSERT_EQ(s.size(), 42u);  // first, m0 ... m39, p
  EXPECT_EQ(s[0].first, "first");
  EXPECT_EQ(s[1].first, "m0");
  EXPECT_EQ(s[41].first, "p");
  EXPECT_TRUE(same_bits(target["m3"], VProp(103)));
  EXPECT_TRUE(same_bits(target["m39"], VProp(139)));
  EXPECT_TRUE(same_bits(target["m17"], VProp(17)));
  EXPECT_TRUE(same_bits(target["p.q"], VProp(7)));
  EXPECT_TRUE(same_bits(target["p.r"], VProp(8)));

  // Two structures of 20 fields; the last field of the second is named `last`.
  const auto struct_array = [](const std::string& last) {
    std::string xml = "<m type=\"struct\" size=\"1 2\">";
    for (int e = 1; e <= 2; ++e)
      for (int i = 0; i < 20; ++i) {
        // Only the last field of the second element takes the given name. All the others are f0 to
        // f19 in both elements.
        const std::string name = e == 2 && i == 19 ? last : "f" + std::to_string(i);
        xml += "<" + name + " idx=\"" + std::to_string(e) + "\" type=\"int32\">" +
               std::to_string(100 * e + i) + "</" + name + ">";
      }
    return xml + "</m>";
  };
  const VProp array = member(struct_array("f19"));
  const VProparray<VPropstruct>& elements = array.get_array<VPropstruct>();
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[1].size(), 20u);
  EXPECT_TRUE(same_bits(elements[1]["f19"], VProp(219)));
  // With "g19" the two elements' member names differ, and the reader refuses the array.
  EXPECT_NE(import_error(document(struct_array("g19"))).find("Invalid struct array!"), std::string::npos);
}

// Every error ends with "\nLocation:\n" and a dotted path of element names from the top. The path
// does not always name the failing element. A size mismatch inside a cell names its item, a
// missing idx on b is reported at the preceding a, and count problems of a structure array name
// the structure. A size of 4294967296 by 4294967296 is 2^64, one past the 64-bit range.
TEST(XmlImport, ErrorsNameTheirElement) {
  const struct {
    std::string xml;
    std::string fragment;  // of the inner report
    std::string location;
  } cases[] = {
      {document(R"(<a type="struct"><b type="nonsense"/></a>)"), "Unknown type 'nonsense' in xml string!",
       "root.a.b"},
      {document(R"(<a type="none"/>)"), "Unknown type 'none' in xml string!", "root.a"},
      {document(R"(<a/>)"), "Unknown type '' in xml string!", "root.a"},
      {document(R"(<a type="cplx_logical">(1,0)</a>)"), "Unknown type 'cplx_logical' in xml string!",
       "root.a"},
      {document(R"(<a type="double"/>)"), "Text does not exists in the current element", "root.a"},
      {document(R"(<a type="int32" size="2 2">1 2 3</a>)"), "Invalid size set!", "root.a"},
      {document(R"(<a type="int32" size="2 2">1 2 x 4</a>)"), "Invalid size set!", "root.a"},
      {document(R"(<c type="cell" size="1 3"><item type="double">1</item></c>)"), "Invalid size set!",
       "root.c.item"},
      {document(R"(<s type="struct" size="1 2"><a idx="1" type="int8">1</a><b idx="2" type="int8">2</b>)"
                R"(<a idx="1" type="int8">3</a><b idx="2" type="int8">4</b></s>)"),
       "Invalid struct array!", "root.s.a"},
      {document(R"(<s type="struct" size="1 2"><a idx="1" type="int8">1</a><b idx="1" type="int8">2</b>)"
                R"(<a idx="2" type="int8">3</a></s>)"),
       "Invalid struct array!", "root.s"},
      {document(R"(<s type="struct" size="1 2"><a idx="1" type="int8">1</a><b type="int8">2</b></s>)"),
       "Element 'b' has no attribute 'idx'", "root.s.a"},
      {document(
           R"(<s type="struct" size="1 2"><a idx="1" type="int8">1</a><c idx="2" type="int8">2</c></s>)"),
       "Invalid struct array!", "root.s.a"},
      {document(R"(<s type="struct" size="0 0"><a idx="1" type="int8">1</a></s>)"), "Invalid struct array!",
       "root.s"},
      {document(R"(<z type="complex"><re type="int16">1</re><im type="int32">2</im></z>)"),
       "Real and imaginary part have different types in 'complex' element!", "root.z.im"},
      {document(R"(<z type="complex"><re type="logical">1</re><im type="logical">0</im></z>)"),
       "Invalid type in 'complex' element!", "root.z.im"},
      {document(R"(<z type="complex"><re type="double">1</re></z>)"), "Malformed 'complex' element!",
       "root.z"},
      {document(
           R"(<z type="complex"><re type="double" size="1 2">1 2</re><im type="double" size="1 3">1 2 3</im></z>)"),
       "Malformed 'complex' element!", "root.z.im"},
      {document(R"(<a type="int32" size="1 1" userbits="x">1</a>)"), "Attribute 'userbits' of element 'a'",
       "root.a"},
      {document(R"(<a type="cell" isempty="2"/>)"), "Attribute 'isempty' of element 'a'", "root.a"},
      {document(R"(<a type="cell" ischar="99999999999"/>)"), "Attribute 'ischar' of element 'a'", "root.a"},
      {document(R"(<s type="struct" size="1 1" isarr="1"><a idx="99999999999" type="int8">1</a></s>)"),
       "Attribute 'idx' of element 'a'", "root.s"},
      {document(R"(<a type="struct"><b_ok type="double">1</b_ok><b:x type="double">1</b:x></a>)"),
       "Error parsing prop path", "root.a.b_ok"},
      {document(R"(<a type="double" size="4294967296 4294967296">1</a>)"),
       "Invalid size vector in property array!", "root.a"},
      {"<LVData><Version>1</Version><p type=\"struct\"><q type=\"x\"/></p></LVData>", "Unknown type 'x'",
       "LVData.p.q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    const std::string message = import_error(c.xml);
    EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    const std::string suffix = "\nLocation:\n" + c.location;
    // The size guard comes first. With a shorter message the subtraction would wrap around, and
    // compare would throw instead of the check failing.
    EXPECT_TRUE(message.size() >= suffix.size() &&
                message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0)
        << message;
  }
  // What was read before the error stays in the target.
  VProp target;
  // The unknown type of b throws after a has already been stored.
  EXPECT_THROW(vorn_import_xml(document(R"(<a type="double">1</a><b type="bad"/>)"), target, 0), VornError);
  // Nothing already read is rolled back.
  EXPECT_TRUE(same_bits(target["a"], VProp(1.0)));
}

TEST(XmlImport, BlankStringsComeBackExactly) {
  // The texts cover blank-only runs, text framed by blanks, "]]>" (which would end a CDATA
  // section), the empty string, and byte-order and noncharacter code points. Each goes through
  // format 2 both as a scalar and as a two-string cell.
  const wchar_t* texts[] = {L" ",       L"   ", L"\n", L"\t\r\n ", L"\x0b\x0c", L"\r",           L"  x  ",
                            L"\n\nx\n", L"]]>", L"",   L"\uFEFF",  L" \uFFFE ", L"\uFFFF\uFEFF", L"\uFEFFx"};
  for (const wchar_t* text : texts) {
    VProp tree;
    tree.init_struct()["s"] = VPropstring(text);
    tree["c"] = array_of<VPropstring>({VPropstring(text), VPropstring(text)});
    std::string xml;
    vorn_export_xml(xml, tree, 2);
    const VProp back = import_xml(xml);
    EXPECT_TRUE(back["s"] == VProp(VPropstring(text))) << xml;
    EXPECT_TRUE(back["c"] == tree["c"]) << xml;
  }
  // NUL characters (written "&#x00;") come back in their places, not as the end of the text.
  for (const std::wstring& text :
       {std::wstring(L"a\0b", 3), std::wstring(L"\0", 1), std::wstring(L" \0x\0", 4)}) {
    // NULs at the start, between letters and at the end must all survive, both as a scalar and in
    // a cell.
    VProp tree;
    tree.init_struct()["s"] = VPropstring(text);
    tree["c"] = array_of<VPropstring>({VPropstring(text)});
    std::string xml;
    vorn_export_xml(xml, tree, 2);
    const VProp back = import_xml(xml);
    EXPECT_TRUE(back["s"] == tree["s"]) << xml;
    EXPECT_TRUE(back["c"] == tree["c"]) << xml;
  }
  // Blank content next to other markup is no text of its own.
  EXPECT_EQ(vorn::propsxml::prepare_xml("<a> <b/> </a>"), "<a> <b/> </a>");
  // An element whose only content is blank, character references included, is rewritten as CDATA
  // with the references resolved, so " &#x0A;&#32;" becomes space, newline, space. A '>' inside a
  // quoted attribute does not end the tag.
  EXPECT_EQ(vorn::propsxml::prepare_xml("<a x='>'> &#x0A;&#32;</a>"), "<a x='>'><![CDATA[ \n ]]></a>");
  // A comment is copied untouched even when it holds a tag. "&#x0A;x" is not blank, so only the
  // tab element changes.
  EXPECT_EQ(vorn::propsxml::prepare_xml("<a>&#x0A;x</a><!-- <b> --><c>\t</c>"),
            "<a>&#x0A;x</a><!-- <b> --><c><![CDATA[\t]]></c>");
  // A copy is made only when the text changes (blank content, a cut UTF-8 sequence); the bytes from
  // the first NUL on come along unread.
  struct Case {
    std::string xml;
    bool changed;
    std::string prepared;
  } cases[] = {
      {"<a> <b/> </a>", false, ""},
      {std::string("<a>x</a>\0<b>\t</b>", 17), false, ""},
      {"<a>\t</a><b>x</b>", true, "<a><![CDATA[\t]]></a><b>x</b>"},
      {"<a>\xC3</a>", true, "<a>\xFF</a>"},
      {std::string("<a>\xC3</a>\0\xC3", 10), true, std::string("<a>\xFF</a>\0\xC3", 10)},
  };
  // The 17-byte case holds a tab after its NUL that would otherwise be wrapped, so the false
  // result shows the scan stops at the NUL. A cut UTF-8 byte before '<' becomes \xFF, and the copy
  // of the same byte after the NUL stays as it was.
  for (const Case& c : cases) {
    // The target starts as "stale" and is compared only when the call reports a change.
    std::string out = "stale";
    EXPECT_EQ(vorn::propsxml::prepare_xml(c.xml, out), c.changed) << c.xml;
    if (c.changed) {
      EXPECT_EQ(out, c.prepared) << c.xml;
    }
    // The one-argument form returns either the prepared text or the input unchanged.
    EXPECT_EQ(vorn::propsxml::prepare_xml(c.xml), c.changed ? c.prepared : c.xml) << c.xml;
  }
}

// TinyXML's white-space switch belongs to the process: an import turns condensing off only while
// it parses, and leaves the switch as it found it, after a failed parse too.
TEST(XmlImport, LeavesTheWhiteSpaceSwitchAsItFoundIt) {
  VProp tree;
  // Runs of spaces and a newline that condensing would collapse, so a read under the condensing
  // switch would not match.
  tree.init_struct()["s"] = VPropstring(std::wstring(L"a   b\n  c"));
  std::string xml;
  vorn_export_xml(xml, tree, 2);
  for (bool condensed : {true, false}) {
    TiXmlBase::SetCondenseWhiteSpace(condensed);
    EXPECT_TRUE(import_xml(xml)["s"] == tree["s"]) << condensed;
    EXPECT_EQ(TiXmlBase::IsWhiteSpaceCondensed(), condensed);
    // A document cut off inside a tag makes the parse fail, so the check after it covers the
    // failure path.
    EXPECT_NE(import_error("<root vprop_version=\"1\"><"), "");
    EXPECT_EQ(TiXmlBase::IsWhiteSpaceCondensed(), condensed);
  }
  // Restores TinyXML's default for the tests that follow.
  TiXmlBase::SetCondenseWhiteSpace(true);
}

// Hostile input is refused quickly with an error, without a crash or a huge allocation.
TEST(XmlImport, HostileInputIsRefused) {
  // 100000 start tags that are never closed.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  // The top element and `levels` - 1 nested structures around one double: `levels` elements deep.
  const auto nested = [](int levels) {
    std::string xml = "<root type=\"struct\" vprop_version=\"1\">";
    for (int i = 2; i < levels; ++i) xml += "<a type=\"struct\">";
    xml += "<v type=\"double\">1</v>";
    for (int i = 2; i < levels; ++i) xml += "</a>";
    return xml + "</root>";
  };
  // End tags outside every element close nothing: they must not hide the nesting that follows.
  const std::string stray_end_tags = "<r/>" + repeated("</a>", 100000) + repeated("<a>", 100000);
  // Elements that each stay within the limit of what may be made from nothing, but not together.
  const auto many = [](const std::string& element) { return document(repeated(element, 40)); };
  // Each import must fail with a message containing its fragment, within one second. Forty
  // elements of 60000 NULs, 2.4 million in all, are refused, although one of them alone reads. A
  // size of 1 by 10^12 holding "x" reports 999999999999 NULs, the size minus the one character
  // read. 100000 to the fourth power is 10^20, beyond 64 bits.
  const struct {
    std::string xml;
    std::string fragment;
  } cases[] = {
      {deep, "Xml input nested deeper than 512 elements"},
      {nested(513), "Xml input nested deeper than 512 elements"},
      {stray_end_tags, "Xml input nested deeper than 512 elements"},
      {"<r" + repeated(" a=\"\"", 200000) + "/>", "Xml element with more than 256 attributes"},
      // Markup that TinyXML ends elsewhere than a plain scan would must not hide the nesting.
      {"<?xml version=\"><x '\" ?>" + deep + "'>", "Xml input nested deeper than 512 elements"},
      {"<?XML \xEF\xBB\xBFversion = '><x \"' ?>" + deep + "\">", "Xml input nested deeper than 512 elements"},
      {"<r/><1 '>" + deep + "'>", "Xml input nested deeper than 512 elements"},
      {"<r>\xE0<!--" + deep + "-->", "Error parsing XML properties:\n"},
      {"<r x=\"\xF0\"\">" + deep + "\"/>", "Error parsing XML properties:\n"},
      {"<r x=\"\xF0", "Error parsing XML properties:\n"},
      {many(R"(<a type="char" size="1 60000"/>)"), "NUL padding of 60000 elements exceeds"},
      {many(R"(<a type="struct" size="1 60000"/>)"), "A structure array without members of 60000"},
      {document(R"(<a type="char" size="1 1000000000000">x</a>)"),
       "NUL padding of 999999999999 elements exceeds"},
      {document(R"(<a type="char" size="100000 100000 100000 100000">x</a>)"), "Invalid size vector"},
      {document(R"(<a type="struct" size="1 1000000000000"/>)"),
       "A structure array without members of 1000000000000"},
      {document(R"(<a type="struct" size="4294967296 4294967296"/>)"), "Invalid size vector"},
      {document(R"(<a type="double" size="1 1000000000000">1</a>)"), "Invalid size set!"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const std::string message = import_error(c.xml);
    EXPECT_NE(message.find(c.fragment), std::string::npos) << message.substr(0, 300);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // Exactly 512 elements deep still reads.
  EXPECT_EQ(import_error(nested(512)), "");
  // Stray end tags before the top element, and an element with 256 attributes ("=" in values
  // not counted), still read.
  std::string most_attributes = R"(<a type="double" b="=" c='=')";
  // type, b and c plus these 253 attributes make exactly 256, the most allowed.
  for (int i = 0; i < 253; ++i) most_attributes += " d" + std::to_string(i) + "=\"\"";
  // The leading "</x>" is a stray end tag before the top element, and it must not stop the read.
  EXPECT_EQ(import_error("</x>" + document(most_attributes + ">1</a>")), "");
  // A single padding of 60000 NULs is within the limit and comes back exactly.
  EXPECT_TRUE(same_bits(member(R"(<m type="char" size="1 60000"/>)"),
                        VProp(VPropstring(std::wstring(60000, L'\0')))));
}

// A dotted member name builds a level per segment: they count against the limit of 512 levels,
// with the levels of the elements around them, and are refused with the path error.
TEST(XmlImport, DottedNamesCountTheirLevels) {
  // dotted(3) is "a.a.b": segments minus one "a." pieces, then "b".
  const auto dotted = [](size_t segments) { return repeated("a.", segments - 1) + "b"; };
  const auto value = [](const std::string& name) { return "<" + name + " type=\"double\">1</" + name + ">"; };
  // Wraps the double v in the given number of structure elements, all carrying the same name,
  // inside a format-2 document.
  const auto nested = [&](size_t elements, const std::string& name) {
    std::string xml = value("v");
    for (size_t i = 0; i < elements; ++i) xml = "<" + name + " type=\"struct\">" + xml + "</" + name + ">";
    return document(xml);
  };
  const std::string path_error = "' is nested deeper than 512 levels!";
  const auto refused = [](const std::string& message, const std::string& fragment) {
    return message.find(fragment) != std::string::npos;
  };
  // 20,000 dots in one name (80 KB): refused quickly, the location naming the structure.
  const std::string message = import_error(document(value(dotted(20001))));
  EXPECT_TRUE(refused(message, path_error)) << message.substr(0, 300);
  EXPECT_TRUE(refused(message, "Error parsing prop path: 'a" + path_error + "\nLocation:\nroot"))
      << message.substr(0, 300);
  // A name of 512 segments below the top element reaches the limit; one more is refused.
  EXPECT_EQ(import_error(document(value(dotted(512)))), "");
  // A name of 512 segments reads. The 513th segment, 'b', is the one named in the refusal.
  EXPECT_TRUE(
      refused(import_error(document(value(dotted(513)))), "Error parsing prop path: 'b" + path_error));
  // 255 elements of two-segment names around a double: 511 levels.
  EXPECT_EQ(import_error(nested(255, "a.b")), "");
  // 256 elements of two-segment names go one level past the limit and hit the property-level
  // check. At 300 the path error is reported instead.
  EXPECT_TRUE(
      refused(import_error(nested(256, "a.b")), "Xml input nested deeper than 512 levels of properties"));
  EXPECT_TRUE(refused(import_error(nested(300, "a.b")), path_error));
  // A structure array's element and its member are one level, as in a path: 510 elements of
  // structure arrays and their members around a double stay within both limits.
  const std::string arrays =
      repeated(R"(<s type="struct" size="1 1" isarr="1"><m idx="1" type="struct">)", 255);
  // 255 pairs of s and m make 510 elements, and with the root and v that is 512 elements, the
  // element limit exactly.
  EXPECT_EQ(import_error(document(arrays + value("v") + repeated("</m></s>", 255))), "");
}

// Every prefix of a document, and seeded random changes of its bytes, read or fail with a
// VornError; nothing crashes (the sanitizer build checks the memory accesses).
TEST(XmlImport, TruncatedAndMangledTextFailsCleanly) {
  // A format-1 export of the worked example, so the LVData reader is exercised along with the
  // library's own format.
  std::string lvdata;
  vorn_export_xml(lvdata, vorn::test::worked_example(), 1);
  const std::string documents[] = {read_data_file("worked_example.xml"), lvdata};
  const auto read_or_fail = [](const std::string& xml) {
    VProp prop;
    try {
      vorn_import_xml(xml, prop, 0);
    } catch (const VornError&) {
    }
  };
  for (const std::string& xml : documents)
    for (size_t length = 0; length < xml.size(); ++length) read_or_fail(xml.substr(0, length));
  // Markup characters, digits, white space and a few high bytes, each likely to break a tag, a
  // reference or a UTF-8 sequence. sizeof minus 1 leaves out the terminating NUL.
  static const char replacements[] = "<>/=\"'&#;![]x-?01 \t\n\xEF\xBB\xBF\x80\xFF";
  // The fixed seed makes every mangled document reproducible.
  std::mt19937 rng(2024);
  for (int i = 0; i < 3000; ++i) {
    std::string xml = documents[i % 2];
    // One to four changes per document, each a replacement, an erase of 1 to 8 bytes, or an
    // insertion.
    for (unsigned changes = 1 + rng() % 4; changes > 0; --changes) {
      const size_t at = rng() % xml.size();
      switch (rng() % 3) {
        case 0:
          xml[at] = replacements[rng() % (sizeof replacements - 1)];
          break;
        case 1:
          xml.erase(at, 1 + rng() % 8);
          break;
        default:
          xml.insert(at, 1, replacements[rng() % (sizeof replacements - 1)]);
      }
      // An erase can empty the string, and rng() % xml.size() on the next change would then divide
      // by zero.
      if (xml.empty()) xml = "<";
    }
    // Only a VornError is caught, so any other exception or a crash fails the test.
    read_or_fail(xml);
  }
}

// Seeded random trees of every kind go through export and import unchanged.
class RandomTree {
 public:
  // The same seed gives the same sequence of trees.
  explicit RandomTree(unsigned seed) : rng(seed) {}

  VProp value(int depth) {
    // Below depth 4 all nine kinds can occur, including structures, cells and structure arrays.
    // Deeper down only the first six, which do not recurse, so the nesting stops within a few
    // levels.
    const int kinds = depth > 3 ? 6 : 9;
    switch (rng() % kinds) {
      case 0:
        return number_value<double>();
      case 1:
        return number_value<vorn_int8>();
      case 2:
        return number_value<vorn_uint64>();
      case 3:
        return number_value<float>();
      case 4:
        return string_value();
      case 5:
        // Kind 5 gives an empty value near the top and a complex int16 deeper down.
        return depth > 3 ? VProp(std::complex<vorn_int16>(int16(), int16())) : VProp();
      case 6:
        return structure(depth);
      case 7:
        return cells(depth);
      default:
        return structure_array(depth);
    }
  }

 private:
  // The 64-bit draw is truncated to a short.
  short int16() { return static_cast<short>(rng()); }

  template <class T>
  VProp number_value() {
    // Half the values are scalars and half are arrays of 0 to 5 elements. An array of 4 is
    // reshaped to 2×2, and the others keep the shape they were pushed with.
    if (rng() % 2) {
      T v;
      random_bits(v);
      return VProp(v);
    }
    VProparray<T> a;
    const size_t n = rng() % 6;
    for (size_t i = 0; i < n; ++i) {
      T v;
      random_bits(v);
      a.push_back(v);
    }
    if (n == 6 || n == 4) a.set_size({2, n / 2}, VProparrayBase::reshape);
    // About a third of the arrays get a full 64-bit userbits draw, and the rest get 0.
    a.userbits = rng() % 3 == 0 ? rng() : 0;
    return VProp(a);
  }

  template <class T>
  void random_bits(T& v) {
    // Copies the first sizeof v bytes of one 64-bit draw, so infinities, NaNs and extreme integers
    // all occur. Any NaN becomes the one quiet NaN, since the text form "NaN" seen in the export
    // tests keeps no payload bits.
    const unsigned long long bits = rng();
    std::memcpy(&v, &bits, sizeof v);
    if constexpr (std::is_floating_point_v<T>)
      if (std::isnan(v)) v = std::numeric_limits<T>::quiet_NaN();
  }

  VPropstring text() {
    // White space, markup characters, ']', '\r', Latin and CJK letters, and one character outside
    // the BMP. std::size minus 1 leaves out the terminating NUL.
    static const wchar_t alphabet[] = L" \t\nab<&>\"'\u00e9\u4e2d\U0001F600]\r";
    std::wstring s;
    const size_t n = rng() % 6;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % (std::size(alphabet) - 1)];
    return VPropstring(s);
  }

  VProp string_value() {
    // Half the values are single strings and half are string arrays of 0 to 3 entries.
    if (rng() % 2) return VProp(text());
    VProparray<VPropstring> a;
    const size_t n = rng() % 4;
    for (size_t i = 0; i < n; ++i) a.push_back(text());
    a.userbits = 1;  // the reader gives every string array bit 0
    return VProp(a);
  }

  // A letter plus a number from 0 to 99 always makes a valid element name without dots, but names
  // can collide.
  std::string name() { return std::string(1, char('a' + rng() % 26)) + std::to_string(rng() % 100); }

  VPropstruct members(int depth, const std::vector<std::string>& names) {
    VPropstruct s;
    for (const std::string& n : names) s[n] = value(depth + 1);
    return s;
  }

  std::vector<std::string> names() {
    std::vector<std::string> list;
    const size_t n = rng() % 4;
    for (size_t i = 0; i < n; ++i) {
      std::string candidate = name();
      // Duplicates are dropped, so fewer than n names may come back.
      if (std::find(list.begin(), list.end(), candidate) == list.end()) list.push_back(candidate);
    }
    return list;
  }

  VProp structure(int depth) { return VProp(members(depth, names())); }

  VProp cells(int depth) {
    VProparray<VProp> a;
    const size_t n = rng() % 4;
    for (size_t i = 0; i < n; ++i) a.push_back(value(depth + 1));
    return VProp(a);
  }

  // Two or more structures with the same members (one would come back as a plain structure).
  VProp structure_array(int depth) {
    const std::vector<std::string> list = names();
    VProparray<VPropstruct> a;
    // Two or three elements, all built from the same name list and shaped 1×n.
    const size_t n = 2 + rng() % 2;
    for (size_t i = 0; i < n; ++i) a.push_back(members(depth, list));
    a.set_size({1, n}, VProparrayBase::reshape);
    return VProp(a);
  }

  std::mt19937_64 rng;
};

// Equal values, shapes and userbits all the way down.
void expect_same_tree(const VProp& a, const VProp& b, const std::string& path) {
  // A type mismatch ends this comparison, since the get calls below assume the type.
  ASSERT_EQ(a.get_id(), b.get_id()) << path;
  EXPECT_TRUE(a == b) << path;
  // For arrays, the shape and userbits are compared too.
  if (const VProparrayBase* array = a.get_arr(false)) {
    EXPECT_EQ(array->get_size(true), b.get_arr(true)->get_size(true)) << path;
    EXPECT_EQ(array->userbits, b.get_arr(true)->userbits) << path;
  }
  // Recurses into structure members by position and extends the path with each member's name.
  if (a.get_id() == VORN_DT_STRUCT) {
    const VPropstruct& sa = a.get<VPropstruct>();
    const VPropstruct& sb = b.get<VPropstruct>();
    ASSERT_EQ(sa.size(), sb.size()) << path;
    for (size_t i = 0; i < sa.size(); ++i)
      expect_same_tree(sa[i].second, sb[i].second, path + "." + sa[i].first);
  }
  // Recurses into cell entries and extends the path as "{i}", for example "root.t{0}".
  if (a.get_id() == (VORN_DT_ARRAY | VORN_DT_CELL))
    for (size_t i = 0; i < a.get_array<VProp>().size(); ++i)
      expect_same_tree(a.get_array<VProp>()[i], b.get_array<VProp>()[i],
                       path + "{" + std::to_string(i) + "}");
}

// 300 trees each go through format 2 and format 1 and are read back with auto-detection.
TEST(XmlImport, SeededRandomTreesRoundTrip) {
  RandomTree random(4242);
  int compared_with_tinyxml = 0;
  for (int i = 0; i < 300; ++i) {
    VProp tree;
    tree.init_struct()["t"] = random.value(0);
    for (int flags : {2, 1}) {
      std::string xml;
      vorn_export_xml(xml, tree, flags);
      VProp back;
      ASSERT_NO_THROW(vorn_import_xml(xml, back, 0)) << xml;
      SCOPED_TRACE(xml);
      expect_same_tree(tree, back, "root");
      // The text is laid out exactly as TinyXML prints the same document (whose reader, left
      // to itself, drops empty and blank-only text, so such documents are not compared).
      static const std::regex empty_text("<([^ >/!?]+)[^>]*></\\1>");
      // Only documents that prepare_xml leaves unchanged and that have no empty text are compared
      // with TinyXML's printed layout.
      if (vorn::propsxml::prepare_xml(xml) == xml && !std::regex_search(xml, empty_text)) {
        // Read as the library reads it: white space kept, where TinyXML condenses it by default.
        TiXmlDocument doc;
        // White space is kept for this one parse, and the process default is restored right after.
        TiXmlBase::SetCondenseWhiteSpace(false);
        doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
        TiXmlBase::SetCondenseWhiteSpace(true);
        TiXmlPrinter printer;
        doc.Accept(&printer);
        EXPECT_EQ(printer.Str(), xml);
        ++compared_with_tinyxml;
      }
    }
  }
  // More than 50 of the 600 documents must get past the filter, so the layout comparison is not
  // quietly skipped.
  EXPECT_GT(compared_with_tinyxml, 50);
}

}  // namespace
