// xml_import.h -- the reader that turns property XML elements into a property tree.
#pragma once

#include <string>
#include <vector>

#include <tinyxml.h>

#include "VornPropsXml.h"

/// Reads property elements depth first into a tree, in place. Serves one call of
/// vorn_import_xml; `current` names the element entered last for error locations.
class VPropXmlParser : public VPropTextFormat {
 public:
  /// input_size: the length of the XML text; sizes read from it that would allocate more
  /// than it can stand for (NUL padding of strings, structure arrays without children, counted
  /// together over the whole input) are refused.
  explicit VPropXmlParser(size_t input_size = 0);

  /// Reads one property element of any kind into value.
  void import_xml(const TiXmlElement* element, VProp& value);

  /// The element's size vector: "size" read as a list, (1, 1) when absent or empty.
  std::vector<size_t> get_size(const TiXmlElement* element) const;
  /// The names from the document's top element down to node, joined by "."; "<unknown-location>"
  /// for null.
  static std::string get_path(const TiXmlNode* node);
  /// get_path of the element entered last.
  std::string get_location() const;

 private:
  // One reader per kind of element, chosen by import_xml(element, VProp&).
  template <class T>
  void import_xml(const TiXmlElement* element, T& value);  // a number, complex or logical scalar
  template <class T>
  void import_xml(const TiXmlElement* element, VProparray<T>& array);
  void import_xml(const TiXmlElement* element, VPropstring& value);
  void import_xml(const TiXmlElement* element, VProparray<VPropstring>& array);
  void import_xml(const TiXmlElement* element, VPropstruct& value);
  void import_xml(const TiXmlElement* element, VProparray<VProp>& array);
  void import_xml(const TiXmlElement* element, VProparray<VPropstruct>& array);
  template <class E>
  void import_elements(const TiXmlElement* element, VProparray<E>& array);
  /// Makes value a T or a VProparray<T> (when it is empty) and reads the element into it.
  template <class T>
  void import_value(const TiXmlElement* element, VProp& value, bool is_array);
  /// A "complex" element: the real and the imaginary part as its first two child elements.
  void import_complex(const TiXmlElement* element, VProp& value);
  template <class T>
  void convert_complex(const VProp& re, const VProp& im, VProp& value, bool is_array);
  /// Throws unless n elements made from nothing, with all those made before, stay within what
  /// the input can stand for.
  void check_made_count(size_t n, const char* what);

  /// The levels of the tree that the next value may still go below the current one.
  size_t levels_left() const;

  const TiXmlElement* current = nullptr;
  size_t depth = 0;  // levels of the tree above the value being read
  size_t input_size;
  size_t made_count = 0;  // elements made from nothing so far
};
