// xml_export.h -- the visitor that builds the XML elements of a property tree.
#pragma once

#include <memory>
#include <vector>

#include <tinyxml.h>

#include "VornPropsXml.h"

/// Builds one XML element per value while VPropVisitor walks a tree, nesting each finished
/// element into the element of its container. Serves one tree: construct, process(tree),
/// take_top().
class VPropXmlExport : public VPropVisitor {
 public:
  /// The name TinyXML's object wrapper gives an element made without a name; the top element of
  /// the "LVData" flavour bears it.
  static constexpr const char* default_name = "DefaultValueCausedByCreatingAnElementWithNoParameters";

  VPropXmlExport(int format, int version);
  ~VPropXmlExport();
  VPropXmlExport(const VPropXmlExport&) = delete;
  VPropXmlExport& operator=(const VPropXmlExport&) = delete;

  void set_format(int format, int version);
  /// The finished top element. Throws VornError "Internal error!" unless exactly one is left.
  TiXmlElement& get_top();
  /// Hands the finished top element over to the caller.
  std::unique_ptr<TiXmlElement> take_top();

 protected:
  /// One string of a string array, as a finished child "item" of the array's element.
  bool visit(const VPropstring& s) override;
  /// Builds and opens the element of one value. Throws VornError "Type unknown or incompatible
  /// with xml export!" and "Invalid member name '%s' for xml export!".
  int visit(const VProp& value) override;
  /// Closes the innermost element and nests it into its parent.
  bool visit_exit(const VProp& value) override;
  using VPropVisitor::visit;
  using VPropVisitor::visit_exit;

 private:
  /// The open elements, outermost first; owned until nested into their parent.
  std::vector<std::unique_ptr<TiXmlElement>> elements;
  VPropTextFormat text_format;
  int format = 0;
  int version = 0;
};
