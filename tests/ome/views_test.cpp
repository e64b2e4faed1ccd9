// views_test.cpp -- typed fields over JSON nodes, the OME element views and the OME document.
#include <QDateTime>
#include <QUuid>
#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>

#include "../json/json_test_support.h"
#include "VornOme.h"
#include "vorn_test.h"

namespace {

using Json::Field;
using Json::Map;
using Json::Value;
using vorn::test::parse;
using vorn::test::to_text;
using R = Json::SignalingReference;

// Counts the calls of a field's change slot and keeps the last value.
template <class T>
struct Recorder {
  using V = typename Field<T>::value_type;
  // Each call of the slot adds one here; equal writes that are skipped add nothing.
  int calls = 0;
  V last{};
  boost::shared_ptr<typename Field<T>::Slot> slot() {
    auto s = boost::make_shared<typename Field<T>::Slot>();
    // The lambda captures `this`, so the Recorder must outlive every call of the slot through any
    // field that holds it.
    s->function = [this](const V& v) {
      ++calls;
      last = v;
    };
    return s;
  }
};

// Binding a field checks and converts the bound node at once, before any set.
TEST(OmeFields, Binding) {
  Value two(2);
  Field<Ome::PositiveFloat> positive(two);
  // A PositiveFloat field turns an int64 node into a double while binding.
  EXPECT_TRUE(two.is<double>());

  Value real(2.0);
  // Integer fields refuse doubles even when they are whole, as 2.0 is here.
  EXPECT_THROW_MSG(Field<Ome::PositiveInteger>{real}, std::bad_cast, "bad cast");
  Value null;
  // A null node passes binding unchecked and stays null, so an unset size is allowed until
  // something sets it.
  Field<Ome::PositiveInteger> size(null);
  EXPECT_TRUE(null.is<Json::Null>());

  Value unit, other("other"), bogus("furlong");
  // A default is written only into a null node; a present value is kept even when it differs from
  // the default.
  Field<std::string> with_default(unit, "pixel");
  EXPECT_EQ(to_text(unit), "\"pixel\"");
  Field<std::string> kept(other, "pixel");
  EXPECT_EQ(to_text(other), "\"other\"");
  // A present value is still checked against the field's rule, so "furlong" throws although a
  // default was given.
  EXPECT_THROW(Field<Ome::UnitsLength>(bogus, "pixel"), std::bad_cast);

  // A Map field refuses an array node with Json::BadCast.
  Value object(Json::Array{});
  EXPECT_THROW(Field<Map>{object}, Json::BadCast);
}

// set compares the new value with the node first. An equal value writes nothing, signals nothing
// and is not checked.
TEST(OmeFields, SetWritesOnlyRealChangesAfterTheCheck) {
  Value node(1.5);
  Field<double> number(node);
  Recorder<double> recorder;
  number.on_change = recorder.slot();

  number.set(1.5);
  EXPECT_EQ(recorder.calls, 0);
  number.set(3);  // a plain double field keeps an int64, also when the slot reads it as a double
  EXPECT_TRUE(node.is<std::int64_t>());
  EXPECT_EQ(recorder.calls, 1);
  // The slot's value type for a double field is double, so it reports the int64 3 as 3.0.
  EXPECT_EQ(recorder.last, 3.0);
  // The first NaN differs from 3 and the second differs from the stored NaN, so both signal: 1 + 2
  // = 3 calls.
  number.set(std::nan(""));
  number.set(std::nan(""));
  EXPECT_EQ(recorder.calls, 3);  // NaN never equals itself
  number.set(Value());
  EXPECT_TRUE(node.is<Json::Null>());
  EXPECT_EQ(recorder.calls, 3);  // no number to report for null

  Value positive_node(1.0);
  Field<Ome::PositiveFloat> positive(positive_node);
  Value three(3);
  // set takes the caller's Value and converts it in place, as the check on `three` shows.
  positive.set(three);
  EXPECT_TRUE(positive_node.is<double>());
  EXPECT_TRUE(three.is<double>());  // the check converted the caller's value too
  EXPECT_THROW(positive.set(std::nan("")), std::bad_cast);
  EXPECT_THROW(positive.set(-1.0), std::bad_cast);
  // A refused set leaves the node as it was, so it still holds 3.0.
  EXPECT_EQ(to_text(positive_node), "3.0");

  // A value equal to the node is never validated.
  Value size_node(4);
  Field<Ome::PositiveInteger> size(size_node);
  // The node is changed directly to 0, which PositiveInteger would refuse; set(0) then equals the
  // node and skips the check.
  size_node = 0;
  EXPECT_NO_THROW(size.set(0));
  // -1 differs from the node, so it is checked and refused.
  EXPECT_THROW(size.set(-1), std::bad_cast);

  // assign checks and writes without comparing or signalling, and returns the field itself.
  Recorder<std::int64_t> size_recorder;
  size.on_change = size_recorder.slot();
  static_assert(std::is_same<decltype(size.assign(1)), Field<Ome::PositiveInteger>&>::value,
                "assign returns the field");
  EXPECT_EQ(&size.assign(5), &size);
  // Assigning the same value twice still writes, because assign does no comparison.
  EXPECT_EQ(&size.assign(5), &size);
  EXPECT_EQ(to_text(size_node), "5");
  EXPECT_THROW(size.assign(0), std::bad_cast);
  // A refused assign leaves the earlier 5 in the node.
  EXPECT_EQ(to_text(size_node), "5");
  EXPECT_EQ(size_recorder.calls, 0);
}

TEST(OmeFields, EnumerationFieldsAndSharedSlots) {
  Value order_node;
  Field<Ome::DimensionOrder> order(order_node);
  // Enumeration fields accept names as strings. The lowercase form is refused, so the node keeps
  // the first name.
  order.set("XYZCT");
  EXPECT_THROW(order.set("xyzct"), std::bad_cast);
  EXPECT_EQ(order.get<Ome::DimensionOrder>(), Ome::order_XYZCT);

  Value type_node;
  Field<Ome::Type> type(type_node);
  Recorder<Ome::Type> recorder;
  type.on_change = recorder.slot();
  // The copy shares both the node and the on_change slot. copy.set signals the one call, and the
  // later type.set of an equal name writes and signals nothing.
  Field<Ome::Type> copy(type);
  copy.set("float");
  type.set("float");
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(recorder.last, Ome::type_float);
  // An enumeration constant can be set directly; it differs from "float", so it signals a second
  // time.
  type.set(Ome::type_uint16);
  EXPECT_EQ(copy.get<Ome::Type>(), Ome::type_uint16);
  EXPECT_EQ(recorder.calls, 2);

  Value a("\xC2\xB5m"), b("pixel");
  Field<Ome::UnitsLength> unit_a(a), unit_b(b);
  // Setting from another field copies that field's current value into this node.
  unit_b.set(unit_a);
  EXPECT_EQ(b, a);
}

// This is the tree a fresh Image builds. Attributes are null except the physical sizes, which
// default to 1.0 with unit "pixel". Child elements live under the "" key, where the lists are null
// and MetadataOnly is an empty object.
const char* const fresh_image = R"({"":{"ome:AcquisitionDate":null,"ome:Description":null,"ome:Pixels":{
  "":{"ome:Channel":null,"ome:MetadataOnly":{},"ome:Plane":null},"BigEndian":null,"DimensionOrder":null,
  "ID":null,"Interleaved":null,"PhysicalSizeX":1.0,"PhysicalSizeXUnit":"pixel","PhysicalSizeY":1.0,
  "PhysicalSizeYUnit":"pixel","PhysicalSizeZ":1.0,"PhysicalSizeZUnit":"pixel","SignificantBits":null,
  "SizeC":null,"SizeT":null,"SizeX":null,"SizeY":null,"SizeZ":null,"TimeIncrement":null,
  "TimeIncrementUnit":null,"Type":null}},"ID":null,"Name":null})";

