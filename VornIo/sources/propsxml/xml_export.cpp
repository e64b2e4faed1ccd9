// xml_export.cpp -- property trees written as XML text: the element writer and vorn_export_xml.
#include "propsxml/xml_export.h"

#include <stdexcept>
#include <string_view>

#include "props/paths_internal.h"
#include "propsxml/value_text.h"
#include "propsxml/xml_support.h"

using namespace vorn::propsxml;

namespace {

// XML text as TinyXML's printer escapes it: the five predefined entities, and characters below
// 32 as hexadecimal references ("&#x0A;").
void append_escaped(std::string& out, std::string_view text) {
  // Runs of characters that need no escaping are copied with one append each; `plain` is where the
  // pending run starts. For example, "a<b" gives "a", then "&lt;", then "b".
  static constexpr char hex[] = "0123456789ABCDEF";
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char* entity = nullptr;
    switch (c) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        // Characters from 32 up, bytes of UTF-8 sequences included, extend the pending run
        // unchanged; `continue` skips the flush below.
        if (c >= 32) continue;
    }
    out.append(text, plain, i - plain);
    plain = i + 1;
    if (entity) {
      out += entity;
    } else {
      // Two hexadecimal digits always suffice because c is below 32: a newline (10) gives hex[0]
      // and hex[10], so "&#x0A;".
      const char reference[] = {'&', '#', 'x', hex[c >> 4], hex[c & 15], ';'};
      out.append(reference, sizeof reference);
    }
  }
  // The run after the last escaped character, or the whole text when nothing was escaped.
  out.append(text, plain, std::string_view::npos);
}

[[noreturn]] void throw_unknown_type() {
  throw VornError("VPropXmlExport::visit", __FILE__,
                  __LINE__)("Type unknown or incompatible with xml export!");
}

// Whether the element of a container value has child elements.
bool has_children(const VProp& value, int code) {
  // Decides between an end tag on its own line and `<name ... />`. A structure array counts as
  // having children only when some structure has members, because each member of each structure
  // becomes one child element.
  switch (code) {
    case VORN_DT_STRUCT:
      return !value.get<VPropstruct>().empty();
    case VORN_DT_ARRAY | VORN_DT_CELL:
      return !value.get_array<VProp>().empty();
    case VORN_DT_ARRAY | VORN_DT_CHAR:
      return !value.get_array<VPropstring>().empty();
    case VORN_DT_ARRAY | VORN_DT_STRUCT:
      for (const VPropstruct& s : value.get_array<VPropstruct>())
        if (!s.empty()) return true;
      return false;
    default:
      return false;
  }
}

}  // namespace

VPropXmlExport::VPropXmlExport(int format_number, int version_number, bool with_header)
    : header(with_header) {
  set_format(format_number, version_number);
  // Format 1 with a header wraps everything in "LVData" after a "Version" element, so base_depth 1
  // indents every value one level inside it.
  if (format == 1 && header) {
    out = "<?xml version=\"1.0\" standalone=\"yes\" ?>\n<LVData>\n    <Version>8.2.1</Version>\n";
    base_depth = 1;
  }
}

void VPropXmlExport::set_format(int format_number, int version_number) {
  format = format_number;
  version = version_number;
}

std::string VPropXmlExport::take_text() {
  // A finished walk has visited the top value and closed every element it opened; anything else
  // means take_text came too early.
  if (!top_done || !elements.empty())
    throw VornError("VPropXmlExport::get_top", __FILE__, __LINE__)("Internal error!");
  if (format == 3) {
    if (!top_has_text) throw std::runtime_error("Text does not exists in the current element");
    return std::move(top_text);
  }
  if (format != 1 && format != 2) return std::string();
  // Closes the "LVData" element that the constructor opened.
  if (format == 1 && header) out += "</LVData>\n";
  return std::move(out);
}

void VPropXmlExport::indent(size_t depth) { out.append(4 * depth, ' '); }

void VPropXmlExport::start_line(const std::string& name) {
  // Indentation is four blanks per level; a member of the top structure under an "LVData" header
  // gets 1 + 1 = 2 levels, so 8 blanks.
  indent(base_depth + elements.size());
  out += '<';
  out += name;
}

void VPropXmlExport::attribute(const char* name, unsigned long long number) {
  out += ' ';
  out += name;
  out += "=\"";
  append_integer(out, number);
  out += '"';
}

