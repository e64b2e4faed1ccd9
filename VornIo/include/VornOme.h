// VornOme.h -- OME metadata: value rules, enumerations, typed fields over JSON nodes, element views.
//
// The OME metadata of an image is a JSON tree in the XML convention of Json::write_xml. The views
// declared here own nothing: every field is bound to one node of a tree that must outlive it.
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "VornJson.h"
#include "VornSlot.h"

namespace Ome {

// ---------------------------------------------------------------------------
// Value types and enumerations.
// ---------------------------------------------------------------------------

// Marker types: they only select a value rule; no value of them is ever made.
struct PercentFraction {};     ///< a number from 0 to 1 (an int64 is turned into a double)
struct PositiveFloat {};       ///< a number above 0 (an int64 is turned into a double)
struct NonNegativeInteger {};  ///< an int64 from 0 on
struct PositiveInteger {};     ///< an int64 from 1 on
struct Timestamp {};           ///< an ISO 8601 date-time text
struct UUID {};                ///< "urn:uuid:" and a UUID text
struct UnitsLength {};         ///< an OME length unit symbol
struct UnitsTime {};           ///< an OME time unit symbol
struct UnitsPower {};          ///< an OME power unit symbol

// Enumerations: a value is the position of its name in the enumeration's name table; -1 stands
// for a text that names none. JSON trees hold them as their names.

/// The pixel type.
enum Type : std::int32_t {
  type_bit,
  type_int8,
  type_int16,
  type_int32,
  type_uint8,
  type_uint16,
  type_uint32,
  type_float,
  type_double,
  type_complex,
  type_double_complex,
};

/// The order of the five dimensions in the pixel data.
enum DimensionOrder : std::int32_t {
  order_XYZCT,
  order_XYZTC,
  order_XYCTZ,
  order_XYCZT,
  order_XYTCZ,
  order_XYTZC,
};

/// A channel's illumination.
enum IlluminationType : std::int32_t {
  illumination_Transmitted,
  illumination_Epifluorescence,
  illumination_Oblique,
  illumination_NonLinear,
  illumination_Other,
};

/// A channel's acquisition mode.
enum AcquisitionMode : std::int32_t {
  acquisition_WideField,
  acquisition_LaserScanningConfocalMicroscopy,
  acquisition_SpinningDiskConfocal,
  acquisition_SlitScanConfocal,
  acquisition_MultiPhotonMicroscopy,
  acquisition_StructuredIllumination,
  acquisition_SingleMoleculeImaging,
  acquisition_TotalInternalReflection,
  acquisition_FluorescenceLifetime,
  acquisition_SpectralImaging,
  acquisition_FluorescenceCorrelationSpectroscopy,
  acquisition_NearFieldScanningOpticalMicroscopy,
  acquisition_SecondHarmonicGenerationImaging,
  acquisition_PALM,
  acquisition_STORM,
  acquisition_STED,
  acquisition_TIRF,
  acquisition_FSM,
  acquisition_LCM,
  acquisition_Other,
};

/// A channel's contrast method.
enum ContrastMethod : std::int32_t {
  contrast_Brightfield,
  contrast_Phase,
  contrast_DIC,
  contrast_HoffmanModulation,
  contrast_ObliqueIllumination,
  contrast_PolarizedLight,
  contrast_Darkfield,
  contrast_Fluorescence,
  contrast_Other,
};

/// A fixed table of UTF-8 texts: the names of an enumeration or the symbols of a unit type.
struct NameTable {
  const char* const* names;
  std::size_t count;
  const char* const* begin() const { return names; }
  const char* const* end() const { return names + count; }
};

/// The name table of T: Type (11), DimensionOrder (6), IlluminationType (5), AcquisitionMode (20),
/// ContrastMethod (9), UnitsLength (34), UnitsTime (24), UnitsPower (21). The micro sign is
/// U+00B5 (C2 B5), the angstrom sign U+212B (E2 84 AB).
template <class T>
VORN_API NameTable name_table();

template <>
VORN_API NameTable name_table<Type>();
template <>
VORN_API NameTable name_table<DimensionOrder>();
template <>
VORN_API NameTable name_table<IlluminationType>();
template <>
VORN_API NameTable name_table<AcquisitionMode>();
template <>
VORN_API NameTable name_table<ContrastMethod>();
template <>
VORN_API NameTable name_table<UnitsLength>();
template <>
VORN_API NameTable name_table<UnitsTime>();
template <>
VORN_API NameTable name_table<UnitsPower>();

/// True when value is acceptable as T. T is one of double (a double or int64), int64_t, bool,
/// std::string, Json::Map and the marker types and enumerations above; null is never valid.
/// The PercentFraction and PositiveFloat rules read the value with as<double>(), so an int64 value
/// becomes a double, whether the rule passes or not. Never throws.
template <class T>
VORN_API bool is_valid(const Json::Value& value);

template <>
VORN_API bool is_valid<double>(const Json::Value& value);
template <>
VORN_API bool is_valid<std::int64_t>(const Json::Value& value);
template <>
VORN_API bool is_valid<bool>(const Json::Value& value);
template <>
VORN_API bool is_valid<std::string>(const Json::Value& value);
template <>
VORN_API bool is_valid<Json::Map>(const Json::Value& value);
template <>
VORN_API bool is_valid<PercentFraction>(const Json::Value& value);
template <>
VORN_API bool is_valid<PositiveFloat>(const Json::Value& value);
template <>
VORN_API bool is_valid<NonNegativeInteger>(const Json::Value& value);
template <>
VORN_API bool is_valid<PositiveInteger>(const Json::Value& value);
template <>
VORN_API bool is_valid<Timestamp>(const Json::Value& value);
template <>
VORN_API bool is_valid<UUID>(const Json::Value& value);
template <>
VORN_API bool is_valid<UnitsLength>(const Json::Value& value);
template <>
VORN_API bool is_valid<UnitsTime>(const Json::Value& value);
template <>
VORN_API bool is_valid<UnitsPower>(const Json::Value& value);
template <>
VORN_API bool is_valid<Type>(const Json::Value& value);
template <>
VORN_API bool is_valid<DimensionOrder>(const Json::Value& value);
template <>
VORN_API bool is_valid<IlluminationType>(const Json::Value& value);
template <>
VORN_API bool is_valid<AcquisitionMode>(const Json::Value& value);
template <>
VORN_API bool is_valid<ContrastMethod>(const Json::Value& value);

/// The entry of E's name table equal (byte for byte) to value's text, or the table's end when value
/// is no string or names no E.
template <class E>
const char* const* find_name(const Json::Value& value) {
  const NameTable table = name_table<E>();
  const std::string* text = value.get_if<std::string>();
  if (!text) return table.end();
  // The first byte rules out most names before a whole comparison: the tables are searched for
  // every unit of every plane of a stack's description.
  for (const char* const* name = table.begin(); name != table.end(); ++name)
    if (text->c_str()[0] == (*name)[0] && *text == *name) return name;
  return table.end();
}

/// find_name did not return the end.
template <class E>
bool has_name(const Json::Value& value) {
  return find_name<E>(value) != name_table<E>().end();
}
template <class E>
bool is_valid_name(const Json::Value& value) {
  return has_name<E>(value);
}

/// The enumeration value named by value's text; E(-1) when it names none (null and numbers included).
template <class E>
E to_enum(const Json::Value& value) {
  const NameTable table = name_table<E>();
  const char* const* name = find_name<E>(value);
  return static_cast<E>(name == table.end() ? -1 : name - table.begin());
}

/// The name of an enumeration value. Throws std::invalid_argument "Invalid enumeration value" for
/// a value outside its table (-1 included).
template <class E>
const char* name_of(E value) {
  const NameTable table = name_table<E>();
  if (value < 0 || static_cast<std::size_t>(value) >= table.count)
    throw std::invalid_argument("Invalid enumeration value");
  return table.names[value];
}

/// The OME pixel type of an element type code: int8 2, int16 8, int32 32, uint8 1, uint16 4,
/// uint32 16, single 64 (float), double 128, cplx_single 0x40000040 (complex) and cplx_double
/// 0x40000080 (double-complex). Throws std::invalid_argument "Unsupported data type" for any other.
VORN_API Type get_type(int code);

}  // namespace Ome

