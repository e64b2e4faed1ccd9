// depth_test.cpp -- tree depth: paths build at most 512 levels; deep trees are copied, compared,
// walked, written and destroyed without running out of stack.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <string>

#include "VornJsonProps.h"
#include "VornProps.h"
#include "VornPropsXml.h"
#include "vorn_test.h"

namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

constexpr size_t kLimit = 512;

std::string repeated(const std::string& text, size_t n, const std::string& separator = "") {
  std::string all;
  for (size_t i = 0; i < n; ++i) all += (i ? separator : "") + text;
  return all;
}

/// A path `levels` levels deep that mixes every kind: members, cells and structure-array
/// elements (one level with the member after them).
std::string mixed_path(size_t levels) {
  std::string path;
  for (size_t level = 0; level < levels; ++level) {
    switch (level % 3) {
      case 0:
        path += level ? ".a" : "a";
        break;
      case 1:
        path += "{0}";
        break;
      default:
        path += "(0).b";
        break;
    }
  }
  return path;
}

std::string build_error(const std::string& path) {
  VProp v;
  try {
    v.getp(path, true);
  } catch (VornError& e) {
    return e.get_msg();
  }
  return "";
}

/// Runs f on a thread with a stack of `bytes`; rethrows what f threw.
void on_small_stack(const std::function<void()>& f, size_t bytes = 256 * 1024) {
  struct Job {
    const std::function<void()>* f;
    std::exception_ptr error;
  } job{&f, nullptr};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  const auto run = [](void* p) -> void* {
    Job& j = *static_cast<Job*>(p);
    try {
      (*j.f)();
    } catch (...) {
      j.error = std::current_exception();
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  if (job.error) std::rethrow_exception(job.error);
}

/// Counts the values of a tree and the deepest cursor level of the walk.
class Counter : public VPropVisitor {
 public:
  size_t values = 0, deepest = 0;

 protected:
  int visit(const VProp&) override {
    ++values;
    deepest = std::max(deepest, idx.size());
    return 1;
  }
};

/// Locks every value on the path from the leaf up, so that copies clone the whole chain.
void lock_path(VProp& root, const std::string& path) {
  std::vector<VProp*> chain{&root};
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '.' && path[end] != '{' && path[end] != '(') continue;
    const std::string prefix = path.substr(0, end);
    if (prefix.back() == ')') continue;  // an element of a structure array is no value of its own
    chain.push_back(&root.getp(prefix, false));
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) ASSERT_TRUE((*it)->lock());
}

TEST(PropDepth, PathsGoAtMostTheLimitDeep) {
  for (const std::string& path : {repeated("a", kLimit, "."), mixed_path(kLimit), repeated("{0}", kLimit)}) {
    VProp v;
    v[path] = 1;
    EXPECT_TRUE(vorn_prop_is_valid_path(path)) << path.substr(0, 40);
    Counter counter;
    counter.process(v);
    EXPECT_EQ(counter.deepest, kLimit) << path.substr(0, 40);
    EXPECT_EQ(v.getp(path).get<int>(), 1);
  }
  // The error names the first segment beyond the limit.
  EXPECT_EQ(build_error(repeated("a", kLimit + 1, ".")),
            "Error parsing prop path: 'a' is nested deeper than 512 levels!");
  EXPECT_EQ(build_error(mixed_path(kLimit) + ".c{2}"),
            "Error parsing prop path: 'c' is nested deeper than 512 levels!");
  EXPECT_EQ(build_error(mixed_path(kLimit) + "{2}.c"),
            "Error parsing prop path: '{2}' is nested deeper than 512 levels!");
  EXPECT_EQ(build_error(mixed_path(kLimit) + "(0).c"),
            "Error parsing prop path: 'c' is nested deeper than 512 levels!");
  EXPECT_FALSE(vorn_prop_is_valid_path(repeated("a", kLimit + 1, ".")));
  // Found, not built: reading goes no deeper either.
  VProp built;
  built[repeated("a", kLimit, ".")] = 1;
  EXPECT_THROW(built.getp(repeated("a", kLimit + 1, ".")), VornError);
  VPropstruct members;
  EXPECT_THROW(members[repeated("a", kLimit + 1, ".")], VornError);
}

