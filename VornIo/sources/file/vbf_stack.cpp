// vbf_stack.cpp -- VBFStackImp: writing and reading one VBF stack with conversion, flush points and tags.
#include "file/vbf_stack.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "VornPropsXml.h"
#include "file/stream_position.h"

using vorn::detail::VbfStackRecords;

namespace {

// As a write count, npos means "everything": all remaining elements of a fixed stack, nothing for
// a growing or empty one, and it is refused after the first call. As a read count, it means up to
// the end. read_imp also stores it as the position once the last element has been read.
constexpr uint64_t kNoCount = VFileAccess::npos;
// read_imp replaces this value with read_pos_, the position the previous read returned. After a
// read that reached the end, that is kNoCount, so continuing from there is refused.
constexpr uint64_t kContinue = VFileAccess::npos - 1;  // a read position: go on from the last read
// begin_write compares this against the stack's whole size in bytes. For example, 256 x 256
// doubles are 524288 bytes and get flush points. Growing stacks get none whatever their size.
constexpr uint64_t kNoFlushPointsBelow = 0x10000;      // stacks under 64 KiB get no flush points

// The element value types a typed tag may carry, by code.
template <class T>
struct TagValue {
  // The pointer must point to a T of the type the code names. make copies that element into a
  // VProp, and take fills the caller's T from a VProp.
  static VProp make(const void* value) { return VProp(*static_cast<const T*>(value)); }
  static void take(const VProp& property, void* value) { property.get(*static_cast<T*>(value)); }
};

// A whole property: whatever it holds, not a cell array copied out.
template <>
struct TagValue<VProp> {
  // Copies the whole VProp in and out, so a cell tag keeps its structure when it goes through the
  // XML round trip in set_tag and get_tag.
  static VProp make(const void* value) { return *static_cast<const VProp*>(value); }
  static void take(const VProp& property, void* value) { *static_cast<VProp*>(value) = property; }
};

// Pairs a VORN type code with the functions that turn a value of that type into a VProp (make,
// used by set_tag) and a VProp back into one (take, used by get_tag).
struct TagCodec {
  int code;
  VProp (*make)(const void*);
  void (*take)(const VProp&, void*);
};

// Builds a table entry for T at compile time from the two TagValue functions of that type.
template <class T>
constexpr TagCodec _s_codec(int code) {
  return {code, &TagValue<T>::make, &TagValue<T>::take};
}

// ORing the complex flag with a base type code gives the code of that type's complex form. For
// example, C | VORN_DT_SINGLE selects vorn_cplx<vorn_single>.
constexpr int C = VORN_DT_COMPLEX;
// Holds 24 entries: 13 real types, 10 complex ones and the cell type. Any code not listed here is
// refused by _s_tag_codec.
const TagCodec kTagCodecs[] = {
    _s_codec<vorn_uint8>(VORN_DT_UINT8),
    _s_codec<vorn_int8>(VORN_DT_INT8),
    _s_codec<vorn_uint16>(VORN_DT_UINT16),
    _s_codec<vorn_int16>(VORN_DT_INT16),
    _s_codec<vorn_uint32>(VORN_DT_UINT32),
    _s_codec<vorn_int32>(VORN_DT_INT32),
    _s_codec<vorn_single>(VORN_DT_SINGLE),
    _s_codec<vorn_double>(VORN_DT_DOUBLE),
    _s_codec<_s_vorn_RGB>(VORN_DT_RGB),
    _s_codec<vorn_packed_rgb>(VORN_DT_PACKED_RGB),
    _s_codec<vorn_uint64>(VORN_DT_UINT64),
    _s_codec<vorn_int64>(VORN_DT_INT64),
    _s_codec<vorn_logical>(VORN_DT_LOGICAL),
    _s_codec<vorn_cplx<vorn_uint8>>(C | VORN_DT_UINT8),
    _s_codec<vorn_cplx<vorn_int8>>(C | VORN_DT_INT8),
    _s_codec<vorn_cplx<vorn_uint16>>(C | VORN_DT_UINT16),
    _s_codec<vorn_cplx<vorn_int16>>(C | VORN_DT_INT16),
    _s_codec<vorn_cplx<vorn_uint32>>(C | VORN_DT_UINT32),
    _s_codec<vorn_cplx<vorn_int32>>(C | VORN_DT_INT32),
    _s_codec<vorn_cplx<vorn_single>>(C | VORN_DT_SINGLE),
    _s_codec<vorn_cplx<vorn_double>>(C | VORN_DT_DOUBLE),
    _s_codec<vorn_cplx<vorn_uint64>>(C | VORN_DT_UINT64),
    _s_codec<vorn_cplx<vorn_int64>>(C | VORN_DT_INT64),
    _s_codec<VProp>(VORN_DT_CELL),
};

// Searches the table linearly. Because the lookup comes first, an unsupported type throws in
// get_tag even when the key is absent.
const TagCodec& _s_tag_codec(int code, const char* operation) {
  for (const TagCodec& codec : kTagCodecs)
    if (codec.code == code) return codec;
  throw VornError(operation, __FILE__, __LINE__)("Tag type not supported!");
}

// The product of all sizes but the last: the elements of one step of a growing last axis.
uint64_t _s_plane_size(const std::vector<std::uint64_t>& sizes) {
  // Multiplies every size but the last, checking for overflow before each step. For example, {100,
  // 200, 0} gives 20000, and a growing rank-1 stack {0} gives 1. A zero among the earlier sizes
  // gives 0, which later makes every non-empty write of a growing stack too long.
  uint64_t product = 1;
  for (size_t i = 0; i + 1 < sizes.size(); ++i) {
    if (sizes[i] != 0 && product > UINT64_MAX / sizes[i])
      throw VornError("VBFStackImp::create", __FILE__, __LINE__)("The product exceeds the maximum size.");
    product *= sizes[i];
  }
  return product;
}

// Refuses a pair of element types that vorn_dt_convert cannot convert, before any data move.
void _s_check_conversion(int from, int to, bool split_from, bool split_to, const char* operation) {
  // vorn_dt_convert is called with no buffers and a count of zero, as a test of the type pair
  // alone. probe's address only makes a split-pointer argument non-null, which marks that a
  // separate imaginary buffer is involved on that side.
  unsigned char probe;
  if (vorn_dt_convert(from, to, nullptr, nullptr, 0, split_from ? &probe : nullptr,
                      split_to ? &probe : nullptr) != 0)
    throw VornError(operation, __FILE__, __LINE__)("Invalid on-the-fly conversion from '%s' to '%s'!",
                                                   vorn_dt_get_name(from), vorn_dt_get_name(to));
}

}  // namespace

