// vbf_file.h -- VBFFileImp: a VBF file holding a chain of stacks and a tag block.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VBFFile.h"
#include "file/vbf_open_file.h"

class VBFStackImp;

/// The file object behind VBFFile. It keeps one stack record per stack in chain order and shares
/// the open file (VBFOpenFile) with the stacks it makes; at the end it writes the file's tag block
/// with its OME document.
class VBFFileImp : public VBFFileInterface {
 public:
  VBFFileImp();
  ~VBFFileImp() override;
  VBFFileImp(const VBFFileImp&) = delete;
  VBFFileImp& operator=(const VBFFileImp&) = delete;

  void attach(int handle, VFile::mode mode) override;
  void open(const VPropstring& path, VFile::mode mode) override;
  void close() override;
  int detach() override;
  void finish_stack() override;
  void set_creator(const std::string& creator) override;
  void set_uuid(const QUuid& uuid) override;
  void set_chunk_size(uint32_t size) override { open_->stream.set_chunk_size(size); }
  void set_file_desc(const std::string& description) override;
  void get_file_desc(std::string& description) const override { description = open_->description; }
  int get_num_stacks() const override;
  bool is_attached() override { return open_->stream.is_attached(); }
  void set_progress_callback(int (*callback)(int, void*), void* user) override;
  uint64_t seek_to_end_of_stack(uint64_t index) override;
  boost::shared_ptr<VBFStackInterface> add_stack(bool empty) override;
  boost::shared_ptr<VBFStackInterface> get_stack(uint64_t index) const override;
  void write(const VStackInterface* source, int type) override;
  boost::shared_ptr<VStackInterface> read(uint64_t index, int type) const override;
  /// As read, with the new stack's data placed as asked.
  boost::shared_ptr<VStackInterface> read(uint64_t index, int type, VStackPlacement placement) const;
  void set_compression(int type, int level) override;
  VFile::mode get_mode() override { return open_->stream.get_mode(); }
  bool is_open() override { return open_->stream.is_open(); }
  Ome::OME& meta_data() override;

  /// The description of stored stack `index` without its data.
  VStackInfo read_stack_info(uint64_t index) const;
  /// Opens a path ending in ".dbl" as a one-stack read-only file and returns 0; returns -1 for
  /// any other path.
  int open_bf_dbl(const std::string& path);

 private:
  void attach_imp(VFile::mode mode);
  void read_file();
  void finish();
  void end_opening();
  const VBFStackImp& record(uint64_t index) const;
  void drop_unfinished_stack();

  std::shared_ptr<VBFOpenFile> open_;
  int compression_type_ = 0;
  int compression_level_ = 1;
  bool writable_ = false;
  std::vector<boost::shared_ptr<VBFStackImp>> stacks_;
  Json::Value document_;
  Ome::MapField root_;
  Ome::OME ome_;
  std::map<std::string, std::string> tags_;
  uint64_t meta_pos_ = 0;
  uint64_t tags_end_pos_ = 0;
  // Read mode: the chain field a stack completed next would be linked into, and the header's
  // metadata position field; appending goes on from them.
  uint64_t link_pos_ = 0;
  uint64_t meta_field_pos_ = 0;
};
