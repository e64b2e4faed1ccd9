// vbf_format.h -- the byte layout of VBF stack files: packed little-endian records and their I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VFile.h"
#include "file/byte_order.h"
#include "file/stream_position.h"

namespace vorn::detail {

// A VBF file: file header, description, [metadata position (u64), version > 1], then the stacks
// (stack header, name, description, data segment, footer, footer extras), then the file tag block
// at the metadata position. Positions are absolute byte offsets; 0 in a link field means none.
// Per-axis arrays hold 15 entries; entries at or above the rank mean nothing.

constexpr int kVbfMaxRank = 15;
constexpr uint32_t kVbfFileVersion = 2;
constexpr uint32_t kVbfStackVersion = 5;
// The newest stack format this reader understands; a footer may demand a newer reader.
constexpr uint32_t kVbfReaderVersion = 5;

constexpr char kVbfFileMagic[10] = {'V', 'O', 'R', 'N', '_', 'B', 'F', '\n', '\xFF', '\xFF'};
constexpr char kVbfStackMagic[16] = {'V', 'O', 'R', 'N', '_', 'B',  'F',    '_',
                                     'S', 'T', 'A', 'C', 'K', '\n', '\xFF', '\xFF'};

#pragma pack(push, 1)

struct VBFFileHeader {
  char magic[10];
  uint32_t version;
  uint64_t first_stack_pos;  // patched when the first stack is complete
  uint32_t description_length;
};

struct VBFStackHeader {
  char magic[16];
  uint32_t format_version;
  uint32_t rank;
  uint32_t sizes[kVbfMaxRank];
  double lengths[kVbfMaxRank];  // a stored NaN reads as 1.0
  double offsets[kVbfMaxRank];
  uint32_t element_type;
  uint32_t compression;        // 1 zlib; anything else stored bytes
  uint32_t compression_level;  // used only with compression 1; 0 stored bytes
  uint32_t name_length;
  uint32_t description_length;
  uint64_t has_data;        // 0 for a stack added as empty; never read
  uint64_t data_size;       // bytes of the data segment, patched at completion
  uint64_t next_stack_pos;  // patched when the next stack is complete
};

// The stored form of a physical unit: nine exponents (m, kg, s, A, K, mol, cd, rad, sr) as
// numerator/denominator pairs, then the value in base units. The validity flag is not stored.
struct VBFUnitRecord {
  int32_t exponents[9][2];
  double value;
};

struct VBFStackFooter {
  uint32_t record_size;  // a reader accepts any size from 4 on
  uint32_t column_position_flags[kVbfMaxRank];
  uint32_t column_label_flags[kVbfMaxRank];
  uint32_t metadata_length;
  VBFUnitRecord data_unit;
  VBFUnitRecord axis_units[kVbfMaxRank];
  uint64_t flush_count;
  uint64_t flush_block_size;
  uint64_t tag_block_size;
  uint64_t end_pos;  // patched once the extras are written
  uint32_t min_reader_version;
};

#pragma pack(pop)

static_assert(sizeof(VBFFileHeader) == 26, "file header layout");
static_assert(offsetof(VBFFileHeader, first_stack_pos) == 14, "first stack link");
static_assert(sizeof(VBFStackHeader) == 368, "stack header layout");
static_assert(offsetof(VBFStackHeader, sizes) == 24 && offsetof(VBFStackHeader, lengths) == 84 &&
                  offsetof(VBFStackHeader, offsets) == 204 && offsetof(VBFStackHeader, element_type) == 324,
              "stack header axis arrays");
static_assert(offsetof(VBFStackHeader, data_size) == 352, "patched data size");
static_assert(offsetof(VBFStackHeader, next_stack_pos) == 360, "next stack link");
static_assert(sizeof(VBFUnitRecord) == 80, "unit record layout");
static_assert(sizeof(VBFStackFooter) == 1444, "stack footer layout");
static_assert(offsetof(VBFStackFooter, metadata_length) == 124 &&
                  offsetof(VBFStackFooter, data_unit) == 128 && offsetof(VBFStackFooter, axis_units) == 208 &&
                  offsetof(VBFStackFooter, flush_count) == 1408,
              "stack footer fields");
static_assert(offsetof(VBFStackFooter, end_pos) == 1432, "patched end of stack");
static_assert(offsetof(VBFStackFooter, min_reader_version) == 1440, "reader version");

constexpr uint64_t kFirstStackLinkOffset = offsetof(VBFFileHeader, first_stack_pos);
constexpr uint64_t kNextStackLinkOffset = offsetof(VBFStackHeader, next_stack_pos);
constexpr uint64_t kDataSizeOffset = offsetof(VBFStackHeader, data_size);
constexpr uint64_t kEndPosOffset = offsetof(VBFStackFooter, end_pos);
/// Offset of the size entry of axis `axis` in a stack header.
constexpr uint64_t size_entry_offset(uint64_t axis) { return offsetof(VBFStackHeader, sizes) + 4 * axis; }

/// Writes a plain value or record as its bytes.
template <class T>
void write_record(VFileAccess& stream, const T& record) {
  stream.write(&record, sizeof record);
}
/// Reads a plain value or record from its bytes.
template <class T>
void read_record(VFileAccess& stream, T& record) {
  stream.read(&record, sizeof record);
}

/// A new stack header with the magic and the format version, every other byte 0.
VBFStackHeader new_stack_header();
/// A new footer: record size 1444, every other byte 0, default unit records.
VBFStackFooter new_stack_footer();
/// The unit record of the dimensionless one: exponents 0/1, value 1.0.
VBFUnitRecord default_unit_record();

/// Reads a footer of any stored size from 4 on: fields beyond the stored size keep their value
/// in `footer`, stored bytes beyond the known record are skipped, the size field becomes 1444.
/// A stored size below 4 is "Invalid stack footer size %u!" (-4).
void read_footer(VFileAccess& stream, VBFStackFooter& footer);

using TagMap = std::map<std::string, std::string>;
/// Bytes of a tag block: 4, plus 8 and the key's and the value's bytes per tag.
uint64_t tag_block_size(const TagMap& tags);
/// Writes the tags in key order (byte-wise) as length-prefixed key and value, then a u32 0.
void write_tag_block(VFileAccess& stream, const TagMap& tags);
/// Reads tags up to the empty key, replacing entries of the same key.
void read_tag_block(VFileAccess& stream, TagMap& tags);

/// Records the stream's position and returns there when it goes, also when an error leaves the
/// block (not when the recorded position is npos).
class PosGuard {
 public:
  explicit PosGuard(VFileAccess& stream) : stream_(stream), position_(stream.tell()) {}
  ~PosGuard() {
    if (position_ != VFileAccess::npos) stream_.seek(position_);
  }
  PosGuard(const PosGuard&) = delete;
  PosGuard& operator=(const PosGuard&) = delete;
  uint64_t position() const { return position_; }

 private:
  VFileAccess& stream_;
  uint64_t position_;
};

/// Writes a plain value at `position` and returns to where the stream stood. A position the
/// stream cannot reach is an error (Could not move ..., -3): the value never lands elsewhere.
template <class T>
void patch(VFileAccess& stream, uint64_t position, T value) {
  PosGuard back(stream);
  move_to(stream, position, "VBFFileImp::patch");
  write_record(stream, value);
}

/// The flush block size chosen for a stack's data: 0 for data below 64 KiB; otherwise, where
/// possible, the bytes of whole rows along the axis at which 64 KiB is reached, between 64 KiB
/// and 256 KiB.
uint64_t choose_flush_block_size(uint64_t element_size, const std::vector<uint64_t>& sizes);

}  // namespace vorn::detail
