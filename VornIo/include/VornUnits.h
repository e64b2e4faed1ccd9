// VornUnits.h -- physical values with rational SI exponents, unit text, compile-time unit constants.
#pragma once

#include <string>

#include "VornCore.h"

namespace si {

/// Number of base dimensions: m, kg, s, A, K, mol, cd, rad, sr, in this order.
constexpr int n_base_dimensions = 9;

// ---------------------------------------------------------------------------
// Rational exponents.
// ---------------------------------------------------------------------------

/// A rational exponent: numerator first, then denominator, both 32-bit.
///
/// Every constructor and compound operator leaves the fraction reduced (see `reduce`); only
/// copying and `parse` keep a fraction as they find it. Equality compares the fields, so two
/// fractions are equal only in the same form. The reduced form of a negative fraction may carry
/// its sign in the denominator: -1/2 is held as 1/-2, -2/3 as -2/3, 4/-1 as -4/1.
///
/// Arithmetic is exact for any 32-bit fields and never traps. A result whose reduced form does
/// not fit in 32 bits becomes 1/0, the same undefined exponent that a division by a zero
/// exponent gives.
struct VORN_API fraction {
  int numerator;
  int denominator;

  /// 0/1.
  fraction();
  /// n/1.
  fraction(int n);
  /// n/d, reduced. A zero denominator is kept: 3/0 becomes 1/0.
  fraction(int n, int d);

  bool operator==(const fraction& o) const;
  bool operator!=(const fraction& o) const;

  fraction& operator*=(const fraction& o);
  fraction& operator/=(const fraction& o);
  fraction& operator+=(const fraction& o);
  fraction& operator-=(const fraction& o);

  /// Reads the exponent text that follows "^" in unit text, without reducing it:
  /// "2", "-1", "1/2", "(1/2)" and "(-3/2)" are accepted; "(2)", "+2" and "" are not, and a
  /// sign is accepted only before the numerator. A field already read stays written when the
  /// text is refused. Digit runs beyond the 32-bit range are refused.
  /// @return whether the text was accepted
  bool parse(const std::string& text);

  /// Brings the fraction into its reduced form: 0/d becomes 0/1; otherwise both fields are
  /// divided by the greatest common divisor found by Euclid's algorithm with remainders
  /// truncated towards zero, whose sign follows the last non-zero remainder (so 6/4 gives 3/2,
  /// -1/2 and 2/-4 give 1/-2, -3/2 gives 3/-2, -2/3 stays, 1/0 stays).
  void reduce();
};

// ---------------------------------------------------------------------------
// Compile-time quantities.
// ---------------------------------------------------------------------------

/// Dimension exponents of quantities count in units of 1/1512000 (2^6 * 3^3 * 5^3 * 7), so that
/// halves, thirds, quarters, fifths, sixths and sevenths are exact.
constexpr int dimension_denominator = 1512000;

/// A dimension as a type: the nine exponents in units of 1/dimension_denominator, in the order
/// m, kg, s, A, K, mol, cd, rad, sr. It is never stored.
template <int... E>
struct dimension {
  static_assert(sizeof...(E) == n_base_dimensions, "a dimension has nine exponents");
};

namespace detail {
template <class A, class B>
struct dimension_ops;
template <int... A, int... B>
struct dimension_ops<dimension<A...>, dimension<B...>> {
  using product = dimension<(A + B)...>;
  using quotient = dimension<(A - B)...>;
};
template <class A>
struct dimension_inverse;
template <int... A>
struct dimension_inverse<dimension<A...>> {
  using type = dimension<(-A)...>;
};
}  // namespace detail

/// A double in SI base units whose dimension D is part of its type. Products and quotients
/// have the product and quotient dimension as their type, so dimensions are matched when the
/// program is compiled. Converts into an `si::value` with the same number and exponents.
template <class D>
struct quantity {
  /// The quantity in base units.
  double number;

  constexpr explicit quantity(double x) : number(x) {}

