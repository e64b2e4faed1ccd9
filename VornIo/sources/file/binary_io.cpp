// binary_io.cpp -- VBFFileImp and VBFFile: the chain of stacks, file header, tag block and OME block.
#include <QUuid>
#include <boost/make_shared.hpp>
#include <cstring>
#include <exception>
#include <set>
#include <sstream>
#include <stdexcept>

#include "VornDbl.h"
#include "file/vbf_file.h"
#include "file/vbf_format.h"
#include "file/vbf_stack.h"

using namespace vorn::detail;

VBFFileInterface::~VBFFileInterface() = default;

VBFFileImp::VBFFileImp() : version_(kVbfFileVersion), root_(document_), ome_(root_) {}

// finish writes the pending header, closes the last stack and writes the tag block. Its errors are
// swallowed here.
VBFFileImp::~VBFFileImp() {
  try {
    finish();
  } catch (...) {
    // A destructor reports nothing; close() explicitly to see errors.
  }
  // This runs again in case finish threw before it could release. A stack or a handed-out copy
  // must not outlive the file while still pointing at it.
  release_stacks();
}

// --- Opening ---------------------------------------------------------------------------------------

void VBFFileImp::open(const VPropstring& path, VFile::mode mode) {
  // A read of a path ending in ".dbl" is served by open_bf_dbl, which throws on a bad file. Any
  // other suffix gives -1 and falls through to the normal opening.
  if (mode == mode_read && open_bf_dbl(path.to(VPropstring::local)) == 0) return;
  VFile::open(path, mode);
  try {
    // If the header or chain is bad, the file is closed again, so the object never keeps a file it
    // could not read.
    attach_imp(mode);
  } catch (std::exception&) {
    VFile::close();
    throw;
  }
}

void VBFFileImp::attach(int handle, VFile::mode mode) {
  VFile::attach(handle, mode);
  attach_imp(mode);
}

void VBFFileImp::attach_imp(VFile::mode mode) {
  release_stacks();
  writable_ = false;
  switch (mode) {
    case mode_read: {
      // The starting position is saved so that a format error puts the position back where it was.
      uint64_t restore = tell();
      try {
        // link_pos_ points at the header field that holds the first stack's position. With no
        // stacks, an append patches that field.
        link_pos_ = restore + kFirstStackLinkOffset;
        VBFFileHeader header;
        read_record(*this, header);
        if (std::memcmp(header.magic, kVbfFileMagic, sizeof header.magic) != 0)
          throw VornError("VBFFileImp::attach_imp", __FILE__,
                          __LINE__)("No VBF file header found!")(VORN_ERR_FILE_FORMAT);
        version_ = header.version;
        read_str(description_, header.description_length);
        tags_end_pos_ = 0;
        // Version 1 headers have no field for the metadata position and no tag block.
        if (version_ > 1) {
          meta_field_pos_ = tell();
          read_record(*this, meta_pos_);
          const uint64_t here = tell();
          // A metadata position of 0: the writer never closed the file. It has no tag block, but
          // its completed stacks are linked and readable.
          if (meta_pos_ != 0) {
            seek(meta_pos_);
            read_tag_block(*this, tags_);
            tags_end_pos_ = tell();
          }
          seek(here);
        }
        // On success the position ends just behind the header fields, not at the tag block.
        restore = tell();
        uint64_t position = header.first_stack_pos;
        std::set<uint64_t> visited;
        // Each read_info returns the position of the next stack, and 0 ends the chain. The visited
        // set rejects a chain that loops, and a seek that lands elsewhere rejects a position
        // beyond the file.
        while (position != 0) {
          if (!visited.insert(position).second || seek(position) != position)
            throw VornError("VBFFileImp::attach_imp", __FILE__,
                            __LINE__)("Invalid stack position specified in header!")(VORN_ERR_FILE_FORMAT);
          // After the walk, link_pos_ is the last stack's next-stack field. An appended stack is
          // linked there.
          link_pos_ = position + kNextStackLinkOffset;
          auto stack = boost::make_shared<VBFStackImp>(this);
          position = stack->read_info();
          stacks_.push_back(stack);
        }
        header_pending_ = false;
        seek(restore);
      } catch (VornError&) {
        seek(restore);
        throw;
      }
      break;
    }
    case mode_write:
      link_pos_ = 0;
      writable_ = true;
      // The header is written only with the first stack or at finish, so set_file_desc can still
      // change the description until then.
      header_pending_ = true;
      break;
    case mode_append:
      // Appending first reads the whole chain, so link_pos_ and the stack list are current, then
      // writes behind the end of the file.
      attach_imp(mode_read);
      seek(npos);
      writable_ = true;
      header_pending_ = false;
      break;
    default:
      throw VornError("VBFFileImp::attach_imp", __FILE__,
                      __LINE__)("Invalid opening mode!")(VORN_ERR_INVALID_ARGUMENT);
  }
}

