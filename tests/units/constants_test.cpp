// Compile-time unit constants: number and exponents of each, and the quantity algebra.
#include <type_traits>

#include "VornUnits.h"
#include "vorn_test.h"

namespace {

using si::fraction;
using si::value;

// One row of the constants table. Exponents listed in the row fill the array from the metre slot
// onward, and aggregate initialisation sets every slot not listed to zero. So mole, whose row ends
// after six exponents, has 1 only in slot 5.
struct ConstantCase {
  const char* name;
  value converted;
  double number;
  int exponents[si::n_base_dimensions];  // m, kg, s, A, K, mol, cd, rad, sr
};

// `#name` turns the bare identifier into the label used in failure messages. The trailing
// arguments become the exponent list, so CONSTANT(newton, 1, 1, 1, -2) expects m^1 kg^1 s^-2 and
// zero for the other six dimensions.
#define CONSTANT(name, number, ...)                 \
  ConstantCase {                                    \
#name, value(si::name), number, { __VA_ARGS__ } \
  }

// Each constant is converted to the runtime value type. The test then checks that the value is
// valid, that its base number is close to the expected one, and that every exponent equals the
// whole-number fraction from the row.
TEST(UnitConstants, NumbersAndExponents) {
  const ConstantCase cases[] = {
      CONSTANT(metre, 1, 1),
      CONSTANT(kilogram, 1, 0, 1),
      CONSTANT(second, 1, 0, 0, 1),
      CONSTANT(ampere, 1, 0, 0, 0, 1),
      CONSTANT(kelvin, 1, 0, 0, 0, 0, 1),
      CONSTANT(candela, 1, 0, 0, 0, 0, 0, 0, 1),
      CONSTANT(radian, 1, 0, 0, 0, 0, 0, 0, 0, 1),
      CONSTANT(steradian, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1),
      CONSTANT(mole, 1, 0, 0, 0, 0, 0, 1),
      CONSTANT(centimetre, 0.01, 1),
      CONSTANT(millimetre, 0.001, 1),
      CONSTANT(micrometre, 1e-6, 1),
      CONSTANT(nanometre, 1e-9, 1),
      CONSTANT(kilometre, 1000, 1),
      CONSTANT(parsec, 3.0856775807e16, 1),
      CONSTANT(pc, 3.0856775807e16, 1),
      CONSTANT(angstrom, 1e-10, 1),
      CONSTANT(fermi, 1e-15, 1),
      CONSTANT(barn, 1e-28, 2),
      CONSTANT(milliradian, 0.001, 0, 0, 0, 0, 0, 0, 0, 1),
      CONSTANT(degree, 0.017453292519943295, 0, 0, 0, 0, 0, 0, 0, 1),
      CONSTANT(deg, 0.017453292519943295, 0, 0, 0, 0, 0, 0, 0, 1),
      CONSTANT(nanosecond, 1e-9, 0, 0, 1),
      CONSTANT(millisecond, 0.001, 0, 0, 1),
      CONSTANT(microsecond, 1e-6, 0, 0, 1),
      CONSTANT(picosecond, 1e-12, 0, 0, 1),
      CONSTANT(femtosecond, 1e-15, 0, 0, 1),
      CONSTANT(hour, 3600, 0, 0, 1),
      CONSTANT(hertz, 1, 0, 0, -1),
      CONSTANT(kilohertz, 1000, 0, 0, -1),
      CONSTANT(megahertz, 1e6, 0, 0, -1),
      CONSTANT(tonne, 1000, 0, 1),
      CONSTANT(gram, 0.001, 0, 1),
      CONSTANT(milligram, 1e-6, 0, 1),
      CONSTANT(newton, 1, 1, 1, -2),
      CONSTANT(coulomb, 1, 0, 0, 1, 1),
      CONSTANT(elementary_charge, 1.60217733e-19, 0, 0, 1, 1),
      CONSTANT(joule, 1, 2, 1, -2),
      CONSTANT(watt, 1, 2, 1, -3),
      CONSTANT(volt, 1, 2, 1, -3, -1),
      CONSTANT(kilovolt, 1000, 2, 1, -3, -1),
      CONSTANT(megavolt, 1e6, 2, 1, -3, -1),
      CONSTANT(gigavolt, 1e9, 2, 1, -3, -1),
      CONSTANT(electronvolt, 1.60217733e-19, 2, 1, -2),
      CONSTANT(kiloelectronvolt, 1.60217733e-16, 2, 1, -2),
      CONSTANT(megaelectronvolt, 1.60217733e-13, 2, 1, -2),
      CONSTANT(gigaelectronvolt, 1.60217733e-10, 2, 1, -2),
      CONSTANT(pascal, 1, -1, 1, -2),
      CONSTANT(bar, 100000, -1, 1, -2),
      CONSTANT(millibar, 100, -1, 1, -2),
      CONSTANT(atmosphere, 1.01325e5, -1, 1, -2),
      CONSTANT(milliampere, 0.001, 0, 0, 0, 1),
      CONSTANT(microampere, 1e-6, 0, 0, 0, 1),
      CONSTANT(nanoampere, 1e-9, 0, 0, 0, 1),
      CONSTANT(ohm, 1, 2, 1, -3, -2),
      CONSTANT(siemens, 1, -2, -1, 3, 2),
      CONSTANT(farad, 1, -2, -1, 4, 2),
      CONSTANT(millifarad, 0.001, -2, -1, 4, 2),
      CONSTANT(weber, 1, 2, 1, -2, -1),
      CONSTANT(tesla, 1, 0, 1, -2, -1),
      CONSTANT(gauss, 0.0001, 0, 1, -2, -1),
      CONSTANT(henry, 1, 2, 1, -2, -2),
      CONSTANT(becquerel, 1, 0, 0, -1),
      CONSTANT(curie, 3.7e10, 0, 0, -1),
      CONSTANT(Ci, 3.7e10, 0, 0, -1),
      CONSTANT(gray, 1, 2, 0, -2),
      CONSTANT(lumen, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1),
      CONSTANT(lux, 1, -2, 0, 0, 0, 0, 0, 1, 0, 1),
  };
  // Guards the table's length, so a constant added to or dropped from the table without updating
  // this count fails here.
  EXPECT_EQ(std::size(cases), 68u);
  for (const ConstantCase& c : cases) {
    EXPECT_TRUE(c.converted.is_valid()) << c.name;
    // The numbers are the double results of their definitions: within a few units in the last place.
    EXPECT_DOUBLE_EQ(c.converted.base_value, c.number) << c.name;
    for (int i = 0; i < si::n_base_dimensions; ++i)
      EXPECT_EQ(c.converted.exponents[i], fraction(c.exponents[i])) << c.name << ", exponent " << i;
  }
  // Numbers the definitions give exactly.
  EXPECT_EQ(si::atmosphere.number, 1.01325e5);
  EXPECT_EQ(si::degree.number, 0.017453292519943295);
  EXPECT_EQ(si::pc.number, si::parsec.number);
}

// Every check here happens at compile time. becquerel and hertz share one type because both are
// s^-1. lumen is cd·sr, so dividing by steradian leaves the candela type. A metre is the size of
// one double, which means the dimension lives only in the type.
TEST(UnitConstants, AreConstantExpressions) {
  constexpr double newton = si::newton.number;
  static_assert(newton == 1.0);
  static_assert(
      std::is_same_v<std::remove_const_t<decltype(si::becquerel)>, std::remove_const_t<decltype(si::hertz)>>);
  static_assert(std::is_same_v<std::remove_const_t<decltype(si::lumen / si::steradian)>,
                               std::remove_const_t<decltype(si::candela)>>);
  static_assert(sizeof(si::metre) == sizeof(double));
}

// The dimension template takes exponents scaled by si::dimension_denominator, so half and third
// stand for the exponents 1/2 and 1/3. The test expects both divisions to be exact. A kilogram
// exponent of -1/3 converts to numerator 1 and denominator -3: the sign sits on the denominator.
TEST(UnitConstants, FractionalDimensions) {
  constexpr int half = si::dimension_denominator / 2, third = si::dimension_denominator / 3;
  const value root(si::quantity<si::dimension<half, 0, 0, 0, 0, 0, 0, 0, 0>>(4.0));
  EXPECT_EQ(root.exponents[0], fraction(1, 2));
  EXPECT_EQ(root.base_value, 4.0);
  const value inverse_cube_root(si::quantity<si::dimension<0, -third, 0, 0, 0, 0, 0, 0, 0>>(1.0));
  EXPECT_EQ(inverse_cube_root.exponents[1].numerator, 1);
  EXPECT_EQ(inverse_cube_root.exponents[1].denominator, -3);
}

// (6 m)/(2 s) keeps 3 as its number and m/s as its type. Converting it gives the same result as
// the runtime arithmetic. The last check ties the atmosphere constant to the value read from the
// text "1.01325e5 Pa".
TEST(UnitConstants, QuantityAlgebra) {
  const auto speed = (6 * si::metre) / (2 * si::second);
  EXPECT_EQ(speed.number, 3.0);
  EXPECT_EQ(value(speed), value(si::metre) * 3.0 / value(si::second));
  EXPECT_EQ((5 * si::millimetre).number, 0.005);
  EXPECT_EQ(value(2.0 / si::second), value(2 * si::hertz));
  EXPECT_EQ(value(si::atmosphere), value(std::string("1.01325e5 Pa")));
}

}  // namespace
