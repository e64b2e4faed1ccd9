// writer.cpp -- the compact JSON text of values: the wire format of the remote-control protocol.
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>

#include "VornJson.h"

namespace {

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

void write_string(Sink& sink, const std::string& text) {
  sink.put('"');
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* p = run; p != end; ++p) {
    if (*p == '"' || *p == '\\') {
      sink.put(run, static_cast<std::size_t>(p - run));
      sink.put('\\');
      run = p;  // the quote or backslash itself starts the next run
    }
  }
  sink.put(run, static_cast<std::size_t>(end - run));
  sink.put('"');
}

void write_integer(Sink& sink, std::int64_t number) {
  char* out = sink.reserve(24);
  sink.advance(static_cast<std::size_t>(std::to_chars(out, out + 24, number).ptr - out));
}

// Integral doubles (and only those) are written as %.1f, so that they carry ".0" and stay apart
// from int64 on the wire; all others as %.10g. std::to_chars gives exactly the printf text, in
// the C locale whatever the process locale is.
void write_double(Sink& sink, double number) {
  if (!std::isfinite(number)) throw std::invalid_argument("Non-finite number");
  double integral;
  const bool has_fraction = std::modf(number, &integral) != 0.0;
  char* out = sink.reserve(max_number_text);
  const auto result = has_fraction
                          ? std::to_chars(out, out + max_number_text, number, std::chars_format::general, 10)
                          : std::to_chars(out, out + max_number_text, number, std::chars_format::fixed, 1);
  sink.advance(static_cast<std::size_t>(result.ptr - out));
}

void write_value(Sink& sink, const Json::Value& value);

void write_object(Sink& sink, const Json::Map& object) {
  sink.put('{');
  bool first = true;
  for (const auto& [key, item] : object) {
    if (!first) sink.put(',');
    first = false;
    write_string(sink, key);
    sink.put(':');
    write_value(sink, item);
  }
  sink.put('}');
}

void write_value(Sink& sink, const Json::Value& value) {
  switch (value.kind()) {
    case Json::Value::null_kind:
      sink.put("null", 4);
      break;
    case Json::Value::bool_kind:
      if (*value.get_if<bool>())
        sink.put("true", 4);
      else
        sink.put("false", 5);
      break;
    case Json::Value::int64_kind:
      write_integer(sink, *value.get_if<std::int64_t>());
      break;
    case Json::Value::double_kind:
      write_double(sink, *value.get_if<double>());
      break;
    case Json::Value::string_kind:
      write_string(sink, *value.get_if<std::string>());
      break;
    case Json::Value::array_kind: {
      sink.put('[');
      bool first = true;
      for (const Json::Value& item : *value.get_if<Json::Array>()) {
        if (!first) sink.put(',');
        first = false;
        write_value(sink, item);
      }
      sink.put(']');
      break;
    }
    case Json::Value::object_kind:
      write_object(sink, *value.get_if<Json::Map>());
      break;
    default:
      throw Json::BadCast();
  }
}

template <class Write>
std::ostream& write_to(std::ostream& os, Write&& write) {
  const std::ostream::sentry ready(os);
  if (!ready) return os;
  Sink sink(os);
  write(sink);
  sink.flush();
  return os;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Json::Value& value) {
  return write_to(os, [&](Sink& sink) { write_value(sink, value); });
}

std::ostream& operator<<(std::ostream& os, const Json::Map& object) {
  return write_to(os, [&](Sink& sink) { write_object(sink, object); });
}