TEST(PropDepth, HostilePathsAreRefusedQuickly) {
  // 50,000 dotted segments (100 KB) and 300,000 cell segments: refused at the limit, with only
  // the limit's levels built.
  EXPECT_EQ(build_error(repeated("a", 50000, ".") + ".b"),
            "Error parsing prop path: 'a' is nested deeper than 512 levels!");
  EXPECT_EQ(build_error(repeated("{0}", 300000)),
            "Error parsing prop path: '{0}' is nested deeper than 512 levels!");
  EXPECT_FALSE(vorn_prop_is_valid_path(repeated("{0}", 300000)));
  // Long segments cost their length once: 512 names of 2,000 characters.
  const std::string long_names = repeated(std::string(2000, 'x'), kLimit, ".");
  VProp v;
  v[long_names] = 2;
  EXPECT_EQ(v.getp(long_names).get<int>(), 2);
}

// Everything that goes through a tree at the limit, on a thread with a small stack.
TEST(PropDepth, TreeAtTheLimitOnASmallStack) {
  const std::string path = mixed_path(kLimit);
  std::string xml;
  bool equal = false, unequal_after_change = true, locked_equal = false;
  size_t walked = 0, deepest = 0;
  on_small_stack([&] {
    VProp tree;
    tree[path] = 1;
    VProp copy = tree;
    copy[path] = 2;  // un-shares every level on the way
    unequal_after_change = copy == tree;
    copy[path] = 1;
    equal = copy == tree;
    VProp locked;
    locked[path] = 1;
    lock_path(locked, path);
    const VProp cloned = locked;  // a chain of locked holders is cloned level by level
    locked_equal = cloned == tree;
    Counter counter;
    counter.process(tree);
    walked = counter.values;
    deepest = counter.deepest;
    vorn_export_xml(xml, tree, 2);
  });
  EXPECT_TRUE(equal);
  EXPECT_FALSE(unequal_after_change);
  EXPECT_TRUE(locked_equal);
  EXPECT_EQ(deepest, kLimit);
  EXPECT_GT(walked, kLimit / 2);
  EXPECT_NE(xml.find("<a "), std::string::npos);
  // The JSON form recurses, at most as deep as paths build.
  VProp tree;
  tree[path] = 1;
  EXPECT_TRUE(Json::get_value(tree).is<Json::Map>());
}

// Trees deeper than a path builds, made by resolving paths one below the other: what walks them
// takes the same stack at any depth, and what writes them refuses.
TEST(PropDepth, DeeperTreesOnASmallStack) {
  const size_t kLevels = 40 * kLimit;
  // kLimit levels: 256 members, a cell, 254 structure-array elements with a member, a member.
  const std::string step = repeated("a", kLimit / 2, ".") + "{0}" + repeated("(0).b", kLimit / 2 - 2) + ".c";
  bool equal = false, differs = false;
  size_t deepest = 0;
  std::string export_error;
  VProp tree;
  on_small_stack([&] {
    VProp* leaf = &tree;
    for (size_t levels = 0; levels < kLevels; levels += kLimit) leaf = &(*leaf)[step];
    *leaf = 1;
    Counter counter;
    counter.process(tree);
    deepest = counter.deepest;
    std::string xml;
    try {
      vorn_export_xml(xml, tree, 2);
    } catch (VornError& e) {
      export_error = e.get_msg();
    }
    // A chain of locked holders, cloned level by level on copying; the clone is independent.
    VProp locked;
    std::vector<VProp*> links{&locked};
    for (size_t level = 0; level < kLevels; ++level) links.push_back(&(*links.back())["c"]);
    *links.back() = 1;
    for (VProp* link : links) link->lock();
    VProp cloned = locked;
    equal = cloned == locked;
    VProp* cloned_leaf = &cloned;
    for (size_t level = 0; level < kLevels; ++level) cloned_leaf = &cloned_leaf->getp("c", false);
    *cloned_leaf = 2;
    differs = !(cloned == locked);
  });
  EXPECT_EQ(deepest, kLevels);
  EXPECT_EQ(export_error, "Property tree nested deeper than 512 levels for xml export!");
  // The JSON form recurses, up to the limit, where it refuses.
  EXPECT_THROW_MSG(Json::get_value(tree), std::invalid_argument, "Property nested deeper than 512 levels");
  on_small_stack([&] { tree = VProp(); });
  EXPECT_TRUE(equal);
  EXPECT_TRUE(differs);
}

}  // namespace
