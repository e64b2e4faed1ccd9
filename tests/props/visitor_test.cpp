// visitor_test.cpp -- the depth-first walk: call order, cursor, path text, stop and skip.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "VornProps.h"
#include "vorn_test.h"

namespace {

// The all-ones size_t: get_cur_idx() returns it when the current level has no index, decend(X) is
// logged as "decend -1", and get_cur_path(X) asks for every level of the path rather than a
// prefix.
constexpr size_t X = size_t(-1);

// Gives each value the word that both the call log and the answer tables use, so the int32 leaf 5
// is logged as "visit 5" and answered by the table entry "5"; a default VProp, id 0, is "empty".
std::string describe(const VProp& v) {
  switch (v.get_id()) {
    case 0:
      return "empty";
    case VORN_DT_STRUCT:
      return "struct";
    case VORN_DT_ARRAY | VORN_DT_CELL:
      return "cells";
    case VORN_DT_ARRAY | VORN_DT_STRUCT:
      return "structs";
    case VORN_DT_ARRAY | VORN_DT_CHAR:
      return "strings";
    case VORN_DT_INT32:
      return std::to_string(v.get<int>());
    default:
      return "other";
  }
}

/// Records every call, with the path text while visiting; answers visits from a table keyed by
/// the call's description.
class Recorder : public VPropVisitor {
 public:
  // Every callback and cursor move in the order it happened, compared whole against each case's
  // expected list.
  std::vector<std::string> calls;
  std::map<std::string, int> answers;  ///< description -> result of visit
  std::map<std::string, int> exits;    ///< description -> result of visit_exit

  using VPropVisitor::nodes;
  using VPropVisitor::str_idx;

  // Each override logs first and then forwards to the base, so the cursor still moves as normal;
  // no expected list contains "reset", so process never calls this override on the roots tested
  // here.
  void reset() override {
    calls.push_back("reset");
    VPropVisitor::reset();
  }
  bool decend(const std::string& key) override {
    calls.push_back("decend " + key);
    return VPropVisitor::decend(key);
  }
  // Struct levels open with decend(X), logged as "decend -1", and then name each member through
  // set_key; cell and structure arrays call this with the element's index instead.
  bool decend(size_t i) override {
    calls.push_back(i == X ? "decend -1" : "decend " + std::to_string(i));
    return VPropVisitor::decend(i);
  }
  bool set_key(const std::string& key) override {
    calls.push_back("key " + key);
    return VPropVisitor::set_key(key);
  }
  void ascend() override {
    calls.push_back("ascend");
    VPropVisitor::ascend();
  }

 protected:
  // Elements of a char array arrive here one at a time, with str_idx as their index and no decend
  // or ascend around them; returning false ends the walk.
  bool visit(const VPropstring& s) override {
    const std::string d = "string " + std::to_string(str_idx);
    calls.push_back(d + " " + std::string(s.to(VPropstring::utf8)));
    return answer(answers, d, 1) != 0;
  }
  // A structure-array element, described by its member count; in the cases, 1 goes on into its
  // members and 3 skips them but still calls visit_exit and ascend.
  int visit(const VPropstruct& s) override {
    const std::string d = "element struct " + std::to_string(s.size());
    calls.push_back(d + " @" + get_cur_path(X));
    return answer(answers, d, 1);
  }
  // The result steers the walk: 1 goes on, 0 stops at once with no exit or ascend, 2 skips a
  // container's children but still calls visit_exit, and 3 on a leaf throws.
  int visit(const VProp& v) override {
    const std::string d = describe(v);
    calls.push_back("visit " + d + " @" + get_cur_path(X));
    return answer(answers, d, 1);
  }
  // All element exits share the key "element"; returning 0 here does not stop the walk, unlike a
  // false result from visit_exit for other values.
  int visit_exit(const VPropstruct&) override {
    calls.push_back("exit element");
    return answer(exits, "element", 1);
  }
  // false stops the walk and makes process return false, even for a leaf root whose visit returned
  // 1.
  bool visit_exit(const VProp& v) override {
    const std::string d = describe(v);
    calls.push_back("exit " + d);
    return answer(exits, d, 1) != 0;
  }