namespace Json {

// ---------------------------------------------------------------------------
// Typed fields over JSON nodes.
// ---------------------------------------------------------------------------

/// A non-owning reference to one node of a JSON tree. Copies refer to the same node. The reading
/// operations are const and still convert the node in place where Json::Value::as<T> does.
struct SignalingReference {
  /// The bound node; never null, never owned.
  Value* node;

  explicit SignalingReference(Value& bound) : node(&bound) {}
  /// Binds, and assigns init to the node when the node is null (without any rule).
  SignalingReference(Value& bound, const Value& init) : node(&bound) {
    if (node->is<Null>()) *node = init;
  }
  SignalingReference(const SignalingReference&) = default;
  /// A reference is never re-targeted.
  SignalingReference& operator=(const SignalingReference&) = delete;

  /// The node.
  Value& value() const { return *node; }
  /// The node's as<T>() for Json::Map and std::string: a null node becomes empty in place.
  template <class T>
  T& as() const {
    return node->as<T>();
  }
  /// The node read as T: double, int64_t and std::string by reference (through as<T>(), converting
  /// in place; Json::BadCast for other kinds, also null for numbers), Json::Value the node itself, an
  /// OME enumeration by value through Ome::to_enum (-1 when the node names none).
  template <class T>
  decltype(auto) get() const {
    if constexpr (std::is_enum<T>::value)
      return Ome::to_enum<T>(*node);
    else
      return node->as<T>();
  }
  bool is_null() const { return node->is<Null>(); }
  /// Assigns to the node without any rule.
  SignalingReference& operator=(const Value& v) {
    *node = v;
    return *this;
  }
  /// The node's member named key (a null node becomes an object, a missing member is inserted).
  Value& operator[](const std::string& key) const { return (*node)[key]; }
};

namespace detail {

/// What the change slot of a field of rule T receives.
template <class T>
struct SlotValue {
  using type = T;
};
template <>
struct SlotValue<Ome::PercentFraction> {
  using type = double;
};
template <>
struct SlotValue<Ome::PositiveFloat> {
  using type = double;
};
template <>
struct SlotValue<Ome::NonNegativeInteger> {
  using type = std::int64_t;
};
template <>
struct SlotValue<Ome::PositiveInteger> {
  using type = std::int64_t;
};
template <>
struct SlotValue<Ome::Timestamp> {
  using type = std::string;
};
template <>
struct SlotValue<Ome::UUID> {
  using type = std::string;
};
template <>
struct SlotValue<Ome::UnitsLength> {
  using type = std::string;
};
template <>
struct SlotValue<Ome::UnitsTime> {
  using type = std::string;
};
template <>
struct SlotValue<Ome::UnitsPower> {
  using type = std::string;
};

}  // namespace detail

/// A reference checked against the rule of T: binding and every assign validate.
template <class T>
class TypedReference : public SignalingReference {
 public:
  /// Binds; throws Json::BadCast unless the node is null or valid under T's rule.
  explicit TypedReference(Value& bound) : SignalingReference(bound) { check(*node); }
  /// Binds, writing init into a null node first; then checks as above (init stays written).
  TypedReference(Value& bound, const Value& init) : SignalingReference(bound, init) { check(*node); }