TEST(OmeViews, FreshImageTree) {
  Value root;
  // The last argument is the index used for identifiers. Index 0 leaves ID and the pixels ID null,
  // following the Id rule.
  Ome::Image<R> image(root, Value(), 0);
  EXPECT_EQ(root, Value(parse(fresh_image))) << to_text(root);
  EXPECT_TRUE(image.ID.is_null());
  EXPECT_TRUE(image.PixelsID.is_null());
  EXPECT_TRUE(image.Channels.views.empty());

  Value numbered;
  // Index 3 numbers both the image and its pixels as 3.
  Ome::Image<R> third(numbered, Value(), 3);
  EXPECT_EQ(to_text(numbered["ID"]), "\"Image:3\"");
  EXPECT_EQ(to_text(numbered[""]["ome:Pixels"]["ID"]), "\"Pixels:3\"");

  Value named = Map{{"ID", "mine"}};
  // An ID already present is kept, not renumbered.
  Ome::Image<R> kept(named, Value(), 3);
  EXPECT_EQ(to_text(named["ID"]), "\"mine\"");
}

TEST(OmeViews, InitReplacesTheWholeNode) {
  Value root = Map{{"Old", 1}, {"Name", "old"}};
  // A non-null init replaces the node entirely, dropping "Old". Defaults are then filled in around
  // the init's values.
  Ome::Image<R> image(root, Map{{"Name", "new"}, {"ID", "Image:7"}}, 0);
  EXPECT_EQ(root.as<Map>().count("Old"), 0u);
  EXPECT_EQ(image.Name.get<std::string>(), "new");
  EXPECT_EQ(to_text(root[""]["ome:Pixels"]["PhysicalSizeX"]), "1.0");

  struct Bad {
    const char* json;
  } bad[] = {{R"({"x":{"ID":1}})"},
             {R"({"x":{"":{"ome:Pixels":{"SizeX":"x"}}}})"},
             {R"({"x":{"":{"ome:Pixels":{"SizeX":0}}}})"},
             {R"({"x":{"":{"ome:Pixels":{"PhysicalSizeX":0}}}})"},
             {R"({"x":{"":{"ome:Pixels":{"Type":"half"}}}})"},
             {R"({"x":{"":{"ome:Pixels":{"DimensionOrder":"XYZ"}}}})"},
             {R"({"x":{"":{"ome:Pixels":{"":{"ome:Channel":[1]}}}}})"},
             {R"({"x":[]})"}};
  for (const Bad& b : bad) {
    Value tree = parse(b.json);
    EXPECT_THROW((Ome::Image<R>(tree["x"], Value(), 0)), std::bad_cast) << b.json;
  }
  Value fine;
  // An init that is not an object is refused.
  EXPECT_THROW((Ome::Image<R>(fine, 5, 0)), std::bad_cast);
}

