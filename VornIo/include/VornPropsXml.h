// VornPropsXml.h -- value text of properties, and property trees as XML.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "VornProps.h"

/// The one text form of property values: numbers, complex numbers, logical values, strings,
/// their arrays and size vectors. Independent of the process locale.
///
/// Writing (`val2string`, `write_val`, `write_list`):
/// - integers in decimal (int8 and uint8 as numbers: "-5", "200");
/// - single and double in general notation with 20 significant digits (a single as the double
///   it widens to): 0.1 is "0.10000000000000000555", 1e20 "1e+20", -0.0 "-0"; non-finite values
///   "Inf", "-Inf" and "NaN" (any NaN);
/// - logical "1" or "0"; complex "(re,im)" without blanks; strings as UTF-8, unquoted;
/// - arrays and size vectors: the elements in linear order, the first separator character
///   between them ("1 2 3"); the shape is not part of the text.
///
/// Reading (`string2val`, `read_val`, `read_list`) takes what the C++ streams take in the
/// classic locale: leading white space is skipped before numbers; text after one value is not
/// looked at ("12abc" is 12); integers are decimal and range-checked, except int8 and uint8,
/// which keep the low 8 bits of any 32-bit number ("300" is 44 as uint8); logical is "0" or
/// "1"; single and double also read "Inf", "-Inf" and "NaN" exactly as written (no blank before
/// them); complex values are "(", real, ",", imaginary, ")" with the three marks taken exactly;
/// a string is everything from its first non-blank character to the end. A list reads
/// separated elements up to the end; it fails at an element that does not read or that is
/// followed by anything but a separator or the end ("1,2", "1\t2", "1 2\n"), keeping what it
/// appended. A failed read never changes its target.
class VORN_API VPropTextFormat {
 public:
  /// List separator: writing puts its first character between elements; reading takes each of
  /// its characters as a separator. " " after construction.
  std::string separator;

  VPropTextFormat();
  ~VPropTextFormat();

  /// The text of one value: a number, logical or complex type, or VPropstring.
  template <class T>
  std::string val2string(const T& value) const;
  /// The texts of all elements, separated; also for string arrays.
  template <class T>
  std::string val2string(const VProparray<T>& array) const;
  /// The entries of a size vector, separated: (2, 3) is "2 3".
  std::string val2string(const std::vector<size_t>& sizes) const;

  /// Reads one value; false (target unchanged) when the text does not read.
  template <class T>
  bool string2val(const std::string& text, T& value) const;
  /// Reads a list and appends it to the array's elements (size vector and userbits untouched).
  /// There is no reader for string arrays.
  template <class T>
  bool string2val(const std::string& text, VProparray<T>& array) const;
  /// Reads a list of unsigned 64-bit entries and appends them.
  bool string2val(const std::string& text, std::vector<size_t>& sizes) const;

  /// Writes one element with the stream's precision, in general notation.
  template <class T>
  void write_val(const T& value, std::ostream& out) const;
  /// Writes the elements, separated, with the stream's precision.
  template <class T>
  void write_list(const std::vector<T>& list, std::ostream& out) const;
  /// Reads one element; on failure the stream's position and the target are as before for the
  /// special float texts, and the target is unchanged in every case.
  template <class T>
  bool read_val(std::istream& in, T& value) const;
  /// Reads separated elements up to the end of the stream and appends them.
  template <class T>
  bool read_list(std::istream& in, std::vector<T>& list) const;
};

extern "C" {
VORN_CXX_TYPES_IN_C_NAMES_BEGIN

/// The text of a scalar or array value of a number, complex, logical or char type.
/// Throws VornError "Conversion of unknown type to string!" for any other value (empty, RGB,
/// cell, struct, cplx_logical, and arrays of these).
VORN_API std::string vorn_val2string(const VProp& value);

/// A new scalar of the element type `type` (a code without the array flag) read from text; the
/// zero value of the type when the text does not read. Throws VornError "Conversion of string
/// to invalid type!" for a code that has no text form. The text is not changed.
VORN_API VProp vorn_string2val(std::string& text, int type);

/// Writes a property tree as XML into out (replacing it; unchanged on error). The format is
/// flags & 0xffff without bit 0x1000:
///   1  the "LVData" flavour: declaration, "LVData", "Version" 8.2.1, then the value element,
///      named "DefaultValueCausedByCreatingAnElementWithNoParameters";
///   2  the own format: the value element named "root" with vprop_version="1";
///   3  the value's text alone (no XML); fails for values without text;
///   any other number gives the empty text.
/// Bit 0x1000 leaves out the declaration and wrapping of format 1 and "vprop_version" of format 2.
/// Every value is an element with the attributes idx, isarr/isempty, userbits, type and size,
/// printed with four blanks of indentation per level. Throws VornError: "Type unknown or
/// incompatible with xml export!" (RGB, packed RGB, cplx_logical), "Invalid member name '%s'
/// for xml export!" (a structure key that is no XML name), "Property tree nested deeper than 512
/// levels for xml export!" (a tree deeper than paths build), "Error writing XML properties to
/// string:\n%s".
VORN_API void vorn_export_xml(std::string& out, const VProp& prop, int flags);

/// Reads property XML into prop, in place. flags & 0xffff: 0 detects the format (a
/// "vprop_version" or "xml_tb_version" mark on the top element, or an "LVData" document whose
/// first child is "Version"), 1 or 2 requires it; any other number is used when the text carries
/// no mark. Throws VornError: "Xml input of newer version than library!", "Could not determine
/// xml format!", "Specified format does not match the xml string!", "Error parsing XML
/// properties:\n%s" (not well-formed, nested deeper than 512 elements, an element with more
/// than 256 attributes), and for every error while reading elements "<report>\nLocation:\n<path>",
/// the path naming the element last entered, such as "root.a.item" (among these errors, a tree
/// deeper than 512 levels, counting the levels that dotted member names build as paths count
/// them). After such an error prop holds what was read before it.
/// The text is parsed with TinyXML, whose white-space condensing is one switch for the whole
/// process: it is off while an import parses and restored afterwards. Another TinyXML user in
/// the process that parses on another thread at the same time reads it off meanwhile.
VORN_API void vorn_import_xml(const std::string& xml, VProp& prop, int flags);
VORN_CXX_TYPES_IN_C_NAMES_END
}