// The stack shares ownership of the open file. check_file still refuses work once that file
// reports it is closed.
VBFStackImp::VBFStackImp(std::shared_ptr<VBFOpenFile> file) : file_(std::move(file)) {}

VBFStackImp::~VBFStackImp() = default;

// Every write and read path calls this before it touches file_->stream.
void VBFStackImp::check_file(const char* operation) const {
  if (!file_ || !file_->is_open())
    throw VornError(operation, __FILE__, __LINE__)("Cannot access VBFStack, file has been closed!");
}

// --- Layout ----------------------------------------------------------------------------------------

void VBFStackImp::create(const std::vector<std::uint64_t>& sizes, int type) {
  // A layout can be set only once, from state_new. state_layout is the only state in which
  // set_flush_block_size is accepted.
  if (state_ != state_new)
    throw VornError("VBFStackImp::create", __FILE__, __LINE__)("Cannot set data layout!");
  // A last size of 0 makes the last axis grow with the data written. The plane is computed before
  // VStackInfoImp::create, so an overflow leaves the stack unchanged. For example, {4, 3, 0} gives
  // a plane of 12.
  const bool growing = !sizes.empty() && sizes.back() == 0;
  const uint64_t plane = growing ? _s_plane_size(sizes) : 1;
  VStackInfoImp::create(sizes, type);
  variable_size_ = growing;
  plane_size_ = plane;
  state_ = state_layout;
}

// This overload leaves variable_size_ and plane_size_ as they are, so only the sizes overload can
// make a growing stack.
void VBFStackImp::create(const VStackInfoInterface* info, int type) {
  if (state_ != state_new)
    throw VornError("VBFStackImp::create", __FILE__, __LINE__)("Cannot set data layout!");
  VStackInfoImp::create(info, type);
  state_ = state_layout;
}

void VBFStackImp::create(const VStackInfoInterface* info, const VStackRegion& region) {
  if (state_ != state_new)
    throw VornError("VBFStackImp::create", __FILE__, __LINE__)("Cannot set data layout!");
  VStackInfoImp::create(info, region);
  state_ = state_layout;
}

