// vbf_stack.h -- VBFStackImp: one stack of a VBF file, written and read in chunks with conversion.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VBFFile.h"
#include "VZippedSegment.h"
#include "file/vbf_open_file.h"
#include "file/vbf_records.h"

/// The stack object of a VBF file. The file creates it (add_stack, opening, get_stack copies);
/// it shares the open file with the file object and every other stack of it, and refuses to
/// write and read once the file is finished.
class VBFStackImp : public VBFStackInterface, public VStackInfoImp {
 public:
  enum State : int { state_new = -1, state_complete = 0, state_layout = 1, state_writing = 2 };

  explicit VBFStackImp(std::shared_ptr<VBFOpenFile> file);
  /// A copy reads on its own: its data segment starts idle (VZippedSegment's copy), so the copy
  /// and its source never end one zlib stream twice.
  VBFStackImp(const VBFStackImp& other) = default;
  ~VBFStackImp() override;

  std::vector<std::string> get_tag_keys() override;
  void set_tag(const std::string& key, int type, const void* value) override;
  void set_tag(const std::string& key, const std::string& value) override;
  bool get_tag(const std::string& key, int type, void* value) override;
  std::string get_tag(const std::string& key) override;
  void write(int type, const void* data, const void* imag, uint64_t count) override;
  void write(int type) override;
  void read(int type, void* data, void* imag) override;
  uint64_t read(int type, void* data, void* imag, uint64_t count, uint64_t& position) override;
  void set_compression(int type, int level) override;
  void get_compression(int& type, int& level) override;
  void set_flush_block_size(uint64_t bytes) override;
  int get_state() override { return state_; }

  void create(const std::vector<std::uint64_t>& sizes, int type) override;
  void create(const VStackInfoInterface* info, int type) override;
  void create(const VStackInfoInterface* info, const VStackRegion& region) override;

  // --- For the file ---
  /// Reads the stack's records at the file's position; the stack is then complete and locked.
  /// Returns the position of the next stack (0: none).
  uint64_t read_info();
  /// Shows a legacy .dbl file's values: stored bytes at data_pos, data_size long, complete.
  void adopt_dbl(const std::vector<std::uint64_t>& sizes, int type, const std::vector<double>& lengths,
                 uint64_t data_pos, uint64_t data_size);
  /// True when a write failed or was given up after the stack began: the stack stays out of the
  /// chain and refuses further writes.
  bool failed() const { return failed_; }
  /// Gives the stack up: it refuses further writes, and the bytes it wrote go back to the file.
  void abandon();
  uint64_t end_pos() const { return end_pos_; }
  void set_empty(bool empty) { empty_ = empty; }
  /// Refuses, before anything is allocated for its elements, a stack that cannot be read: one the
  /// description refused, one whose claimed sizes its stored data cannot hold ("Stored data too
  /// short for the stack!", -4), and one whose stored data the file does not hold to their end
  /// ("Failed reading %d bytes from file!", -3). A stack without data reads as zeros and passes.
  void check_readable(const char* operation) const;

 private:
  void check_file(const char* operation) const;
  void begin_write(int stack_type, uint64_t elements);
  void transfer_in(int type, const unsigned char* data, const unsigned char* imag, uint64_t count);
  void complete();
  vorn::detail::VbfStackRecords to_records();
  std::string position_text(const char* operation);
  void apply_records(const vorn::detail::VbfStackRecords& records);
  uint64_t read_imp(int type, void* data, void* imag, uint64_t count, uint64_t& position);
  uint64_t chunk_elements(uint64_t element_size) const;
  void report_progress(uint64_t bytes, const char* operation) const;

  std::map<std::string, std::string> tags_;
  std::shared_ptr<VBFOpenFile> file_;
  bool empty_ = false;
  int compression_type_ = 0;
  int compression_level_ = 1;
  int state_ = state_new;
  bool footer_written_ = false;
  uint64_t data_pos_ = 0;
  uint64_t data_size_ = 0;
  uint64_t header_pos_ = 0;
  uint64_t end_pos_ = 0;
  uint64_t plane_size_ = 1;
  uint64_t remaining_ = 0;
  uint64_t written_ = 0;
  uint64_t read_pos_ = 0;
  std::vector<unsigned char> buffer_;
  VZippedSegment segment_;
  bool variable_size_ = false;
  uint64_t flush_block_size_ = VFileAccess::npos;
  std::vector<uint64_t> flush_positions_;
  bool failed_ = false;
  // The stack's bytes are whole and its link is being written: a failure from here on keeps them,
  // since the link may have reached the file.
  bool linking_ = false;
  // Why the stored stack cannot be read; reads rethrow it. Null when the stack is readable.
  std::exception_ptr refused_;
};