TEST(OmeViews, ChannelLists) {
  Value root;
  Ome::Image<R> image(root, Value(), 0);
  // Each added channel gets an ID from its position plus one, so the first is "Channel:1".
  image.Channels.add(Value());
  image.Channels.add(Value());
  Value& channels = root[""]["ome:Pixels"][""]["ome:Channel"];
  EXPECT_EQ(to_text(channels[0]["ID"]), "\"Channel:1\"");
  EXPECT_EQ(to_text(channels[1]["ID"]), "\"Channel:2\"");
  EXPECT_EQ(channels[0], Value(parse(R"({"":{"ome:DetectorSettings":null,"ome:FilterSetRef":null,
    "ome:LightPath":null,"ome:LightSourceSettings":null},"AcquisitionMode":null,"Color":null,
    "ContrastMethod":null,"EmissionWavelength":null,"EmissionWavelengthUnit":null,"ExcitationWavelength":null,
    "ExcitationWavelengthUnit":null,"Fluor":null,"ID":"Channel:1","IlluminationType":null,"NDFilter":null,
    "Name":null,"PinholeSize":null,"PinholeSizeUnit":null,"PockelCellSetting":null,"SamplesPerPixel":null})")));

  channels[0]["ID"] = "kept";
  // clear drops the views but not the elements. The next add binds the existing first element and
  // keeps its ID.
  image.Channels.clear();
  image.Channels.add(Value());
  EXPECT_EQ(to_text(channels[0]["ID"]), "\"kept\"");

  image.SizeC.set(3);
  // create_channels makes one view per SizeC entry, adding missing elements; the third is numbered
  // "Channel:3".
  image.create_channels();
  EXPECT_EQ(image.Channels.views.size(), 3u);
  EXPECT_EQ(to_text(channels[2]["ID"]), "\"Channel:3\"");
  image.SizeC.set(2);
  // Lowering SizeC to 2 leaves 2 views, but the third element stays in the array, which still
  // holds 3.
  image.create_channels();
  EXPECT_EQ(image.Channels.views.size(), 2u);
  EXPECT_EQ(channels.size(), 3u);

  // A lone channel object becomes a one-element array; its XML form stays the same.
  Value lone = parse(R"({"":{"ome:Pixels":{"":{"ome:Channel":{"ID":"c"}}}}})");
  std::ostringstream before, after;
  Json::write_xml(Map{{"ome:Image", lone}}, before);
  Ome::Image<R> view(lone, Value(), 0);
  // Binding turns a lone channel object into a one-element array. The XML writer emits both forms
  // alike, so the two texts match.
  EXPECT_EQ(view.Channels.views.size(), 1u);
  EXPECT_TRUE(lone[""]["ome:Pixels"][""]["ome:Channel"].is<Json::Array>());
  Value trimmed = parse(R"({"":{"ome:Pixels":{"":{"ome:Channel":[{"ID":"c"}]}}}})");
  Json::write_xml(Map{{"ome:Image", trimmed}}, after);
  EXPECT_EQ(before.str(), after.str());
}

