// c_locale.h -- number text in the "C" locale, whatever locale the process has set.
#pragma once

namespace vorn::platform {

/// strtod of the "C" locale: the decimal point is always ".". Sets *end like strtod; gives
/// +-HUGE_VAL on overflow and the rounded (possibly zero) result on underflow.
double c_strtod(const char* text, char** end);
/// strtof of the "C" locale, likewise.
float c_strtof(const char* text, char** end);

}  // namespace vorn::platform
