// vbf_errors.cpp -- texts of the VBF error codes.
#include <cstring>
#include <string>

#include "VBFFile.h"

namespace {

// Codes not listed here, such as -7, -2 and -1, fall to the generic text.
const char* _s_category(int code) {
  switch (code) {
    case -11:
      return "Operation cancelled by caller";
    case -10:
      return "Error in vbf filter queue";
    case -9:
      return "Problem with vbf handle";
    case -8:
      return "Invalid string buffer supplied";
    case -6:
      return "Stack index error";
    case -5:
      return "Error during type conversion";
    case -4:
      return "Error in file format";
    case -3:
      return "Filesystem error";
    default:
      return "Error in vbf routine";
  }
}

}  // namespace

// A negative code is replaced by the last recorded error, and that error's text is appended after
// a newline. The returned text stays valid until the next call.
extern "C" const char* vorn_bf_get_errorstring(int code) {
  static char buffer[2048];
  std::string detail;
  if (code < 0) {
    detail = std::string("\n") + vorn_get_last_error_string();
    code = vorn_get_last_error();
  }
  if (code == 0) return "";
  const std::string text = std::string("Error in vbf module: ") + _s_category(code) + detail;
  // Longer text is cut to 2047 characters, and the next line guarantees the terminator.
  std::strncpy(buffer, text.c_str(), sizeof buffer);
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}
