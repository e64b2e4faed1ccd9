// propstring.cpp -- VPropstring's 8-bit encodings and format_string.
#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <type_traits>

#include "VornProps.h"
#include "platform/codepage.h"

namespace {

// Passed as a length, it means "up to the terminating null".
constexpr size_t npos = size_t(-1);

struct _s_codepage_name {
  unsigned int codepage;
  const char* charset;
};

// Maps Windows code-page numbers to the charset names handed to Boost.Locale. A number missing
// here makes every local conversion throw.
constexpr _s_codepage_name k_codepage_names[] = {
    {874, "windows-874"},   {932, "Shift_JIS"},     {936, "GB2312"},        {949, "KS_C_5601-1987"},
    {950, "Big5"},          {1250, "windows-1250"}, {1251, "windows-1251"}, {1252, "windows-1252"},
    {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"}, {1256, "windows-1256"},
    {1257, "windows-1257"}, {1258, "windows-1258"}, {20127, "US-ASCII"},    {20866, "KOI8-R"},
    {20932, "EUC-JP"},      {21866, "KOI8-U"},      {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"}, {50225, "ISO-2022-KR"}, {51949, "EUC-KR"},
    {54936, "GB18030"},     {65001, "UTF-8"},
};

const char* _s_codepage_charset(unsigned int codepage) {
  for (const _s_codepage_name& entry : k_codepage_names)
    if (entry.codepage == codepage) return entry.charset;
  throw std::invalid_argument("Unknown codepage " + std::to_string(codepage));
}

// The platform's code page is looked up again on each local conversion; no charset is kept between
// calls.
const char* _s_local_charset() { return _s_codepage_charset(vorn::platform::local_codepage()); }

[[noreturn]] void _s_unknown_encoding(VPropstring::encoding enc) {
  throw std::invalid_argument("Unknown encoding '" + std::to_string(static_cast<int>(enc)) + "' found");
}

// Every conversion skips what it cannot convert: nothing in the input makes it fail.
constexpr auto k_skip = boost::locale::conv::skip;

// UTF-8 goes through utf_to_utf, which needs no charset converter. The local and windows-1252
// encodings go through to_utf with a charset name, and each skips the bytes it cannot decode.
std::wstring _s_to_wide(const char* begin, const char* end, VPropstring::encoding enc) {
  namespace conv = boost::locale::conv;
  switch (enc) {
    case VPropstring::utf8:
      return conv::utf_to_utf<wchar_t>(begin, end, k_skip);
    case VPropstring::local:
      return conv::to_utf<wchar_t>(begin, end, _s_local_charset(), k_skip);
    case VPropstring::windows1252:
      return conv::to_utf<wchar_t>(begin, end, "windows-1252", k_skip);
  }
  // Reached only by an encoding value outside the enumerators handled above.
  _s_unknown_encoding(enc);
}

std::string _s_to_narrow(const wchar_t* begin, const wchar_t* end, VPropstring::encoding enc) {
  namespace conv = boost::locale::conv;
  switch (enc) {
    case VPropstring::utf8:
      return conv::utf_to_utf<char>(begin, end, k_skip);
    case VPropstring::local: {
      // The local code page is UTF-8 but for tests: encoding needs no converter (opening one costs
      // more than opening a file), and both drop exactly the values that are no code points.
      const char* charset = _s_local_charset();
      // The comparison depends on the table spelling this charset exactly as "UTF-8".
      if (std::strcmp(charset, "UTF-8") == 0) return conv::utf_to_utf<char>(begin, end, k_skip);
      return conv::from_utf(begin, end, charset, k_skip);
    }
    case VPropstring::windows1252:
      return conv::from_utf(begin, end, "windows-1252", k_skip);
  }
  _s_unknown_encoding(enc);
}

// A null pointer counts as empty text, and npos measures up to the terminator. Any other length is
// used as given, embedded nulls included.
size_t _s_length(const char* s, size_t len) { return s == nullptr ? 0 : len == npos ? std::strlen(s) : len; }
size_t _s_length(const wchar_t* s, size_t len) {
  return s == nullptr ? 0 : len == npos ? std::wcslen(s) : len;
}

/// True for the null list that a literal 0 as the only argument becomes: being a null pointer
/// constant, it selects the va_list form of format_string. No real argument list is null.
template <class List>
bool _s_is_literal_zero(List args) {
  if constexpr (std::is_pointer_v<List>)
    return args == nullptr;
  else
    return false;
}

}  // namespace

// The narrow text is converted on construction, and a const char* is read up to its terminator.
VPropstring::VPropstring(const std::string& s, encoding enc) { from(s, enc); }

VPropstring::VPropstring(const char* s, encoding enc) { from(s, enc, npos); }

VPropstring::~VPropstring() = default;

// Narrow assignment always reads the text in the local encoding.
VPropstring& VPropstring::operator=(const std::string& s) { return from(s, local); }

VPropstring& VPropstring::operator=(const char* s) { return from(s, local, npos); }

bool VPropstring::operator==(const std::wstring& s) const {
  return static_cast<const std::wstring&>(*this) == s;
}

// A null pointer compares like an empty string.
bool VPropstring::operator==(const wchar_t* s) const { return compare(s ? s : L"") == 0; }

// Narrow comparisons convert this string to the local encoding and then compare bytes.
bool VPropstring::operator==(const std::string& s) const { return to(local) == s; }

bool VPropstring::operator==(const char* s) const { return to(local) == (s ? s : ""); }

VPropstring::operator std::string() const { return to(local); }

// The text is converted into a temporary first, so the old text stays in place when the conversion
// throws, e.g. for an unknown code page.
VPropstring& VPropstring::from(const std::string& s, encoding enc) {
  std::wstring converted = _s_to_wide(s.data(), s.data() + s.size(), enc);
  std::wstring::swap(converted);
  return *this;
}

VPropstring& VPropstring::from(const char* s, encoding enc, size_t len) {
  const size_t n = _s_length(s, len);
  std::wstring converted = _s_to_wide(s, s + n, enc);
  std::wstring::swap(converted);
  return *this;
}

std::string VPropstring::to(encoding enc) const { return _s_to_narrow(data(), data() + size(), enc); }

void VPropstring::to(std::string& out, encoding enc) const {
  std::string converted = to(enc);
  out.swap(converted);
}

// Needs room for the text plus one byte. With 5 converted bytes, len 5 fails and reports 5, while
// len 6 copies them. Only the text is copied: no terminator is written, and len stays unchanged on
// success.
bool VPropstring::to(char* buf, size_t& len, encoding enc) const {
  const std::string converted = to(enc);
  if (converted.size() >= len) {
    len = converted.size();
    return false;
  }
  std::memcpy(buf, converted.data(), converted.size());
  return true;
}

// Measures through c_str with npos, so the size covers the text up to its first null character.
size_t VPropstring::size_in(encoding enc) const { return size_in(c_str(), enc, npos); }

size_t VPropstring::size_in(const wchar_t* s, encoding enc, size_t len) {
  const size_t n = _s_length(s, len);
  // Finds the size by converting the whole text and taking the length of the result.
  return _s_to_narrow(s, s + n, enc).size();
}

size_t VPropstring::length_of(const char* s, encoding enc, size_t len) {
  const size_t n = _s_length(s, len);
  return _s_to_wide(s, s + n, enc).size();
}

// Each wide character above 0xFFFF needs a surrogate pair in UTF-16 and counts twice: a letter
// followed by U+1F600 gives 3 units for n = 2.
size_t VPropstring::utf16_length(const wchar_t* s, size_t n) {
  size_t units = n;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned int>(s[i]) > 0xFFFFu) ++units;
  return units;
}

// ---------------------------------------------------------------------------
// format_string
// ---------------------------------------------------------------------------

std::string format_string(const char* fmt, ...) {
  va_list args;
  // The variadic forms only package their arguments and hand them on to the va_list form.
  va_start(args, fmt);
  std::string result = format_string(fmt, args);
  va_end(args);
  return result;
}

std::string format_string(const char* fmt, va_list args) {
  // '\0' is no null pointer constant, so this formats the caller's 0 through the variadic form.
  if (_s_is_literal_zero(args)) return format_string(fmt, '\0');
  // A va_list is used up by a call, so measuring and writing each work on their own copy.
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  // A formatting error and an empty result both give an empty string.
  if (length <= 0) return std::string();

  // The extra element leaves room for the terminator that vsnprintf writes.
  std::string buffer(static_cast<size_t>(length) + 1, '\0');
  va_list write;
  va_copy(write, args);
  const int written = std::vsnprintf(&buffer[0], buffer.size(), fmt, write);
  va_end(write);
  if (written < 0) return std::string();
  // Ends the text at the first null it produced, so "%c" with 0 gives an empty string.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::wstring format_string(const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::wstring result = format_string(fmt, args);
  va_end(args);
  return result;
}

std::wstring format_string(const wchar_t* fmt, va_list args) {
  if (_s_is_literal_zero(args)) return format_string(fmt, '\0');
  // vswprintf cannot measure without a buffer: it answers -1 both for a buffer that is too
  // small (errno untouched) and for a real failure (errno set), so grow until it fits.
  std::wstring buffer(256, L'\0');
  // The buffer starts at 256 wide characters and doubles each time: a 600-character result fails
  // at 256 and 512 and fits in 1024.
  for (;;) {
    va_list attempt;
    va_copy(attempt, args);
    errno = 0;
    const int written = std::vswprintf(&buffer[0], buffer.size(), fmt, attempt);
    va_end(attempt);
    if (written >= 0) break;
    // The limit keeps the doubled size within the int that vswprintf returns.
    if (errno != 0 || buffer.size() > static_cast<size_t>(INT_MAX) / 2) return std::wstring();
    buffer.assign(buffer.size() * 2, L'\0');
  }
  // Drops the unused tail of the buffer and stops at the first null produced.
  buffer.resize(std::wcslen(buffer.c_str()));
  return buffer;
}
