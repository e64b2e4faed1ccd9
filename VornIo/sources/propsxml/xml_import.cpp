// xml_import.cpp -- property XML read into property trees: format detection and the element readers.
#include "propsxml/xml_import.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

#include "props/paths_internal.h"
#include "propsxml/value_text.h"
#include "propsxml/xml_support.h"

using namespace vorn::propsxml;

namespace {

// A new value takes the default T; then the held T, mutable.
template <class T>
T& _s_init_value(VProp& value) {
  if (value.empty()) value = T();
  return value.get<T>();
}

// What may be made from nothing beyond the input: a size that the input cannot stand for.
constexpr size_t made_count_margin = 65536;

// The members of one structure by name, so that reading n children costs O(n), not O(n^2).
// A plain member name is found or appended as the member path syntax would; any other name
// goes through that syntax itself, within the levels left to the tree being read. Small structures are
// searched directly; from `indexed_size` members on, an open-addressing hash index (no allocation per entry)
// takes over.
class MemberIndex {
 public:
  MemberIndex(VPropstruct& s, size_t expected) : members(s) {
    // Room for every child at once: growing by doubling would copy the members again and again
    // into fresh memory.
    if (members.capacity() < members.size() + expected) vorn_prop_reserve(members, members.size() + expected);
    if (members.size() + expected >= indexed_size) rehash(2 * (members.size() + expected));
    catch_up();
  }

  /// The member `name`; `levels` receives how many levels below the structure it stands (1 for
  /// a plain name), at most `levels_left`.
  VProp& member(const std::string& name, size_t levels_left, size_t& levels) {
    levels = 1;
    if (!vorn_prop_is_valid_name(name)) {
      VProp& member = vorn::props::build_member(members, name, levels_left, levels);
      catch_up();
      return member;
    }
    if (const size_t found = find(name); found != npos) return members.begin()[found].second;
    // Values move by swapping when the vector grows, so that their attached information stays.
    if (members.size() == members.capacity())
      vorn_prop_reserve(members, std::max<size_t>(8, 2 * members.size()));
    members.emplace_back(name, VProp());
    catch_up();
    return members.back().second;
  }

  /// A member with exactly this name (no path).
  bool has_key(const std::string& name) const { return find(name) != npos; }

 private:
  static constexpr size_t indexed_size = 16;
  static constexpr size_t npos = size_t(-1);
  struct Slot {
    size_t hash;
    size_t member;  // npos: empty
  };

  static size_t hash_of(const std::string& name) { return std::hash<std::string_view>()(name); }

  // The slot of name: the one holding it, or the empty one where it would go.
  size_t slot_of(const std::string& name, size_t hash) const {
    const size_t mask = slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.member == npos || (slot.hash == hash && members.begin()[slot.member].first == name)) return i;
    }
  }

  size_t find(const std::string& name) const {
    if (slots.empty()) {
      const auto found = members.find(name);
      return found == members.end() ? npos : size_t(found - members.begin());
    }
    return slots[slot_of(name, hash_of(name))].member;
  }

  void rehash(size_t wanted) {
    size_t capacity = 32;
    while (capacity < wanted) capacity *= 2;
    slots.assign(capacity, Slot{0, npos});
    indexed = 0;
  }

  // Enters the members not yet indexed; the first member of each name counts.
  void catch_up() {
    if (slots.empty()) {
      if (members.size() < indexed_size) return;
      rehash(2 * members.size());
    } else if (2 * members.size() > slots.size()) {
      rehash(4 * members.size());
    }
    for (; indexed < members.size(); ++indexed) {
      const std::string& name = members.begin()[indexed].first;
      const size_t hash = hash_of(name);
      Slot& slot = slots[slot_of(name, hash)];
      if (slot.member == npos) slot = Slot{hash, indexed};
    }
  }

  VPropstruct& members;
  std::vector<Slot> slots;
  size_t indexed = 0;
};

