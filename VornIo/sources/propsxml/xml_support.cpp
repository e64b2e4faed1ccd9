// xml_support.cpp -- TinyXML parsing with a depth limit and kept blank text, typed attributes, names.
#include "propsxml/xml_support.h"

#include <mutex>
#include <string_view>

#include "propsxml/value_text.h"

namespace vorn::propsxml {

namespace {

bool starts_with(std::string_view text, size_t at, std::string_view prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// The end of a construct that runs to `terminator` (comment, CDATA, processing instruction):
// just past it, or the end of the text when it is missing.
size_t skip_past(std::string_view text, size_t from, std::string_view terminator) {
  const size_t at = text.find(terminator, from);
  return at == std::string_view::npos ? text.size() : at + terminator.size();
}

bool is_blank(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Decodes element content when it is nothing but white space, raw or as numeric character
// references ("&#x0A;", "&#10;"); false for any other content.
bool decode_blank_content(std::string_view content, std::string& decoded) {
  decoded.clear();
  for (size_t i = 0; i < content.size();) {
    const unsigned char c = static_cast<unsigned char>(content[i]);
    if (is_blank(c)) {
      decoded += static_cast<char>(c);
      ++i;
      continue;
    }
    if (!starts_with(content, i, "&#")) return false;
    const bool hex = starts_with(content, i, "&#x");
    size_t j = i + (hex ? 3 : 2);
    unsigned code = 0;
    size_t digits = 0;
    for (; j < content.size() && digits < 8; ++j, ++digits) {
      const char d = content[j];
      if (d >= '0' && d <= '9')
        code = code * (hex ? 16 : 10) + unsigned(d - '0');
      else if (hex && d >= 'a' && d <= 'f')
        code = code * 16 + unsigned(d - 'a' + 10);
      else if (hex && d >= 'A' && d <= 'F')
        code = code * 16 + unsigned(d - 'A' + 10);
      else
        break;
    }
    if (digits == 0 || j >= content.size() || content[j] != ';' || !is_blank(code)) return false;
    decoded += static_cast<char>(code);
    i = j + 1;
  }
  return !decoded.empty();
}

// Once per process: TinyXML's white-space condensing is a global switch.
void keep_white_space() {
  static std::once_flag once;
  std::call_once(once, [] { TiXmlBase::SetCondenseWhiteSpace(false); });
}

// Reads one number of an attribute like a stream extraction into T.
template <class T>
T number_attribute(const TiXmlElement& element, const char* name, T fallback) {
  const char* text = element.Attribute(name);
  if (!text) return fallback;
  TextSource in(text, text + std::char_traits<char>::length(text));
  T value{};
  if (!read_value(in, value))
    throw XmlError(std::string("Attribute '") + name + "' of element '" + element.Value() +
                   "' is not a valid " +
                   (std::is_same_v<T, int>    ? "32-bit integer"
                    : std::is_same_v<T, bool> ? "flag"
                                              : "unsigned 64-bit integer") +
                   ": '" + text + "'" + position_of(element));
  return value;
}

}  // namespace

std::string prepare_xml(const std::string& xml) {
  const std::string_view text(xml);
  std::string out;
  out.reserve(text.size() + 64);
  std::string decoded;
  int depth = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('<', i);
    if (open == std::string_view::npos) break;
    out.append(text, i, open - i);
    size_t end;
    bool start_tag = false;
    if (starts_with(text, open, "<!--")) {
      end = skip_past(text, open + 4, "-->");
    } else if (starts_with(text, open, "<![CDATA[")) {
      end = skip_past(text, open + 9, "]]>");
    } else if (starts_with(text, open, "<?") || starts_with(text, open, "<!") ||
               starts_with(text, open, "</")) {
      end = skip_past(text, open + 1, ">");
      // An end tag outside every element is no end tag to TinyXML: it closes nothing.
      if (text[open + 1] == '/' && depth > 0) --depth;
    } else {
      // A start tag ends at the first ">" outside quoted attribute values, as TinyXML reads it.
      // Each attribute needs an "=" there; TinyXML checks every new attribute against all the
      // earlier ones of its element, so their number is limited.
      char quote = 0;
      size_t attributes = 0;
      end = open + 1;
      for (; end < text.size(); ++end) {
        const char c = text[end];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '=') {
          if (++attributes > max_xml_attributes)
            throw XmlError("Xml element with more than " + std::to_string(max_xml_attributes) +
                           " attributes");
        } else if (c == '>') {
          break;
        }
      }
      if (end < text.size()) {
        start_tag = text[end - 1] != '/';
        ++end;
      }
    }
    out.append(text, open, end - open);
    i = end;
    if (!start_tag) continue;
    if (++depth > max_xml_depth)
      throw XmlError("Xml input nested deeper than " + std::to_string(max_xml_depth) + " elements");
    // Content that is only white space, directly followed by an end tag, becomes CDATA.
    const size_t next = text.find('<', i);
    if (next != std::string_view::npos && next > i && starts_with(text, next, "</") &&
        decode_blank_content(text.substr(i, next - i), decoded)) {
      out += "<![CDATA[";
      out += decoded;
      out += "]]>";
      i = next;
    }
  }
  if (i < text.size()) out.append(text, i, std::string_view::npos);
  return out;
}

void parse_document(TiXmlDocument& doc, const std::string& xml) {
  keep_white_space();
  const std::string prepared = prepare_xml(xml);
  doc.Parse(prepared.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error())
    throw XmlError(std::string(doc.ErrorDesc()) + " at line " + std::to_string(doc.ErrorRow()) + ", column " +
                   std::to_string(doc.ErrorCol()));
}

std::string position_of(const TiXmlNode& node) {
  return " at line " + std::to_string(node.Row()) + ", column " + std::to_string(node.Column());
}

const char* element_text(const TiXmlElement& element) {
  const TiXmlNode* first = element.FirstChild();
  return first && first->ToText() ? first->Value() : nullptr;
}

const char* require_text(const TiXmlElement& element) {
  const char* text = element_text(element);
  if (!text) throw XmlError("Text does not exists in the current element" + position_of(element));
  return text;
}

bool has_attribute(const TiXmlElement& element, const char* name) {
  return element.Attribute(name) != nullptr;
}

std::string text_attribute(const TiXmlElement& element, const char* name) {
  const char* text = element.Attribute(name);
  return text ? text : "";
}

int int_attribute(const TiXmlElement& element, const char* name, int fallback) {
  return number_attribute(element, name, fallback);
}

unsigned long long uint64_attribute(const TiXmlElement& element, const char* name,
                                    unsigned long long fallback) {
  return number_attribute(element, name, fallback);
}

bool bool_attribute(const TiXmlElement& element, const char* name, bool fallback) {
  return number_attribute(element, name, fallback);
}

size_t count_children(const TiXmlElement& element) {
  size_t n = 0;
  for (const TiXmlElement* c = element.FirstChildElement(); c; c = c->NextSiblingElement()) ++n;
  return n;
}

bool is_xml_name(const std::string& name) {
  if (name.empty()) return false;
  const auto letter = [](unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? true : c >= 127;
  };
  if (!letter(name[0]) && name[0] != '_') return false;
  for (unsigned char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.' && c != ':') return false;
  return true;
}

}  // namespace vorn::propsxml
