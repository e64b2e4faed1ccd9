// xml_support.h -- the thin layer over TinyXML that property XML is read through.
#pragma once

#include <stdexcept>
#include <string>

#include <tinyxml.h>

namespace vorn::propsxml {

/// Nesting depth of elements beyond which XML text is refused before it is parsed.
constexpr int max_xml_depth = 512;
/// Attributes of one element beyond which XML text is refused before it is parsed.
constexpr size_t max_xml_attributes = 256;

/// The one error of this layer: malformed XML, a missing text, an attribute that is no number.
class XmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Parses XML text into doc (UTF-8). Before TinyXML sees the text, nesting deeper than
/// max_xml_depth and an element with more than max_xml_attributes attributes are refused, and
/// element content that is only white space (raw or as character references) is made CDATA,
/// which TinyXML keeps (it drops blank text otherwise). TinyXML's process-wide white-space
/// condensing is off while the text is parsed and restored afterwards. Throws XmlError.
void parse_document(TiXmlDocument& doc, const std::string& xml);

/// The text that XML text becomes before TinyXML parses it (see parse_document).
std::string prepare_xml(const std::string& xml);
/// The same, made only when it differs from xml: then it is stored in out and true returned.
bool prepare_xml(const std::string& xml, std::string& out);

/// " at line L, column C": where a node stands in the parsed text.
std::string position_of(const TiXmlNode& node);

/// The element's text: its first child node when that is character data, else null. The whole
/// text, NUL characters (written "&#x00;") included.
const std::string* element_text(const TiXmlElement& element);
/// The element's text; throws XmlError "Text does not exists in the current element".
const std::string& require_text(const TiXmlElement& element);

/// Whether the attribute is present.
bool has_attribute(const TiXmlElement& element, const char* name);
/// The attribute's text, or "" when absent.
std::string text_attribute(const TiXmlElement& element, const char* name);
/// The attribute as a number read like a stream extraction (leading blanks skipped, text after
/// the number ignored), range-checked. Absent: fallback. Not a number of the type: XmlError.
int int_attribute(const TiXmlElement& element, const char* name, int fallback);
/// As int_attribute, over the unsigned 64-bit range ("-1" is 2^64 - 1, as a sign-widened -1).
unsigned long long uint64_attribute(const TiXmlElement& element, const char* name,
                                    unsigned long long fallback);
/// "0" false, "1" true; absent: fallback; any other number or text: XmlError.
bool bool_attribute(const TiXmlElement& element, const char* name, bool fallback);

/// Number of child elements (other nodes not counted). Children are walked with
///   for (const TiXmlElement* c = e.FirstChildElement(); c; c = c->NextSiblingElement())
size_t count_children(const TiXmlElement& element);

/// Whether TinyXML reads the text as an element name: a letter or "_", then letters, digits,
/// "_", "-", "." or ":" (bytes from 127 up count as letters).
bool is_xml_name(const std::string& name);

}  // namespace vorn::propsxml
