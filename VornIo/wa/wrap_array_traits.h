// wrap_array_traits.h -- error reporting of the array-wrapping conversion interface.
#pragma once

#include "VornCore.h"

/// Conversion flags reported by wrap_array_report_error.
enum wrap_array_flags : int {
  WRAP_ARRAY_RANGE_MIN = 0x1,  ///< "[rng min]": a value below the target's range
  WRAP_ARRAY_RANGE_MAX = 0x2,  ///< "[rng max]": a value above the target's range
  WRAP_ARRAY_ROUNDING = 0x4,   ///< "[rounding]": a value was rounded
  WRAP_ARRAY_RANK = 0x8,       ///< "[rank]": the ranks do not match
};
