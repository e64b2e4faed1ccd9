// Property trees as JSON values and JSON values written into property trees.
#include <cmath>
#include <sstream>

#include "VornJsonProps.h"
#include "vorn_test.h"

namespace {

/// Parses one JSON value from text.
Json::Value json(const std::string& text) {
  // The reader accepts only a top-level object, so the value is wrapped as member "v" and taken
  // back out: "5" is read as {"v":5}.
  const std::string wrapped = "{\"v\":" + text + "}";
  Json::Reader reader;
  const char* cursor = wrapped.data();
  const char* const end = cursor + wrapped.size();
  EXPECT_TRUE(reader.read(cursor, end)) << text;
  return reader.object().at("v");
}

// The compact text of a value, as the expected strings below are written.
std::string text(const Json::Value& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Elements are assigned flat and then reshaped in row order: size {2,3} with 0..5 becomes the rows
// [0,1,2] and [3,4,5], as the expected JSON shows.
template <class T>
VProp array_of(std::vector<size_t> size, std::vector<T> elements) {
  VProparray<T> array;
  array.assign(elements.begin(), elements.end());
  array.set_size(size, VProparrayBase::reshape);
  return VProp(array);
}

// Returns the message of the invalid_argument thrown by set_value, or "(no error)" when it
// succeeds; any other exception type escapes and fails the test.
std::string error_text(const Json::Value& value, VProp& prop) {
  try {
    Json::set_value(value, prop);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(no error)";
}

// Members are set with "b" before "a", but the expected JSON lists keys sorted, so output order
// follows the keys, not insertion; "inner.x" builds a nested structure.
VProp sample_tree() {
  VProp root;
  root["b"] = 2.5;
  root["a"] = vorn_int16(-3);
  root["s"] = VPropstring(L"gr\u00fc\u00df");
  root["flag"] = true;
  root["inner.x"] = vorn_uint64(7);
  root["m"] = array_of<double>({2, 3}, {0, 1, 2, 3, 4, 5});
  root["names"] = array_of<VPropstring>({1, 2}, {VPropstring(L"x"), VPropstring(L"y")});
  VProparray<VProp> cells(1, 2);
  cells[0] = vorn_int32(1);
  cells[1] = VPropstring(L"two");
  root["c"] = cells;
  VProparray<VPropstruct> records(1, 2);
  records[0]["v"] = 1.0;
  records[1]["v"] = 2.0;
  root["t"] = records;
  return root;
}

// Both 1x3 and 3x1 arrays give a flat list, and 2x1x3 drops its unit dimension to give nested 2x3
// rows. A 1x1 array is still a list, and 0x0 gives []. An integral double prints with ".0", while
// integers print without it.
TEST(PropertyJson, ValuesOfEveryKind) {
  const struct {
    VProp prop;
    const char* json;
  } cases[] = {
      {VProp(vorn_int8(-5)), "-5"},
      {VProp(vorn_uint8(200)), "200"},
      {VProp(vorn_int32(-70000)), "-70000"},
      {VProp(vorn_uint32(4000000000u)), "4000000000"},
      {VProp(vorn_int64(-9000000000000000000ll)), "-9000000000000000000"},
      {VProp(vorn_uint64(9223372036854775807ull)), "9223372036854775807"},
      {VProp(vorn_single(0.5f)), "0.5"},
      {VProp(1.25), "1.25"},
      {VProp(true), "true"},
      {VProp(VPropstring(L"a\u00e9")), "\"a\xC3\xA9\""},
      {array_of<double>({0, 0}, {}), "[]"},
      {array_of<double>({1, 1}, {7}), "[7.0]"},
      {array_of<vorn_int32>({1, 3}, {1, 2, 3}), "[1,2,3]"},
      {array_of<vorn_int32>({3, 1}, {1, 2, 3}), "[1,2,3]"},
      {array_of<vorn_int32>({2, 3}, {0, 1, 2, 3, 4, 5}), "[[0,1,2],[3,4,5]]"},
      {array_of<vorn_int32>({2, 1, 3}, {0, 1, 2, 3, 4, 5}), "[[0,1,2],[3,4,5]]"},
      {array_of<bool>({1, 2}, {true, false}), "[true,false]"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(Json::get_value(c.prop)), c.json) << c.json;

  // The int16, uint64 and double members keep their own number forms, and the non-ASCII string is
  // written as UTF-8 bytes.
  EXPECT_EQ(text(Json::get_value(sample_tree())),
            "{\"a\":-3,\"b\":2.5,\"c\":[1,\"two\"],\"flag\":true,\"inner\":{\"x\":7},"
            "\"m\":[[0.0,1.0,2.0],[3.0,4.0,5.0]],\"names\":[\"x\",\"y\"],\"s\":\"gr\xC3\xBC\xC3\x9F\","
            "\"t\":[{\"v\":1.0},{\"v\":2.0}]}");
}

// One complex cell is enough to make a whole cell array fail.
TEST(PropertyJson, UnsupportedTypesAndUint64Overflow) {
  VProparray<VProp> cells(1, 2);
  cells[1] = std::complex<double>(1, 2);
  const struct {
    VProp prop;
    const char* message;
  } cases[] = {
      {VProp(), "Property has unsupported type"},
      {VProp(std::complex<double>(1, 2)), "Property has unsupported type"},
      {VProp(_s_vorn_RGB(1, 2, 3)), "Property has unsupported type"},
      {VProp(VProparray<std::complex<float>>(1, 2)), "Property has unsupported type"},
      {VProp(cells), "Property has unsupported type"},
  };
  for (const auto& c : cases) EXPECT_THROW_MSG(Json::get_value(c.prop), std::invalid_argument, c.message);
  // 9223372036854775808 is one past the largest int64, and it fails with bad_cast rather than
  // invalid_argument.
  EXPECT_THROW(Json::get_value(VProp(vorn_uint64(9223372036854775808ull))), std::bad_cast);
}

// A null JSON value is refused by every property kind, so the message shows each type's name.
// Single and double share "decimal", and an array of VProp cells is just "array".
TEST(PropertyJson, TypeNamesInErrors) {
  const struct {
    VProp prop;
    const char* name;
  } cases[] = {
      {VProp(vorn_uint8(0)), "8 bit unsigned integer"},
      {VProp(vorn_int8(0)), "8 bit signed integer"},
      {VProp(vorn_uint16(0)), "16 bit unsigned integer"},
      {VProp(vorn_int16(0)), "16 bit signed integer"},
      {VProp(vorn_uint32(0)), "32 bit unsigned integer"},
      {VProp(vorn_int32(0)), "32 bit signed integer"},
      {VProp(vorn_single(0)), "decimal"},
      {VProp(0.0), "decimal"},
      {VProp(vorn_uint64(0)), "64 bit unsigned integer"},
      {VProp(vorn_int64(0)), "64 bit signed integer"},
      {VProp(false), "boolean"},
      {VProp(VPropstring()), "string"},
      {VProp(VPropstruct()), "structure"},
      {VProp(VProparray<vorn_int16>(1, 1)), "16 bit signed integer array"},
      {VProp(VProparray<double>(1, 1)), "decimal array"},
      {VProp(VProparray<bool>(1, 1)), "boolean array"},
      {VProp(VProparray<VPropstring>(1, 1)), "string array"},
      {VProp(VProparray<VProp>(1, 1)), "array"},
      {VProp(VProparray<VPropstruct>(1, 1)), "structure array"},
      {VProp(std::complex<float>()), "unsupported"},
      {VProp(), "unsupported"},
  };
  for (const auto& c : cases) {
    VProp prop = c.prop;
    // prop is a fresh copy, because error_text needs a mutable property.
    EXPECT_EQ(error_text(Json::Value(), prop), std::string("Property has ") + c.name + " type");
  }
}

// A scalar and an empty structure give no parameters, while nested structures become nested maps.
TEST(PropertyJson, Parameters) {
  EXPECT_TRUE(Json::get_parameters(VProp(1.0)).empty());
  EXPECT_TRUE(Json::get_parameters(VProp(VPropstruct())).empty());
  EXPECT_EQ(Json::get_parameters(sample_tree()).at("inner").as<Json::Map>().at("x"), Json::Value(7));
  EXPECT_STREQ(Json::NoParameterError("gain").what(), "No parameter 'gain'");
}

// Members that to lacks are copied from from, and those it has are kept. Two maps under one key
// merge member by member, so {"x":5} gains "y":2. A map in from does not replace an array in to,
// and a null in from leaves to's 3.
TEST(PropertyJson, Merge) {
  const struct {
    const char* from;
    const char* to;
    const char* result;
  } cases[] = {
      {R"({"a":1,"c":{"x":1,"y":2}})", R"({"a":2,"c":{"x":5}})", R"({"a":2,"c":{"x":5,"y":2}})"},
      {R"({"a":{"x":1}})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"({"n":null,"z":[1]})", R"({"n":3})", R"({"n":3,"z":[1]})"},
      {R"({})", R"({"k":true})", R"({"k":true})"},
  };
  for (const auto& c : cases) {
    const Json::Map from = json(c.from).as<Json::Map>();
    Json::Map to = json(c.to).as<Json::Map>();
    Json::merge(from, to);
    EXPECT_EQ(text(Json::Value(to)), c.result);
    // from itself is left as parsed.
    EXPECT_EQ(text(Json::Value(from)), text(json(c.from)));
  }
}

// find_property returns the deepest property reached and the part of the path it could not use. A
// numeric array stops the walk and returns the indices as the rest. A structure array returns a
// bare index as the rest and descends only when a member follows. A cell-array index is read from
// its leading digits, so " 2" and "2x" both reach cell 2. Out-of-range, negative, overflowing or
// empty segments give null.
TEST(PropertyJson, FindProperty) {
  VProp root;
  root["m.v"] = 1.5;
  root["a"] = array_of<double>({1, 2}, {1, 2});
  VProparray<VPropstruct> records(1, 2);
  records[0]["v"] = 1.0;
  records[1]["v"] = 2.0;
  root["t"] = records;
  VProparray<VProp> cells(1, 3);
  cells[2] = vorn_int32(9);
  root["c"] = cells;

  const VProp& croot = root;
  const VProp* m = &croot.get<VPropstruct>().find("m")->second;
  const VProp* t = &croot.get<VPropstruct>().find("t")->second;
  const VProp* a = &croot.get<VPropstruct>().find("a")->second;
  const VProp* v1 = &t->get_array<VPropstruct>()[1].find("v")->second;
  const VProp* c2 = &croot.get<VPropstruct>().find("c")->second.get_array<VProp>()[2];

  const struct {
    const char* path;
    const VProp* prop;
    const char* rest;
  } cases[] = {
      {"m/v", &m->get<VPropstruct>().find("v")->second, ""},
      {"m", m, ""},
      {"m/w", nullptr, ""},
      {"", nullptr, ""},
      {"m/v/x", nullptr, ""},
      {"a/3/7", a, "3/7"},
      {"t", t, ""},
      {"t/1", t, "1"},
      {"t/1/v", v1, ""},
      {"t/2/v", nullptr, ""},
      {"t/x/v", nullptr, ""},
      {"t/1/", nullptr, ""},
      {"c/2", c2, ""},
      {"c/ 2", c2, ""},
      {"c/2x", c2, ""},
      {"c/3", nullptr, ""},
      {"c/-1", nullptr, ""},
      {"c/99999999999999999999999", nullptr, ""},
  };
  for (const auto& c : cases) {
    const auto found = Json::find_property(croot, c.path);
    EXPECT_EQ(found.first, c.prop) << c.path;
    EXPECT_EQ(found.second, c.rest) << c.path;
  }
  // An empty path gives null even on a scalar root.
  EXPECT_EQ(Json::find_property(VProp(1.0), "").first, nullptr);
  const VProp array = array_of<double>({1, 2}, {1, 2});
  // Nothing of "x/y" can be used on a numeric array, so the whole path comes back as the rest.
  EXPECT_EQ(Json::find_property(array, "x/y").second, "x/y");
}

// root and copy share their tree, and a write through the mutable result changes only root, so
// finding separates the nodes it passes from the copy.
TEST(PropertyJson, MutableFindUnsharesWhatItPasses) {
  VProp root;
  root["m.v"] = 1.5;
  VProp copy = root;
  auto found = Json::find_property(root, "m/v");
  ASSERT_NE(found.first, nullptr);
  *found.first = 9.0;
  EXPECT_EQ(root.getp("m.v").get<double>(), 9.0);
  EXPECT_EQ(copy.getp("m.v").get<double>(), 1.5);
}

// written tells whether the value changed. Same value gives false, while "3.0" fits int8 because
// it is integral. 1e40 overflows a single to infinity, and -0.0 over 0.0 is no change because the
// two compare equal.
TEST(PropertyJson, SetScalars) {
  const struct {
    VProp prop;
    const char* json;
    bool written;
    VProp after;
  } cases[] = {
      {VProp(true), "true", false, VProp(true)},
      {VProp(false), "true", true, VProp(true)},
      {VProp(5.0), "5", false, VProp(5.0)},
      {VProp(4.0), "5", true, VProp(5.0)},
      {VProp(vorn_int8(0)), "3.0", true, VProp(vorn_int8(3))},
      {VProp(vorn_uint64(0)), "18446744073709549568.0", true, VProp(vorn_uint64(18446744073709549568ull))},
      {VProp(vorn_single(0)), "1e40", true, VProp(std::numeric_limits<float>::infinity())},
      {VProp(0.0), "-0.0", false, VProp(0.0)},
      {VProp(VPropstring(L"x")), "\"\xC3\xA9\"", true, VProp(VPropstring(L"\u00e9"))},
  };
  for (const auto& c : cases) {
    VProp prop = c.prop;
    EXPECT_EQ(Json::set_value(json(c.json), prop), c.written) << c.json;
    EXPECT_TRUE(prop == c.after) << c.json;
  }
  VProp nan(std::nan(""));
  // Two NaNs never compare equal, so storing NaN over NaN still reports a write.
  EXPECT_TRUE(Json::set_value(Json::Value(std::nan("")), nan));  // NaN never equals
}

// Each refusal throws with the target's type name: wrong kind, a fraction or 300 into a too-narrow
// integer, negative into unsigned, or an array of the wrong depth or length.
TEST(PropertyJson, SetRefusals) {
  const struct {
    VProp prop;
    const char* json;
    const char* message;
  } cases[] = {
      {VProp(1.0), "null", "Property has decimal type"},
      {VProp(vorn_int32(1)), "true", "Property has 32 bit signed integer type"},
      {VProp(vorn_int8(1)), "2.5", "Property has 8 bit signed integer type"},
      {VProp(vorn_uint8(1)), "300", "Property has 8 bit unsigned integer type"},
      {VProp(vorn_uint64(1)), "-1", "Property has 64 bit unsigned integer type"},
      {VProp(1.0), "\"x\"", "Property has decimal type"},
      {VProp(VPropstring(L"a")), "1", "Property has string type"},
      {VProp(), "1", "Property has unsupported type"},
      {VProp(std::complex<double>(1, 1)), "1", "Property has unsupported type"},
      {VProp(_s_vorn_RGB(1, 2, 3)), "1", "Property has unsupported type"},
      {VProp(1.0), "[1]", "Property has decimal type"},
      {array_of<double>({1, 1}, {1}), "1", "Property has decimal array type"},
      {array_of<vorn_int32>({1, 3}, {0, 0, 0}), "[[1,2,3]]", "Property has 32 bit signed integer array type"},
      {array_of<vorn_int32>({1, 3}, {0, 0, 0}), "[1,2]", "Property has 32 bit signed integer array type"},
      {array_of<vorn_int32>({1, 3}, {0, 0, 0}), "[1,2,3,4]", "Property has 32 bit signed integer array type"},
      {array_of<double>({0, 0}, {}), "[1]", "Property has decimal array type"},
      {VProp(VPropstruct()), "[]", "Property has structure type"},
  };
  for (const auto& c : cases) {
    VProp prop = c.prop;
    EXPECT_EQ(error_text(json(c.json), prop), c.message) << c.json;
    // A refused write leaves the property as it was.
    EXPECT_TRUE(prop == c.prop) << c.json;
  }
}

TEST(PropertyJson, SetArrays) {
  VProp ints = array_of<vorn_int32>({1, 3}, {0, 0, 0});
  EXPECT_TRUE(Json::set_value(json("[1,2,3]"), ints));
  EXPECT_TRUE(ints == array_of<vorn_int32>({1, 3}, {1, 2, 3}));
  // Element 0 is stored before 2.5 fails at element 1.
  EXPECT_EQ(error_text(json("[4,2.5,3]"), ints), "Property has 32 bit signed integer array type");
  EXPECT_EQ(ints.get_array<vorn_int32>()[0], 4);  // no rollback

  VProp matrix = array_of<double>({2, 3}, {0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(Json::set_value(json("[[0,1,2],[3,4,5.5]]"), matrix));
  EXPECT_TRUE(matrix == array_of<double>({2, 3}, {0, 1, 2, 3, 4, 5.5}));
  EXPECT_EQ(matrix.get_array<double>().get_size(true), (std::vector<size_t>{2, 3}));
  // Writing an array's own JSON back reports no change.
  EXPECT_FALSE(Json::set_value(Json::get_value(matrix), matrix));

  VProp empty = array_of<double>({0, 0}, {});
  EXPECT_FALSE(Json::set_value(json("[]"), empty));
  VProp one = array_of<vorn_uint8>({1, 1}, {0});
  EXPECT_TRUE(Json::set_value(json("[7]"), one));

  VProp flags = array_of<bool>({1, 3}, {false, false, true});
  EXPECT_TRUE(Json::set_value(json("[true,false,true]"), flags));
  EXPECT_TRUE(flags == array_of<bool>({1, 3}, {true, false, true}));

  VProparray<VProp> cell_array(1, 2);
  cell_array[0] = 1.0;
  cell_array[1] = VPropstring(L"s");
  VProp cells(cell_array);
  EXPECT_TRUE(Json::set_value(json("[2,\"t\"]"), cells));
  // The error names the cell's own type, decimal, not the array's.
  EXPECT_EQ(error_text(json("[null,\"t\"]"), cells), "Property has decimal type");

  VProparray<VPropstruct> record_array(1, 2);
  record_array[0]["v"] = 1.0;
  record_array[1]["v"] = 2.0;
  VProp records(record_array);
  EXPECT_TRUE(Json::set_value(json("[{\"v\":1},{\"v\":3}]"), records));
  // The first element, 1, is not a structure, so the error names the structure array.
  EXPECT_EQ(error_text(json("[1,{}]"), records), "Property has structure array type");
}

TEST(PropertyJson, SetStructures) {
  VProp s;
  s["a"] = 1.0;
  s["b"] = 2.0;
  s["inner.b"] = 3.0;
  // An empty object writes nothing, and a member the structure lacks is refused by name.
  EXPECT_FALSE(Json::set_value(json("{}"), s));
  EXPECT_EQ(error_text(json("{\"z\":1}"), s), "No property 'z'");
  // Each level adds an "Invalid argument for property" line above the inner message.
  EXPECT_EQ(error_text(json("{\"a\":5,\"b\":\"x\"}"), s),
            "Invalid argument for property 'b'\nProperty has decimal type");
  EXPECT_EQ(s.getp("a").get<double>(), 5.0);  // written before the error
  EXPECT_EQ(
      error_text(json("{\"inner\":{\"b\":\"x\"}}"), s),
      "Invalid argument for property 'inner'\nInvalid argument for property 'b'\nProperty has decimal type");

  // Writing the tree's own JSON back changes nothing, while a changed "b" is written into tree
  // alone, and copy keeps 2.5.
  VProp tree = sample_tree();
  EXPECT_FALSE(Json::set_value(Json::get_value(tree), tree));
  Json::Value changed = Json::get_value(tree);
  changed["b"] = 9.5;
  VProp copy = tree;
  EXPECT_TRUE(Json::set_value(changed, tree));
  EXPECT_EQ(tree.getp("b").get<double>(), 9.5);
  EXPECT_EQ(copy.getp("b").get<double>(), 2.5);
  EXPECT_TRUE(tree.getp("s") == copy.getp("s"));  // non-ASCII text survives the round trip
}

}  // namespace
