// VFile.h -- positioned byte streams: the abstract VFileAccess and VFile on an operating-system file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VornCore.h"
#include "VornProps.h"

/// An abstract positioned byte stream. Positions, sizes and counts are unsigned 64-bit byte
/// counts. Objects are never destroyed through a VFileAccess pointer.
class VORN_API VFileAccess {
 public:
  /// The all-ones value: as a seek target the end of the file, as a returned position a failed
  /// move, as a length given to read_str "read the length first".
  static constexpr uint64_t npos = ~uint64_t(0);

  /// The current position.
  virtual uint64_t tell() const = 0;
  /// Moves to a position; returns the position reached (npos when the move failed).
  virtual uint64_t seek(uint64_t position) = 0;
  /// Reads exactly count bytes into buffer, or throws VornError.
  virtual void read(void* buffer, uint64_t count) = 0;
  /// Writes exactly count bytes from buffer, or throws VornError.
  virtual void write(const void* buffer, uint64_t count) = 0;

  /// Writes the text's bytes (no terminator), the low 32 bits of its size many; with
  /// with_length first that count as 4 little-endian bytes. An empty text without its length
  /// makes a write of 0 bytes.
  void write_str(const std::string& text, bool with_length);
  /// Fills text with length bytes; npos first reads the length as 4 little-endian bytes. A
  /// length of 0 clears the text. A length beyond the bytes the stream still holds (when its end
  /// can be found) is refused before anything is allocated, with the stream's short-read error.
  void read_str(std::string& text, uint64_t length);

  /// Bytes the stream holds from the current position to its end, or npos when unknown. Readers
  /// check lengths and counts taken from a file against it before they allocate.
  virtual uint64_t remaining() { return npos; }

 protected:
  VFileAccess() = default;
  VFileAccess(const VFileAccess&) = default;
  VFileAccess& operator=(const VFileAccess&) = default;
  ~VFileAccess() = default;
};

/// The address of a vector's first element, or null for an empty vector.
inline unsigned char* data_or_null(std::vector<unsigned char>& v) { return v.empty() ? nullptr : v.data(); }
inline const unsigned char* data_or_null(const std::vector<unsigned char>& v) {
  return v.empty() ? nullptr : v.data();
}
inline uint64_t* data_or_null(std::vector<uint64_t>& v) { return v.empty() ? nullptr : v.data(); }
inline const uint64_t* data_or_null(const std::vector<uint64_t>& v) { return v.empty() ? nullptr : v.data(); }

/// A byte stream on a file descriptor. Every transfer moves exactly the bytes asked for (looping
/// over partial transfers and interrupted calls) and keeps no buffer of its own.
///
/// Errors are VornError with the operation's name ("VFile::open", ...):
///   "File already open or attached!" (-1)       open or attach while a file is held
///   "Invalid file mode when opening file." (-1) open with a mode other than 0, 1, 2
///   "Could not open file!" (-1)                 the file cannot be opened, is no regular file,
///                                               or is held open by another opener
///   "File not opened with open(), cannot close." (-1)  close of an attached descriptor
///   "Failed closing file!" (-3)                 the system reported an error when closing (the
///                                               file is closed all the same); with its error
///   "File not open!" (-1)                       tell, seek, read, write without a file
///   "Failed reading %d bytes from file!" (-3)   error or end of file; with the system's error
///   "Failed writing %d bytes to file!" (-3)     with the system's error
///   "Could not remove file." (-1)               with the system's error
///   "Invalid chunk size!" (-15)                 set_chunk_size(0)
/// %d is the low 32 bits of the requested count as a signed number.
class VORN_API VFile : public VFileAccess {
 public:
  /// How a file is held.
  enum mode : int {
    mode_none = -1,   ///< no file held
    mode_read = 0,    ///< read an existing file
    mode_write = 1,   ///< create a file, or empty an existing one; it can also be read
    mode_append = 2,  ///< read and write an existing file
  };
  /// The default chunk size: 4 MiB.
  static constexpr uint32_t default_chunk_size = 0x400000;

  /// No file, mode_none, the default chunk size.
  VFile();
  /// Opens path (UTF-8) in the given mode; open's errors leave the constructor.
  VFile(const std::string& path, mode m);
  /// Opens path (the property tree's text, converted to UTF-8) in the given mode.
  VFile(const VPropstring& path, mode m);
  /// Closes a file that open opened; an attached descriptor stays open.
  virtual ~VFile();
  /// Not copyable: two objects would close one descriptor.
  VFile(const VFile&) = delete;
  VFile& operator=(const VFile&) = delete;

  /// Opens a regular file (path in UTF-8) for this object alone: no other opener, in this
  /// process or another, can open it until it is closed. mode_write empties an existing file
  /// once it holds it. Descriptors are not inherited by child processes.
  void open(const std::string& path, mode m);
  /// The same with the path as the property tree's text (UTF-32, converted to UTF-8); text that is
  /// no valid Unicode, or holds a zero, names no file ("Could not open file!").
  void open(const VPropstring& path, mode m);
  /// Closes a file that open opened; does nothing without a file. An error the system reports on
  /// closing is raised once the descriptor is released.
  void close();
  /// Takes the caller's descriptor without owning it; the mode is stored unchecked.
  void attach(const int& handle, mode m);
  /// Gives the descriptor up (-1 when none): whoever receives a descriptor that open opened
  /// closes it.
  int detach();
  /// True when a file is held.
  bool is_open() const { return mode_ != mode_none; }
  mode get_mode() const { return mode_; }
  /// The transfer unit in bytes of the segments and stack transfers that use this file.
  uint32_t get_chunk_size() const { return chunk_size_; }
  /// Sets the transfer unit; 0 is refused (-15, "Invalid chunk size!"), because no transfer
  /// could make progress.
  void set_chunk_size(uint32_t size);
  /// True when the descriptor was attached instead of opened.
  bool is_attached() const { return !opened_by_open_; }

  /// Deletes the named file (UTF-8 path).
  static void remove(const std::string& path);
  /// Deletes the named file (property tree text).
  static void remove(const VPropstring& path);

  uint64_t tell() const override;
  /// Moves to position, or to the end of the file for npos; returns the position reached, or
  /// npos when the move failed (nothing is thrown for that).
  uint64_t seek(uint64_t position) override;
  void read(void* buffer, uint64_t count) override;
  void write(const void* buffer, uint64_t count) override;
  /// The file's size minus the current position (0 beyond the end); npos without a file.
  uint64_t remaining() override;
  /// Cuts the file to `size` bytes; false (and errno set) when there is no file or the system
  /// refuses. A writer gives back with it the bytes of a write it abandoned.
  bool truncate(uint64_t size);

 private:
  void check_handle(const char* operation) const;
  void adopt_opened(int fd, mode m);

  int handle_ = -1;
  bool opened_by_open_ = true;
  mode mode_ = mode_none;
  uint32_t chunk_size_ = default_chunk_size;
};
