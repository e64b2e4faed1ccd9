// json_test_support.h -- helpers shared by the JSON tests: literal trees, compact text, locales.
#pragma once

#include <sstream>
#include <string>

#include "VornJson.h"
#include "decimal_comma_locale.h"
#include "vorn_test.h"

namespace vorn::test {

/// The compact text of a value.
inline std::string to_text(const Json::Value& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

/// Parses one complete top-level object; fails the test when the text does not hold one.
inline Json::Map parse(const std::string& text) {
  Json::Reader reader;
  const char* cur = text.data();
  const char* const end = cur + text.size();
  EXPECT_TRUE(reader.read(cur, end)) << text;
  return reader.object();
}

}  // namespace vorn::test