// Counts the levels of the tree being read while an element below them is read.
class Descent {
 public:
  Descent(size_t& depth, size_t levels) : depth_(depth), levels_(levels) { depth_ += levels_; }
  ~Descent() { depth_ -= levels_; }
  Descent(const Descent&) = delete;
  Descent& operator=(const Descent&) = delete;

 private:
  size_t& depth_;
  size_t levels_;
};

}  // namespace

VPropXmlParser::VPropXmlParser(size_t input) : input_size(input) {}

size_t VPropXmlParser::levels_left() const {
  return depth < vorn::props::max_path_levels ? vorn::props::max_path_levels - depth : 0;
}

// The limit holds for the whole input, not per element: otherwise many small elements that
// each stay within it would together make a multiple of the input's size for every element.
void VPropXmlParser::check_made_count(size_t n, const char* what) {
  if (n > input_size + made_count_margin - made_count)
    throw VornError("VPropXmlParser::import_xml", __FILE__, __LINE__)(
        "%s of %zu elements exceeds what %zu bytes of xml input can hold!", what, n, input_size);
  made_count += n;
}

std::vector<size_t> VPropXmlParser::get_size(const TiXmlElement* element) const {
  const std::string text = text_attribute(*element, "size");
  if (text.empty()) return {1, 1};
  std::vector<size_t> sizes;
  string2val(text, sizes);  // a malformed size keeps the entries read before the fault
  return sizes;
}

std::string VPropXmlParser::get_path(const TiXmlNode* node) {
  if (!node) return "<unknown-location>";
  std::string path = node->ValueStr();
  for (const TiXmlNode* parent = node->Parent(); parent && parent->ToElement(); parent = parent->Parent())
    if (!parent->ValueStr().empty()) path = parent->ValueStr() + "." + path;
  return path;
}

std::string VPropXmlParser::get_location() const { return get_path(current); }

void VPropXmlParser::import_xml(const TiXmlElement* element, VProp& value) {
  current = element;
  // The XML nesting is limited before parsing; the levels of the tree can be more (dotted member
  // names build several), and they are limited as paths limit them.
  if (depth > vorn::props::max_path_levels)
    throw XmlError("Xml input nested deeper than " + std::to_string(vorn::props::max_path_levels) +
                   " levels of properties");
  const std::string type = text_attribute(*element, "type");
  const std::vector<size_t> sizes = get_size(element);
  if (type == "complex") {
    import_complex(element, value);
    return;
  }
  unsigned long long userbits = uint64_attribute(*element, "userbits", 0);
  int code = vorn_dt_from_name(type.c_str());
  // cplx_logical has a name but no text form.
  if (code == 0 || code == (VORN_DT_COMPLEX | VORN_DT_LOGICAL))
    throw VornError("VPropXmlParser::import_xml", __FILE__, __LINE__)("Unknown type '%s' in xml string!",
                                                                      type.c_str());
  bool is_array = !(sizes.size() == 2 && sizes[0] == 1 && sizes[1] == 1) || has_attribute(*element, "isarr");
  if (code == VORN_DT_CHAR) is_array = false;
  if (code == VORN_DT_CELL) {
    is_array = true;
    if (bool_attribute(*element, "isempty", false)) {
      value = VProp();
      return;
    }
    if (int_attribute(*element, "ischar", 0) != 0) userbits = 1;
    if (userbits & 1) code = VORN_DT_CHAR;  // a string array
  }

  const bool number = with_number_type(
      code, [&](auto tag) { import_value<typename decltype(tag)::type>(element, value, is_array); });
  if (!number) {
    switch (code) {
      case VORN_DT_CHAR:
        import_value<VPropstring>(element, value, is_array);
        break;
      case VORN_DT_CELL:
        import_value<VProp>(element, value, true);
        break;
      case VORN_DT_STRUCT:
        import_value<VPropstruct>(element, value, is_array);
        break;
      default:
        throw VornError("VPropXmlParser::import_xml", __FILE__, __LINE__)("Unknown type '%s' in xml string!",
                                                                          type.c_str());
    }
  }
  if (is_array) value.get_arr(true)->userbits = userbits;
}