  static bool is_valid(const Value& v) { return Ome::is_valid<T>(v); }
  /// Throws Json::BadCast unless v is valid under T's rule or null.
  static void check(const Value& v) {
    if (!is_valid(v) && !v.is<Null>()) throw BadCast();
  }
  /// Checks v, then writes it to the node. Throws Json::BadCast before writing anything.
  TypedReference& assign(const Value& v) {
    check(v);
    SignalingReference::operator=(v);
    return *this;
  }
};

/// A typed field bound to one node: validates on binding and before every write, writes only real
/// changes and then calls the change slot, if one is installed.
template <class T>
class Field : public TypedReference<T> {
 public:
  using value_type = typename detail::SlotValue<T>::type;
  using Slot = Vorn::Slot<void(const value_type&)>;

  using TypedReference<T>::TypedReference;
  Field(const Field&) = default;

  /// Checks v, then writes it to the node, without comparing and without calling the slot.
  /// Throws Json::BadCast before writing anything.
  Field& assign(const Value& v) {
    TypedReference<T>::assign(v);
    return *this;
  }

  /// When v equals the node's value (Json::Value equality), nothing happens. Otherwise v is checked
  /// (Json::BadCast leaves the node unchanged), written, and the slot is called with the node read
  /// as value_type: an enumeration through Ome::to_enum, null as an empty string or object in text
  /// and object fields; null in number and bool fields has no such reading and calls no slot.
  /// The reading for the slot never changes the node, so what is written does not depend on
  /// whether a slot is installed.
  Field& set(const Value& v) {
    if (*this->node == v) return *this;
    this->assign(v);
    if (!on_change) return *this;
    const Value& node = *this->node;
    if constexpr (std::is_enum<value_type>::value) {
      (*on_change)(Ome::to_enum<value_type>(node));
    } else if constexpr (std::is_same<value_type, bool>::value) {
      if (const bool* flag = node.template get_if<bool>()) (*on_change)(*flag);
    } else if constexpr (std::is_arithmetic<value_type>::value) {
      if (!node.template is<Null>()) (*on_change)(Value(node).template as<value_type>());
    } else {
      const value_type* stored = node.template get_if<value_type>();
      (*on_change)(stored ? *stored : value_type());
    }
    return *this;
  }
  /// Sets the other field's current value.
  Field& set(const Field& other) { return set(other.value()); }