// Accepted until the first write. The values are not checked here: check_writable refuses a type
// other than 0 or 1, or a level outside 0..9, when begin_write runs.
void VBFStackImp::set_compression(int type, int level) {
  if (state_ != state_new && state_ != state_layout)
    throw VornError("VBFStackImp::set_compression", __FILE__, __LINE__)("Cannot change compression mode!");
  compression_type_ = type;
  compression_level_ = level;
}

void VBFStackImp::get_compression(int& type, int& level) {
  type = compression_type_;
  level = compression_level_;
}

// npos lets begin_write choose a block size from the element size and the sizes; 0 asks for none.
// begin_write overwrites the field with the block size it actually uses.
void VBFStackImp::set_flush_block_size(uint64_t bytes) {
  if (state_ != state_layout)
    throw VornError("VBFStackImp::set_flush_block_size", __FILE__,
                    __LINE__)("Flush block size can only be set before starting to write!");
  flush_block_size_ = bytes;
}

// --- Tags ------------------------------------------------------------------------------------------

std::vector<std::string> VBFStackImp::get_tag_keys() {
  // Keys come in the iteration order of tags_.
  std::vector<std::string> keys;
  keys.reserve(tags_.size());
  for (const auto& tag : tags_) keys.push_back(tag.first);
  return keys;
}

void VBFStackImp::set_tag(const std::string& key, const std::string& value) {
  // An empty key is the end mark of a stored tag block: every tag behind it would be lost.
  if (key.empty())
    throw VornError("VBFStackImp::set_tag", __FILE__,
                    __LINE__)("Invalid tag key!")(VORN_ERR_INVALID_ARGUMENT);
  // Replaces any earlier value under the same key.
  tags_[key] = value;
}

// The typed value is stored as the XML text of its VProp, so get_tag(key) without a type returns
// that text. The codec lookup comes first, so an unsupported type stores nothing.
void VBFStackImp::set_tag(const std::string& key, int type, const void* value) {
  const TagCodec& codec = _s_tag_codec(type, "VBFStackImp::set_tag");
  std::string text;
  vorn_export_xml(text, codec.make(value), 2);
  set_tag(key, text);
}

// Returns false only for a missing key. Errors from the XML import or from take propagate to the
// caller.
bool VBFStackImp::get_tag(const std::string& key, int type, void* value) {
  const TagCodec& codec = _s_tag_codec(type, "VBFStackImp::get_tag");
  const auto tag = tags_.find(key);
  if (tag == tags_.end()) return false;
  VProp property;
  vorn_import_xml(tag->second, property, 0);
  codec.take(property, value);
  return true;
}

// Unlike the typed overload, this one throws for a missing key instead of returning false.
std::string VBFStackImp::get_tag(const std::string& key) {
  const auto tag = tags_.find(key);
  if (tag == tags_.end())
    throw VornError("VBFStackImp::get_tag", __FILE__, __LINE__)("Tag with key '%s' not found!", key.c_str());
  return tag->second;
}

// --- Writing ---------------------------------------------------------------------------------------

uint64_t VBFStackImp::chunk_elements(uint64_t element_size) const {
  // Gives the number of elements that fit in one stream chunk. For example, 4096 bytes with
  // 16-byte elements give 256. element_size must not be 0, and every caller guarantees that before
  // it calls.
  const uint64_t chunk = file_->stream.get_chunk_size() / element_size;
  if (chunk == 0)
    throw VornError("VBFStackImp::write", __FILE__,
                    __LINE__)("Chunk size is smaller than one element!")(VORN_ERR_INVALID_ARGUMENT);
  return chunk;
}

// A false answer from the file's progress callback cancels the operation. Inside write, the
// exception reaches the catch that abandons the stack.
void VBFStackImp::report_progress(uint64_t bytes, const char* operation) const {
  if (!file_->progress(bytes))
    throw VornError(operation, __FILE__, __LINE__)("Cancelled by user!")(VORN_ERR_CANCELLED);
}

// Stores the stack position's axes, offset and projection under the keys that apply_records reads
// back for stack formats 3 and above. The text becomes the stack's stored metadata.
std::string VBFStackImp::position_text(const char* operation) {
  const VStackPosition& position = get_stack_position();
  VProp meta;
  std::string text;
  try {
    meta["global_pos.axes"] = position.axes;
    meta["global_pos.offset"] = position.offset;
    meta["global_pos.projection"] = position.projection;
    vorn_export_xml(text, meta, 2);
  } catch (VornError& e) {
    throw VornError(operation, __FILE__, __LINE__)("Invalid meta information! Could not export to xml.\n%s",
                                                   e.get_msg());
  }
  return text;
}

