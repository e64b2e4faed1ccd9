// xml_writer.cpp -- Json::write_xml: the XML form of a JSON tree (the OME-XML of stack files).
#include <ostream>

#include "VornJson.h"
#include "json/chars.h"
#include "json/text_sink.h"

namespace Json {

namespace {

using namespace detail;

using detail::Sink;

// Only names that XmlReader reads back are written.
void check_name(const std::string& name) {
  // The first character must pass is_letter, and every later one must be a letter, a digit, '_' or
  // ':'. So "ome:OME" and "xmlns:xsi" pass, while "", "1x" and "a-b" throw with the name in the
  // message.
  bool valid = !name.empty() && is_letter(name[0]);
  for (char c : name) valid = valid && (is_letter(c) || is_digit(c) || c == '_' || c == ':');
  if (!valid) throw std::invalid_argument("Invalid xml name: " + name);
}

// All five XML special characters are replaced. That lets the same text go inside a double-quoted
// attribute or between tags. Every other byte is copied unchanged, so UTF-8 sequences pass through
// as they are.
void write_escaped(Sink& sink, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '<':
        sink.put("&lt;", 4);
        break;
      case '>':
        sink.put("&gt;", 4);
        break;
      case '&':
        sink.put("&amp;", 5);
        break;
      case '\'':
        sink.put("&apos;", 6);
        break;
      case '"':
        sink.put("&quot;", 6);
        break;
      default:
        sink.put(c);
    }
  }
}

// Declared ahead because write_text and write_elements call each other for nested objects.
void write_elements(Sink& sink, const Map& object);

// The text of a scalar (attribute value or element text), or the child elements of an object.
void write_text(Sink& sink, const Value& value) {
  // A null value writes nothing. An array throws here, because arrays are expanded into repeated
  // elements only by write_elements. An object writes its members as child elements.
  switch (value.kind()) {
    case Value::null_kind:
      break;
    case Value::bool_kind:
      if (*value.get_if<bool>())
        sink.put("true", 4);
      else
        sink.put("false", 5);
      break;
    case Value::int64_kind:
      detail::write_integer(sink, *value.get_if<std::int64_t>());
      break;
    case Value::double_kind:
      detail::write_double(sink, *value.get_if<double>());
      break;
    case Value::string_kind:
      write_escaped(sink, *value.get_if<std::string>());
      break;
    case Value::array_kind:
      throw std::invalid_argument("No xml content");
    case Value::object_kind:
      write_elements(sink, *value.get_if<Map>());
      break;
    default:
      throw BadCast();
  }
}

void write_element(Sink& sink, const std::string& name, const Value& value) {
  // A null or empty-string element is left out entirely, with no tag. Inside an object only null
  // attributes are skipped, so an empty-string attribute is still written as key="".
  if (value.is<Null>() || (value.is<std::string>() && value.get_if<std::string>()->empty())) return;
  check_name(name);
  sink.put('<');
  sink.put(name.data(), name.size());
  // A scalar becomes the element's text. For an object, each non-empty key becomes an attribute
  // and the "" key holds the content. For example, {"ID": "Image:1", "": {"Pixels": ...}} gives
  // <Image ID="Image:1"><Pixels .../></Image>.
  const Value* content = &value;
  if (const Map* object = value.get_if<Map>()) {
    content = nullptr;
    for (const auto& [key, item] : *object) {
      if (item.is<Null>()) continue;
      if (key.empty()) {
        content = &item;
        continue;
      }
      check_name(key);
      sink.put(' ');
      sink.put(key.data(), key.size());
      sink.put('=');
      if (item.is<Array>() || item.is<Map>()) throw std::invalid_argument("No xml attribute");
      sink.put('"');
      write_text(sink, item);
      sink.put('"');
    }
  }
  // The pointer is null only for an object whose "" key is missing or null, since null items were
  // skipped. For example, {"ID": "Image:1"} gives <Image ID="Image:1"/>.
  if (!content) {
    sink.put("/>", 2);
    return;
  }
  sink.put('>');
  write_text(sink, *content);
  sink.put("</", 2);
  sink.put(name.data(), name.size());
  sink.put('>');
}

void write_elements(Sink& sink, const Map& object) {
  for (const auto& [key, item] : object) {
    // An array repeats the element under one name: {"Image": [a, b]} writes two <Image> elements.
    // An array nested inside that array reaches write_text and throws.
    if (const Array* repeated = item.get_if<Array>()) {
      for (const Value& element : *repeated) write_element(sink, key, element);
    } else {
      write_element(sink, key, item);
    }
  }
}

}  // namespace

// The declaration is written first in every case. A null root then stops, leaving the declaration
// alone. Any other non-object throws BadCast. Each member of the root object becomes a top-level
// element.
void write_xml(const Value& value, std::ostream& out) {
  detail::write_to(out, [&](Sink& sink) {
    static const char declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    sink.put(declaration, sizeof declaration - 1);
    if (value.is<Null>()) return;
    const Map* object = value.get_if<Map>();
    if (!object) throw BadCast();
    write_elements(sink, *object);
  });
}

}  // namespace Json
