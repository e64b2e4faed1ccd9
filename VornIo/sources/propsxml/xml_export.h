// xml_export.h -- the visitor that writes the XML elements of a property tree.
#pragma once

#include <string>
#include <vector>

#include "VornPropsXml.h"

/// Writes one XML element per value while VPropVisitor walks a tree, children inside their
/// container's element, in the printed layout of TinyXML 2.6.2: four blanks of indentation per depth, an
/// element without content as `<name attrs />`, one with text on one line, one with children
/// with its end tag on a line of its own. Serves one tree: construct, process(tree), take_text().
///
/// The text is written as the walk goes, without a document model: the elements of a tree of
/// n values cost O(n) time and no allocation of their own.
class VPropXmlExport : public VPropVisitor {
 public:
  /// The name TinyXML's object wrapper gives an element made without a name; the top element of
  /// the "LVData" flavour bears it.
  static constexpr const char* default_name = "DefaultValueCausedByCreatingAnElementWithNoParameters";

  /// format: 1 the "LVData" flavour, 2 the own format, 3 the top element's text alone (other
  /// numbers write nothing); header: the declaration and wrapping of format 1, "vprop_version"
  /// of format 2.
  VPropXmlExport(int format, int version, bool header = true);

  void set_format(int format, int version);
  /// The finished text. Throws VornError "Internal error!" unless a whole tree was walked, and
  /// for format 3 a std::runtime_error "Text does not exists in the current element" when the
  /// top value has no text.
  std::string take_text();

 protected:
  /// One string of a string array, as a child "item" of the array's element.
  bool visit(const VPropstring& s) override;
  /// Writes the start of the element of one value. Throws VornError "Type unknown or
  /// incompatible with xml export!", "Invalid member name '%s' for xml export!" and, for a value
  /// more than 512 levels deep, "Property tree nested deeper than 512 levels for xml export!".
  int visit(const VProp& value) override;
  /// Writes the end of the innermost element.
  bool visit_exit(const VProp& value) override;
  using VPropVisitor::visit;
  using VPropVisitor::visit_exit;

 private:
  struct OpenElement {
    std::string name;
    bool children;  // written with its end tag on a line of its own
  };

  void indent(size_t depth);
  void start_line(const std::string& name);
  void attribute(const char* name, unsigned long long number);
  void attribute(const char* name, const char* value);

  std::vector<OpenElement> elements;
  std::string out;
  size_t base_depth = 0;
  bool top_done = false;
  bool top_has_text = false;
  std::string top_text;
  VPropTextFormat text_format;
  int format = 0;
  int version = 0;
  bool header = true;
};
