// element_types.cpp -- element sizes and the table between type codes and names.
#include <string>

#include "VornCore.h"

namespace {

// Each table entry goes into the map as a code with its name, in table order; vorn_dt_names passes
// this function to the map as its filler.
void _s_fill_dt_names(VTypemap<std::string>& names) {
  static const struct {
    const char* name;
    int id;
  } kEntries[] = {
      {"logical", 0x10000}, {"cplx_logical", 0x40010000},
      {"uint8", 1},         {"cplx_uint8", 0x40000001},
      {"uint16", 4},        {"cplx_uint16", 0x40000004},
      {"uint32", 16},       {"cplx_uint32", 0x40000010},
      {"uint64", 4096},     {"cplx_uint64", 0x40001000},
      {"int8", 2},          {"cplx_int8", 0x40000002},
      {"int16", 8},         {"cplx_int16", 0x40000008},
      {"int32", 32},        {"cplx_int32", 0x40000020},
      {"int64", 8192},      {"cplx_int64", 0x40002000},
      {"single", 64},       {"cplx_single", 0x40000040},
      {"double", 128},      {"cplx_double", 0x40000080},
      {"cell", 16384},      {"struct", 32768},
      {"char", 0x20000},    {"none", 0},
  };
  for (const auto& entry : kEntries) names.add(entry.id, entry.name);
}

// A function-local static: the map is built and filled once, on the first call, and C++ makes that
// first initialization happen only once even when several threads call at the same time.
const VTypemap<std::string>& vorn_dt_names() {
  static const VTypemap<std::string> names(0x7fffffff, &_s_fill_dt_names);
  return names;
}

// Built while the library loads, so later lookups only read.
const VTypemap<std::string>& g_names_at_load = vorn_dt_names();

}  // namespace

extern "C" {

// Byte size of one element of a code. A complex code gives twice the size of its part (complex
// int16 is 2 x 2 = 4), and every code not listed gives 0.
size_t vorn_dt_get_size(int code) {
  switch (code) {
    case VORN_DT_UINT8:
    case VORN_DT_INT8:
    case VORN_DT_LOGICAL:
      return 1;
    case VORN_DT_UINT16:
    case VORN_DT_INT16:
      return 2;
    case VORN_DT_UINT32:
    case VORN_DT_INT32:
    case VORN_DT_SINGLE:
    case VORN_DT_PACKED_RGB:
      return 4;
    case VORN_DT_DOUBLE:
    case VORN_DT_UINT64:
    case VORN_DT_INT64:
      return 8;
    case VORN_DT_RGB:
      return sizeof(_s_vorn_RGB);
    case VORN_DT_COMPLEX | VORN_DT_UINT8:
    case VORN_DT_COMPLEX | VORN_DT_INT8:
      return 2;
    case VORN_DT_COMPLEX | VORN_DT_UINT16:
    case VORN_DT_COMPLEX | VORN_DT_INT16:
      return 4;
    case VORN_DT_COMPLEX | VORN_DT_UINT32:
    case VORN_DT_COMPLEX | VORN_DT_INT32:
    case VORN_DT_COMPLEX | VORN_DT_SINGLE:
      return 8;
    case VORN_DT_COMPLEX | VORN_DT_DOUBLE:
    case VORN_DT_COMPLEX | VORN_DT_UINT64:
    case VORN_DT_COMPLEX | VORN_DT_INT64:
      return 16;
    default:
      return 0;
  }
}

// The pointer refers to a string held in the static map, so it stays valid for as long as the
// library stays loaded.
const char* vorn_dt_get_name(int code) { return vorn_dt_names().get(code).c_str(); }

// A null name gives 0 without a lookup. Any other name is looked up with get_id.
int vorn_dt_from_name(const char* name) { return name ? vorn_dt_names().get_id(name) : 0; }

}  // extern "C"