int VBFFileImp::open_bf_dbl(const std::string& path) {
  static const std::string suffix = ".dbl";
  if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return -1;
  int sizes[4];
  float lengths[4];
  void* mode = reinterpret_cast<void*>(uintptr_t{VORN_DBL_HEADER});
  const int result = vorn_dbl_read(path.c_str(), sizes, lengths, &mode);
  if (result < 1)
    throw VornError("VBFFileImp::open_bf_dbl", __FILE__,
                    __LINE__)("Error reading .dbl file!")(VORN_ERR_FILE_FORMAT);
  // A read result of 1 means double values, and any result above 1 means single.
  const int type = result == 1 ? VORN_DT_DOUBLE : VORN_DT_SINGLE;
  // The rank ends after the last size that is not 1: inner axes of size 1 keep their place, so no
  // value is dropped ({1, 100, 100, 1} is 1 x 100 x 100), and a size of 0 keeps the stack empty.
  size_t rank = 0;
  // {100, 1, 1, 1} gives rank 1 and count 100. {1, 1, 1, 1} gives rank 0 and count 1, the empty
  // product. {3, 0, 1, 1} gives rank 2 and count 0.
  for (size_t d = 0; d < 4; ++d)
    if (sizes[d] != 1) rank = d + 1;
  std::vector<std::uint64_t> kept(sizes, sizes + rank);
  std::vector<double> kept_lengths(lengths, lengths + rank);
  uint64_t count = 1;
  for (uint64_t size : kept) count *= size;  // at most 65535^4: fits
  const uint64_t value_size = vorn_dt_get_size(type);

  // Opening first: a file object that already holds a file refuses, and keeps its stacks.
  VFile::open(path, mode_read);
  release_stacks();
  auto stack = boost::make_shared<VBFStackImp>(this);
  try {
    // The values must be in the file: a stack never reads beyond it.
    const uint64_t file_size = seek(npos);
    // The values start at byte 128. The division keeps count * value_size from overflowing: a
    // 1128-byte file of doubles allows at most (1128 - 128) / 8 = 125 values.
    if (file_size == npos || file_size < 128 || count > (file_size - 128) / value_size)
      throw VornError("VBFFileImp::open_bf_dbl", __FILE__,
                      __LINE__)("Error reading .dbl file!")(VORN_ERR_FILE_FORMAT);
    stack->adopt_dbl(kept, type, kept_lengths, 128, count * value_size);
    // The stack knows its data offset, so the file position goes back to the start.
    seek(0);
  } catch (...) {
    VFile::close();
    throw;
  }
  stacks_.push_back(stack);
  writable_ = false;
  header_pending_ = false;
  // Version 0 makes finish skip the tag block, so nothing is ever written to a .dbl file.
  version_ = 0;  // no header, no tag block
  return 0;
}

// --- Writing ---------------------------------------------------------------------------------------