  /// The change slot; empty unless a caller installs one. Copies of a field share it.
  boost::shared_ptr<Slot> on_change;
};

}  // namespace Json

namespace Ome {

// ---------------------------------------------------------------------------
// Element views.
// ---------------------------------------------------------------------------

using MapField = Json::Field<Json::Map>;

/// An OME identifier: kind ":" index, as a JSON string; index 0 gives null.
struct VORN_API Id {
  const char* kind;  ///< static text, not copied
  std::size_t index;

  Id(const char* kind_text, std::size_t number);
  /// "<kind>:<index>" (Channel:12), or null when index is 0.
  operator Json::Value() const;
};

/// The views of the repeated children under one tag of a content object.
///
/// A list stays with the view that holds it: views are neither copied nor moved. Binding, add and
/// clear never remove anything from the tree.
template <class T>
class List {
 public:
  /// The element views in the order of the elements.
  std::vector<boost::shared_ptr<T>> views;
  /// The content field of the view that holds the list; not owned.
  MapField* parent;
  /// T's tag.
  const char* tag;

  /// Binds one view (null init, index 0) per element found under the tag; a lone element becomes a
  /// one-element array in place. Throws Json::BadCast for an element that is neither null nor an object.
  explicit List(MapField& content) : parent(&content), tag(T::tag()) {
    Json::Value& children = children_node();
    if (children.size() == 0) return;
    Json::Array& array = children.as<Json::Array>();
    views.reserve(array.size());
    for (auto it = array.begin(); it != array.end(); ++it) bind(array, it, Json::Value(), 0);
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  /// Binds a new view to the element at position views.size() (growing the array with nulls when it
  /// is shorter), with init and the index views.size() + 1, and appends it.
  boost::shared_ptr<T> add(const Json::Value& init) {
    Json::Value& children = children_node();
    Json::Array& array = children.as<Json::Array>();
    const std::size_t position = views.size();
    Json::Array::iterator element;
    // Adding in order continues right behind the last bound element instead of walking the list,
    // so rebuilding a list of n elements is linear in n.
    if (position > 0 && cursor_array_ == &array && &*cursor_ == views.back()->Object.node)
      element = std::next(cursor_);
    else
      element = position < array.size() ? std::next(array.begin(), std::ptrdiff_t(position)) : array.end();
    if (element == array.end()) {
      if (array.size() < position) array.resize(position);
      element = array.emplace(array.end());
    }
    return bind(array, element, init, position + 1);
  }

  /// Drops every view; the tree keeps its elements.
  void clear() {
    views.clear();
    cursor_array_ = nullptr;
  }

 private:
  Json::Value& children_node() { return (*parent)[tag]; }

  boost::shared_ptr<T> bind(Json::Array& array, Json::Array::iterator element, const Json::Value& init,
                            std::size_t index) {
    boost::shared_ptr<T> view = boost::make_shared<T>(*element, init, index);
    views.push_back(view);
    cursor_ = element;
    cursor_array_ = &array;
    return view;
  }

  Json::Array::iterator cursor_;
  const Json::Array* cursor_array_ = nullptr;
};

/// The node of one whole element, as an object field.
template <class R>
class Element {
 public:
  static_assert(std::is_same<R, Json::SignalingReference>::value,
                "views are bound through SignalingReference");