VbfStackRecords VBFStackImp::to_records() {
  VbfStackRecords r;
  r.sizes = get_sizes();
  r.lengths = get_lengths();
  r.offsets = get_offsets();
  r.element_type = get_dt();
  r.compression = compression_type_;
  r.level = compression_level_;
  r.name = get_name();
  r.description = get_description();
  r.has_data = !empty_;
  // A stack marked empty is stored without data.
  r.labels = labels_;
  r.data_unit = data_units_;
  r.axis_units = units_;
  // Gives each axis an entry, so the lists stay one per axis even where an axis's columns are not
  // stored.
  r.column_positions.resize(r.sizes.size());
  r.column_labels.resize(r.sizes.size());
  for (size_t axis = 0; axis < r.sizes.size(); ++axis) {
    // Lists left from an earlier size of the axis no longer describe it: they are not stored.
    if (col_positions_[axis].size() == r.sizes[axis]) r.column_positions[axis] = col_positions_[axis];
    if (col_labels_[axis].size() == r.sizes[axis]) r.column_labels[axis] = col_labels_[axis];
  }
  r.metadata = meta_data_string_;
  // A block size without positions is stored as 0. After reading, read_imp hands flush positions
  // to the segment only when the block size is above 0.
  r.flush_block_size = flush_positions_.empty() ? 0 : flush_block_size_;
  r.flush_positions = flush_positions_;
  r.tags = tags_;
  return r;
}

void VBFStackImp::write(int type) { write(type, nullptr, nullptr, 0); }

void VBFStackImp::write(int type, const void* data, const void* imag, uint64_t count) {
  const char* const op = "VBFStackImp::write";
  // abandon sets failed_, so after any failed write, every later call is refused.
  if (failed_)
    throw VornError(op, __FILE__, __LINE__)("Stack could not be written and is not part of the file!");
  check_file(op);
  if (state_ == state_new)
    throw VornError(op, __FILE__, __LINE__)("Stack not ready to be commited. Meta-information missing!");
  if (state_ == state_complete)
    throw VornError(op, __FILE__, __LINE__)("Stack is already complete. Invalid call to write()!");
  file_->check_writer(this);

  // Every call is checked in full before anything reaches the file; the first one also settles
  // the element type and what a count of npos means.
  const bool first = state_ == state_layout;
  // For a call after the first, remaining_ and written_ carry the counts over from earlier calls.
  // On the first call, a fixed stack has all of its elements left, while a growing or empty stack
  // has no limit expressed as a count.
  const uint64_t written = first ? 0 : written_;
  const uint64_t left = !first ? remaining_ : variable_size_ || empty_ ? 0 : get_number_of_elements();
  int stack_type = get_dt();
  // npos resolves to 0 for a growing stack (which completes it at once if nothing was written) and
  // to every element for a fixed one. An empty stack keeps npos, which the next check refuses.
  if (count == kNoCount) {
    if (!first)
      throw VornError(op, __FILE__, __LINE__)("Trying to write more samples than the stack is long!");
    if (variable_size_)
      count = 0;
    else if (!empty_)
      count = left;
  }
  if (empty_ && count != 0) throw VornError(op, __FILE__, __LINE__)("Trying to write to empty stack!");
  // An undefined stack type is taken from the first buffer type, made complex when an imaginary
  // block is given. For example, VORN_DT_SINGLE with imag becomes SINGLE | COMPLEX.
  if (stack_type == 0 && type != 0) stack_type = type | (imag ? VORN_DT_COMPLEX : 0);
  if (stack_type == 0)
    throw VornError(op, __FILE__, __LINE__)("Stack data type not set. Cannot commit stack to file!");
  if (imag && (type & VORN_DT_COMPLEX))
    throw VornError(op, __FILE__, __LINE__)("Imaginary block given but buffer is already complex!");
  if (imag && !(stack_type & VORN_DT_COMPLEX))
    throw VornError(op, __FILE__, __LINE__)("Imaginary block given but stack is not complex!");
  // A zero count is the request to finish. A growing stack must then hold whole planes: with a
  // plane of 12, 36 elements finish the stack while 30 are refused. A fixed stack must have
  // nothing left.
  bool completes;
  if (count == 0) {
    if (variable_size_) {
      if (plane_size_ != 0 && written % plane_size_ != 0)
        throw VornError(op, __FILE__, __LINE__)("Not on sample boundary!");
    } else if (!empty_ && left != 0) {
      throw VornError(op, __FILE__, __LINE__)("Not enough samples written!");
    }
    completes = true;
  } else {
    // A growing stack's last size is later patched as 32 bits, so its number of planes must fit in
    // them. A plane size of 0 refuses any data.
    const bool too_many =
        variable_size_ ? plane_size_ == 0 || (written + count) / plane_size_ > UINT32_MAX : count > left;
    if (too_many)
      throw VornError(op, __FILE__, __LINE__)("Trying to write more samples than the stack is long!");
    // The conversion is checked before begin_write, so a refused pair leaves the stack in
    // state_layout and the file untouched.
    _s_check_conversion(type, stack_type, imag != nullptr, false, op);
    // A fixed stack completes when a call writes exactly what is left. A growing stack completes
    // only on a zero-count call.
    completes = !variable_size_ && count == left;
  }
  // begin_write runs only after every check above has passed. It abandons the stack itself if it
  // fails after reserving space in the file.
  if (first) begin_write(stack_type, left);

  try {
    if (count > 0)
      transfer_in(type, static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(imag),
                  count);
    // From here on, any failure, including a cancelled progress report, drops the stack from the
    // file and marks it failed.
    if (completes && !footer_written_) complete();
  } catch (...) {
    // The stack stays out of the chain; the file goes on without it.
    abandon();
    throw;
  }
}