void VBFFileImp::write_file_header() {
  if (!header_pending_) return;
  // The first-stack field lies at a fixed offset from where the header starts, which may be inside
  // an attached handle.
  link_pos_ = tell() + kFirstStackLinkOffset;
  VBFFileHeader header{};
  std::memcpy(header.magic, kVbfFileMagic, sizeof header.magic);
  header.version = version_;
  // Stays 0 until on_stack_finished patches it with the first finished stack's header position.
  header.first_stack_pos = 0;
  header.description_length = static_cast<uint32_t>(description_.size());
  write_record(*this, header);
  write_str(description_, false);
  if (version_ > 1) {
    meta_field_pos_ = tell();
    // finish patches this field with the tag block's position. A reader treats a 0 here as a file
    // that was never closed.
    write_record(*this, meta_pos_);
  }
  header_pending_ = false;
}

void VBFFileImp::drop_failed_stack() {
  // Only the last stack can be open, so only the last stack is checked for failure.
  if (!stacks_.empty() && stacks_.back()->failed()) {
    stacks_.back()->release_file();
    stacks_.pop_back();
  }
}

void VBFFileImp::finish_stack() {
  if (!writable_) return;
  write_file_header();
  drop_failed_stack();
  // The last stack, if still unfinished, is completed through write(0) before anything follows it
  // in the file.
  if (!stacks_.empty() && stacks_.back()->get_state() != VBFStackImp::state_complete)
    stacks_.back()->write(0);
}

boost::shared_ptr<VBFStackInterface> VBFFileImp::add_stack(bool empty) {
  if (!VFile::is_open() || !writable_)
    throw VornError("VBFFileImp::add_stack", __FILE__, __LINE__)("File not open for writing!");
  // Stacks are written one after another and linked in that order, so the previous stack must be
  // complete before a new one starts.
  finish_stack();
  auto stack = boost::make_shared<VBFStackImp>(this);
  stack->set_compression(compression_type_, compression_level_);
  stack->set_empty(empty);
  stacks_.push_back(stack);
  return stack;
}

void VBFFileImp::on_stack_finished(VBFStackImp* stack) {
  // Only the stack being written may report. Any other call would link the chain out of order.
  if (stacks_.empty() || stacks_.back().get() != stack)
    throw VornError("VBFFileImp::on_stack_finished", __FILE__,
                    __LINE__)("Invalid call to on_stack_finished()!");
  // The previous link field, either the header's first-stack field or the prior stack's next
  // field, now points at this stack's header. link_pos_ then moves to this stack's own next field.
  if (link_pos_ != 0) patch_u64(*this, link_pos_, stack->header_pos());
  link_pos_ = stack->header_pos() + kNextStackLinkOffset;
}

void VBFFileImp::write(const VStackInterface* source, int type) {
  const boost::shared_ptr<VBFStackInterface> stack = add_stack(false);
  try {
    stack->create(source, type);
    // Units are not part of a description's layout; the file keeps them all the same.
    for (uint64_t axis = 0; axis < source->get_rank(); ++axis)
      stack->set_units(axis, source->get_units(axis));
    stack->set_data_units(source->get_data_units());
    const auto* imp = dynamic_cast<const VStackImp*>(source);
    if (imp && imp->get_shared_memory()) {
      // Data in a segment is taken through the segment's file, in pieces (see VStackImp::drain).
      const int dt = source->get_dt();
      // Each piece from the segment is written in turn. If the stack is not complete after the
      // last piece, a final write(dt) completes it.
      imp->drain(
          [&](const void* piece, uint64_t, uint64_t count) { stack->write(dt, piece, nullptr, count); });
      if (stack->get_state() != VBFStackImp::state_complete) stack->write(dt);
    } else {
      // Private data is written in one call, with npos as the element count.
      stack->write(source->get_dt(), source->get_data_ptr(), nullptr, npos);
    }
  } catch (...) {
    // A stack refused before its header holds nothing in the file: it must not block the next one.
    const int state = stack->get_state();
    // States after the layout have bytes in the file and stay in the list. drop_failed_stack
    // handles them later.
    if (state == VBFStackImp::state_new || state == VBFStackImp::state_layout) {
      stacks_.back()->release_file();
      stacks_.pop_back();
    }
    throw;
  }
}

