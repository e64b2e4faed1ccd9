// VornPropCast.h -- vorn_prop_cast: a property's numeric value converted into caller storage.
#pragma once

#include "VornCore.h"
#include "VornProps.h"

extern "C" {

/// Converts the numeric value that src holds into the caller's storage dst of element type code
/// dst_type, by the library's element conversion rules (no range check, no error for a value).
///
/// dst_type without bit 31 names a scalar destination: dst points to one value of that kind
/// (a pair for a complex kind, a bool for logical). With bit 31 set, dst points to the caller's
/// VProparray of that kind: a scalar source makes it a 1x1 array, an array source gives it the
/// source's size vector (repaired by get_size(true)) and its elements converted in storage
/// order; the array keeps its userbits. Casting an array onto itself keeps its values.
///
/// Accepted: every numeric kind (real, complex, logical, cplx_logical) into a complex kind, and
/// every real kind into a real kind. src is only read; it is never copied or un-shared.
///
/// Throws VornError (function "vorn_prop_cast", id -1), the storage untouched:
///   "Cannot cast from array to scalar!"  (line 609) an array source with a scalar destination;
///   "Invalid cast!"                      any other pair that is not accepted, with line 613
///                                        (scalar into array), 617 (array into array) or 621
///                                        (scalar into scalar).
/// The property tree's own errors pass unchanged: "Invalid size vector in property array!" for
/// a source array whose size vector cannot be repaired (destination untouched), and allocation
/// failures.
VORN_API void vorn_prop_cast(const VProp& src, void* dst, int dst_type);
}