void VBFStackImp::begin_write(int stack_type, uint64_t elements) {
  // What the records and the file can refuse is refused before the first byte; the rank before
  // the records and the position text, which grow with it.
  vorn::detail::check_rank(get_rank());
  const uint64_t element_size = vorn_dt_get_size(stack_type);
  // For a stack that had no type, this adopts the type chosen from the first buffer.
  if (get_dt() == 0) set_variable_type(stack_type);  // the description refuses types it cannot describe
  VbfStackRecords records = to_records();
  // The position text is built here only so that check_writable sees the real metadata length.
  // complete builds it again for the footer.
  records.metadata = position_text("VBFStackImp::write_footer");
  vorn::detail::check_writable(records);
  // Called only for its check: a stream chunk smaller than one element is refused before the file
  // changes.
  if (element_size > 0) chunk_elements(element_size);
  uint64_t block = 0;
  // Here, the stack's fixed size in bytes decides whether it gets flush points. A growing stack is
  // excluded before its size is used.
  const uint64_t bytes = get_number_of_elements() * element_size;
  if (bytes >= kNoFlushPointsBelow && !variable_size_)
    block = flush_block_size_ == VFileAccess::npos
                ? vorn::detail::choose_flush_block_size(element_size, get_sizes())
                : flush_block_size_;
  // The stored value is the block size in use, or 0 for none, replacing npos or the requested
  // size.
  flush_block_size_ = block;

  try {
    // begin_stack gives the position of this stack's header. From here on, failures call abandon
    // so the file can take its bytes back.
    header_pos_ = file_->begin_stack(this);
    remaining_ = elements;
    written_ = 0;
    // The state must be state_writing before the header is written, because abandon returns the
    // stack's bytes only in that state.
    state_ = state_writing;
    locked_ = true;
    vorn::detail::write_stack_header(file_->stream, records);
    // Returns where the data segment starts. A segment level of 0 stores the bytes as they are.
    data_pos_ = segment_.init_w(file_->stream, records.segment_level(), VFileAccess::npos);
    if (block > 0) segment_.set_flush_block_size(block);
  } catch (...) {
    abandon();
    throw;
  }
}

void VBFStackImp::abandon() {
  // Ending the segment first stops any further data reaching the stream before the file is told to
  // drop the stack.
  failed_ = true;
  segment_.end();
  // Until the link, the stack's bytes go back to the file; once a link may have reached the file,
  // the bytes it points to stay.
  if (state_ == state_writing && file_) file_->abandon_stack(this, linking_ ? end_pos_ : header_pos_);
}

