// Value text: writing and reading single values, lists and size vectors.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "VornPropsXml.h"
#include "decimal_comma_locale.h"
#include "propsxml_test_trees.h"
#include "vorn_test.h"

namespace {

using cplx_double = std::complex<double>;
using cplx_single = std::complex<float>;

using vorn::test::array_of;

// The expected texts show floats written with twenty significant digits and trailing zeros
// dropped, so 0.1 shows its full binary value; fixed notation holds down to 0.0001, while 1e-5 and
// 1e20 switch to exponent form.
TEST(ValueText, Output) {
  // The cases expect Inf and -Inf, NaN with no sign even for a negative NaN, and -0 keeping its
  // sign.
  const double inf = HUGE_VAL;
  const struct {
    VProp value;
    const char* text;
  } cases[] = {
      {VProp(vorn_int8(-5)), "-5"},
      {VProp(vorn_uint8(200)), "200"},
      {VProp(vorn_uint64(ULLONG_MAX)), "18446744073709551615"},
      {VProp(vorn_int64(LLONG_MIN)), "-9223372036854775808"},
      {VProp(vorn_int16(-32768)), "-32768"},
      {VProp(vorn_uint32(4294967295u)), "4294967295"},
      {VProp(1.0), "1"},
      {VProp(0.5), "0.5"},
      {VProp(0.1), "0.10000000000000000555"},
      {VProp(0.1f), "0.10000000149011611938"},
      {VProp(1e20), "1e+20"},
      {VProp(1e-5), "1.0000000000000000818e-05"},
      {VProp(0.0001), "0.00010000000000000000479"},
      {VProp(-0.0), "-0"},
      {VProp(inf), "Inf"},
      {VProp(-inf), "-Inf"},
      {VProp(std::copysign(NAN, -1.0)), "NaN"},
      {VProp(4.9406564584124654e-324), "4.9406564584124654418e-324"},
      {VProp(DBL_MAX), "1.7976931348623157081e+308"},
      {VProp(true), "1"},
      {VProp(false), "0"},
      {VProp(cplx_single(1.5f, -HUGE_VALF)), "(1.5,-Inf)"},
      {VProp(std::complex<vorn_int8>(-1, 2)), "(-1,2)"},
      {VProp(cplx_double(NAN, 0)), "(NaN,0)"},
      {VProp(VPropstring(L"a b")), "a b"},
      {VProp(VPropstring(L"")), ""},
      {VProp(VPropstring(L"\u00b5m \U0001F600")), "\xC2\xB5m \xF0\x9F\x98\x80"},
      {array_of<bool>({true, false, true}), "1 0 1"},
      {array_of<int>({1, 2, 3, 4, 5, 6}, {2, 3}), "1 2 3 4 5 6"},
      {array_of<double>({}), ""},
      {array_of<VPropstring>({}), ""},
      {array_of<VPropstring>({VPropstring(L"a b"), VPropstring(L"c")}), "a b c"},
      {array_of<std::complex<short>>({{1, 2}, {-3, 4}}), "(1,2) (-3,4)"},
      {array_of<vorn_uint8>({0, 255}), "0 255"},
  };
  // Strings come out as UTF-8 bytes, and arrays of any shape as their elements joined by single
  // spaces, with an empty array giving empty text.
  for (const auto& c : cases) EXPECT_EQ(vorn_val2string(c.value), c.text) << c.text;

  // A size vector is written in the same list form as an array.
  EXPECT_EQ(VPropTextFormat().val2string(std::vector<size_t>{2, 3}), "2 3");
  EXPECT_EQ(VPropTextFormat().val2string(std::vector<size_t>{}), "");

  VPropstruct s;
  // An empty value, a struct, a cell array and an RGB value have no text form, and each throws.
  const VProp unwritable[] = {VProp(), VProp(s), array_of<VProp>({VProp(1.0)}), VProp(_s_vorn_RGB(1, 2, 3))};
  for (const VProp& v : unwritable) {
    SCOPED_TRACE(v.get_id());
    EXPECT_VORN_THROW(vorn_val2string(v), "Conversion of unknown type to string!");
  }
}

// Integers skip leading whitespace and stop at the first character that cannot continue the
// number; empty or out-of-range text reads as 0, but 8-bit types wrap, so 300 as uint8 is 300 -
// 256 = 44 and 128 as int8 is -128, and unsigned types read -1 as their maximum.
TEST(ValueText, Input) {
  // Floats accept Inf, -Inf, NaN and, for double, Infinity only in exact case and with no leading
  // space; hex text and overflow such as 1e999 or single 1e39 read as 0, while the subnormal
  // 2.5e-320 is kept.
  const double inf = HUGE_VAL;
  const struct {
    int type;
    const char* text;
    VProp expected;
  } cases[] = {
      {VORN_DT_INT32, "  42", VProp(42)},
      {VORN_DT_INT32, "42abc", VProp(42)},
      {VORN_DT_INT32, "abc", VProp(0)},
      {VORN_DT_INT32, "", VProp(0)},
      {VORN_DT_INT32, "+7", VProp(7)},
      {VORN_DT_INT32, "2147483648", VProp(0)},
      {VORN_DT_INT32, "-2147483648", VProp(INT_MIN)},
      {VORN_DT_INT32, "0x10", VProp(0)},
      {VORN_DT_INT32, "1.9", VProp(1)},
      {VORN_DT_UINT8, "300", VProp(vorn_uint8(44))},
      {VORN_DT_UINT8, "-1", VProp(vorn_uint8(255))},
      {VORN_DT_INT8, "128", VProp(vorn_int8(-128))},
      {VORN_DT_INT8, "4294967296", VProp(vorn_int8(0))},
      {VORN_DT_UINT16, "65535", VProp(vorn_uint16(65535))},
      {VORN_DT_UINT16, "65536", VProp(vorn_uint16(0))},
      {VORN_DT_UINT16, "-1", VProp(vorn_uint16(65535))},
      {VORN_DT_INT16, "-32769", VProp(vorn_int16(0))},
      {VORN_DT_UINT32, "-1", VProp(vorn_uint32(4294967295u))},
      {VORN_DT_UINT64, "18446744073709551615", VProp(vorn_uint64(ULLONG_MAX))},
      {VORN_DT_UINT64, "18446744073709551616", VProp(vorn_uint64(0))},
      {VORN_DT_INT64, "-9223372036854775808", VProp(vorn_int64(LLONG_MIN))},
      {VORN_DT_INT64, "9223372036854775808", VProp(vorn_int64(0))},
      {VORN_DT_SINGLE, "Inf", VProp(HUGE_VALF)},
      {VORN_DT_SINGLE, "-Inf", VProp(-HUGE_VALF)},
      {VORN_DT_SINGLE, "NaN", VProp(NAN)},
      {VORN_DT_SINGLE, " Inf", VProp(0.0f)},
      {VORN_DT_SINGLE, "inf", VProp(0.0f)},
      {VORN_DT_SINGLE, "1e3", VProp(1000.0f)},
      {VORN_DT_SINGLE, "1e39", VProp(0.0f)},
      {VORN_DT_SINGLE, "1e-50", VProp(0.0f)},
      {VORN_DT_DOUBLE, "Infinity", VProp(inf)},
      {VORN_DT_DOUBLE, "-In", VProp(0.0)},
      {VORN_DT_DOUBLE, "1e", VProp(0.0)},
      {VORN_DT_DOUBLE, "1e+", VProp(0.0)},
      {VORN_DT_DOUBLE, ".5", VProp(0.5)},
      {VORN_DT_DOUBLE, "5.", VProp(5.0)},
      {VORN_DT_DOUBLE, "-.", VProp(0.0)},
      {VORN_DT_DOUBLE, "0x1p3", VProp(0.0)},
      {VORN_DT_DOUBLE, "1e999", VProp(0.0)},
      {VORN_DT_DOUBLE, "1e-400", VProp(0.0)},
      {VORN_DT_DOUBLE, "2.5e-320", VProp(2.5e-320)},
      {VORN_DT_DOUBLE, "\t\n 1.5", VProp(1.5)},
      {VORN_DT_COMPLEX | VORN_DT_INT32, "(1,2)", VProp(std::complex<int>(1, 2))},
      {VORN_DT_COMPLEX | VORN_DT_INT32, "( 1, 2)", VProp(std::complex<int>(1, 2))},
      {VORN_DT_COMPLEX | VORN_DT_INT32, "(1 ,2)", VProp(std::complex<int>())},
      {VORN_DT_COMPLEX | VORN_DT_INT32, "(1,2 )", VProp(std::complex<int>())},
      {VORN_DT_COMPLEX | VORN_DT_INT32, " (1,2)", VProp(std::complex<int>())},
      {VORN_DT_COMPLEX | VORN_DT_INT32, "1", VProp(std::complex<int>())},
      {VORN_DT_COMPLEX | VORN_DT_DOUBLE, "(Inf,-Inf)", VProp(cplx_double(inf, -inf))},
      {VORN_DT_COMPLEX | VORN_DT_DOUBLE, "( Inf,0)", VProp(cplx_double())},
      {VORN_DT_COMPLEX | VORN_DT_UINT8, "(300,-1)", VProp(std::complex<vorn_uint8>(44, 255))},
      {VORN_DT_LOGICAL, "1", VProp(true)},
      {VORN_DT_LOGICAL, "0", VProp(false)},
      {VORN_DT_LOGICAL, "true", VProp(false)},
      {VORN_DT_LOGICAL, "2", VProp(false)},
      {VORN_DT_CHAR, "  a b ", VProp(VPropstring(L"a b "))},
      {VORN_DT_CHAR, "", VProp(VPropstring(L""))},
      {VORN_DT_CHAR, "   ", VProp(VPropstring(L""))},
      {VORN_DT_CHAR, "\xC2\xB5m", VProp(VPropstring(L"\u00b5m"))},
  };
  // Complex text must be "(re,im)" with spaces allowed only just after "(" or ","; a space before
  // "," or ")", a leading space or a bare number gives (0,0). Logical reads only 1 as true, and
  // char text loses leading but not trailing blanks.
  for (const auto& c : cases) {
    std::string text = c.text;
    const VProp read = vorn_string2val(text, c.type);
    EXPECT_EQ(read.get_id(), c.expected.get_id()) << c.text;
    EXPECT_TRUE(read == c.expected) << '"' << c.text << "\" read as " << vorn_val2string(read);
    // The text is passed by non-const reference, and reading must leave it unchanged.
    EXPECT_EQ(text, c.text);
  }
  // Array, empty, struct, RGB, cell and complex logical codes are not readable types, and each
  // throws.
  for (int code : {int(VORN_DT_ARRAY | VORN_DT_INT32), 0, int(VORN_DT_STRUCT), int(VORN_DT_RGB),
                   int(VORN_DT_CELL), int(VORN_DT_COMPLEX | VORN_DT_LOGICAL)}) {
    std::string text = "1";
    SCOPED_TRACE(code);
    EXPECT_VORN_THROW(vorn_string2val(text, code), "Conversion of string to invalid type!");
  }
}

// Unlike vorn_string2val, which gave 0 for bad text in the Input cases, string2val leaves the
// caller's variable unchanged, and for double and float it also returns false.
TEST(ValueText, FailedReadsKeepTheTarget) {
  const VPropTextFormat format;
  const char* bad_texts[] = {"", "x", " Inf", "(1,2", "--1", "+", "-In"};
  for (const char* text : bad_texts) {
    double d = 7.5;
    float f = 7.5f;
    int i = 7;
    vorn_uint64 u = 7;
    vorn_uint8 b = 7;
    bool l = true;
    std::complex<short> c(7, 8);
    EXPECT_FALSE(format.string2val(text, d)) << text;
    EXPECT_FALSE(format.string2val(text, f)) << text;
    // Only the float reads are checked for false; for these types the test checks only that the
    // old value stays.
    format.string2val(text, i);
    format.string2val(text, u);
    format.string2val(text, b);
    format.string2val(text, l);
    format.string2val(text, c);
    EXPECT_EQ(d, 7.5) << text;
    EXPECT_EQ(f, 7.5f) << text;
    EXPECT_EQ(i, 7) << text;
    EXPECT_EQ(u, 7u) << text;
    EXPECT_EQ(b, 7) << text;
    EXPECT_TRUE(l) << text;
    EXPECT_EQ(c, std::complex<short>(7, 8)) << text;
  }
  int i = 7;
  vorn_uint64 u = 7;
  double d = 7.5;
  // Overflow is also a failure: 1e999 as double and a 23-digit number as int or uint64 keep the
  // old values.
  EXPECT_FALSE(format.string2val("1e999", d));
  EXPECT_EQ(d, 7.5);
  EXPECT_FALSE(format.string2val("99999999999999999999999", i));
  EXPECT_FALSE(format.string2val("99999999999999999999999", u));
  EXPECT_EQ(i, 7);
  EXPECT_EQ(u, 7u);
  VPropstring s(L"keep");
  // Blank text is not read as a string; it returns false and keeps the old text.
  EXPECT_FALSE(format.string2val("  ", s));
  EXPECT_EQ(s, L"keep");
}

// string2val on an array appends to what is already there, so each case starts with -1 and expects
// it first; items split on single or repeated spaces, and blank text returns false.
TEST(ValueText, Lists) {
  const double inf = HUGE_VAL;
  const struct {
    const char* text;
    bool ok;
    std::vector<double> appended;
  } cases[] = {
      {"1 2 3", true, {1, 2, 3}}, {"1  2 ", true, {1, 2}},
      {" 1", true, {1}},          {"", false, {}},
      {"   ", false, {}},         {"1 x", false, {1}},
      {"1,2", false, {1}},        {"1\t2", false, {1}},
      {"1 2\n", false, {1, 2}},   {"1 Inf -Inf", true, {1, inf, -inf}},
      {"Infinity", false, {inf}},
  };
  const VPropTextFormat format;
  for (const auto& c : cases) {
    VProparray<double> a;
    a.push_back(-1);
    // On a bad item, the items before it stay appended and the result is false, so "1 x" leaves
    // {-1, 1}; tabs, commas and a trailing newline are not separators by default.
    EXPECT_EQ(format.string2val(c.text, a), c.ok) << '"' << c.text << '"';
    std::vector<double> expected{-1};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(static_cast<std::vector<double>&>(a), expected) << '"' << c.text << '"';
  }
  VProparray<double> nan_list;
  EXPECT_TRUE(format.string2val("NaN 0", nan_list));
  ASSERT_EQ(nan_list.size(), 2u);
  EXPECT_TRUE(std::isnan(nan_list[0]));

  VProparray<cplx_double> complex_list;
  EXPECT_TRUE(format.string2val("(1,2) (3,4)", complex_list));
  EXPECT_EQ(complex_list.size(), 2u);
  VProparray<bool> logical_list;
  EXPECT_TRUE(format.string2val("1 0 1", logical_list));
  EXPECT_EQ(logical_list.size(), 3u);
  // A size vector is appended to as well: {9} plus "2 3" gives {9, 2, 3}.
  std::vector<size_t> sizes{9};
  EXPECT_TRUE(format.string2val("2 3", sizes));
  EXPECT_EQ(sizes, std::vector<size_t>({9, 2, 3}));

  VPropTextFormat commas;
  // Any character of separator splits items on reading, and the first one joins them on writing,
  // so "1,2;3" reads three ints and writes back as "1,2,3".
  commas.separator = ",;";
  VProparray<int> ints;
  EXPECT_TRUE(commas.string2val("1,2;3", ints));
  EXPECT_EQ(ints.size(), 3u);
  EXPECT_EQ(commas.val2string(ints), "1,2,3");
}

// The readers take what the C++ streams take in the classic locale.
template <class Stored, class Extracted = Stored>
void expect_like_streams(const char* text) {
  std::istringstream stream(text);
  // The classic locale keeps a global locale from changing what the stream accepts.
  stream.imbue(std::locale::classic());
  // Extracted lets a type be read through another: vorn_uint8 is compared with an int extraction
  // cast to vorn_uint8, which wraps as the reader does.
  Extracted extracted{};
  const bool stream_ok = static_cast<bool>(stream >> extracted);
  Stored read{};
  const bool read_ok = VPropTextFormat().string2val(text, read);
  // Success must match both ways, so the reader fails exactly where the stream fails, including
  // out-of-range integers and empty text.
  EXPECT_EQ(read_ok, stream_ok) << '"' << text << "\" as " << typeid(Stored).name();
  if (stream_ok && read_ok) {
    const Stored expected = static_cast<Stored>(extracted);
    // memcmp compares bits, so -0 read as +0 fails here although == would pass.
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << '"' << text << '"';
  }
}

TEST(ValueText, ReadsLikeStreams) {
  const char* integer_texts[] = {"0",
                                 "-0",
                                 "+0",
                                 "007",
                                 "-",
                                 "+",
                                 "--1",
                                 "+-1",
                                 " \t12",
                                 "12 ",
                                 "1e3",
                                 "0x1",
                                 "127",
                                 "128",
                                 "255",
                                 "256",
                                 "-129",
                                 "32767",
                                 "32768",
                                 "-32768",
                                 "-32769",
                                 "65535",
                                 "65536",
                                 "-65535",
                                 "2147483647",
                                 "2147483648",
                                 "-2147483649",
                                 "4294967295",
                                 "4294967296",
                                 "-4294967295",
                                 "9223372036854775807",
                                 "9223372036854775808",
                                 "-9223372036854775808",
                                 "-9223372036854775809",
                                 "18446744073709551615",
                                 "18446744073709551616",
                                 "-18446744073709551615",
                                 "99999999999999999999999999",
                                 ""};
  for (const char* text : integer_texts) {
    expect_like_streams<short>(text);
    expect_like_streams<unsigned short>(text);
    expect_like_streams<int>(text);
    expect_like_streams<unsigned int>(text);
    expect_like_streams<long long>(text);
    expect_like_streams<unsigned long long>(text);
    expect_like_streams<vorn_uint8, int>(text);
  }
  const char* float_texts[] = {"0",
                               "-0",
                               "1.5",
                               "+1.5",
                               ".5",
                               "5.",
                               ".",
                               "-.",
                               "1e5",
                               "1E5",
                               "1e+5",
                               "1e-5",
                               "1e",
                               "1e+",
                               "e5",
                               ".e5",
                               "1.e5",
                               "1e5.5",
                               "1e5e5",
                               "00.25",
                               "0x10",
                               "1e400",
                               "-1e400",
                               "1e-400",
                               "3e38",
                               "3.5e38",
                               "1e-45",
                               "1e-46",
                               "2.5e-320",
                               "1..5",
                               " \n 7",
                               "7 ",
                               "1.7976931348623157e308",
                               "1.7976931348623159e308",
                               "4.9e-324",
                               "2.4e-324",
                               "123456789012345678901234567890",
                               "0.000000000000000000000000000000001"};
  for (const char* text : float_texts) {
    expect_like_streams<float>(text);
    expect_like_streams<double>(text);
  }
  // Without boolalpha a stream reads bool as a number, taking 0 and 1 and failing on other numbers
  // and on "true".
  for (const char* text : {"0", "1", "2", "-1", "01", "+1", "-0", "true", ""})
    expect_like_streams<bool>(text);
}

// Returns values that often hit edge cases: about one draw in four is a listed special value, and
// the rest come from random bits.
template <class T>
T random_value(std::mt19937_64& rng) {
  if constexpr (std::is_floating_point_v<T>) {
    using limits = std::numeric_limits<T>;
    const T specials[] = {T(0),
                          -T(0),
                          limits::denorm_min(),
                          -limits::denorm_min(),
                          limits::min(),
                          limits::max(),
                          -limits::max(),
                          limits::lowest(),
                          limits::infinity(),
                          -limits::infinity(),
                          limits::quiet_NaN(),
                          limits::epsilon(),
                          limits::min() / 3};
    // The other draws reinterpret random bits, so subnormals, infinities and NaNs with any payload
    // also occur.
    const auto pick = rng() % 4;
    if (pick == 0) return specials[rng() % std::size(specials)];
    using bits_type = std::conditional_t<sizeof(T) == 4, unsigned int, unsigned long long>;
    T value;
    bits_type bits = static_cast<bits_type>(rng());
    std::memcpy(&value, &bits, sizeof value);
    return std::isnan(value) ? limits::quiet_NaN() : value;  // "NaN" reads back the quiet NaN
  } else if constexpr (std::is_same_v<T, bool>) {
    return rng() & 1;
  } else {
    // One draw in four takes min, max, 0 or 1; the rest truncate the 64-bit draw to T.
    const T specials[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(1)};
    if (rng() % 4 == 0) return specials[rng() % 4];
    return static_cast<T>(rng());
  }
}

// Each of 2000 values must come back from its own text with identical bits, then all of them again
// as one list, both alone and as complex pairs.
template <class T>
void round_trip(std::mt19937_64& rng) {
  const VPropTextFormat format;
  VProparray<T> array;
  VProparray<std::complex<T>> complex_array;
  for (int i = 0; i < 2000; ++i) {
    const T value = random_value<T>(rng);
    T back{};
    ASSERT_TRUE(format.string2val(format.val2string(value), back)) << format.val2string(value);
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << format.val2string(value);
    array.push_back(value);
    complex_array.push_back({value, random_value<T>(rng)});
  }
  VProparray<T> array_back;
  ASSERT_TRUE(format.string2val(format.val2string(array), array_back));
  ASSERT_EQ(array_back.size(), array.size());
  EXPECT_EQ(std::memcmp(array_back.data(), array.data(), array.size() * sizeof(T)), 0);
  VProparray<std::complex<T>> complex_back;
  ASSERT_TRUE(format.string2val(format.val2string(complex_array), complex_back));
  ASSERT_EQ(complex_back.size(), complex_array.size());
  // A complex value is two T side by side, hence size * sizeof(T) * 2 bytes.
  EXPECT_EQ(std::memcmp(complex_back.data(), complex_array.data(), complex_array.size() * sizeof(T) * 2), 0);
}

TEST(ValueText, SeededRoundTripGivesTheSameBits) {
  // A fixed seed gives the same values on every run; all the round trips draw from one engine in
  // turn, so adding or reordering a call changes what later calls get.
  std::mt19937_64 rng(20261214);
  round_trip<vorn_uint8>(rng);
  round_trip<vorn_int8>(rng);
  round_trip<vorn_uint16>(rng);
  round_trip<vorn_int16>(rng);
  round_trip<vorn_uint32>(rng);
  round_trip<vorn_int32>(rng);
  round_trip<vorn_uint64>(rng);
  round_trip<vorn_int64>(rng);
  round_trip<vorn_single>(rng);
  round_trip<vorn_double>(rng);
  const VPropTextFormat format;
  VProparray<bool> logical;
  for (int i = 0; i < 100; ++i) logical.push_back(random_value<bool>(rng));
  VProparray<bool> logical_back;
  ASSERT_TRUE(format.string2val(format.val2string(logical), logical_back));
  // vector<bool> packs its bits, so it is compared with == rather than memcmp.
  EXPECT_EQ(static_cast<std::vector<bool>&>(logical_back), static_cast<std::vector<bool>&>(logical));
}

TEST(ValueText, Streams) {
  const VPropTextFormat format;
  std::ostringstream out;
  // write_val follows the stream's precision, so precision 3 turns 2/3 into 0.667, and write_list
  // puts no separator after the last item.
  out.precision(3);
  format.write_val(2.0 / 3.0, out);
  out << '|';
  format.write_list(std::vector<int>{1, 2}, out);
  EXPECT_EQ(out.str(), "0.667|1 2");

  std::istringstream in("-Inf 5 (1,2)");
  double d = 0;
  // read_val takes one value and leaves the rest, " 5 (1,2)", unread in the stream.
  EXPECT_TRUE(format.read_val(in, d));
  EXPECT_EQ(d, -HUGE_VAL);
  std::istringstream list_in("1 2 3");
  std::vector<double> list;
  EXPECT_TRUE(format.read_list(list_in, list));
  EXPECT_EQ(list, std::vector<double>({1, 2, 3}));
  // A failed single or double leaves the stream where it began, its error state cleared.
  for (const char* text : {" Inf", "-In", "In", "x", "1e", "-Inx"}) {
    std::istringstream bad(text);
    float f = 2.5f;
    EXPECT_FALSE(format.read_val(bad, d)) << text;
    EXPECT_FALSE(format.read_val(bad, f)) << text;
    EXPECT_EQ(d, -HUGE_VAL) << text;
    EXPECT_EQ(f, 2.5f) << text;
    EXPECT_TRUE(bad.good()) << text;
    EXPECT_EQ(bad.tellg(), 0) << text;
  }
  std::istringstream bad_int("x");
  int i = 3;
  EXPECT_FALSE(format.read_val(bad_int, i));
  // A failed integer read, unlike a float one, leaves failbit set on the stream.
  EXPECT_TRUE(bad_int.fail());
  EXPECT_EQ(i, 3);
}

TEST(ValueText, IndependentOfDecimalCommaLocale) {
  vorn::test::DecimalCommaLocale locale;
  // The locale may be missing on the machine, in which case the test is skipped and reports why.
  if (!locale.active()) GTEST_SKIP() << locale.reason();
  EXPECT_EQ(vorn_val2string(VProp(1.5)), "1.5");
  // Under that locale the output still has no decimal comma and no digit grouping.
  EXPECT_EQ(vorn_val2string(array_of<double>({1234567.25, -0.5})), "1234567.25 -0.5");
  std::string text = "1.5";
  EXPECT_TRUE(vorn_string2val(text, VORN_DT_DOUBLE) == VProp(1.5));
  text = "(2.5,-1e3)";
  // Reading still takes '.' as the decimal point under that locale, for complex parts too.
  EXPECT_TRUE(vorn_string2val(text, VORN_DT_COMPLEX | VORN_DT_SINGLE) == VProp(cplx_single(2.5f, -1000.0f)));
}

}  // namespace
