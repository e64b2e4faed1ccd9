// vbf_records.h -- everything the records of one VBF stack hold, written and read as a whole.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "VornUnits.h"
#include "file/vbf_format.h"

namespace vorn::detail {

/// The contents of one stack's records: header, name, description, footer and extras. The stack
/// object fills it from its description to write, and takes its description from it after reading.
struct VbfStackRecords {
  // Header, name and description.
  uint32_t format_version = kVbfStackVersion;
  std::vector<uint64_t> sizes;  ///< the rank is their number
  std::vector<double> lengths;  ///< one per axis
  std::vector<double> offsets;  ///< one per axis
  int element_type = 0;
  int compression = 0;  ///< 1 zlib, else stored bytes
  int level = 1;
  std::string name;
  std::string description;
  bool has_data = true;
  uint64_t data_size = 0;
  uint64_t next_stack_pos = 0;

  // Footer and extras.
  std::vector<std::string> labels;                      ///< one per axis
  si::value data_unit;                                  ///< validity is not stored
  std::vector<si::value> axis_units;                    ///< one per axis
  std::vector<std::vector<double>> column_positions;    ///< per axis: empty or one per index
  std::vector<std::vector<std::string>> column_labels;  ///< per axis: empty or one per index
  std::string metadata;
  uint64_t flush_block_size = 0;
  std::vector<uint64_t> flush_positions;
  TagMap tags;
  uint64_t end_pos = 0;  ///< after reading: the position after the stack's tag block

  /// True when the data segment is zlib: compression 1 and a level above 0.
  bool zlib() const { return compression == 1 && level > 0; }
  /// The level the data segment is written and read with.
  int segment_level() const { return compression == 1 ? level : 0; }
};

/// Raises "Not enough memory to read the file!" (-4) as `operation`.
[[noreturn]] void out_of_memory(const char* operation);

/// Runs a step of a reader: memory that runs out while it builds what a file describes is a
/// VornError (out_of_memory), never std::bad_alloc.
template <class Step>
auto guard_memory(const char* operation, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    out_of_memory(operation);
  } catch (const std::length_error&) {
    out_of_memory(operation);
  }
}

/// Refuses a stack whose claimed elements its stored data cannot hold ("Stored data too short for
/// the stack!", -4): stored bytes hold one element per element size, a zlib stream at most
/// deflate's largest expansion of its bytes. Sizes whose product does not fit 64 bits are refused
/// alike. A stack without data (data size 0) reads as zeros and passes.
void check_claim(const std::vector<uint64_t>& sizes, int element_type, bool zlib, uint64_t data_size,
                 const char* operation);

/// Stores a physical unit as its record; load_unit sets exponents and value and keeps validity.
VBFUnitRecord store_unit(const si::value& unit);
void load_unit(const VBFUnitRecord& record, si::value& unit);

/// Refuses a rank above 15 ("Stack rank %lld exceeds the 15 axes a VBF file can hold!", -15, as
/// "VBFStackImp::write"). The writer asks this first: a description's position holds a projection
/// of rank x rank values, so nothing per axis is made or copied for a stack the file cannot hold.
void check_rank(uint64_t rank);

/// Refuses records the format cannot hold, before anything is written ("VBFStackImp::write"):
/// a rank above 15 or an axis size of 2^32 or more (-15), per-axis lists of the wrong length,
/// column lists that do not hold one entry per index (-15), a compression other than 0 or 1
/// ("Invalid compression type specified!", -1), a compression level outside 0..9 (-15), and a
/// name or description of 4 GiB or more (-15).
void check_writable(const VbfStackRecords& records);

/// Writes the stack header (data size and next stack position 0), the name and the description.
void write_stack_header(VFileAccess& stream, const VbfStackRecords& records);
/// Writes the footer, the extras and the tag block at `footer_pos`, then patches the end-of-stack
/// position into the footer; returns that position. The stream ends up behind the tag block.
uint64_t write_stack_footer(VFileAccess& stream, uint64_t footer_pos, const VbfStackRecords& records);

/// Reads one stack's records at the stream's position ("VBFStackImp::read_info" errors): the
/// header, name and description; the data position becomes `data_pos`; then, for stack formats
/// above 0, the footer behind the data (a footer beyond the end of the stream is its short read,
/// "Failed reading 4 bytes from file!", -3) and its extras. Every count and length is checked
/// against the bytes the stream still holds before anything is allocated; the data of a stack
/// without footer are not looked at. The stream ends up behind the records.
void read_stack_records(VFileAccess& stream, VbfStackRecords& records, uint64_t& data_pos);

}  // namespace vorn::detail
