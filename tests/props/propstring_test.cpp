// propstring_test.cpp -- VPropstring encodings, their errors, and format_string.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "VornProps.h"
#include "platform/codepage.h"
#include "vorn_test.h"

namespace {

// A length of size_t(-1) means "read up to the first zero". It is used in place of an explicit
// count.
constexpr size_t npos = size_t(-1);

/// Sets the local code page for one test.
class CodepageOverride {
 public:
  // Passing 0 in the destructor ends the override, so later tests see the default local code page
  // again.
  explicit CodepageOverride(unsigned int cp) { vorn::platform::set_local_codepage_override(cp); }
  ~CodepageOverride() { vorn::platform::set_local_codepage_override(0); }
};

struct FromCase {
  const char* name;
  std::string bytes;
  VPropstring::encoding enc;
  std::wstring expected;
};

// Invalid UTF-8 bytes and cut-off sequences are dropped, not replaced. Embedded zeros survive
// because std::string carries its own length. The default local code page decodes as UTF-8.
TEST(Propstring, FromEachEncoding) {
  const FromCase cases[] = {
      {"utf8 ascii", "abc", VPropstring::utf8, L"abc"},
      {"utf8 two-byte", "\xC2\xB5m", VPropstring::utf8, L"\u00B5m"},
      {"utf8 astral", "\xF0\x9F\x98\x80", VPropstring::utf8, L"\U0001F600"},
      {"utf8 invalid byte dropped",
       "a\xFF"
       "b",
       VPropstring::utf8, L"ab"},
      {"utf8 truncated sequence dropped", "a\xE2\x82", VPropstring::utf8, L"a"},
      {"utf8 embedded zero", std::string("a\0b", 3), VPropstring::utf8, std::wstring(L"a\0b", 3)},
      {"local is utf-8", "\xC2\xB5", VPropstring::local, L"\u00B5"},
      {"local invalid dropped",
       "a\xFF"
       "b",
       VPropstring::local, L"ab"},
      {"windows-1252 euro", "\x80\xB5", VPropstring::windows1252, L"\u20AC\u00B5"},
      {"windows-1252 embedded zero", std::string("\xE9\0", 2), VPropstring::windows1252,
       std::wstring(L"\u00E9\0", 2)},
  };
  for (const FromCase& c : cases) {
    VPropstring s;
    s.from(c.bytes, c.enc);
    // from(), the constructor and length_of must agree. length_of predicts the wide length before
    // decoding.
    EXPECT_EQ(static_cast<const std::wstring&>(s), c.expected) << c.name;
    EXPECT_EQ(VPropstring(c.bytes, c.enc), c.expected) << c.name;
    EXPECT_EQ(VPropstring::length_of(c.bytes.data(), c.enc, c.bytes.size()), c.expected.size()) << c.name;
  }
}

struct ToCase {
  const char* name;
  std::wstring text;
  VPropstring::encoding enc;
  std::string expected;
};

// A character with no windows-1252 byte is dropped from the output rather than substituted.
TEST(Propstring, ToEachEncoding) {
  const ToCase cases[] = {
      {"utf8", L"\u00B5\U0001F600", VPropstring::utf8, "\xC2\xB5\xF0\x9F\x98\x80"},
      {"utf8 embedded zero", std::wstring(L"a\0b", 3), VPropstring::utf8, std::string("a\0b", 3)},
      {"local", L"\u00B5", VPropstring::local, "\xC2\xB5"},
      {"windows-1252", L"\u20AC\u00E9", VPropstring::windows1252, "\x80\xE9"},
      {"windows-1252 drops unrepresentable", L"a\u4E00b", VPropstring::windows1252, "ab"},
  };
  for (const ToCase& c : cases) {
    const VPropstring s(c.text);
    EXPECT_EQ(s.to(c.enc), c.expected) << c.name;
    // The output starts with a marker, so the expectation shows that to() replaces the target
    // instead of appending to it.
    std::string out = "old";
    s.to(out, c.enc);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(Propstring, PointerFormsAndLengths) {
  VPropstring s;
  // An explicit length keeps the embedded zero in the string. The size computed for output still
  // stops at the first zero.
  s.from("a\0b", VPropstring::utf8, 3);
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(s.size_in(VPropstring::utf8), 1u);  // up to the first zero
  EXPECT_EQ(s.to(VPropstring::utf8).size(), 3u);
  // npos stops at the first zero, and a length of 0 gives an empty string even for a non-empty
  // source.
  s.from("a\0b", VPropstring::utf8, npos);
  EXPECT_EQ(s, L"a");
  s.from("abc", VPropstring::utf8, 0);
  EXPECT_TRUE(s.empty());
  s = "x";
  // A null source clears a non-empty string instead of being rejected.
  s.from(nullptr, VPropstring::utf8, npos);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(VPropstring(static_cast<const char*>(nullptr), VPropstring::utf8), L"");
  EXPECT_EQ(VPropstring(static_cast<const wchar_t*>(nullptr)), L"");
  // Two characters of two UTF-8 bytes each give 4 bytes. Limiting the source to one wide character
  // gives 2.
  EXPECT_EQ(VPropstring::size_in(L"\u00B5\u00B5", VPropstring::utf8, npos), 4u);
  EXPECT_EQ(VPropstring::size_in(L"\u00B5\u00B5", VPropstring::utf8, 1), 2u);
  EXPECT_EQ(VPropstring::size_in(nullptr, VPropstring::utf8, npos), 0u);
  EXPECT_EQ(VPropstring::length_of("\xC2\xB5\xC2\xB5", VPropstring::utf8, npos), 2u);
}

TEST(Propstring, Utf16Length) {
  EXPECT_EQ(VPropstring(L"").utf16_length(), 0u);
  // Characters up to U+FFFF, including U+FFFF itself, count as one UTF-16 unit. Characters above
  // it count as two, so a + 2 + 2 = 5.
  EXPECT_EQ(VPropstring(L"ab\u00B5\uFFFF").utf16_length(), 4u);
  EXPECT_EQ(VPropstring(L"a\U0001F600\U00010000").utf16_length(), 5u);
}

// Success needs len to exceed the encoded byte count: "abc" needs 4, and "" needs 1. On success
// len is left as given. On failure len is set to the byte count, so both 2 and 3 become 3 for
// "abc".
TEST(Propstring, BufferConversion) {
  struct Case {
    std::wstring text;
    size_t len;
    bool ok;
    size_t len_after;
  } const cases[] = {
      {L"abc", 3, false, 3}, {L"abc", 4, true, 4}, {L"abc", 2, false, 3},
      {L"", 0, false, 0},    {L"", 1, true, 1},    {L"\u00B5", 2, false, 2},
  };
  for (const Case& c : cases) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    size_t len = c.len;
    EXPECT_EQ(VPropstring(c.text).to(buf, len, VPropstring::utf8), c.ok);
    EXPECT_EQ(len, c.len_after);
    const std::string narrow = VPropstring(c.text).to(VPropstring::utf8);
    if (c.ok) {
      EXPECT_EQ(std::string(buf, narrow.size()), narrow);
    }
    EXPECT_EQ(buf[c.ok ? narrow.size() : 0], '#') << "nothing written behind the text, or at all on failure";
  }
}

TEST(Propstring, UnknownEncodingLeavesTargetUnchanged) {
  // Values 3 and 7 are outside the encoding enumerators, and the error message names the raw
  // number.
  const auto bad = static_cast<VPropstring::encoding>(3);
  const auto bad7 = static_cast<VPropstring::encoding>(7);
  VPropstring s(L"keep");
  EXPECT_THROW_MSG(s.from("x", bad), std::invalid_argument, "Unknown encoding '3' found");
  EXPECT_THROW_MSG(s.from("x", bad, 1), std::invalid_argument, "Unknown encoding '3' found");
  // Each failed call leaves its target as it was: the string, the output string, and len.
  EXPECT_EQ(s, L"keep");
  std::string out = "old";
  EXPECT_THROW_MSG(s.to(out, bad7), std::invalid_argument, "Unknown encoding '7' found");
  EXPECT_EQ(out, "old");
  EXPECT_THROW_MSG(s.to(bad7), std::invalid_argument, "Unknown encoding '7' found");
  size_t len = 10;
  char buf[10];
  EXPECT_THROW_MSG(s.to(buf, len, bad7), std::invalid_argument, "Unknown encoding '7' found");
  EXPECT_EQ(len, 10u);
  EXPECT_THROW_MSG(s.size_in(bad), std::invalid_argument, "Unknown encoding '3' found");
  EXPECT_THROW_MSG(VPropstring::length_of("x", bad, 1), std::invalid_argument, "Unknown encoding '3' found");
  EXPECT_THROW_MSG(VPropstring("x", bad), std::invalid_argument, "Unknown encoding '3' found");
}

TEST(Propstring, UnknownLocalCodepage) {
  // Code page 437 is not supported. Every operation that converts through the local code page
  // fails, including assignment from narrow text, comparison with narrow text, conversion to
  // std::string and building a VProp from a narrow literal.
  CodepageOverride oem(437);
  VPropstring s(L"keep");
  EXPECT_THROW_MSG(s.from("x", VPropstring::local), std::invalid_argument, "Unknown codepage 437");
  EXPECT_THROW_MSG(s = "x", std::invalid_argument, "Unknown codepage 437");
  EXPECT_THROW_MSG(s = std::string("x"), std::invalid_argument, "Unknown codepage 437");
  EXPECT_THROW_MSG((void)(s == "keep"), std::invalid_argument, "Unknown codepage 437");
  EXPECT_THROW_MSG((void)static_cast<std::string>(s), std::invalid_argument, "Unknown codepage 437");
  EXPECT_THROW_MSG(VProp v("x"), std::invalid_argument, "Unknown codepage 437");
  EXPECT_EQ(s, L"keep");
  // Explicit utf8 and windows-1252 conversions do not consult the local code page, so they still
  // work.
  EXPECT_EQ(s.to(VPropstring::utf8), "keep");
  EXPECT_EQ(s.to(VPropstring::windows1252), "keep");
}

TEST(Propstring, LocalCodepageFromTheTable) {
  CodepageOverride latin1(1252);
  // With 1252 as the local code page, a single byte decodes and converts back to the same byte.
  const VPropstring s("\xE9", VPropstring::local);
  EXPECT_EQ(s, L"\u00E9");
  EXPECT_EQ(static_cast<std::string>(s), "\xE9");
}

TEST(Propstring, Comparisons) {
  const VPropstring s(L"a\u4E00b");
  EXPECT_TRUE(s == L"a\u4E00b");
  EXPECT_FALSE(s == L"A\u4E00b");
  EXPECT_TRUE(s == std::wstring(L"a\u4E00b"));
  // Comparison with narrow text converts through the local code page first.
  EXPECT_TRUE(s ==
              "a\xE4\xB8\x80"
              "b");  // the local code page is UTF-8
  CodepageOverride latin1(1252);
  EXPECT_TRUE(s == "ab") << "a character the local code page lacks is dropped before comparing";
  // A null wide pointer compares equal to an empty string.
  EXPECT_TRUE(VPropstring(L"") == static_cast<const wchar_t*>(nullptr));
}

struct NarrowFormatCase {
  std::string expected;
  std::string actual;
};

TEST(FormatString, Narrow) {
  const std::string long_text(10000, 'x');
  // Formatting stops at an embedded zero produced by %c, so "ab%cd" yields only "ab". Results over
  // 10000 characters must come back whole.
  const NarrowFormatCase cases[] = {
      {"5-x", format_string("%d-%s", 5, "x")},
      {"", format_string("%s", "")},
      {"", format_string("%c", '\0')},
      {"", format_string("%c", 0)},
      {"0", format_string("%d", 0)},
      {"ab", format_string("ab%cd", '\0')},
      {long_text + "!", format_string("%s!", long_text.c_str())},
      {std::string(5000, ' ') + "7", format_string("%5001d", 7)},
  };
  for (const NarrowFormatCase& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(FormatString, Wide) {
  const std::wstring long_text(10000, L'\u00B5');
  // nul is a wint_t, so %lc receives an argument of the type it expects.
  const wint_t nul = 0;
  struct Case {
    std::wstring expected;
    std::wstring actual;
  } const cases[] = {
      {L"5-x", format_string(L"%d-%ls", 5, L"x")},
      {L"", format_string(L"%ls", L"")},
      {L"", format_string(L"%lc", nul)},
      {L"0", format_string(L"%d", 0)},
      {L"", format_string(L"%s", "\xFF")},  // an encoding error is a failure, not a reason to grow
      {long_text + L"!", format_string(L"%ls!", long_text.c_str())},
      {std::wstring(70000, L' ') + L"7", format_string(L"%70001d", 7)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

}  // namespace
