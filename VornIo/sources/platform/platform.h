// platform.h -- the operating-system services the library relies on, in one place.
#pragma once

#include <functional>
#include <string>

namespace vorn::platform {

// --- Debug output ----------------------------------------------------------
// A process-wide sink for diagnostic text; silent unless a receiver is installed.

using DebugSink = std::function<void(const char* text)>;

/// Writes text to the debug output.
void debug_output(const char* text);
/// Installs a receiver for the debug output (an empty function silences it again); returns
/// the previous one. Meant for tests.
DebugSink set_debug_sink(DebugSink sink);

// --- Operating-system errors -------------------------------------------------

/// The calling thread's last operating-system error (errno).
int last_os_error();
/// The system's text for an error code, or "Unknown system error." when it has none.
std::string os_error_text(int code);

}  // namespace vorn::platform
