// rules_test.cpp -- OME value rules, unit symbol lists, enumeration names, pixel types.
#include <QDateTime>
#include <QUuid>
#include <cmath>
#include <limits>

#include "../json/json_test_support.h"
#include "VornOme.h"
#include "vorn_test.h"

namespace {

using Json::Value;
using vorn::test::to_text;

using Rule = bool (*)(const Json::Value&);

// Each case runs a rule on a copy of its value and checks two things: the verdict, and the kind
// the copy has afterwards. The fraction case with 2 is refused but still becomes a double, so a
// rule can convert its argument in place even when it refuses it. Among the cases, -0.0 is a
// fraction but not positive. Integer rules refuse whole-valued doubles such as 7.0 and 3.0. Unit
// symbols must match exactly, with no case folding or trimming.
TEST(OmeRules, AcceptRefuseAndConvert) {
  // The UUID and date texts come from the Value constructors for QUuid and QDateTime, so the rules
  // are tested against the text those conversions produce.
  const std::string uuid = *Value(QUuid("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}")).get_if<std::string>();
  const std::string date =
      *Value(QDateTime(QDate(2015, 1, 2), QTime(3, 4, 5), Qt::UTC)).get_if<std::string>();
  // The fraction rule refuses both NaN and infinity, while the positive rule refuses NaN but
  // accepts infinity.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Rule rule;
    const char* name;
    // Cases hold values by copy, so a conversion made during the loop never reaches the table.
    Value value;
    bool valid;
    Value after;  // null: unchanged
  } cases[] = {
      {&Ome::is_valid<double>, "double", 7, true, {}},
      {&Ome::is_valid<double>, "double", 2.5, true, {}},
      {&Ome::is_valid<double>, "double", true, false, {}},
      {&Ome::is_valid<std::int64_t>, "int64", 7, true, {}},
      {&Ome::is_valid<std::int64_t>, "int64", 7.0, false, {}},
      {&Ome::is_valid<bool>, "bool", false, true, {}},
      {&Ome::is_valid<bool>, "bool", 0, false, {}},
      {&Ome::is_valid<std::string>, "string", "", true, {}},
      {&Ome::is_valid<std::string>, "string", Value(), false, {}},
      {&Ome::is_valid<Json::Map>, "object", Json::Map(), true, {}},
      {&Ome::is_valid<Json::Map>, "object", Json::Array(), false, {}},
      {&Ome::is_valid<Ome::PercentFraction>, "fraction", 0, true, 0.0},
      {&Ome::is_valid<Ome::PercentFraction>, "fraction", 1, true, 1.0},
      {&Ome::is_valid<Ome::PercentFraction>, "fraction", 2, false, 2.0},
      {&Ome::is_valid<Ome::PercentFraction>, "fraction", -0.0, true, {}},
      {&Ome::is_valid<Ome::PercentFraction>, "fraction", 1.5, false, {}},
      {&Ome::is_valid<Ome::PercentFraction>, "fraction", -0.25, false, {}},
      {&Ome::is_valid<Ome::PercentFraction>, "fraction", nan, false, {}},
      {&Ome::is_valid<Ome::PercentFraction>, "fraction", inf, false, {}},
      {&Ome::is_valid<Ome::PercentFraction>, "fraction", "0.5", false, {}},
      {&Ome::is_valid<Ome::PercentFraction>, "fraction", Value(), false, {}},
      {&Ome::is_valid<Ome::PositiveFloat>, "positive", 5, true, 5.0},
      {&Ome::is_valid<Ome::PositiveFloat>, "positive", 0.0, false, {}},
      {&Ome::is_valid<Ome::PositiveFloat>, "positive", -0.0, false, {}},
      {&Ome::is_valid<Ome::PositiveFloat>, "positive", std::numeric_limits<double>::denorm_min(), true, {}},
      {&Ome::is_valid<Ome::PositiveFloat>, "positive", inf, true, {}},
      {&Ome::is_valid<Ome::PositiveFloat>, "positive", nan, false, {}},
      {&Ome::is_valid<Ome::NonNegativeInteger>, "non-negative", 0, true, {}},
      {&Ome::is_valid<Ome::NonNegativeInteger>, "non-negative", -1, false, {}},
      {&Ome::is_valid<Ome::NonNegativeInteger>, "non-negative", 0.0, false, {}},
      {&Ome::is_valid<Ome::PositiveInteger>, "positive integer", 0, false, {}},
      {&Ome::is_valid<Ome::PositiveInteger>, "positive integer", 1, true, {}},
      {&Ome::is_valid<Ome::PositiveInteger>, "positive integer", 3.0, false, {}},
      {&Ome::is_valid<Ome::Timestamp>, "timestamp", date, true, {}},
      {&Ome::is_valid<Ome::Timestamp>, "timestamp", "2015-01-02T03:04:05+01:00", true, {}},
      {&Ome::is_valid<Ome::Timestamp>, "timestamp", "", false, {}},
      {&Ome::is_valid<Ome::Timestamp>, "timestamp", "yesterday", false, {}},
      {&Ome::is_valid<Ome::Timestamp>, "timestamp", 20150102, false, {}},
      {&Ome::is_valid<Ome::UUID>, "uuid", uuid, true, {}},
      {&Ome::is_valid<Ome::UUID>, "uuid", "123456789" + uuid.substr(9), true, {}},
      {&Ome::is_valid<Ome::UUID>, "uuid", "urn:uuid:", false, {}},
      {&Ome::is_valid<Ome::UUID>, "uuid", "urn", false, {}},
      {&Ome::is_valid<Ome::UUID>, "uuid", "urn:uuid:00000000-0000-0000-0000-000000000000", false, {}},
      {&Ome::is_valid<Ome::UUID>, "uuid", "urn:uuid:not a uuid", false, {}},
      {&Ome::is_valid<Ome::UnitsLength>, "length", "\xC2\xB5m", true, {}},
      {&Ome::is_valid<Ome::UnitsLength>, "length", "um", false, {}},
      {&Ome::is_valid<Ome::UnitsLength>, "length", "\xCE\xBCm", false, {}},  // Greek mu
      {&Ome::is_valid<Ome::UnitsLength>, "length", "\xE2\x84\xAB", true, {}},
      {&Ome::is_valid<Ome::UnitsLength>, "length", "\xC3\x85", false, {}},  // A with ring
      {&Ome::is_valid<Ome::UnitsLength>, "length", "pixel", true, {}},
      {&Ome::is_valid<Ome::UnitsLength>, "length", "reference frame", true, {}},
      {&Ome::is_valid<Ome::UnitsLength>, "length", " km", false, {}},
      {&Ome::is_valid<Ome::UnitsLength>, "length", "km ", false, {}},
      {&Ome::is_valid<Ome::UnitsLength>, "length", "KM", false, {}},
      {&Ome::is_valid<Ome::UnitsTime>, "time", "pixel", false, {}},
      {&Ome::is_valid<Ome::UnitsTime>, "time", "min", true, {}},
      {&Ome::is_valid<Ome::UnitsTime>, "time", "h", true, {}},
      {&Ome::is_valid<Ome::UnitsTime>, "time", "d", true, {}},
      {&Ome::is_valid<Ome::UnitsPower>, "power", "W", true, {}},
      {&Ome::is_valid<Ome::UnitsPower>, "power", "m", false, {}},
      {&Ome::is_valid<Ome::Type>, "type", "double-complex", true, {}},
      {&Ome::is_valid<Ome::Type>, "type", "Other", false, {}},
      {&Ome::is_valid<Ome::IlluminationType>, "illumination", "Other", true, {}},
      {&Ome::is_valid<Ome::AcquisitionMode>, "acquisition", "Other", true, {}},
      {&Ome::is_valid<Ome::ContrastMethod>, "contrast", "Other", true, {}},
      {&Ome::is_valid<Ome::DimensionOrder>, "order", "xyzct", false, {}},
      {&Ome::is_valid<Ome::DimensionOrder>, "order", Value(), false, {}},
  };
  for (const Case& c : cases) {
    // The rule receives this copy, so any in-place conversion shows up in `value` while `c.value`
    // keeps the original kind to compare against.
    Value value = c.value;
    EXPECT_EQ(c.rule(value), c.valid) << c.name << " " << to_text(c.value);
    // No case expects a rule to turn a value into null, which is why a null `after` can serve as
    // the marker for "kind unchanged".
    const Value& expected = c.after.is<Json::Null>() ? c.value : c.after;
    // Only kinds are compared, not numbers: for 0 with `after` 0.0, the check is that an int64
    // became a double.
    EXPECT_EQ(value.kind(), expected.kind()) << c.name << " " << to_text(c.value);
  }
}

