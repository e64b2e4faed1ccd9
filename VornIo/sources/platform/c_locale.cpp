// c_locale.cpp -- number text in the "C" locale through a locale object of our own.
#include "platform/c_locale.h"

#include <clocale>
#include <cstdlib>

#include <locale.h>

namespace vorn::platform {

namespace {
// Made once, thread-safely, and kept for the life of the process.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return locale;
}
}  // namespace

double c_strtod(const char* text, char** end) { return strtod_l(text, end, c_locale()); }

float c_strtof(const char* text, char** end) { return strtof_l(text, end, c_locale()); }

}  // namespace vorn::platform
