// vbf_file.cpp -- VBFFileImp and VBFFile: the chain of stacks, file header, tag block and OME block.
#include "file/vbf_file.h"

#include <QUuid>
#include <boost/make_shared.hpp>
#include <cstring>
#include <exception>
#include <set>
#include <sstream>

#include "VornDbl.h"
#include "file/dbl_format.h"
#include "file/stream_position.h"
#include "file/vbf_format.h"
#include "file/vbf_stack.h"

using namespace vorn::detail;

VBFFileInterface::~VBFFileInterface() = default;

VBFFileImp::VBFFileImp() : open_(std::make_shared<VBFOpenFile>()), root_(document_), ome_(root_) {}

VBFFileImp::~VBFFileImp() {
  try {
    finish();
  } catch (...) {
    // A destructor reports nothing; close() explicitly to see errors.
  }
  // Stacks may outlive the file object: the stream goes now, not with the last of them.
  VFile& stream = open_->stream;
  if (stream.is_attached()) {
    stream.detach();
  } else {
    try {
      stream.close();
    } catch (...) {
    }
  }
}

// --- Opening ---------------------------------------------------------------------------------------

void VBFFileImp::open(const VPropstring& path, VFile::mode mode) {
  if (mode == VFile::mode_read && open_bf_dbl(path.to(VPropstring::local)) == 0) return;
  open_->stream.open(path, mode);
  try {
    attach_imp(mode);
  } catch (std::exception&) {
    try {
      open_->stream.close();
    } catch (...) {
      // The opening's own error is the one to report.
    }
    end_opening();
    throw;
  }
}

void VBFFileImp::attach(int handle, VFile::mode mode) {
  open_->stream.attach(handle, mode);
  attach_imp(mode);
}

void VBFFileImp::attach_imp(VFile::mode mode) {
  stacks_.clear();
  writable_ = false;
  switch (mode) {
    case VFile::mode_read:
      read_file();
      break;
    case VFile::mode_write:
      open_->start_new(position_of(open_->stream, "VBFFileImp::attach_imp"));
      writable_ = true;
      break;
    case VFile::mode_append: {
      read_file();
      // New bytes go behind everything the file holds, its old tag block included.
      const uint64_t end = open_->stream.seek(VFileAccess::npos);
      if (end == VFileAccess::npos)
        throw VornError("VBFFileImp::attach_imp", __FILE__, __LINE__)("Could not find the end of the file!")
            .do_oserr()(VORN_ERR_FILE_IO);
      open_->start_append(link_pos_, end, meta_field_pos_);
      writable_ = true;
      break;
    }
    default:
      throw VornError("VBFFileImp::attach_imp", __FILE__,
                      __LINE__)("Invalid opening mode!")(VORN_ERR_INVALID_ARGUMENT);
  }
}

