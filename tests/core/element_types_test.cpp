// Element type codes: names both ways, sizes, RGB conversions, the two-way table.
#include <cstring>

#include "vorn_test.h"

namespace {

// Codes with bit 0x40000000 set give the cplx_ name with twice the base size, e.g. 0x40000080
// gives 16 from double's 8. Codes with bit 0x80000000 set keep their name but report size 0.
// Unknown codes such as 3 read as "none", while 1024 and 2048 read as "none" yet still report
// sizes 3 and 4.
TEST(ElementTypes, NamesAndSizes) {
  const struct {
    unsigned code;
    const char* name;
    size_t size;
  } cases[] = {
      {0, "none", 0},
      {1, "uint8", 1},
      {2, "int8", 1},
      {4, "uint16", 2},
      {8, "int16", 2},
      {16, "uint32", 4},
      {32, "int32", 4},
      {64, "single", 4},
      {128, "double", 8},
      {1024, "none", 3},
      {2048, "none", 4},
      {4096, "uint64", 8},
      {8192, "int64", 8},
      {0x4000, "cell", 0},
      {0x8000, "struct", 0},
      {0x10000, "logical", 1},
      {0x20000, "char", 0},
      {0x40000001, "cplx_uint8", 2},
      {0x40000002, "cplx_int8", 2},
      {0x40000004, "cplx_uint16", 4},
      {0x40000008, "cplx_int16", 4},
      {0x40000010, "cplx_uint32", 8},
      {0x40000020, "cplx_int32", 8},
      {0x40000040, "cplx_single", 8},
      {0x40000080, "cplx_double", 16},
      {0x40001000, "cplx_uint64", 16},
      {0x40002000, "cplx_int64", 16},
      {0x40010000, "cplx_logical", 0},
      {0x80000001, "uint8", 0},
      {0xC0000080, "cplx_double", 0},
      {0x80004000, "cell", 0},
      {0x80000000, "none", 0},
      {3, "none", 0},
      {0x40000400, "none", 0},
  };
  for (const auto& c : cases) {
    // The table holds codes as unsigned so values from 0x80000000 up can be written; the cast
    // passes them as the negative ints the functions take.
    const int code = static_cast<int>(c.code);
    EXPECT_STREQ(vorn_dt_get_name(code), c.name) << std::hex << c.code;
    EXPECT_EQ(vorn_dt_get_size(code), c.size) << std::hex << c.code;
  }
}

// Lookup is exact and case sensitive: "Single", an empty name, an unknown name and a null pointer
// all give 0, the same code as "none".
TEST(ElementTypes, CodesFromNames) {
  const struct {
    const char* name;
    unsigned code;
  } cases[] = {{"single", 64},
               {"cplx_int16", 0x40000008},
               {"logical", 0x10000},
               {"none", 0},
               {"", 0},
               {"Single", 0},
               {"cell", 0x4000},
               {"char", 0x20000},
               {"cplx_logical", 0x40010000},
               {"uint64", 4096},
               {"nonsense", 0}};
  for (const auto& c : cases) EXPECT_EQ(vorn_dt_from_name(c.name), static_cast<int>(c.code)) << c.name;
  EXPECT_EQ(vorn_dt_from_name(nullptr), 0);
}

// The constructor keeps the low three bytes with the highest in b0; converting back to int
// reverses their order, so 0x112233 reads back as 0x332211, and the top byte of 0xFF000000 is
// dropped, giving 0.
TEST(ElementTypes, RgbConversions) {
  const _s_vorn_RGB rgb(0x112233u);
  EXPECT_EQ(rgb.b0, 0x11);
  EXPECT_EQ(rgb.b1, 0x22);
  EXPECT_EQ(rgb.b2, 0x33);
  EXPECT_EQ(static_cast<int>(rgb), 0x332211);
  const _s_vorn_RGB high(0xFF000000u);
  EXPECT_EQ(static_cast<int>(high), 0);
  const unsigned char bytes[3] = {1, 2, 3};
  // Checks that b0, b1 and b2 lie in memory in that order from the start of the object.
  EXPECT_EQ(std::memcmp(&rgb, "\x11\x22\x33", 3), 0);
  (void)bytes;
}

// Each id is masked with the first argument before lookup, so 0x80000005 & 0x7fffffff finds entry
// 5; the entry at id 0 answers ids with no entry, and reverse lookup of an unknown value gives 0.
TEST(ElementTypes, TypemapMasksAndDefaults) {
  VTypemap<std::string> masked(0x7fffffff, [](VTypemap<std::string>& map) {
    map.add(0, "default");
    map.add(5, "five");
  });
  EXPECT_EQ(masked.get(5), "five");
  EXPECT_EQ(masked.get(static_cast<int>(0x80000005)), "five");
  EXPECT_EQ(masked.get(6), "default");
  EXPECT_EQ(masked.get_id("five"), 5);
  EXPECT_EQ(masked.get_id("six"), 0);

  // A mask of -1 keeps every bit, and with no id-0 entry a missing id raises an error instead of
  // returning a value.
  VTypemap<std::string> no_default(-1, nullptr);
  no_default.add(1, "one");
  EXPECT_VORN_THROW(no_default.get(2), "Map entry not found and no default specified!");
}

}  // namespace