// Every name is followed by '|', so the expected strings end with a bar, and an empty table would
// give "". NameTable must offer begin and end for the range loop.
std::string joined(Ome::NameTable table) {
  std::string all;
  for (const char* name : table) all += std::string(name) + "|";
  return all;
}

TEST(OmeRules, UnitListsByteForByte) {
  // A count of 34 is 21 entries from Ym to ym plus 13 further symbols. The joined text is compared
  // byte for byte, so any change in order, spelling or encoding fails.
  EXPECT_EQ(Ome::name_table<Ome::UnitsLength>().count, 34u);
  EXPECT_EQ(
      joined(Ome::name_table<Ome::UnitsLength>()),
      "Ym|Zm|Em|Pm|Tm|Gm|Mm|km|hm|dam|m|dm|cm|mm|\xC2\xB5m|nm|pm|fm|am|zm|ym|\xE2\x84\xAB|thou|li|in|ft|yd|"
      "mi|ua|ly|pc|pt|pixel|reference frame|");
  // A count of 24 is the 21 second forms plus min, h and d.
  EXPECT_EQ(Ome::name_table<Ome::UnitsTime>().count, 24u);
  EXPECT_EQ(joined(Ome::name_table<Ome::UnitsTime>()),
            "Ys|Zs|Es|Ps|Ts|Gs|Ms|ks|hs|das|s|ds|cs|ms|\xC2\xB5s|ns|ps|fs|as|zs|ys|min|h|d|");
  // A count of 21 covers only the prefixed and plain watt forms; power has no extra symbols.
  EXPECT_EQ(Ome::name_table<Ome::UnitsPower>().count, 21u);
  EXPECT_EQ(joined(Ome::name_table<Ome::UnitsPower>()),
            "YW|ZW|EW|PW|TW|GW|MW|kW|hW|daW|W|dW|cW|mW|\xC2\xB5W|nW|pW|fW|aW|zW|yW|");
}

