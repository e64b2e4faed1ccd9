// vorn_test.h -- shared test helpers: exception checks, debug-output and warning capture.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VornCore.h"
#include "core/error_internal.h"
#include "platform/platform.h"

/// Expects `statement` to throw `type` whose what() equals `message` exactly.
#define EXPECT_THROW_MSG(statement, type, message)                                    \
  do {                                                                                \
    try {                                                                             \
      statement;                                                                      \
      ADD_FAILURE() << "expected " #type " from: " #statement;                        \
    } catch (const type& e_) {                                                        \
      EXPECT_EQ(std::string(e_.what()), std::string(message)) << "from: " #statement; \
    }                                                                                 \
  } while (0)

/// Expects `statement` to throw a VornError whose message (not the report) equals `message`.
#define EXPECT_VORN_THROW(statement, message)                                            \
  do {                                                                                   \
    try {                                                                                \
      statement;                                                                         \
      ADD_FAILURE() << "expected VornError from: " #statement;                           \
    } catch (VornError & e_) {                                                           \
      EXPECT_EQ(std::string(e_.get_msg()), std::string(message)) << "from: " #statement; \
    }                                                                                    \
  } while (0)

namespace vorn::test {

/// Collects everything written to the debug output while it lives.
class DebugCapture {
 public:
  DebugCapture() {
    previous_ = platform::set_debug_sink([this](const char* text) { lines_.emplace_back(text); });
  }
  ~DebugCapture() { platform::set_debug_sink(std::move(previous_)); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  platform::DebugSink previous_;
  std::vector<std::string> lines_;
};

}  // namespace vorn::test
