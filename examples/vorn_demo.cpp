// vorn_demo.cpp -- the main job: shows what the library does, end to end.
#include <cstdio>

#include "VornCore.h"

int main() {
  std::printf("VornIo demo\n\nElement types:\n");
  // Each real code appears once. The two complex entries OR the complex flag onto the single and
  // double codes, so the table also prints the name and byte size of a complex element.
  const int codes[] = {VORN_DT_UINT8,
                       VORN_DT_INT8,
                       VORN_DT_UINT16,
                       VORN_DT_INT16,
                       VORN_DT_UINT32,
                       VORN_DT_INT32,
                       VORN_DT_SINGLE,
                       VORN_DT_DOUBLE,
                       VORN_DT_UINT64,
                       VORN_DT_INT64,
                       VORN_DT_COMPLEX | VORN_DT_SINGLE,
                       VORN_DT_COMPLEX | VORN_DT_DOUBLE};
  for (int code : codes)
    std::printf("  0x%08x  %-12s %2zu bytes\n", static_cast<unsigned>(code), vorn_dt_get_name(code),
                vorn_dt_get_size(code));

  std::printf("\nError report:\n");
  // vorn_err does not return here: it throws a VornError, and the catch prints the formatted
  // report from what().
  try {
    vorn_err("demonstration error", "main", "examples/vorn_demo.cpp", 18);
  } catch (const VornError& e) {
    std::printf("%s\n", e.what());
  }
  std::printf("\nlast error id: %d\n", vorn_get_last_error());
  return 0;
}