// A plane element as binding leaves it: every attribute of a plane, null where `given` has none.
Value plane_element(Map given) {
  // emplace leaves keys already in `given` untouched and adds only the missing ones as null.
  for (const char* key :
       {"TheZ", "TheT", "TheC", "DeltaT", "DeltaTUnit", "ExposureTime", "ExposureTimeUnit", "PositionX",
        "PositionXUnit", "PositionY", "PositionYUnit", "PositionZ", "PositionZUnit"})
    given.emplace(key, Value());
  return given;
}

// Binding a plane creates every absent attribute as null and keeps what the element holds; a
// non-null init replaces the element first.
TEST(OmeViews, PlaneBindingCreatesEveryAttribute) {
  // A null element becomes all nulls. Unknown keys such as "Other" survive binding. A non-null
  // init replaces the element, so TheZ 2 is gone and only TheC 1 remains.
  const char* const cases[] = {
      R"({"element":null,"init":null,"bound":{}})",
      R"({"element":{},"init":null,"bound":{}})",
      R"({"element":{"TheZ":2,"PositionX":1.5,"Other":"x"},"init":null,
          "bound":{"TheZ":2,"PositionX":1.5,"Other":"x"}})",
      R"({"element":{"TheZ":2},"init":{"TheC":1},"bound":{"TheC":1}})",
  };
  for (const char* text : cases) {
    Map c = parse(text);
    Ome::Plane<R> plane(c["element"], c["init"], 0);
    EXPECT_EQ(c["element"], plane_element(c["bound"].as<Map>())) << text;
  }
  Value invalid = parse(R"({"TheC":-1})");
  // Binding refuses a plane whose index is negative.
  EXPECT_THROW(Ome::Plane<R>(invalid, Value(), 0), std::bad_cast);
}

// create_planes adds planes in z, t, c order whatever the dimension order, each holding its
// indices and null for its other attributes, which the XML form leaves out.
TEST(OmeViews, PlanesInZTCOrder) {
  struct Case {
    int z, t, c;
    const char* planes;
    const char* last_xml;
  } cases[] = {{1, 2, 3, "000 001 002 010 011 012 ", R"(<ome:Plane TheC="2" TheT="1" TheZ="0"/>)"},
               {2, 1, 1, "000 100 ", R"(<ome:Plane TheC="0" TheT="0" TheZ="1"/>)"}};
  for (const Case& sizes : cases) {
    Value root;
    Ome::Image<R> image(root, Value(), 0);
    image.DimensionOrder.set(Ome::order_XYCTZ);
    image.SizeZ.set(sizes.z);
    image.SizeT.set(sizes.t);
    image.SizeC.set(sizes.c);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass binds the elements made by the first
      image.create_planes();
      std::string order;
      for (const auto& plane : image.Planes.views) {
        const std::int64_t z = plane->TheZ.get<std::int64_t>(), t = plane->TheT.get<std::int64_t>(),
                           c = plane->TheC.get<std::int64_t>();
        order += std::to_string(z) + std::to_string(t) + std::to_string(c) + " ";
        // Each plane holds exactly its three indices, with null for every other attribute.
        EXPECT_EQ(plane->Object.value(), plane_element(Map{{"TheZ", z}, {"TheT", t}, {"TheC", c}}));
      }
      EXPECT_EQ(order, sizes.planes);
      // The second pass binds the existing elements instead of appending, so the count stays
      // z·t·c.
      EXPECT_EQ(root[""]["ome:Pixels"][""]["ome:Plane"].size(), std::size_t(sizes.z * sizes.t * sizes.c));
    }
    std::ostringstream xml;
    Json::write_xml(Map{{"ome:Plane", image.Planes.views.back()->Object.value()}}, xml);
    // In the XML of the last plane, the null attributes are left out and the indices appear as
    // TheC, TheT, TheZ.
    EXPECT_EQ(xml.str(), std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") + sizes.last_xml);
  }
}

