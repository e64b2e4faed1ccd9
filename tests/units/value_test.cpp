// Physical values: validity rules, operators, tolerance comparison, powers.
#include <climits>
#include <cmath>

#include "VornUnits.h"
#include "vorn_test.h"

namespace {

using si::fraction;
using si::value;

// Exponents as integers per base dimension (m, kg, s, A, K, mol, cd, rad, sr).
void expect_integer_exponents(const value& v, std::initializer_list<int> exponents,
                              const std::string& context) {
  // Exponents are matched from index 0 in list order, and every later base dimension up to
  // si::n_base_dimensions must be the zero fraction, so an empty list asserts a fully
  // dimensionless value.
  int i = 0;
  for (int e : exponents) EXPECT_EQ(v.exponents[i++], fraction(e)) << context << ", exponent " << i - 1;
  for (; i < si::n_base_dimensions; ++i)
    EXPECT_EQ(v.exponents[i], fraction()) << context << ", exponent " << i;
}

// A cleared invalid value has the default's zero exponents and base value 1.0 with the flag false,
// and its double conversion is NaN.
void expect_cleared_invalid(const value& v, const std::string& context) {
  EXPECT_FALSE(v.is_valid()) << context;
  expect_integer_exponents(v, {}, context);
  EXPECT_EQ(v.base_value, 1.0) << context;
  EXPECT_TRUE(std::isnan(static_cast<double>(v))) << context;
}

// A default, dimensionless value of 1 with only the validity flag cleared, used as the bad operand
// below.
value invalid() {
  value v;
  v.valid = false;
  return v;
}

TEST(Value, DefaultsAndConversion) {
  const value one, from_double(1.0);
  EXPECT_EQ(one, from_double);
  EXPECT_TRUE(one.is_dimensionless());
  EXPECT_EQ(static_cast<double>(one), 1.0);
  EXPECT_EQ(static_cast<double>(value(-2.5)), -2.5);

  // Converting a dimensioned value to double yields NaN rather than its number, and radian counts
  // as a dimension here.
  EXPECT_FALSE(value(si::radian).is_dimensionless());
  EXPECT_TRUE(std::isnan(static_cast<double>(value(si::radian))));
  EXPECT_TRUE(std::isnan(static_cast<double>(value(3 * si::metre))));

  value v(si::newton);
  // Assigning a plain double drops the newton's exponents as well as replacing the number.
  v = 4.0;
  EXPECT_TRUE(v.is_dimensionless());
  EXPECT_EQ(v.value_in_baseunits(), 4.0);
  // clear() must also restore the flag, because the result has to compare equal to a valid default
  // value.
  v.valid = false;
  v.clear();
  EXPECT_EQ(v, value());
}

// Every failure clears the target and marks it invalid; *= and /= test only their operand.
TEST(Value, ValidityRules) {
  const value length(2 * si::metre), time(3 * si::second);
  const struct {
    const char* name;
    value result;
  } invalid_results[] = {
      {"length + time", length + time},
      {"length - time", length - time},
      {"length + invalid", length + invalid()},
      {"invalid + length", invalid() + length},
      {"invalid - invalid", invalid() - invalid()},
      {"length * invalid", length * invalid()},
      {"length / invalid", length / invalid()},
  };
  for (const auto& c : invalid_results) expect_cleared_invalid(c.result, c.name);

  // A valid operand still combines into an invalid target, which stays invalid.
  value target = invalid();
  // The product is still computed: base value 1 * 2 = 2 and the metre exponent is added, but the
  // false flag is kept.
  target *= length;
  EXPECT_FALSE(target.is_valid());
  EXPECT_EQ(target.base_value, 2.0);
  expect_integer_exponents(target, {1}, "invalid * length");
  // Exponents become {1, 0, -1}, as for a speed, while the flag stays false.
  target /= time;
  EXPECT_FALSE(target.is_valid());
  expect_integer_exponents(target, {1, 0, -1}, "invalid * length / time");

  // ^ neither tests nor changes the flag.
  value squared = invalid() ^ fraction(2);
  EXPECT_FALSE(squared.is_valid());
  EXPECT_TRUE((length ^ fraction(2)).is_valid());

  const value bad = invalid();
  // Comparison of an invalid value fails even against the same object.
  EXPECT_FALSE(bad == bad);
  EXPECT_TRUE(bad != bad);
}

TEST(Value, Arithmetic) {
  const value a(6 * si::metre), b(2 * si::second);
  const value speed = a / b;
  EXPECT_EQ(speed.base_value, 3.0);
  expect_integer_exponents(speed, {1, 0, -1}, "m/s");
  expect_integer_exponents(a * b, {1, 0, 1}, "m*s");
  EXPECT_EQ((a + a).base_value, 12.0);
  // The kilometre is held as 1000 in base units, so 6 - 1000 = -994.
  EXPECT_EQ((a - value(si::kilometre)).base_value, -994.0);
  EXPECT_EQ((a * 2.0).base_value, 12.0);
  EXPECT_EQ((a / 4.0).base_value, 1.5);
  expect_integer_exponents(a * 2.0, {1}, "m*2");
  EXPECT_TRUE((a / a).is_dimensionless());
}

TEST(Value, RationalPowers) {
  const double x = 7.0;
  const value root = value(x * si::metre) ^ fraction(1, 2);
  EXPECT_EQ(root.exponents[0], fraction(1, 2));
  const value inverse_root = root ^ fraction(-1);
  // fraction(1, -2) must compare equal to the resulting -1/2, so the sign of the denominator does
  // not break equality.
  EXPECT_EQ(inverse_root.exponents[0], fraction(1, -2));
  // EXPECT_EQ is exact, so the power must produce bit-for-bit the same double as this nested pow
  // chain.
  EXPECT_EQ(inverse_root.base_value, std::pow(std::pow(x, 0.5), -1.0));
  // Exponent (-1/2) * (-2) = 1, which gives a plain metre again.
  const value back = inverse_root ^ fraction(-2);
  EXPECT_EQ(back.exponents[0], fraction(1));
  for (int i = 1; i < si::n_base_dimensions; ++i) EXPECT_EQ(back.exponents[i], fraction()) << i;
}

TEST(Value, ToleranceComparison) {
  const struct {
    double a, b;
    bool equal;
  } cases[] = {
      {0.0, 0.0, true},       {0.0, -0.0, true},        {0.0, 1e-300, false},
      {1e-300, 0.0, false},   {1.0, 1.0 + 1e-10, true}, {1.0, 1.000000002, false},
      {-5.0, -5.0, true},     {-5.0, 5.0, false},       {1e300, 1e300 * (1 + 5e-10), true},
      {1.0, NAN, false},      {NAN, NAN, false},        {INFINITY, INFINITY, false},
      {1e-320, 1e-320, true},
  };
  // The cases put the relative tolerance between 5e-10 (equal) and 2e-9 (unequal). There is no
  // absolute floor, since 0 and 1e-300 differ, yet the subnormal 1e-320 still equals itself, while
  // NaN and infinity never compare equal.
  for (const auto& c : cases) {
    EXPECT_EQ(value(c.a) == value(c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(value(c.a) != value(c.b), !c.equal) << c.a << " vs " << c.b;
  }
  // Equal numbers of different dimensions are not equal.
  EXPECT_NE(value(si::metre), value(si::second));
  // Differing exponents make values unequal even when their base values match.
  EXPECT_NE(value(si::candela), value(si::lumen));
}

TEST(Value, ExtremeExponentsNeverTrap) {
  value v(si::metre);
  // These exponents sit at the int limits, so any naive sum, product or negation would overflow.
  v.exponents[0].numerator = INT_MIN;
  v.exponents[1] = fraction(INT_MAX);
  v.exponents[2].numerator = INT_MIN;
  v.exponents[2].denominator = -1;
  // Overflowing exponent sums are expected to come out as fraction(1, 0) instead of trapping.
  value product = v * v;
  EXPECT_EQ(product.exponents[0], fraction(1, 0));
  EXPECT_EQ(product.exponents[1], fraction(1, 0));
  EXPECT_EQ(product.exponents[2], fraction(1, 0));
  // Subtracting identical extreme exponents has to give exactly zero.
  value quotient = v / v;
  EXPECT_EQ(quotient.exponents[0], fraction());
  EXPECT_EQ(quotient.exponents[2], fraction());
  // INT_MAX * INT_MIN overflows to fraction(1, 0), while the zero exponent at index 3 stays zero.
  value power = v ^ fraction(INT_MIN, 1);
  EXPECT_EQ(power.exponents[1], fraction(1, 0));
  EXPECT_EQ(power.exponents[3], fraction());
  // Text of such values is written without overflow.
  EXPECT_EQ(v.format(3, 1), "1 kg^2147483647/m^2147483648/s^(2147483648/-1)");
}

}  // namespace