void VBFFileImp::read_file() {
  const char* const op = "VBFFileImp::attach_imp";
  VFile& stream = open_->stream;
  uint64_t restore = position_of(stream, op);
  try {
    guard_memory(op, [&] {
      link_pos_ = restore + kFirstStackLinkOffset;
      VBFFileHeader header;
      read_record(stream, header);
      if (std::memcmp(header.magic, kVbfFileMagic, sizeof header.magic) != 0)
        throw VornError(op, __FILE__, __LINE__)("No VBF file header found!")(VORN_ERR_FILE_FORMAT);
      open_->version = header.version;
      stream.read_str(open_->description, header.description_length);
      tags_end_pos_ = 0;
      meta_field_pos_ = 0;
      if (open_->version > 1) {
        meta_field_pos_ = position_of(stream, op);
        read_record(stream, meta_pos_);
        const uint64_t here = position_of(stream, op);
        // A metadata position of 0: the writer never closed the file. It has no tag block, but
        // its completed stacks are linked and readable. So are those of a file whose writer
        // pointed the header to a tag block it never wrote whole: a block that runs past the end
        // of the file counts as absent too.
        if (meta_pos_ != 0) {
          TagMap tags;
          try {
            move_to(stream, meta_pos_, op);
            read_tag_block(stream, tags);
            tags_end_pos_ = position_of(stream, op);
          } catch (VornError& e) {
            const bool cut = e.get_id() == VORN_ERR_FILE_IO && e.get_oserr_id() == 0;
            if (!cut) throw;
            tags.clear();
          }
          for (auto& tag : tags) tags_[tag.first] = std::move(tag.second);
        }
        move_to(stream, here, op);
      }
      restore = position_of(stream, op);
      uint64_t position = header.first_stack_pos;
      std::set<uint64_t> visited;
      while (position != 0) {
        if (!visited.insert(position).second || stream.seek(position) != position)
          throw VornError(op, __FILE__,
                          __LINE__)("Invalid stack position specified in header!")(VORN_ERR_FILE_FORMAT);
        link_pos_ = position + kNextStackLinkOffset;
        auto stack = boost::make_shared<VBFStackImp>(open_);
        position = stack->read_info();
        stacks_.push_back(stack);
      }
    });
    stream.seek(restore);
  } catch (VornError&) {
    stream.seek(restore);
    throw;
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
  const int type = result == 1 ? VORN_DT_DOUBLE : VORN_DT_SINGLE;
  // The rank ends after the last size that is not 1: inner axes of size 1 keep their place, so no
  // value is dropped ({1, 100, 100, 1} is 1 x 100 x 100), and a size of 0 keeps the stack empty.
  size_t rank = 0;
  for (size_t d = 0; d < 4; ++d)
    if (sizes[d] != 1) rank = d + 1;
  std::vector<std::uint64_t> kept(sizes, sizes + rank);
  std::vector<double> kept_lengths(lengths, lengths + rank);
  uint64_t count = 1;
  for (uint64_t size : kept) count *= size;  // at most 65535^4: fits
  const uint64_t value_size = vorn_dt_get_size(type);

  // Opening first: a file object that already holds a file refuses, and keeps its stacks.
  open_->stream.open(path, VFile::mode_read);
  stacks_.clear();
  try {
    // Values the file does not hold fail when the stack is read, not here.
    auto stack = boost::make_shared<VBFStackImp>(open_);
    guard_memory("VBFFileImp::open_bf_dbl",
                 [&] { stack->adopt_dbl(kept, type, kept_lengths, kDblHeaderSize, count * value_size); });
    stacks_.push_back(stack);
  } catch (...) {
    try {
      open_->stream.close();
    } catch (...) {
    }
    end_opening();
    throw;
  }
  writable_ = false;
  open_->version = 0;  // no header, no tag block
  return 0;
}

// --- Writing ---------------------------------------------------------------------------------------

void VBFFileImp::drop_unfinished_stack() {
  stacks_.back()->abandon();
  stacks_.pop_back();
}

void VBFFileImp::finish_stack() {
  if (!writable_) return;
  open_->write_file_header();
  // A stack that failed reported its error when it failed; it holds nothing in the chain.
  if (!stacks_.empty() && stacks_.back()->failed()) stacks_.pop_back();
  if (stacks_.empty() || stacks_.back()->get_state() == VBFStackImp::state_complete) return;
  try {
    stacks_.back()->write(0);
  } catch (...) {
    // Reported once: the stack leaves the file, and the next stack or the closing goes on.
    drop_unfinished_stack();
    throw;
  }
}

boost::shared_ptr<VBFStackInterface> VBFFileImp::add_stack(bool empty) {
  if (!open_->stream.is_open() || !writable_)
    throw VornError("VBFFileImp::add_stack", __FILE__, __LINE__)("File not open for writing!");
  finish_stack();
  auto stack = boost::make_shared<VBFStackImp>(open_);
  stack->set_compression(compression_type_, compression_level_);
  stack->set_empty(empty);
  stacks_.push_back(stack);
  open_->set_writer(stack.get());
  return stack;
}

void VBFFileImp::write(const VStackInterface* source, int type) {
  const boost::shared_ptr<VBFStackInterface> stack = add_stack(false);
  try {
    // The rank before the description: taking it over makes and copies the source's position.
    check_rank(source->get_rank());
    stack->create(source, type);
    // Units are not part of a description's layout; the file keeps them all the same.
    for (uint64_t axis = 0; axis < source->get_rank(); ++axis)
      stack->set_units(axis, source->get_units(axis));
    stack->set_data_units(source->get_data_units());
    const auto* imp = dynamic_cast<const VStackImp*>(source);
    if (imp && imp->get_shared_memory()) {
      // Data in a segment is taken through the segment's file, in pieces (see VStackImp::drain).
      const int dt = source->get_dt();
      imp->drain(
          [&](const void* piece, uint64_t, uint64_t count) { stack->write(dt, piece, nullptr, count); });
      if (stack->get_state() != VBFStackImp::state_complete) stack->write(dt);
    } else {
      stack->write(source->get_dt(), source->get_data_ptr(), nullptr, VFileAccess::npos);
    }
  } catch (...) {
    // The stack is this call's own: it must not stay behind to block the next one.
    drop_unfinished_stack();
    throw;
  }
}

void VBFFileImp::set_progress_callback(int (*callback)(int, void*), void* user) {
  open_->progress_callback = callback;
  open_->progress_user = user;
}

void VBFFileImp::set_compression(int type, int level) {
  compression_type_ = type;
  compression_level_ = level;
}

void VBFFileImp::set_file_desc(const std::string& description) {
  if (!writable_)
    throw VornError("VBFFileImp::set_file_desc", __FILE__,
                    __LINE__)("Read-only handle specified in write function!")(VORN_ERR_READ_ONLY);
  if (!open_->header_pending())
    throw VornError("VBFFileImp::set_file_desc", __FILE__,
                    __LINE__)("Header already written. Cannot set file description!");
  if (description.size() > UINT32_MAX)
    throw VornError("VBFFileImp::set_file_desc", __FILE__,
                    __LINE__)("File description too long!")(VORN_ERR_INVALID_ARGUMENT);
  open_->description = description;
}

// --- Reading ---------------------------------------------------------------------------------------

int VBFFileImp::get_num_stacks() const {
  // A last stack that failed is out of the file already; it leaves the list at the next stack.
  const bool failed_last = !stacks_.empty() && stacks_.back()->failed();
  return static_cast<int>(stacks_.size() - (failed_last ? 1 : 0));
}

const VBFStackImp& VBFFileImp::record(uint64_t index) const {
  if (index >= stacks_.size())
    throw VornError("VBFFileImp::get_stack", __FILE__, __LINE__)(
        "Invalid stack index %llu!", static_cast<unsigned long long>(index))(VORN_ERR_FILE_FORMAT);
  return *stacks_[index];
}

boost::shared_ptr<VBFStackInterface> VBFFileImp::get_stack(uint64_t index) const {
  const VBFStackImp& stored = record(index);
  return guard_memory("VBFFileImp::get_stack", [&] { return boost::make_shared<VBFStackImp>(stored); });
}

VStackInfo VBFFileImp::read_stack_info(uint64_t index) const {
  const VBFStackImp& stored = record(index);
  return guard_memory("VBFFileImp::read_stack_info", [&] {
    auto info = boost::make_shared<VStackInfoImp>(0);
    info->create(&stored, 0);
    return VStackInfo(info);
  });
}

boost::shared_ptr<VStackInterface> VBFFileImp::read(uint64_t index, int type) const {
  return read(index, type, VStackPlacement::private_memory);
}

boost::shared_ptr<VStackInterface> VBFFileImp::read(uint64_t index, int type,
                                                    VStackPlacement placement) const {
  VStackInfo info = read_stack_info(index);
  stacks_[index]->check_readable("VBFFileImp::read");
  const boost::shared_ptr<VBFStackInterface> stack = get_stack(index);
  return guard_memory("VBFFileImp::read", [&] {
    auto result = boost::make_shared<VStackImp>(0, placement);
    // The new data is fresh memory, 0 already: the stored elements go straight into it.
    result->create(static_cast<const VStackInfoInterface*>(info), type);
    const int dt = result->get_dt();
    result->fill([&](void* piece, uint64_t first, uint64_t count) {
      uint64_t position = first;
      stack->read(dt, piece, nullptr, count, position);
    });
    return boost::shared_ptr<VStackInterface>(result);
  });
}

uint64_t VBFFileImp::seek_to_end_of_stack(uint64_t index) {
  if (writable_ || !open_->stream.is_open())
    throw VornError("VBFFileImp::seek_to_end_of_stack", __FILE__,
                    __LINE__)("File must be open in read mode to allow seeking to end of file!");
  if (index >= stacks_.size())
    throw VornError("VBFFileImp::seek_to_end_of_stack", __FILE__, __LINE__)("Invalid stack number!");
  return open_->stream.seek(stacks_[index]->end_pos());
}

// --- OME document ----------------------------------------------------------------------------------

Ome::OME& VBFFileImp::meta_data() { return ome_; }

void VBFFileImp::set_creator(const std::string& creator) { ome_.Creator.set(Json::Value(creator)); }

void VBFFileImp::set_uuid(const QUuid& uuid) { ome_.UUID.set(Json::Value(uuid)); }

// --- Ending ----------------------------------------------------------------------------------------

void VBFFileImp::finish() {
  VBFOpenFile& file = *open_;
  if (!file.stream.is_open()) {
    stacks_.clear();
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
    try {
      std::ostringstream xml;
      Json::write_xml(document_, xml);
      tags_["ome_xml"] = xml.str();
      file.write_closing_block(tags_);
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  } else if (file.version > 1 && tags_end_pos_ != 0) {
    file.stream.seek(tags_end_pos_);
  }
  file.set_closed();
  stacks_.clear();
  if (error) std::rethrow_exception(error);
}

void VBFFileImp::end_opening() { open_ = open_->next(); }

void VBFFileImp::close() {
  VFile& stream = open_->stream;
  std::exception_ptr error;
  try {
    finish();
  } catch (...) {
    error = std::current_exception();
  }
  if (stream.is_open() && stream.is_attached()) {
    // An attached descriptor is given back by detach, which finishes the file once more.
    if (error) std::rethrow_exception(error);
    stream.close();  // refuses: "File not opened with open(), cannot close."
  }
  if (stream.is_open()) {
    try {
      stream.close();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    end_opening();
  }
  if (error) std::rethrow_exception(error);
}

int VBFFileImp::detach() {
  finish();
  const int handle = open_->stream.detach();
  end_opening();
  return handle;
}

// --- VBFFile -----------------------------------------------------------------------------------------

VBFFile::VBFFile() : file_(new VBFFileImp) {}

VBFFile::VBFFile(const VPropstring& path, VFile::mode mode) : file_(new VBFFileImp) {
  file_->open(path, mode);
}

VBFFile::~VBFFile() = default;

void VBFFile::open(const VPropstring& path, VFile::mode mode) {
  file_.reset(new VBFFileImp);
  file_->open(path, mode);
}

void VBFFile::reset() { file_.reset(); }