void VBFStackImp::transfer_in(int type, const unsigned char* data, const unsigned char* imag,
                              uint64_t count) {
  const int stack_type = get_dt();
  const uint64_t stack_size = vorn_dt_get_size(stack_type);
  const uint64_t call_size = vorn_dt_get_size(type);
  // Data goes straight from the caller's buffer only when its type equals the stack type and there
  // is no separate imaginary block. Otherwise each chunk is converted into buffer_ first.
  const bool direct = type == stack_type && !imag;
  const uint64_t chunk = chunk_elements(stack_size);
  if (!direct) buffer_.resize(chunk * stack_size);
  while (count > 0) {
    // Data is written in chunks. For example, a chunk of 1000 and a count of 2500 give chunks of
    // 1000, 1000 and 500.
    const uint64_t n = std::min(chunk, count);
    const uint64_t bytes = n * stack_size;
    if (direct) {
      segment_.write(data, bytes);
    } else {
      if (vorn_dt_convert(type, stack_type, data, buffer_.data(), n, imag, nullptr) != 0)
        throw VornError("VBFStackImp::write", __FILE__, __LINE__)(
            "Invalid on-the-fly conversion from '%s' to '%s'!", vorn_dt_get_name(type),
            vorn_dt_get_name(stack_type));
      segment_.write(buffer_.data(), bytes);
    }
    report_progress(bytes, "VBFStackImp::write");
    count -= n;
    // The clamp keeps remaining_ at 0 for growing stacks, which have no element limit.
    remaining_ -= std::min(remaining_, n);
    written_ += n;
    // The caller's buffers advance by the size of the caller's type, which may differ from the
    // stack's element size.
    data += n * call_size;
    if (imag) imag += n * call_size;
  }
  // The last size counts whole planes only. For example, 30 elements with a plane of 12 give 2
  // until more data arrives.
  if (variable_size_) set_variable_size(written_ / plane_size_);
}

void VBFStackImp::complete() {
  // Data, footer and the patches inside the stack first; the link that makes the stack part of
  // the file last, so that a failure or a kill before it leaves the chain as it was.
  if (written_ > 0) {
    // Returns the number of bytes the segment stored, which is the compressed length for zlib.
    data_size_ = segment_.write_end();
    uint64_t block;
    // The block size returned here is not used: the footer takes flush_block_size_ as begin_write
    // set it.
    flush_positions_ = segment_.get_flush_positions(block);
  } else {
    // A data size of 0 makes readers return zeros for the whole stack.
    data_size_ = 0;
    flush_positions_.clear();
  }
  segment_.end();
  meta_data_string_ = position_text("VBFStackImp::write_footer");
  const VbfStackRecords records = to_records();
  VFile& stream = file_->stream;
  // The footer goes directly behind the stored data.
  end_pos_ = vorn::detail::write_stack_footer(stream, data_pos_ + data_size_, records);
  // The header was written with a data size of 0. The real size is patched in only now that it is
  // known.
  vorn::detail::patch<uint64_t>(stream, header_pos_ + vorn::detail::kDataSizeOffset, data_size_);
  // The header holds a growing stack's last size as 0 until this patch. For example, 36 elements
  // with a plane of 12 become 3.
  if (variable_size_)
    vorn::detail::patch<uint32_t>(stream,
                                  header_pos_ + vorn::detail::size_entry_offset(records.sizes.size() - 1),
                                  static_cast<uint32_t>(records.sizes.back()));
  // Set before the link, so that a failure from here on keeps the stack's bytes up to end_pos_ in
  // the file.
  linking_ = true;
  file_->on_stack_finished(this, header_pos_, end_pos_);
  footer_written_ = true;
  state_ = state_complete;
  // Swapping with an empty vector releases the buffer's memory, not just its contents.
  std::vector<unsigned char>().swap(buffer_);  // copies of a complete stack need no chunk
}

// --- Reading ---------------------------------------------------------------------------------------