  /// Binds Object to node (Json::BadCast unless null or an object); a non-null init replaces the
  /// node's whole value first (Json::BadCast unless an object).
  Element(Json::Value& node, const Json::Value& init) : Object(node) {
    if (!init.is<Json::Null>()) Object.set(init);
  }
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  MapField Object;
};

/// Manufacturer, model, serial and lot number of a device.
template <class R>
class ManufacturerSpec : public Element<R> {
 public:
  ManufacturerSpec(Json::Value& node, const Json::Value& init)
      : Element<R>(node, init),
        Manufacturer(this->Object["Manufacturer"]),
        Model(this->Object["Model"]),
        SerialNumber(this->Object["SerialNumber"]),
        LotNumber(this->Object["LotNumber"]) {}

  Json::Field<std::string> Manufacturer;
  Json::Field<std::string> Model;
  Json::Field<std::string> SerialNumber;
  Json::Field<std::string> LotNumber;
};

/// The light source settings of a channel.
template <class R>
class LightSourceSettings : public Element<R> {
 public:
  static const char* tag() { return "ome:LightSourceSettings"; }

  LightSourceSettings(Json::Value& node, const Json::Value& init, std::size_t /*index*/)
      : Element<R>(node, init),
        ID(this->Object["ID"]),
        Attenuation(this->Object["Attenuation"]),
        Wavelength(this->Object["Wavelength"]),
        WavelengthUnit(this->Object["WavelengthUnit"]) {}

  Json::Field<std::string> ID;
  Json::Field<Ome::PercentFraction> Attenuation;
  Json::Field<Ome::PositiveFloat> Wavelength;
  Json::Field<Ome::UnitsLength> WavelengthUnit;
};

/// A light source of an instrument.
template <class R>
class LightSource : public ManufacturerSpec<R> {
 public:
  static const char* tag() { return "ome:LightSource"; }

  LightSource(Json::Value& node, const Json::Value& init, std::size_t /*index*/)
      : ManufacturerSpec<R>(node, init),
        ID(this->Object["ID"]),
        Power(this->Object["Power"]),
        PowerUnit(this->Object["PowerUnit"]),
        Content(this->Object[""]),
        Laser(Content["ome:Laser"]),
        Filament(Content["ome:Filament"]),
        Arc(Content["ome:Arc"]),
        LightEmittingDiode(Content["ome:LightEmittingDiode"]),
        GenericExcitationSource(Content["ome:GenericExcitationSource"]) {}

  Json::Field<std::string> ID;
  Json::Field<Ome::PositiveFloat> Power;
  Json::Field<Ome::UnitsPower> PowerUnit;
  MapField Content;
  MapField Laser;
  MapField Filament;
  MapField Arc;
  MapField LightEmittingDiode;
  MapField GenericExcitationSource;
};

/// An instrument: microscope, detectors, objectives, filters and light sources.
template <class R>
class Instrument : public Element<R> {
 public:
  static const char* tag() { return "ome:Instrument"; }

  Instrument(Json::Value& node, const Json::Value& init, std::size_t /*index*/)
      : Element<R>(node, init),
        ID(this->Object["ID"]),
        Content(this->Object[""]),
        Microscope(Content["ome:Microscope"]),
        Detector(Content["ome:Detector"]),
        Objective(Content["ome:Objective"]),
        FilterSet(Content["ome:FilterSet"]),
        Filter(Content["ome:Filter"]),
        Dichroic(Content["ome:Dichroic"]),
        LightSources(Content) {}

  Json::Field<std::string> ID;
  MapField Content;
  MapField Microscope;
  MapField Detector;
  MapField Objective;
  MapField FilterSet;
  MapField Filter;
  MapField Dichroic;
  List<LightSource<R>> LightSources;
};

/// One channel of an image.
template <class R>
class Channel : public Element<R> {
 public:
  static const char* tag() { return "ome:Channel"; }

