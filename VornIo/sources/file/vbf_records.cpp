// vbf_records.cpp -- writing and reading the header, footer and extras of one VBF stack.
#include "file/vbf_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorn::detail {

namespace {

// Writes and reads the records of one VBF stack: the header with its name and description, and,
// behind the data segment, the footer with its extras (axis labels, column positions, column
// labels, metadata, flush positions, tag block). Before a write, check_writable makes sure the
// description fits the fixed-size fields. write_stack_header puts the header at the stream's
// position. write_stack_footer writes the footer and extras at a given position, then patches the
// footer's end position. read_stack_records reads all of these back in the same order, and checks
// each count taken from the file against the bytes left before it sizes a vector.
const char* const kRead = "VBFStackImp::read_info";
// Deflate codes at most 258 bytes in 2 bits: no zlib stream expands by more than this factor.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The byte count is cut to 32 bits and shown as int, so a count of 2^32 or more is reported
// wrapped.
[[noreturn]] void _s_short_read(uint64_t count) {
  throw VornError(kRead, __FILE__, __LINE__)(
      "Failed reading %d bytes from file!", static_cast<int>(static_cast<uint32_t>(count)))(VORN_ERR_FILE_IO);
}

// Refuses `count` items of at least `item_bytes` each when the stream cannot hold them.
void _s_check_left(VFileAccess& stream, uint64_t count, uint64_t item_bytes) {
  // An unknown remaining size (npos) skips the check. Dividing `left` rather than multiplying
  // `count` cannot overflow: with 100 bytes left and 8-byte items, 12 items pass and 13 are
  // refused.
  const uint64_t left = stream.remaining();
  if (left != VFileAccess::npos && count > left / item_bytes) _s_short_read(count * item_bytes);
}

// Every message is formatted with `index`; messages without %lld simply ignore it.
[[noreturn]] void _s_refuse(const char* what, long long index = 0) {
  throw VornError("VBFStackImp::write", __FILE__, __LINE__)(what, index)(VORN_ERR_INVALID_ARGUMENT);
}

}  // namespace

void out_of_memory(const char* operation) {
  throw VornError(operation, __FILE__, __LINE__)("Not enough memory to read the file!")(VORN_ERR_FILE_FORMAT);
}

// Refuses a stored data size too small to hold the elements the header describes. With element
// size 4 and sizes {100, 100}, the claim is 40000 bytes: 30000 stored bytes are refused, while 39
// zlib bytes hold 39 × 1032 = 40248 and pass.
void check_claim(const std::vector<uint64_t>& sizes, int element_type, bool zlib, uint64_t data_size,
                 const char* operation) {
  // A data size of 0 means nothing was stored, so no claim is checked.
  if (data_size == 0) return;
  // An element type the description does not know still takes a byte per element.
  uint64_t claimed = std::max<uint64_t>(1, vorn_dt_get_size(element_type));
  // The product saturates at UINT64_MAX instead of wrapping, so a huge claim is refused rather
  // than shrunk; a zero axis makes the claim 0.
  for (uint64_t size : sizes) {
    if (size != 0 && claimed > UINT64_MAX / size)
      claimed = UINT64_MAX;
    else
      claimed *= size;
  }
  const uint64_t holds =
      !zlib ? data_size
            : (data_size > UINT64_MAX / kMaxDeflateRatio ? UINT64_MAX : data_size * kMaxDeflateRatio);
  if (claimed > holds)
    throw VornError(operation, __FILE__,
                    __LINE__)("Stored data too short for the stack!")(VORN_ERR_FILE_FORMAT);
}

// Copies si::n_base_dimensions exponent pairs and the base value; the unit's validity flag has no
// place in the record.
VBFUnitRecord store_unit(const si::value& unit) {
  VBFUnitRecord record;
  for (int i = 0; i < si::n_base_dimensions; ++i) {
    record.exponents[i][0] = unit.exponents[i].numerator;
    record.exponents[i][1] = unit.exponents[i].denominator;
  }
  record.value = unit.base_value;
  return record;
}

void load_unit(const VBFUnitRecord& record, si::value& unit) {
  for (int i = 0; i < si::n_base_dimensions; ++i) {
    unit.exponents[i].numerator = record.exponents[i][0];
    unit.exponents[i].denominator = record.exponents[i][1];
  }
  unit.base_value = record.value;
}

void check_rank(uint64_t rank) {
  if (rank > kVbfMaxRank)
    _s_refuse("Stack rank %lld exceeds the 15 axes a VBF file can hold!", static_cast<long long>(rank));
}