void VBFStackImp::apply_records(const VbfStackRecords& r) {
  try {
    // Nothing is built from sizes that the stored data cannot hold.
    const char* const op = "VBFStackImp::read_info";
    // Refuses sizes whose element count the stored bytes cannot hold before any memory is sized
    // from them.
    vorn::detail::check_claim(r.sizes, r.element_type, r.zlib(), r.data_size, op);
    try {
      vorn::detail::guard_memory(op, [&] { create(r.sizes, r.element_type); });
    } catch (std::invalid_argument&) {
      // The description cannot describe the element type: the sizes are shown all the same.
      refused_ = std::current_exception();
      // create accepts only state_new, so the state is reset before the layout is set again.
      state_ = state_new;
      vorn::detail::guard_memory(op, [&] { create(r.sizes, 0); });
    }
  } catch (std::exception&) {
    // A stack that cannot be read keeps the file readable: only this stack's reads fail, with
    // the error that refused it.
    if (!refused_) refused_ = std::current_exception();
    state_ = state_new;
    create(std::vector<std::uint64_t>(), 0);
  }
  set_name(r.name);
  set_description(r.description);
  // Per-axis records are applied only when the layout still has the stored rank, which is not the
  // case after the fallback to an empty layout.
  if (get_rank() == r.sizes.size()) {
    set_len(r.lengths);
    set_off(r.offsets);
    labels_ = r.labels;
    units_ = r.axis_units;
    for (size_t axis = 0; axis < r.sizes.size(); ++axis) {
      col_positions_[axis] = r.column_positions[axis];  // the axis stays marked equidistant
      col_labels_[axis] = r.column_labels[axis];
    }
  }
  data_units_ = r.data_unit;
  meta_data_string_ = r.metadata;
  if (!r.metadata.empty()) {
    try {
      VProp meta;
      vorn_import_xml(r.metadata, meta, 0);
      // Only stack formats 3 and above store a position in the metadata, and it is applied only to
      // a layout of the stored rank.
      if (r.format_version >= 3 && get_rank() == r.sizes.size()) {
        VStackPosition position;
        position.create(this, 0);
        meta["global_pos.axes"].get(position.axes);
        meta["global_pos.offset"].get(position.offset);
        meta["global_pos.projection"].get(position.projection);
        set_stack_position(position);
      }
    } catch (VornError& e) {
      throw VornError("VBFStackImp::read_info", __FILE__, __LINE__)("Invalid metadata found!\n%s",
                                                                    e.get_msg());
    }
  }
  tags_ = r.tags;
  compression_type_ = r.compression;
  compression_level_ = r.level;
  // These fields are what check_readable and read_imp use to locate and decode the data segment.
  data_size_ = r.data_size;
  flush_block_size_ = r.flush_block_size;
  flush_positions_ = r.flush_positions;
  end_pos_ = r.end_pos;
}

uint64_t VBFStackImp::read_info() {
  check_file("VBFStackImp::read_info");
  VbfStackRecords records;
  // The header is read from wherever the stream currently is, and that position is kept as the
  // stack's header position.
  header_pos_ = vorn::detail::position_of(file_->stream, "VBFStackImp::read_info");
  vorn::detail::read_stack_records(file_->stream, records, data_pos_);
  apply_records(records);
  state_ = state_complete;
  footer_written_ = true;
  locked_ = true;
  // The header's next-stack position is returned to the caller, which follows the chain of stacks
  // with it.
  return records.next_stack_pos;
}

// Describes data that sits at a known place without stack records. Nothing is checked here:
// check_readable checks the claim and the stream length at the first read.
void VBFStackImp::adopt_dbl(const std::vector<std::uint64_t>& sizes, int type,
                            const std::vector<double>& lengths, uint64_t data_pos, uint64_t data_size) {
  create(sizes, type);
  set_len(lengths);
  data_pos_ = data_pos;
  data_size_ = data_size;
  state_ = state_complete;
  footer_written_ = true;
  locked_ = true;
}

void VBFStackImp::check_readable(const char* operation) const {
  // The error that refused the stack at read time fails every read of its data.
  if (refused_) std::rethrow_exception(refused_);
  if (data_size_ == 0) return;
  // This is repeated here because a stack set up by adopt_dbl never passed apply_records.
  vorn::detail::check_claim(get_sizes(), get_dt(), compression_type_ == 1 && compression_level_ != 0,
                            data_size_, operation);
  // A stack without footer (or a .dbl file) may be cut: its stored data must be in the file.
  VFile& stream = file_->stream;
  vorn::detail::PosGuard back(stream);
  vorn::detail::move_to(stream, data_pos_, operation);
  const uint64_t left = stream.remaining();
  // npos from remaining() means the stream's length is unknown, and then the check is skipped.
  if (left != VFileAccess::npos && left < data_size_)
    throw VornError(operation, __FILE__, __LINE__)(
        "Failed reading %d bytes from file!",
        static_cast<int>(static_cast<uint32_t>(data_size_)))(VORN_ERR_FILE_IO);
}

void VBFStackImp::read(int type, void* data, void* imag) {
  // Reads the whole stack from its start. The position it returns is not used.
  uint64_t position = 0;
  read(type, data, imag, kNoCount, position);
}

uint64_t VBFStackImp::read(int type, void* data, void* imag, uint64_t count, uint64_t& position) {
  // Allocation failures inside the read surface as VornError rather than std::bad_alloc.
  return vorn::detail::guard_memory("VBFStackImp::read_imp",
                                    [&] { return read_imp(type, data, imag, count, position); });
}