  template <class D2>
  constexpr quantity<typename detail::dimension_ops<D, D2>::product> operator*(const quantity<D2>& o) const {
    return quantity<typename detail::dimension_ops<D, D2>::product>(number * o.number);
  }
  template <class D2>
  constexpr quantity<typename detail::dimension_ops<D, D2>::quotient> operator/(const quantity<D2>& o) const {
    return quantity<typename detail::dimension_ops<D, D2>::quotient>(number / o.number);
  }
};

/// d times q, of q's dimension: 5 * si::millimetre.
template <class D>
constexpr quantity<D> operator*(double d, const quantity<D>& q) {
  return quantity<D>(d * q.number);
}
/// d divided by q, of the inverse dimension: 1.0 / si::second is a frequency.
template <class D>
constexpr quantity<typename detail::dimension_inverse<D>::type> operator/(double d, const quantity<D>& q) {
  return quantity<typename detail::dimension_inverse<D>::type>(d / q.number);
}

// ---------------------------------------------------------------------------
// Physical values.
// ---------------------------------------------------------------------------

/// A physical value: a number in SI base units, nine rational exponents and a validity flag.
///
/// Nothing here throws. An operation that cannot be carried out (adding incompatible values,
/// combining with an invalid value, unit text that does not read) leaves an invalid value with
/// exponents 0/1 and the number 1.0; an invalid value converts to NaN and equals nothing, not
/// even itself.
///
/// Unit text is 8-bit text matched byte by byte and independent of the process locale:
/// - a term is an optional number ("5", "-1.5e3", ".5"), blanks, and a unit symbol of the unit
///   table ("m", "kg", "Hz", "eV", "ohm", "angstrom", ...), optionally after one SI prefix
///   letter (y z a f p n u m c d h k M G T P E Z Y; micro also as the byte 0xB5). A whole
///   symbol wins over a prefixed reading ("cd" is the candela, "ms" a millisecond). A prefix
///   alone is a power of ten ("k" is 1000). "kg" takes no prefix, "g" none from mega up, "t"
///   only from hecto up, "s" none above one;
/// - "*" and "/" group from the left ("m/s/s" is m/s^2); "^" raises the whole term before it to
///   a rational exponent ("5 m^2" is 25 m^2, "m^(1/2)"); parentheses group and nest up to 512
///   levels;
/// - blanks are allowed only at the start and between number and symbol ("m / s" and
///   "kg m" do not read).
class VORN_API value {
 public:
  /// false after unit text failed to read or after an operation with an invalid or
  /// incompatible operand.
  bool valid;
  /// The exponents of m, kg, s, A, K, mol, cd, rad and sr.
  fraction exponents[n_base_dimensions];
  /// The number in base units.
  double base_value;

  /// The dimensionless 1.
  value();
  /// The dimensionless d.
  value(double d);
  /// The value of unit text, such as "5 km" (5000 m); invalid when the text does not read.
  explicit value(const std::string& text);
  /// The value of a compile-time quantity: valid, the same number, exponent i the reduced
  /// fraction E_i / dimension_denominator (the newton gives 1/1, 1/1, -2/1 for m, kg, s).
  template <int... E>
  value(quantity<dimension<E...>> q)
      : valid(true), exponents{fraction(E, dimension_denominator)...}, base_value(q.number) {}
  value(const value&) = default;
  value& operator=(const value&) = default;
  virtual ~value();

  /// Makes the dimensionless d.
  value& operator=(double d);
  /// Reads unit text into the value; an unreadable text leaves it invalid.
  value& operator=(const std::string& text);
  /// Reads unit text, then multiplies the number by factor (also when the text did not read).
  /// @return whether the value is valid
  bool set_value(const std::string& text, double factor);
  /// This value expressed in the unit of the text: 1500 m in "km" is 1.5. NaN when the two are
  /// not compatible or the text does not read.
  double in(const std::string& text) const;

  /// Writes the value as a number text and a unit text.
  /// @param digits significant digits (values below 1 act as 1)
  /// @param flags 1: a blank between number and unit in the one-string form, "1" for an
  ///        empty numerator of a composite unit, no prefix for numbers of decimal exponent -1;
  ///        2: an SI prefix for a named unit; 4: with 2, a prefix also for a dimensionless
  ///        value. The number 0 is "0.000" without prefix; NaN is "nan", infinities "inf" and
  ///        "-inf", also without prefix.
  void format(std::string& number, std::string& unit, int digits, int flags) const;
  /// The number text, a blank when flag 1 is set, then the unit text: 5000 m with digits 3 and
  /// flags 3 is "5.00 km", with flags 0 "5.00e3m".
  std::string format(int digits, int flags) const;

  /// Makes the dimensionless 1 and marks it valid.
  void clear();
  bool is_valid() const;
  /// Valid and every exponent 0/1.
  bool is_dimensionless() const;
  /// Both valid with the same exponents, field by field.
  bool is_compatible(const value& o) const;
  /// The number as held, in base units.
  double value_in_baseunits() const;
  /// The number of a dimensionless value; NaN for any other.
  operator double() const;

  /// Adds o's exponents and multiplies the numbers; an invalid o makes this invalid.
  value& operator*=(const value& o);
  /// Subtracts o's exponents and divides the numbers; an invalid o makes this invalid.
  value& operator/=(const value& o);
  /// Adds the numbers of compatible values; otherwise this becomes invalid.
  value& operator+=(const value& o);
  /// Subtracts the numbers of compatible values; otherwise this becomes invalid.
  value& operator-=(const value& o);
  /// Multiplies every exponent by f and raises the number to f; the flag is kept.
  value& operator^=(const fraction& f);
  /// Multiplies the number only.
  value& operator*=(double d);
  /// Divides the number only.
  value& operator/=(double d);

  value operator*(const value& o) const;
  value operator/(const value& o) const;
  value operator+(const value& o) const;
  value operator-(const value& o) const;
  value operator^(const fraction& f) const;
  value operator*(double d) const;
  value operator/(double d) const;