 private:
  // Missing keys fall back to 1, so with empty tables every visit and exit goes on and the whole
  // tree is walked.
  static int answer(const std::map<std::string, int>& table, const std::string& key, int fallback) {
    auto it = table.find(key);
    return it == table.end() ? fallback : it->second;
  }
};

VProp leaf_struct() {
  VProp root;
  root["m1"] = 1;
  root["m2"] = 2;
  return root;
}

using calls = std::vector<std::string>;

TEST(PropVisitor, CallOrderOfEveryRootKind) {
  VProp cell_root;
  cell_root(0) = 1;
  cell_root(1) = 2;
  VProp struct_array;
  // Setting a member of element 1 gives a two-element structure array whose element 0 has no
  // members, hence "element struct 0".
  struct_array.s(1)["m"] = 1;
  VProparray<VPropstring> strings(1, 2);
  strings[0] = L"x";
  strings[1] = L"y";
  VProp nested;
  // Builds a cell array a of three cells with only the last one set, so cells 0 and 1 are visited
  // as empty values.
  nested["a{2}"] = 3;

  struct Case {
    const char* name;
    VProp root;
    calls expected;
  } const cases[] = {
      {"leaf", VProp(5), {"visit 5 @", "exit 5"}},
      {"empty struct", VProp(VPropstruct()), {"visit struct @", "decend -1", "ascend", "exit struct"}},
      {"struct",
       leaf_struct(),
       {"visit struct @", "decend -1", "key m1", "visit 1 @m1", "exit 1", "key m2", "visit 2 @m2", "exit 2",
        "ascend", "exit struct"}},
      {"cells",
       cell_root,
       {"visit cells @", "decend 0", "visit 1 @{0}", "exit 1", "ascend", "decend 1", "visit 2 @{1}", "exit 2",
        "ascend", "exit cells"}},
      {"struct array",
       struct_array,
       {"visit structs @", "decend 0", "element struct 0 @(0)", "exit element", "ascend", "decend 1",
        "element struct 1 @(1)", "key m", "visit 1 @(1)", "exit 1", "exit element", "ascend",
        "exit structs"}},
      {"strings", VProp(strings), {"visit strings @", "string 0 x", "string 1 y", "exit strings"}},
      {"nested",
       nested,
       {"visit struct @", "decend -1", "key a", "visit cells @a", "decend 0", "visit empty @a{0}",
        "exit empty", "ascend", "decend 1", "visit empty @a{1}", "exit empty", "ascend", "decend 2",
        "visit 3 @a{2}", "exit 3", "ascend", "exit cells", "ascend", "exit struct"}},
  };
  // A finished walk must leave the cursor at the root, with no nodes held and no current index.
  for (const Case& c : cases) {
    Recorder r;
    EXPECT_TRUE(r.process(c.root)) << c.name;
    EXPECT_EQ(r.calls, c.expected) << c.name;
    EXPECT_TRUE(r.nodes.empty()) << c.name;
    EXPECT_EQ(r.get_cur_idx(), X) << c.name;
  }
}

TEST(PropVisitor, StopAndSkip) {
  VProp skip_cells;
  // Answering 2 for "cells" skips both cells of c, so the log goes from "visit cells" straight to
  // "exit cells".
  skip_cells["c{1}"] = 1;
  skip_cells["d"] = 2;
  // Three empty strings, so each "string N" entry in the expected log ends in a bare space.
  VProparray<VPropstring> strings(1, 3);

  struct Case {
    const char* name;
    VProp root;
    std::map<std::string, int> answers, exits;
    bool result;
    calls expected;
  } const cases[] = {
      {"stop at second member",
       leaf_struct(),
       {{"2", 0}},
       {},
       false,
       {"visit struct @", "decend -1", "key m1", "visit 1 @m1", "exit 1", "key m2", "visit 2 @m2"}},
      {"skip a cell array",
       skip_cells,
       {{"cells", 2}},
       {},
       true,
       {"visit struct @", "decend -1", "key c", "visit cells @c", "exit cells", "key d", "visit 2 @d",
        "exit 2", "ascend", "exit struct"}},
      {"element visit 3 skips members",
       [] {
         VProp v;
         // A one-element structure array with member m; answering 3 for its element skips m, yet
         // the element still exits and ascends.
         v.s(0)["m"] = 1;
         return v;
       }(),
       {{"element struct 1", 3}},
       {},
       true,
       {"visit structs @", "decend 0", "element struct 1 @(0)", "exit element", "ascend", "exit structs"}},
      {"element exit 0 goes on",
       [] {
         VProp v;
         v.s(1);
         return v;
       }(),
       {},
       {{"element", 0}},
       true,
       {"visit structs @", "decend 0", "element struct 0 @(0)", "exit element", "ascend", "decend 1",
        "element struct 0 @(1)", "exit element", "ascend", "exit structs"}},
      {"exit false stops",
       leaf_struct(),
       {},
       {{"1", 0}},
       false,
       {"visit struct @", "decend -1", "key m1", "visit 1 @m1", "exit 1"}},
      {"string false stops",
       VProp(strings),
       {{"string 1", 0}},
       {},
       false,
       {"visit strings @", "string 0 ", "string 1 "}},
      {"leaf exit result", VProp(5), {}, {{"5", 0}}, false, {"visit 5 @", "exit 5"}},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.answers = c.answers;
    r.exits = c.exits;
    EXPECT_EQ(r.process(c.root), c.result) << c.name;
    EXPECT_EQ(r.calls, c.expected) << c.name;
  }
}

// A stopped walk returns without unwinding, so the key of the stopping member and the root node
// stay on the cursor.
TEST(PropVisitor, StoppedWalkKeepsCursor) {
  Recorder r;
  r.answers = {{"2", 0}};
  const VProp root = leaf_struct();
  EXPECT_FALSE(r.process(root));
  EXPECT_EQ(r.get_cur_key(), "m2");
  ASSERT_EQ(r.nodes.size(), 1u);
  // nodes holds the addresses of the visited containers, so the root must outlive any use of them
  // after process.
  EXPECT_EQ(r.nodes[0], &root);

  Recorder s;
  s.answers = {{"string 1", 0}};
  EXPECT_FALSE(s.process(VProp(VProparray<VPropstring>(1, 3))));
  EXPECT_EQ(s.str_idx, 1u);
}

TEST(PropVisitor, InvalidVisitResult) {
  Recorder r;
  // 3 is not a valid result for a leaf, so process throws instead of returning.
  r.answers = {{"5", 3}};
  EXPECT_VORN_THROW(r.process(VProp(5)), "Invalid return value from visit()!");
}

/// Records get_cur_path(-1), get_cur_path(1), the key and the index at each leaf with value 9.
class PathProbe : public VPropVisitor {
 public:
  std::vector<std::string> seen;

