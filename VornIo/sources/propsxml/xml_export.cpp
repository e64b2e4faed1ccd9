// xml_export.cpp -- property trees written as XML: the element builder and vorn_export_xml.
#include "propsxml/xml_export.h"

#include "propsxml/value_text.h"
#include "propsxml/xml_support.h"

using namespace vorn::propsxml;

namespace {

void set_number_attribute(TiXmlElement& element, const char* name, unsigned long long number) {
  std::string text;
  append_integer(text, number);
  element.SetAttribute(name, text.c_str());
}

void set_text(TiXmlElement& element, const std::string& text) { element.LinkEndChild(new TiXmlText(text)); }

// The text and size of a scalar or array of T; "isarr" for an array of one element.
template <class T>
void _s_export_value(const VPropTextFormat& format, TiXmlElement& element, const VProp& value, bool is_array,
                     std::vector<size_t>& sizes) {
  if (is_array) {
    const VProparray<T>& array = value.get_array<T>();
    set_text(element, format.val2string(array));
    sizes = array.get_size(true);
    if (VProparrayBase::size(sizes) == 1) set_number_attribute(element, "isarr", 1);
  } else {
    set_text(element, format.val2string(value.get<T>()));
    sizes = {1, 1};
  }
}

// A string as UTF-8; its size counts UTF-16 units: (1, n), or (0, 0) when empty.
void _s_export_string(TiXmlElement& element, const VPropstring& s, std::vector<size_t>& sizes) {
  set_text(element, s.to(VPropstring::utf8));
  sizes = VProparrayBase::val2size(s.utf16_length());
}

[[noreturn]] void throw_unknown_type() {
  throw VornError("VPropXmlExport::visit", __FILE__,
                  __LINE__)("Type unknown or incompatible with xml export!");
}

}  // namespace

VPropXmlExport::VPropXmlExport(int format, int version) { set_format(format, version); }

VPropXmlExport::~VPropXmlExport() = default;

void VPropXmlExport::set_format(int new_format, int new_version) {
  format = new_format;
  version = new_version;
}

TiXmlElement& VPropXmlExport::get_top() {
  if (elements.size() != 1) throw VornError("VPropXmlExport::get_top", __FILE__, __LINE__)("Internal error!");
  return *elements.front();
}

std::unique_ptr<TiXmlElement> VPropXmlExport::take_top() {
  get_top();
  std::unique_ptr<TiXmlElement> top = std::move(elements.front());
  elements.clear();
  return top;
}

int VPropXmlExport::visit(const VProp& value) {
  auto element = std::make_unique<TiXmlElement>(default_name);
  if (nodes.empty()) {
    set_number_attribute(*element, "idx", 1);
  } else {
    const size_t index = get_cur_idx() == size_t(-1) ? 0 : get_cur_idx();
    std::string name = get_cur_key();
    if (name.empty()) name = "item";
    // A key that is no XML name would give text that no reader takes back.
    if (!is_xml_name(name))
      throw VornError("VPropXmlExport::visit", __FILE__, __LINE__)("Invalid member name '%s' for xml export!",
                                                                   name.c_str());
    element->SetValue(name);
    set_number_attribute(*element, "idx", index + 1);
  }

  const int code = value.get_id();
  const bool is_array = (code & VORN_DT_ARRAY) != 0;
  const int base = code & ~VORN_DT_ARRAY;
  int written_type = base;
  std::vector<size_t> sizes{1, 1};
  unsigned long long marker = 0;
  const bool number = with_number_type(base, [&](auto tag) {
    _s_export_value<typename decltype(tag)::type>(text_format, *element, value, is_array, sizes);
  });
  if (!number) {
    switch (base) {
      case VORN_DT_NONE:
        if (!value.empty()) throw_unknown_type();
        sizes = {0, 0};
        written_type = VORN_DT_CELL;
        set_number_attribute(*element, "isempty", 1);
        break;
      case VORN_DT_CELL:
      case VORN_DT_STRUCT:
        if (is_array) sizes = value.get_arr(true)->get_size(true);
        break;
      case VORN_DT_CHAR:
        if (!is_array) {
          _s_export_string(*element, value.get<VPropstring>(), sizes);
        } else {
          written_type = VORN_DT_CELL;
          sizes = value.get_arr(true)->get_size(true);
          marker = 1;  // a cell element with bit 0 of "userbits" stands for a string array
        }
        break;
      default:
        throw_unknown_type();
    }
  }
  if (is_array) set_number_attribute(*element, "userbits", value.get_arr(true)->userbits | marker);
  element->SetAttribute("type", vorn_dt_get_name(written_type));
  element->SetAttribute("size", text_format.val2string(sizes).c_str());
  elements.push_back(std::move(element));
  return 1;
}

bool VPropXmlExport::visit(const VPropstring& s) {
  auto item = std::make_unique<TiXmlElement>("item");
  std::vector<size_t> sizes;
  _s_export_string(*item, s, sizes);
  set_number_attribute(*item, "idx", str_idx);
  item->SetAttribute("type", vorn_dt_get_name(VORN_DT_CHAR));
  item->SetAttribute("size", text_format.val2string(sizes).c_str());
  elements.back()->LinkEndChild(item.release());
  return true;
}

bool VPropXmlExport::visit_exit(const VProp&) {
  if (elements.size() < 2) return true;
  std::unique_ptr<TiXmlElement> finished = std::move(elements.back());
  elements.pop_back();
  elements.back()->LinkEndChild(finished.release());
  return true;
}

void vorn_export_xml(std::string& out, const VProp& prop, int flags) {
  try {
    const int format = flags & 0xffff & ~0x1000;
    const bool header = (flags & 0x1000) == 0;
    VPropXmlExport exporter(format, 1);
    exporter.process(prop);
    std::unique_ptr<TiXmlElement> top = exporter.take_top();

    std::string text;
    if (format == 3) {
      text = require_text(*top);
    } else {
      TiXmlDocument doc;
      if (format == 2) {
        top->SetValue("root");
        if (header) top->SetAttribute("vprop_version", "1");
        doc.LinkEndChild(top.release());
      } else if (format == 1 && header) {
        doc.LinkEndChild(new TiXmlDeclaration("1.0", "", "yes"));
        TiXmlElement* lvdata = new TiXmlElement("LVData");
        doc.LinkEndChild(lvdata);
        TiXmlElement* version = new TiXmlElement("Version");
        set_text(*version, "8.2.1");
        lvdata->LinkEndChild(version);
        lvdata->LinkEndChild(top.release());
      } else if (format == 1) {
        doc.LinkEndChild(top.release());
      }
      text = print_document(doc);
    }
    out.swap(text);
  } catch (const VornError&) {
    throw;
  } catch (const std::exception& e) {
    throw VornError("vorn_export_xml", __FILE__, __LINE__)("Error writing XML properties to string:\n%s",
                                                           e.what());
  }
}
