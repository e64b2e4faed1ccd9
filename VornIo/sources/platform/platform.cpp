// platform.cpp -- debug output and errno capture on POSIX.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vorn::platform {

namespace {
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
DebugSink& sink() {
  static DebugSink s;
  return s;
}
}  // namespace

void debug_output(const char* text) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  if (sink()) sink()(text ? text : "");
}

DebugSink set_debug_sink(DebugSink new_sink) {
  std::lock_guard<std::mutex> lock(sink_mutex());
  DebugSink old = std::move(sink());
  sink() = std::move(new_sink);
  return old;
}

int last_os_error() { return errno; }

std::string os_error_text(int code) {
  // glibc makes up "Unknown error <n>" for a code it has no text for; that is no system text.
  if (strerrordesc_np(code) == nullptr) return "Unknown system error.";
  char buffer[512];
  // The GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  if (!text || !*text) return "Unknown system error.";
  return text;
}

}  // namespace vorn::platform
