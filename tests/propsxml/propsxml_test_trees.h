// propsxml_test_trees.h -- property trees and data files shared by the value text and property XML tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "VornProps.h"

namespace vorn::test {

/// The bytes of a file of tests/propsxml/data.
inline std::string read_data_file(const std::string& name) {
  const char* root = std::getenv("VORN_TEST_DATA");
  std::ifstream file(std::string(root ? root : "tests") + "/propsxml/data/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

/// An array value of the elements, reshaped to sizes when given.
template <class T>
VProp array_of(std::initializer_list<T> elements, std::vector<size_t> sizes = {}) {
  VProparray<T> a;
  for (const T& e : elements) a.push_back(e);
  if (!sizes.empty()) a.set_size(sizes, VProparrayBase::reshape);
  return VProp(a);
}

/// The structure of the documented example: gain, label, roi, tags, c, s, v and z.
inline VProp worked_example() {
  VProp tree;
  VPropstruct& root = tree.init_struct();
  root["gain"] = 1.5;
  root["label"] = VPropstring(L"cam");
  root["roi"] = array_of<int>({1, 2, 3, 4}, {2, 2});
  root["tags"] = array_of<VPropstring>({VPropstring(L"a"), VPropstring(L"bc")}, {1, 2});
  root["c"] = array_of<VProp>({VProp(vorn_uint8(7)), VProp()}, {1, 2});
  VProparray<VPropstruct> s(1, 2);
  s[0]["a"] = 1.0;
  s[0]["b"] = vorn_int8(-3);
  s[1]["a"] = 2.0;
  s[1]["b"] = vorn_int8(4);
  root["s"] = s;
  root["v"] = array_of<vorn_int16>({5}, {1, 1});
  root["z"] = std::complex<double>(1, -2);
  return tree;
}

}  // namespace vorn::test