  /// index gives the default "ID" Channel:<index> (none for 0).
  Channel(Json::Value& node, const Json::Value& init, std::size_t index)
      : Element<R>(node, init),
        ID(this->Object["ID"], Id("Channel", index)),
        Name(this->Object["Name"]),
        SamplesPerPixel(this->Object["SamplesPerPixel"]),
        IlluminationType(this->Object["IlluminationType"]),
        PinholeSize(this->Object["PinholeSize"]),
        PinholeSizeUnit(this->Object["PinholeSizeUnit"]),
        AcquisitionMode(this->Object["AcquisitionMode"]),
        ContrastMethod(this->Object["ContrastMethod"]),
        ExcitationWavelength(this->Object["ExcitationWavelength"]),
        ExcitationWavelengthUnit(this->Object["ExcitationWavelengthUnit"]),
        EmissionWavelength(this->Object["EmissionWavelength"]),
        EmissionWavelengthUnit(this->Object["EmissionWavelengthUnit"]),
        Fluor(this->Object["Fluor"]),
        NDFilter(this->Object["NDFilter"]),
        PockelCellSetting(this->Object["PockelCellSetting"]),
        Color(this->Object["Color"]),
        Content(this->Object[""]),
        LightSourceSettingsList(Content),
        DetectorSettings(Content["ome:DetectorSettings"]),
        FilterSetRef(Content["ome:FilterSetRef"]),
        LightPath(Content["ome:LightPath"]) {}

  Json::Field<std::string> ID;
  Json::Field<std::string> Name;
  Json::Field<Ome::PositiveInteger> SamplesPerPixel;
  Json::Field<Ome::IlluminationType> IlluminationType;
  Json::Field<Ome::PositiveFloat> PinholeSize;
  Json::Field<Ome::UnitsLength> PinholeSizeUnit;
  Json::Field<Ome::AcquisitionMode> AcquisitionMode;
  Json::Field<Ome::ContrastMethod> ContrastMethod;
  Json::Field<Ome::PositiveFloat> ExcitationWavelength;
  Json::Field<Ome::UnitsLength> ExcitationWavelengthUnit;
  Json::Field<Ome::PositiveFloat> EmissionWavelength;
  Json::Field<Ome::UnitsLength> EmissionWavelengthUnit;
  Json::Field<std::string> Fluor;
  Json::Field<Ome::PercentFraction> NDFilter;
  Json::Field<std::int64_t> PockelCellSetting;
  Json::Field<std::int64_t> Color;
  MapField Content;
  List<Ome::LightSourceSettings<R>> LightSourceSettingsList;
  MapField DetectorSettings;
  MapField FilterSetRef;
  MapField LightPath;
};

/// One plane of an image: its indices, time, exposure and stage position. Binding creates every
/// absent member as null.
template <class R>
class Plane : public Element<R> {
 public:
  static const char* tag() { return "ome:Plane"; }

  Plane(Json::Value& node, const Json::Value& init, std::size_t /*index*/)
      : Element<R>(node, init),
        TheZ(this->Object["TheZ"]),
        TheT(this->Object["TheT"]),
        TheC(this->Object["TheC"]),
        DeltaT(this->Object["DeltaT"]),
        DeltaTUnit(this->Object["DeltaTUnit"]),
        ExposureTime(this->Object["ExposureTime"]),
        ExposureTimeUnit(this->Object["ExposureTimeUnit"]),
        PositionX(this->Object["PositionX"]),
        PositionXUnit(this->Object["PositionXUnit"]),
        PositionY(this->Object["PositionY"]),
        PositionYUnit(this->Object["PositionYUnit"]),
        PositionZ(this->Object["PositionZ"]),
        PositionZUnit(this->Object["PositionZUnit"]) {}

