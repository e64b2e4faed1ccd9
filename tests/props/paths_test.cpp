// paths_test.cpp -- property paths: grammar, errors, building, lookup, name checks, get_arr.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "VornProps.h"
#include "vorn_test.h"

namespace {

using sizes = std::vector<size_t>;

/// The message of the VornError that resolving path with create on value throws ("" if none).
std::string build_error(VProp& value, const std::string& path) {
  // Only VornError is caught, so any other exception escapes and fails the test. A path that
  // throws nothing returns "", which fails any case expecting a message.
  try {
    value.getp(path, true);
  } catch (VornError& e) {
    return e.get_msg();
  }
  return "";
}

// The messages quote the part of the path where parsing stopped. "a..b" reports '.b', and "{1.5}"
// reports '{1' because the brace segment ends at the dot. 2147483648 is rejected, so accepted
// indices stay below 2^31. Every case must also fail vorn_prop_is_valid_path, so the checker and
// the builder agree.
TEST(PropPath, InvalidPathsOnAnEmptyValue) {
  struct Case {
    const char* path;
    const char* message;
  } const cases[] = {
      {".a", "Error parsing prop path: '.a' starts with an empty segment!"},
      {"a..b", "Error parsing prop path: '.b' starts with an empty segment!"},
      {"{1}a", "Brackets not matched in '{1}a'!"},
      {"1a", "Error parsing prop path: '1a' is not a valid name!"},
      {"-a", "Error parsing prop path: '-a' is not a valid name!"},
      {"a.b\xC3\xA4", "Error parsing prop path: 'b\xC3\xA4' is not a valid name!"},
      {"{-1}", "Invalid index '-1' specified in segment '{-1}'!"},
      {"{1,-2,3}", "Invalid index '-2' specified in segment '{1,-2,3}'!"},
      {"{2147483648}", "Invalid index '2147483648' specified in segment '{2147483648}'!"},
      {"{99999999999999999999}",
       "Invalid index '99999999999999999999' specified in segment '{99999999999999999999}'!"},
      {"{1.5}", "Brackets not matched in '{1'!"},
      {"(2", "Brackets not matched in '(2'!"},
      {"{", "Brackets not matched in '{'!"},
      {"(1)", "Path ...'(1)' ends in struct array!"},
      {"(1){2}", "Expected path ...'{2}' to start with struct member!"},
      {"a(0).{1}", "Expected path ...'{1}' to start with struct member!"},
  };
  for (const auto& c : cases) {
    // A fresh empty value per case keeps a partial build from one path from affecting the next.
    VProp v;
    EXPECT_EQ(build_error(v, c.path), c.message) << c.path;
    EXPECT_FALSE(vorn_prop_is_valid_path(c.path)) << c.path;
  }
}

/// A visitor whose every visit answers 3, which is no visit result.
class BadVisitor : public VPropVisitor {
 protected:
  // process treats 3 as no valid visit result and raises a VornError.
  int visit(const VProp&) override { return 3; }
};

// Pins the function name and get_line value of each VornError. Any change that moves a throwing
// statement inside these library functions makes this test fail, even when the message is
// unchanged.
TEST(PropPath, ErrorsReportTheirFunctionAndLine) {
  VProp x_is_double;
  x_is_double["x"] = 1.0;
  VProp empty_struct;
  empty_struct.init_struct();
  // The shape is set to 3 x 3 over 5 elements, so get_size(true) raises because the shape does not
  // cover the element count.
  VProparray<double> five(1, 5);
  five.set_size({3, 3}, VProparrayBase::size_only);
  struct Case {
    std::function<void()> raise;
    const char* func;
    int line;
  } const cases[] = {
      {[] { VPropstruct().getp("", false); }, "_s_split", 158},
      {[] { VProp().getp(".a", true); }, "_s_split", 172},
      {[] { VProp().getp("1a", true); }, "_s_split", 190},
      {[] { VProp().getp("(2", true); }, "_s_getpos", 100},
      {[] { VProp().getp("{1.5}", true); }, "_s_getpos", 106},
      {[] { VProp().getp("{-1}", true); }, "_s_getpos", 128},
      {[&] { x_is_double.getp("x{1}", false); }, "VProp::getp", 258},
      {[&] { x_is_double.getp("x(0).b", false); }, "VProp::getp", 277},
      {[] { VProp().getp("(1)", true); }, "VProp::getp", 283},
      {[] { VProp().getp("(1){2}", true); }, "VPropstruct::getp", 355},
      {[&] { empty_struct.getp("nope", false); }, "VPropstruct::getp", 364},
      {[] { VProp(1.0).get_arr(true); }, "VProp::get_arr", 77},
      {[&] { five.get_size(true); }, "VProparrayBase::get_size", 136},
      {[] { BadVisitor().process(VProp(5)); }, "VPropVisitor::process", 128},
  };
  // If raise returns normally, ADD_FAILURE records the missing error. Every one of these errors
  // carries the id -1.
  for (const Case& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "no error from " << c.func << " line " << c.line;
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_func(), c.func);
      EXPECT_EQ(e.get_line(), c.line) << c.func << ": " << e.get_msg();
      EXPECT_EQ(e.get_id(), -1);
    }
  }
}