// For each index i, name to enum must give E(i) and enum to name must give the same text, so the
// position in the table defines each enumeration value.
template <class E>
void check_names_both_ways(const std::string& expected) {
  const Ome::NameTable table = Ome::name_table<E>();
  EXPECT_EQ(joined(table), expected);
  for (std::size_t i = 0; i < table.count; ++i) {
    EXPECT_EQ(Ome::to_enum<E>(Value(table.names[i])), E(i));
    EXPECT_STREQ(Ome::name_of(E(i)), table.names[i]);
  }
  // Anything that is not a listed name maps to E(-1): null, a number, or an unknown string.
  EXPECT_EQ(Ome::to_enum<E>(Value()), E(-1));
  EXPECT_EQ(Ome::to_enum<E>(Value(0)), E(-1));
  // The lowercase "other" is refused even in tables that hold "Other", so matching is
  // case-sensitive.
  EXPECT_EQ(Ome::to_enum<E>(Value("other")), E(-1));
  EXPECT_THROW_MSG(Ome::name_of(E(-1)), std::invalid_argument, "Invalid enumeration value");
  // E(table.count) is one past the last name, the first value out of range above.
  EXPECT_THROW_MSG(Ome::name_of(E(table.count)), std::invalid_argument, "Invalid enumeration value");
}

