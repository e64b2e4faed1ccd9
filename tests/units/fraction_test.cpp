// Rational exponents: reduction, the compound operators, exponent text and extreme fields.
#include <climits>

#include "VornUnits.h"
#include "vorn_test.h"

namespace {

using si::fraction;

// Compares the raw fields rather than using operator==, so where the sign lands and whether the
// value was reduced are both visible in the result.
void expect_fields(const fraction& f, int numerator, int denominator, const std::string& context) {
  EXPECT_EQ(f.numerator, numerator) << context;
  EXPECT_EQ(f.denominator, denominator) << context;
}

// Fixes the reduced form: both fields are divided by their gcd, and two negatives become positive
// (-4/-6 → 2/3). Where a single minus lands follows the table, not a simple rule: -1/2 becomes
// 1/-2, but -2/3 stays as it is. Zero over anything, including 0/0, becomes 0/1, and n/0 becomes
// 1/0. The constructor and reduce() on raw fields must agree on every row.
TEST(Fraction, Reduction) {
  const struct {
    int n, d;
    int reduced_n, reduced_d;
  } cases[] = {
      {6, 4, 3, 2},
      {-1, 2, 1, -2},
      {-2, 4, 1, -2},
      {2, -4, 1, -2},
      {1, -2, 1, -2},
      {-1, 3, 1, -3},
      {-3, 2, 3, -2},
      {-5, 4, 5, -4},
      {-2, 3, -2, 3},
      {-3, 4, -3, 4},
      {4, -1, -4, 1},
      {0, 7, 0, 1},
      {1, 0, 1, 0},
      {3, -6, 1, -2},
      {2, 4, 1, 2},
      {0, -5, 0, 1},
      {0, 0, 0, 1},
      {-4, -6, 2, 3},
      {756000, 1512000, 1, 2},
      {-504000, 1512000, 1, -3},
      {-3024000, 1512000, -2, 1},
  };
  for (const auto& c : cases) {
    const std::string context = std::to_string(c.n) + "/" + std::to_string(c.d);
    expect_fields(fraction(c.n, c.d), c.reduced_n, c.reduced_d, "constructor " + context);
    // Fields are written directly, bypassing the constructor, so that reduce() is tested on its
    // own.
    fraction raw;
    raw.numerator = c.n;
    raw.denominator = c.d;
    raw.reduce();
    expect_fields(raw, c.reduced_n, c.reduced_d, "reduce " + context);
  }
  // The constructor reduces both sides to 1/-2, so the comparison holds even though operator==
  // compares fields, as the parse test shows.
  EXPECT_EQ(fraction(3, -6), fraction(-1, 2));
  EXPECT_EQ(fraction(2, 4), fraction(1, 2));
  expect_fields(fraction(), 0, 1, "default");
  expect_fields(fraction(-7), -7, 1, "integer");
}

// Each operator reduces its result. For example, 1/2 + 1/3 gives 5/6, 1/2 − 1 gives 1/-2, 5 ÷ -10
// gives 1/-2, and 1 ÷ 0 gives the undefined 1/0.
TEST(Fraction, CompoundOperators) {
  const struct {
    fraction a;
    char op;
    fraction b;
    int n, d;
  } cases[] = {
      {fraction(1, 2), '+', fraction(1, 3), 5, 6}, {fraction(1, 2), '-', fraction(1), 1, -2},
      {fraction(1, 2), '*', fraction(-1), 1, -2},  {fraction(1, -2), '*', fraction(-2), 1, 1},
      {fraction(2, 3), '/', fraction(4, 3), 1, 2}, {fraction(1), '/', fraction(0), 1, 0},
      {fraction(3), '-', fraction(3), 0, 1},       {fraction(-2, 3), '+', fraction(0), -2, 3},
      {fraction(1, 2), '*', fraction(1, 2), 1, 4}, {fraction(5), '/', fraction(-10), 1, -2},
  };
  for (const auto& c : cases) {
    fraction r = c.a;
    switch (c.op) {
      case '+':
        r += c.b;
        break;
      case '-':
        r -= c.b;
        break;
      case '*':
        r *= c.b;
        break;
      case '/':
        r /= c.b;
        break;
    }
    expect_fields(r, c.n, c.d, std::string(1, c.op));
  }
}

// parse() accepts an integer with an optional leading minus, or n/d bare or in parentheses. It
// leaves the fields unreduced and rejects a leading plus, a negative denominator, a parenthesised
// integer, and numbers outside int. "1/2)" is accepted, while "(1/2" and "(1/2))" are not. A lone
// "-" reads as 0/1.
TEST(Fraction, Parse) {
  const struct {
    const char* text;
    bool accepted;
    int n, d;  // fields afterwards, when accepted
  } cases[] = {
      {"2", true, 2, 1},
      {"-1", true, -1, 1},
      {"(1/2)", true, 1, 2},
      {"(-3/2)", true, -3, 2},
      {"1/2", true, 1, 2},
      {"(2/4)", true, 2, 4},
      {"-", true, 0, 1},
      {"1/2)", true, 1, 2},
      {"(2)", false, 0, 0},
      {"(-1)", false, 0, 0},
      {"+2", false, 0, 0},
      {"", false, 0, 0},
      {"(", false, 0, 0},
      {"()", false, 0, 0},
      {"(1/2", false, 0, 0},
      {"1/-2", false, 0, 0},
      {"(1/2))", false, 0, 0},
      {"2x", false, 0, 0},
      {"-2147483648", true, INT_MIN, 1},
      {"2147483647/2147483647", true, INT_MAX, INT_MAX},
      {"2147483648", false, 0, 0},
      {"1/2147483648", false, 0, 0},
      {"99999999999999999999999", false, 0, 0},
  };
  for (const auto& c : cases) {
    // Starting from 5/7 shows that every accepted text overwrites both fields.
    fraction f(5, 7);
    EXPECT_EQ(f.parse(c.text), c.accepted) << '"' << c.text << '"';
    if (c.accepted) expect_fields(f, c.n, c.d, c.text);
  }
  fraction partial;
  EXPECT_FALSE(partial.parse("3x"));
  EXPECT_EQ(partial.numerator, 3);  // what was read stays written
  fraction unreduced;
  ASSERT_TRUE(unreduced.parse("(2/4)"));
  // parse() stored 2/4 as written, and operator== compares the fields, so the two differ until
  // reduce() runs.
  EXPECT_NE(unreduced, fraction(1, 2));
  unreduced.reduce();
  EXPECT_EQ(unreduced, fraction(1, 2));
}

// Fields read from files may hold anything: nothing traps, and results that do not fit in
// 32 bits become the undefined exponent 1/0.
TEST(Fraction, ExtremeFieldsNeverTrap) {
  // Builds a fraction with unreduced fields, as they might be read from a file.
  const auto raw = [](int n, int d) {
    fraction f;
    f.numerator = n;
    f.denominator = d;
    return f;
  };
  // INT_MIN/-1 is 2^31, which does not fit in an int, so it becomes 1/0. INT_MIN/2 reduces to
  // -2^30/1, and 2/INT_MIN reduces to 1/-2^30.
  expect_fields(fraction(INT_MIN, -1), 1, 0, "INT_MIN/-1");
  expect_fields(fraction(INT_MIN, 2), -1073741824, 1, "INT_MIN/2");
  expect_fields(fraction(INT_MIN, INT_MIN), 1, 1, "INT_MIN/INT_MIN");
  expect_fields(fraction(INT_MIN, 1), INT_MIN, 1, "INT_MIN/1");
  expect_fields(fraction(2, INT_MIN), 1, -1073741824, "2/INT_MIN");

  fraction f = raw(INT_MIN, -1);
  f.reduce();
  expect_fields(f, 1, 0, "reduce INT_MIN/-1");

  // INT_MAX + 1 overflows 32 bits, so the result is the undefined 1/0, and the same holds for
  // INT_MIN − 1.
  f = raw(INT_MAX, 1);
  f += fraction(1);
  expect_fields(f, 1, 0, "INT_MAX + 1");
  f = raw(INT_MIN, 1);
  f -= fraction(1);
  expect_fields(f, 1, 0, "INT_MIN - 1");
  f = raw(INT_MIN, INT_MIN);
  f += raw(INT_MIN, INT_MIN);  // sums of products beyond 63 bits, exact: 2
  expect_fields(f, 2, 1, "INT_MIN/INT_MIN twice");
  f = raw(INT_MIN, 1);
  // (-2^31)² is 2^62, which is far beyond an int, so the result is 1/0.
  f *= raw(INT_MIN, 1);
  expect_fields(f, 1, 0, "INT_MIN squared");
  f = raw(INT_MIN, 3);
  f /= raw(INT_MIN, 3);
  expect_fields(f, 1, 1, "INT_MIN/3 divided by itself");
  // Negating 1/INT_MIN would need a denominator of 2^31, so the result is 1/0.
  f = raw(1, INT_MIN);
  f *= fraction(-1);
  expect_fields(f, 1, 0, "1/INT_MIN negated");
}

}  // namespace
