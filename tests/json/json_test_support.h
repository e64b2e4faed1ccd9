// json_test_support.h -- helpers shared by the JSON tests: literal trees, compact text, locales.
#pragma once

#include <clocale>
#include <locale>
#include <sstream>
#include <string>

#include "VornJson.h"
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

/// Switches the global C++ locale to one with a decimal comma and '.' grouping, and the C locale
/// to German when the system has it; restores both when it goes.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() : previous_(std::locale::global(std::locale(std::locale::classic(), new Comma))) {
    const char* c_previous = std::setlocale(LC_ALL, nullptr);
    c_previous_ = c_previous ? c_previous : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
      if (std::setlocale(LC_ALL, name)) break;
  }
  ~DecimalCommaLocale() {
    std::locale::global(previous_);
    std::setlocale(LC_ALL, c_previous_.c_str());
  }

 private:
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  std::locale previous_;
  std::string c_previous_;
};

}  // namespace vorn::test
