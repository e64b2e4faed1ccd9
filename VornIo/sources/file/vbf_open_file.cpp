// vbf_open_file.cpp -- VBFOpenFile: the file header, the chain and the closing block in an order that
// keeps every complete stack whatever write fails.
#include "file/vbf_open_file.h"

#include <cstring>

#include "file/stream_position.h"

using namespace vorn::detail;

std::shared_ptr<VBFOpenFile> VBFOpenFile::next() const {
  auto state = std::make_shared<VBFOpenFile>();
  state->stream.set_chunk_size(stream.get_chunk_size());
  state->progress_callback = progress_callback;
  state->progress_user = progress_user;
  state->description = description;
  state->version = version;
  return state;
}

bool VBFOpenFile::progress(uint64_t bytes) const {
  return !progress_callback || progress_callback(static_cast<int>(bytes), progress_user) != 0;
}

void VBFOpenFile::start_new(uint64_t start) {
  header_pending_ = true;
  start_ = start;
  link_pos_ = 0;
  end_ = start;
  meta_field_pos_ = 0;
  writer_ = nullptr;
}

void VBFOpenFile::start_append(uint64_t link_pos, uint64_t end, uint64_t meta_field_pos) {
  header_pending_ = false;
  link_pos_ = link_pos;
  end_ = end;
  meta_field_pos_ = meta_field_pos;
  writer_ = nullptr;
}

void VBFOpenFile::cut_back(uint64_t length) {
  // Only bytes of this file object lie behind `length`: an attached descriptor may hold the
  // caller's bytes there. The stream's position is set by whoever writes next.
  if (!stream.is_attached()) stream.truncate(length);
}

void VBFOpenFile::write_file_header() {
  if (!header_pending_) return;
  try {
    move_to(stream, start_, "VBFFileImp::write_file_header");
    VBFFileHeader header{};
    std::memcpy(header.magic, kVbfFileMagic, sizeof header.magic);
    header.version = version;
    header.first_stack_pos = 0;
    header.description_length = static_cast<uint32_t>(description.size());
    write_record(stream, header);
    stream.write_str(description, false);
    const uint64_t meta_field = start_ + sizeof header + description.size();
    if (version > 1) write_record(stream, uint64_t{0});  // no tag block yet
    meta_field_pos_ = meta_field;
    end_ = version > 1 ? meta_field + sizeof(uint64_t) : meta_field;
  } catch (...) {
    cut_back(start_);
    throw;
  }
  link_pos_ = start_ + kFirstStackLinkOffset;
  header_pending_ = false;
}

void VBFOpenFile::check_writer(const VBFStackImp* stack) const {
  if (stack != writer_)
    throw VornError("VBFStackImp::write", __FILE__,
                    __LINE__)("Only the file's last added stack can be written!");
}

uint64_t VBFOpenFile::begin_stack(const VBFStackImp* stack) {
  check_writer(stack);
  write_file_header();
  move_to(stream, end_, "VBFStackImp::write");
  return end_;
}

void VBFOpenFile::on_stack_finished(const VBFStackImp* stack, uint64_t header_pos, uint64_t end_pos) {
  if (stack != writer_ || header_pending_)
    throw VornError("VBFFileImp::on_stack_finished", __FILE__,
                    __LINE__)("Invalid call to on_stack_finished()!");
  patch<uint64_t>(stream, link_pos_, header_pos);
  link_pos_ = header_pos + kNextStackLinkOffset;
  end_ = end_pos;
}

void VBFOpenFile::abandon_stack(const VBFStackImp* stack, uint64_t keep_until) {
  if (stack != writer_ || keep_until < end_) return;
  end_ = keep_until;
  cut_back(keep_until);
}

void VBFOpenFile::write_closing_block(const TagMap& tags) {
  if (header_pending_ || version <= 1) return;
  const uint64_t block = end_;
  try {
    move_to(stream, block, "VBFFileImp::finish");
    write_tag_block(stream, tags);
  } catch (...) {
    cut_back(block);
    throw;
  }
  // A retry never writes over this block again: the header may point to it already.
  end_ = position_of(stream, "VBFFileImp::finish");
  patch<uint64_t>(stream, meta_field_pos_, block);
}