TEST(OmeViews, ListsNeedPositiveSizes) {
  Value root;
  Ome::Image<R> image(root, Value(), 0);
  // With null sizes, both list builders throw bad_cast and build nothing.
  EXPECT_THROW(image.create_channels(), std::bad_cast);
  EXPECT_THROW(image.create_planes(), std::bad_cast);
  EXPECT_TRUE(image.Planes.views.empty());
  image.SizeZ.set(2);
  image.SizeT.set(1);
  image.SizeC.set(1);
  image.create_planes();
  root[""]["ome:Pixels"]["SizeT"] = 0;  // changed behind the field's back
  // The sizes are read from the node, not the field, so a 0 written directly is caught. The
  // failure also discards the two plane views made before.
  EXPECT_THROW(image.create_planes(), std::bad_cast);
  EXPECT_TRUE(image.Planes.views.empty());
  root[""]["ome:Pixels"]["SizeC"] = -3;
  EXPECT_THROW(image.create_channels(), std::bad_cast);

  // More planes than any list can hold is refused before anything is added.
  const std::int64_t huge = std::int64_t(1) << 62;
  const struct {
    std::int64_t z, t, c;
  } too_many[] = {{huge, 1, 1}, {1, huge, 1}, {1, 1, huge}, {huge, huge, huge}, {1 << 30, 1 << 30, 1 << 30}};
  for (const auto& sizes : too_many) {
    image.SizeZ.set(sizes.z);
    image.SizeT.set(sizes.t);
    image.SizeC.set(sizes.c);
    EXPECT_THROW_MSG(image.create_planes(), std::length_error, "Too many planes");
    EXPECT_TRUE(image.Planes.views.empty());
  }
}

TEST(OmeViews, CopiedViewOutlivesItsSource) {
  auto source_tree = std::make_unique<Value>();
  auto source = std::make_unique<Ome::Image<R>>(*source_tree, Value(), 0);
  source->Name.set("stack");
  source->SizeZ.set(2);
  source->SizeT.set(1);
  source->SizeC.set(2);
  source->create_channels();
  source->create_planes();

  // The copy and the view over it share nothing with the source, so the source can be destroyed
  // first.
  Value copy_tree = *source_tree;
  Ome::Image<R> copy(copy_tree, Value(), 0);
  EXPECT_EQ(copy_tree, *source_tree);  // binding over a copy writes nothing
  // The view is destroyed before the tree it is bound to.
  source.reset();
  source_tree.reset();

  EXPECT_EQ(copy.Name.get<std::string>(), "stack");
  EXPECT_EQ(copy.Channels.views.size(), 2u);
  ASSERT_EQ(copy.Planes.views.size(), 4u);
  EXPECT_EQ(copy.Planes.views[3]->TheC.get<std::int64_t>(), 1);
  copy.Name.set("copy");
  // Writes through the copied view reach only copy_tree.
  copy.Planes.views[1]->PositionX.set(2.5);
  EXPECT_EQ(to_text(copy_tree["Name"]), "\"copy\"");
}

TEST(OmeViews, InstrumentsAndLightSources) {
  Value document = parse(R"({"ome:OME":{"":{"ome:Instrument":{"ID":"Instrument:0","":{
    "ome:LightSource":[{"ID":"LightSource:0","Power":5,"":{"ome:Laser":{"Wavelength":488}}},{"Model":"m"}]}}}}})");
  Field<Map> field(document);
  // OME binds under "ome:OME". A lone instrument object becomes a list of one, and its light
  // source array gives one view per element.
  Ome::OME ome(field);
  ASSERT_EQ(ome.Instruments.views.size(), 1u);
  auto& sources = ome.Instruments.views[0]->LightSources.views;
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0]->Power.get<double>(), 5.0);
  EXPECT_EQ(sources[1]->Model.get<std::string>(), "m");
  // The Laser child is read as a plain value, so its wavelength stays the integer 488.
  EXPECT_EQ(to_text(sources[0]->Laser.value()), R"({"Wavelength":488})");
  EXPECT_TRUE(ome.Images.views.empty());
}

class OmeDocument : public ::testing::Test {
 protected:
  // The expected XML is head plus any attributes plus namespaces, so tests insert attributes
  // between the two.
  static constexpr const char* head = R"(<?xml version="1.0" encoding="UTF-8"?><ome:OME )";
  static constexpr const char* namespaces =
      R"(xmlns:ome="http://www.openmicroscopy.org/Schemas/OME/2015-01" )"
      R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
      R"(xsi:schemaLocation="http://www.openmicroscopy.org/Schemas/OME/2015-01 )"
      R"(http://www.openmicroscopy.org/Schemas/OME/2015-01/ome.xsd"></ome:OME>)";

  static std::string xml(const Value& document) {
    std::ostringstream os;
    Json::write_xml(document, os);
    return os.str();
  }
};

