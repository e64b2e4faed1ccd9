// error.cpp -- VornError, its report, the last-error record and the warning sink.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "VornCore.h"
#include "core/error_internal.h"
#include "platform/platform.h"

namespace {

constexpr size_t kPieceSize = 4096;  // header, function line, message, OS error line each

struct LastError {
  std::mutex mutex;
  int id = 0;
  std::string text;
};

LastError& last_error() {
  static LastError record;
  return record;
}

void _s_default_warning_sink(const char* text, const char*, const char*, int) {
  std::fprintf(stderr, "%s\n", text);
}

// The warning sink, read and replaced under its lock. A delivery holds the lock while the sink
// runs, so a sink that set_warning_sink has replaced is no longer running when that call returns.
// The lock is re-entrant: a sink may itself warn.
struct WarningSink {
  std::recursive_mutex mutex;
  vorn::detail::warning_sink_t sink = &_s_default_warning_sink;
};

WarningSink& warning_sink() {
  static WarningSink record;
  return record;
}

// Process-wide flag word of the debug-heap guard (bit 0x01: allocation tracking on).
std::atomic<int> g_debug_heap_flags{0x01};

std::string format_piece(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_piece(const char* format, ...) {
  char buffer[kPieceSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// "%%" becomes "%", every other character is kept; the result holds at most 4095 bytes.
std::string caller_text(const char* text) {
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p && out.size() < kPieceSize - 1; ++p) {
    out += *p;
    if (p[0] == '%' && p[1] == '%') ++p;
  }
  return out;
}

}  // namespace

namespace vorn::detail {

warning_sink_t set_warning_sink(warning_sink_t sink) {
  WarningSink& record = warning_sink();
  std::lock_guard<std::recursive_mutex> lock(record.mutex);
  return std::exchange(record.sink, sink ? sink : &_s_default_warning_sink);
}

}  // namespace vorn::detail

VornError::VornError(const char* func, const char* file, int line) : file_(file), func_(func), line_(line) {
  build_report();
}

VornError::VornError(const std::string& msg, const char* func, const char* file, int line)
    : file_(file), func_(func), line_(line), msg_(msg) {
  build_report();
}

VornError::VornError(const VornError& other) : std::exception() { *this = other; }

VornError& VornError::operator=(const VornError& other) {
  if (this == &other) return *this;
  id_ = other.id_;
  line_ = other.line_;
  file_ = other.file_;
  func_ = other.func_;
  oserr_id_ = other.oserr_id_;
  warn_ = other.warn_;
  process_ = other.process_;
  msg_ = other.msg_;
  oserr_text_ = other.oserr_text_;
  report_ = other.report_;
  // An error that owns its texts hands copies on; literals are shared.
  if (other.file_ && other.file_ == other.file_copy_.c_str()) {
    file_copy_ = other.file_copy_;
    file_ = file_copy_.c_str();
  }
  if (other.func_ && other.func_ == other.func_copy_.c_str()) {
    func_copy_ = other.func_copy_;
    func_ = func_copy_.c_str();
  }
  return *this;
}

VornError::~VornError() {
  try {
    if (warn_)
      do_warn_now();
    else if (process_)
      process();
  } catch (...) {
    // Reporting is best effort; a destructor never throws.
  }
}

VornError& VornError::operator()(const char* format, ...) {
  char buffer[kPieceSize];
  va_list args;
  va_start(args, format);
  if (format)
    std::vsnprintf(buffer, sizeof buffer, format, args);
  else
    buffer[0] = '\0';
  va_end(args);
  msg_ = buffer;
  build_report();
  return *this;
}

VornError& VornError::operator()(int id) {
  id_ = id;
  return *this;
}

VornError& VornError::do_warn() {
  warn_ = true;
  build_report();
  return *this;
}

VornError& VornError::do_process() {
  process_ = true;
  return *this;
}

VornError& VornError::do_oserr() {
  const int code = vorn::platform::last_os_error();
  oserr_text_ = vorn::platform::os_error_text(code);
  oserr_id_ = code;
  build_report();
  return *this;
}

// The report is kept current by every change of what it shows, so that reading it (what(), from
// any number of threads at once) changes nothing.
void VornError::build_report() {
  const char* kind = warn_ ? "WARNING" : "ERROR";
  if (line_ != 0 && file_) {
    report_ = format_piece("%s(%d): %s\n    ", file_, line_, kind);
    if (func_) report_ += format_piece("in function '%s':\n    ", func_);
  } else {
    report_ = format_piece("%s\n    ", kind);
  }
  report_ += msg_;
  if (oserr_id_ > 0) report_ += format_piece("\n    os_error(%d): %s", oserr_id_, oserr_text_.c_str());
}

int VornError::process() const {
  vorn::platform::debug_output((report_ + "\n").c_str());

  LastError& last = last_error();
  std::lock_guard<std::mutex> lock(last.mutex);
  last.id = id_;
  VMemDbgSuspend suspend;
  last.text = report_;
  return id_;
}

const char* VornError::what() const noexcept {
  try {
    process();
  } catch (...) {
    // Delivery is best effort; the report is this error's own either way.
  }
  return report_.c_str();
}

VornError* VornError::clone() const {
  auto* copy = new VornError(*this);
  if (copy->file_ != copy->file_copy_.c_str()) copy->file_copy_ = copy->file_ ? copy->file_ : "";
  copy->file_ = copy->file_copy_.c_str();
  if (copy->func_ != copy->func_copy_.c_str()) copy->func_copy_ = copy->func_ ? copy->func_ : "";
  copy->func_ = copy->func_copy_.c_str();
  copy->build_report();  // a missing function has become an empty one
  return copy;
}

void VornError::do_warn_now() const {
  const char* text = what();
  WarningSink& record = warning_sink();
  std::lock_guard<std::recursive_mutex> lock(record.mutex);
  record.sink(text, func_, file_, line_);
}

extern "C" {

void vorn_err(const char* msg, const char* func, const char* file, int line) {
  throw VornError(func, file, line)("%s", caller_text(msg).c_str());
}

void vorn_lasterr(const char* msg, const char* func, const char* file, int line) {
  throw VornError(func, file, line)("%s", caller_text(msg).c_str())(VORN_ERR_LASTERR);
}

void vorn_warn(const char* msg, const char* func, const char* file, int line) {
  VornError(func, file, line)("%s", caller_text(msg).c_str()).do_warn();
}

int vorn_get_last_error() {
  LastError& last = last_error();
  std::lock_guard<std::mutex> lock(last.mutex);
  return last.id;
}

// The shared record changes whenever any thread processes an error, so the caller gets the
// calling thread's own copy, taken under the lock.
const char* vorn_get_last_error_string() {
  thread_local std::string copy;
  LastError& last = last_error();
  std::lock_guard<std::mutex> lock(last.mutex);
  copy = last.text;
  return copy.c_str();
}

}  // extern "C"

namespace {
std::string _s_conversion_flags_text(int flags) {
  std::string words;
  if (flags & 0x8) words += "[rank]";
  if (flags & 0x1) words += "[rng min]";
  if (flags & 0x2) words += "[rng max]";
  if (flags & 0x4) words += "[rounding]";
  return words;
}
}  // namespace

void wrap_array_report_error(const VornError& err, int flags, int, bool warn_only) {
  VornError local(err);
  local("Runtime error during type conversion: Flags: %s", _s_conversion_flags_text(flags).c_str());
  if (warn_only) {
    local.do_warn();
    return;  // the warning is delivered as local goes
  }
  throw local;
}

VMemDbgSuspend::VMemDbgSuspend() : saved_(g_debug_heap_flags.load()) { g_debug_heap_flags = saved_ & ~0x01; }

VMemDbgSuspend::~VMemDbgSuspend() { restore(); }

void VMemDbgSuspend::restore() {
  if (saved_ < 0) return;
  g_debug_heap_flags = saved_;
  saved_ = -1;
}
