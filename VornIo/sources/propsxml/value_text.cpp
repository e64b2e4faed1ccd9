// value_text.cpp -- VPropTextFormat, vorn_val2string and vorn_string2val.
#include <istream>
#include <ostream>

#include "VornPropsXml.h"
#include "propsxml/value_text.h"

using namespace vorn::propsxml;

namespace {
// The precision of the value text: 20 significant digits.
constexpr int text_precision = 20;

// Caps the stream's precision at 1000 before it reaches append_value; smaller precisions pass
// unchanged.
int stream_precision(const std::ostream& out) {
  const std::streamsize p = out.precision();
  return p > 1000 ? 1000 : static_cast<int>(p);
}
}  // namespace

// A single space separates the elements of every list this format writes or reads.
VPropTextFormat::VPropTextFormat() : separator(" ") {}

VPropTextFormat::~VPropTextFormat() = default;

// Strings always get 20 significant digits, whatever precision a stream carries; write_val is the
// form that follows the stream.
template <class T>
std::string VPropTextFormat::val2string(const T& value) const {
  std::string text;
  append_value(text, value, text_precision);
  return text;
}

// Only the elements are written, in storage order. The array's extents are no part of the text,
// and the size_t vector form can write them separately.
template <class T>
std::string VPropTextFormat::val2string(const VProparray<T>& array) const {
  std::string text;
  append_list(text, static_cast<const std::vector<T>&>(array), separator, text_precision);
  return text;
}

std::string VPropTextFormat::val2string(const std::vector<size_t>& sizes) const {
  std::string text;
  append_list(text, sizes, separator, text_precision);
  return text;
}

// Reads one value from the start of the text through a TextSource and returns whether read_value
// succeeded.
template <class T>
bool VPropTextFormat::string2val(const std::string& text, T& value) const {
  TextSource in(text);
  return read_value(in, value);
}

// Reads into the array's element vector; this code leaves the array's stored extents as they were.
template <class T>
bool VPropTextFormat::string2val(const std::string& text, VProparray<T>& array) const {
  TextSource in(text);
  return vorn::propsxml::read_list(in, static_cast<std::vector<T>&>(array), separator);
}

bool VPropTextFormat::string2val(const std::string& text, std::vector<size_t>& sizes) const {
  TextSource in(text);
  return vorn::propsxml::read_list(in, sizes, separator);
}

// Follows the stream's own precision, capped, so output honours what the caller set with
// std::setprecision.
template <class T>
void VPropTextFormat::write_val(const T& value, std::ostream& out) const {
  std::string text;
  append_value(text, value, stream_precision(out));
  out << text;
}

template <class T>
void VPropTextFormat::write_list(const std::vector<T>& list, std::ostream& out) const {
  std::string text;
  append_list(text, list, separator, stream_precision(out));
  out << text;
}

template <class T>
bool VPropTextFormat::read_val(std::istream& in, T& value) const {
  StreamSource source(in);
  if (read_value(source, value)) return true;
  // A single or double that reads neither as a number nor as a special text leaves the stream
  // where it began, without an error state; any other failed element fails the stream.
  if constexpr (!std::is_floating_point_v<T>) in.setstate(std::ios_base::failbit);
  return false;
}

template <class T>
bool VPropTextFormat::read_list(std::istream& in, std::vector<T>& list) const {
  // On a failed list, the stream state is whatever read_list leaves.
  StreamSource source(in);
  return vorn::propsxml::read_list(source, list, separator);
}

// One instance of every member per element type that has a text form.
#define VORN_TEXT_FORMAT_INSTANCES(T)                                                       \
  template std::string VPropTextFormat::val2string<T>(const T&) const;                      \
  template std::string VPropTextFormat::val2string<T>(const VProparray<T>&) const;          \
  template bool VPropTextFormat::string2val<T>(const std::string&, T&) const;               \
  template void VPropTextFormat::write_val<T>(const T&, std::ostream&) const;               \
  template void VPropTextFormat::write_list<T>(const std::vector<T>&, std::ostream&) const; \
  template bool VPropTextFormat::read_val<T>(std::istream&, T&) const;
