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

// Characters of names as TinyXML reads them; bytes from 127 up count as letters.
bool is_name_start(unsigned char c) {
  return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' || c >= 127;
}
bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool starts_with_ignoring_case(std::string_view text, size_t at, std::string_view lower_prefix) {
  if (at > text.size() || text.size() - at < lower_prefix.size()) return false;
  for (size_t k = 0; k < lower_prefix.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[at + k]);
    if ((c >= 'A' && c <= 'Z' ? c | 0x20 : c) != static_cast<unsigned char>(lower_prefix[k])) return false;
  }
  return true;
}

// TinyXML takes a byte from 0xC2 to 0xF4 together with the next one to three bytes as one
// character, whatever they are: a sequence cut short swallows the markup after it ("<", a
// quote) or runs past the end of the text. Such a byte becomes 0xFF, which TinyXML takes alone
// and which no UTF-8 reader takes as a character, as none takes the byte it replaces.
std::string_view repair_cut_sequences(std::string_view text, std::string& repaired) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 1;
    bool whole = i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) whole = static_cast<unsigned char>(text[i + k]) >= 0x80;
    if (whole) continue;
    if (repaired.empty()) repaired.assign(text);
    repaired[i] = '\xFF';
  }
  return repaired.empty() ? text : std::string_view(repaired);
}

// TinyXML's white space: blanks, and the byte-order mark and two other three-byte sequences.
size_t skip_blanks(std::string_view text, size_t p) {
  while (p < text.size()) {
    if (starts_with(text, p, "\xEF\xBB\xBF") || starts_with(text, p, "\xEF\xBF\xBE") ||
        starts_with(text, p, "\xEF\xBF\xBF")) {
      p += 3;
    } else if (is_blank(static_cast<unsigned char>(text[p]))) {
      ++p;
    } else {
      break;
    }
  }
  return p;
}

// Just past one attribute (name, "=", value) as TinyXML reads it; npos where TinyXML fails.
size_t attribute_end(std::string_view text, size_t p) {
  p = skip_blanks(text, p);
  if (p >= text.size() || !is_name_start(static_cast<unsigned char>(text[p]))) return std::string_view::npos;
  while (p < text.size() && is_name_char(static_cast<unsigned char>(text[p]))) ++p;
  p = skip_blanks(text, p);
  if (p >= text.size() || text[p] != '=') return std::string_view::npos;
  p = skip_blanks(text, p + 1);
  if (p >= text.size()) return std::string_view::npos;
  if (text[p] == '"' || text[p] == '\'') {
    const size_t close = text.find(text[p], p + 1);
    return close == std::string_view::npos || close + 1 >= text.size() ? std::string_view::npos : close + 1;
  }
  for (;
       p < text.size() && !is_blank(static_cast<unsigned char>(text[p])) && text[p] != '/' && text[p] != '>';
       ++p)
    if (text[p] == '"' || text[p] == '\'') return std::string_view::npos;
  return p;
}

// The end of a declaration ("<?xml" in any case) as TinyXML reads it from p, just after that
// mark: the values of "version", "encoding" and "standalone" are attribute values, whose quotes
// may hold ">"; anything else is stepped over up to white space or ">". Where TinyXML fails,
// it reads nothing further: the end of the text.
size_t declaration_end(std::string_view text, size_t p) {
  while (p < text.size()) {
    if (text[p] == '>') return p + 1;
    p = skip_blanks(text, p);
    if (starts_with_ignoring_case(text, p, "version") || starts_with_ignoring_case(text, p, "encoding") ||
        starts_with_ignoring_case(text, p, "standalone")) {
      p = attribute_end(text, p);
      if (p == std::string_view::npos) return text.size();
    } else {
      while (p < text.size() && text[p] != '>' && !is_blank(static_cast<unsigned char>(text[p]))) ++p;
    }
  }
  return text.size();
}

// Decodes element content when it is nothing but what TinyXML skips as white space (blanks, and
// the UTF-8 of U+FEFF, U+FFFE and U+FFFF), raw or as numeric character references ("&#x0A;",
// "&#10;"); false for any other content.
bool decode_blank_content(std::string_view content, std::string& decoded) {
  decoded.clear();
  for (size_t i = 0; i < content.size();) {
    const unsigned char c = static_cast<unsigned char>(content[i]);
    if (is_blank(c)) {
      decoded += static_cast<char>(c);
      ++i;
      continue;
    }
    if (const size_t mark = skip_blanks(content, i); mark != i) {  // TinyXML skips these too
      decoded.append(content, i, mark - i);
      i = mark;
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

// White-space condensing off for the life of one parse. TinyXML has it as a single switch for the
// whole process (a plain static, read while parsing), not per document. The first of the
// library's parses running at one time saves its value and turns it off, the last restores it, so
// the library's own parses on several threads never see it on and never restore a value under one
// another. Another user of TinyXML in the process that parses on another thread while one of ours
// runs shares the switch: it reads it off meanwhile, and one that changes it then affects ours.
class KeptWhiteSpace {
 public:
  KeptWhiteSpace() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parses_++ == 0) {
      saved_ = TiXmlBase::IsWhiteSpaceCondensed();
      TiXmlBase::SetCondenseWhiteSpace(false);
    }
  }
  ~KeptWhiteSpace() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--parses_ == 0) TiXmlBase::SetCondenseWhiteSpace(saved_);
  }
  KeptWhiteSpace(const KeptWhiteSpace&) = delete;
  KeptWhiteSpace& operator=(const KeptWhiteSpace&) = delete;

 private:
  static inline std::mutex mutex_;
  static inline int parses_ = 0;
  static inline bool saved_ = true;
};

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