  Json::Field<Ome::NonNegativeInteger> TheZ;
  Json::Field<Ome::NonNegativeInteger> TheT;
  Json::Field<Ome::NonNegativeInteger> TheC;
  Json::Field<Ome::PositiveFloat> DeltaT;
  Json::Field<Ome::UnitsTime> DeltaTUnit;
  Json::Field<Ome::PositiveFloat> ExposureTime;
  Json::Field<Ome::UnitsTime> ExposureTimeUnit;
  Json::Field<double> PositionX;
  Json::Field<Ome::UnitsLength> PositionXUnit;
  Json::Field<double> PositionY;
  Json::Field<Ome::UnitsLength> PositionYUnit;
  Json::Field<double> PositionZ;
  Json::Field<Ome::UnitsLength> PositionZUnit;
};

/// An image with its Pixels element folded in, and its channel and plane lists.
///
/// Binding creates every absent key as null and writes the defaults into null nodes: ID
/// Image:<index> and Pixels ID Pixels:<index> (none for index 0), physical sizes 1.0 in "pixel",
/// and an empty MetadataOnly object. Views are neither copied nor moved: to copy, copy the tree
/// and bind a new Image over the copy.
template <class R>
class Image : public Element<R> {
 public:
  static const char* tag() { return "ome:Image"; }

  Image(Json::Value& node, const Json::Value& init, std::size_t index)
      : Element<R>(node, init),
        ID(this->Object["ID"], Id("Image", index)),
        Name(this->Object["Name"]),
        Content(this->Object[""]),
        AcquisitionDate(Content["ome:AcquisitionDate"]),
        Description(Content["ome:Description"]),
        Pixels(Content["ome:Pixels"]),
        PixelsID(Pixels["ID"], Id("Pixels", index)),
        DimensionOrder(Pixels["DimensionOrder"]),
        Type(Pixels["Type"]),
        SignificantBits(Pixels["SignificantBits"]),
        Interleaved(Pixels["Interleaved"]),
        BigEndian(Pixels["BigEndian"]),
        SizeX(Pixels["SizeX"]),
        SizeY(Pixels["SizeY"]),
        SizeZ(Pixels["SizeZ"]),
        SizeC(Pixels["SizeC"]),
        SizeT(Pixels["SizeT"]),
        PhysicalSizeX(Pixels["PhysicalSizeX"], 1.0),
        PhysicalSizeXUnit(Pixels["PhysicalSizeXUnit"], "pixel"),
        PhysicalSizeY(Pixels["PhysicalSizeY"], 1.0),
        PhysicalSizeYUnit(Pixels["PhysicalSizeYUnit"], "pixel"),
        PhysicalSizeZ(Pixels["PhysicalSizeZ"], 1.0),
        PhysicalSizeZUnit(Pixels["PhysicalSizeZUnit"], "pixel"),
        TimeIncrement(Pixels["TimeIncrement"]),
        TimeIncrementUnit(Pixels["TimeIncrementUnit"]),
        PixelsContent(Pixels[""]),
        MetadataOnly(PixelsContent["ome:MetadataOnly"], Json::Map()),
        Channels(PixelsContent),
        Planes(PixelsContent) {}

  /// Rebuilds the channel list: SizeC channel views over the first SizeC "ome:Channel" elements,
  /// which keep their values (a null element gets the ID Channel:<position + 1>); elements beyond
  /// stay in the tree. Throws Json::BadCast, leaving the list empty, when SizeC is null or below 1.
  void create_channels() {
    Channels.clear();
    create_channels(size_of(SizeC));
  }
  /// The same for `channels` channels, whatever SizeC holds.
  void create_channels(std::int64_t channels) {
    Channels.clear();
    for (std::int64_t c = 0; c < channels; ++c) Channels.add(Json::Value());
  }

  /// Rebuilds the plane list: SizeZ * SizeT * SizeC planes, z outermost, then t, c innermost,
  /// whatever DimensionOrder says, with TheZ, TheT and TheC set. Throws Json::BadCast, leaving the
  /// list empty, when a size is null or below 1, and std::length_error "Too many planes", also
  /// leaving it empty, when the product of the sizes exceeds what a list can hold.
  void create_planes() {
    Planes.clear();
    const std::int64_t planes_z = size_of(SizeZ), planes_t = size_of(SizeT), planes_c = size_of(SizeC);
    plane_count(planes_z, planes_t, planes_c);
    create_planes(planes_z, planes_t, planes_c);
  }
  /// The same for these sizes, whatever the size fields hold (each at least 1).
  void create_planes(std::int64_t planes_z, std::int64_t planes_t, std::int64_t planes_c) {
    Planes.clear();
    Planes.views.reserve(plane_count(planes_z, planes_t, planes_c));
    for (std::int64_t z = 0; z < planes_z; ++z)
      for (std::int64_t t = 0; t < planes_t; ++t)
        for (std::int64_t c = 0; c < planes_c; ++c) {
          const boost::shared_ptr<Plane<R>> plane = Planes.add(Json::Value());
          plane->TheZ.set(z);
          plane->TheT.set(t);
          plane->TheC.set(c);
        }
  }