bool VBFFileImp::progress(uint64_t bytes) const {
  // With no callback the work always goes on. A callback returning 0 stops it. Byte counts above
  // INT_MAX are passed narrowed to int.
  return !progress_callback_ || progress_callback_(static_cast<int>(bytes), progress_user_) != 0;
}

void VBFFileImp::set_progress_callback(int (*callback)(int, void*), void* user) {
  progress_callback_ = callback;
  progress_user_ = user;
}

void VBFFileImp::set_compression(int type, int level) {
  compression_type_ = type;
  compression_level_ = level;
}

void VBFFileImp::set_file_desc(const std::string& description) {
  if (!writable_)
    throw VornError("VBFFileImp::set_file_desc", __FILE__,
                    __LINE__)("Read-only handle specified in write function!")(VORN_ERR_READ_ONLY);
  // The description is part of the header, so it can change only before the first stack or finish
  // writes that header.
  if (!header_pending_)
    throw VornError("VBFFileImp::set_file_desc", __FILE__,
                    __LINE__)("Header already written. Cannot set file description!");
  if (description.size() > UINT32_MAX)
    throw VornError("VBFFileImp::set_file_desc", __FILE__,
                    __LINE__)("File description too long!")(VORN_ERR_INVALID_ARGUMENT);
  description_ = description;
}

// --- Reading ---------------------------------------------------------------------------------------

boost::shared_ptr<VBFStackInterface> VBFFileImp::get_stack(uint64_t index) const {
  if (index >= stacks_.size())
    throw VornError("VBFFileImp::get_stack", __FILE__, __LINE__)(
        "Invalid stack index %d!", static_cast<int>(index))(VORN_ERR_FILE_FORMAT);
  // The caller gets a copy, so its reads cannot move the stored stack's state. A weak reference is
  // kept so release_stacks can cut the copy off from the file.
  auto copy = boost::make_shared<VBFStackImp>(*stacks_[index]);
  handed_out_.push_back(copy);
  return copy;
}

VStackInfo VBFFileImp::read_stack_info(uint64_t index) const {
  auto info = boost::make_shared<VStackInfoImp>(0);
  const boost::shared_ptr<VBFStackInterface> stack = get_stack(index);
  info->create(stack.get(), 0);
  return VStackInfo(info);
}

boost::shared_ptr<VStackInterface> VBFFileImp::read(uint64_t index, int type) const {
  return read(index, type, VStackPlacement::private_memory);
}

boost::shared_ptr<VStackInterface> VBFFileImp::read(uint64_t index, int type,
                                                    VStackPlacement placement) const {
  // read_stack_info throws for a bad index first, so the stacks_[index] accesses that follow are
  // in range.
  VStackInfo info = read_stack_info(index);
  // A stack whose stored layout was refused while reading cannot be read, and reports that reason
  // as std::invalid_argument.
  if (!stacks_[index]->refused_error().empty()) throw std::invalid_argument(stacks_[index]->refused_error());
  stacks_[index]->check_stored_data("VBFFileImp::read");
  const boost::shared_ptr<VBFStackInterface> stack = get_stack(index);
  auto result = boost::make_shared<VStackImp>(0, placement);
  // The new data is fresh memory, 0 already: the stored elements go straight into it.
  result->create(static_cast<const VStackInfoInterface*>(info), type);
  const int dt = result->get_dt();
  result->fill([&](void* piece, uint64_t first, uint64_t count) {
    // Each piece starts a new position at its own first element, so pieces do not depend on each
    // other's reads.
    uint64_t position = first;
    stack->read(dt, piece, nullptr, count, position);
  });
  return result;
}