// The checker accepts an empty path, a trailing dot, spaces inside braces, empty braces, a
// trailing comma and a signed index such as +4 or -0, while -1 is rejected above.
TEST(PropPath, ValidPaths) {
  const char* const paths[] = {"",     "a",     "a.",      "_x",       "a-1",    "{1}",
                               "a{1}", "a.{1}", "a{1}{2}", "a{2,3}.b", "a(1).b", "a{ 3 }",
                               "{}",   "{x}",   "{1,}",    "{+4}",     "{-0}"};
  for (const char* path : paths) EXPECT_TRUE(vorn_prop_is_valid_path(path)) << path;
}

// Brace indices are zero-based positions that grow a cell array to fit. {2,3} gives 3 x 4. A
// single index addresses the second dimension of one row, so {3} gives 1 x 4. {} gives 1 x 1, {1,}
// gives 2 x 1, and {1,1,1} gives 2 x 2 x 2.
TEST(PropPath, BracketSegmentsAddressPositions) {
  struct Case {
    const char* path;
    sizes size_after;
  } const cases[] = {
      {"{2,3}", {3, 4}}, {"{3}", {1, 4}},   {"{}", {1, 1}},
      {"{1,}", {2, 1}},  {"{ 3 }", {1, 4}}, {"{1,1,1}", {2, 2, 2}},
  };
  for (const auto& c : cases) {
    VProp v;
    // Writing through operator[] on an empty value builds the cell array. The const getp that
    // follows must find the same element without creating anything.
    v[c.path] = 5;
    EXPECT_EQ(std::as_const(v).get_array<VProp>().get_size(true), c.size_after) << c.path;
    EXPECT_EQ(std::as_const(v).getp(c.path).get<int>(), 5) << c.path;
  }
}

// One path builds three levels: v becomes a struct, member a becomes a struct, and member b
// becomes a 1 x 3 cell array whose element 2 stays empty until assigned.
TEST(PropPath, BuildsStructStructCell) {
  VProp v;
  VProp& cell = v["a.b{2}"];
  EXPECT_TRUE(cell.empty());
  cell = 2.5;
  EXPECT_EQ(v.get_id(), VORN_DT_STRUCT);
  const VProp& a = std::as_const(v).get<VPropstruct>().find("a")->second;
  EXPECT_EQ(a.get_id(), VORN_DT_STRUCT);
  const VProp& b = a.get<VPropstruct>().find("b")->second;
  EXPECT_EQ(b.get_id(), VORN_DT_ARRAY | VORN_DT_CELL);
  EXPECT_EQ(b.get_array<VProp>().get_size(true), (sizes{1, 3}));
  EXPECT_EQ(std::as_const(v).getp("a.b{2}").get<double>(), 2.5);
  // Both paths reach the same element object, so a dot before a brace segment is optional.
  EXPECT_EQ(&v.getp("a.b{2}", false), &v["a.b.{2}"]);
}

