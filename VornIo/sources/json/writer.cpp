// writer.cpp -- the compact JSON text of values: the wire format of the remote-control protocol.
#include <ostream>

#include "VornJson.h"
#include "json/text_sink.h"

namespace {

using Json::detail::Sink;
using Json::detail::write_double;
using Json::detail::write_integer;
using Json::detail::write_to;

// Only '"' and '\\' are escaped, each by a backslash put in front of it; every other byte is
// copied unchanged, and the text between escapes goes out in one put call, so a"b is written as
// "a\"b".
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

// Declared ahead because write_object and write_value call each other for nested containers.
void write_value(Sink& sink, const Json::Value& value);

// Members come out in the map's iteration order, separated by commas with no spaces; an empty map
// gives {}.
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
  // Any kind other than the seven listed throws BadCast.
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
    // write_double throws on NaN or infinity and gives integral values a ".0", so 2.0 stays apart
    // from the int64 2.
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

}  // namespace

// Nothing is written when the stream's sentry fails; buffered text still reaches the stream if
// write_value throws.
std::ostream& operator<<(std::ostream& os, const Json::Value& value) {
  return write_to(os, [&](Sink& sink) { write_value(sink, value); });
}

// Writes a map as an object directly, without wrapping it in a Value first.
std::ostream& operator<<(std::ostream& os, const Json::Map& object) {
  return write_to(os, [&](Sink& sink) { write_object(sink, object); });
}
