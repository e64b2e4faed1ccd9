// VBFFile.h -- VBF stack files: a chain of stacks in one file, each optionally zlib-compressed.
#pragma once

class QUuid;
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "VFile.h"
#include "VornCore.h"
#include "VornOme.h"
#include "VornProps.h"
#include "VornStacks.h"

/// One stack of a VBF file: a stack description bound to the file, written in as many calls as
/// the caller likes (converting from the caller's element type) and read back by runs of
/// elements (converting into the caller's type). Handed out by VBFFileInterface::add_stack
/// (for writing) and get_stack (for reading).
///
/// States (get_state): -1 new (call a create), 1 layout set, 2 writing, 0 complete. The first
/// write writes the stack header and locks the description; the write that completes the stack
/// writes its footer, tags and links it into the file's chain. Once the file is closed, write
/// and read refuse with "Cannot access VBFStack, file has been closed!" (-1).
///
/// Errors are VornError with the operation's name ("VBFStackImp::write", "VBFStackImp::read_imp",
/// ...); the fixed messages are given with each operation.
class VORN_API VBFStackInterface : public virtual VStackInfoInterface {
 public:
  /// The tag keys in ascending (byte-wise) order.
  virtual std::vector<std::string> get_tag_keys() = 0;
  /// Stores a typed value as the property XML of a property holding it. type is an element type
  /// code: the ten numbers, their complex forms, packed RGB 0x800 (a uint32), logical 0x10000,
  /// or 0x4000 for a whole VProp (value points to it). RGB 0x400 cannot be written as property
  /// XML and fails with its error. Other codes: "Tag type not supported!" (-1). An empty key
  /// would end the stored tag list: "Invalid tag key!" (-15).
  virtual void set_tag(const std::string& key, int type, const void* value) = 0;
  /// Sets or replaces a text tag; only the tags present when the stack completes reach the file.
  virtual void set_tag(const std::string& key, const std::string& value) = 0;
  /// Parses the tag as property XML and copies the value out as the type of the code (the
  /// property must hold exactly that type) or, for 0x4000, the whole property. Returns false when
  /// there is no such tag.
  virtual bool get_tag(const std::string& key, int type, void* value) = 0;
  /// The tag's text; "Tag with key '%s' not found!" (-1).
  virtual std::string get_tag(const std::string& key) = 0;

  /// Writes count elements of element type `type` (converted to the stack's type on the fly);
  /// imag, when given, holds the imaginary parts of a complex stack and data the real parts.
  /// A count of npos in the first call means all elements of a stack of fixed size. A count of
  /// 0 completes the stack; the call that writes the last element of a fixed-size stack completes
  /// it too. A stack whose last size is 0 grows along its last axis in whole planes.
  /// Everything checkable is checked before the first byte is written: completing a fixed-size
  /// stack that lacks elements ("Not enough samples written!") writes nothing, not even the stack
  /// header. A write that fails after the stack header (a file error, or the progress callback
  /// cancelling with "Cancelled by user!", -11) leaves the stack out of the file's chain, gives
  /// its bytes back to the file and makes the stack refuse further writes ("Stack could not be
  /// written and is not part of the file!"); every stack completed before stays in the file.
  /// Only the file's last added stack writes ("Only the file's last added stack can be
  /// written!", -1).
  virtual void write(int type, const void* data, const void* imag, uint64_t count) = 0;
  /// Completes the stack: write(type, nullptr, nullptr, 0).
  virtual void write(int type) = 0;
  /// Reads the whole stack into data (and imag), converted to `type`. A stored stack that cannot
  /// be read fails alone, before anything is allocated for it: claimed sizes its stored data
  /// cannot hold ("Stored data too short for the stack!", -4), stored data the file does not hold
  /// to their end ("Failed reading %d bytes from file!", -3), an element type the description
  /// refuses (its error). Memory that runs out while reading: "Not enough memory to read the
  /// file!" (-4).
  virtual void read(int type, void* data, void* imag) = 0;
  /// Reads up to count elements (npos: to the end) from element `position` (npos - 1: from where
  /// the last read stopped); returns the number read. position moves on, or becomes npos after
  /// the read that reached the end. A position past the end: "Invalid read position!" (-15).
  virtual uint64_t read(int type, void* data, void* imag, uint64_t count, uint64_t& position) = 0;
  /// Compression type (0 none, 1 zlib) and level (0..9) of the data; before the first write.
  virtual void set_compression(int type, int level) = 0;
  virtual void get_compression(int& type, int& level) = 0;
  /// Bytes of uncompressed data between two flush points; only in state 1. Stacks below 64 KiB
  /// get none; unset, a block of whole rows between 64 KiB and 256 KiB is chosen.
  virtual void set_flush_block_size(uint64_t bytes) = 0;
  virtual int get_state() = 0;
};

