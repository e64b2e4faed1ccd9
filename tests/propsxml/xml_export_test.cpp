// Property XML export: the worked example as a golden file, formats, element forms, failures.
#include <fstream>
#include <sstream>

#include "VornPropsXml.h"
#include "decimal_comma_locale.h"
#include "propsxml_test_trees.h"
#include "vorn_test.h"

namespace {

using vorn::test::array_of;
using vorn::test::read_data_file;

// Collects one export into a fresh string, so each case compares the whole output and nothing left
// over from an earlier call.
std::string export_xml(const VProp& prop, int flags) {
  std::string out;
  vorn_export_xml(out, prop, flags);
  return out;
}

// The ASSERT stops the test when the data file reads as empty, so a missing golden file is
// reported as such and not as a mismatch. Format 2 of the shared worked example must then equal
// the file byte for byte.
TEST(XmlExport, WorkedExampleGolden) {
  const std::string golden = read_data_file("worked_example.xml");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(export_xml(vorn::test::worked_example(), 2), golden);
}

// One double, 1.5, goes through each flag value. The low digit picks the format: 1 wraps the
// element in an LVData document with a version element and a fixed element name, 2 writes a root
// element with vprop_version="1", and 3 writes the bare value text. Adding 0x1000 drops that
// wrapper head or the version attribute, 0x10000 changes nothing here, and 0, 4 and 0x1000 alone
// write nothing.
TEST(XmlExport, Formats) {
  const VProp value(1.5);
  // Holds the attributes, the text and the start of the end tag that format 1 and format 2 without
  // a version share. Each case appends its own closing element name.
  const std::string element = R"(idx="1" type="double" size="1 1">1.5</)";
  const struct {
    int flags;
    std::string text;
  } cases[] = {
      {1,
       "<?xml version=\"1.0\" standalone=\"yes\" ?>\n<LVData>\n    <Version>8.2.1</Version>\n"
       "    <DefaultValueCausedByCreatingAnElementWithNoParameters " +
           element + "DefaultValueCausedByCreatingAnElementWithNoParameters>\n</LVData>\n"},
      {0x1001, "<DefaultValueCausedByCreatingAnElementWithNoParameters " + element +
                   "DefaultValueCausedByCreatingAnElementWithNoParameters>\n"},
      {2, "<root idx=\"1\" type=\"double\" size=\"1 1\" vprop_version=\"1\">1.5</root>\n"},
      {0x10002, "<root idx=\"1\" type=\"double\" size=\"1 1\" vprop_version=\"1\">1.5</root>\n"},
      {0x1002, "<root " + element + "root>\n"},
      {3, "1.5"},
      {0x1003, "1.5"},
      {0, ""},
      {4, ""},
      {0x1000, ""},
  };
  // The flags are streamed in hex on failure so the failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(export_xml(value, c.flags), c.text) << std::hex << c.flags;

  // Format 3 joins array elements with single spaces and writes string text unescaped, as "a<b"
  // coming out unchanged shows.
  EXPECT_EQ(export_xml(array_of<int>({1, 2, 3}), 3), "1 2 3");
  EXPECT_EQ(export_xml(VProp(VPropstring(L"a<b")), 3), "a<b");
  // The target starts non-empty so the check below can show that a failed export leaves it as it
  // was.
  std::string out = "kept";
  try {
    vorn_export_xml(out, vorn::test::worked_example(), 3);
    // Reached only when exporting a structure in format 3 did not throw.
    ADD_FAILURE() << "format 3 of a structure";
  } catch (VornError& e) {
    // rfind(prefix, 0) == 0 is a starts-with test. The message must open with the string-export
    // prefix followed by the inner reason, and it may carry more after that.
    EXPECT_EQ(std::string(e.get_msg())
                  .rfind("Error writing XML properties to string:\n"
                         "Text does not exists in the current element",
                         0),
              0u)
        << e.get_msg();
  }
  // The failed export wrote nothing partial into the target.
  EXPECT_EQ(out, "kept");
}

// One member per case, exported in format 2 without the version, and the line it gives.
TEST(XmlExport, ElementForms) {
  VProparray<VPropstring> strings;
  strings.push_back(VPropstring(L"x"));
  // Set to 4, yet the expected line shows userbits="5" and an item idx of "0". The string array is
  // written with bit 0 added, while the check at the end of this test shows that the tree itself
  // keeps 4.
  strings.userbits = 4;
  // A structure array of one element is written with type "struct", a userbits attribute and its
  // member as a child, unlike a plain structure.
  VProparray<VPropstruct> one_struct(1);
  one_struct[0]["a"] = 1.0;
  VProparray<VProp> one_cell(1);
  one_cell[0] = 2.0;
  VProparray<double> big_userbits;
  // All 64 bits are set, and the expected attribute shows the value written as an unsigned
  // decimal.
  big_userbits.userbits = 0xFFFFFFFFFFFFFFFFull;
  // Scalars carry no userbits attribute, and arrays do. Empty strings and empty numeric arrays
  // keep a start and an end tag, while an empty cell, an empty structure or an empty value close
  // themselves. Shapes other than two dimensions add isarr="1". A char size counts UTF-16 units,
  // so an é plus one emoji gives "1 3" although the text is UTF-8. Markup and control characters
  // are escaped, and a literal "&#x41;" gets its ampersand escaped.
  const struct {
    VProp member;
    const char* lines;
  } cases[] = {
      {VProp(VPropstring(L"")), R"(<m idx="1" type="char" size="0 0"></m>)"},
      {array_of<int>({}), R"(<m idx="1" userbits="0" type="int32" size="0 0"></m>)"},
      {VProp(VProparray<VProp>()), R"(<m idx="1" userbits="0" type="cell" size="0 0" />)"},
      {VProp(VPropstruct()), R"(<m idx="1" type="struct" size="1 1" />)"},
      {VProp(), R"(<m idx="1" isempty="1" type="cell" size="0 0" />)"},
      {VProp(VPropstring(L"\u00e9\U0001F600")),
       "<m idx=\"1\" type=\"char\" size=\"1 3\">\xC3\xA9\xF0\x9F\x98\x80</m>"},
      {VProp(VPropstring(L"<&\">'\n\x01")),
       R"(<m idx="1" type="char" size="1 7">&lt;&amp;&quot;&gt;&apos;&#x0A;&#x01;</m>)"},
      {VProp(VPropstring(L"&#x41;")), R"(<m idx="1" type="char" size="1 6">&amp;#x41;</m>)"},
      {array_of<double>({1}, {1}), R"(<m idx="1" isarr="1" userbits="0" type="double" size="1">1</m>)"},
      {array_of<double>({1}, {1, 1, 1}),
       R"(<m idx="1" isarr="1" userbits="0" type="double" size="1 1 1">1</m>)"},
      {VProp(one_cell),
       "<m idx=\"1\" userbits=\"0\" type=\"cell\" size=\"1 1\">\n"
       "        <item idx=\"1\" type=\"double\" size=\"1 1\">2</item>\n    </m>"},
      {VProp(one_struct),
       "<m idx=\"1\" userbits=\"0\" type=\"struct\" size=\"1 1\">\n"
       "        <a idx=\"1\" type=\"double\" size=\"1 1\">1</a>\n    </m>"},
      {VProp(strings),
       "<m idx=\"1\" userbits=\"5\" type=\"cell\" size=\"1 1\">\n"
       "        <item idx=\"0\" type=\"char\" size=\"1 1\">x</item>\n    </m>"},
      {VProp(big_userbits), R"(<m idx="1" userbits="18446744073709551615" type="double" size="0 0"></m>)"},
      {VProp(std::complex<float>(NAN, -HUGE_VALF)),
       R"(<m idx="1" type="cplx_single" size="1 1">(NaN,-Inf)</m>)"},
      {array_of<bool>({true, false}), R"(<m idx="1" userbits="0" type="logical" size="1 2">1 0</m>)"},
  };
  // Each member goes under a structure root and is written in format 2 without the version
  // attribute. Members are indented four spaces and their children eight, and a member with
  // children closes on its own line.
  for (const auto& c : cases) {
    VProp tree;
    tree.init_struct()["m"] = c.member;
    const std::string expected =
        std::string("<root idx=\"1\" type=\"struct\" size=\"1 1\">\n    ") + c.lines + "\n</root>\n";
    EXPECT_EQ(export_xml(tree, 0x1002), expected);
  }
  // The tree is not changed by the string-array marker.
  VProp tree(strings);
  // Exported only for its effect on the tree, which should be none.
  export_xml(tree, 2);
  EXPECT_EQ(tree.get_arr(true)->userbits, 4u);
}

// A value that holds nothing is written as a single self-closing root, with the version attribute
// last.
TEST(XmlExport, WholeValuesWithoutMembers) {
  EXPECT_EQ(export_xml(VProp(), 2),
            "<root idx=\"1\" isempty=\"1\" type=\"cell\" size=\"0 0\" vprop_version=\"1\" />\n");
  EXPECT_EQ(export_xml(VProp(VPropstruct()), 2),
            "<root idx=\"1\" type=\"struct\" size=\"1 1\" vprop_version=\"1\" />\n");
}

// One unexportable value anywhere fails the whole export, and the target string is left unchanged.
TEST(XmlExport, UnwritableValuesFailAsAWhole) {
  VProp with_rgb = vorn::test::worked_example();
  // A single RGB value deep in the worked example is enough to reject the whole tree.
  with_rgb["deep.color"] = _s_vorn_RGB(1, 2, 3);
  VProp with_packed_name;
  VPropstruct& s = with_packed_name.init_struct();
  // emplace_back stores the name as given, spaces included, and such a name cannot be an XML
  // element name.
  s.emplace_back("not a name", VProp(1.0));
  const struct {
    VProp value;
    const char* message;
  } cases[] = {
      {with_rgb, "Type unknown or incompatible with xml export!"},
      {VProp(_s_vorn_RGB(9, 8, 7)), "Type unknown or incompatible with xml export!"},
      {with_packed_name, "Invalid member name 'not a name' for xml export!"},
  };
  for (const auto& c : cases) {
    std::string out = "kept";
    EXPECT_VORN_THROW(vorn_export_xml(out, c.value, 2), c.message);
    EXPECT_EQ(out, "kept");
  }
}

// Export and import must not pick up the decimal comma of the process locale that the helper
// object sets.
TEST(XmlExport, ExportAndImportIndependentOfDecimalCommaLocale) {
  vorn::test::DecimalCommaLocale locale;
  // Skipped, with the helper's reason, where the comma locale cannot be set.
  if (!locale.active()) GTEST_SKIP() << locale.reason();
  EXPECT_EQ(export_xml(vorn::test::worked_example(), 2), read_data_file("worked_example.xml"));
  // In format 3, too, 0.25 must come out with a point.
  EXPECT_EQ(export_xml(VProp(0.25), 3), "0.25");
  VProp back;
  // Reading the golden file back under the same locale must give the worked example again.
  vorn_import_xml(read_data_file("worked_example.xml"), back, 0);
  EXPECT_TRUE(back == vorn::test::worked_example());
}

}  // namespace
