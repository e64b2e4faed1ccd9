// Errors thrown in one shared object are caught by type in another.
#include <gtest/gtest.h>

#include "VornCore.h"

extern "C" void vorn_abi_throw(const char* message);

TEST(Abi, VornErrorCaughtAcrossSharedObjects) {
  try {
    vorn_abi_throw("from elsewhere");
    FAIL();
  } catch (VornError& e) {
    EXPECT_STREQ(e.get_msg(), "from elsewhere");
    EXPECT_EQ(e.get_id(), -4);
  }
}

TEST(Abi, ExportedFunctionsWork) {
  EXPECT_STREQ(vorn_dt_get_name(64), "single");
  EXPECT_THROW(vorn_err("x", "f", "g.cpp", 1), VornError);
}
