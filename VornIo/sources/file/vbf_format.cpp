// vbf_format.cpp -- VBF records: defaults, the size-tolerant footer, tag blocks, patches, flush blocks.
#include "file/vbf_format.h"

#include <algorithm>
#include <cstring>

namespace vorn::detail {

namespace {

constexpr uint64_t kSmallestFlushBlock = 0x10000;  // 64 KiB
constexpr uint64_t kLargestFlushBlock = 0x40000;   // 256 KiB

}  // namespace

VBFUnitRecord default_unit_record() {
  VBFUnitRecord unit{};
  for (auto& exponent : unit.exponents) exponent[1] = 1;
  unit.value = 1.0;
  return unit;
}

VBFStackHeader new_stack_header() {
  VBFStackHeader header{};
  std::memcpy(header.magic, kVbfStackMagic, sizeof header.magic);
  header.format_version = kVbfStackVersion;
  return header;
}

VBFStackFooter new_stack_footer() {
  VBFStackFooter footer{};
  footer.record_size = sizeof(VBFStackFooter);
  footer.data_unit = default_unit_record();
  std::fill(std::begin(footer.axis_units), std::end(footer.axis_units), default_unit_record());
  return footer;
}

void read_footer(VFileAccess& stream, VBFStackFooter& footer) {
  uint32_t stored_size;
  read_record(stream, stored_size);
  if (stored_size < sizeof stored_size)
    throw VornError("VBFStackImp::read_info", __FILE__, __LINE__)("Invalid stack footer size %u!",
                                                                  stored_size)(VORN_ERR_FILE_FORMAT);
  const uint64_t known = std::min<uint64_t>(stored_size, sizeof footer);
  stream.read(reinterpret_cast<unsigned char*>(&footer) + sizeof stored_size, known - sizeof stored_size);
  if (stored_size > sizeof footer) stream.seek(stream.tell() + (stored_size - sizeof footer));
  footer.record_size = sizeof footer;
}

uint64_t tag_block_size(const TagMap& tags) {
  uint64_t bytes = 4;
  for (const auto& [key, value] : tags) bytes += 8 + key.size() + value.size();
  return bytes;
}

void write_tag_block(VFileAccess& stream, const TagMap& tags) {
  for (const auto& [key, value] : tags) {
    stream.write_str(key, true);
    stream.write_str(value, true);
  }
  write_record(stream, uint32_t{0});
}

void read_tag_block(VFileAccess& stream, TagMap& tags) {
  std::string key, value;
  for (;;) {
    stream.read_str(key, VFileAccess::npos);
    if (key.empty()) return;
    stream.read_str(value, VFileAccess::npos);
    tags[key] = value;
  }
}

uint64_t choose_flush_block_size(uint64_t element_size, const std::vector<uint64_t>& sizes) {
  uint64_t total = element_size;
  for (uint64_t size : sizes) total = size && total > UINT64_MAX / size ? UINT64_MAX : total * size;
  if (total < kSmallestFlushBlock) return 0;

  // Bytes of whole rows up to the axis at which 64 KiB is reached.
  uint64_t n = element_size;
  uint64_t axis_size = 1;
  for (uint64_t size : sizes) {
    n *= size;
    axis_size = size;
    if (n >= kSmallestFlushBlock) break;
  }
  if (n <= kLargestFlushBlock) return n;
  // Too big: split that axis into k parts, k = 2, 3, ... The first k with a block of at most
  // 256 KiB that divides the axis evenly wins; a block that falls below 64 KiB first ends the search.
  const uint64_t first_k = std::max<uint64_t>(2, n / (kLargestFlushBlock + 1) + 1);
  const uint64_t too_small_k = std::max(first_k, n / kSmallestFlushBlock + 1);
  uint64_t best = too_small_k;
  for (uint64_t i = 1; i * i <= axis_size; ++i) {
    if (axis_size % i) continue;
    for (uint64_t k : {i, axis_size / i})
      if (k >= first_k && k < best) best = k;
  }
  if (best < too_small_k) return n / best;
  return best == 2 ? kSmallestFlushBlock : n / (best - 1);
}

}  // namespace vorn::detail