// The nesting count must see every element that TinyXML will read, so the text is split into
// markup as TinyXML splits it: each kind of markup ends where TinyXML ends it. The rules here
// (and the other "as TinyXML reads it" helpers of this file) are those of TinyXML 2.6.2, the
// release the library is built and tested against; another release may split differently. The
// copy is made only when the text changes: most input is read as it is, and a copy of a large
// input is fresh memory whose every page faults in.
bool prepare_xml(const std::string& xml, std::string& out) {
  // TinyXML reads up to the first NUL byte.
  const std::string_view whole(xml);
  std::string repaired;
  const std::string_view text = repair_cut_sequences(whole.substr(0, whole.find('\0')), repaired);
  // text[copied...] has not been copied to out yet.
  size_t copied = 0;
  bool changed = text.data() != whole.data();
  out.clear();
  const auto insert = [&](size_t at, std::string_view piece) {
    if (out.empty()) out.reserve(whole.size() + 64);
    changed = true;
    out.append(text, copied, at - copied);
    out += piece;
    copied = at;
  };
  std::string decoded;
  int depth = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('<', i);
    if (open == std::string_view::npos) break;
    size_t end;
    bool start_tag = false;
    const unsigned char after_open = open + 1 < text.size() ? static_cast<unsigned char>(text[open + 1]) : 0;
    if (starts_with_ignoring_case(text, open, "<?xml")) {
      end = declaration_end(text, open + 5);
    } else if (starts_with(text, open, "<!--")) {
      end = skip_past(text, open + 4, "-->");
    } else if (starts_with(text, open, "<![CDATA[")) {
      end = skip_past(text, open + 9, "]]>");
    } else if (!is_name_start(after_open)) {
      // "<!", "<?", an end tag, or anything TinyXML keeps as an unknown node: up to ">".
      end = skip_past(text, open + 1, ">");
      // An end tag outside every element is no end tag to TinyXML: it closes nothing.
      if (after_open == '/' && depth > 0) --depth;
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
    i = end;
    if (!start_tag) continue;
    if (++depth > max_xml_depth)
      throw XmlError("Xml input nested deeper than " + std::to_string(max_xml_depth) + " elements");
    // Content that is only white space, directly followed by an end tag, becomes CDATA.
    const size_t next = text.find('<', i);
    if (next != std::string_view::npos && next > i && starts_with(text, next, "</") &&
        decode_blank_content(text.substr(i, next - i), decoded)) {
      insert(i, "<![CDATA[" + decoded + "]]>");
      copied = i = next;
    }
  }
  if (!changed) return false;
  out.append(text, copied, std::string_view::npos);
  out.append(whole, text.size(), std::string_view::npos);  // from the NUL on, unread
  return true;
}

std::string prepare_xml(const std::string& xml) {
  std::string out;
  return prepare_xml(xml, out) ? out : xml;
}

void parse_document(TiXmlDocument& doc, const std::string& xml) {
  std::string prepared;
  const bool changed = prepare_xml(xml, prepared);
  {
    KeptWhiteSpace kept;
    doc.Parse((changed ? prepared : xml).c_str(), nullptr, TIXML_ENCODING_UTF8);
  }
  if (doc.Error())
    throw XmlError(std::string(doc.ErrorDesc()) + " at line " + std::to_string(doc.ErrorRow()) + ", column " +
                   std::to_string(doc.ErrorCol()));
}

std::string position_of(const TiXmlNode& node) {
  return " at line " + std::to_string(node.Row()) + ", column " + std::to_string(node.Column());
}

const std::string* element_text(const TiXmlElement& element) {
  const TiXmlNode* first = element.FirstChild();
  return first && first->ToText() ? &first->ValueStr() : nullptr;
}

const std::string& require_text(const TiXmlElement& element) {
  const std::string* text = element_text(element);
  if (!text) throw XmlError("Text does not exists in the current element" + position_of(element));
  return *text;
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
  if (name.empty() || !is_name_start(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

}  // namespace vorn::propsxml
