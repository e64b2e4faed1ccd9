// rules.cpp -- OME value rules, name tables and unit symbols, identifiers and pixel types.
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <iterator>

#include "VornOme.h"

namespace Ome {

namespace {

// Each array is handed out whole, together with its length, by the matching name_table
// specialization below. These are the names the enums use in the JSON tree and in OME-XML.
const char* const type_names[] = {"bit",    "int8",  "int16",  "int32",   "uint8",         "uint16",
                                  "uint32", "float", "double", "complex", "double-complex"};
const char* const order_names[] = {"XYZCT", "XYZTC", "XYCTZ", "XYCZT", "XYTCZ", "XYTZC"};
const char* const illumination_names[] = {"Transmitted", "Epifluorescence", "Oblique", "NonLinear", "Other"};
const char* const acquisition_names[] = {"WideField",
                                         "LaserScanningConfocalMicroscopy",
                                         "SpinningDiskConfocal",
                                         "SlitScanConfocal",
                                         "MultiPhotonMicroscopy",
                                         "StructuredIllumination",
                                         "SingleMoleculeImaging",
                                         "TotalInternalReflection",
                                         "FluorescenceLifetime",
                                         "SpectralImaging",
                                         "FluorescenceCorrelationSpectroscopy",
                                         "NearFieldScanningOpticalMicroscopy",
                                         "SecondHarmonicGenerationImaging",
                                         "PALM",
                                         "STORM",
                                         "STED",
                                         "TIRF",
                                         "FSM",
                                         "LCM",
                                         "Other"};
const char* const contrast_names[] = {
    "Brightfield", "Phase",        "DIC",  "HoffmanModulation", "ObliqueIllumination", "PolarizedLight",
    "Darkfield",   "Fluorescence", "Other"};

// UTF-8: the micro sign U+00B5 is C2 B5, the angstrom sign U+212B is E2 84 AB.
const char* const length_units[] = {"Ym",        "Zm",
                                    "Em",        "Pm",
                                    "Tm",        "Gm",
                                    "Mm",        "km",
                                    "hm",        "dam",
                                    "m",         "dm",
                                    "cm",        "mm",
                                    "\xC2\xB5m", "nm",
                                    "pm",        "fm",
                                    "am",        "zm",
                                    "ym",        "\xE2\x84\xAB",
                                    "thou",      "li",
                                    "in",        "ft",
                                    "yd",        "mi",
                                    "ua",        "ly",
                                    "pc",        "pt",
                                    "pixel",     "reference frame"};
const char* const time_units[] = {"Ys", "Zs",  "Es", "Ps", "Ts", "Gs",  "Ms",        "ks",
                                  "hs", "das", "s",  "ds", "cs", "ms",  "\xC2\xB5s", "ns",
                                  "ps", "fs",  "as", "zs", "ys", "min", "h",         "d"};
const char* const power_units[] = {"YW", "ZW", "EW", "PW",        "TW", "GW", "MW", "kW", "hW", "daW", "W",
                                   "dW", "cW", "mW", "\xC2\xB5W", "nW", "pW", "fW", "aW", "zW", "yW"};

// N is deduced from the array reference, so the count always equals the array's length. Adding a
// name to a table needs no count changed anywhere else.
template <std::size_t N>
NameTable table_of(const char* const (&names)[N]) {
  return {names, N};
}

// Both JSON number kinds count, so a value read as 2 (int64) is accepted where a double is
// expected.
bool is_number(const Json::Value& value) { return value.is<double>() || value.is<std::int64_t>(); }

}  // namespace

template <>
NameTable name_table<Type>() {
  return table_of(type_names);
}
template <>
NameTable name_table<DimensionOrder>() {
  return table_of(order_names);
}
template <>
NameTable name_table<IlluminationType>() {
  return table_of(illumination_names);
}
template <>
NameTable name_table<AcquisitionMode>() {
  return table_of(acquisition_names);
}
template <>
NameTable name_table<ContrastMethod>() {
  return table_of(contrast_names);
}
template <>
NameTable name_table<UnitsLength>() {
  return table_of(length_units);
}
template <>
NameTable name_table<UnitsTime>() {
  return table_of(time_units);
}
template <>
NameTable name_table<UnitsPower>() {
  return table_of(power_units);
}

// A double field accepts an int64 as well. An int64 field, by contrast, rejects a double even when
// its value is whole, such as 3.0.
template <>
bool is_valid<double>(const Json::Value& value) {
  return is_number(value);
}
template <>
bool is_valid<std::int64_t>(const Json::Value& value) {
  return value.is<std::int64_t>();
}
template <>
bool is_valid<bool>(const Json::Value& value) {
  return value.is<bool>();
}
template <>
bool is_valid<std::string>(const Json::Value& value) {
  return value.is<std::string>();
}
template <>
bool is_valid<Json::Map>(const Json::Value& value) {
  return value.is<Json::Map>();
}

// The two number rules read the value as a double, which turns an int64 into a double in place.
template <>
bool is_valid<PercentFraction>(const Json::Value& value) {
  // The range is closed: 0 and 1 pass, and -0.1 and 1.5 fail. A NaN fails both comparisons and is
  // rejected.
  if (!is_number(value)) return false;
  const double x = value.as<double>();
  return x >= 0.0 && 1.0 >= x;
}
template <>
bool is_valid<PositiveFloat>(const Json::Value& value) {
  // Strictly above zero: 0.0 and 0 are rejected, and so is NaN.
  return is_number(value) && value.as<double>() > 0.0;
}
template <>
bool is_valid<NonNegativeInteger>(const Json::Value& value) {
  // Only int64 values qualify, so a double like 5.0 fails. Here 0 passes, whereas PositiveInteger
  // rejects 0.
  const std::int64_t* number = value.get_if<std::int64_t>();
  return number && *number >= 0;
}
template <>
bool is_valid<PositiveInteger>(const Json::Value& value) {
  const std::int64_t* number = value.get_if<std::int64_t>();
  return number && *number > 0;
}

template <>
bool is_valid<Timestamp>(const Json::Value& value) {
  const std::string* text = value.get_if<std::string>();
  // The text must be a string that Qt's ISO 8601 parser accepts, such as "2020-01-31T12:00:00". A
  // non-string or unparsable text gives false.
  return text && QDateTime::fromString(QString::fromStdString(*text), Qt::ISODate).isValid();
}

// The first nine bytes ("urn:uuid:") are skipped, not compared.
template <>
bool is_valid<UUID>(const Json::Value& value) {
  const std::string* text = value.get_if<std::string>();
  // The size must exceed nine, so that something follows the skipped prefix. The remainder must
  // parse as a QUuid, because unparsable text yields a null QUuid and so false.
  return text && text->size() > 9 && !QUuid(QString::fromStdString(text->substr(9))).isNull();
}

// Unit symbols are checked with has_name, while the enums below use is_valid_name.
template <>
bool is_valid<UnitsLength>(const Json::Value& value) {
  return has_name<UnitsLength>(value);
}
template <>
bool is_valid<UnitsTime>(const Json::Value& value) {
  return has_name<UnitsTime>(value);
}
template <>
bool is_valid<UnitsPower>(const Json::Value& value) {
  return has_name<UnitsPower>(value);
}
template <>
bool is_valid<Type>(const Json::Value& value) {
  return is_valid_name<Type>(value);
}
template <>
bool is_valid<DimensionOrder>(const Json::Value& value) {
  return is_valid_name<DimensionOrder>(value);
}
template <>
bool is_valid<IlluminationType>(const Json::Value& value) {
  return is_valid_name<IlluminationType>(value);
}
template <>
bool is_valid<AcquisitionMode>(const Json::Value& value) {
  return is_valid_name<AcquisitionMode>(value);
}
template <>
bool is_valid<ContrastMethod>(const Json::Value& value) {
  return is_valid_name<ContrastMethod>(value);
}

// Maps the library's data-type codes to the OME pixel Type. The two complex types are the COMPLEX
// code combined with SINGLE or DOUBLE. Any code without a case here throws, so no code ever yields
// type_bit.
Type get_type(int code) {
  switch (code) {
    case VORN_DT_INT8:
      return type_int8;
    case VORN_DT_INT16:
      return type_int16;
    case VORN_DT_INT32:
      return type_int32;
    case VORN_DT_UINT8:
      return type_uint8;
    case VORN_DT_UINT16:
      return type_uint16;
    case VORN_DT_UINT32:
      return type_uint32;
    case VORN_DT_SINGLE:
      return type_float;
    case VORN_DT_DOUBLE:
      return type_double;
    case VORN_DT_COMPLEX | VORN_DT_SINGLE:
      return type_complex;
    case VORN_DT_COMPLEX | VORN_DT_DOUBLE:
      return type_double_complex;
    default:
      throw std::invalid_argument("Unsupported data type");
  }
}

Id::Id(const char* kind_text, std::size_t number) : kind(kind_text), index(number) {}

Id::operator Json::Value() const {
  // Index 0 means "no identifier" and converts to a null Value, which the XML writer then omits.
  // Otherwise the kind and the number are joined by ':', as in Id("Image", 3) giving "Image:3".
  if (index == 0) return Json::Value();
  return std::string(kind) + ":" + std::to_string(index);
}

}  // namespace Ome

namespace Json {

// Type and DimensionOrder enter the JSON tree as the name text that name_of gives for them, not as
// numbers.
Value::Value(const Ome::Type& type) : Value(Ome::name_of(type)) {}
Value::Value(const Ome::DimensionOrder& order) : Value(Ome::name_of(order)) {}

}  // namespace Json