// Checks every rule that write_stack_header and write_stack_footer rely on, before any byte is
// written: each size fits u32, every per-axis vector has exactly rank entries, and each column
// array is empty or as long as its axis. Compression must be 0 or 1, with level 0 to 9 for zlib,
// and the name and description must fit their u32 lengths.
void check_writable(const VbfStackRecords& r) {
  const size_t rank = r.sizes.size();
  check_rank(rank);
  for (size_t axis = 0; axis < rank; ++axis)
    if (r.sizes[axis] > UINT32_MAX) _s_refuse("Size of axis %lld does not fit a VBF file!", (long long)axis);
  if (r.lengths.size() != rank || r.offsets.size() != rank || r.labels.size() != rank ||
      r.axis_units.size() != rank || r.column_positions.size() != rank || r.column_labels.size() != rank)
    _s_refuse("Inconsistent stack description!");
  for (size_t axis = 0; axis < rank; ++axis) {
    if (!r.column_positions[axis].empty() && r.column_positions[axis].size() != r.sizes[axis])
      _s_refuse("Column positions of axis %lld do not match its size!", (long long)axis);
    if (!r.column_labels[axis].empty() && r.column_labels[axis].size() != r.sizes[axis])
      _s_refuse("Column labels of axis %lld do not match its size!", (long long)axis);
  }
  if (r.compression != 0 && r.compression != 1)
    throw VornError("VBFStackImp::write_header", __FILE__, __LINE__)("Invalid compression type specified!");
  if (r.compression == 1 && (r.level < 0 || r.level > 9))
    _s_refuse("Invalid compression level %lld!", r.level);
  if (r.name.size() > UINT32_MAX || r.description.size() > UINT32_MAX)
    _s_refuse("Stack name or description too long!");
}

// Expects check_writable to have passed. data_size and next_stack_pos stay 0 here and are patched
// once the stack is complete. Name and description carry no length prefix, since the header holds
// their lengths.
void write_stack_header(VFileAccess& stream, const VbfStackRecords& r) {
  VBFStackHeader header = new_stack_header();
  header.rank = static_cast<uint32_t>(r.sizes.size());
  for (size_t axis = 0; axis < r.sizes.size(); ++axis) {
    header.sizes[axis] = static_cast<uint32_t>(r.sizes[axis]);
    header.lengths[axis] = r.lengths[axis];
    header.offsets[axis] = r.offsets[axis];
  }
  header.element_type = static_cast<uint32_t>(r.element_type);
  header.compression = static_cast<uint32_t>(r.compression);
  header.compression_level = static_cast<uint32_t>(r.level);
  header.name_length = static_cast<uint32_t>(r.name.size());
  header.description_length = static_cast<uint32_t>(r.description.size());
  header.has_data = r.has_data ? 1 : 0;
  write_record(stream, header);
  stream.write_str(r.name, false);
  stream.write_str(r.description, false);
}

// The write order here must match the read order in read_stack_records. Column positions are raw
// doubles, written only for flagged axes of nonzero size; labels and tags carry length prefixes.
uint64_t write_stack_footer(VFileAccess& stream, uint64_t footer_pos, const VbfStackRecords& r) {
  move_to(stream, footer_pos, "VBFStackImp::write_footer");
  const size_t rank = r.sizes.size();
  VBFStackFooter footer = new_stack_footer();
  for (size_t axis = 0; axis < rank; ++axis) {
    footer.column_position_flags[axis] = r.column_positions[axis].empty() ? 0 : 1;
    footer.column_label_flags[axis] = r.column_labels[axis].empty() ? 0 : 1;
    footer.axis_units[axis] = store_unit(r.axis_units[axis]);
  }
  footer.metadata_length = static_cast<uint32_t>(r.metadata.size());
  footer.data_unit = store_unit(r.data_unit);
  footer.flush_count = r.flush_positions.size();
  footer.flush_block_size = r.flush_block_size;
  footer.tag_block_size = tag_block_size(r.tags);
  write_record(stream, footer);

  for (const std::string& label : r.labels) stream.write_str(label, true);
  for (size_t axis = 0; axis < rank; ++axis)
    if (r.sizes[axis] != 0 && !r.column_positions[axis].empty())
      stream.write(r.column_positions[axis].data(), r.sizes[axis] * sizeof(double));
  for (const auto& labels : r.column_labels)
    for (const std::string& label : labels) stream.write_str(label, true);
  stream.write_str(r.metadata, false);
  if (!r.flush_positions.empty())
    stream.write(r.flush_positions.data(), r.flush_positions.size() * sizeof(uint64_t));
  write_tag_block(stream, r.tags);

  // end_pos is patched only after every extra is on disk, so a footer whose end_pos is still 0 has
  // its end found by the reader from the stream position instead.
  const uint64_t end_pos = position_of(stream, "VBFStackImp::write_footer");
  patch<uint64_t>(stream, footer_pos + kEndPosOffset, end_pos);
  return end_pos;
}

