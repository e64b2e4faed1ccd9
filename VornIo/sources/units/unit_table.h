// unit_table.h -- the named units of unit text and the helpers that read and write it.
#pragma once

#include <string>
#include <vector>

#include "VornUnits.h"

namespace si {

/// A named unit: its size in base units and its exponents, its symbol, and the range of SI
/// prefix exponents that formatting may put before it.
class unit : public value {
 public:
  unit(const std::string& symbol, value v, int min_prefix, int max_prefix)
      : value(v), min_prefix(min_prefix), max_prefix(max_prefix), symbol(symbol) {}

  int min_prefix;
  int max_prefix;
  std::string symbol;
};

namespace detail {

/// The table of named units, built completely on the first call (also when several threads
/// make it at once) and never changed afterwards. Rows 0 to 8 are the base units in exponent
/// order; only the first of equal symbols is ever found.
const std::vector<unit>& unit_table();

/// Reads unit text into result, which is written only on success.
bool parse_unit_text(const std::string& text, value& result);

/// The decimal exponent of a prefix letter ("u" and the byte 0xB5 are both micro), or 1000
/// for a character that is no prefix.
int prefix_exponent(char c);
/// The letter written for the prefix exponent p (micro as 0xB5); 0 for 0 and for exponents
/// without a letter.
char prefix_letter(int p);
/// floor(log10|x| + 0.0001), so that 999.9 counts as 10^3; 0 for 0 and non-finite x.
int decimal_exponent(double x);
/// 10^p by repeated squaring; 1 / 10^-p for negative p.
double power_of_ten(int p);
/// The exponent suffix of a composite unit: "" for 1, "^2", "^(1/2)", "^(1/-2)".
std::string exponent_text(const fraction& f);

}  // namespace detail
}  // namespace si
