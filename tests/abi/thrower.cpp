// thrower.cpp -- a second shared object that raises library errors.
#include "VornCore.h"

extern "C" __attribute__((visibility("default"))) void vorn_abi_throw(const char* message) {
  throw VornError("vorn_abi_throw", "thrower.cpp", 5)("%s", message)(-4);
}