TEST_F(OmeDocument, FreshDocumentAndItsText) {
  Value document;
  Field<Map> field(document);
  Ome::OME ome(field);
  // A fresh document leaves Creator, UUID and the child lists null and fills in the three
  // namespace attributes.
  EXPECT_EQ(document, Value(parse(R"({"ome:OME":{"":{"ome:Image":null,"ome:Instrument":null},"Creator":null,
    "UUID":null,"xmlns:ome":"http://www.openmicroscopy.org/Schemas/OME/2015-01",
    "xmlns:xsi":"http://www.w3.org/2001/XMLSchema-instance",
    "xsi:schemaLocation":"http://www.openmicroscopy.org/Schemas/OME/2015-01 http://www.openmicroscopy.org/Schemas/OME/2015-01/ome.xsd"}})")));
  // Null attributes and null lists are left out of the XML, so only the namespaces are written.
  EXPECT_EQ(xml(document), std::string(head) + namespaces);

  Recorder<std::string> recorder;
  ome.Creator.on_change = recorder.slot();
  ome.Creator.set("Vorn 1.0");
  // The second, equal value writes nothing and does not signal.
  ome.Creator.set("Vorn 1.0");
  EXPECT_EQ(recorder.calls, 1);
  // Creator accepts only strings; a number throws and leaves the earlier text.
  EXPECT_THROW(ome.Creator.set(1), std::bad_cast);
  EXPECT_EQ(xml(document), std::string(head) + R"(Creator="Vorn 1.0" )" + namespaces);

  // A QUuid is stored as "urn:uuid:" text, as the expected XML shows.
  ome.UUID.set(QUuid("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"));
  EXPECT_THROW(ome.UUID.set("urn:uuid:00000000-0000-0000-0000-000000000000"), std::bad_cast);
  EXPECT_EQ(xml(document), std::string(head) + R"(Creator="Vorn 1.0" )" +
                               R"(UUID="urn:uuid:67c8770b-44f1-410a-ab9a-f9b5446f13ee" )" + namespaces);

  ome.Creator.set(Value());  // the slot sees "", the node stays null and is left out
  EXPECT_EQ(recorder.calls, 2);
  EXPECT_EQ(recorder.last, "");
  EXPECT_EQ(xml(document),
            std::string(head) + R"(UUID="urn:uuid:67c8770b-44f1-410a-ab9a-f9b5446f13ee" )" + namespaces);
}

TEST_F(OmeDocument, KeepsPresentValuesAndRefusesBadOnes) {
  // A present namespace value is kept and not overwritten by the default.
  Value document = parse(R"({"ome:OME":{"xmlns:ome":"other"}})");
  Field<Map> field(document);
  Ome::OME ome(field);
  EXPECT_EQ(ome.XmlnsOme.get<std::string>(), "other");

  // Each tree breaks one rule: OME that is not an object, a numeric Creator, a text that is not a
  // UUID, and an image list holding a number.
  const char* bad[] = {R"({"ome:OME":1})", R"({"ome:OME":{"Creator":2}})", R"({"ome:OME":{"UUID":"x"}})",
                       R"({"ome:OME":{"":{"ome:Image":[3]}}})"};
  for (const char* json : bad) {
    Value tree = parse(json);
    Field<Map> bound(tree);
    EXPECT_THROW(Ome::OME{bound}, std::bad_cast) << json;
  }
}

// Local date-times carry no offset in their ISO text; the zone is pinned so the text is fixed.
TEST(OmeViews, AcquisitionDateWithPinnedZone) {
  const char* previous = std::getenv("TZ");
  // The old zone is copied before setenv can change the string that getenv returned.
  const std::string saved = previous ? previous : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  Value root;
  Ome::Image<R> image(root, Value(), 0);
  // 86400 + 3600 seconds is one day and one hour after the epoch. In the pinned zone this gives
  // the text below, without an offset.
  image.AcquisitionDate.set(QDateTime::fromSecsSinceEpoch(86400 + 3600));
  EXPECT_EQ(image.AcquisitionDate.get<std::string>(), "1970-01-02T01:00:00");
  // Month 13 is not a date, so the timestamp rule refuses it.
  EXPECT_THROW(image.AcquisitionDate.set("1970-13-02"), std::bad_cast);
  // The zone is restored, or unset if there was none, so later tests see the original setting.
  if (previous)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