void VPropXmlExport::attribute(const char* name, const char* value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

int VPropXmlExport::visit(const VProp& value) {
  const bool top = nodes.empty();
  // Deeper trees than paths build would give text of quadratic size (indentation) that no
  // reader takes back.
  if (idx.size() > vorn::props::max_path_levels)
    throw VornError("VPropXmlExport::visit", __FILE__, __LINE__)(
        "Property tree nested deeper than %zu levels for xml export!", vorn::props::max_path_levels);
  std::string name;
  unsigned long long index = 1;
  if (top) {
    name = format == 2 ? "root" : default_name;
  } else {
    // A current index of size_t(-1) is written as idx 1, the same as index 0; all other indices
    // are written counting from 1.
    index = (get_cur_idx() == size_t(-1) ? 0 : get_cur_idx()) + 1;
    name = get_cur_key();
    // A child without a key, such as an element of a cell array, is written as "item".
    if (name.empty()) name = "item";
    // A key that is no XML name would give text that no reader takes back.
    if (!is_xml_name(name))
      throw VornError("VPropXmlExport::visit", __FILE__, __LINE__)("Invalid member name '%s' for xml export!",
                                                                   name.c_str());
  }

  const int code = value.get_id();
  const bool is_array = (code & VORN_DT_ARRAY) != 0;
  const int base = code & ~VORN_DT_ARRAY;
  int written_type = base;
  // A scalar is written with size 1 by 1.
  std::vector<size_t> sizes{1, 1};
  std::string text;  // raw: numbers need no escaping, strings get it when written
  bool has_text = false, is_string = false, one_element = false;
  unsigned long long marker = 0;
  const bool number = with_number_type(base, [&](auto tag) {
    using T = typename decltype(tag)::type;
    if (is_array) {
      const VProparray<T>& array = value.get_array<T>();
      // 20 significant digits are more than the 17 that read any double back exactly.
      append_list(text, static_cast<const std::vector<T>&>(array), text_format.separator, 20);
      sizes = array.get_size(true);
      // A one-element array has the same size as a scalar, so "isarr" tells the reader to keep it
      // an array.
      one_element = VProparrayBase::size(sizes) == 1;
    } else {
      append_value(text, value.get<T>(), 20);
    }
    has_text = true;
  });
  if (!number) {
    switch (base) {
      case VORN_DT_NONE:
        if (!value.empty()) throw_unknown_type();
        // An empty value is written as a 0 by 0 cell marked "isempty", which the reader turns back
        // into an empty value.
        sizes = {0, 0};
        written_type = VORN_DT_CELL;
        break;
      case VORN_DT_CELL:
      case VORN_DT_STRUCT:
        if (is_array) sizes = value.get_arr(true)->get_size(true);
        break;
      case VORN_DT_CHAR:
        if (!is_array) {
          const VPropstring& s = value.get<VPropstring>();
          text = s.to(VPropstring::utf8);
          sizes = VProparrayBase::val2size(s.utf16_length());  // UTF-16 units
          has_text = is_string = true;
        } else {
          written_type = VORN_DT_CELL;
          sizes = value.get_arr(true)->get_size(true);
          // The strings become "item" children through visit(const VPropstring&).
          marker = 1;  // a cell element with bit 0 of "userbits" stands for a string array
        }
        break;
      default:
        throw_unknown_type();
    }
  }
  const bool children = has_children(value, code);

  if (top) {
    top_done = true;
    top_has_text = has_text;
    // Format 3 keeps only the top value's text; the check below writes no element for it.
    if (format == 3) top_text = std::move(text);
  }
  if (format == 1 || format == 2) {
    start_line(name);
    attribute("idx", index);
    if (one_element) attribute("isarr", 1);
    if (base == VORN_DT_NONE) attribute("isempty", 1);
    if (is_array) attribute("userbits", value.get_arr(true)->userbits | marker);
    attribute("type", vorn_dt_get_name(written_type));
    attribute("size", text_format.val2string(sizes).c_str());
    if (top && format == 2 && header) attribute("vprop_version", 1);
    if (has_text) {
      out += '>';
      // Only strings are escaped; number text holds no markup characters.
      if (is_string)
        append_escaped(out, text);
      else
        out += text;
      out += "</";
      out += name;
      out += ">\n";
    } else {
      out += children ? ">\n" : " />\n";
    }
  }
  // Every visit pushes exactly one entry, and visit_exit pops it, so `elements` holds the open
  // elements and sets the depth for start_line.
  elements.push_back({std::move(name), children});
  return 1;
}

bool VPropXmlExport::visit(const VPropstring& s) {
  // Formats other than 1 and 2 write no element for a string.
  if (format != 1 && format != 2) return true;
  start_line("item");
  attribute("idx", str_idx);
  attribute("type", vorn_dt_get_name(VORN_DT_CHAR));
  attribute("size", text_format.val2string(VProparrayBase::val2size(s.utf16_length())).c_str());
  out += '>';
  append_escaped(out, s.to(VPropstring::utf8));
  out += "</item>\n";
  return true;
}

bool VPropXmlExport::visit_exit(const VProp&) {
  OpenElement finished = std::move(elements.back());
  // Popping before indenting puts the end tag at the depth its start tag had, which was measured
  // before the push.
  elements.pop_back();
  if (finished.children && (format == 1 || format == 2)) {
    indent(base_depth + elements.size());
    out += "</";
    out += finished.name;
    out += ">\n";
  }
  return true;
}

void vorn_export_xml(std::string& out, const VProp& prop, int flags) {
  try {
    // The low 16 bits without 0x1000 give the format, and bit 0x1000 turns the header off; for
    // example, flags 0x1001 give format 1 without the LVData wrapper.
    VPropXmlExport exporter(flags & 0xffff & ~0x1000, 1, (flags & 0x1000) == 0);
    exporter.process(prop);
    std::string text = exporter.take_text();
    // `out` is replaced only after the whole export succeeds, so on any exception it keeps its
    // earlier content.
    out.swap(text);
  } catch (const VornError&) {
    // A VornError passes through unchanged; any other std::exception is wrapped with context.
    throw;
  } catch (const std::exception& e) {
    throw VornError("vorn_export_xml", __FILE__, __LINE__)("Error writing XML properties to string:\n%s",
                                                           e.what());
  }
}