template <class T>
void VPropXmlParser::import_value(const TiXmlElement* element, VProp& value, bool is_array) {
  if (is_array)
    import_xml(element, value.init_array<T>(0));
  else if constexpr (std::is_same_v<T, VPropstruct>)
    import_xml(element, value.init_struct());
  else
    import_xml(element, _s_init_value<T>(value));
}

template <class T>
void VPropXmlParser::import_xml(const TiXmlElement* element, T& value) {
  string2val(require_text(*element), value);  // an unreadable text keeps the value
}

template <class T>
void VPropXmlParser::import_xml(const TiXmlElement* element, VProparray<T>& array) {
  const std::vector<size_t> sizes = get_size(element);
  const std::string* text = element_text(*element);
  string2val(text ? *text : std::string(), array);  // the values before a fault stay
  array.set_size(sizes, VProparrayBase::reshape);
}

void VPropXmlParser::import_xml(const TiXmlElement* element, VPropstring& value) {
  const std::string* text = element_text(*element);
  value.from(text ? *text : std::string(), VPropstring::utf8);
  // The size counts UTF-16 units; a shorter text is filled up with NULs.
  const size_t n = VProparrayBase::size(get_size(element));
  const size_t length = value.utf16_length();
  if (n > length) {
    check_made_count(n - length, "NUL padding");
    value.append(n - length, L'\0');
  }
}

void VPropXmlParser::import_xml(const TiXmlElement* element, VProparray<VPropstring>& array) {
  import_elements(element, array);
}

void VPropXmlParser::import_xml(const TiXmlElement* element, VPropstruct& value) {
  MemberIndex members(value, count_children(*element));
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    size_t levels;
    VProp& member = members.member(child->ValueStr(), levels_left(), levels);
    Descent descent(depth, levels);
    import_xml(child, member);
  }
}

void VPropXmlParser::import_xml(const TiXmlElement* element, VProparray<VProp>& array) {
  import_elements(element, array);
}

// One element per child element, whatever its name, then the shape of "size".
template <class E>
void VPropXmlParser::import_elements(const TiXmlElement* element, VProparray<E>& array) {
  const std::vector<size_t> sizes = get_size(element);
  Descent descent(depth, 1);
  for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
    array.emplace_back();
    import_xml(child, array.back());
  }
  array.set_size(sizes, VProparrayBase::reshape);
}

// Each structure takes the same number of consecutive children, whose "idx" is its number
// from 1; the members of the first structure decide which names the others may use.
void VPropXmlParser::import_xml(const TiXmlElement* element, VProparray<VPropstruct>& array) {
  const auto invalid = [](int line) {
    return VornError("VPropXmlParser::import_xml", __FILE__, line)("Invalid struct array!");
  };
  const std::vector<size_t> sizes = get_size(element);
  const size_t n = VProparrayBase::size(sizes);
  const size_t count = count_children(*element);
  if (n == 0 ? count != 0 : count % n != 0) throw invalid(__LINE__);
  const size_t fields = n == 0 ? 0 : count / n;
  if (fields == 0) check_made_count(n, "A structure array without members");
  array.reserve(array.size() + n);  // no element moves while its members are read
  std::unique_ptr<MemberIndex> first;
  const TiXmlElement* child = element->FirstChildElement();
  for (size_t i = 0; i < n; ++i) {
    array.emplace_back();
    MemberIndex members(array.back(), fields);
    if (i == 1) first = std::make_unique<MemberIndex>(array.front(), 0);
    for (size_t f = 0; f < fields; ++f, child = child->NextSiblingElement()) {
      if (!has_attribute(*child, "idx"))
        throw XmlError("Element '" + child->ValueStr() + "' has no attribute 'idx'" + position_of(*child));
      if (static_cast<long long>(int_attribute(*child, "idx", 0)) != static_cast<long long>(i) + 1)
        throw invalid(__LINE__);
      if (first && !first->has_key(child->ValueStr())) throw invalid(__LINE__);
      size_t levels;
      VProp& member = members.member(child->ValueStr(), levels_left(), levels);
      Descent descent(depth, levels);
      import_xml(child, member);
    }
  }
  array.set_size(sizes, VProparrayBase::reshape);
}