// A failing build keeps everything made before the error. "a.b(1)" leaves b as an empty struct
// array, and "(1)" turns the root itself into a struct array before it throws.
TEST(PropPath, PartialBuildsStay) {
  VProp v;
  EXPECT_EQ(build_error(v, "a.b(1)"), "Path ...'(1)' ends in struct array!");
  const VProp& b = std::as_const(v).getp("a.b");
  EXPECT_EQ(b.get_id(), VORN_DT_ARRAY | VORN_DT_STRUCT);
  EXPECT_TRUE(b.get_array<VPropstruct>().empty());

  VProp w;
  EXPECT_EQ(build_error(w, "x.y.1z"), "Error parsing prop path: '1z' is not a valid name!");
  EXPECT_TRUE(std::as_const(w).getp("x.y").empty()) << "x and y were built before the bad segment";

  VProp root;
  EXPECT_EQ(build_error(root, "(1)"), "Path ...'(1)' ends in struct array!");
  EXPECT_EQ(root.get_id(), VORN_DT_ARRAY | VORN_DT_STRUCT);
}

// Const getp never creates anything. s is a 1 x 2 struct array built by "s(1).m", so the index 2
// in "s(0,2)" is out of range for a size of 2.
TEST(PropPath, LookupErrors) {
  VProp v;
  v["x"] = 1.0;
  v["s(1).m"] = 2;
  struct Case {
    const char* path;
    const char* message;
  } const cases[] = {
      {"x{1}", "Path ...'{1}' references cell content from a non-cell array!"},
      {"x(1).a", "Path ...'(1).a' references struct from a non-struct array!"},
      {"nope", "Struct member 'nope' does not exist!"},
      {"x.y", "Type mismatch: found double, expected struct"},
      {"s(0,2).m", "Index 1 out of bounds! (2 >= 2)!"},
      {"s(0).nope", "Struct member 'nope' does not exist!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_VORN_THROW(std::as_const(v).getp(c.path), c.message);
  }
  // Non-const getp with create false on an empty value fails on type, not on the missing member.
  EXPECT_VORN_THROW(VProp().getp("a", false), "Type mismatch: found none, expected struct");
  // VPropstruct::getp rejects an empty path, while VProp::getp returns the value itself for "".
  EXPECT_VORN_THROW(std::as_const(v).get<VPropstruct>().getp(""), "Error parsing prop path: empty path!");
  EXPECT_EQ(&std::as_const(v).getp(""), &v);
}

// On a const VProp, getp throws for a missing member, but operator[] adds it as an empty member.
// On a const VPropstruct, operator[] throws instead.
TEST(PropPath, ConstBracketBuildsConstGetpDoesNot) {
  const VProp v{VPropstruct()};
  EXPECT_VORN_THROW(v.getp("m"), "Struct member 'm' does not exist!");
  EXPECT_TRUE(v["m"].empty());
  EXPECT_TRUE(v.get<VPropstruct>().has_key("m"));

  const VPropstruct s;
  EXPECT_VORN_THROW(s["k"], "Struct member 'k' does not exist!");
}

// VPropstruct::operator[] parses its argument as a path, so "a.b" makes member a with a nested
// member b rather than a key named "a.b".
TEST(PropPath, StructOperatorBuildsMembers) {
  VPropstruct s;
  s["a.b"] = 1;
  EXPECT_TRUE(s.has_key("a"));
  EXPECT_FALSE(s.has_key("a.b"));
  EXPECT_EQ(std::as_const(s).getp("a.b").get<int>(), 1);
  EXPECT_VORN_THROW(s.getp("{1}", true), "Expected path ...'{1}' to start with struct member!");
}

// A copy first shares the holder. The write through v["a.b"] un-shares every level it passes, so
// the copy still reads 1.
TEST(PropPath, LookupUnsharesWhatItPasses) {
  VProp v;
  v["a.b"] = 1;
  const VProp copy(v);
  EXPECT_EQ(copy.value_ptr(), v.value_ptr());
  v["a.b"] = 2;
  EXPECT_EQ(copy.getp("a.b").get<int>(), 1);
  EXPECT_EQ(std::as_const(v).getp("a.b").get<int>(), 2);
}

// A valid name starts with a letter or underscore and may go on with letters, digits, underscores
// and hyphens. An empty name, a leading hyphen or digit, a dot, a space or non-ASCII bytes make it
// invalid.
TEST(PropPath, Names) {
  struct Case {
    const char* name;
    bool valid;
  } const cases[] = {{"a", true},   {"_x", true},  {"a-1", true},  {"A_b9", true}, {"", false},
                     {"-a", false}, {"1a", false}, {"a.b", false}, {"a b", false}, {"\xC3\xA4", false}};
  for (const auto& c : cases) EXPECT_EQ(vorn_prop_is_valid_name(c.name), c.valid) << c.name;
}

// get_arr returns the held array itself, not a copy: cast back, its address equals value_ptr. For
// a non-array, get_arr(false) returns null and get_arr(true) raises. cells(3) on an empty value
// makes a four-element cell array.
TEST(PropPath, GetArr) {
  VProp v(VProparray<float>(2, 3));
  VProparrayBase* array = v.get_arr(true);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->get_size(false), (sizes{2, 3}));
  EXPECT_EQ(static_cast<const void*>(static_cast<VProparray<float>*>(array)), v.value_ptr());
  for (const VProp& not_array : {VProp(), VProp(1.0), VProp(VPropstruct())}) {
    EXPECT_EQ(not_array.get_arr(false), nullptr);
    EXPECT_VORN_THROW(not_array.get_arr(true), "Type mismatch: expected 'array' type!");
  }
  VProp cells;
  cells(3);
  EXPECT_EQ(cells.get_arr(true)->size(), 4u);
}

