// value.cpp -- rational exponents and the algebra of physical values.
#include <cmath>
#include <limits>

#include "VornUnits.h"

namespace si {

namespace {

// Exponents also come from files, so any 32-bit fields may meet here. Products and sums of
// them, and Euclid's algorithm on those, are exact in 128 bits; only the result is narrowed.
using wide = __int128;

bool fits_int(wide x) { return x >= std::numeric_limits<int>::min() && x <= std::numeric_limits<int>::max(); }

// Euclid with remainders truncated towards zero: the sign of the result follows the last
// non-zero remainder, which is what puts the sign of -1/2 into the denominator (1/-2).
wide gcd_truncated(wide a, wide b) {
  while (b != 0) {
    const wide t = b;
    b = a % t;
    a = t;
  }
  return a;
}

void assign_reduced(fraction& f, wide n, wide d) {
  if (n == 0) {
    f.numerator = 0;
    f.denominator = 1;
    return;
  }
  const wide g = gcd_truncated(n, d);  // not 0, since n is not
  n /= g;
  d /= g;
  if (fits_int(n) && fits_int(d)) {
    f.numerator = static_cast<int>(n);
    f.denominator = static_cast<int>(d);
  } else {
    f.numerator = 1;  // no exponent of this size has a meaning: the undefined exponent
    f.denominator = 0;
  }
}

// Reads the longest run of digits at text[pos] into out; an empty run reads as 0.
// Refuses a run beyond 2^31, which no exponent can use.
bool read_digits(const std::string& text, size_t& pos, long long& out) {
  out = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    out = out * 10 + (text[pos] - '0');
    if (out > 2147483648LL) return false;
  }
  return true;
}

// Equality of two numbers within a relative tolerance of 1e-9, measured against both.
bool nearly_equal(double a, double b) {
  if (a == 0.0) return b == 0.0;
  if (b == 0.0) return false;
  const double difference = std::fabs(a - b);
  return difference / std::fabs(a) < 1e-9 && difference / std::fabs(b) < 1e-9;
}

// The result of every operation that cannot be carried out.
value& make_invalid(value& v) {
  v.clear();
  v.valid = false;
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// fraction
// ---------------------------------------------------------------------------

fraction::fraction() : numerator(0), denominator(1) {}

fraction::fraction(int n) : numerator(n), denominator(1) {}

fraction::fraction(int n, int d) { assign_reduced(*this, n, d); }

bool fraction::operator==(const fraction& o) const {
  return numerator == o.numerator && denominator == o.denominator;
}

bool fraction::operator!=(const fraction& o) const { return !(*this == o); }

fraction& fraction::operator*=(const fraction& o) {
  assign_reduced(*this, wide(numerator) * o.numerator, wide(denominator) * o.denominator);
  return *this;
}

fraction& fraction::operator/=(const fraction& o) {
  assign_reduced(*this, wide(numerator) * o.denominator, wide(denominator) * o.numerator);
  return *this;
}

fraction& fraction::operator+=(const fraction& o) {
  assign_reduced(*this, wide(o.numerator) * denominator + wide(o.denominator) * numerator,
                 wide(o.denominator) * denominator);
  return *this;
}

fraction& fraction::operator-=(const fraction& o) {
  assign_reduced(*this, wide(numerator) * o.denominator - wide(denominator) * o.numerator,
                 wide(o.denominator) * denominator);
  return *this;
}

void fraction::reduce() { assign_reduced(*this, numerator, denominator); }

bool fraction::parse(const std::string& text) {
  if (text.empty()) return false;
  size_t pos = 0;
  const bool parenthesised = text[0] == '(';
  if (parenthesised) {
    if (text.size() < 2 || text.back() != ')') return false;
    ++pos;
  }
  const bool negative = pos < text.size() && text[pos] == '-';
  if (negative) ++pos;

  long long digits;
  if (!read_digits(text, pos, digits)) return false;
  const long long n = negative ? -digits : digits;
  if (n > std::numeric_limits<int>::max()) return false;
  numerator = static_cast<int>(n);
  if (pos == text.size()) {
    denominator = 1;
    return true;
  }

  if (text[pos] != '/') return false;
  ++pos;
  if (!read_digits(text, pos, digits) || digits > std::numeric_limits<int>::max()) return false;
  denominator = static_cast<int>(digits);
  if (pos == text.size()) return true;
  return text[pos] == ')' && pos + 1 == text.size();
}

// ---------------------------------------------------------------------------
// value
// ---------------------------------------------------------------------------

value::value() { clear(); }

value::value(double d) {
  clear();
  base_value = d;
}

value::~value() = default;

value& value::operator=(double d) {
  clear();
  base_value = d;
  return *this;
}

void value::clear() {
  valid = true;
  for (fraction& e : exponents) e = fraction();
  base_value = 1.0;
}

bool value::is_valid() const { return valid; }

bool value::is_dimensionless() const {
  if (!valid) return false;
  for (const fraction& e : exponents)
    if (e != fraction()) return false;
  return true;
}

bool value::is_compatible(const value& o) const {
  if (!valid || !o.valid) return false;
  for (int i = 0; i < n_base_dimensions; ++i)
    if (exponents[i] != o.exponents[i]) return false;
  return true;
}

double value::value_in_baseunits() const { return base_value; }

value::operator double() const {
  return is_dimensionless() ? base_value : std::numeric_limits<double>::quiet_NaN();
}

value& value::operator*=(const value& o) {
  if (!o.valid) return make_invalid(*this);
  for (int i = 0; i < n_base_dimensions; ++i) exponents[i] += o.exponents[i];
  base_value *= o.base_value;
  return *this;
}

value& value::operator/=(const value& o) {
  if (!o.valid) return make_invalid(*this);
  for (int i = 0; i < n_base_dimensions; ++i) exponents[i] -= o.exponents[i];
  base_value /= o.base_value;
  return *this;
}

value& value::operator+=(const value& o) {
  if (!is_compatible(o)) return make_invalid(*this);
  base_value += o.base_value;
  return *this;
}

value& value::operator-=(const value& o) {
  if (!is_compatible(o)) return make_invalid(*this);
  base_value -= o.base_value;
  return *this;
}

value& value::operator^=(const fraction& f) {
  for (fraction& e : exponents) e *= f;
  base_value = std::pow(base_value, static_cast<double>(f.numerator) / static_cast<double>(f.denominator));
  return *this;
}

value& value::operator*=(double d) {
  base_value *= d;
  return *this;
}

value& value::operator/=(double d) {
  base_value /= d;
  return *this;
}

value value::operator*(const value& o) const { return value(*this) *= o; }
value value::operator/(const value& o) const { return value(*this) /= o; }
value value::operator+(const value& o) const { return value(*this) += o; }
value value::operator-(const value& o) const { return value(*this) -= o; }
value value::operator^(const fraction& f) const { return value(*this) ^= f; }
value value::operator*(double d) const { return value(*this) *= d; }
value value::operator/(double d) const { return value(*this) /= d; }

bool value::operator==(const value& o) const {
  return is_compatible(o) && nearly_equal(base_value, o.base_value);
}

bool value::operator!=(const value& o) const { return !(*this == o); }

}  // namespace si
