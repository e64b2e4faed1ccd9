// text_sink.h -- the buffered output and the number text shared by the JSON and XML writers.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>

namespace Json::detail {

// Collects output in a small buffer and hands it to the stream buffer in blocks, so that each
// token does not pay for a stream call. Nothing but this buffer is held in memory.
class Sink {
 public:
  explicit Sink(std::ostream& os) : os_(os), buf_(os.rdbuf()) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() {
    // Reached with pending output only while an exception unwinds: keep what was written.
    try {
      flush();
    } catch (...) {
    }
  }

  void put(char c) {
    if (used_ == sizeof data_) flush();
    data_[used_++] = c;
  }
  void put(const char* text, std::size_t n) {
    if (n > sizeof data_ - used_) {
      flush();
      if (n > sizeof data_) {
        write_through(text, n);
        return;
      }
    }
    std::memcpy(data_ + used_, text, n);
    used_ += n;
  }
  /// Room for n characters written in place; commit them with advance().
  char* reserve(std::size_t n) {
    if (n > sizeof data_ - used_) flush();
    return data_ + used_;
  }
  void advance(std::size_t n) { used_ += n; }

  void flush() {
    const std::size_t n = used_;
    used_ = 0;
    if (n) write_through(data_, n);
  }

 private:
  void write_through(const char* text, std::size_t n) {
    if (failed_) return;
    if (buf_->sputn(text, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n)) {
      failed_ = true;
      os_.setstate(std::ios_base::badbit);
    }
  }

  std::ostream& os_;
  std::streambuf* buf_;
  bool failed_ = false;
  std::size_t used_ = 0;
  char data_[1024];
};

// The longest text of a double: %.1f of 1.8e308 has 309 integral digits, a sign and ".0".
constexpr std::size_t max_number_text = 320;

inline void write_integer(Sink& sink, std::int64_t number) {
  char* out = sink.reserve(24);
  sink.advance(static_cast<std::size_t>(std::to_chars(out, out + 24, number).ptr - out));
}

// Integral doubles (and only those) are written as %.1f, so that they carry ".0" and stay apart
// from int64 on the wire; all others as %.10g. std::to_chars gives exactly the printf text, in
// the C locale whatever the process locale is.
inline void write_double(Sink& sink, double number) {
  if (!std::isfinite(number)) throw std::invalid_argument("Non-finite number");
  double integral;
  const bool has_fraction = std::modf(number, &integral) != 0.0;
  char* out = sink.reserve(max_number_text);
  const auto result = has_fraction
                          ? std::to_chars(out, out + max_number_text, number, std::chars_format::general, 10)
                          : std::to_chars(out, out + max_number_text, number, std::chars_format::fixed, 1);
  sink.advance(static_cast<std::size_t>(result.ptr - out));
}

/// Writes with a sentry and one sink; what the sink holds reaches the stream also when write throws.
template <class Write>
std::ostream& write_to(std::ostream& os, Write&& write) {
  const std::ostream::sentry ready(os);
  if (!ready) return os;
  Sink sink(os);
  write(sink);
  sink.flush();
  return os;
}

}  // namespace Json::detail