uint64_t VBFFileImp::seek_to_end_of_stack(uint64_t index) {
  // Only a file open for reading has a complete chain to seek in. The result is the file position
  // after the seek.
  if (writable_ || !VFile::is_open())
    throw VornError("VBFFileImp::seek_to_end_of_stack", __FILE__,
                    __LINE__)("File must be open in read mode to allow seeking to end of file!");
  if (index >= stacks_.size())
    throw VornError("VBFFileImp::seek_to_end_of_stack", __FILE__, __LINE__)("Invalid stack number!");
  return seek(stacks_[index]->end_pos());
}

// --- OME document ----------------------------------------------------------------------------------

Ome::OME& VBFFileImp::meta_data() { return ome_; }

void VBFFileImp::set_creator(const std::string& creator) { ome_.Creator.set(Json::Value(creator)); }

void VBFFileImp::set_uuid(const QUuid& uuid) { ome_.UUID.set(Json::Value(uuid)); }

// --- Ending ----------------------------------------------------------------------------------------

void VBFFileImp::release_stacks() {
  // Copies handed out by get_stack that are still alive are released too, so none can touch the
  // file after it is finished or closed.
  for (const auto& stack : stacks_) stack->release_file();
  for (const auto& handed : handed_out_)
    if (const auto stack = handed.lock()) stack->release_file();
  stacks_.clear();
  handed_out_.clear();
}

void VBFFileImp::finish() {
  if (!VFile::is_open()) {
    release_stacks();
    return;
  }
  std::exception_ptr error;
  if (writable_) {
    try {
      finish_stack();
    } catch (...) {
      // Reported once the file is consistent: the chain ends at the last complete stack.
      error = std::current_exception();
    }
    // With no header written, nothing has gone into the file, so no tag block is written either.
    if (version_ > 1 && !header_pending_) {
      // The tag block goes behind everything, also behind the bytes of a stack that failed.
      meta_pos_ = seek(npos);
      patch_u64(*this, meta_field_pos_, meta_pos_);
      std::ostringstream xml;
      Json::write_xml(document_, xml);
      // The OME document is stored as XML under "ome_xml", replacing any value read from the file.
      tags_["ome_xml"] = xml.str();
      write_tag_block(*this, tags_);
    }
  } else if (version_ > 1 && tags_end_pos_ != 0) {
    // After reading, the position is left behind the tag block, the end of the file's data.
    seek(tags_end_pos_);
  }
  release_stacks();
  // An error from finishing the last stack is rethrown only now, once the chain and tag block are
  // consistent.
  if (error) std::rethrow_exception(error);
}

void VBFFileImp::close() {
  try {
    finish();
  } catch (...) {
    // On failure, a file opened by path is still closed. An attached handle stays attached.
    if (!VFile::is_attached()) VFile::close();
    throw;
  }
  VFile::close();
}

int VBFFileImp::detach() {
  // The file is finished before the handle goes back to the caller, so the handle holds complete
  // data.
  finish();
  return VFile::detach();
}

// --- VBFFile -----------------------------------------------------------------------------------------

VBFFile::VBFFile() : file_(new VBFFileImp) {}

VBFFile::VBFFile(const VPropstring& path, VFile::mode mode) : file_(new VBFFileImp) {
  file_->open(path, mode);
}

VBFFile::~VBFFile() = default;

void VBFFile::open(const VPropstring& path, VFile::mode mode) {
  // The old implementation is destroyed first. Its destructor finishes the previous file and
  // swallows any errors.
  file_.reset(new VBFFileImp);
  file_->open(path, mode);
}

// Dropping the implementation finishes and releases the file through its destructor. Errors are
// not reported; use close to see them.
void VBFFile::reset() { file_.reset(); }