  /// Both valid, equal exponents, and numbers equal within a relative tolerance of 1e-9
  /// (0 equals only 0).
  bool operator==(const value& o) const;
  bool operator!=(const value& o) const;
};

// ---------------------------------------------------------------------------
// Unit constants. constexpr, so they exist before any code of any binary runs.
// ---------------------------------------------------------------------------

namespace detail {
constexpr int u = dimension_denominator;
}  // namespace detail

inline constexpr quantity<dimension<detail::u, 0, 0, 0, 0, 0, 0, 0, 0>> metre{1.0};
inline constexpr quantity<dimension<0, detail::u, 0, 0, 0, 0, 0, 0, 0>> kilogram{1.0};
inline constexpr quantity<dimension<0, 0, detail::u, 0, 0, 0, 0, 0, 0>> second{1.0};
inline constexpr quantity<dimension<0, 0, 0, detail::u, 0, 0, 0, 0, 0>> ampere{1.0};
inline constexpr quantity<dimension<0, 0, 0, 0, detail::u, 0, 0, 0, 0>> kelvin{1.0};
inline constexpr quantity<dimension<0, 0, 0, 0, 0, 0, detail::u, 0, 0>> candela{1.0};
inline constexpr quantity<dimension<0, 0, 0, 0, 0, 0, 0, detail::u, 0>> radian{1.0};
inline constexpr quantity<dimension<0, 0, 0, 0, 0, 0, 0, 0, detail::u>> steradian{1.0};
inline constexpr quantity<dimension<0, 0, 0, 0, 0, detail::u, 0, 0, 0>> mole{1.0};

inline constexpr auto centimetre = 0.01 * metre;
inline constexpr auto millimetre = 0.001 * metre;
inline constexpr auto micrometre = 1e-6 * metre;
inline constexpr auto nanometre = 1e-9 * metre;
inline constexpr auto kilometre = 1000.0 * metre;
inline constexpr auto parsec = 3.0856775807e16 * metre;
inline constexpr auto pc = 3.0856775807e16 * metre;
inline constexpr auto angstrom = 1e-10 * metre;
inline constexpr auto fermi = 1e-15 * metre;
inline constexpr auto barn = (1e-28 * metre) * metre;

inline constexpr auto milliradian = 0.001 * radian;
/// The double nearest to pi/180 radians.
inline constexpr auto degree = 0.017453292519943295 * radian;
inline constexpr auto deg = degree;

inline constexpr auto nanosecond = 1e-9 * second;
inline constexpr auto millisecond = 0.001 * second;
inline constexpr auto microsecond = 1e-6 * second;
inline constexpr auto picosecond = 1e-12 * second;
inline constexpr auto femtosecond = 1e-15 * second;
inline constexpr auto hour = 3600.0 * second;
inline constexpr auto hertz = 1.0 / second;
inline constexpr auto kilohertz = 1000.0 * hertz;
inline constexpr auto megahertz = 1e6 * hertz;

inline constexpr auto tonne = 1000.0 * kilogram;
inline constexpr auto gram = 0.001 * kilogram;
inline constexpr auto milligram = 0.001 * gram;

inline constexpr auto newton = ((kilogram * metre) / second) / second;
inline constexpr auto coulomb = ampere * second;
inline constexpr auto elementary_charge = 1.60217733e-19 * coulomb;
inline constexpr auto joule = newton * metre;
inline constexpr auto watt = joule / second;
inline constexpr auto volt = watt / ampere;
inline constexpr auto kilovolt = 1000.0 * volt;
inline constexpr auto megavolt = 1e6 * volt;
inline constexpr auto gigavolt = 1e9 * volt;
inline constexpr auto electronvolt = elementary_charge * volt;
inline constexpr auto kiloelectronvolt = 1000.0 * electronvolt;
inline constexpr auto megaelectronvolt = 1e6 * electronvolt;
inline constexpr auto gigaelectronvolt = 1e9 * electronvolt;
inline constexpr auto pascal = (newton / metre) / metre;
inline constexpr auto bar = 100000.0 * pascal;
inline constexpr auto millibar = 100.0 * pascal;
inline constexpr auto atmosphere = 1.01325 * bar;

inline constexpr auto milliampere = 0.001 * ampere;
inline constexpr auto microampere = 1e-6 * ampere;
inline constexpr auto nanoampere = 1e-9 * ampere;
inline constexpr auto ohm = volt / ampere;
inline constexpr auto siemens = ampere / volt;
inline constexpr auto farad = coulomb / volt;
inline constexpr auto millifarad = 0.001 * farad;
inline constexpr auto weber = volt * second;
inline constexpr auto tesla = (weber / metre) / metre;
inline constexpr auto gauss = 0.0001 * tesla;
inline constexpr auto henry = weber / ampere;

inline constexpr auto becquerel = hertz;
inline constexpr auto curie = 3.7e10 * becquerel;
inline constexpr auto Ci = curie;
inline constexpr auto gray = joule / kilogram;
inline constexpr auto lumen = candela * steradian;
inline constexpr auto lux = (lumen / metre) / metre;

}  // namespace si
