// Unit text: reading with prefixes, products, quotients and powers; formatting with named units.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "VornUnits.h"
#include "decimal_comma_locale.h"
#include "units/unit_table.h"
#include "vorn_test.h"

namespace {

using si::fraction;
using si::value;

// Wraps the text constructor so the table rows read as plain text-to-value pairs.
value read(const std::string& text) { return value(text); }

// A default value with the valid flag cleared. In the tables it means "does not read", and only
// its validity is compared.
value invalid() {
  value v;
  v.valid = false;
  return v;
}

// Rows fix the grammar. One leading blank is allowed but a trailing blank is not, and " " alone is
// the dimensionless 1. Blanks around operators fail. A prefix applies only where a unit allows it:
// "kt" is 1e6 kg, while "Mg", "dt" and "ks" fail. A bare prefix such as "k" is the number 1000.
// "^" takes an integer or a parenthesised fraction, so "m^1/2" is m divided by 2. Chained powers
// multiply, so "m^2^3" gives m^6.
TEST(UnitText, Reading) {
  const value m(si::metre), s(si::second), kg(si::kilogram), one;
  const struct {
    const char* text;
    value expected;  // invalid: the text does not read
  } cases[] = {
      // numbers and blanks
      {"5 km", 5000 * si::metre},
      {"km", 1000 * si::metre},
      {"1.5e3 m", 1500 * si::metre},
      {".5 m", 0.5 * si::metre},
      {"5. m", 5 * si::metre},
      {"+5 m", 5 * si::metre},
      {"5   m", 5 * si::metre},
      {" m", m},
      {"-2.5E-3 s", -2.5e-3 * si::second},
      {"-m", invalid()},
      {"1.2.3", invalid()},
      {"", invalid()},
      {" ", one},
      {"m ", invalid()},
      // prefixes
      {"mm", si::millimetre},
      {"Mg", invalid()},
      {"hg", 0.1 * si::kilogram},
      {"kt", 1e6 * si::kilogram},
      {"dt", invalid()},
      {"ks", invalid()},
      {"ds", 0.1 * si::second},
      {"kkg", invalid()},
      {"am", 1e-18 * si::metre},
      {"um", si::micrometre},
      {"\xB5m", si::micrometre},
      {"ms", si::millisecond},
      {"hPa", 100 * si::pascal},
      {"keV", si::kiloelectronvolt},
      {"uCi", 37000 * si::hertz},
      {"kg", si::kilogram},
      {"mg", si::milligram},
      {"k", 1000.0},
      {"2 k", 2000.0},
      {"d", 0.1},
      {"min", invalid()},
      {"KG", invalid()},
      {"xm", invalid()},
      // whole symbols win over prefixes
      {"m", m},
      {"cd", si::candela},
      {"Pa", si::pascal},
      {"h", si::hour},
      {"T", si::tesla},
      {"G", si::gauss},
      {"e", si::elementary_charge},
      {"pc", si::parsec},
      {"mol", si::mole},
      {"Bq", si::becquerel},
      {"Ci", si::curie},
      {"lux", si::lux},
      {"ohm", si::ohm},
      {"angstrom", si::angstrom},
      // powers
      {"5 m^2", 25 * si::metre * si::metre},
      {"(5 m)^2", 25 * si::metre * si::metre},
      {"m^(1/2)", m ^ fraction(1, 2)},
      {"m^(-1/2)", m ^ fraction(-1, 2)},
      {"m^1/2", 0.5 * si::metre},
      {"m^-1", 1.0 / si::metre},
      {"m^(1/-2)", invalid()},
      {"(m^2)^(1/2)", m},
      {"m^2^3", m ^ fraction(6)},
      {"m^(2)", invalid()},
      {"m^", invalid()},
      {"^2", invalid()},
      // products and quotients
      {"(kg*m)/(s*s)", si::newton},
      {"kg*m/s^2", si::newton},
      {"(m)*(s)", m * s},
      {"m/s/s", m / s / s},
      {"m/s*s", m},
      {"((m)", invalid()},
      {"(m))", invalid()},
      {"m)*(s", invalid()},
      {"m / s", invalid()},
      {"kg m", invalid()},
      {"/s", invalid()},
      {"m*", invalid()},
      {"2*3 m", 6 * si::metre},
      // numbers next to symbols
      {"5eV", invalid()},
      {"5 eV", 5 * si::electronvolt},
      {"5e+m", 5 * si::metre},
      {"1e5e", 1e5 * si::elementary_charge},
      {"5e", invalid()},
      {"1e999 m", value(si::metre) * HUGE_VAL},
  };
  for (const auto& c : cases) {
    const value v = read(c.text);
    EXPECT_EQ(v.is_valid(), c.expected.is_valid()) << '"' << c.text << '"';
    if (c.expected.is_valid()) {
      // "1e999 m" overflows to infinity, so an infinite result is accepted when its base number
      // matches the expected one.
      EXPECT_TRUE(v == c.expected || (std::isinf(v.base_value) && v.base_value == c.expected.base_value))
          << '"' << c.text << "\" read as " << v.format(6, 1);
      for (int i = 0; i < si::n_base_dimensions; ++i)
        EXPECT_EQ(v.exponents[i], c.expected.exponents[i]) << '"' << c.text << "\", exponent " << i;
    } else {
      // A failed read leaves the value at its defaults, base number 1 and zero exponents, rather
      // than a partial result.
      EXPECT_EQ(v.base_value, 1.0) << c.text;
      EXPECT_EQ(v.exponents[0], fraction()) << c.text;
    }
  }
  // The text "(-1/2)" yields the same sign-on-denominator form as fraction reduction.
  EXPECT_EQ(read("m^(-1/2)").exponents[0].denominator, -2);
}

// Parentheses may nest 512 deep, and one level more fails. Operators and powers are not nesting,
// so 20000 repetitions of "*m/m" or "^1" still read as one metre.
TEST(UnitText, NestingIsLimited) {
  const auto nested = [](int levels) { return std::string(levels, '(') + "m" + std::string(levels, ')'); };
  EXPECT_EQ(read(nested(512)), value(si::metre));
  EXPECT_FALSE(read(nested(513)).is_valid());
  EXPECT_FALSE(read(nested(200000)).is_valid());
  // Long chains of operators and powers do not nest.
  std::string product = "m";
  for (int i = 0; i < 20000; ++i) product += "*m/m";
  EXPECT_EQ(read(product), value(si::metre));
  std::string power = "m";
  for (int i = 0; i < 20000; ++i) power += "^1";
  EXPECT_EQ(read(power), value(si::metre));
}

// Texts of a million characters read or fail in one pass, whatever their nesting: parentheses
// far beyond the limit, and long chains of products inside 500 levels of parentheses with
// operators at every level (the benchmark shows the cost linear in the length).
TEST(UnitText, MillionCharacterTexts) {
  // Half a million "(" followed by as many ")" fails on depth alone.
  const size_t n = 1000000;
  EXPECT_FALSE(read(std::string(n / 2, '(') + std::string(n / 2, ')')).is_valid());
  std::string nested;
  for (int i = 0; i < 500; ++i) nested += "(s*";
  // Each "(s*…/s)" level adds and removes one second. With 500 levels of three characters on each
  // side, chain is (1000000 − 3000)/2 = 498500, so the metre exponent is chain plus the final "m",
  // 498501.
  const size_t chain = (n - nested.size() * 2) / 2;
  for (size_t i = 0; i < chain; ++i) nested += "m*";
  nested += "m";
  for (int i = 0; i < 500; ++i) nested += "/s)";
  const value v = read(nested);
  ASSERT_TRUE(v.is_valid());
  EXPECT_EQ(v.exponents[0], fraction(static_cast<int>(chain) + 1));
  EXPECT_EQ(v.exponents[2], fraction());
  EXPECT_FALSE(read(nested.substr(1)).is_valid());  // one "(" short
  std::string powers = "m";
  for (size_t i = 0; i < n / 2; ++i) powers += "^1";
  EXPECT_EQ(read(powers), value(si::metre));
}

// Reading never throws, also when memory runs out: a child reads a long text with its address
// space limited to a little more than it holds already, and the text does not read.
TEST(UnitText, TextTooLongForTheMemoryLeftDoesNotRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
  // Forking confines the address-space limit to a child process. _exit ends the child without
  // running the test framework's teardown, and the exit code reports the outcome to the parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string text = "m";
    for (int i = 0; i < (16 << 20); ++i) text += "*m";
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The first field of /proc/self/statm is the current size in pages. For example, 100000 pages
    // of 4096 bytes is about 390 MiB, and the limit adds 32 MiB to that. This is less than reading
    // the 32-million-character text would take.
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (32u << 20);
    const rlimit address_space = {limit, limit};
    if (setrlimit(RLIMIT_AS, &address_space) != 0) _exit(4);
    try {
      _exit(value(text).is_valid() ? 3 : 0);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: an exception, 3: the text read, 4: no limit";
}

// A failed set_value() returns false and clears validity but still stores the number. in() gives
// the number in the named unit, and NaN when the dimensions differ, when the unit text fails, or
// when the value itself is invalid.
TEST(UnitText, SetValueAndIn) {
  value v;
  EXPECT_FALSE(v.set_value("nonsense", 2.0));
  EXPECT_FALSE(v.is_valid());
  EXPECT_EQ(v.base_value, 2.0);
  EXPECT_TRUE(v.set_value("um", 3.0));
  EXPECT_EQ(v, value(3 * si::micrometre));

  const value length(1500 * si::metre);
  EXPECT_EQ(length.in("km"), 1.5);
  EXPECT_TRUE(std::isnan(length.in("s")));
  EXPECT_TRUE(std::isnan(length.in("kkg")));
  EXPECT_TRUE(std::isnan(invalid().in("")));

  v = std::string("5 km");
  EXPECT_EQ(v.base_value, 5000.0);
  v = std::string("5 kkm");
  EXPECT_FALSE(v.is_valid());
}

// According to the rows, flag 1 puts a blank before the unit, flag 2 picks a prefixed or named
// unit, and flag 4 also prefixes a dimensionless number ("5.00 k"). A number of exactly 1 is
// written without digits. 999.9 m rounds up to three digits and moves to the next prefix, giving
// "1.00 km".
TEST(UnitText, FormattingExamples) {
  const struct {
    value v;
    int flags;
    const char* text;
  } cases[] = {
      {5000 * si::metre, 3, "5.00 km"},
      {5000 * si::metre, 0, "5.00e3m"},
      {0.5 * si::metre, 3, "0.500 m"},
      {0.5 * si::metre, 2, "500mm"},
      {0.05 * si::metre, 3, "50.0 mm"},
      {999.9 * si::metre, 3, "1.00 km"},
      {1000 * si::metre, 3, "1 km"},
      {si::kilogram, 3, "1 kg"},
      {si::kilogram, 1, "1.00e3 g"},
      {1000 * si::kilogram, 3, "1.00e6 g"},
      {1001 * si::kilogram, 3, "1.00 t"},
      {3600 * si::second, 3, "3.60e3 s"},
      {si::metre * si::metre, 3, "1.00e28 barn"},
      {5000.0, 7, "5.00 k"},
      {5000.0, 3, "5.00e3 "},
      {12345.678 * si::volt, 3, "12.3 kV"},
      {si::degree, 3, "17.5 mrad"},
      // beyond the examples
      {2e-6 * si::metre, 3, "2.00 \xB5m"},
      {0.0 * si::newton, 3, "0.000 N"},
      {-0.0 * si::metre, 2, "0.000m"},
      {-5000 * si::metre, 3, "-5.00 km"},
      {1.0, 3, "1 "},
      {0.25, 1, "0.250 "},
      {si::metre / si::second / si::second, 3, "1 m/s^2"},
      {si::kilogram / (si::metre * si::metre * si::metre), 3, "1 kg/m^3"},
      {1.0 / si::metre, 0, "1/m"},
      {1.0 / si::metre, 1, "1 1/m"},
      {si::hertz, 3, "1 Hz"},
      {si::joule, 3, "1 J"},
      {si::atmosphere, 3, "101 kPa"},
      {si::curie, 3, "37.0 GHz"},
      {5e30 * si::metre, 3, "5.00e30 m"},
      {1e-30 * si::second, 3, "1.00e-30 s"},
      {4.94e-324 * si::ampere, 3, "4.94e-324 A"},
      {1e-320, 0, "1.00e-320"},
      {2.5 * si::kelvin, 3, "2.50 K"},
      {12345.0, 1, "1.23e4 "},
      {value(si::metre) ^ fraction(1, 2), 3, "1 m^(1/2)"},
      {value(si::metre) ^ fraction(-1, 2), 3, "1 m^(1/-2)"},
      {value(si::second) ^ fraction(-3, 2), 3, "1 s^(3/-2)"},
      {value(si::second) ^ fraction(-2, 3), 3, "1 1/s^(2/3)"},
      {invalid(), 3, "1 1"},
      {invalid(), 2, "1"},
      {value(NAN), 3, "nan "},
      {-HUGE_VAL * si::metre, 3, "-inf m"},
      {1e308 * si::metre * si::metre, 3, "inf barn"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.format(3, c.flags), c.text) << c.text;

  std::string number, unit;
  // The two-string overload returns the number and the unit separately, without the blank between
  // them.
  value(5000 * si::metre).format(number, unit, 3, 3);
  EXPECT_EQ(number, "5.00");
  EXPECT_EQ(unit, "km");
}

// Digit counts below 1 act as 1, so 1, 0 and -5 all give "1e3 s".
TEST(UnitText, FormattingDigits) {
  const value v(1234.5678 * si::second);
  const struct {
    int digits;
    const char* text;
  } cases[] = {{1, "1e3 s"}, {0, "1e3 s"}, {-5, "1e3 s"}, {6, "1.23457e3 s"}, {12, "1.23456780000e3 s"}};
  for (const auto& c : cases) EXPECT_EQ(v.format(c.digits, 3), c.text) << c.digits;

  // Any number of digits, without a fixed buffer: the exact expansion, then zeros.
  const std::string many = value(0.1 * si::metre).format(2000, 1);
  // "0." plus 2000 digits plus " m" is 2004 characters. The digits are the exact binary expansion
  // of 0.1, padded with zeros.
  EXPECT_EQ(many.size(), 2u + 2000 + 2);
  EXPECT_EQ(many.substr(0, 30), "0.1000000000000000055511151231");
  EXPECT_EQ(many.substr(many.size() - 4), "00 m");
}

// Twelve digits with flags 3 write a text that reads back to an equal value, named and prefixed
// units included.
TEST(UnitText, WrittenTextReadsBack) {
  const value values[] = {5000 * si::metre, 0.05 * si::metre, 1001 * si::kilogram,  12345.678 * si::volt,
                          3 * si::millibar, si::lux,          4.2 * si::nanoampere, si::gray};
  for (const value& v : values) {
    const std::string text = v.format(12, 3);
    EXPECT_EQ(read(text), v) << text;
  }
}

// decimal_exponent(999.9) is 3, which matches 999.9 m being written as "1.00 km". prefix_exponent
// returns 1000 for a letter that is not a prefix. prefix_letter returns 0 where no letter is used,
// such as for 0 or -2. exponent_text drops the sign of whole exponents ("^3" for -3) and writes
// fractions with the sign on the denominator.
TEST(UnitText, Helpers) {
  using namespace si::detail;
  EXPECT_EQ(decimal_exponent(999.9), 3);
  EXPECT_EQ(decimal_exponent(0.05), -2);
  EXPECT_EQ(decimal_exponent(0.0), 0);
  EXPECT_EQ(decimal_exponent(NAN), 0);
  EXPECT_EQ(decimal_exponent(-HUGE_VAL), 0);
  EXPECT_EQ(prefix_exponent('u'), -6);
  EXPECT_EQ(prefix_exponent('\xB5'), -6);
  EXPECT_EQ(prefix_exponent('x'), 1000);
  EXPECT_EQ(prefix_letter(-6), '\xB5');
  EXPECT_EQ(prefix_letter(0), 0);
  EXPECT_EQ(prefix_letter(-2), 0);
  EXPECT_EQ(power_of_ten(-6), 1e-6);
  EXPECT_EQ(power_of_ten(22), 1e22);
  EXPECT_EQ(power_of_ten(0), 1.0);
  EXPECT_EQ(exponent_text(fraction(1)), "");
  EXPECT_EQ(exponent_text(fraction(-3)), "^3");
  EXPECT_EQ(exponent_text(fraction(-1, 2)), "^(1/-2)");
}

// The table has 41 rows. The first nine are the base units in slot order, and row 9 is the
// dimensionless unit with an empty symbol. "Bq" occurs twice. Tonne allows prefixes only from 0 to
// 24, which is why "kt" reads and "dt" does not.
TEST(UnitTable, Rows) {
  const auto& table = si::detail::unit_table();
  ASSERT_EQ(table.size(), 41u);
  const char* base_symbols[] = {"m", "kg", "s", "A", "K", "mol", "cd", "rad", "sr"};
  for (int i = 0; i < si::n_base_dimensions; ++i) {
    EXPECT_EQ(table[i].symbol, base_symbols[i]);
    EXPECT_EQ(table[i].exponents[i], fraction(1)) << i;
  }
  for (const si::unit& row : table) EXPECT_TRUE(row.is_valid()) << row.symbol;
  EXPECT_EQ(table[9].symbol, "");
  EXPECT_TRUE(table[9].is_dimensionless());
  EXPECT_EQ(table[25].symbol, "Bq");
  EXPECT_EQ(table[39].symbol, "Bq");
  EXPECT_EQ(table[40].symbol, "Ci");
  EXPECT_EQ(table[40].min_prefix, -24);
  EXPECT_EQ(table[28].symbol, "t");
  EXPECT_EQ(table[28].min_prefix, 0);
  EXPECT_EQ(table[28].max_prefix, 24);
}

// Under a decimal-comma locale, reading and writing still use ".", and "1,5" is rejected. The test
// skips when no such locale can be set or made.
TEST(UnitText, IndependentOfDecimalCommaLocale) {
  vorn::test::DecimalCommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << locale.reason();
  EXPECT_EQ(read("1.5 m"), value(1.5 * si::metre));
  EXPECT_EQ(read("2.5e-3 km"), value(2.5 * si::metre));
  EXPECT_FALSE(read("1,5 m").is_valid());
  EXPECT_EQ(value(1.5 * si::metre).format(3, 3), "1.50 m");
  EXPECT_EQ(value(12345.678 * si::volt).format(3, 1), "1.23e4 V");
}

// The first use of the unit table, from eight threads at once, in a process of its own.
TEST(UnitTableDeathTest, FirstUseFromEightThreads) {
  // The "threadsafe" style runs the check in a freshly started process, so the table is first used
  // inside the race. Each thread waits until all eight are counted before reading, formatting and
  // checking the table size. The child exits with 0 only if no thread saw a wrong result.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto race = [] {
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < 8) {
        }
        const value v(std::string("5 km"));
        if (v.base_value != 5000.0 || v.format(3, 3) != "5.00 km" || si::detail::unit_table().size() != 41)
          wrong.fetch_add(1);
      });
    for (std::thread& thread : threads) thread.join();
    std::exit(wrong.load() == 0 ? 0 : 1);
  };
  EXPECT_EXIT(race(), testing::ExitedWithCode(0), "");
}

}  // namespace
