// vbf_stack.h -- VBFStackImp: one stack of a VBF file, written and read in chunks with conversion.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VBFFile.h"
#include "VZippedSegment.h"
#include "file/vbf_records.h"

class VBFFileImp;

/// The stack object of a VBF file. The file creates it (add_stack, opening, get_stack copies)
/// and it points to the file without owning it; the file clears that pointer when it closes.
class VBFStackImp : public VBFStackInterface, public VStackInfoImp {
 public:
  enum State : int { state_new = -1, state_complete = 0, state_layout = 1, state_writing = 2 };

  explicit VBFStackImp(VBFFileImp* file);
  /// Copies the description, tags, file and positions; the copy's data segment starts idle, so
  /// the copy and its source read independently and never end one zlib stream twice.
  VBFStackImp(const VBFStackImp& other);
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
  /// Detaches the stack from its file: write and read refuse from now on.
  void release_file() { file_ = nullptr; }
  /// True when a write failed after the stack header: the stack stays out of the chain.
  bool failed() const { return failed_; }
  uint64_t header_pos() const { return header_pos_; }
  uint64_t end_pos() const { return end_pos_; }
  void set_empty(bool empty) { empty_ = empty; }
  /// The description's error when it refused the stored stack (its reads fail with it); empty
  /// when the stack is readable.
  const std::string& refused_error() const { return refused_error_; }
  /// Refuses a stack whose stored data cannot hold its elements ("Stored data too short for the
  /// stack!", -4), before anything is read or allocated for them: stored bytes must cover every
  /// element, a zlib stream cannot expand more than deflate's limit. A stack without data reads
  /// as zeros and passes.
  void check_stored_data(const char* operation) const;

 private:
  void check_file(const char* operation) const;
  void begin_write(int type, const void* imag, uint64_t& count);
  void transfer_in(int type, const unsigned char* data, const unsigned char* imag, uint64_t count);
  void complete();
  vorn::detail::VbfStackRecords to_records();
  std::string position_text(const char* operation);
  void apply_records(const vorn::detail::VbfStackRecords& records);
  uint64_t read_imp(int type, void* data, void* imag, uint64_t count, uint64_t& position);
  uint64_t chunk_elements(uint64_t element_size) const;
  void report_progress(uint64_t bytes, const char* operation) const;

  std::map<std::string, std::string> tags_;
  VBFFileImp* file_;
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
  std::string refused_error_;
};
