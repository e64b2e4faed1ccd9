// unit_text.cpp -- the unit table, and physical values read from and written as unit text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>

#include "platform/c_locale.h"
#include "units/unit_table.h"

namespace si {
namespace detail {

namespace {

// Parentheses nest at most this deep in unit text; deeper text does not read.
constexpr int max_nesting = 512;

// Prefix exponents by letter. Micro reads as "u" and as the byte 0xB5 (ISO 8859-1 micro sign).
constexpr struct {
  char letter;
  int exponent;
} reading_prefixes[] = {{'y', -24},   {'z', -21}, {'a', -18}, {'f', -15}, {'p', -12}, {'n', -9}, {'u', -6},
                        {'\xB5', -6}, {'m', -3},  {'c', -2},  {'d', -1},  {'h', 2},   {'k', 3},  {'M', 6},
                        {'G', 9},     {'T', 12},  {'P', 15},  {'E', 18},  {'Z', 21},  {'Y', 24}};

// The letters written for the multiples of 3 from -24 to 24.
constexpr char writing_prefixes[] = {'y', 'z', 'a', 'f', 'p', 'n', '\xB5', 'm', 0,
                                     'k', 'M', 'G', 'T', 'P', 'E', 'Z',    'Y'};

std::vector<unit> build_unit_table() {
  // The base units come first, in exponent order: composite unit text takes its symbols from
  // them. Formatting takes the first compatible row, so a row precedes its alternatives.
  const struct {
    const char* symbol;
    value size;
    int min_prefix, max_prefix;
  } rows[] = {
      {"m", metre, -24, 3},
      {"kg", kilogram, 0, 0},
      {"s", second, -24, 0},
      {"A", ampere, -24, 24},
      {"K", kelvin, -24, 0},
      {"mol", mole, -24, 0},
      {"cd", candela, -24, 24},
      {"rad", radian, -3, 0},
      {"sr", steradian, 0, 0},
      {"", value(), -24, 24},
      {"Hz", hertz, -24, 24},
      {"N", newton, -24, 24},
      {"Pa", pascal, -24, 24},
      {"J", joule, -24, 24},
      {"W", watt, -24, 24},
      {"C", coulomb, -24, 24},
      {"V", volt, -24, 24},
      {"F", farad, -24, 24},
      {"ohm", ohm, -24, 24},
      {"S", siemens, -24, 24},
      {"Wb", weber, -24, 24},
      {"T", tesla, -24, 24},
      {"H", henry, -24, 24},
      {"lm", lumen, -24, 24},
      {"lux", lux, -24, 24},
      {"Bq", becquerel, -24, 24},
      {"Gy", gray, -24, 24},
      {"g", gram, -24, 3},
      {"t", tonne, 0, 24},
      {"deg", degree, 0, 0},
      {"pc", parsec, -24, 24},
      {"angstrom", angstrom, 0, 0},
      {"fermi", fermi, 0, 0},
      {"barn", barn, 0, 0},
      {"h", hour, 0, 0},
      {"e", elementary_charge, 0, 0},
      {"eV", electronvolt, -24, 24},
      {"bar", bar, -24, 24},
      {"G", gauss, -24, 24},
      {"Bq", becquerel, -24, 24},
      {"Ci", curie, -24, 24},
  };
  std::vector<unit> table;
  table.reserve(std::size(rows));
  for (const auto& row : rows) table.emplace_back(row.symbol, row.size, row.min_prefix, row.max_prefix);
  return table;
}

const unit* find_unit(std::string_view symbol) {
  for (const unit& row : unit_table())
    if (row.symbol == symbol) return &row;
  return nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Scans the number at the start of text: digits with at most one point, then an exponent
// letter that must be followed by a sign or a digit. Returns the length taken, or npos when
// the text is malformed (a second point, or an exponent letter followed by anything else).
size_t number_length(std::string_view text) {
  bool point = text[0] == '.';
  bool exponent = false;
  size_t pos = 1;
  while (pos < text.size()) {
    const char c = text[pos];
    if (is_digit(c)) {
      ++pos;
    } else if (c == '.') {
      if (point) return std::string_view::npos;
      point = true;
      ++pos;
    } else if (c == 'e' || c == 'E') {
      if (exponent) break;
      // A trailing letter is refused too: "5e" is no number, and no symbol follows it.
      if (pos + 1 == text.size()) return std::string_view::npos;
      const char next = text[pos + 1];
      if (next != '+' && next != '-' && !is_digit(next)) return std::string_view::npos;
      exponent = true;
      pos += 2;
    } else {
      break;
    }
  }
  return pos;
}

// A number, blanks and a unit symbol with an optional prefix: "5 km", "ms", "2.5e-3", "k".
bool read_term(std::string_view text, value& result) {
  double number = 1.0;
  size_t pos = 0;
  const char first = text[0];
  if (is_digit(first) || first == '+' || first == '-' || first == '.') {
    pos = number_length(text);
    if (pos == std::string_view::npos) return false;
    // The C conversion takes the longest prefix that is a number ("5e+" reads as 5) and
    // fails only when none is.
    const std::string taken(text.substr(0, pos));
    char* end = nullptr;
    number = vorn::platform::c_strtod(taken.c_str(), &end);
    if (end == taken.c_str()) return false;
  }
  while (pos < text.size() && text[pos] == ' ') ++pos;
  const std::string_view symbol = text.substr(pos);

  if (symbol.empty()) {
    result = value(number);
    return true;
  }
  if (const unit* row = find_unit(symbol)) {
    result = *row;
    result.base_value *= number;
    return true;
  }
  // A whole symbol wins over a prefixed one: only now is the first letter a prefix.
  const int p = prefix_exponent(symbol[0]);
  if (p == 1000) return false;
  const std::string_view rest = symbol.substr(1);
  if (rest.empty()) {
    result = value(number * power_of_ten(p));
    return true;
  }
  const unit* row = find_unit(rest);
  if (!row || row->symbol == "kg" || (row->symbol == "g" && p >= 4) || (row->symbol == "t" && p < 2) ||
      (row->symbol == "s" && p >= 1))
    return false;
  result = *row;
  result.base_value *= number * power_of_ten(p);
  return true;
}

// The parentheses and operators of a whole unit text, found in one pass, so that reading the
// text costs its length once: the reader takes the text apart at its operators outside
// parentheses and strips enclosing parentheses, and a scan of every part for these at every
// level of nesting would cost the length times the nesting.
//
// With D(i) the number of "(" minus the number of ")" before position i, a character at i is
// outside the parentheses of the part [b, e) exactly when D(i) == D(e), counting the part's
// own unbalanced parentheses as the reading rules do. Parts end at an operator ("*", "/", "^"),
// at a ")" or at the end of the text; from there a chain leads through the operators before,
// each to the nearest one at its own depth.
class TextIndex {
 public:
  static constexpr uint32_t none = UINT32_MAX;

  explicit TextIndex(std::string_view text) : text_(text), at_(text.size() + 1) {
    const uint32_t n = static_cast<uint32_t>(text.size());
    int32_t lowest = 0, highest = 0;
    for (uint32_t i = 0; i < n; ++i) {
      at_[i + 1].depth = at_[i].depth + (text[i] == '(') - (text[i] == ')');
      lowest = std::min(lowest, at_[i + 1].depth);
      highest = std::max(highest, at_[i + 1].depth);
    }
    std::vector<uint32_t> last(size_t(highest - lowest) + 1, none);  // per depth
    std::vector<uint32_t> open;
    for (uint32_t i = 0; i <= n; ++i) {
      const char c = i < n ? text[i] : ')';
      if (c == '(') {
        at_[i].link = none;  // the closing ")" once found
        open.push_back(i);
        continue;
      }
      uint32_t& nearest = last[size_t(at_[i].depth - lowest)];
      if (c == ')' || is_operator(c)) at_[i].link = nearest;
      if (is_operator(c)) nearest = i;
      if (c == ')' && i < n && !open.empty()) {
        at_[open.back()].link = i;
        open.pop_back();
      }
    }
  }

  static bool is_operator(char c) { return c == '*' || c == '/' || c == '^'; }
  /// Texts shorter than 2^31 characters can be indexed (their depths are 32-bit numbers).
  static bool fits(std::string_view text) { return text.size() < INT32_MAX; }

  std::string_view text() const { return text_; }
  int32_t depth(uint32_t i) const { return at_[i].depth; }
  /// The ")" that closes the "(" at i, or none.
  uint32_t closing(uint32_t i) const { return at_[i].link; }
  /// The nearest operator before the end e of a part, or before the operator e, outside the
  /// parentheses of the part; none when there is none.
  uint32_t operator_before(uint32_t e) const { return at_[e].link; }

 private:
  // Both in one block: one allocation a text, which the allocator keeps for the next one.
  struct Position {
    int32_t depth = 0;
    uint32_t link = none;
  };
  std::string_view text_;
  std::vector<Position> at_;
};

// Reads the part [b, e) of the indexed text into result (written only on success). Products
// and quotients group from the left (m/s/s is m/s^2), powers apply to the whole term before
// them (5 m^2 is 25 m^2). Only parentheses recurse; chains of operators and of powers are
// folded in a loop.
bool read_text(const TextIndex& index, uint32_t b, uint32_t e, value& result, int nesting) {
  const std::string_view text = index.text();
  if (b == e) return false;
  if (e - b > 1 && text[b] == '(' && index.closing(b) == e - 1) {
    if (nesting >= max_nesting) return false;
    return read_text(index, b + 1, e - 1, result, nesting + 1);
  }

  // The operators outside parentheses, from the right: products and quotients, and powers.
  const auto chain = [&](auto&& visit) {
    for (uint32_t i = index.operator_before(e); i != TextIndex::none && i >= b; i = index.operator_before(i))
      visit(i);
  };
  size_t products = 0, exponents = 0;
  chain([&](uint32_t i) { ++(text[i] == '^' ? exponents : products); });
  std::vector<uint32_t> operators, powers;
  operators.reserve(products);
  powers.reserve(exponents);
  chain([&](uint32_t i) { (text[i] == '^' ? powers : operators).push_back(i); });
  if (!operators.empty()) {
    value accumulated;
    if (!read_text(index, b, operators.back(), accumulated, nesting)) return false;
    for (size_t k = operators.size(); k-- > 0;) {
      const uint32_t end = k == 0 ? e : operators[k - 1];
      value operand;
      if (!read_text(index, operators[k] + 1, end, operand, nesting)) return false;
      if (text[operators[k]] == '*')
        accumulated *= operand;
      else
        accumulated /= operand;
    }
    result = accumulated;
    return true;
  }
  if (index.depth(b) != index.depth(e)) return false;  // unbalanced parentheses

  if (!powers.empty()) {
    value base;
    if (!read_text(index, b, powers.back(), base, nesting)) return false;
    for (size_t k = powers.size(); k-- > 0;) {
      const uint32_t begin = powers[k] + 1;
      const uint32_t end = k == 0 ? e : powers[k - 1];
      fraction f;
      if (!f.parse(std::string(text.substr(begin, end - begin)))) return false;
      base ^= f;
    }
    result = base;
    return true;
  }
  return read_term(text.substr(b, e - b), result);
}

// x / 10^e without running out of range for subnormal x.
double scale_down(double x, int e) {
  if (e < -300) return (x * 1e300) / power_of_ten(e + 300);
  return x / power_of_ten(e);
}

// printf("%.*f", precision, x) in the "C" locale. Beyond the 64th decimal every digit of a
// double of magnitude 0.01 or more is 0, so only that much is converted.
void append_fixed(std::string& out, double x, long long precision) {
  char buffer[128];
  const int converted = static_cast<int>(std::min(precision, 64LL));
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, converted);
  out.append(buffer, result.ptr);
  out.append(static_cast<size_t>(precision - converted), '0');
}

void append_int(std::string& out, long long n) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

}  // namespace

const std::vector<unit>& unit_table() {
  VMemDbgSuspend suspend;  // the table lives until unload: not a leak
  static const std::vector<unit> table = build_unit_table();
  return table;
}

bool parse_unit_text(const std::string& text, value& result) {
  if (!TextIndex::fits(text)) return false;
  // Reading never throws: a text too long for the memory left does not read.
  try {
    const TextIndex index(text);
    return read_text(index, 0, static_cast<uint32_t>(text.size()), result, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int prefix_exponent(char c) {
  for (const auto& prefix : reading_prefixes)
    if (prefix.letter == c) return prefix.exponent;
  return 1000;
}

char prefix_letter(int p) {
  if (p < -24 || p > 24 || p % 3 != 0) return 0;
  return writing_prefixes[(p + 24) / 3];
}

int decimal_exponent(double x) {
  if (x == 0.0 || !std::isfinite(x)) return 0;
  return static_cast<int>(std::floor(std::log(std::fabs(x)) / std::log(10.0) + 0.0001));
}

double power_of_ten(int p) {
  double result = 1.0;
  double base = 10.0;
  for (unsigned n = p < 0 ? 0u - static_cast<unsigned>(p) : static_cast<unsigned>(p); n != 0; n >>= 1) {
    if (n & 1u) result *= base;
    base *= base;
  }
  return p < 0 ? 1.0 / result : result;
}

std::string exponent_text(const fraction& f) {
  const long long magnitude = std::llabs(static_cast<long long>(f.numerator));
  std::string text;
  if (f.denominator != 1) {
    text = "^(";
    append_int(text, magnitude);
    text += '/';
    append_int(text, f.denominator);
    text += ')';
  } else if (magnitude != 1) {
    text = "^";
    append_int(text, magnitude);
  }
  return text;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Text members of value
// ---------------------------------------------------------------------------

value::value(const std::string& text) { *this = text; }

value& value::operator=(const std::string& text) {
  clear();
  if (!detail::parse_unit_text(text, *this)) {
    clear();
    valid = false;
  }
  return *this;
}

bool value::set_value(const std::string& text, double factor) {
  *this = text;
  base_value *= factor;
  return valid;
}

double value::in(const std::string& text) const { return static_cast<double>(*this / value(text)); }

void value::format(std::string& number, std::string& unit_text, int digits, int flags) const {
  using namespace detail;
  digits = std::max(digits, 1);
  bool use_prefix = (flags & 2) && (!is_dimensionless() || (flags & 4));
  double x = base_value;
  int min_prefix = 0, max_prefix = 0;

  // The first compatible named unit; masses below 1000 kg in "g", above in "t".
  const unit* named = nullptr;
  for (const unit& row : unit_table()) {
    if (row.symbol == "kg" || (row.symbol == "t" && base_value < 1000.0) ||
        (row.symbol == "g" && base_value > 1000.0))
      continue;
    if (row.is_compatible(*this)) {
      named = &row;
      break;
    }
  }

  if (named) {
    unit_text = named->symbol;
    min_prefix = named->min_prefix;
    max_prefix = named->max_prefix;
    x = base_value / named->base_value;
  } else {
    // A composite of base units: positive exponents after each other, negative ones as "/".
    use_prefix = false;
    std::string numerator_part, denominator_part;
    for (int i = 0; i < n_base_dimensions; ++i) {
      const fraction& e = exponents[i];
      if (e == fraction()) continue;
      const std::string symbol = unit_table()[i].symbol + exponent_text(e);
      if (e.numerator < 0) {
        denominator_part += '/';
        denominator_part += symbol;
      } else {
        if (!numerator_part.empty()) numerator_part += '*';
        numerator_part += symbol;
      }
    }
    if (numerator_part.empty() && (flags & 1)) numerator_part = "1";
    unit_text = numerator_part + denominator_part;
  }

  number.clear();
  if (base_value == 0.0) {
    number = "0.000";
    return;
  }
  if (!std::isfinite(x)) {
    number = std::isnan(x) ? "nan" : x < 0 ? "-inf" : "inf";
    return;
  }

  const int e = decimal_exponent(x);
  const int keep = (flags & 1) ? 2 : 1;
  if (use_prefix && e < 0 && 1 - e <= keep) use_prefix = false;
  if (use_prefix) {
    int p = e < min_prefix   ? min_prefix
            : e > max_prefix ? max_prefix
                             : 3 * static_cast<int>(std::floor(e / 3.0));
    const double y = x / power_of_ten(p);
    if (std::fabs(y) >= 1000.0 || std::fabs(y) < 0.01) p = 0;
    if (p != 0 && prefix_letter(p) != 0) {
      x = y;
      unit_text.insert(unit_text.begin(), prefix_letter(p));
    }
  }

  const int e2 = decimal_exponent(x);
  if (std::fabs(x) >= 0.01 && std::fabs(x) < 1000.0) {
    if (x == 1.0)
      number = "1";
    else
      append_fixed(number, x, std::max(static_cast<long long>(digits) - e2 - 1, 0LL));
  } else {
    append_fixed(number, scale_down(x, e2), digits - 1);
    number += 'e';
    append_int(number, e2);
  }
}

std::string value::format(int digits, int flags) const {
  std::string number, unit_text;
  format(number, unit_text, digits, flags);
  if (flags & 1) number += ' ';
  return number + unit_text;
}

}  // namespace si