 protected:
  int visit(const VProp& v) override {
    if (v.get_id() == VORN_DT_INT32 && v.get<int>() == 9)
      seen.push_back(get_cur_path(X) + " " + get_cur_path(1) + " " + get_cur_key() + " " +
                     (get_cur_idx() == X ? "-" : std::to_string(get_cur_idx())));
    return 1;
  }
};

// Both a{1,1} and s(1,0,1) land at linear index 3; get_cur_path(1) keeps only the first level, and
// a member key inside a structure-array element (m, x) shows in get_cur_key but not in the path
// text.
TEST(PropVisitor, PathText) {
  struct Case {
    const char* name;
    VProp root;
    const char* expected;
  } cases[] = {
      {"cell in member", {}, "a{2} a  2"},           {"2x2 cell", {}, "a{1,1} a  3"},
      {"member in cell root", {}, "{0}.b {0} b -"},  {"member of struct-array element", {}, "(1) (1) m 1"},
      {"3-d structure array", {}, "s(1,0,1) s x 3"},
  };
  cases[0].root["a{2}"] = 9;
  cases[1].root["a{1,1}"] = 9;
  cases[2].root["{0}.b"] = 9;
  cases[3].root["(1).m"] = 9;
  // The first assignment creates the structure array s with x inside element (1,0,1); the second
  // makes x the leaf 9 that the probe records.
  cases[4].root["s(1,0,1).x.y"] = 0;
  cases[4].root["s(1,0,1).x"] = 9;
  for (const Case& c : cases) {
    PathProbe probe;
    EXPECT_TRUE(probe.process(c.root));
    EXPECT_EQ(probe.seen, std::vector<std::string>{c.expected}) << c.name;
  }
  EXPECT_EQ(PathProbe().get_cur_path(X), "");
}

TEST(PropVisitor, PathAfterAStoppedWalkStaysInsideTheNodes) {
  Recorder r;
  r.decend(std::string("a"));
  r.decend(size_t(4));  // an element level without a node: the text ends before it
  EXPECT_EQ(r.get_cur_path(X), "a");
  // get_cur_path(0) asks for no levels and gives empty text.
  EXPECT_EQ(r.get_cur_path(0), "");
}

// VPropPos is the cursor alone: set_key needs an open level and returns false at the root, decend
// by key leaves no index, decend by index leaves an empty key, and set_key can then name that
// index level.
TEST(PropVisitor, Cursor) {
  VPropPos pos;
  EXPECT_FALSE(pos.set_key("y"));
  EXPECT_EQ(pos.get_cur_idx(), X);
  EXPECT_EQ(pos.get_cur_key(), "");
  pos.decend(std::string("x"));
  EXPECT_EQ(pos.get_cur_key(), "x");
  EXPECT_EQ(pos.get_cur_idx(), X);
  pos.ascend();
  EXPECT_EQ(pos.get_cur_key(), "");
  pos.decend(size_t(5));
  EXPECT_EQ(pos.get_cur_idx(), 5u);
  EXPECT_EQ(pos.get_cur_key(), "");
  EXPECT_TRUE(pos.set_key("y"));
  EXPECT_EQ(pos.get_cur_key(), "y");
  pos.reset();
  EXPECT_EQ(pos.get_cur_idx(), X);
}

}  // namespace