void VPropXmlParser::import_complex(const TiXmlElement* element, VProp& value) {
  const TiXmlElement* first = element->FirstChildElement();
  const TiXmlElement* second = first ? first->NextSiblingElement() : nullptr;
  if (!second)
    throw VornError("VPropXmlParser::import_complex", __FILE__, __LINE__)("Malformed 'complex' element!");
  VProp re, im;
  Descent descent(depth, 1);
  import_xml(first, re);
  import_xml(second, im);
  if (re.get_id() != im.get_id())
    throw VornError("VPropXmlParser::import_complex", __FILE__,
                    __LINE__)("Real and imaginary part have different types in 'complex' element!");
  const bool is_array = (re.get_id() & VORN_DT_ARRAY) != 0;
  const int base = re.get_id() & ~VORN_DT_ARRAY;
  bool converted = false;
  with_number_type(base, [&](auto tag) {
    using T = typename decltype(tag)::type;
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
      convert_complex<T>(re, im, value, is_array);
      converted = true;
    }
  });
  if (!converted)
    throw VornError("VPropXmlParser::import_complex", __FILE__,
                    __LINE__)("Invalid type in 'complex' element!");
}

template <class T>
void VPropXmlParser::convert_complex(const VProp& re, const VProp& im, VProp& value, bool is_array) {
  if (!is_array) {
    value = std::complex<T>(re.get<T>(), im.get<T>());
    return;
  }
  const VProparray<T>& a = re.get_array<T>();
  const VProparray<T>& b = im.get_array<T>();
  if (a.size() != b.size())
    throw VornError("VPropXmlParser::convert_complex", __FILE__, __LINE__)("Malformed 'complex' element!");
  VProparray<std::complex<T>> c;
  c.reserve(a.size());
  for (size_t k = 0; k < a.size(); ++k) c.emplace_back(a[k], b[k]);
  c.set_size(a.get_size(true), VProparrayBase::reshape);
  value = c;
}

// ---------------------------------------------------------------------------
// vorn_import_xml
// ---------------------------------------------------------------------------

void vorn_import_xml(const std::string& xml, VProp& prop, int flags) {
  const int requested = flags & 0xffff;
  TiXmlDocument doc;
  const TiXmlElement* top = nullptr;
  try {
    parse_document(doc, xml);
    top = doc.FirstChildElement();
    if (!top) throw XmlError("The xml text holds no element");
    int format = 0;
    const int version = int_attribute(*top, "vprop_version", -1);
    if (version > 1)
      throw VornError("vorn_import_xml", __FILE__, __LINE__)("Xml input of newer version than library!");
    if (version == 1 || !text_attribute(*top, "xml_tb_version").empty()) format = 2;
    if (format == 0 && top->ValueStr() == "LVData") {
      const TiXmlElement* first = top->FirstChildElement();
      if (!first) throw XmlError("Element 'LVData' has no child element" + position_of(*top));
      top = first;
      if (first->ValueStr() == "Version") {
        require_text(*first);
        top = first->NextSiblingElement();
        if (!top) throw XmlError("Element 'Version' is not followed by an element" + position_of(*first));
        format = 1;
      }
    }
    if (format == 0 && requested == 0)
      throw VornError("vorn_import_xml", __FILE__, __LINE__)("Could not determine xml format!");
    if (format != 0 && requested != 0 && requested != format)
      throw VornError("vorn_import_xml", __FILE__,
                      __LINE__)("Specified format does not match the xml string!");
  } catch (const VornError&) {
    throw;
  } catch (const std::exception& e) {
    throw VornError("vorn_import_xml", __FILE__, __LINE__)("Error parsing XML properties:\n%s", e.what());
  }

  VPropXmlParser parser(xml.size());
  try {
    parser.import_xml(top, prop);
  } catch (const std::exception& e) {
    throw VornError("vorn_import_xml", __FILE__, __LINE__)("%s\nLocation:\n%s", e.what(),
                                                           parser.get_location().c_str());
  }
}
