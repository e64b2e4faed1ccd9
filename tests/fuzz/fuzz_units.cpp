// fuzz_units.cpp -- unit text read, and what reads written and read again.
#include "VornUnits.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const si::value v(vorn::fuzz::text(data, size));
  if (!v.is_valid()) return 0;
  for (int flags : {0, 1, 3, 7}) {
    const si::value back(v.format(6, flags));
    (void)back;
  }
  (void)v.in("m");
  return 0;
}