uint64_t VBFStackImp::read_imp(int type, void* data, void* imag, uint64_t count, uint64_t& position) {
  const char* const op = "VBFStackImp::read_imp";
  // kContinue resumes where the previous read stopped.
  uint64_t from = position == kContinue ? read_pos_ : position;
  if (from == kNoCount)
    throw VornError(op, __FILE__, __LINE__)(
        "Invalid position (-1) passed. Possible reason: Last read call exhausted data.");
  check_file(op);
  if (state_ != state_complete)
    throw VornError(op, __FILE__, __LINE__)("Stack not committed to disk. Cannot read!");
  if (refused_) std::rethrow_exception(refused_);
  const int stack_type = get_dt();
  if (imag && (type & VORN_DT_COMPLEX))
    throw VornError(op, __FILE__, __LINE__)("Imaginary buffer passed but buffer type is already complex!");
  if (imag && !(stack_type & VORN_DT_COMPLEX))
    throw VornError(op, __FILE__, __LINE__)("Imaginary buffer passed but stack is not complex!");
  const uint64_t total = get_number_of_elements();
  // A position equal to the total is allowed: it reads nothing and counts as the last read.
  if (from > total)
    throw VornError(op, __FILE__, __LINE__)("Invalid read position!")(VORN_ERR_INVALID_ARGUMENT);
  // A read is the last one when it reaches the end. For example, with a total of 1000 and a start
  // of 800, asking for 500 or 200 reads 200 and returns npos, while asking for 150 returns 950.
  const bool last = count == kNoCount || total - from <= count;
  if (last) count = total - from;
  const uint64_t stack_size = vorn_dt_get_size(stack_type);
  const uint64_t call_size = vorn_dt_get_size(type);
  // Type checks apply only when elements are read, so a zero-length read works even on a stack
  // without a type.
  if (count > 0) {
    _s_check_conversion(stack_type, type, false, imag != nullptr, op);
    if (stack_size == 0) throw VornError(op, __FILE__, __LINE__)("Stack data type not set. Cannot read!");
  }

  vorn::detail::PosGuard guard(file_->stream);
  // The zeros are written in the caller's element size, for both buffers.
  if (data_size_ == 0) {
    // A stack without data reads as zeros.
    if (count > 0) {
      std::memset(data, 0, count * call_size);
      if (imag) std::memset(imag, 0, count * call_size);
    }
  } else if (count > 0) {
    // The segment is set up at the first read that needs data, and again after a last read ended
    // it. check_readable comes first, so a cut or refused stack fails before any decoding starts.
    if (segment_.is_initialized() != 1) {
      check_readable(op);
      segment_.init_r(file_->stream, compression_type_ == 1 ? compression_level_ : 0, data_pos_, data_size_,
                      total * stack_size);
      if (flush_block_size_ > 0) segment_.set_flush_positions(flush_positions_, flush_block_size_);
    }
    // The seek is in stored, uncompressed bytes: for example, element 100 of 8-byte elements is at
    // 800.
    segment_.seek(from * stack_size);
    const bool direct = type == stack_type && !imag;
    const uint64_t chunk = chunk_elements(stack_size);
    // A conversion buffer of one chunk, or of the elements asked for when they are fewer.
    if (!direct && buffer_.size() < std::min(chunk, count) * stack_size)
      buffer_.resize(std::min(chunk, count) * stack_size);
    auto* out = static_cast<unsigned char*>(data);
    auto* out_imag = static_cast<unsigned char*>(imag);
    for (uint64_t left = count; left > 0;) {
      const uint64_t n = std::min(chunk, left);
      // Progress is reported before each chunk is read, so cancelling stops the read before that
      // chunk.
      report_progress(n * stack_size, op);
      if (direct) {
        segment_.read(out, n * stack_size);
      } else {
        segment_.read(buffer_.data(), n * stack_size);
        if (vorn_dt_convert(stack_type, type, buffer_.data(), out, n, nullptr, out_imag) != 0)
          throw VornError(op, __FILE__, __LINE__)("Invalid on-the-fly conversion from '%s' to '%s'!",
                                                  vorn_dt_get_name(stack_type), vorn_dt_get_name(type));
      }
      left -= n;
      out += n * call_size;
      if (out_imag) out_imag += n * call_size;
    }
  }
  if (last) {
    position = kNoCount;
    // Ending the segment after the last read makes the next read set it up again from the file.
    segment_.end();
  } else {
    position = from + count;
  }
  // Kept so that a later read can continue from here with kContinue.
  read_pos_ = position;
  return count;
}
