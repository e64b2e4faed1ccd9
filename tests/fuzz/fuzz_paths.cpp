// fuzz_paths.cpp -- property paths: built, found, checked; the tree then copied, compared,
// walked, written and destroyed.
#include "VornProps.h"
#include "VornPropsXml.h"
#include "fuzz_support.h"

namespace {

// Whether building the path grows an array to a size that is the caller's to ask for, not the
// library's to refuse: a bracket segment of more than 100000 positions (indices up to
// 2147483647 are valid and build what they address).
bool builds_large_arrays(const std::string& path) {
  double positions = 1.0, number = 0.0;
  bool in_brackets = false;
  for (char c : path) {
    if (c == '{' || c == '(') {
      in_brackets = true;
      positions = 1.0;
      number = 0.0;
    } else if (in_brackets && c >= '0' && c <= '9') {
      number = 10.0 * number + (c - '0');
    } else if (in_brackets && (c == ',' || c == '}' || c == ')')) {
      positions *= number + 1.0;
      number = 0.0;
      if (positions > 1e5) return true;
      in_brackets = c == ',';
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Up to four paths separated by newlines, built one below the other.
  const std::string input = vorn::fuzz::text(data, size);
  if (builds_large_arrays(input)) {
    const VProp empty;
    try {
      empty.getp(input);  // parsed, never built
    } catch (const std::exception&) {
    }
    return 0;
  }
  VProp root;
  VProp* at = &root;
  size_t start = 0;
  for (int k = 0; k < 4 && start <= input.size(); ++k) {
    const size_t end = std::min(input.find('\n', start), input.size());
    const std::string path = input.substr(start, end - start);
    start = end + 1;
    vorn_prop_is_valid_path(path);
    try {
      const VProp& found = static_cast<const VProp&>(*at).getp(path);
      (void)found;
    } catch (const std::exception&) {
    }
    try {
      VProp& built = (*at)[path];
      built = k;
      at = &built;
    } catch (const std::exception&) {
    }
    try {
      VPropstruct members;
      members[path] = 1.5;
    } catch (const std::exception&) {
    }
  }
  VProp copy = root;
  copy.own();
  (void)(copy == root);
  try {
    std::string xml;
    vorn_export_xml(xml, root, 2);
    VProp back;
    vorn_import_xml(xml, back, 0);
  } catch (const std::exception&) {
  }
  return 0;
}