TEST(OmeRules, EnumerationNamesBothWays) {
  check_names_both_ways<Ome::Type>(
      "bit|int8|int16|int32|uint8|uint16|uint32|float|double|complex|double-complex|");
  check_names_both_ways<Ome::DimensionOrder>("XYZCT|XYZTC|XYCTZ|XYCZT|XYTCZ|XYTZC|");
  check_names_both_ways<Ome::IlluminationType>("Transmitted|Epifluorescence|Oblique|NonLinear|Other|");
  check_names_both_ways<Ome::AcquisitionMode>(
      "WideField|LaserScanningConfocalMicroscopy|SpinningDiskConfocal|SlitScanConfocal|MultiPhotonMicroscopy|"
      "StructuredIllumination|SingleMoleculeImaging|TotalInternalReflection|FluorescenceLifetime|"
      "SpectralImaging|FluorescenceCorrelationSpectroscopy|NearFieldScanningOpticalMicroscopy|"
      "SecondHarmonicGenerationImaging|PALM|STORM|STED|TIRF|FSM|LCM|Other|");
  check_names_both_ways<Ome::ContrastMethod>(
      "Brightfield|Phase|DIC|HoffmanModulation|ObliqueIllumination|PolarizedLight|Darkfield|Fluorescence|"
      "Other|");

  // The named constant must sit at the same position as its name in the table.
  EXPECT_EQ(Ome::to_enum<Ome::DimensionOrder>(Value("XYTZC")), Ome::order_XYTZC);
  // Constructing a Value from an enumeration stores its name as a string.
  EXPECT_EQ(*Value(Ome::type_bit).get_if<std::string>(), "bit");
  EXPECT_EQ(*Value(Ome::type_double_complex).get_if<std::string>(), "double-complex");
  EXPECT_EQ(*Value(Ome::order_XYZTC).get_if<std::string>(), "XYZTC");
  // The type table holds 11 names, indices 0 to 10, so Type(11) is the first invalid value, and
  // the Value constructor throws just as name_of does.
  EXPECT_THROW_MSG(Value(Ome::Type(11)), std::invalid_argument, "Invalid enumeration value");
  EXPECT_THROW_MSG(Value(Ome::DimensionOrder(-1)), std::invalid_argument, "Invalid enumeration value");
}

// get_type maps integer data-type codes onto Type. The codes not listed here, and codes that carry
// extra bits, throw.
TEST(OmeRules, PixelTypes) {
  struct Case {
    int code;
    Ome::Type type;
  } cases[] = {{VORN_DT_INT8, Ome::type_int8},
               {VORN_DT_INT16, Ome::type_int16},
               {VORN_DT_INT32, Ome::type_int32},
               {VORN_DT_UINT8, Ome::type_uint8},
               {VORN_DT_UINT16, Ome::type_uint16},
               {VORN_DT_UINT32, Ome::type_uint32},
               {64, Ome::type_float},
               {128, Ome::type_double},
               {0x40000040, Ome::type_complex},
               {0x40000080, Ome::type_double_complex}};
  for (const Case& c : cases) EXPECT_EQ(Ome::get_type(c.code), c.type) << c.code;
  // The array flag combined with 64, which alone maps to float, is still refused, so get_type does
  // not strip the flag.
  for (int code :
       {0, 4096, 8192, 1024, 2048, 0x10000, 0x20000, 0x4000, 0x8000, 0x40000001, VORN_DT_ARRAY | 64})
    EXPECT_THROW_MSG(Ome::get_type(code), std::invalid_argument, "Unsupported data type");
}

TEST(OmeRules, IdentifiersAndDates) {
  // Index 0 gives a null Value, while a positive index gives "Kind:index", so 0 stands for "no
  // identifier".
  EXPECT_TRUE(Value(Ome::Id("Channel", 0)).is<Json::Null>());
  EXPECT_EQ(to_text(Ome::Id("Channel", 12)), "\"Channel:12\"");
  // The offset of 3600 seconds appears as "+01:00" in the text, so the writer keeps the given
  // offset instead of converting to UTC.
  const QDateTime offset(QDate(2015, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, 3600);
  EXPECT_EQ(*Value(offset).get_if<std::string>(), "2015-01-02T03:04:05+01:00");
}

}  // namespace