// Every random path must either build and read back the assigned 2 or throw VornError; any other
// exception or a crash fails the test. The fixed seed makes runs repeatable, and "." is listed
// twice so it is drawn more often.
TEST(PropPath, RandomPathsNeverCrash) {
  const char* const tokens[] = {"a", "b_", "x-1", "1a", ".", ".", "{",    "}",   "(",   ")",    ",",
                                "0", "1",  "2",   "-",  "+", " ", "\xC3", "{1}", "(0)", "{0,1}"};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> pick(0, sizeof tokens / sizeof tokens[0] - 1);
  std::uniform_int_distribution<size_t> length(0, 10);
  size_t valid = 0;
  for (int n = 0; n < 4000; ++n) {
    std::string path;
    for (size_t i = length(rng); i > 0; --i) path += tokens[pick(rng)];
    // Keep indices small: a long run of digits would ask for a huge array.
    size_t run = 0, longest = 0;
    // Counts the current run of digits, which a non-digit resets to zero, and keeps the longest
    // run seen. Skipping runs over three digits keeps every index at 999 or below.
    for (char c : path) longest = std::max(longest, run = (c >= '0' && c <= '9') ? run + 1 : 0);
    if (longest > 3) continue;

    const bool is_valid = vorn_prop_is_valid_path(path);
    valid += is_valid;
    VProp tree;
    tree["a"] = 1;
    try {
      tree.getp(path, true) = 2;
      EXPECT_EQ(std::as_const(tree).getp(path).get<int>(), 2) << path;
    } catch (const VornError&) {
    }
  }
  // Ensures the build-and-read branch actually runs, rather than nearly every path being rejected.
  EXPECT_GT(valid, 100u) << "the generator makes valid paths too";
}

}  // namespace