/// A VBF file. Open it by path (read, write or append) or on a descriptor; in write and append
/// modes, add stacks and write them; in read mode, get or read the stored stacks. Closing writes
/// the file's tag block with its OME document as "ome_xml".
class VORN_API VBFFileInterface {
 public:
  /// Works on a descriptor the caller opened, from its current position; the caller keeps it.
  virtual void attach(int handle, VFile::mode mode) = 0;
  /// Opens a file: mode_read reads an existing file (a path ending in ".dbl" is shown as a
  /// one-stack file), mode_write creates one, mode_append adds stacks to an existing one. Reading
  /// a file that a writer left behind works: the chain ends at the last stack it completed, a last
  /// stack without footer whose data are cut fails only when it is read, and a file whose tag
  /// block was never written has no tags. A stack footer beyond the end of the file is the
  /// footer's short read ("Failed reading 4 bytes from file!", -3).
  virtual void open(const VPropstring& path, VFile::mode mode) = 0;
  /// Completes the last stack, writes the tag block (write and append modes) and closes the
  /// file. The tag block is written before the header points to it: when it cannot be written,
  /// the header keeps the position it had (that of the old tag block, or none) and the file still
  /// opens with all its complete stacks. The first error is reported, once; the file is closed
  /// all the same, and a second close does nothing. Stacks of the file refuse to write and read
  /// from now on ("Cannot access VBFStack, file has been closed!", -1).
  virtual void close() = 0;
  /// Finishes the file as close does and gives the descriptor back.
  virtual int detach() = 0;
  /// Writes the file header if still pending and completes the last stack. A last stack that
  /// cannot be completed reports its error and leaves the file (close and add_stack do this too).
  virtual void finish_stack() = 0;
  /// The Creator of the file's OME document.
  virtual void set_creator(const std::string& creator) = 0;
  /// The UUID of the file's OME document ("urn:uuid:...").
  virtual void set_uuid(const QUuid& uuid) = 0;
  virtual void set_chunk_size(uint32_t size) = 0;
  /// Only in write mode before the first stack: "Read-only handle specified in write function!"
  /// (-9), "Header already written. Cannot set file description!" (-1).
  virtual void set_file_desc(const std::string& description) = 0;
  virtual void get_file_desc(std::string& description) const = 0;
  virtual int get_num_stacks() const = 0;
  virtual bool is_attached() = 0;
  /// Called once per chunk of every stack transfer with the chunk's bytes and user; a return of
  /// 0 cancels the transfer ("Cancelled by user!", -11). Null: none.
  virtual void set_progress_callback(int (*callback)(int, void*), void* user) = 0;
  /// Read mode: moves the stream behind stored stack `index` and returns that position.
  virtual uint64_t seek_to_end_of_stack(uint64_t index) = 0;
  /// Appends a new stack (state -1) with the file's compression settings; an empty stack carries
  /// no data. "File not open for writing!" (-1).
  virtual boost::shared_ptr<VBFStackInterface> add_stack(bool empty) = 0;
  /// A new stack object for stored stack `index`: "Invalid stack index %d!" (-4). It shares the
  /// open file with the file object and may outlive it; the file's close ends its reading.
  virtual boost::shared_ptr<VBFStackInterface> get_stack(uint64_t index) const = 0;
  /// Appends a whole in-memory stack, converted to `type` (0: its own type).
  virtual void write(const VStackInterface* source, int type) = 0;
  /// Reads stored stack `index` whole into a new in-memory stack of `type` (0: the stored type).
  virtual boost::shared_ptr<VStackInterface> read(uint64_t index, int type) const = 0;
  /// Compression (0 none, 1 zlib) and level for stacks added from now on.
  virtual void set_compression(int type, int level) = 0;
  virtual VFile::mode get_mode() = 0;
  virtual bool is_open() = 0;
  virtual ~VBFFileInterface();
  /// The file's OME root, written as "ome_xml" at close.
  virtual Ome::OME& meta_data() = 0;
};

/// The handle users hold: a shared pointer to a file object. Copies share the file; the last
/// handle to go finishes and closes it (errors are dropped then: close explicitly to see them).
class VORN_API VBFFile {
 public:
  /// A new, unopened file.
  VBFFile();
  /// A new file, opened (errors leave the constructor).
  VBFFile(const VPropstring& path, VFile::mode mode);
  VBFFile(const VBFFile&) = default;
  VBFFile(VBFFile&&) = default;
  VBFFile& operator=(const VBFFile&) = default;
  VBFFile& operator=(VBFFile&&) = default;
  ~VBFFile();

  /// Replaces the held file by a new one and opens it; on an error the handle keeps the new,
  /// unopened file.
  void open(const VPropstring& path, VFile::mode mode);
  /// Releases the file; the handle is empty.
  void reset();
  boost::shared_ptr<VBFFileInterface> shared() const { return file_; }
  VBFFileInterface* operator->() { return file_.get(); }
  const VBFFileInterface* operator->() const { return file_.get(); }
  operator VBFFileInterface*() { return file_.get(); }
  operator const VBFFileInterface*() const { return file_.get(); }

 private:
  boost::shared_ptr<VBFFileInterface> file_;
};

extern "C" {
/// The text of a VBF error code, "Error in vbf module: <category>". A negative code describes the
/// last processed error instead: its category, then a line feed and its report; the code itself
/// only selects that. Code 0 gives "". The text lives in one process-wide buffer of 2048 bytes
/// (longer texts are cut) that every call overwrites.
VORN_API const char* vorn_bf_get_errorstring(int code);
}