// The stream must stand at a stack header. data_pos receives where the data segment starts, right
// after the name and description.
void read_stack_records(VFileAccess& stream, VbfStackRecords& r, uint64_t& data_pos) {
  VBFStackHeader header;
  read_record(stream, header);
  if (std::memcmp(header.magic, kVbfStackMagic, sizeof header.magic) != 0)
    throw VornError(kRead, __FILE__, __LINE__)("Stack header not in vbf format!")(VORN_ERR_FILE_FORMAT);
  if (header.rank > kVbfMaxRank)
    throw VornError(kRead, __FILE__, __LINE__)("Invalid stack rank %u in header!",
                                               header.rank)(VORN_ERR_FILE_FORMAT);

  const uint32_t rank = header.rank;
  r.format_version = header.format_version;
  r.sizes.resize(rank);
  r.lengths.resize(rank);
  r.offsets.resize(rank);
  for (uint32_t axis = 0; axis < rank; ++axis) {
    r.sizes[axis] = header.sizes[axis];
    const double length = header.lengths[axis];
    // A stored NaN length is read as 1.0.
    r.lengths[axis] = std::isnan(length) ? 1.0 : length;
    r.offsets[axis] = header.offsets[axis];
  }
  r.element_type = static_cast<int>(header.element_type);
  r.compression = static_cast<int>(header.compression);
  r.level = static_cast<int>(header.compression_level);
  r.has_data = header.has_data != 0;
  r.data_size = header.data_size;
  r.next_stack_pos = header.next_stack_pos;
  stream.read_str(r.name, header.name_length);
  stream.read_str(r.description, header.description_length);

  data_pos = position_of(stream, kRead);
  r.flush_block_size = 0;
  r.flush_positions.clear();
  // Every field the footer fills is reset first, so nothing from a record read earlier survives,
  // including for version-0 stacks that have no footer.
  r.labels.assign(rank, std::string());
  r.axis_units.assign(rank, si::value());
  r.data_unit = si::value();
  r.column_positions.assign(rank, {});
  r.column_labels.assign(rank, {});
  r.metadata.clear();
  r.tags.clear();
  if (r.format_version == 0) {  // no footer: the stack ends with its data, which may be cut
    r.end_pos = data_pos + r.data_size;
    return;
  }

  // A data size beyond the stream's end is reported as a short read before any seek past the end.
  const uint64_t left = stream.remaining();
  if (left != VFileAccess::npos && r.data_size > left) _s_short_read(sizeof(VBFStackFooter::record_size));
  move_to(stream, data_pos + r.data_size, kRead);
  // Fields a shorter stored footer lacks keep these defaults. A min_reader_version of ~0u marks
  // "not stored" and is accepted.
  VBFStackFooter footer = new_stack_footer();  // fields a short stored footer lacks keep these
  footer.min_reader_version = ~0u;
  read_footer(stream, footer);
  const uint32_t needed = footer.min_reader_version;
  if (needed != ~0u && needed > kVbfReaderVersion)
    throw VornError(kRead, __FILE__, __LINE__)(
        "Cannot read stack with file format reader version %d. Need >= %d!",
        static_cast<int>(kVbfReaderVersion), static_cast<int>(needed))(VORN_ERR_FILE_FORMAT);

  for (uint32_t axis = 0; axis < rank; ++axis) {
    stream.read_str(r.labels[axis], VFileAccess::npos);
    load_unit(footer.axis_units[axis], r.axis_units[axis]);
  }
  load_unit(footer.data_unit, r.data_unit);
  for (uint32_t axis = 0; axis < rank; ++axis) {
    const uint64_t size = r.sizes[axis];
    if (footer.column_position_flags[axis] == 0 || size == 0) continue;
    // Counts taken from a damaged file are checked against the bytes left before resize, so no
    // huge allocation is attempted.
    _s_check_left(stream, size, sizeof(double));
    r.column_positions[axis].resize(size);
    stream.read(r.column_positions[axis].data(), size * sizeof(double));
  }
  for (uint32_t axis = 0; axis < rank; ++axis) {
    const uint64_t size = r.sizes[axis];
    if (footer.column_label_flags[axis] == 0 || size == 0) continue;
    // Each label holds at least its 4-byte length, so size labels need at least size × 4 bytes.
    _s_check_left(stream, size, 4);  // every label holds at least its length
    r.column_labels[axis].resize(size);
    for (std::string& label : r.column_labels[axis]) stream.read_str(label, VFileAccess::npos);
  }
  if (footer.metadata_length != 0) stream.read_str(r.metadata, footer.metadata_length);
  if (footer.flush_count != 0) {
    _s_check_left(stream, footer.flush_count, sizeof(uint64_t));
    r.flush_positions.resize(footer.flush_count);
    stream.read(r.flush_positions.data(), footer.flush_count * sizeof(uint64_t));
    // The flush block size is taken only together with flush positions; without them it stays 0.
    r.flush_block_size = footer.flush_block_size;
  }
  if (footer.tag_block_size != 0) read_tag_block(stream, r.tags);
  // A footer whose end position was never patched (0) ends where its extras were read to.
  r.end_pos = footer.end_pos > 0 ? footer.end_pos : stream.tell();
}

}  // namespace vorn::detail