  /// The number of planes of these sizes (each at least 1); std::length_error "Too many planes"
  /// when a list cannot hold them.
  std::size_t plane_count(std::int64_t planes_z, std::int64_t planes_t, std::int64_t planes_c) const {
    std::size_t count = 1;
    for (std::int64_t size : {planes_z, planes_t, planes_c}) {
      if (std::size_t(size) > Planes.views.max_size() / count) throw std::length_error("Too many planes");
      count *= std::size_t(size);
    }
    return count;
  }

  /// A size field's value; Json::BadCast when it is null or not a positive int64 (the node may
  /// have been changed by other paths than its field), so that no loop runs on a size below 1.
  static std::int64_t size_of(const Json::Field<Ome::PositiveInteger>& size) {
    const std::int64_t value = size.template get<std::int64_t>();
    if (value < 1) throw Json::BadCast();
    return value;
  }

  Json::Field<std::string> ID;
  Json::Field<std::string> Name;
  MapField Content;
  Json::Field<Ome::Timestamp> AcquisitionDate;
  Json::Field<std::string> Description;
  MapField Pixels;
  Json::Field<std::string> PixelsID;
  Json::Field<Ome::DimensionOrder> DimensionOrder;
  Json::Field<Ome::Type> Type;
  Json::Field<Ome::PositiveInteger> SignificantBits;
  Json::Field<bool> Interleaved;
  Json::Field<bool> BigEndian;
  Json::Field<Ome::PositiveInteger> SizeX;
  Json::Field<Ome::PositiveInteger> SizeY;
  Json::Field<Ome::PositiveInteger> SizeZ;
  Json::Field<Ome::PositiveInteger> SizeC;
  Json::Field<Ome::PositiveInteger> SizeT;
  Json::Field<Ome::PositiveFloat> PhysicalSizeX;
  Json::Field<Ome::UnitsLength> PhysicalSizeXUnit;
  Json::Field<Ome::PositiveFloat> PhysicalSizeY;
  Json::Field<Ome::UnitsLength> PhysicalSizeYUnit;
  Json::Field<Ome::PositiveFloat> PhysicalSizeZ;
  Json::Field<Ome::UnitsLength> PhysicalSizeZUnit;
  Json::Field<Ome::PositiveFloat> TimeIncrement;
  Json::Field<Ome::UnitsTime> TimeIncrementUnit;
  MapField PixelsContent;
  MapField MetadataOnly;
  List<Channel<R>> Channels;
  List<Plane<R>> Planes;
};

/// The root element of an OME-XML document: the OME 2015-01 namespace declarations, UUID, creator,
/// and the instrument and image lists. A view over the document's member "ome:OME".
class VORN_API OME {
 public:
  using R = Json::SignalingReference;

  /// Binds to the member "ome:OME" of the document (a null document becomes an object) and writes
  /// the namespace attributes where they are null. Throws Json::BadCast when the document or its
  /// root is neither null nor an object, a namespace attribute or Creator holds no string, UUID
  /// breaks the UUID rule, or an instrument or image element is neither null nor an object.
  explicit OME(MapField& document);
  ~OME();
  OME(const OME&) = delete;
  OME& operator=(const OME&) = delete;

  MapField Root;
  Json::Field<std::string> XmlnsOme;
  Json::Field<std::string> XmlnsXsi;
  Json::Field<std::string> SchemaLocation;
  Json::Field<Ome::UUID> UUID;
  Json::Field<std::string> Creator;
  MapField Content;
  List<Instrument<R>> Instruments;
  List<Image<R>> Images;
};

}  // namespace Ome