#define VORN_TEXT_LIST_READERS(T)                                                         \
  template bool VPropTextFormat::string2val<T>(const std::string&, VProparray<T>&) const; \
  template bool VPropTextFormat::read_list<T>(std::istream&, std::vector<T>&) const;
// Each number type is instantiated together with its complex form. bool gets no complex form, and
// VPropstring gets no list readers.
#define VORN_TEXT_NUMBER_INSTANCES(T)         \
  VORN_TEXT_FORMAT_INSTANCES(T)               \
  VORN_TEXT_FORMAT_INSTANCES(std::complex<T>) \
  VORN_TEXT_LIST_READERS(T)                   \
  VORN_TEXT_LIST_READERS(std::complex<T>)
VORN_TEXT_NUMBER_INSTANCES(vorn_uint8)
VORN_TEXT_NUMBER_INSTANCES(vorn_int8)
VORN_TEXT_NUMBER_INSTANCES(vorn_uint16)
VORN_TEXT_NUMBER_INSTANCES(vorn_int16)
VORN_TEXT_NUMBER_INSTANCES(vorn_uint32)
VORN_TEXT_NUMBER_INSTANCES(vorn_int32)
VORN_TEXT_NUMBER_INSTANCES(vorn_uint64)
VORN_TEXT_NUMBER_INSTANCES(vorn_int64)
VORN_TEXT_NUMBER_INSTANCES(vorn_single)
VORN_TEXT_NUMBER_INSTANCES(vorn_double)
VORN_TEXT_FORMAT_INSTANCES(bool)
VORN_TEXT_LIST_READERS(bool)
VORN_TEXT_FORMAT_INSTANCES(VPropstring)
#undef VORN_TEXT_NUMBER_INSTANCES
#undef VORN_TEXT_LIST_READERS
#undef VORN_TEXT_FORMAT_INSTANCES

// ---------------------------------------------------------------------------
// Exported functions
// ---------------------------------------------------------------------------

std::string vorn_val2string(const VProp& value) {
  // The type code carries the element type plus an array flag. An array of doubles is written as
  // the list of its elements, and a single double as one value.
  const int code = value.get_id();
  const bool is_array = (code & VORN_DT_ARRAY) != 0;
  const int element = code & ~VORN_DT_ARRAY;
  const VPropTextFormat format;
  std::string text;
  const auto write = [&](auto tag) {
    using T = typename decltype(tag)::type;
    text = is_array ? format.val2string(value.get_array<T>()) : format.val2string(value.get<T>());
  };
  // Codes that with_number_type does not take are accepted only as text, which goes through
  // VPropstring; any other code throws.
  if (!with_number_type(element, write)) {
    if (element != VORN_DT_CHAR)
      throw VornError("vorn_val2string", __FILE__, __LINE__)("Conversion of unknown type to string!");
    write(type_tag<VPropstring>{});
  }
  return text;
}

// Always makes a single value of the element type the code names, never an array.
VProp vorn_string2val(std::string& text, int type) {
  const VPropTextFormat format;
  VProp result;
  const auto read = [&](auto tag) {
    using T = typename decltype(tag)::type;
    T value{};
    format.string2val(text, value);  // unreadable text leaves the zero value
    // The VProp is assigned from the value on every path, whether reading succeeded or not.
    result = value;
  };
  // Type codes other than the number types and text throw, as in vorn_val2string.
  if (!with_number_type(type, read)) {
    if (type != VORN_DT_CHAR)
      throw VornError("vorn_string2val", __FILE__, __LINE__)("Conversion of string to invalid type!");
    read(type_tag<VPropstring>{});
  }
  return result;
}
