// vbf_open_file.h -- VBFOpenFile: what a VBF file and the stacks it made share while the file is open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VFile.h"
#include "file/vbf_format.h"

class VBFStackImp;

/// The open file that a VBF file and the stacks it hands out hold together: the byte stream (with
/// its chunk size), the progress callback, the file header that the first stack writes and the
/// chain that each completed stack joins. The file and its stacks own it jointly; when the file
/// is finished it is marked closed, and every stack that still holds it refuses to write and read.
///
/// Writing keeps a file that opens with every complete stack whatever write fails next: a stack's
/// data and footer go to disk before the link to it, the closing tag block before the metadata
/// position that points to it, and nothing is written over bytes that a link or the metadata
/// position may reach. New stacks and tag blocks start at the end of what is kept; the bytes of a
/// stack that failed are given back (and the file is cut back to them where it is ours).
class VBFOpenFile {
 public:
  /// The shared state of a file object that has not been opened yet.
  VBFOpenFile() = default;
  VBFOpenFile(const VBFOpenFile&) = delete;
  VBFOpenFile& operator=(const VBFOpenFile&) = delete;

  /// A fresh state for the next opening of the same file object: it keeps the description, the
  /// format version, the chunk size and the progress callback, nothing of the open file.
  std::shared_ptr<VBFOpenFile> next() const;

  VFile stream;
  int (*progress_callback)(int, void*) = nullptr;
  void* progress_user = nullptr;
  std::string description;
  uint32_t version = vorn::detail::kVbfFileVersion;

  /// True until the file is finished, while the stream is open.
  bool is_open() const { return open_ && stream.is_open(); }
  /// Marks the file finished: stacks that still hold this state refuse from now on.
  void set_closed() { open_ = false; }
  /// Calls the progress callback; false when it asks to cancel.
  bool progress(uint64_t bytes) const;

  // --- Writing -----------------------------------------------------------------------------------
  /// A new file whose header goes at `start` once the first stack (or the closing) needs it.
  void start_new(uint64_t start);
  /// Appending: the chain ends at the link field `link_pos`, new bytes go from `end` on, and the
  /// header's metadata position lies at `meta_field_pos` (unused for version 1).
  void start_append(uint64_t link_pos, uint64_t end, uint64_t meta_field_pos);
  bool header_pending() const { return header_pending_; }
  /// Writes the file header, the description and a metadata position of 0, if still pending. A
  /// failed header stays pending and is written again, at the same place, by the next stack.
  void write_file_header();
  /// Makes `stack` the only stack that may write into the file from now on.
  void set_writer(const VBFStackImp* stack) { writer_ = stack; }
  /// Refuses every stack but the writer ("Only the file's last added stack can be written!", -1):
  /// a copy of it would write over its bytes.
  void check_writer(const VBFStackImp* stack) const;
  /// Writes the file header if pending and moves the stream to where the writer's stack begins;
  /// returns that position.
  uint64_t begin_stack(const VBFStackImp* stack);
  /// Links the writer's complete stack (header at header_pos, its bytes end at end_pos) into the
  /// chain; the stack must be the writer ("Invalid call to on_stack_finished()!", -1).
  void on_stack_finished(const VBFStackImp* stack, uint64_t header_pos, uint64_t end_pos);
  /// The writer's stack failed and stays out of the chain: the next stack or tag block starts at
  /// `keep_until` and the file is cut back there where it is ours. Throws nothing.
  void abandon_stack(const VBFStackImp* stack, uint64_t keep_until);
  /// Writes `tags` as the closing tag block behind the kept bytes, then points the header's
  /// metadata position to it. When the block cannot be written the header keeps its position.
  void write_closing_block(const vorn::detail::TagMap& tags);

 private:
  void cut_back(uint64_t length);

  bool open_ = true;
  bool header_pending_ = false;
  uint64_t start_ = 0;           // where the file header begins
  uint64_t link_pos_ = 0;        // the link field that the next complete stack is written into
  uint64_t end_ = 0;             // where the next stack or tag block begins
  uint64_t meta_field_pos_ = 0;  // the header's metadata position field
  const VBFStackImp* writer_ = nullptr;
};
