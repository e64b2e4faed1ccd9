// error_internal.h -- library-internal access to the warning sink.
#pragma once

namespace vorn::detail {

/// Receives the report text of a warning with its function, file and line.
using warning_sink_t = void (*)(const char* text, const char* func, const char* file, int line);

/// Replaces the warning sink (null restores the default, which prints "%s\n" to standard
/// error); returns the previous one. The public interface offers no way to change it; tests do.
warning_sink_t set_warning_sink(warning_sink_t sink);

}  // namespace vorn::detail
